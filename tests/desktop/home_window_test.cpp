// The real desktop program under a virtual display, its home page watching the
// user's own station: the station XML and a custom SeedLink source at a local
// SeedLink fake are saved first through the headless host (same home folder),
// then the program starts, connects by itself and the station card turns
// online with the station's name and a PGA.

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
constexpr const char* home_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* home_desktop_program = nullptr;
#endif

TEST(DesktopHome, TheOwnStationCardTurnsOnlineFromTheSavedSource) {
    if (!home_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(home_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    test::FakeSeedLinkServer server;
    server.set_streamer(test::live_station_streamer("AM", "R1234", "00", {"EHZ", "EHE", "EHN"}));

    {
        test::IpcHostSession host(home);
        test::save_own_station(host, server.port());
        if (HasFatalFailure()) return;
        ASSERT_EQ(host.finish(), 0);
    }

    const fs::path report = work.path() / "home.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(work.path());
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_HOME", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(home_desktop_program) + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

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
