#pragma once
// The identity under which the desktop shows the program's notifications: a
// desktop entry "com.quorvel.weather.desktop" in $XDG_DATA_HOME/applications with
// the application's name in the current locale and its icon, rewritten at every
// start. Other keys of an existing entry stay as they are.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop_entry.hpp"
#include "platform/known_folders.hpp"
#include "support/result.hpp"

namespace quorvel::app {

// The desktop entry's path.
Result<std::filesystem::path> notification_identity_file(const platform::KnownFolders& folders);

// "icons/icon.png" in the resource folder when it exists there, else in the
// folder fixed when the program was built.
std::filesystem::path application_icon_path(const std::optional<std::filesystem::path>& resource_folder);

// Writes the entry: "Name", "X-Icon-Background-Color" ("0") and "Icon", in this
// order, plus "Type", "Exec", "NoDisplay" and "X-GNOME-UsesNotifications" when the
// entry has none yet.
Status write_notification_identity(platform::DesktopEntries& entries, const std::filesystem::path& file,
                                   const std::string& display_name, const std::filesystem::path& icon,
                                   const std::filesystem::path& executable);

}  // namespace quorvel::app
