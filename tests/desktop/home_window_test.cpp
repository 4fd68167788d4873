// The real desktop program under a virtual display, its home page watching the
// user's own station: the station XML and a custom SeedLink source at a local
// SeedLink fake are saved first through the headless host (same home folder),
// then the program starts, connects by itself and the station card turns
// online with the station's name and a PGA.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hook_session.hpp"
#include "own_station_setup.hpp"
#include "fakes/mdns_responder.hpp"
#include "fakes/seedlink_server.hpp"
#include "private_network.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DesktopHome, TheOwnStationCardTurnsOnlineFromTheSavedSource) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::TempDir work;
    test::FakeSeedLinkServer server;
    test::stream_own_station(server);
    test::set_up_own_station(work.path() / "home", server.port());
    if (HasFatalFailure()) return;

    const fs::path report = work.path() / "home.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_HOME", report, endpoints), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "home") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    EXPECT_EQ(line["payload"]["state"], "online") << line.dump();
    EXPECT_EQ(line["payload"]["name"], "AnyShake Explorer · R1234") << line.dump();
    EXPECT_EQ(line["payload"]["status"], "已链接") << line.dump();
    const std::string pga = line["payload"].value("pga", "");
    EXPECT_NE(pga, "---") << line.dump();
    EXPECT_NE(pga.find('.'), std::string::npos) << line.dump();
    EXPECT_GE(server.commands().size(), 1u);
}

// In a private network with a station announcing itself and its XML imported:
// the settings window links the station found while the main window shows the weather page, and the
// link holds for the half minute after it is done.
TEST(DesktopHome, AStationLinkedInTheSettingsWindowStaysOnlineWhileTheMainWindowShowsTheWeather) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();
    if (!test::in_private_network()) {
        if (!test::private_network_available()) GTEST_SKIP() << "no private network namespace or no ip tool here";
        EXPECT_EQ(test::run_again_in_private_network(), 0);
        return;
    }
    ASSERT_TRUE(test::prepare_private_loopback({"192.168.1.20"}));
    test::TempDir work;
    test::FakeSeedLinkServer station("192.168.1.20", 18000);
    test::stream_own_station(station);
    test::FakeMdnsResponder responder({{"station", "station.local.", 18000, {"192.168.1.20"}}});
    {
        // The station's XML comes first: a station is linked only with it.
        // Automatic linking is off, so the link is the user's.
        test::IpcHostSession host(work.path() / "home");
        test::import_own_station_metadata(host);
        if (HasFatalFailure()) return;
        const json saved = test::call_host(host, 2, "save_app_preferences",
            {{"preferences", {{"schemaVersion", 3}, {"ui", {{"locale", "zh-CN"}, {"stationAutoConnectEnabled", false}}}}}});
        ASSERT_EQ(saved.value("ok", false), true) << saved.dump() << host.standard_error();
        ASSERT_EQ(host.finish(), 0);
    }

    const fs::path report = work.path() / "station-link.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_STATION_LINK", report, endpoints), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "station-link") << test::hook_session_failure(work.path());
    EXPECT_EQ(line["payload"]["opened"], true) << line.dump();
    EXPECT_EQ(line["payload"]["route"], "#/weather") << line.dump();
    EXPECT_EQ(line["payload"]["state"], "online") << line.dump();
    const json& settings = line["settingsWindow"]["payload"];
    EXPECT_EQ(settings["linked"], true) << line.dump();
    EXPECT_EQ(settings["doneAfter30s"], true) << line.dump();
    EXPECT_EQ(settings["failed"], false) << line.dump();
    EXPECT_GE(station.commands().size(), 1u);
}

}  // namespace
}  // namespace quorvel
