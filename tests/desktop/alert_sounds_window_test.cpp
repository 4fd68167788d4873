// The real desktop program under a virtual display: the main page loads every
// alert sound through its audio element (bytes fetched and played from a blob
// URL, since WebKitGTK's media player refuses the program's own scheme) with the
// duration it was generated with, and a cue starts with no user input at all
// (the web views allow autoplay). The page reports each sound once its element
// has read the metadata, with no clock of its own: on a loaded machine the
// sounds' bytes wait behind the starting page's large files in the program's
// page server, and the media player's pipelines start on busy cores, so the
// session budget is the only bound.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const alert_sounds_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const alert_sounds_desktop_program = nullptr;
#endif

constexpr double kDurationToleranceSeconds = 0.05;

TEST(DesktopAlertSounds, EverySoundLoadsAndACuePlaysWithoutAGesture) {
    if (!alert_sounds_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = alert_sounds_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "audio.jsonl";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints =
        test::offline_endpoints_file(work.path(), json{{"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_AUDIO", report.string()},
            {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude +
                             "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "audio") << test::read_file(work.path() / "program.err");
    RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    const json& sounds = line["payload"]["sounds"];
    ASSERT_TRUE(sounds.is_array()) << line.dump();
    EXPECT_EQ(sounds.size(), 18u) << line.dump();
    for (const auto& sound : sounds) {
        const std::string file = sound.value("file", "");
        EXPECT_FALSE(sound.contains("error")) << sound.dump();
        EXPECT_EQ(sound["src"], "blob:") << file;
        ASSERT_TRUE(sound["duration"].is_number()) << sound.dump();
        ASSERT_TRUE(sound["expected"].is_number()) << sound.dump();
        EXPECT_LE(std::abs(sound["duration"].get<double>() - sound["expected"].get<double>()), kDurationToleranceSeconds)
            << sound.dump();
    }
    EXPECT_EQ(line["payload"]["cue"], "playing") << line.dump();
}

}  // namespace
}  // namespace quorvel
