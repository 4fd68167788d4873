// Desktop wallpaper discovery over real files in a temporary tree, with the
// process list, variables and desktop setting of a fake system: Wallpaper
// Engine's selection through Steam's library list and its configuration, the
// fallbacks in order, the system wallpaper as a data URL, and the identity.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include <nlohmann/json.hpp>

#include "desktop/wallpaper.hpp"
#include "desktop/wallpaper_image.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"
#include "wallpaper_fixtures.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fields are public so that a test can change the system between two calls. An empty optional
// or an absent variable stands for something the system could not provide.
class FakeSystem final : public platform::WallpaperSource {
public:
    std::optional<std::vector<std::string>> processes = std::vector<std::string>{"init", "bash"};
    std::map<std::string, std::string> variables;
    std::optional<fs::path> desktop_file;

    std::optional<std::vector<std::string>> process_executable_names() const override { return processes; }
    std::optional<std::string> environment_variable(const std::string& name) const override {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
    std::optional<fs::path> desktop_wallpaper_file() const override { return desktop_file; }
};

std::string as_text(const test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class WallpaperDiscovery : public ::testing::Test {
protected:
    // The Steam and Themes folders are found through these two variables, so they must be set
    // before a search. The engine does not count as running until a test calls run_engine.
    void SetUp() override {
        system.variables["ProgramFiles(x86)"] = (root() / "pfx86").string();
        system.variables["APPDATA"] = (root() / "appdata").string();
        fs::create_directories(themes());
    }

    const fs::path& root() const { return dir.path(); }
    fs::path steam() const { return root() / "pfx86" / "Steam"; }
    fs::path engine(const fs::path& library) const { return library / "steamapps" / "common" / "wallpaper_engine"; }
    fs::path themes() const { return root() / "appdata" / "Microsoft" / "Windows" / "Themes"; }

    // The process list must hold a value here, so this cannot follow a reset of it. Running the
    // engine and selecting a file are separate steps, because a selection counts only while the
    // engine runs.
    void run_engine() { system.processes->push_back("wallpaper64.exe"); }

    // Only the configuration is written; a test that needs the selected file to exist has to
    // create it. A later call with the same library and configuration name replaces the earlier
    // selection.
    void select(const fs::path& library, const std::string& file, const char* config = "config.json") {
        // The sought key sits one level down, under "user", and "general" sorts before it, so the
        // search also has to get past a branch without a match.
        json config_json = {{"general", {{"x", 1}}},
                            {"user", {{"wallpaperconfig", {{"selectedwallpapers", {{"Monitor0", {{"file", file}}}}}}}}}};
        test::write_file(engine(library) / config, config_json.dump());
    }

    std::string answer() {
        auto found = desktop::find_desktop_wallpaper(system);
        if (!found) return "null";
        nlohmann::ordered_json written = *found;
        return written.dump();
    }

    test::TempDir dir;
    FakeSystem system;
};

TEST_F(WallpaperDiscovery, TheEngineProcessNameIsExactlyFifteenBytesInAnyCase) {
    for (const auto& [name, running] : std::vector<std::pair<std::string, bool>>{
             {"wallpaper64.exe", true}, {"WALLPAPER32.EXE", true}, {"wallpaper64.exe2", false},
             {"wallpaper64", false}, {"wallpaper96.exe", false}}) {
        // "wallpaper64.exe2" is one byte too long, and "wallpaper96.exe" has the right length but
        // a wrong number, so neither a prefix test nor a length test is enough.
        system.processes = std::vector<std::string>{"sh", name};
        EXPECT_EQ(desktop::wallpaper_engine_running(system), running) << name;
    }
    // A process list that could not be read counts as the engine not running.
    system.processes.reset();
    EXPECT_FALSE(desktop::wallpaper_engine_running(system));
}

TEST_F(WallpaperDiscovery, LibraryListLinesYieldPathsWithSingleBackslashes) {
    const std::string vdf = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Games\\\\Steam\"\n"
                            "\t\t\"label\"\t\t\"\"\n\t}\n\t\"path\" \"E:\\\\Lib\"\r\n\"PATH\" \"F:\\\\x\"\n\"path\"\n}";
    // The file holds doubled backslashes, doubled once more in this literal: D:\\Games in the file
    // becomes D:\Games. Only the two lines with a lower-case "path" key and a value count. "PATH"
    // and the "path" without a value are skipped, and a line may end in CR LF.
    auto folders = desktop::library_folders_of_vdf(vdf);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].string(), "D:\\Games\\Steam");
    EXPECT_EQ(folders[1].string(), "E:\\Lib");

