// The wallpaper in the real desktop program under a virtual display: the main
// page asks for the wallpaper Wallpaper Engine shows, loads the answered picture
// through the asset scheme, and is refused a picture that was never answered.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "feeds/image_fixtures.hpp"
#include "desktop_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* wallpaper_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* wallpaper_desktop_program = nullptr;
#endif

TEST(WallpaperWindow, TheAnsweredFileLoadsThroughTheAssetSchemeAndOthersAreRefused) {
    if (!wallpaper_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = wallpaper_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path engine = work.path() / "pfx86" / "Steam" / "steamapps" / "common" / "wallpaper_engine";
    const fs::path clip = work.path() / "media" / "still.png";
    const fs::path secret = work.path() / "media" / "other.png";
    const auto png = test::encode_png(3, 2, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(3 * 2 * 4, 200));
    test::write_file(clip, std::string(png.begin(), png.end()));
    test::write_file(secret, std::string(png.begin(), png.end()));
    test::write_file(engine / "config.json",
                     R"({"wallpaperconfig":{"selectedwallpapers":{"m":{"file":")" + clip.string() + R"("}}}})");
    // Wallpaper Engine's process, as a copy of sleep under its name.
    const fs::path engine_program = work.path() / "bin" / "wallpaper64.exe";
    fs::create_directories(engine_program.parent_path());
    fs::copy_file("/bin/sleep", engine_program);
    std::string engine_path = engine_program.string();
    std::string seconds = "120";
    char* argv[] = {engine_path.data(), seconds.data(), nullptr};
    pid_t engine_pid = -1;
    ASSERT_EQ(posix_spawn(&engine_pid, engine_path.c_str(), nullptr, nullptr, argv, environ), 0);

    const fs::path report = work.path() / "wallpaper.jsonl";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_WALLPAPER", report.string()},
            {"QUORVEL_SELF_TEST_WALLPAPER_UNANSWERED", secret.string()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude +
                             // `export` cannot name a variable with parentheses; env can.
                             "exec env 'ProgramFiles(x86)=" + (work.path() / "pfx86").string() + "' '" +
                             program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    const int status = std::system(command.c_str());
    ::kill(engine_pid, SIGTERM);
    ::waitpid(engine_pid, nullptr, 0);
    ASSERT_EQ(status, 0) << test::read_file(work.path() / "session.log")
                         << test::read_file(work.path() / "program.err");

    const json line = json::parse(test::read_file(report));
    const json& payload = line["payload"];
    EXPECT_EQ(payload["wallpaper"], (json{{"kind", "image"}, {"path", clip.string()}, {"source", "wallpaper-engine"},
                                          {"dynamic", false}}))
        << payload.dump();
    EXPECT_EQ(payload["error"], nullptr);
    EXPECT_EQ(payload["answered"], (json{{"loaded", true}, {"width", 3}, {"height", 2}}));
    EXPECT_EQ(payload["unanswered"], (json{{"loaded", false}}));
}

}  // namespace
}  // namespace quorvel
