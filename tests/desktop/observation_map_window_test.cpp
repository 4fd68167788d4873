// The real desktop program under a virtual display with the observation map
// live: a public map token and a local style in the user's frontend.json give
// the map, the back end's TREM reader takes its event stream and station list
// from local fakes (QUORVEL_ENDPOINTS), and with the feed bar on the page shows
// TREM's frame time and a live-station count above 0, and once the map has
// drawn them the screen dump shows the stations' coloured dots (kept as a
// picture for the developer to look at). Then the settings window shows the
// stations without data and turns the intensity icons off: the map draws grey
// dots for the program's own listed stations in view that have no reading (on
// Japan's westernmost islands) and dots in place of icons, and the second
// screen dump differs from the first on the map.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "desktop_session.hpp"
#include "fixture_map_style.hpp"
#include "screen_dump.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"
#include "trem_fixture.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const observation_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const observation_desktop_program = nullptr;
#endif


// Stations around Taiwan, each with its own intensity so their dots differ in colour.
constexpr test::TremStation kTremStations[] = {
    {"4812424", 25.03, 121.56, 4.2}, {"4812425", 24.15, 120.67, 2.6}, {"4812426", 22.63, 120.30, 1.1},
    {"4812427", 23.98, 121.60, 5.4}, {"4812428", 24.80, 121.00, 3.3}, {"4812429", 23.00, 120.20, 0.6},
};




// Strongly coloured pixels in the open map, away from the sidebar, the cards
// on the right and the feed bar at the bottom, whose badges are coloured too.
// The map's own ground and grid are grey.
std::size_t coloured_pixels_on_the_map(const test::Screenshot& shot) {
    const std::uint32_t left = 240, right = std::min<std::uint32_t>(1040, shot.width), top = 60,
                        bottom = std::min<std::uint32_t>(840, shot.height);
    std::size_t count = 0;
    for (std::uint32_t y = top; y < bottom; ++y) {
        for (std::uint32_t x = left; x < right; ++x) {
            const std::uint32_t pixel = shot.pixels[std::size_t{y} * shot.width + x];
            const int red = static_cast<int>(pixel >> 16 & 0xff), green = static_cast<int>(pixel >> 8 & 0xff),
                      blue = static_cast<int>(pixel & 0xff);
            if (std::max({red, green, blue}) - std::min({red, green, blue}) >= 90) ++count;
        }
    }
    return count;
}

// The dots a rendered-dots mark counts ("TREM:6 k_NET:3" → 9).
std::size_t dots_of(const json& rendered) {
    const std::string text = rendered.is_string() ? rendered.get<std::string>() : "";
    std::size_t total = 0, at = 0;
    while ((at = text.find(':', at)) != std::string::npos) total += std::strtoul(text.c_str() + ++at, nullptr, 10);
    return total;
}

// Pixels of the open map (the area read above) that differ between two dumps of the same size.
std::size_t changed_pixels_on_the_map(const test::Screenshot& before, const test::Screenshot& after) {
    if (before.width != after.width || before.height != after.height) return before.pixels.size();
    const std::uint32_t left = 240, right = std::min<std::uint32_t>(1040, before.width), top = 60,
                        bottom = std::min<std::uint32_t>(840, before.height);
    std::size_t count = 0;
    for (std::uint32_t y = top; y < bottom; ++y) {
        for (std::uint32_t x = left; x < right; ++x) {
            const std::size_t at = std::size_t{y} * before.width + x;
            if (before.pixels[at] != after.pixels[at]) ++count;
        }
    }
    return count;
}

