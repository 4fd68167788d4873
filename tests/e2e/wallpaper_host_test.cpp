// The wallpaper commands through the headless host, as pages call them: a copy
// of `sleep` runs under Wallpaper Engine's process name, Steam and the
// application-data folder live in a temporary tree named by the variables, and
// GNOME's background setting is out of reach (no schema on XDG_DATA_DIRS).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A process whose executable file is named `name` (a copy of sleep), for the test's life.
class NamedProcess {
public:
    // The path also serves as argv[0]. The child gets its own copy of the arguments, so the local
    // strings need to live only until the spawn returns.
    NamedProcess(const fs::path& folder, const std::string& name) {
        const fs::path program = folder / name;
        fs::create_directories(folder);
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        std::string path = program.string();
        std::string seconds = "300";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        // posix_spawn returns its error instead of setting errno and may leave the pid unspecified
        // on failure, so -1 is put back for started() and the destructor to test.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~NamedProcess() {
        // This guard matters beyond skipping work: kill with pid -1 would signal every process the
        // user may signal, and with 0 the test's own process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Reaping the child leaves no zombie and makes sure the process has ended before the test
        // goes on to remove its folder.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

struct FileStat {
    std::uint64_t size;
    // Kept as text because the tests paste it straight into the expected identity.
    std::string mtime_ns;
};

FileStat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Whole nanoseconds since 1970: 5 s and 20 ns give 5000000020. The seconds are widened first
    // so that the product is computed in 64 bits.
    const long long ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return {static_cast<std::uint64_t>(info.st_size), std::to_string(ns)};
}

class WallpaperThroughHost : public ::testing::Test {
protected:
    // The Windows variable names lead the host into the temporary tree. The memory backend keeps
    // GSettings away from the user's stored settings.
    std::map<std::string, std::string> environment() const {
        return {{"APPDATA", (work.path() / "appdata").string()},
                {"ProgramFiles(x86)", (work.path() / "pfx86").string()},
                {"XDG_DATA_DIRS", (work.path() / "no-schemas").string()},
                {"GSETTINGS_BACKEND", "memory"}};
    }
    fs::path engine() const { return work.path() / "pfx86" / "Steam" / "steamapps" / "common" / "wallpaper_engine"; }
    fs::path transcoded() const {
        return work.path() / "appdata" / "Microsoft" / "Windows" / "Themes" / "TranscodedWallpaper";
    }

    // Both commands go into one run, the wallpaper as id 1 and its identity as id 2, and the tests
    // pick the answers out by these ids. A test may change files and ask again; the home folder
    // stays the same.
    test::HostRun ask() {
        return test::run_ipc_host({R"({"id":1,"command":"get_desktop_wallpaper"})",
                                   R"({"id":2,"command":"get_desktop_wallpaper_identity"})"},
                                  work.path() / "home", environment());
    }

    // The fixture outlives the test body, so a NamedProcess declared in a test is stopped before
    // this tree and the program inside it are removed.
    test::TempDir work;
};

TEST_F(WallpaperThroughHost, TheEngineSelectionFromTheBackupConfigurationAnswersItsVideo) {
    // Capital letters on purpose: the process must be recognised whatever the case of its name.
    NamedProcess engine_process(work.path() / "bin", "WALLPAPER64.EXE");
    ASSERT_TRUE(engine_process.started());
    // Cut-off JSON makes the main configuration unreadable, so the answer can come only from
    // config_backup.json below.
    test::write_file(engine() / "config.json", "{\"broken\":");
    // The capital extension checks that the kind is still found to be video.
    const fs::path first = work.path() / "media" / "first.MP4";
    const fs::path second = work.path() / "media" / "second.mp4";
    test::write_file(first, "first video");
    test::write_file(second, "second");
    // Two monitors written out of order: the key that sorts first wins.
    test::write_file(engine() / "config_backup.json",
                     R"({"steamuser":{"wallpaperconfig":{"selectedwallpapers":{"\\\\.\\DISPLAY2":{"file":")" +
                         second.string() + R"("},"\\\\.\\DISPLAY1":{"file":")" + first.string() + R"("}}}}})");

    auto run = ask();
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(test::answer_text_for(run, 1), R"({"id":1,"ok":true,"value":{"kind":"video","path":")" +
                                                 first.string() +
                                                 R"(","source":"wallpaper-engine","dynamic":true}})");
    // The identity is source, path, size and modification time joined by colons. "first video" is
    // 11 bytes, so the text after the path begins with :11: and ends in the nanoseconds.
    const FileStat info = stat_of(first);
    EXPECT_EQ(test::answer_text_for(run, 2), R"({"id":2,"ok":true,"value":"wallpaper-engine:)" + first.string() + ":" +
                                                 std::to_string(info.size) + ":" + info.mtime_ns + "\"}");
}

