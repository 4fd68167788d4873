// Clearing all local data in the real program under a virtual display: with a
// preferences record, a completed quick start, an imported wallpaper and a
// stored session token, the about section's dialog in the settings window
// clears everything and the program restarts into a first run, with no
// preferences file and no credential entry left.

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
const char* const clear_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const clear_desktop_program = nullptr;
#endif

json line_of(const std::vector<json>& lines, const std::string& stage) {
    for (const auto& line : lines) {
        if (line.value("stage", "") == stage) return line;
    }
    return nullptr;
}

TEST(DesktopClearData, ClearingFromTheSettingsWindowRestartsIntoAFirstRunWithNothingLeft) {
    if (!clear_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = clear_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "clear.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(),
        {{"QUORVEL_SELF_TEST_CLEAR", report.string()},
         {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude + test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");
    EXPECT_EQ(test::read_file(results), "program=0\n")
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const auto lines = test::read_json_lines(report);
    const std::string all = test::read_file(report) + test::read_file(work.path() / "program.err");

    // Before: everything of every kind was there.
    const json seeded = line_of(lines, "seeded");
    ASSERT_TRUE(seeded.is_object()) << all;
    EXPECT_EQ(seeded["files"]["preferencesFile"], true) << all;
    EXPECT_FALSE(seeded["files"]["credentials"].empty()) << all;
    EXPECT_EQ(seeded["payload"]["quickStart"], "true") << all;
    EXPECT_EQ(seeded["payload"]["token"], "selfTestSessionToken-0123456789abcdefghijkl") << all;
    const auto& before = seeded["payload"]["databases"];
    EXPECT_NE(std::find(before.begin(), before.end(), "quorvel-custom-wallpaper"), before.end()) << all;

    // The dialog was confirmed in the settings window.
    const json confirmed = line_of(lines, "confirmed");
    ASSERT_TRUE(confirmed.is_object()) << all;
    EXPECT_EQ(confirmed["window"], "settings") << all;

    // The restarted program found no preferences file and no credential before it started anything.
    const json files = line_of(lines, "restarted-files");
    ASSERT_TRUE(files.is_object()) << all;
    EXPECT_EQ(files["files"]["preferencesFile"], false) << all;
    EXPECT_EQ(files["files"]["credentials"], json::array()) << all;

    // And started as a first run, with nothing of the page's own left.
    const json restarted = line_of(lines, "restarted");
    ASSERT_TRUE(restarted.is_object()) << all;
    EXPECT_EQ(restarted["payload"]["appState"], "first-run") << all;
    EXPECT_EQ(restarted["payload"]["quickStart"], nullptr) << all;
    EXPECT_EQ(restarted["payload"]["token"], nullptr) << all;
    const auto& after = restarted["payload"]["databases"];
    EXPECT_EQ(std::find(after.begin(), after.end(), "quorvel-custom-wallpaper"), after.end()) << all;
}

}  // namespace
}  // namespace quorvel