TEST(DesktopObservationMap, TremFramesFromTheBackEndReachTheFeedBarAndTheSettingsWindowChangesWhatTheMapShows) {
    if (!observation_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(observation_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::FixtureStyleServer style;
    test::FakeSseServer sse{test::kTremSsePath};
    test::FakeHttpServer resources;
    resources.route(test::kTremStationPath, test::FakeResponse{.body = test::trem_station_list(kTremStations)});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "observation-map.jsonl";
    // A used installation with the feed bar on and the flat map opening over Taiwan's stations.
    const json over_taiwan = {{"longitude", 121.0}, {"latitude", 23.8}, {"zoom", 6.6}, {"bearing", 0}, {"pitch", 0}};
    test::seed_used_installation(
        home, json{{"schemaVersion", 3},
                   {"ui", {{"showMapInfoBar", true}, {"mapProjection", "flat"}, {"mapDefaultView", over_taiwan}}}});
    test::write_file(home / "config/com.quorvel.weather/frontend.json",
                     json{{"map-access-token", "pk.eyJ1IjoiZml4dHVyZSJ9.local"}, {"map-style-url", style.style_url()}}.dump());
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"trem-sse", json::array({sse.http().origin()})},
                          {"trem-resource", json::array({resources.origin()})},
                          {"page-connect-sources", json::array({style.origin()})},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_OBSERVATION_MAP", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(observation_desktop_program) + "' > program.out 2> program.err\n");

    // TREM sends a fresh frame each second while the program runs, as the live service does.
    std::atomic<bool> running{true};
    std::atomic<int> frames{0};
    std::thread trem([&] {
        while (running && !sse.wait_for_streams(1, 200ms)) {
        }
        while (running) {
            sse.send_raw(test::trem_event(kTremStations, test::unix_ms_now() - 300));
            frames += 1;
            for (int i = 0; i < 10 && running; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    const std::string command = test::desktop_session_command(script);
    const int status = std::system(command.c_str());
    running = false;
    trem.join();
    const std::string diagnostics = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    ASSERT_EQ(status, 0) << diagnostics;

    const auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 4u) << "frames sent: " << frames << "\n" << diagnostics;
    const json& seen = lines[0];
    ASSERT_EQ(seen["kind"], "observation-map") << seen.dump();
    RecordProperty("report", seen.dump());
    const json& bar = seen["payload"]["feedBar"];
    EXPECT_GT(std::stoi(bar["count"].get<std::string>()), 0) << bar.dump();
    EXPECT_EQ(bar["trem"]["state"], "live") << bar.dump();
    const json& map = seen["payload"]["map"];
    EXPECT_EQ(map["status"], nullptr) << map.dump();
    EXPECT_EQ(map["canvas"], true) << map.dump();
    EXPECT_GE(resources.request_count(test::kTremStationPath), 1u);
    EXPECT_GE(map["drawnStations"].get<std::size_t>(), std::size(kTremStations)) << map.dump();

    ASSERT_EQ(lines[1]["kind"], "screenshot");
    auto shot = test::read_xwd(test::read_file(report.string() + ".xwd"));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    test::keep_screenshot_as_png(*shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-observation-map.png");
    EXPECT_GE(coloured_pixels_on_the_map(*shot), 6 * 4u) << "no station dots in the screenshot";

    // After the settings window's two switches: no icon, and more dots than before.
    const json& switched = lines[2];
    ASSERT_EQ(switched["payload"]["stage"], "switched") << switched.dump();
    RecordProperty("switched", switched.dump());
    EXPECT_NE(map["rendered"]["icons"], "") << map.dump();
    EXPECT_EQ(switched["payload"]["map"]["rendered"]["icons"], "") << switched.dump();
    EXPECT_GT(dots_of(switched["payload"]["map"]["rendered"]["dots"]), dots_of(map["rendered"]["dots"])) << switched.dump();
    ASSERT_EQ(lines[3]["kind"], "screenshot");
    auto after = test::read_xwd(test::read_file(report.string() + ".switched.xwd"));
    ASSERT_TRUE(after) << "unreadable screenshot";
    test::keep_screenshot_as_png(*after, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-observation-map-switched.png");
    // Six icons became dots and grey dots appeared: at least 4 × 4 pixels each.
    EXPECT_GE(changed_pixels_on_the_map(*shot, *after), 6 * 16u) << "the map looks the same after the switches";
}

}  // namespace
}  // namespace quorvel
