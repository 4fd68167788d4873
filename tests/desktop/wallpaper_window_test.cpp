// The wallpaper in the real desktop program under a virtual display: the main
// page asks for the wallpaper Wallpaper Engine shows, loads the answered picture
// through the asset scheme, and is refused a picture that was never answered;
// with the "custom" colour mode on the desktop source the shell shows it and
// follows Wallpaper Engine from picture to picture, to a scene and to a video.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "feeds/image_fixtures.hpp"
#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"
#include "wallpaper_fixtures.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// Both tests skip when this is null, so the file still compiles and runs in a build without the
// desktop program.
const char* const wallpaper_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const wallpaper_desktop_program = nullptr;
#endif

// Wallpaper Engine's process, as a copy of sleep under its name; killed by the destructor.
class FakeWallpaperEngine {
public:
    // Copying the binary, rather than only setting argv[0], makes the executable itself carry the
    // name. The target must not exist yet, because copy_file throws on an existing file.
    explicit FakeWallpaperEngine(const fs::path& folder) {
        const fs::path program = folder / "wallpaper64.exe";
        fs::create_directories(folder);
        fs::copy_file("/bin/sleep", program);
        std::string path = program.string();
        // The argument for sleep, in seconds. It also bounds how long the process lingers if the
        // destructor never runs.
        std::string seconds = "300";
        // posix_spawn wants mutable char pointers, so the arguments live in local strings. The
        // null entry ends the list.
        char* argv[] = {path.data(), seconds.data(), nullptr};
        // The value of pid_ is unspecified after a failed spawn, so it is set back to -1, which
        // running() and the destructor both read as no process.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting after the signal reaps the child, so no zombie stays behind in the test binary.
    ~FakeWallpaperEngine() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal the same pid a second time, after the first destructor had already
    // reaped it and the system could have given the number to another process.
    FakeWallpaperEngine(const FakeWallpaperEngine&) = delete;
    FakeWallpaperEngine& operator=(const FakeWallpaperEngine&) = delete;
    // Tells that the spawn succeeded, not that the process is still alive now.
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The program runs once in a scripted session with its self-test variables set, writes what the
// page saw to the report file, and the test reads that file after the session ends.
TEST(WallpaperWindow, TheAnsweredFileLoadsThroughTheAssetSchemeAndOthersAreRefused) {
    if (!wallpaper_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = wallpaper_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    // The session sets ProgramFiles(x86) to the pfx86 folder, and the rest of this path is the
    // Steam layout beneath it.
    const fs::path engine = work.path() / "pfx86" / "Steam" / "steamapps" / "common" / "wallpaper_engine";
    const fs::path clip = work.path() / "media" / "still.png";
    const fs::path secret = work.path() / "media" / "other.png";
    // Three by two pixels at four bytes each need 24 bytes. The unequal sides let the loaded width
    // and height below be told apart.
    const auto png = test::encode_png(3, 2, PNG_FORMAT_RGBA, std::vector<std::uint8_t>(3 * 2 * 4, 200));
    test::write_file(clip, std::string(png.begin(), png.end()));
    // The same bytes as the answered picture, so a refusal can only come from the path and not
    // from a picture that fails to decode.
    test::write_file(secret, std::string(png.begin(), png.end()));
    test::write_file(engine / "config.json",
                     R"({"wallpaperconfig":{"selectedwallpapers":{"m":{"file":")" + clip.string() + R"("}}}})");
    // Declared after the temporary folder, so it is destroyed first and the process is gone before
    // its executable is deleted.
    FakeWallpaperEngine process(work.path() / "bin");
    ASSERT_TRUE(process.running());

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
    ASSERT_EQ(status, 0) << test::read_file(work.path() / "session.log")
                         << test::read_file(work.path() / "program.err");

    // Parsing the whole file as one value also demands a single report line, since a second one
    // would make the parse throw.
    const json line = json::parse(test::read_file(report));
    const json& payload = line["payload"];
    EXPECT_EQ(payload["wallpaper"], (json{{"kind", "image"}, {"path", clip.string()}, {"source", "wallpaper-engine"},
                                          {"dynamic", false}}))
        << payload.dump();
    EXPECT_EQ(payload["error"], nullptr);
    // The size proves that the page decoded the picture itself, as 3 by 2 is what was encoded
    // above.
    EXPECT_EQ(payload["answered"], (json{{"loaded", true}, {"width", 3}, {"height", 2}}));
    // The whole object is compared, so a refused picture must not report a width or height either.
    EXPECT_EQ(payload["unanswered"], (json{{"loaded", false}}));
}

// Builds the text of a config.json that selects one file for monitor0. Going through json escapes
// whatever the path contains.
std::string engine_selecting(const fs::path& file) {
    return json{{"wallpaperconfig", {{"selectedwallpapers", {{"monitor0", {{"file", file.string()}}}}}}}}.dump();
}

// One session covers all the steps. The program starts on the first picture and is given the
// config path and the files to select next, and the report tells what was shown at each step.
TEST(WallpaperWindow, TheCustomModeFollowsTheDesktopFromPictureToSceneToVideo) {
    if (!wallpaper_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = wallpaper_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path engine = work.path() / "pfx86" / "Steam" / "steamapps" / "common" / "wallpaper_engine";
    const fs::path first = work.path() / "media" / "first.png";
    const fs::path second = work.path() / "media" / "second.png";
    // Makes a uniform picture of the given size. The pixel buffer must hold width * height * 4
    // bytes, which is 80 for the 5 by 4 one.
    const auto png = [](int width, int height) {
        const auto bytes = test::encode_png(width, height, PNG_FORMAT_RGBA,
                                            std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 90));
        return std::string(bytes.begin(), bytes.end());
    };
    // The two pictures differ in size, and that is how the report shows which one is on screen.
    test::write_file(first, png(3, 2));
    test::write_file(second, png(5, 4));
    // A scene whose package holds a picture, a mask and eight effects.
    const fs::path project = work.path() / "workshop" / "431960";
    // The project names scene.json, which exists only as an entry inside scene.pkg and not as a
    // loose file.
    test::write_file(project / "project.json", R"({"type":"Scene","file":"scene.json"})");
    json effects = json::array();
    for (int i = 0; i < 8; ++i) {
        // Cycles through three kinds: indexes 0, 3 and 6 are waterwaves, 1, 4 and 7 are
        // foliagesway, 2 and 5 are shake.
        const std::string kind = i % 3 == 0 ? "waterwaves" : i % 3 == 1 ? "foliagesway" : "shake";
        // The first texture slot is null and the second names m, which matches the entry
        // materials/m.tex in the package.
        effects.push_back({{"file", "effects/" + kind + "/effect.json"}, {"passes", {{{"textures", {nullptr, "m"}}}}}});
    }
    const test::Bytes package = test::make_package(
        {{"materials/a.tex", test::grey_texture(16, 16, 120)}, {"materials/m.tex", test::grey_texture(4, 4, 200)},
         {"scene.json", test::bytes_of(json{{"objects", {{{"effects", effects}}}}}.dump())}});
    test::write_file(project / "scene.pkg", std::string(package.begin(), package.end()));
    const fs::path clip = work.path() / "media" / "clip.mp4";
    // These bytes are no playable video. The expected report only asks for the kind and for a
    // blob, not for a decoded frame.
    test::write_file(clip, std::string(4096, '\x01'));
    // The first picture has to be selected before the session starts, as the report expects it
    // ahead of any change.
    test::write_file(engine / "config.json", engine_selecting(first));
    FakeWallpaperEngine process(work.path() / "bin");
    ASSERT_TRUE(process.running());

    // The custom mode and the desktop source are stored in the home folder beforehand, so the
    // program starts with them already chosen.
    test::seed_used_installation(
        home, json{{"schemaVersion", 3}, {"ui", {{"colorMode", "custom"}, {"customWallpaperSource", "desktop"}}}});
    const fs::path report = work.path() / "wallpaper.jsonl";
    const fs::path script = work.path() / "session.sh";
    // The order is part of the test: the second picture answers for "replaced", the project for
    // "scene" and the clip for "video" in the expected report.
    const json next = {second.string(), (project / "project.json").string(), clip.string()};
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_WALLPAPER", report.string()},
            {"QUORVEL_SELF_TEST_WALLPAPER_CONFIG", (engine / "config.json").string()},
            {"QUORVEL_SELF_TEST_WALLPAPER_NEXT", next.dump()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude + "exec env 'ProgramFiles(x86)=" + (work.path() / "pfx86").string() + "' '" +
                                 program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << test::read_file(work.path() / "session.log")
                         << test::read_file(work.path() / "program.err");

    // Only the last line of the report counts here, so earlier lines do not disturb the
    // comparison.
    json payload = test::last_report_line(report)["payload"];
    std::cout << "the replaced picture showed after " << payload["replaced"]["seconds"] << " s\n";
    // The time differs from run to run, so it is printed for information and removed before the
    // exact comparison.
    payload["replaced"].erase("seconds");
    // Object keys are sorted when dumped, so equal content gives equal text whatever order it was
    // written in. The scene holds eight effects while the report is expected to say 6, and an
    // extra member anywhere fails the test.
    EXPECT_EQ(payload.dump(), json({{"picture", {{"asset", true}, {"width", 3}, {"height", 2}}},
                                    {"replaced", {{"width", 5}, {"height", 4}}},
                                    {"scene", {{"drawn", "yes"}, {"effects", "6"}, {"error", nullptr}}},
                                    {"video", {{"blob", true}, {"kind", "video"}}},
                                    {"violations", json::array()}})
                                  .dump());
}

}  // namespace
}  // namespace quorvel
