// The wallpaper facts of the Linux system: executable names from a /proc tree,
// the variables as set, and GNOME's background setting through GSettings.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/wallpaper_source.hpp"
#include "scoped_environment.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(WallpaperSource, ProcessNamesAreTheFullExecutableFileNames) {
    test::TempDir proc;
    auto process = [&](const std::string& pid, const std::string& target) {
        fs::create_directories(proc.path() / pid);
        if (!target.empty()) fs::create_symlink(target, proc.path() / pid / "exe");
    };
    process("12", "/opt/engine/WALLPAPER64.EXE");
    process("345", "/opt/engine/wallpaper64.exe2 (deleted)");
    process("678", "");  // a process we may not look at
    process("self", "/usr/bin/not-a-pid");
    LinuxWallpaperSource source(proc.path());
    auto names = source.process_executable_names();
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"WALLPAPER64.EXE", "wallpaper64.exe2"}));

    EXPECT_FALSE(LinuxWallpaperSource(proc.path() / "missing").process_executable_names());
    // The real /proc lists this test program itself.
    auto real = LinuxWallpaperSource().process_executable_names();
    ASSERT_TRUE(real);
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_NE(std::find(real->begin(), real->end(), self), real->end());
}

TEST(WallpaperSource, VariablesAreReadAsSetAndTheDesktopFileComesFromGnomesSetting) {
    test::ScopedEnvironment environment;
    environment.set("ProgramFiles(x86)", "/srv/Program Files (x86)");
    environment.clear("ProgramFiles");
    LinuxWallpaperSource source;
    EXPECT_EQ(source.environment_variable("ProgramFiles(x86)"), "/srv/Program Files (x86)");
    EXPECT_EQ(source.environment_variable("ProgramFiles"), std::nullopt);

    // A schema of our own with a known default, and no other schemas: GSettings
    // reads its schemas once per process, so this is the only case here.
    test::TempDir schemas;
    test::write_file(schemas.path() / "org.gnome.desktop.background.gschema.xml",
                     "<schemalist><schema id=\"org.gnome.desktop.background\" path=\"/org/gnome/desktop/background/\">"
                     "<key name=\"picture-uri\" type=\"s\"><default>'file:///srv/walls/Blue%20Sky.png'</default></key>"
                     "</schema></schemalist>");
    ASSERT_EQ(std::system(("glib-compile-schemas '" + schemas.path().string() + "'").c_str()), 0);
    environment.set("GSETTINGS_SCHEMA_DIR", schemas.path().string());
    environment.set("XDG_DATA_DIRS", (schemas.path() / "none").string());
    environment.set("GSETTINGS_BACKEND", "memory");
    EXPECT_EQ(source.desktop_wallpaper_file(), fs::path("/srv/walls/Blue Sky.png"));
}

}  // namespace
}  // namespace quorvel::platform