TEST_F(WallpaperThroughHost, AnIdentityBefore1970EndsInZero) {
    NamedProcess engine_process(work.path() / "bin", "wallpaper64.exe");
    ASSERT_TRUE(engine_process.started());
    const fs::path old = work.path() / "media" / "old.webm";
    test::write_file(old, "webm!");
    // UTIME_OMIT leaves the access time alone, while the modification time becomes one hour before
    // the epoch, a negative count of seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {-3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    test::write_file(engine() / "config.json",
                     R"({"u":{"wallpaperconfig":{"selectedwallpapers":{"m":{"file":")" + old.string() + R"("}}}}})");
    // The file "webm!" has 5 bytes, so the identity must end in :5:0; the time before 1970 shows
    // as zero, not as a negative number.
    auto run = ask();
    EXPECT_EQ(test::answer_text_for(run, 2),
              R"({"id":2,"ok":true,"value":"wallpaper-engine:)" + old.string() + ":5:0\"}");
}

TEST_F(WallpaperThroughHost, WithoutTheEngineThePngSystemWallpaperIsInlineAndATiffIsNull) {
    // A longer name that begins with the engine's is not the engine.
    NamedProcess other(work.path() / "bin", "wallpaper64.exe2");
    ASSERT_TRUE(other.started());
    const fs::path clip = work.path() / "media" / "clip.mp4";
    test::write_file(clip, "mp4");
    // A valid selection is in place, so an answer from Windows shows that the missing process, and
    // not a missing configuration, ruled the engine out.
    test::write_file(engine() / "config.json",
                     R"({"wallpaperconfig":{"selectedwallpapers":{"m":{"file":")" + clip.string() + R"("}}}})");
    // The 8 signature bytes and "IHDR" make 12 bytes, which encode to exactly 16 base64 characters
    // without padding. The same 12 is the size in the identity.
    test::write_file(transcoded(), std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");

    auto run = ask();
    EXPECT_EQ(test::answer_text_for(run, 1),
              R"({"id":1,"ok":true,"value":{"kind":"image","path":"data:image/png;base64,iVBORw0KGgpJSERS",)"
              R"("source":"windows","dynamic":false}})");
    const FileStat info = stat_of(transcoded());
    EXPECT_EQ(test::answer_text_for(run, 2), R"({"id":2,"ok":true,"value":"windows:)" + transcoded().string() +
                                                 ":12:" + info.mtime_ns + "\"}");

    // The explicit length keeps the zero byte; a plain C string would stop after "II*". The file
    // exists and can be read, yet its format must give null.
    test::write_file(transcoded(), std::string("II*\0", 4) + "tiff");
    auto tiff = ask();
    EXPECT_EQ(test::answer_text_for(tiff, 1), R"({"id":1,"ok":true,"value":null})");
    // With the file gone as well, the identity is a successful null and not an error.
    fs::remove(transcoded());
    auto none = ask();
    EXPECT_EQ(test::answer_text_for(none, 2), R"({"id":2,"ok":true,"value":null})");
}

}  // namespace
}  // namespace quorvel
