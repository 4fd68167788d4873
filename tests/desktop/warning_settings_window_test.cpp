// The real desktop program under a virtual display with a notification
// service faked on its session bus: the settings window's warnings section
// sends the test notification, the service receives exactly that one, and the
// page says it was handed to the system.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// The test skips when this is null, so the file still builds without the desktop program.
const char* const warning_settings_program = QUORVEL_DESKTOP_PATH;
#else
const char* const warning_settings_program = nullptr;
#endif

// Two witnesses are compared: what the page says in its own report, and what the fake service
// wrote down on the other side of the bus.
TEST(WarningSettingsWindow, TheTestNotificationReachesTheSystemWithItsTitleAndBody) {
    if (!warning_settings_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = warning_settings_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "warnings.jsonl";
    const fs::path notifications = work.path() / "notifications.jsonl";
    // The session script records outcomes here: notify=1 when the service dies before it is ready,
    // otherwise the line for the program's exit.
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const fs::path service = fs::path(QUORVEL_SOURCE_DIR) / "tests/fakes/notification_server.py";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_WARNING_SETTINGS", report.string()},
                            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    // The service says "ready" once it owns its name; the program starts after that.
    test::write_file(script, prelude +
                                 "/usr/bin/python3 '" + service.string() + "' '" + notifications.string() + "' > notify.out 2> notify.err &\n"
                                 "NOTIFY=$!\n"
                                 "until grep -q ready notify.out; do\n"
                                 "  kill -0 $NOTIFY 2>/dev/null || { echo notify=1 >> '" + results.string() + "'; exit 0; }\n"
                                 "  sleep 0.1\n"
                                 "done\n" +
                                 test::desktop_program_run(program, results) +
                                 "kill $NOTIFY\n");
    const std::string command = test::desktop_session_command(script);
    // The script also exits with 0 when the service could not start, so this status alone does not
    // say that the program ran. The results file has to be read next.
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    // Must come before the check for program=0, because the script leaves without starting the
    // program in this case and that check would turn a skip into a failure.
    if (test::read_file(results).find("notify=1") != std::string::npos) {
        GTEST_SKIP() << "the notification service did not start (python3-gi?) " << test::read_file(work.path() / "notify.err");
    }
    EXPECT_NE(test::read_file(results).find("program=0"), std::string::npos) << test::read_file(work.path() / "program.err");
    const auto lines = test::read_json_lines(report);
    // Stops the test here if the count is wrong, since the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(lines[0]["window"], "settings");
    EXPECT_EQ(lines[0]["payload"]["section"], "warnings") << lines[0].dump();
    // The page only claims that the notification was handed over. That it arrived is shown by the
    // service's own record below.
    EXPECT_EQ(lines[0]["payload"]["status"], "测试通知已提交系统；若未显示，请检查系统通知与免打扰设置。") << lines[0].dump();

    const auto received = test::read_json_lines(notifications);
    // Exactly one is demanded, so a notification sent twice fails as well as one that never
    // arrives.
    ASSERT_EQ(received.size(), 1u) << test::read_file(work.path() / "notify.err");
    EXPECT_EQ(received[0]["summary"], "雀维天气 · 通知测试") << received[0].dump();
    EXPECT_EQ(received[0]["body"], "这是一条本地测试通知，不是真实地震预警。") << received[0].dump();
}

}  // namespace
}  // namespace quorvel
