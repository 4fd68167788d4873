// The real desktop program under a virtual display, a public map token and a
// local style admitted among the pages' connect sources, and the fake Wolfx
// socket sending an M7.4 warning off Noto and a CENC list when a connection
// opens. Once the home card shows the warning the real-time earthquake page
// opens: the map draws the warning's fronts (how long after the map was ready
// is recorded with the load average, not asserted), the catalogue and its
// attribution show beside it, the time card's details end with no line of the
// catalogue's or the warnings' feed, and once the camera's first move to frame
// the warning has ended (how long after opening is recorded) it has come in and
// the epicentre lies between the card stack and the EQ-level card. A second
// warning arriving with the page open is framed the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/wss_server.hpp"
#include "fixture_map_style.hpp"
#include "hook_session.hpp"
#include "screen_dump.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A second warning, off Miyagi, announced at `unix_ms`.
std::string earthquake_page_miyagi_warning(std::int64_t unix_ms) {
    return json{{"type", "jma_eew"},
                {"EventID", "20261216004500"},
                {"Serial", 1},
                {"AnnouncedTime", test::wolfx_jst_text(unix_ms)},
                {"OriginTime", test::wolfx_jst_text(unix_ms - 8'000)},
                {"Hypocenter", "宮城県沖"},
                {"Latitude", 38.3},
                {"Longitude", 142.0},
                {"Magunitude", 7.0},
                {"Depth", 40},
                {"MaxIntensity", "6弱"},
                {"isTraining", false},
                {"isAssumption", false},
                {"isWarn", true},
                {"isFinal", false},
                {"isCancel", false}}
        .dump();
}

std::int64_t earthquake_page_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool earthquake_page_has_line(const json& lines, std::string_view prefix) {
    for (const auto& line : lines) {
        if (line.is_string() && line.get<std::string>().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string earthquake_page_load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The camera came in, and across the page the epicentre lies right of the card
// stack and left of the EQ-level card.
void expect_framed_between_the_cards(const json& framing) {
    ASSERT_TRUE(framing.is_object()) << "the camera never moved to frame the warning";
    EXPECT_GE(framing["zoom"].get<double>(), 4.0) << framing.dump();
    ASSERT_TRUE(framing["stack"].is_object()) << framing.dump();
    ASSERT_TRUE(framing["level"].is_object()) << framing.dump();
    const double x = framing["epicentre"]["x"].get<double>();
    EXPECT_GT(x, framing["stack"]["right"].get<double>()) << framing.dump();
    EXPECT_LT(x, framing["level"]["left"].get<double>()) << framing.dump();
}

TEST(DesktopEarthquakePage, DrawsAWarningCurrentAtOpeningAndOneArrivingLaterBetweenTheCards) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::FixtureStyleServer style;
    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) {
        return std::vector<std::string>{test::wolfx_jma_warning(earthquake_page_unix_ms(), 1, false),
                                        test::wolfx_cenc_list().dump()};
    };
    test::FakeWebSocketServer wolfx(socket_options);

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "earthquake-page.jsonl";
    // A flat map, so that the page's camera marks place the epicentre on the page.
    test::seed_used_installation(home, json{{"schemaVersion", 3}, {"ui", {{"mapProjection", "flat"}}}});
    test::write_file(home / "config/com.quorvel.weather/frontend.json",
                     json{{"map-access-token", "pk.eyJ1IjoiZml4dHVyZSJ9.local"}, {"map-style-url", style.style_url()}}.dump());
    const auto endpoints = test::wolfx_endpoints_file(work.path(), wolfx.url());
    // The style host is one of the pages' connect sources.
    json admitted = json::parse(test::read_file(endpoints));
    admitted["page-connect-sources"] = json::array({style.origin()});
    test::write_file(endpoints, admitted.dump());

    // Once the page has reported the first warning's framing and the screen is dumped, the service sends a second one.
    std::atomic<bool> running{true};
    std::string load_when_opened;
    std::thread second([&] {
        while (running && test::read_file(report).find("\"kind\":\"screenshot\"") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!running) return;
        load_when_opened = earthquake_page_load_average();
        wolfx.send_text(earthquake_page_miyagi_warning(earthquake_page_unix_ms()));
    });
    const int status = test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_EARTHQUAKE_PAGE", report, endpoints, 240, "1440x960");
    running = false;
    second.join();
    ASSERT_EQ(status, 0) << test::hook_session_failure(work.path());

    const auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 4u) << test::read_file(report) << test::hook_session_failure(work.path());
    const json& opened = lines[0];
    ASSERT_EQ(opened.value("kind", ""), "earthquake-page") << opened.dump();
    EXPECT_EQ(opened["window"], "main");
    const json& payload = opened["payload"];
    ASSERT_EQ(payload["stage"], "opened") << payload.dump();
    // How long the fronts took is a measurement: a loaded machine may take longer.
    RecordProperty("readyAfterOpenMs", payload["readyAfterOpenMs"].dump());
    RecordProperty("frontsAfterReadyMs", payload["frontsAfterReadyMs"].dump());
    RecordProperty("loadAverage", load_when_opened);
    RecordProperty("stalls", payload["stalls"].dump());
    RecordProperty("cameraMovedAfterOpenMs", payload["movedAfterOpenMs"].dump());
    RecordProperty("report", payload.dump());
    EXPECT_EQ(payload["failure"], json::array()) << payload.dump();
    EXPECT_TRUE(payload["frontsAfterReadyMs"].is_number()) << payload.dump();
    EXPECT_EQ(payload["attribution"], "MAPBOX · WOLFX OPEN API") << payload.dump();
    EXPECT_NE(std::find(payload["places"].begin(), payload["places"].end(), json("四川甘孜州泸定县")), payload["places"].end())
        << payload.dump();
    EXPECT_FALSE(earthquake_page_has_line(payload["details"], "地震目录")) << payload.dump();
    EXPECT_FALSE(earthquake_page_has_line(payload["details"], "EEW")) << payload.dump();
    expect_framed_between_the_cards(payload["framing"]);

    ASSERT_EQ(lines[1]["kind"], "screenshot");
    auto shot = test::read_xwd(test::read_file(report.string() + ".opened.xwd"));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    test::keep_screenshot_as_png(*shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-earthquake-page.png");

    const json& arrived = lines[2];
    ASSERT_EQ(arrived["payload"]["stage"], "arrived") << arrived.dump();
    RecordProperty("cameraMovedAfterCardMs", arrived["payload"]["movedAfterCardMs"].dump());
    RecordProperty("arrived", arrived.dump());
    expect_framed_between_the_cards(arrived["payload"]["framing"]);
    ASSERT_EQ(lines[3]["kind"], "screenshot");
    auto later = test::read_xwd(test::read_file(report.string() + ".arrived.xwd"));
    ASSERT_TRUE(later) << "unreadable screenshot";
    test::keep_screenshot_as_png(*later, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-earthquake-page-arrived.png");
}

}  // namespace
}  // namespace quorvel
