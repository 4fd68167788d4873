/*
 * Covers two functions: `is_plain_decimal`, which judges spelling, and `read_decimal`, which
 * yields a double or nothing. The reader also takes words for infinity and NaN, which the spelling
 * check refuses. The last test repeats a few inputs under a locale that writes decimals with a
 * comma, where the answers must stay the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/decimal_number.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

TEST(DecimalNumber, PlainDecimalGrammar) {
    struct Case {
        std::string_view text;
        bool plain;
    };
    // Digits are needed on at least one side of the point, so "5." and ".5" pass but "." fails. An
    // exponent needs digits before it and after it.
    const Case cases[] = {
        {"0", true},         {"5", true},        {"-5", true},       {"+5", true},       {"5.", true},
        {".5", true},        {"-.5", true},      {"12.25", true},    {"1e5", true},      {"1E-5", true},
        {"1.5e+05", true},   {".5e1", true},     {"007", true},
        {"", false},         {"+", false},       {"-", false},       {".", false},       {"-.", false},
        {"+-5", false},      {"--5", false},     {"5-", false},      {"1e", false},      {"1e+", false},
        {"e5", false},       {".e5", false},     {"1.2.3", false},   {"1e5e5", false},   {"1,5", false},
        {" 5", false},       {"5 ", false},      {"0x1A", false},    {"inf", false},     {"nan", false},
        {"1_000", false},    {"\xef\xbc\x95", false},  // a full-width digit
    };
    for (const auto& c : cases) EXPECT_EQ(support::is_plain_decimal(c.text), c.plain) << "'" << c.text << "'";
}

TEST(DecimalNumber, ReadsValuesWordsAndRangeEnds) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    // Values out of range are read, not refused: 1e400 is above the largest double, about 1.8e308,
    // and becomes infinity, while 0.0001e-330 is 1e-334, below the smallest subnormal, and becomes
    // zero. The twenty-digit exponents do not fit in 64 bits, yet must give the same two results.
    const Case cases[] = {
        {"0", 0.0},           {"-5", -5.0},          {"+5", 5.0},          {"5.", 5.0},
        {".5", 0.5},          {"-12.25", -12.25},    {"1e3", 1000.0},      {"2.5E-1", 0.25},
        {"0.1", 0.1},         {"139.7", 139.7},
        {"inf", inf},         {"+Infinity", inf},    {"-INF", -inf},
        {"1e400", inf},       {"-1e400", -inf},      {"1e999", inf},       {"1e99999999999999999999", inf},
        {"1e-400", 0.0},      {"-1e-400", -0.0},     {"123456789e-400", 0.0}, {"0.0001e-330", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"", std::nullopt},   {"+-5", std::nullopt}, {"infinit", std::nullopt}, {"nan(1)", std::nullopt},
        {"0x10", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"5e", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = support::read_decimal(c.text);
        ASSERT_EQ(read.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (c.value) {
            EXPECT_EQ(*read, *c.value) << "'" << c.text << "'";
        }
    }
    // NaN compares unequal even to itself, so these words cannot go in the table above and need
    // `isnan`.
    for (std::string_view nan : {"nan", "-NaN", "+nan"}) {
        auto read = support::read_decimal(nan);
        ASSERT_TRUE(read.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*read)) << nan;
    }
}

TEST(DecimalNumber, ReadsTheSameUnderACommaLocale) {
    // GTK sets the user's locale; one that writes decimals with a comma must not
    // turn "1.5" into 1 or make "1,5" a number.
    test::DecimalCommaLocale locale;
    // Without an active comma locale the checks below would prove nothing about it, so the test is
    // skipped and gives the reason.
    if (!locale.active()) GTEST_SKIP() << locale.why();
    EXPECT_EQ(support::read_decimal("1.5"), 1.5);
    EXPECT_EQ(support::read_decimal("-2.5e-1"), -0.25);
    EXPECT_EQ(support::read_decimal("1,5"), std::nullopt);
    EXPECT_TRUE(support::is_plain_decimal("1.5"));
    EXPECT_FALSE(support::is_plain_decimal("1,5"));
}

}  // namespace
}  // namespace quorvel
