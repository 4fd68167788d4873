/*
 * Works out where the program's desktop entry and icon live and writes the entry through
 * `DesktopEntries`. The path from `notification_identity_file` and the icon from
 * `application_icon_path` are meant as inputs to `write_notification_identity`, which looks up
 * neither itself.
 */
#include "app/notification_identity.hpp"

namespace quorvel::embedded {
// The source tree's icons folder, fixed when the program was built.
extern const char* const fallback_icon_dir;
}  // namespace quorvel::embedded

namespace quorvel::app {

Result<std::filesystem::path> notification_identity_file(const platform::KnownFolders& folders) {
    auto data = folders.local_data();
    if (!data) return std::move(data).take_error();
    // local data is $XDG_DATA_HOME/<identifier>; desktop entries live in $XDG_DATA_HOME/applications.
    return data->parent_path() / "applications" / (std::string(platform::kApplicationIdentifier) + ".desktop");
}

std::filesystem::path application_icon_path(const std::optional<std::filesystem::path>& resource_folder) {
    if (resource_folder) {
        auto beside = *resource_folder / "icons" / "icon.png";
        std::error_code error;
        // The error-code overload does not throw: a missing or unreadable path, or a directory of
        // that name, just leads to the built-in folder. That fallback is returned without a check
        // that it exists.
        if (std::filesystem::is_regular_file(beside, error)) return beside;
    }
    return std::filesystem::path(embedded::fallback_icon_dir) / "icon.png";
}

Status write_notification_identity(platform::DesktopEntries& entries, const std::filesystem::path& file,
                                   const std::string& display_name, const std::filesystem::path& icon,
                                   const std::filesystem::path& executable) {
    // The first list is set at every call, the second only fills gaps. `Exec` holds a command
    // line, so the path is quoted to keep one with spaces in a single argument.
    return entries.write(file,
                         {
                             {"Name", display_name},
                             {"X-Icon-Background-Color", "0"},
                             {"Icon", icon.string()},
                         },
                         {
                             {"Type", "Application"},
                             {"Exec", platform::quote_exec_argument(executable.string())},
                             {"NoDisplay", "true"},
                             {"X-GNOME-UsesNotifications", "true"},
                         });
}

}  // namespace quorvel::app
