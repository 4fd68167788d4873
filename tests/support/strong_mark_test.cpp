/*
 * Checks that normalize_strong_mark turns 強 and 强 into "+" wherever they stand, and passes other
 * bytes through, even the invalid 0xFF right after a mark.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/strong_mark.hpp"

namespace quorvel::support {
namespace {

TEST(StrongMark, BothStrongMarksReadAsPlusAndEveryOtherByteStays) {
    struct Case {
        std::string text;
        std::string_view normalized;
    };
    const Case cases[] = {
        {"6強", "6+"},
        {"6強6强", "6+6+"},
        {"5强 と 6強", "5+ と 6+"},
        {"5弱", "5弱"},
        {std::string("\xE5\xBC\xB7\xFF", 4), "+\xFF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_strong_mark(c.text), c.normalized) << c.text;
}

}  // namespace
}  // namespace quorvel::support
