/*
 * Checks the three lengths of a UTF-8 text, in bytes, Unicode scalars and UTF-16 units, together
 * with its validity. The cases sit on both sides of the limits of well-formed UTF-8, and the
 * counts must also hold for broken text.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/text_length.hpp"

namespace quorvel {
namespace {

TEST(TextLength, CountsBytesScalarsAndUtf16Units) {
    struct Case {
        std::string_view text;
        // A scalar above U+FFFF takes two UTF-16 units, any other takes one. In the last case one
        // whole U+1F30A and three leftover bytes make 1 + 3 = 4 scalars and 2 + 3 = 5 units.
        std::size_t bytes, scalars, utf16;
        bool valid;
    };
    const Case cases[] = {
        {"", 0, 0, 0, true},
        {"abc", 3, 3, 3, true},
        {std::string_view("a\0b", 3), 3, 3, 3, true},
        {"\xc3\xa9", 2, 1, 1, true},                        // é
        {"\xe5\x9c\xb0\xe9\x9c\x87", 6, 2, 2, true},        // 地震
        {"\xf0\x9f\x8c\x8a", 4, 1, 2, true},                // U+1F30A
        {"\xf4\x8f\xbf\xbf", 4, 1, 2, true},                // U+10FFFF
        {"\xef\xbf\xbf", 3, 1, 1, true},                    // U+FFFF
        {"\xed\x9f\xbf", 3, 1, 1, true},                    // U+D7FF
        {"\xee\x80\x80", 3, 1, 1, true},                    // U+E000
        // Invalid bytes count one U+FFFD each.
        {"\xff", 1, 1, 1, false},
        {"a\x80" "b", 3, 3, 3, false},                      // stray continuation
        {"\xe2\x82", 2, 2, 2, false},                       // cut short
        {"\xe2\x82" "A", 3, 3, 3, false},                   // cut short before ASCII
        {"\xc0\xaf", 2, 2, 2, false},                       // overlong "/"
        {"\xe0\x80\xaf", 3, 3, 3, false},                   // overlong "/"
        {"\xf0\x8f\xbf\xbf", 4, 4, 4, false},               // overlong U+FFFF
        {"\xed\xa0\x80", 3, 3, 3, false},                   // surrogate U+D800
        {"\xf4\x90\x80\x80", 4, 4, 4, false},               // above U+10FFFF
        {"\xf5\x80\x80\x80", 4, 4, 4, false},
        {"\xf0\x9f\x8c\x8a\xf0\x9f\x8c", 7, 4, 5, false},   // valid then cut short
    };
    for (const auto& c : cases) {
        // Printed through gtest so that a NUL or an invalid byte shows up readably in a failure
        // message.
        const std::string shown = testing::PrintToString(std::string(c.text));
        EXPECT_EQ(utf8_byte_length(c.text), c.bytes) << shown;
        EXPECT_EQ(unicode_scalar_count(c.text), c.scalars) << shown;
        EXPECT_EQ(utf16_unit_count(c.text), c.utf16) << shown;
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << shown;
    }
}

}  // namespace
}  // namespace quorvel
