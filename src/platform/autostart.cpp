#include "platform/autostart.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/file_replace.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string trim(std::string text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Desktop environments skip an entry with Hidden=true or X-GNOME-Autostart-enabled=false;
// such an entry (written by a settings tool) does not count as registered.
bool entry_is_active(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    bool in_main_group = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

}  // namespace

Result<fs::path> current_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot find the running executable: " + error.message());
    return path;
}

Result<std::string> quote_desktop_exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fail(fmt::format("the path {} cannot be written on an Exec line", argument));
        switch (c) {
            // Inside double quotes these four take a backslash; as a string value
            // every backslash is then written twice.
            case '"': quoted += "\\\\\""; break;
            case '`': quoted += "\\\\`"; break;
            case '$': quoted += "\\\\$"; break;
            case '\\': quoted += "\\\\\\\\"; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> autostart_desktop_entry(const fs::path& executable) {
    auto exec = quote_desktop_exec_argument(executable.string());
    if (!exec) return exec;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvel Weather\n"
           "Exec=" + *exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(fs::path executable) : executable_(std::move(executable)) {}

Result<fs::path> XdgAutostart::entry_path() {
    auto config = xdg_config_home();
    if (!config) return config;
    return *config / "autostart" / (std::string(application_identifier) + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return std::move(path).take_error();
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(fmt::format("cannot examine {}: {}", path->string(), os_error_text(errno)));
    }
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a file", path->string()));
    if (static_cast<std::size_t>(info.st_size) > kMaxEntryBytes) return true;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", path->string()));
    std::ostringstream content;
    content << in.rdbuf();
    return entry_is_active(content.str());
}

Status XdgAutostart::set_enabled(bool enabled) {
    auto path = entry_path();
    if (!path) return std::move(path).take_error();
    if (!enabled) {
        std::error_code error;
        fs::remove(*path, error);
        if (error) return fail(fmt::format("cannot remove {}: {}", path->string(), error.message()));
        return {};
    }
    fs::path executable = executable_;
    if (executable.empty()) {
        auto running = current_executable();
        if (!running) return std::move(running).take_error();
        executable = *running;
    }
    auto entry = autostart_desktop_entry(executable);
    if (!entry) return std::move(entry).take_error();
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) return fail(fmt::format("cannot create {}: {}", path->parent_path().string(), error.message()));
    auto temporary = *path;
    temporary += ".tmp";
    return write_file_atomically(*path, temporary, *entry, 0644);
}

}  // namespace quorvel::platform
