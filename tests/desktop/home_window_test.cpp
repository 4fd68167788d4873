// The real desktop program under a virtual display, its home page watching the
// user's own station: the station XML and a custom SeedLink source at a local
// SeedLink fake are saved first through the headless host (same home folder),
// then the program starts, connects by itself and the station card turns
// online with the station's name and a PGA.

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

}  // namespace
}  // namespace quorvel
