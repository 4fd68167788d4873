// The real desktop program under a virtual display: switching the detailed
// diagnostic log on in the developer window writes the page's start lines to
// "quorvel-weather.log", and a console error of the main page follows.

#include <gtest/gtest.h>

#include <cstdlib>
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
// Path fixed at build time. In a build without the desktop program the pointer is null, which the
// test checks before it makes a path from it.
const char* const debug_log_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const debug_log_desktop_program = nullptr;
#endif

// The first log line whose text holds `needle`, or an empty text.
std::string line_with(const json& lines, const std::string& needle) {
    for (const auto& line : lines) {
        const auto text = line.get<std::string>();
        if (text.find(needle) != std::string::npos) return text;
    }
    // An empty text doubles as "not found", so callers compare the result with "" for both
    // presence and absence.
    return {};
}

// The program runs to its end inside one blocking shell command. Only then is its report read, so
// the checks need no waiting of their own.
TEST(DesktopDebugLog, TheDeveloperSwitchWritesThePageLinesToTheLog) {
    if (!debug_log_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = debug_log_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "debug-log.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(work.path(), json{{"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    // Besides building the script's first lines, this seeds the home with a stored record and
    // fixes the hang watcher's deadline, 420 - 20 = 400 seconds from now, so it belongs right
    // before the run.
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_DEBUG_LOG", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    // With exec the program takes over the shell's process id, which the hang watcher polls
    // through $$, and its exit status becomes the script's. The output names are relative because
    // the prelude has already changed into the work folder.
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    // A session cut off by the time limit also gives a non-zero status, so it stops here with both
    // logs printed.
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "debug-log") << test::read_file(work.path() / "program.err");
    RecordProperty("report", line.dump());
    EXPECT_EQ(line["developer"]["window"], "developer-settings") << line.dump();
    EXPECT_EQ(line["developer"]["payload"]["checked"], true) << line.dump();
    EXPECT_EQ(line["developer"]["payload"]["error"], nullptr) << line.dump();
    EXPECT_EQ(line["main"]["payload"]["opened"]["ok"], true) << line.dump();
    const std::string log_file = line.value("logFile", "");
    EXPECT_EQ(fs::path(log_file).filename(), "quorvel-weather.log") << line.dump();
    ASSERT_EQ(line["complete"], true) << line.dump();

    const json& lines = line["lines"];
    const std::string agent = line["main"]["payload"].value("userAgent", "");
    // Without this, an empty agent on both sides would still match the "userAgent=; log=" text
    // searched for below.
    ASSERT_FALSE(agent.empty());
    EXPECT_NE(line_with(lines, "debug mode started"), "") << lines.dump();
    // One needle ties three things together: the log line must carry the agent the main page
    // reported and the same log path as the report.
    EXPECT_NE(line_with(lines, "[webview] debug capture enabled; userAgent=" + agent + "; log=" + log_file), "") << lines.dump();
    EXPECT_NE(line_with(lines, "[webview:environment] viewport="), "") << lines.dump();
    EXPECT_NE(line_with(lines, "[webview:error] self-test console error 7f3a"), "") << lines.dump();
    // The command channel itself never reaches the log.
    EXPECT_EQ(line_with(lines, "ipc.localhost"), "") << lines.dump();
}

}  // namespace
}  // namespace quorvel
