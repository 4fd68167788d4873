// File-name grammars of the JMA commands, the EEW-history paths and URLs, and the
// pieces the public-data fetchers share (status texts, the UTF-8 check).

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "services/eew_history.hpp"
#include "services/eq_level.hpp"
#include "services/jma_earthquake.hpp"
#include "services/jma_tsunami.hpp"
#include "services/public_fetch.hpp"

namespace quorvel::services {
namespace {

// Constants in one source file are initialised from top to bottom, so this one must stay above the
// two names built from it.
const std::string kFourteen = "20240101123456";
const std::string kReport = kFourteen + "_0_VXSE53_010000.xml";
const std::string kTsunami = kFourteen + "_" + kFourteen + "_VTSE41_1.json";

TEST(JmaEarthquakeFilename, FollowsTheGrammarExactly) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // Two fixed names pass, compared with their case and without extra spaces. Any other name
    // needs four pieces joined by "_": 14 digits, 1 to 6 digits, one of the codes VXSE52, VXSE53,
    // VXSE61 or VXSE62, and 6 digits, followed by a single ".xml". The refused cases each break
    // one of these rules, most of them by one character or one piece.
    const Case cases[] = {
        {"list.json", true},
        {"eqvol_l.xml", true},
        {"LIST.JSON", false},
        {"EQVOL_L.XML", false},
        {"list.json ", false},
        {"eqvol_l.xml ", false},
        {kReport, true},
        {kFourteen + "_123456_VXSE52_999999.xml", true},
        {kFourteen + "_1_VXSE61_000000.xml", true},
        {kFourteen + "_1_VXSE62_000000.xml", true},
        {kFourteen + "5_0_VXSE53_010000.xml", false},         // 15 digits
        {kFourteen + "_1234567_VXSE53_010000.xml", false},    // 7 digits
        {kFourteen + "__VXSE53_010000.xml", false},           // empty second piece
        {kFourteen + "_0_VXSE54_010000.xml", false},          // another type code
        {kFourteen + "_0_vxse53_010000.xml", false},
        {kFourteen + "_0_VXSE53_01000.xml", false},           // 5 digits
        {kFourteen + "_0_VXSE53_010000.json", false},
        {kFourteen + "_0_VXSE53_010000.xml.xml", false},
        {kFourteen + "_0_VXSE53_010000_1.xml", false},        // five pieces
        {"2024010112345a_0_VXSE53_010000.xml", false},
        {"../" + kReport, false},
        {"", false},
    };
    // EXPECT lets the loop go on after a wrong case, and the name in the message tells which one
    // it was.
    for (const auto& c : cases) EXPECT_EQ(is_jma_earthquake_filename(c.name), c.accepted) << c.name;
}

TEST(JmaEarthquakeFilename, EachNameGoesToItsHostAndPath) {
    EXPECT_EQ(jma_earthquake_url("list.json", "https://www.test", "https://data.test/").value(),
              "https://www.test/bosai/quake/data/list.json");
    EXPECT_EQ(jma_earthquake_url("eqvol_l.xml", "https://www.test", "https://data.test/").value(),
              "https://data.test/developer/xml/feed/eqvol_l.xml");
    // The second base ended in a slash above and has none here; both must give exactly one slash
    // before "developer". The list is taken from the first base, the feed and the reports from the
    // second.
    EXPECT_EQ(jma_earthquake_url(kReport, "https://www.test", "https://data.test").value(),
              "https://data.test/developer/xml/data/" + kReport);
    // A mix of the two fixed names fits neither of them nor the report pattern, so an error comes
    // back instead of a URL.
    EXPECT_EQ(jma_earthquake_url("list.xml", "https://www.test", "https://data.test").error(),
              "Invalid JMA earthquake filename");
}

TEST(JmaTsunamiFilename, FollowsTheGrammarExactly) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // A report name has two groups of 14 digits, VTSE41 and 1 to 6 digits. With
    // "_VTSE41_1.json.json.json" every ".json" is cut off, leaving "_VTSE41_1" with its four
    // pieces intact, so it passes; a name without any ".json" does not. "list.json" is compared
    // whole, which is why "list.json.json" is refused.
    const Case cases[] = {
        {"list.json", true},
        {"LIST.JSON", false},
        {kTsunami, true},
        {kTsunami + ".json", true},  // every trailing ".json" goes before the split
        {kTsunami + ".json.json", true},
        {kFourteen + "_" + kFourteen + "_VTSE41_123456.json", true},
        {kFourteen + "_" + kFourteen + "_VTSE41_1234567.json", false},
        {kFourteen + "_" + kFourteen + "_VTSE41_.json", false},
        {kFourteen + "_" + kFourteen + "_VTSE42_1.json", false},
        {kFourteen + "_" + kFourteen + "_vtse41_1.json", false},
        {"2024010112345x_" + kFourteen + "_VTSE41_1.json", false},
        {kFourteen + "_2024010112345x_VTSE41_1.json", false},
        {kFourteen + "_" + kFourteen + "_VTSE41_1.xml", false},
        {kFourteen + "_" + kFourteen + "_VTSE41_1", false},
        {kFourteen + "_" + kFourteen + "_VTSE41_1.json ", false},
        {".json", false},
        {"list.json.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_jma_tsunami_filename(c.name), c.accepted) << c.name;
}

TEST(JmaTsunamiFilename, TheNameIsRequestedUnchanged) {
    // The repeated ending is cut off only for the check. The URL keeps both, since the name is
    // what the server is asked for.
    EXPECT_EQ(jma_tsunami_url(kTsunami + ".json", "https://www.test").value(),
              "https://www.test/bosai/tsunami/data/" + kTsunami + ".json");
    EXPECT_EQ(jma_tsunami_url("list.json", "https://www.test/").value(), "https://www.test/bosai/tsunami/data/list.json");
    EXPECT_EQ(jma_tsunami_url("list", "https://www.test").error(), "Invalid JMA tsunami filename");
}

TEST(Utf8Check, NamesTheFirstFaultAsTheDecoderDoes) {
    struct Case {
        std::string bytes;
        std::string error;  // empty: valid
    };
    // The index is the byte offset where the faulty sequence starts, and the count covers the
    // bytes that still made a valid beginning. In E6 97 "x" the first two bytes fit and "x" breaks
    // the sequence: 2 bytes from index 0. In E0 80 the second byte is already not allowed after
    // E0, so the count is 1. Text that ends in mid-sequence is "incomplete" instead, as "abc" E6
    // 97 is from index 3. The literal before "a" is split because "a" would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        {"", ""},
        {"地震 ok \xF0\x9F\x8C\x8A", ""},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xE6\x97x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"xy\xF0\x9F\x8C" "a", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"abc\xE6\x97", "incomplete utf-8 byte sequence from index 3"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        const auto error = utf8_error(c.bytes);
        // No value means valid text, turned into the empty string that the table uses for it.
        EXPECT_EQ(error.value_or(""), c.error) << c.bytes;
    }
}

TEST(StatusTexts, CarryTheCodeAndTheStandardReason) {
    EXPECT_EQ(http_status_error(404), "HTTP status client error (404 Not Found)");
    EXPECT_EQ(http_status_error(429), "HTTP status client error (429 Too Many Requests)");
    EXPECT_EQ(http_status_error(503), "HTTP status server error (503 Service Unavailable)");
    // 599 has no standard reason, so a placeholder takes its place; the class still follows from
    // the first digit, 4 for client and 5 for server.
    EXPECT_EQ(http_status_error(599), "HTTP status server error (599 <unknown status code>)");
    EXPECT_EQ(status_with_reason(301), "301 Moved Permanently");
}

TEST(FetchedJson, ParseErrorsCarryLineAndColumn) {
    // Only the end of the message is compared. Lines count from 1, and column 0 means that not one
    // character was read.
    const auto empty = parse_fetched_json("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().ends_with(" at line 1 column 0")) << empty.error();
    const auto trailing = parse_fetched_json("{\"a\":1}\n x");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().ends_with(" at line 2 column 2")) << trailing.error();
}

TEST(EewHistoryPath, AcceptsOnlyTheArchivesShapes) {
    // 16 + 6 + 10 = 32 hex digits in both cases of letters; the table cuts one off or adds one to
    // reach 31 and 33.
    const std::string hex32 = "0123456789abcdefABCDEF0123456789";
    struct Case {
        std::string provider;
        std::string path;
        bool accepted;
    };
    // For japan the path is empty, 6 digits or 14 digits. For china it is "events", "events/" with
    // 32 hex digits, or "deliveries/", at least one digit and "/raw". A slash at the start or the
    // end is refused, and so is a provider in other letter case.
    const Case cases[] = {
        {"japan", "", true},
        {"japan", "202401", true},
        {"japan", kFourteen, true},
        {"japan", "20240101", false},
        {"japan", "20240a", false},
        {"japan", "202401/", false},
        {"Japan", "", false},
        {"china", "events", true},
        {"china", "events/", false},
        {"china", "events/" + hex32, true},
        {"china", "events/" + std::string(32, 'F'), true},
        {"china", "events/" + hex32.substr(1), false},
        {"china", "events/" + hex32 + "0", false},
        {"china", "events/" + std::string(31, 'a') + "g", false},
        {"china", "deliveries/42/raw", true},
        {"china", "deliveries/42/raw/", false},
        {"china", "deliveries//raw", false},
        {"china", "deliveries/42", false},
        {"china", "deliveries/4x/raw", false},
        {"china", "/events", false},
        {"CHINA", "events", false},
        {"korea", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_history_path(c.provider, c.path), c.accepted) << c.provider << " " << c.path;
}

TEST(EewHistoryUrl, BuildsFromTheFixedBasesAndChecksThePathFirst) {
    // Turns a URL or an error into one text, so that both kinds of outcome can be compared in the
    // same way.
    auto url = [](std::string_view provider, std::string_view path, std::string_view query) {
        auto built = eew_history_url(provider, path, query, "https://jp.test", "https://cn.test:8443");
        return built ? built.value() : "error: " + built.error();
    };
    EXPECT_EQ(url("japan", "", ""), "https://jp.test/");
    EXPECT_EQ(url("japan", "202401", "page=2&size=20"), "https://jp.test/202401?page=2&size=20");
    EXPECT_EQ(url("china", "events", ""), "https://cn.test:8443/api/v1/events");
    // Characters that may not stand in a query are percent-encoded, while "&", "=" and the
    // finished "%41" stay as they are: what the caller has encoded is not encoded twice.
    EXPECT_EQ(url("china", "deliveries/7/raw", "q=a b#\"<>'&x=%41"),
              "https://cn.test:8443/api/v1/deliveries/7/raw?q=a%20b%23%22%3C%3E%27&x=%41");
    EXPECT_EQ(url("china", "events", "名"), "https://cn.test:8443/api/v1/events?%E5%90%8D");
    EXPECT_EQ(url("china", "events", std::string(2000, 'a')).size(), 34u + 1 + 2000);
    EXPECT_EQ(url("china", "events", std::string(2001, 'a')), "error: History query too long");
    // Both the path and the query are wrong here, and the error names the path, which shows the
    // order of the checks.
    EXPECT_EQ(url("china", "events/", std::string(2001, 'a')), "error: Invalid history path");
}

TEST(EqLevelRequest, TheTimeQueryAndHeaderValues) {
    EXPECT_EQ(eq_level_url("https://level.test", 1734567890123).value(),
              "https://level.test/EQLevel.json?time=1734567890123");
    const std::string date = "Mon, 14 Dec 2026 12:00:00 GMT";
    const std::string tabbed = "a\tb";
    const std::string non_ascii = "Mon, 14 Dec 2026 12:00:00 GMT\xC2\xA0";
    const std::string control = "a\x01";
    // The value comes as a pointer so that an absent header can be null, which gives nullopt.
    // Visible ASCII and tabs pass unchanged. A control byte such as 0x01 or a byte above 0x7F, as
    // in C2 A0, rejects the whole value; nothing is cut out of it.
    EXPECT_EQ(visible_header_value(&date), date);
    EXPECT_EQ(visible_header_value(&tabbed), tabbed);
    EXPECT_EQ(visible_header_value(&non_ascii), std::nullopt);
    EXPECT_EQ(visible_header_value(&control), std::nullopt);
    EXPECT_EQ(visible_header_value(nullptr), std::nullopt);
}

}  // namespace
}  // namespace quorvel::services
