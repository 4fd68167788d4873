// The real desktop program under a virtual display opens its real-time
// earthquake page while the fake Wolfx socket sends a live JMA warning and a
// CENC list when a connection opens. The build carries no map token, so the map
// box says so; the catalogue and its attribution show beside it, and the time
// card's details carry the map's line and, once both feeds have delivered, no
// line of the catalogue's or the warnings' feed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/wss_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* earthquake_page_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* earthquake_page_program = nullptr;
#endif

const json kEarthquakePageCencList = {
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

std::string earthquake_page_jma_warning(std::int64_t now) {
    return json{{"type", "jma_eew"},
                {"EventID", "20261216003000"},
                {"Serial", 1},
                {"AnnouncedTime", test::wolfx_jst_text(now)},
                {"OriginTime", test::wolfx_jst_text(now - 10'000)},
                {"Hypocenter", "千葉県東方沖"},
                {"Latitude", 35.5},
                {"Longitude", 140.9},
                {"Magunitude", 5.1},
                {"Depth", 30},
                {"MaxIntensity", "4"},
                {"isTraining", false},
                {"isAssumption", false},
                {"isWarn", false},
                {"isFinal", false},
                {"isCancel", false}}
        .dump();
}

json last_earthquake_page_report(const fs::path& file) {
    json last;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) last = json::parse(line);
    }
    return last;
}

bool earthquake_page_has_line(const json& lines, std::string_view prefix) {
    for (const auto& line : lines) {
        if (line.is_string() && line.get<std::string>().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(DesktopEarthquakePage, ShowsTheMissingTokenTheCatalogueAndTheFeedLines) {
    if (!earthquake_page_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = earthquake_page_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) {
        using namespace std::chrono;
        const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return std::vector<std::string>{earthquake_page_jma_warning(now), kEarthquakePageCencList.dump()};
    };
    test::FakeWebSocketServer wolfx(socket_options);

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "earthquake-page.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_EARTHQUAKE_PAGE", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script, 180).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = last_earthquake_page_report(report);
    ASSERT_EQ(line.value("kind", ""), "earthquake-page") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload["failure"], json::array({"地图暂不可用", "Mapbox 公共 Token 未配置。"})) << payload.dump();
    EXPECT_EQ(payload["attribution"], "MAPBOX · WOLFX OPEN API") << payload.dump();
    EXPECT_NE(std::find(payload["places"].begin(), payload["places"].end(), json("四川甘孜州泸定县")), payload["places"].end())
        << payload.dump();
    EXPECT_TRUE(earthquake_page_has_line(payload["details"], "Mapbox 公共 Token 未配置。")) << payload.dump();
    EXPECT_FALSE(earthquake_page_has_line(payload["details"], "地震目录")) << payload.dump();
    EXPECT_FALSE(earthquake_page_has_line(payload["details"], "EEW")) << payload.dump();
}

}  // namespace
}  // namespace quorvel
