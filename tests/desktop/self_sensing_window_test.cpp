// The real desktop program under a virtual display with self-sensing switched
// on: the user's own station (station XML and a custom SeedLink source at a
// local SeedLink fake, saved first through the headless host in the same home
// folder) connects by itself, and the main page's live self-sensing reads it
// every 250 ms into the hypocentre worker, whose station table then holds it
// as "own:<network>.<station>", fresh.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hook_session.hpp"
#include "own_station_setup.hpp"
#include "fakes/seedlink_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DesktopSelfSensing, TheOwnStationIsAFreshEntryOfTheEngineStationTable) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::TempDir work;
    test::FakeSeedLinkServer server;
    test::stream_own_station(server);
    test::set_up_own_station(work.path() / "home", server.port(), {{"srevHypEnabled", true}});
    if (HasFatalFailure()) return;

    const fs::path report = work.path() / "self-sensing.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_SELF_SENSING", report, endpoints), 0)
        << test::hook_session_failure(work.path());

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
