// The real desktop program under a virtual display, its ocean page reading the
// JMA tsunami files through the back end from a fake web host (test-CA
// certificate): "list.json" names a VTSE41 bulletin, and the page lists its
// areas under the top grade. The Wolfx relay is offline, as after a drop.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/https_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// Set by the build when the desktop program is part of it; the null in the other branch makes the
// test skip instead of fail.
const char* const ocean_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const ocean_desktop_program = nullptr;
#endif

// A JST date-time text "YYYY-MM-DDThh:mm:ss+09:00" and the 14 digits of the
// same moment, for a time `offset` seconds from now.
struct JstTime {
    std::string iso;
    std::string digits;
};

// Adds nine hours to the Unix time and then formats it as if it were UTC, so the result is Japan's
// wall clock whatever time zone the machine uses. With offset 0 at 07:10:10 UTC on 1 January 2024,
// iso is "2024-01-01T16:10:10+09:00" and digits is "20240101161010". A negative offset gives a
// past moment.
JstTime jst_time(std::int64_t offset) {
    using namespace std::chrono;
    const std::time_t at = static_cast<std::time_t>(
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + offset + 9 * 3600);
    std::tm parts{};
    gmtime_r(&at, &parts);
    // The ISO text takes 25 characters and the digits 14, each plus a terminating null, so both
    // fit for four-digit years.
    char iso[32], digits[16];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S+09:00", &parts);
    std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &parts);
    return {iso, digits};
}

// Builds one area's entry for the bulletin's Item array. A null height leaves MaxHeight out
// altogether instead of writing a null into it.
json forecast_item(const std::string& code, const std::string& name, const std::string& kind_code,
                   const std::string& kind, const json& height) {
    // The doubled braces matter: nlohmann turns a list of string-keyed pairs into an object, while
    // a lone {"Kind", ...} would become a two-element array.
    json item = {{"Area", {{"Name", name}, {"Code", code}}},
                 {"Category", {{"Kind", {{"Name", kind}, {"Code", kind_code}}}}}};
    if (!height.is_null()) item["MaxHeight"] = {{"TsunamiHeight", height}};
    return item;
}

TEST(DesktopOcean, ThePageListsTheAreasOfTheJmaBulletin) {
    if (!ocean_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = ocean_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    // Issued two minutes ago and valid for another day, so the bulletin is in force while the
    // program runs.
    const JstTime issued = jst_time(-120);
    const JstTime valid = jst_time(24 * 3600);
    const std::string file = issued.digits + "_" + issued.digits + "_VTSE41_1.json";
    const json bulletin = {
        {"Control", {{"Title", "津波警報・注意報・予報a"}, {"DateTime", issued.iso}, {"Status", "通常"}}},
        {"Head",
         {{"ReportDateTime", issued.iso},
          {"ValidDateTime", valid.iso},
          {"EventID", issued.digits},
          {"InfoType", "発表"}}},
        {"Body",
         {{"Tsunami",
           {{"Forecast",
             {{"Item", json::array({
                           forecast_item("100", "北海道太平洋沿岸東部", "52", "津波警報", "3"),
                           forecast_item("101", "北海道太平洋沿岸中部", "62", "津波注意報", "1"),
                           forecast_item("210", "岩手県", "62", "津波注意報", "1"),
                           forecast_item("220", "宮城県", "71", "津波予報（若干の海面変動）", "0.2未満"),
                       })}}}}}}}};
    // The wanted bulletin stands between two decoys: a VTSE51 entry with the same time ahead of
    // it, and a VTSE41 entry one day older after it. Neither decoy gets a route below, so the
    // expected areas can come only from the middle entry.
    const json list = json::array({
        {{"rdt", issued.iso}, {"json", issued.digits + "_" + issued.digits + "_VTSE51_1.json"}},
        {{"rdt", issued.iso}, {"json", file}},
        {{"rdt", jst_time(-86400).iso}, {"json", jst_time(-86400).digits + "_" + jst_time(-86400).digits + "_VTSE41_1.json"}},
    });

    test::FakeHttpServer jma;
    const test::FakeHeaders json_type = {{"Content-Type", "application/json"}};
    jma.route("/bosai/tsunami/data/list.json", test::FakeResponse{.headers = json_type, .body = list.dump()});
    jma.route("/bosai/tsunami/data/" + file, test::FakeResponse{.headers = json_type, .body = bulletin.dump()});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "ocean.jsonl";
    const fs::path script = work.path() / "session.sh";
    // The fake host's address goes to the back end under "jma-www", while the page's own
    // connections are limited to a local port that is not the fake's.
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"jma-www", jma.origin()},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_OCEAN", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    // std::system blocks until the session has ended, so the report and the request counts are
    // final when they are read below.
    ASSERT_EQ(std::system(test::desktop_session_command(script, 180).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "ocean") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    // The title follows the gravest of the four areas, the one with kind code 52.
    EXPECT_EQ(payload["title"], "海啸警报") << payload.dump();
    EXPECT_EQ(payload["areas"], json::array({"北海道太平洋沿岸東部", "北海道太平洋沿岸中部", "岩手県", "宮城県"}))
        << payload.dump();
    // Four areas make three groups, since the two advisories of 1 m share one. The bulletin's
    // "0.2未満" appears as "≤0.2m" in the short label and in words after it.
    EXPECT_EQ(payload["groups"], json::array({"3m 海啸警报 3 米", "1m 海啸注意报 1 米", "≤0.2m 海啸预报 低于 0.2 米"}))
        << payload.dump();
    EXPECT_EQ(payload["recent"], json::array({"发布与补取来源：日本气象厅"})) << payload.dump();
    EXPECT_GE(jma.request_count("/bosai/tsunami/data/list.json"), 1u);
    EXPECT_GE(jma.request_count("/bosai/tsunami/data/" + file), 1u);
}

}  // namespace
}  // namespace quorvel
