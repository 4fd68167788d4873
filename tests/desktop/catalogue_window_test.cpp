// The real desktop program under a virtual display, its earthquake catalogue
// fed by two fakes: the Wolfx socket sends a CENC list when a connection opens
// (the back end hands it to the page through the feed hub), and the BGS feed
// answers an RSS list (the page fetches it through the back end's native
// request). Both agencies' reports show in the catalogue panel. Then, in the
// real settings window, "全部来源 / 自选组合" turns every agency on: the main
// window asks the fake ICL and SCEA services too, and their reports show.

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/wss_server.hpp"
#include "hook_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kBgsFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#">
<channel><title>BGS recent earthquakes</title>
<item><title>UK Earthquake alert : M 1.4 :LLEYN PENINSULA,GWYNEDD</title>
<link>http://quakes.bgs.ac.uk/earthquakes/recent_events/20261214080102.html</link>
<description>Origin date/time: Mon, 14 Dec 2026 08:01:02 ; Location: LLEYN PENINSULA,GWYNEDD ; Lat/long: 52.873,-4.512 ; Depth: 7 km ; Magnitude:  1.4</description>
<geo:lat>52.873</geo:lat><geo:long>-4.512</geo:long><category>EQUK</category></item>
</channel></rss>)";

// The two early-warning history lists, off until the user turns every agency on.
constexpr const char* kIclList = R"({"code":0,"data":[{"eventId":"icl-test-1","startAt":"2026-12-13T02:00:00Z",
"updateAt":"2026-12-13T02:01:00Z","epicenter":"云南大理州漾濞县","latitude":25.67,"longitude":99.87,"magnitude":5.1,"depth":10}]})";
constexpr const char* kSceaList = R"({"data":[{"eventId":"scea-test-1","shockTime":"2026-12-12T05:00:00Z",
"createTimeMs":1797051610000,"placeName":"四川阿坝州九寨沟县","latitude":33.2,"longitude":103.82,"magnitude":4.3,"depth":20}]})";

TEST(DesktopCatalogue, TheWolfxListAndTheBgsFeedShowInThePanelThenEveryAgencyFromTheSettingsWindow) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) { return std::vector<std::string>{test::wolfx_cenc_list().dump()}; };
    test::FakeWebSocketServer wolfx(socket_options);
    test::FakeHttpServer bgs;
    bgs.route("/feeds/MhSeismology.xml",
              test::FakeResponse{.headers = {{"Content-Type", "application/rss+xml"}}, .body = kBgsFeed});
    const test::FakeHeaders json_type = {{"Content-Type", "application/json"}};
    test::FakeHttpServer icl;
    icl.route("/v1/earlywarnings", test::FakeResponse{.headers = json_type, .body = kIclList});
    test::FakeHttpServer scea;
    scea.route("/sc_eew_list.json", test::FakeResponse{.headers = json_type, .body = kSceaList});

    test::TempDir work;
    const fs::path report = work.path() / "catalogue.jsonl";
    const auto endpoints = test::wolfx_endpoints_file(work.path(), wolfx.url(), json{{"catalogue-bgs", bgs.origin()}, {"catalogue-icl", icl.origin()}, {"catalogue-scea", scea.origin()}});
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_CATALOGUE", report, endpoints, 180), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "catalogue") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload["places"], json::array({"LLEYN PENINSULA,GWYNEDD", "四川甘孜州泸定县"})) << payload.dump();
    EXPECT_EQ(payload["sources"], json::array({"BGS", "CENC"})) << payload.dump();
    EXPECT_EQ(payload["magnitudes"], json::array({"M1.4", "M4.8"})) << payload.dump();
    EXPECT_GE(bgs.request_count("/feeds/MhSeismology.xml"), 1u);

    const auto lines = test::read_json_lines(report);
    const auto settings = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.value("kind", "") == "catalogue-settings"; });
    ASSERT_NE(settings, lines.end()) << test::read_file(report);
    EXPECT_EQ((*settings)["window"], "settings");
    EXPECT_EQ((*settings)["payload"]["title"], "来源与显示优先级 · 24 / 24");
    EXPECT_EQ((*settings)["payload"]["select"], "全部来源 / 自选组合");
    const json& all = payload["allSources"];
    for (const char* name : {"ICL", "SCEA", "BGS", "CENC"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name << " in " << all.dump();
    }
    EXPECT_GE(icl.request_count("/v1/earlywarnings"), 1u);
    EXPECT_GE(scea.request_count("/sc_eew_list.json"), 1u);
}

}  // namespace
}  // namespace quorvel