    // A library listed twice, or equal to a root, is searched once.
    system.variables["ProgramFiles"] = (root() / "pfx86").string();
    const fs::path other = root() / "lib2";
    test::write_file(steam() / "steamapps" / "libraryfolders.vdf",
                     "\"path\" \"" + steam().string() + "\"\n\"path\" \"" + other.string() + "\"\n\"path\" \"" +
                         other.string() + "\"\n");
    // Both program folders lead to the same Steam folder, which the list names again, and lib2 is
    // listed twice. The root comes before the listed library, and lib2 is returned although no
    // such folder was created.
    EXPECT_EQ(desktop::steam_libraries(system), (std::vector<fs::path>{steam(), other}));
}

TEST_F(WallpaperDiscovery, ConfigurationWalkTakesTheFirstWallpaperConfigAndTheFirstMonitorByKey) {
    // The outer key "a" sorts before "wallpaperconfig" but the object's own key is tried first.
    const std::string text = R"({"z":{"wallpaperconfig":{"selectedwallpapers":{"m":{"file":"/late"}}}},)"
                             R"("a":[1,{"wallpaperconfig":{"selectedwallpapers":{"Monitor1":{"file":"/second"},)"
                             R"("Monitor0":{"file":"/first"},"0":"not an object","A":{"file":7}}}}]})";
    // Objects are walked in key order, so "a" comes before "z" although it is written later, and
    // the search also enters arrays. Among the monitors, "0" is no object and "A" has a number as
    // its file, so the next key, "Monitor0", answers ahead of "Monitor1".
    EXPECT_EQ(desktop::selected_file_of_config(text), "/first");
    EXPECT_EQ(desktop::selected_file_of_config(R"({"wallpaperconfig":{"selectedwallpapers":{"m":{"file":"/x"}}},)"
                                               R"("a":{"wallpaperconfig":{"selectedwallpapers":{"m":{"file":"/y"}}}}})"),
              "/x");
    EXPECT_EQ(desktop::selected_file_of_config(R"({"wallpaperconfig":[]})"), std::nullopt);
    EXPECT_EQ(desktop::selected_file_of_config(R"({"wallpaperconfig":{"selectedwallpapers":[]}})"), std::nullopt);
}

TEST_F(WallpaperDiscovery, ABrokenConfigFallsToTheBackupAndARelativeFileJoinsTheEngineFolder) {
    run_engine();
    test::write_file(engine(steam()) / "config.json", "{ broken");
    select(steam(), "projects/myprojects/clip/Clip.MP4", "config_backup.json");
    const fs::path clip = engine(steam()) / "projects" / "myprojects" / "clip" / "Clip.MP4";
    test::write_file(clip, "video bytes");
    auto selection = desktop::find_wallpaper_engine_selection(system);
    ASSERT_TRUE(selection);
    // The relative file is joined to the engine's folder in the library that held the
    // configuration, not to the Steam folder or the working directory.
    EXPECT_EQ(selection->selected, clip);
    EXPECT_EQ(answer(), R"({"kind":"video","path":")" + clip.string() +
                            R"(","source":"wallpaper-engine","dynamic":true})");

    // A selected GIF image is dynamic too.
    const fs::path gif = root() / "anim.gif";
    test::write_file(gif, "GIF89a");
    select(steam(), gif.string());
    EXPECT_EQ(answer(), R"({"kind":"image","path":")" + gif.string() +
                            R"(","source":"wallpaper-engine","dynamic":true})");
}

