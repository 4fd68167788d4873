#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/text_trim.hpp"

namespace quorvel {
namespace {

struct TrimCase {
    std::string_view text;
    std::string_view expected;
};

TEST(TextTrim, AsciiSpaceIsTheSixCLocaleSpaces) {
    const TrimCase cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
        {"a b\tc", "a b\tc"},                            // inside stays
        {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},  // NUL is no space
        {"\x1f" "a", "\x1f" "a"},                           // nor another control
        {"\xc2\xa0" "a\xc2\xa0", "\xc2\xa0" "a\xc2\xa0"},   // nor U+00A0
        {"\xe3\x80\x80" "a", "\xe3\x80\x80" "a"},           // nor U+3000
        {"  x", "x"},
        {"x  ", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::trim_ascii_space(c.text), c.expected) << "text: " << std::string(c.text);
    }
}

TEST(TextTrim, LineDropsLeadingBlanksAndTrailingCarriageReturn) {
    const TrimCase cases[] = {
        {"", ""},
        {" \tkey = value \t\r", "key = value"},
        {"\rvalue", "\rvalue"},    // a carriage return counts only at the end
        {"value\n", "value\n"},   // a line feed is not the line's to drop
        {"\vvalue\f", "\vvalue\f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::trim_line(c.text), c.expected) << "text: " << std::string(c.text);
    }
}

TEST(TextTrim, BytesAndPredicatesTakeOnlyTheirOwnSet) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text, set, expected;
    } cases[] = {
        {"", " \t", ""},
        {" \t \t", " \t", ""},
        {" \ta b\t ", " \t", "a b"},
        {"\r\na\r\n", " \t", "\r\na\r\n"},               // outside the set stays
        {"\r\n a \r\n", " \t\r\n", "a"},
        {"\0 IU \0\0"sv, " \0"sv, "IU"},                   // NUL counts when the set holds it
        {"\0 IU \0"sv, " ", "\0 IU \0"sv},                 // and only then
        {"abc", "", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::trim_bytes(c.text, c.set), c.expected) << "text: " << std::string(c.text);
    }
    const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    EXPECT_EQ(support::trim_if("\x01\x1f a\x7f \0"sv, c0_or_space), "a\x7f");
    EXPECT_EQ(support::trim_front_if("  a  ", [](char c) { return c == ' '; }), "a  ");
    EXPECT_EQ(support::trim_back_if("  a  ", [](char c) { return c == ' '; }), "  a");
    EXPECT_EQ(support::trim_front_if("\xc2\xa0" "a", c0_or_space), "\xc2\xa0" "a");  // bytes from 0x80 on are no C0
}

// Every Unicode White_Space code point, as UTF-8.
constexpr std::string_view kUnicodeSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

TEST(TextTrim, UnicodeSpaceTakesEveryWhiteSpaceCodePointAtEitherEnd) {
    ASSERT_EQ(std::size(kUnicodeSpaces), 25u);
    for (std::string_view space : kUnicodeSpaces) {
        const std::string text = std::string(space) + "\xe5\x9c\xb0" + std::string(space);  // 地
        EXPECT_EQ(support::unicode_space_length_at_start(text), space.size()) << "space: " << std::string(space);
        EXPECT_EQ(support::unicode_space_length_at_end(text), space.size()) << "space: " << std::string(space);
        EXPECT_EQ(support::trim_unicode_space(text), "\xe5\x9c\xb0") << "space: " << std::string(space);
        // Inside the text it stays.
        const std::string inside = "a" + std::string(space) + "b";
        EXPECT_EQ(support::trim_unicode_space(inside), inside) << "space: " << std::string(space);
    }
}

TEST(TextTrim, UnicodeSpaceLeavesLookAlikesAndBrokenSequences) {
    const TrimCase cases[] = {
        {"", ""},
        {"\xe3\x80\x80 5\xe5\xbc\xb1\xc2\xa0\n", "5\xe5\xbc\xb1"},  // mixed run at both ends: 5弱
        {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},                   // U+200B zero-width space is no white space
        {"\xe1\xa0\x8e" "a", "\xe1\xa0\x8e" "a"},                   // nor U+180E
        {"\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a"},                   // nor a byte-order mark
        {std::string_view("\0a", 2), std::string_view("\0a", 2)},   // nor NUL
        {"\xc0\xa0" "a\xc0\xa0", "\xc0\xa0" "a\xc0\xa0"},           // an over-long space is no space
        {"a\xe2\x80", "a\xe2\x80"},                                 // cut short
        {"\xe2\x80" "a", "\xe2\x80" "a"},
        {"a\x85", "a\x85"},                                         // a stray continuation byte
        {"\xe2\xe2\x80\x80", "\xe2"},                               // a broken lead before a whole U+2000
        {"a\xe3\x80\x80\xe3\x80\x80", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::trim_unicode_space(c.text), c.expected) << "text: " << std::string(c.text);
    }
}

TEST(TextTrim, UnicodeSpaceLengthIsZeroOffASpace) {
    EXPECT_EQ(support::unicode_space_length_at_start(""), 0u);
    EXPECT_EQ(support::unicode_space_length_at_end(""), 0u);
    EXPECT_EQ(support::unicode_space_length_at_start("a "), 0u);
    EXPECT_EQ(support::unicode_space_length_at_end(" a"), 0u);
    EXPECT_EQ(support::unicode_space_length_at_end("\xc2"), 0u);
    EXPECT_EQ(support::unicode_space_length_at_end("\xa0"), 0u);
}

// The byte matcher and the code-point test hold the same set: every code point
// up to U+3000 and a few beyond, written as UTF-8, agrees between them.
TEST(TextTrim, CodePointAndByteSpaceSetsAgree) {
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        return out;
    };
    int spaces = 0;
    for (char32_t c = 1; c <= 0x3010; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string text = utf8(c) + "x";
        const bool by_bytes = support::unicode_space_length_at_start(text) == text.size() - 1;
        EXPECT_EQ(support::is_unicode_space(c), by_bytes) << "U+" << std::hex << static_cast<unsigned>(c);
        if (by_bytes) ++spaces;
    }
    EXPECT_EQ(spaces, 25);
    EXPECT_FALSE(support::is_unicode_space(0xFEFF));  // the byte order mark is no space
}

}  // namespace
}  // namespace quorvel
