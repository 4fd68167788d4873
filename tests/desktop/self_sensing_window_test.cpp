// The real desktop program under a virtual display with self-sensing switched
// on: the user's own station (station XML and a custom SeedLink source at a
// local SeedLink fake, saved first through the headless host in the same home
// folder) connects by itself, and the main page's live self-sensing reads it
// every 250 ms into the hypocentre worker, whose station table then holds it
// as "own:<network>.<station>", fresh.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "own_station_setup.hpp"
#include "fakes/seedlink_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* self_sensing_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* self_sensing_desktop_program = nullptr;
#endif

TEST(DesktopSelfSensing, TheOwnStationIsAFreshEntryOfTheEngineStationTable) {
    if (!self_sensing_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(self_sensing_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    test::FakeSeedLinkServer server;
    server.set_streamer(test::live_station_streamer("AM", "R1234", "00", {"EHZ", "EHE", "EHN"}));

    {
        test::IpcHostSession host(home);
        test::save_own_station(host, server.port(), {{"srevHypEnabled", true}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(host.finish(), 0);
    }

    const fs::path report = work.path() / "self-sensing.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(work.path());
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_SELF_SENSING", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(self_sensing_desktop_program) + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "self-sensing") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload.value("physicalId", ""), "own:AM.R1234") << line.dump();
    EXPECT_EQ(payload.value("id", ""), "AM.R1234.00") << line.dump();
    EXPECT_EQ(payload.value("source", ""), "local-waveform") << line.dump();
    EXPECT_EQ(payload.value("status", ""), "fresh") << line.dump();
    EXPECT_EQ(payload.value("running", false), true) << line.dump();
    EXPECT_EQ(payload.value("globalStatus", ""), "streaming") << line.dump();
}

}  // namespace
}  // namespace quorvel
