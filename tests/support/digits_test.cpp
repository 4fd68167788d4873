/*
 * Tests the readers for whole unsigned numbers and for single hex digits. A number is accepted
 * only if the complete text is digits, after one plus sign where the caller allows it, and the
 * value fits the requested type. Hex digits are checked against their position in a reference
 * string, and other bytes must give -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/digits.hpp"

namespace quorvel {
namespace {

using support::LeadingPlus;

struct UnsignedCase {
    std::string_view text;
    // Decides whether one leading '+' is accepted; "+7" appears with both settings and gives 7 in
    // one and nothing in the other.
    LeadingPlus plus;
    std::optional<std::uint64_t> expected;
};

TEST(Digits, ReadUnsignedTakesTheWholeTextOrNothing) {
    const UnsignedCase cases[] = {
        {"0", LeadingPlus::refused, 0},
        {"00042", LeadingPlus::refused, 42},
        {"18446744073709551615", LeadingPlus::refused, UINT64_MAX},
        {"18446744073709551616", LeadingPlus::refused, std::nullopt},  // one past the type
        {"", LeadingPlus::refused, std::nullopt},
        {"+7", LeadingPlus::refused, std::nullopt},
        {"+7", LeadingPlus::allowed, 7},
        {"+", LeadingPlus::allowed, std::nullopt},
        {"++7", LeadingPlus::allowed, std::nullopt},
        {"+-7", LeadingPlus::allowed, std::nullopt},
        {"-7", LeadingPlus::allowed, std::nullopt},
        {" 7", LeadingPlus::allowed, std::nullopt},
        {"7 ", LeadingPlus::allowed, std::nullopt},
        {"7.0", LeadingPlus::refused, std::nullopt},
        {"0x10", LeadingPlus::refused, std::nullopt},
        {"\xd9\xa3", LeadingPlus::refused, std::nullopt},  // an Arabic-Indic three is no digit here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::read_unsigned<std::uint64_t>(c.text, c.plus), c.expected) << "text: " << std::string(c.text);
    }
}

TEST(Digits, ReadUnsignedRefusesAValueThatDoesNotFitTheType) {
    // Each width is tried at its maximum and one above it: 65535 fits 16 bits, and 65536 must be
    // refused rather than wrap to 0.
    EXPECT_EQ(support::read_unsigned<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(support::read_unsigned<std::uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(support::read_unsigned<std::uint32_t>("+4294967295", LeadingPlus::allowed), 4294967295u);
    EXPECT_EQ(support::read_unsigned<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(Digits, HexDigitValueOfEachCaseAndNoneForOtherBytes) {
    const std::string_view digits = "0123456789abcdef";
    for (int value = 0; value < 16; ++value) {
        const char lower = digits[static_cast<std::size_t>(value)];
        // Letters are moved to upper case by their offset from 'a'; decimal digits sort below 'a'
        // and stay as they are, so they are tested twice.
        const char upper = lower >= 'a' ? static_cast<char>(lower - 'a' + 'A') : lower;
        EXPECT_EQ(support::hex_digit_value(lower), value) << lower;
        EXPECT_EQ(support::hex_digit_value(upper), value) << upper;
        EXPECT_TRUE(support::is_ascii_hex_digit(upper));
    }
    // The explicit length carries the loop past the embedded NUL to \xff. The characters / : @ G `
    // g sit directly beside the three valid ranges, where a wrong bound would show.
    for (char c : std::string_view("gG/:@`xX \0\xff", 12)) {
        EXPECT_EQ(support::hex_digit_value(c), -1) << static_cast<int>(c);
        EXPECT_FALSE(support::is_ascii_hex_digit(c)) << static_cast<int>(c);
    }
}

}  // namespace
}  // namespace quorvel