TEST_F(WallpaperDiscovery, TheSecondLibraryIsSearchedWhenTheFirstHasNoConfiguration) {
    run_engine();
    const fs::path library = root() / "SteamLibrary";
    test::write_file(steam() / "steamapps" / "libraryfolders.vdf", "\"path\"\t\"" + library.string() + "\"\n");
    const fs::path still = root() / "still.PNG";
    test::write_file(still, "png");
    // The first library has no engine folder at all, so the search moves on to the listed one. The
    // upper-case .PNG still counts as an image and, unlike a GIF, is not dynamic.
    select(library, still.string());
    EXPECT_EQ(answer(), R"({"kind":"image","path":")" + still.string() +
                            R"(","source":"wallpaper-engine","dynamic":false})");
}

TEST_F(WallpaperDiscovery, AScenePicturesItsPackageWithItsEffects) {
    run_engine();
    const fs::path project = root() / "workshop" / "123";
    select(steam(), (project / "project.json").string());
    // The type is accepted in spite of its capital letter. The scene.json named here exists only
    // inside the package, so the picture has to come from the scene.pkg in the same folder.
    test::write_file(project / "project.json", R"({"type":"Scene","file":"scene.json"})");
    test::Bytes package = test::make_package(
        {{"materials/a.tex", test::grey_texture(4, 4, 60)}, {"materials/m.tex", test::grey_texture(4, 4, 1)},
         {"scene.json", test::bytes_of(R"({"objects":[{"effects":[{"file":"effects/shake/effect.json",)"
                                       R"("passes":[{"textures":[null,"m"]}]}]}]})")}});
    test::write_file(project / "scene.pkg", as_text(package));
    auto found = desktop::find_desktop_wallpaper(system);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, "scene");
    EXPECT_EQ(found->source, "wallpaper-engine-scene");
    EXPECT_TRUE(found->dynamic);
    ASSERT_TRUE(found->scene_effects);
    ASSERT_EQ(found->scene_effects->size(), 1u);
    EXPECT_TRUE(found->path.starts_with("data:image/png;base64,"));
    nlohmann::ordered_json written = *found;
    written["path"] = "P";
    // The picture and the mask are long base64 texts, so single letters replace them before the
    // whole answer is compared. The effect brings no constants, which makes speed 1, strength
    // 0.05, direction 0 and scale 20 the defaults.
    written["scene"]["effects"][0]["mask"] = "M";
    EXPECT_EQ(written.dump(), R"({"kind":"scene","path":"P","source":"wallpaper-engine-scene","dynamic":true,)"
                              R"("scene":{"effects":[{"kind":"shake","mask":"M","speed":1.0,"strength":0.05,)"
                              R"("direction":0.0,"scale":20.0}]}})");
}

TEST_F(WallpaperDiscovery, ProjectFallbacksGoFileThenPreviewThenTheSystemWallpaper) {
    run_engine();
    const fs::path project = root() / "workshop" / "9";
    select(steam(), (project / "scene.pkg").string());
    test::write_file(project / "scene.pkg", "not a package");
    test::write_file(project / "preview.gif", "GIF89a");
    // A scene with no picture and "file" naming the package: the preview, not dynamic.
    test::write_file(project / "project.json", R"({"type":"scene","file":"scene.pkg"})");
    const std::string preview = R"({"kind":"image","path":")" + (project / "preview.gif").string() +
                                R"(","source":"wallpaper-engine-preview","dynamic":false})";
    // A GIF used as a preview is reported as not dynamic, in contrast to a GIF that is itself the
    // selected wallpaper.
    EXPECT_EQ(answer(), preview);

    // "file" naming a media file of the project.
    test::write_file(project / "movie.webm", "webm");
    test::write_file(project / "project.json", R"({"type":"video","file":"movie.webm"})");
    EXPECT_EQ(answer(), R"({"kind":"video","path":")" + (project / "movie.webm").string() +
                            R"(","source":"wallpaper-engine","dynamic":true})");

    // project.json that is not JSON goes straight to the previews.
    test::write_file(project / "project.json", R"({"type":"video","file":"movie.webm")");
    // movie.webm still exists, but the project text lacks its closing brace, so the file named in
    // it is not used.
    EXPECT_EQ(answer(), preview);
    test::write_file(project / "preview.jpg", "jpg");
    // Both previews exist at this point, and the JPEG is taken ahead of the GIF.
    EXPECT_EQ(answer(), R"({"kind":"image","path":")" + (project / "preview.jpg").string() +
                            R"(","source":"wallpaper-engine-preview","dynamic":false})");

    // Nothing usable in the project: the system's wallpaper.
    fs::remove(project / "preview.jpg");
    fs::remove(project / "preview.gif");
    test::write_file(themes() / "TranscodedWallpaper", "BM bitmap");
    // The engine still runs and has a selection, but that alone does not stop the search. The nine
    // bytes of the system wallpaper begin with BM, which makes them a bitmap, and turn into twelve
    // base64 characters without padding.
    EXPECT_EQ(answer(), R"({"kind":"image","path":"data:image/bmp;base64,Qk0gYml0bWFw","source":"windows",)"
                        R"("dynamic":false})");
}

