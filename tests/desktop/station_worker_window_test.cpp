// The real desktop program under a virtual display: the main page runs one
// "motion" frame through the station worker client, and the frame is answered
// by the bundled module worker under the page's own policy, not by the page's
// inline fallback.

#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "hook_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DesktopStationWorker, TheMainPagesFrameIsAnsweredByTheModuleWorker) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::TempDir work;
    const fs::path report = work.path() / "station-worker.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_STATION_WORKER", report, endpoints), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_FALSE(line.is_null()) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(line["window"], "main");
    EXPECT_EQ(line["payload"].dump(),
              R"({"answeredBy":"worker","covered":[],"events":0,"failed":false,"quarantined":[],"workerCreated":true})")
        << test::read_file(work.path() / "program.err");
}

}  // namespace
}  // namespace quorvel
