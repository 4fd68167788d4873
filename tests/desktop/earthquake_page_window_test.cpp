// The real desktop program under a virtual display opens its real-time
// earthquake page while the fake Wolfx socket sends a live JMA warning and a
// CENC list when a connection opens. The build carries no map token, so the map
// box says so; the catalogue and its attribution show beside it, and the time
// card's details carry the map's line and, once both feeds have delivered, no
// line of the catalogue's or the warnings' feed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/wss_server.hpp"
#include "hook_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

bool earthquake_page_has_line(const json& lines, std::string_view prefix) {
    for (const auto& line : lines) {
        if (line.is_string() && line.get<std::string>().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(DesktopEarthquakePage, ShowsTheMissingTokenTheCatalogueAndTheFeedLines) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) {
        using namespace std::chrono;
        const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return std::vector<std::string>{earthquake_page_jma_warning(now), test::wolfx_cenc_list().dump()};
    };
    test::FakeWebSocketServer wolfx(socket_options);

    test::TempDir work;
    const fs::path report = work.path() / "earthquake-page.jsonl";
    const auto endpoints = test::wolfx_endpoints_file(work.path(), wolfx.url());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_EARTHQUAKE_PAGE", report, endpoints, 180), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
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
