// The real desktop program under a virtual display, its earthquake catalogue
// fed by two fakes: the Wolfx socket sends a CENC list when a connection opens
// (the back end hands it to the page through the feed hub), and the BGS feed
// answers an RSS list (the page fetches it through the back end's native
// request). Both agencies' reports show in the catalogue panel.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/https_server.hpp"
#include "fakes/wss_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* catalogue_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* catalogue_desktop_program = nullptr;
#endif

const json kCencList = {
    {"type", "cenc_eqlist"},
    {"No1",
     {{"type", "reviewed"},
      {"time", "2026-12-14 15:40:12"},
      {"location", "四川甘孜州泸定县"},
      {"magnitude", "4.8"},
      {"depth", "12"},
      {"latitude", "29.59"},
      {"longitude", "102.08"},
      {"md5", "0f3a9c"}}},
};

constexpr const char* kBgsFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#">
<channel><title>BGS recent earthquakes</title>
<item><title>UK Earthquake alert : M 1.4 :LLEYN PENINSULA,GWYNEDD</title>
<link>http://quakes.bgs.ac.uk/earthquakes/recent_events/20261214080102.html</link>
<description>Origin date/time: Mon, 14 Dec 2026 08:01:02 ; Location: LLEYN PENINSULA,GWYNEDD ; Lat/long: 52.873,-4.512 ; Depth: 7 km ; Magnitude:  1.4</description>
<geo:lat>52.873</geo:lat><geo:long>-4.512</geo:long><category>EQUK</category></item>
</channel></rss>)";

json last_catalogue_report(const fs::path& file) {
    json last;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) last = json::parse(line);
    }
    return last;
}

TEST(DesktopCatalogue, TheWolfxListAndTheBgsFeedShowInThePanel) {
    if (!catalogue_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = catalogue_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) { return std::vector<std::string>{kCencList.dump()}; };
    test::FakeWebSocketServer wolfx(socket_options);
    test::FakeHttpServer bgs;
    bgs.route("/feeds/MhSeismology.xml",
              test::FakeResponse{.headers = {{"Content-Type", "application/rss+xml"}}, .body = kBgsFeed});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "catalogue.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()},
                          {"catalogue-bgs", bgs.origin()},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_CATALOGUE", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script, 180).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = last_catalogue_report(report);
    ASSERT_EQ(line.value("kind", ""), "catalogue") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload["places"], json::array({"LLEYN PENINSULA,GWYNEDD", "四川甘孜州泸定县"})) << payload.dump();
    EXPECT_EQ(payload["sources"], json::array({"BGS", "CENC"})) << payload.dump();
    EXPECT_EQ(payload["magnitudes"], json::array({"M1.4", "M4.8"})) << payload.dump();
    EXPECT_GE(bgs.request_count("/feeds/MhSeismology.xml"), 1u);
}

}  // namespace
}  // namespace quorvel