TEST_F(WallpaperDiscovery, AProjectFileOutsideItsFolderIsNeverAnswered) {
    run_engine();
    const fs::path project = root() / "workshop" / "10";
    select(steam(), (project / "project.json").string());
    test::write_file(project / "preview.png", "png");
    test::write_file(project / "clips" / "inside.mp4", "mp4");
    test::write_file(root() / "private" / "holiday.jpg", "jpg");
    fs::create_directories(project / "links");
    // The link lies inside the project while its target does not. Comparing path texts would
    // accept a file behind it, so links have to be resolved before the comparison.
    fs::create_directory_symlink(root() / "private", project / "links" / "away");
    const std::string preview = R"({"kind":"image","path":")" + (project / "preview.png").string() +
                                R"(","source":"wallpaper-engine-preview","dynamic":false})";
    // The first four names all reach the existing holiday.jpg, so they are turned down for where
    // they lead and not because a file is missing. "../../private", for example, climbs from
    // workshop/10 to the root of the tree. The last two name no file.
    for (const std::string& file : {(root() / "private" / "holiday.jpg").string(), std::string("../../private/holiday.jpg"),
                                   std::string("clips/../../../private/holiday.jpg"), std::string("links/away/holiday.jpg"),
                                   std::string("."), std::string("")}) {
        test::write_file(project / "project.json", json{{"type", "video"}, {"file", file}}.dump());
        EXPECT_EQ(answer(), preview) << file;
    }
    // A path that wanders but stays inside is the project's own file.
    test::write_file(project / "project.json", R"({"type":"video","file":"clips/../clips/./inside.mp4"})");
    EXPECT_EQ(answer(), R"({"kind":"video","path":")" + (project / "clips" / "inside.mp4").string() +
                            R"(","source":"wallpaper-engine","dynamic":true})");
}

TEST_F(WallpaperDiscovery, TheSystemWallpaperIsTakenBySignatureAndTheDesktopSettingIsTriedNext) {
    // Not running: the system wallpaper even though a selection exists.
    select(steam(), (root() / "x.mp4").string());
    test::write_file(root() / "x.mp4", "mp4");
    test::write_file(themes() / "TranscodedWallpaper", "\x89PNG\r\n\x1a\nrest");
    // TranscodedWallpaper has no extension, so the type in the data URL has to come from the first
    // bytes of the file.
    EXPECT_EQ(answer(), R"({"kind":"image","path":"data:image/png;base64,iVBORw0KGgpyZXN0","source":"windows",)"
                        R"("dynamic":false})");
    struct Case {
        std::string bytes;
        const char* mime;
    };
    // The WebP sample contains zero bytes, so its length of 16 is given; a plain literal would end
    // after RIFF and the byte 1.
    for (const Case& c : {Case{"\xff\xd8\xff\xe0", "image/jpeg"}, Case{"GIF87a..", "image/gif"},
                          Case{std::string("RIFF\1\0\0\0WEBPVP8 ", 16), "image/webp"}, Case{"BM", "image/bmp"}}) {
        test::write_file(themes() / "TranscodedWallpaper", c.bytes);
        auto found = desktop::find_desktop_wallpaper(system);
        ASSERT_TRUE(found) << c.mime;
        EXPECT_TRUE(found->path.starts_with(std::string("data:") + c.mime + ";base64,")) << found->path;
    }

    // A TIFF is not used; the desktop setting names the same file: nothing.
    test::write_file(themes() / "TranscodedWallpaper", std::string("II*\0tiff", 8));
    system.desktop_file = themes() / "TranscodedWallpaper";
    EXPECT_EQ(answer(), "null");
    // The desktop setting names a JPEG.
    test::write_file(root() / "desk.jpg", "\xff\xd8\xff");
    system.desktop_file = root() / "desk.jpg";
    EXPECT_EQ(answer(), R"({"kind":"image","path":"data:image/jpeg;base64,/9j/","source":"windows","dynamic":false})");
    // Without APPDATA the Themes folder cannot be located, and the search still goes on to the
    // desktop setting. Up to here the TIFF in that folder was looked at first and passed over.
    system.variables.erase("APPDATA");
    EXPECT_EQ(answer(), R"({"kind":"image","path":"data:image/jpeg;base64,/9j/","source":"windows","dynamic":false})");
    system.desktop_file.reset();
    EXPECT_EQ(answer(), "null");
}

