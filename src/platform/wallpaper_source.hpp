#pragma once
// What the desktop-wallpaper discovery needs of the operating system: the
// executable file names of the running processes, a few environment variables,
// and the path of the desktop's own wallpaper picture.
//
// On Linux:
//   processes  the file name of /proc/<pid>/exe (the full name; /proc/<pid>/comm
//              is cut to 15 bytes and would make longer names look equal)
//   variables  read as they are set ("APPDATA", "ProgramFiles(x86)", "ProgramFiles"
//              are not set by Linux itself; tests and compatibility layers set them)
//   wallpaper  GNOME's background setting ("picture-uri" of
//              org.gnome.desktop.background) through GSettings, when that schema is
//              installed; otherwise the system names no wallpaper.
// Every call is thread-safe and reads the system afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

class WallpaperSource {
public:
    virtual ~WallpaperSource() = default;
    // The executable file names (no folder) of all processes; none when the list
    // cannot be read.
    virtual std::optional<std::vector<std::string>> process_executable_names() const = 0;
    // An environment variable; none when it is not set.
    virtual std::optional<std::string> environment_variable(const std::string& name) const = 0;
    // The picture file the desktop shows, as the desktop reports it; none when it names none.
    virtual std::optional<std::filesystem::path> desktop_wallpaper_file() const = 0;
};

class LinuxWallpaperSource final : public WallpaperSource {
public:
    // `proc_root`: the /proc tree to list (tests give a folder of their own).
    explicit LinuxWallpaperSource(std::filesystem::path proc_root = "/proc");

    std::optional<std::vector<std::string>> process_executable_names() const override;
    std::optional<std::string> environment_variable(const std::string& name) const override;
    std::optional<std::filesystem::path> desktop_wallpaper_file() const override;

private:
    std::filesystem::path proc_root_;
};

const WallpaperSource& wallpaper_source();

}  // namespace quorvel::platform
