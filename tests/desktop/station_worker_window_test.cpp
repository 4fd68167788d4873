// The real desktop program under a virtual display: the main page runs one
// "motion" frame through the station worker client, and the frame is answered
// by the bundled module worker under the page's own policy, not by the page's
// inline fallback.

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* station_worker_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* station_worker_desktop_program = nullptr;
#endif

TEST(DesktopStationWorker, TheMainPagesFrameIsAnsweredByTheModuleWorker) {
    if (!station_worker_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = station_worker_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "station-worker.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(work.path());
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_STATION_WORKER", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_FALSE(line.is_null()) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(line["window"], "main");
    EXPECT_EQ(line["payload"].dump(),
              R"({"answeredBy":"worker","covered":[],"events":0,"failed":false,"quarantined":[],"workerCreated":true})")
        << test::read_file(work.path() / "program.err");
}

}  // namespace
}  // namespace quorvel
