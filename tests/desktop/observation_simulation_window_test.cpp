// The real desktop program under a virtual display: the observation map shows
// TREM's stations from the back end's reader (local fakes through
// QUORVEL_ENDPOINTS, a local map style through the user's frontend.json).
// "微弱反应" in the settings window starts the station-reaction test, which
// shows the earthquake page in the main window; from the sidebar the user goes
// back to the observation map within the test's 30 s, where the map draws the
// test's 16 K-NET stations instead of the live ones and the time light says
// "模拟模式" with the simulation's help text (the screen dump is kept as a
// picture for the developer to look at). "恢复实时" in the map's context menu
// ends the test and brings TREM's stations back, and those reading 0.5 or more
// fill their townships again (the second screen dump).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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

// Its own namespace: the desktop tests compile in batches beside the observation map's, whose fakes have the same names.
namespace quorvel::simulation_window {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const simulation_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const simulation_desktop_program = nullptr;
#endif

const std::string kSimulationHelp = "模拟读数与实时数据相互独立；暂停时蓝灯闪烁，震动示例或测试 EEW 结束后自动恢复实时。";

// Three SYNTHETIC stations in Taiwan, with readings; two stand in large mountain townships, which stay visible at the map's zoom.
constexpr test::TremStation kTremStations[] = {{"4812424", 24.10, 121.50, 3.2}, {"4812425", 23.20, 121.00, 2.6}, {"4812426", 22.63, 120.30, 0.3}};
// The townships of the two that read 0.5 or more (Taitung's Haiduan, Hualien's Xiulin), JMA class 3 both.
const std::string kFilledTownships = "CN-TW-10014120:3 CN-TW-10015110:3";


TEST(DesktopObservationSimulation, TheReactionTestTakesTheObservationMapOverUntilRestoreLiveBringsTheLiveStationsBack) {
    if (!simulation_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(simulation_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::FixtureStyleServer style;
    test::FakeSseServer sse{test::kTremSsePath};
    test::FakeHttpServer resources;
    resources.route(test::kTremStationPath, test::FakeResponse{.body = test::trem_station_list(kTremStations)});

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "observation-simulation.jsonl";
    // A used installation whose flat map opens over Taiwan and the test's stations near Ise Bay.
    const json view = {{"longitude", 129.0}, {"latitude", 29.5}, {"zoom", 3.6}, {"bearing", 0}, {"pitch", 0}};
    test::seed_used_installation(home, json{{"schemaVersion", 3}, {"ui", {{"mapProjection", "flat"}, {"mapDefaultView", view}}}});
    test::write_file(home / "config/com.quorvel.weather/frontend.json",
                     json{{"map-access-token", "pk.eyJ1IjoiZml4dHVyZSJ9.local"}, {"map-style-url", style.style_url()}}.dump());
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"trem-sse", json::array({sse.http().origin()})},
                          {"trem-resource", json::array({resources.origin()})},
                          {"page-connect-sources", json::array({style.origin()})},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_OBSERVATION_SIMULATION", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(simulation_desktop_program) + "' > program.out 2> program.err\n");

    // TREM sends a fresh frame each second while the program runs, as the live service does.
    std::atomic<bool> running{true};
    std::thread trem([&] {
        while (running && !sse.wait_for_streams(1, 200ms)) {
        }
        while (running) {
            sse.send_raw(test::trem_event(kTremStations, test::unix_ms_now() - 300));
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
    ASSERT_EQ(lines.size(), 4u) << diagnostics;
    const json& simulation = lines[0]["payload"];
    ASSERT_EQ(simulation["stage"], "simulation") << lines[0].dump();
    RecordProperty("simulation", simulation.dump());
    EXPECT_EQ(simulation["live"]["mode"], "live") << simulation.dump();
    EXPECT_EQ(simulation["live"]["dots"], "TREM:3") << simulation.dump();
    EXPECT_EQ(simulation["dots"], "k_NET:16") << simulation.dump();
    EXPECT_EQ(simulation["light"], "模拟模式") << simulation.dump();
    EXPECT_EQ(simulation["details"], kSimulationHelp) << simulation.dump();
    EXPECT_LT(simulation["afterMs"].get<std::int64_t>(), 30'000) << simulation.dump();

    ASSERT_EQ(lines[1]["kind"], "screenshot");
    auto shot = test::read_xwd(test::read_file(report.string() + ".xwd"));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    test::keep_screenshot_as_png(*shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-observation-simulation.png");

    const json& restored = lines[2]["payload"];
    ASSERT_EQ(restored["stage"], "restored") << lines[2].dump();
    EXPECT_EQ(restored["mode"], "live") << restored.dump();
    EXPECT_EQ(restored["dots"], "TREM:3") << restored.dump();
    EXPECT_NE(restored["light"], "模拟模式") << restored.dump();
    EXPECT_EQ(restored["areas"], kFilledTownships) << restored.dump();

    ASSERT_EQ(lines[3]["kind"], "screenshot");
    auto restored_shot = test::read_xwd(test::read_file(report.string() + ".restored.xwd"));
    ASSERT_TRUE(restored_shot) << "unreadable screenshot";
    test::keep_screenshot_as_png(*restored_shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-observation-restored.png");
}

}  // namespace
}  // namespace quorvel::simulation_window
