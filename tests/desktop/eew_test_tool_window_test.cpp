// The real desktop program under a virtual display with a desktop notification
// service on its session bus: the main page switches the EEW test tool on and
// opens the tool's window through the back end; clicks in that window generate,
// end and cancel one test event. Each step shows on the main window's map card
// stack with its cue, and no test event reaches the notification service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const eew_test_tool_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const eew_test_tool_desktop_program = nullptr;
#endif

// The states of the test card on the map's card stack: the first report, the
// final one, then the cancellation, each its variant then its texts (the origin
// time, which follows the run's clock, left out). An M 5.5 test event is an
// alert card marked "警"; its demo badge reads "测试". The cancelled card stays
// only while the cancellation is displayed: the run reads it as it appears.
constexpr std::string_view expected_tool_payload =
    R"({"cues":["eew-new","eew-final","eew-cancel"],"states":[)"
    R"("alert|测试 千葉県北東部 预估 最大震度 5 - M5.5 10km 请小心剧烈摇晃 合理避险 注意安全 EEW 警 #1",)"
    R"("alert|测试 千葉県北東部 预估 最大震度 5 - M5.5 10km 请小心剧烈摇晃 合理避险 注意安全 最终 EEW 警 #2",)"
    R"("cancel|测试 千葉県北東部 该EEW已取消发表 M5.5 10km 请注意后续信息 最终 EEW 取消 #2"]})";

TEST(DesktopEewTestTool, GenerateFinalAndCancelShowInTheMainWindowWithoutANotification) {
    if (!eew_test_tool_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = eew_test_tool_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "eew-test-tool.jsonl";
    const fs::path notify_log = work.path() / "notify.log";
    const fs::path script = work.path() / "session.sh";
    const std::string server = std::string(QUORVEL_SOURCE_DIR) + "/tests/fakes/notification_server.py";
    const auto endpoints = test::offline_endpoints_file(work.path());
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_EEW_TEST_TOOL", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    // The service owns its bus name before the program starts; one that cannot
    // start (no python3-gi) ends the session with status 3.
    test::write_file(script, prelude +
                                 "/usr/bin/python3 '" + server + "' '" + notify_log.string() +
                                 "' > notify.out 2> notify.err &\n"
                                 "server=$!\n"
                                 "until grep -q ready notify.out; do kill -0 $server 2> /dev/null || exit 3; sleep 0.1; done\n"
                                 "'" + program.string() + "' > program.out 2> program.err\n"
                                 "status=$?\n"
                                 "kill $server\n"
                                 "exit $status\n");
    const std::string command = test::desktop_session_command(script);
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "the notification service did not start: " << test::read_file(work.path() / "notify.err");
    }
    ASSERT_EQ(status, 0) << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_FALSE(line.is_null()) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    EXPECT_EQ(payload.dump(), expected_tool_payload) << test::read_file(work.path() / "program.err");
    EXPECT_FALSE(fs::exists(notify_log) && fs::file_size(notify_log) > 0) << test::read_file(notify_log);
}

}  // namespace
}  // namespace quorvel
