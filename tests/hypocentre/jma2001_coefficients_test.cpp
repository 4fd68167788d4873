// The embedded travel-time coefficient table: its text layout, its telling rows
// and its loading.

#include <gtest/gtest.h>

#include <algorithm>

#include "hypocentre/jma2001_coefficients.hpp"

namespace quorvel::hypocentre {
namespace {

// The walk starts at index 2, just past the opening bracket and its line break, and stops at size
// - 3, the line break before the closing bracket. Both offsets rest on the two ASSERTs on the
// text's ends, so those have to come first.
TEST(JmaCoefficients, TheTextIsOneArrayOfSixOrSevenNumbersALine) {
    const auto text = embedded_jma_coefficients_text();
    ASSERT_TRUE(text.starts_with("[\n  "));
    ASSERT_TRUE(text.ends_with("\n]\n"));
    std::size_t numbers_seen = 0;
    std::size_t start = 2;
    while (start < text.size() - 3) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        ASSERT_TRUE(line.starts_with("  ")) << line;
        // A line ending in a comma has as many commas as numbers. The last line has no trailing
        // comma and needs one more: "1, 2, 3" has two commas but three numbers.
        const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) +
                           (line.ends_with(",") ? 0 : 1);
        if (end + 3 < text.size()) {  // the last line holds the rest
            EXPECT_TRUE(count == 6 || count == 7) << line;
        }
        numbers_seen += count;
        start = end + 1;
    }
    EXPECT_EQ(numbers_seen, kJmaCoefficientCount);
}

TEST(JmaCoefficients, TellingRowsHoldTheirPrintedValues) {
    const auto& table = jma_travel_time_coefficients();
    ASSERT_EQ(table.size(), kJmaCoefficientCount);
    struct Row {
        std::size_t row;
        double c[6];
    };
    // The rows fall into four blocks of 71, one row per 10 km of depth from 0 to 700. The pairs
    // 70/71, 141/142 and 212/213 sit on either side of the block borders, so a shift by even one
    // row shows up.
    const Row rows[] = {
        {0, {4.6459451, 0.064218464, -0.00063304974, 3.3195302e-6, -8.6983835e-9, 9.0918147e-12}},
        {1, {5.0731425, 0.057255748, -0.00057833404, 3.1041551e-6, -8.3012148e-9, 8.8426699e-12}},
        {35, {7.2442572, 0.026942501, -0.00031182459, 2.1111732e-6, -7.5982849e-9, 1.1726466e-11}},
        {70, {4.4824271, 0.12113154, -0.0013484258, 7.9629186e-6, -2.341196e-8, 2.7449519e-11}},
        {71, {2.8204931, 0.01848149, -0.00010224347, 2.9323685e-7, -4.1580473e-10, 2.3412044e-13}},
        {106, {4.0640937, 0.0087474458, -5.9713283e-5, 2.3151451e-7, -4.7009271e-10, 4.0193037e-13}},
        {141, {2.5297303, 0.03729965, -0.00023155948, 7.6035951e-7, -1.2425544e-9, 8.0980104e-13}},
        {142, {0.19447959, -0.00021072027, 3.134387e-7, -2.4034996e-10, 9.0717677e-14, -1.3415108e-17}},
        {177, {0.13368503, -3.410097e-5, 3.5435013e-8, -2.0522792e-11, 6.1107259e-15, -8.7477669e-19}},
        {212, {0.15541194, -0.00012410765, 1.4294694e-7, -8.8354344e-11, 2.7313987e-14, -3.3565586e-18}},
        {213, {0.32841803, -0.00032069377, 4.7097567e-7, -3.5332077e-10, 1.3038241e-13, -1.8898099e-17}},
        {248, {0.23800605, -6.1605565e-5, 6.9272525e-8, -4.3441799e-11, 1.4270799e-14, -2.1790769e-18}},
        {283, {0.27811321, -0.00022203333, 2.5671968e-7, -1.5870823e-10, 4.9023453e-14, -6.0185e-18}},
    };
    for (const auto& row : rows) {
        // Coefficient k of a row sits at 6 * row + k, so row 283 ends at index 1703. Exact
        // equality works because both sides are parsed from the same decimal digits.
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(table[6 * row.row + k], row.c[k]) << row.row << " c" << k + 1;
    }
    // The extremes scan the whole table, so a wrong sign or exponent in a row not listed above can
    // still be caught. The minimum is the third coefficient of row 70.
    EXPECT_EQ(*std::min_element(table.begin(), table.end()), -0.0013484258);
    EXPECT_EQ(*std::max_element(table.begin(), table.end()), 7.6006871);
    EXPECT_EQ(table[6 * 39], 7.6006871);
}

// Line breaks, blanks and tabs after the closing bracket are accepted. Trailing text, an unclosed
// array, a string among the numbers and a top-level object each give no value.
TEST(JmaCoefficients, OnlyWhiteSpaceMayFollowTheArray) {
    EXPECT_TRUE(parse_jma_coefficients("[1, 2.5e-3]\n \t"));
    EXPECT_EQ(parse_jma_coefficients("[1, 2.5e-3]\n").value(), (std::vector<double>{1, 0.0025}));
    EXPECT_FALSE(parse_jma_coefficients("[1, 2] x"));
    EXPECT_FALSE(parse_jma_coefficients("[1, 2,"));
    EXPECT_FALSE(parse_jma_coefficients("[1, \"2\"]"));
    EXPECT_FALSE(parse_jma_coefficients("{}"));
}

}  // namespace
}  // namespace quorvel::hypocentre