TEST_F(WallpaperDiscovery, OnlyFileAnswersAreGrantedAndAFailedGrantIsTheError) {
    std::vector<fs::path> granted;
    auto grant = [&](const fs::path& file) {
        granted.push_back(file);
        return true;
    };
    test::write_file(themes() / "TranscodedWallpaper", "BM");
    auto windows = desktop::get_desktop_wallpaper(system, grant);
    ASSERT_TRUE(windows);
    // The system wallpaper travels inside its data URL, so there is no file to grant.
    EXPECT_TRUE(granted.empty());

    run_engine();
    const fs::path clip = root() / "clip.mov";
    test::write_file(clip, "mov");
    select(steam(), clip.string());
    auto engine_answer = desktop::get_desktop_wallpaper(system, grant);
    ASSERT_TRUE(engine_answer);
    EXPECT_EQ(granted, std::vector<fs::path>{clip});

    auto refused = desktop::get_desktop_wallpaper(system, [](const fs::path&) { return false; });
    // A refused grant ends in an error and not in a fallback, although the system wallpaper
    // written above could still be used.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "无法授权当前壁纸文件");
}

TEST_F(WallpaperDiscovery, IdentityNamesTheSourcePathSizeAndModificationTime) {
    EXPECT_EQ(desktop::desktop_wallpaper_identity(system), std::nullopt);
    const fs::path transcoded = themes() / "TranscodedWallpaper";
    test::write_file(transcoded, "12345");
    struct timespec times[2] = {{0, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, transcoded.c_str(), times, 0), 0);
    // The time is a single count of nanoseconds: 1700000000 seconds and 123456789 nanoseconds join
    // into 1700000000123456789. The 5 before it is the file size in bytes.
    EXPECT_EQ(desktop::desktop_wallpaper_identity(system),
              "windows:" + transcoded.string() + ":5:1700000000123456789");

    // The engine's selection is used as it is, existing or not.
    run_engine();
    const fs::path missing = root() / "gone.mp4";
    select(steam(), missing.string());
    // The system wallpaper from the first part still exists, yet the running engine's selection is
    // the one named. Size and time are both 0 because there is no file to measure.
    EXPECT_EQ(desktop::desktop_wallpaper_identity(system), "wallpaper-engine:" + missing.string() + ":0:0");

    // A modification time before 1970 is 0.
    const fs::path old = root() / "old.mp4";
    test::write_file(old, "abc");
    struct timespec old_times[2] = {{0, 0}, {-86400 * 30, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), old_times, 0), 0);
    select(steam(), old.string());
    // The size of 3 shows that the file was found, so the 0 after it comes from the time alone,
    // which lies 30 days, or 2592000 seconds, before 1970.
    EXPECT_EQ(desktop::desktop_wallpaper_identity(system), "wallpaper-engine:" + old.string() + ":3:0");
}

}  // namespace
}  // namespace quorvel
