// The real desktop program under a virtual display, its earthquake page's
// strong-motion explorer reading the official list page through the local
// API's route and the back end's observation bridge from a fake data-share
// host (test-CA certificate). The explorer lists the page's stations.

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
const char* const ground_motion_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const ground_motion_desktop_program = nullptr;
#endif

// Beijing wall-clock text "YYYY-MM-DD hh:mm:ss" of a moment `offset` seconds from now.
std::string beijing_time(std::int64_t offset) {
    using namespace std::chrono;
    const std::time_t at = static_cast<std::time_t>(
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + offset + 8 * 3600);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string list_row(const std::vector<std::string>& cells) {
    std::string row = "<tr>";
    for (const auto& cell : cells) row += "<td class=\"cls-data-td-listform\">" + cell + "</td>";
    return row + "</tr>";
}

TEST(DesktopGroundMotion, TheExplorerListsTheStationsOfTheOfficialListPage) {
    if (!ground_motion_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = ground_motion_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    const std::string time = beijing_time(-86400);
    const std::string page =
        "<html><body><div id=\"ground_motion_list_guid_report1\"><table>" +
        list_row({time, "30.50", "103.00", "10", "5.1", "四川汶川县", "SC", "51WCW", "55.6", "6.2", "II", "120.50", "8.25"}) +
        list_row({time, "30.50", "103.00", "10", "5.1", "四川汶川县", "SC", "51MXT", "80.1", "4.1", "&nbsp;", "30.10", "2.50"}) +
        "</table><input type=\"hidden\" id=\"ground_motion_list_url_id\" "
        "value=\"/datashare/report.shtml?PAGEID=ground_motion_list&amp;report1_PAGENO=1&amp;report1_PAGECOUNT=1&amp;report1_RECORDCOUNT=2\"/>"
        "</div></body></html>";

    test::FakeHttpServer datashare;
    datashare.route("/datashare/report.shtml",
                    test::FakeResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = page});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "ground-motion.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"cea-datashare", datashare.origin()},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_GROUND_MOTION", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script, 180).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "ground-motion") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload["title"], "强震动观测") << payload.dump();
    // A public list row names no station coordinates: its distance shows as missing.
    EXPECT_EQ(payload["rows"], json::array({"SC/51WCW II · 坐标缺失 6.2", "SC/51MXT 场地未提供 · 坐标缺失 4.1"})) << payload.dump();
    EXPECT_EQ(payload["events"], json::array({time + " · M5.1 四川汶川县"})) << payload.dump();
    ASSERT_TRUE(payload["status"].is_array()) << payload.dump();
    bool public_line = false;
    for (const auto& status : payload["status"]) public_line |= status.get<std::string>().starts_with("公开查询已载入 2 / 2 条");
    EXPECT_TRUE(public_line) << payload.dump();
    EXPECT_GE(datashare.request_count("/datashare/report.shtml"), 1u);
    const auto requests = datashare.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().target.find("PAGEID=ground_motion_list"), std::string::npos) << requests.front().target;
    EXPECT_NE(requests.front().target.find("minM=4&maxM=10&report1_PAGENO=1"), std::string::npos) << requests.front().target;
}

}  // namespace
}  // namespace quorvel
