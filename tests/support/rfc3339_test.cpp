/*
 * Checks the conversion between RFC 3339 text and milliseconds since the Unix epoch in both
 * directions, and the reader that takes the text from a JSON value. Unreadable input gives an
 * empty optional, never an exception or a zero.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"

namespace quorvel {
namespace {

TEST(Rfc3339, ReadsOffsetsFractionsAndRefusesMalformedText) {
    struct Case {
        const char* text;
        // Empty means the text must be refused; 0 is a real answer, the epoch itself.
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T12:34:56.789Z", 1709210096789},
        {"2024-02-29T21:34:56.789+09:00", 1709210096789},
        {"2024-02-29T04:34:56.7891234-08:00", 1709210096789},
        {"2024-02-29 12:34:56z", 1709210096000},
        {"1969-12-31T23:59:59.500Z", -500},
        {"2023-02-29T00:00:00Z", std::nullopt},      // not a leap year
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},        // offset required
        {"2024-01-01T00:00:00.Z", std::nullopt},      // empty fraction
        {"2024-01-01T00:00:00+0900", std::nullopt},
        {"2024-1-01T00:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    // Offsets are subtracted to reach UTC: 21:34 at +09:00 and 04:34 at -08:00 are both 12:34.
    // Digits past the millisecond are dropped, so .7891234 counts as 789.
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Rfc3339, JsonReaderTakesOnlyStrings) {
    EXPECT_EQ(json_rfc3339_ms(nlohmann::json("1970-01-01T00:00:01Z")), 1000);
    EXPECT_EQ(json_rfc3339_ms(nlohmann::json(1000)), std::nullopt);
    EXPECT_EQ(json_rfc3339_ms(nlohmann::json()), std::nullopt);
}

TEST(Rfc3339, WritesUtcWithFractionOnlyWhenNeeded) {
    EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339_ms(1709210096789), "2024-02-29T12:34:56.789+00:00");
    EXPECT_EQ(format_rfc3339_ms(1709210096050), "2024-02-29T12:34:56.050+00:00");
    // Times before the epoch round down to the whole second: -500 is second -1 plus 500 ms, so the
    // fraction stays positive.
    EXPECT_EQ(format_rfc3339_ms(-500), "1969-12-31T23:59:59.500+00:00");
    EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(1709210096789)), 1709210096789);
}

}  // namespace
}  // namespace quorvel
