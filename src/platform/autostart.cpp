/*
 * Switches start at login on and off by writing or removing one desktop entry, and reads the state
 * back from that same entry. Access goes through a borrowed DesktopEntries, which must outlive the
 * object. Nothing is cached, so a query reflects the entry at that moment.
 */
#include "platform/autostart.hpp"

#include "platform/known_folders.hpp"

namespace quorvel::platform {

XdgAutostart::XdgAutostart(DesktopEntries& entries, std::filesystem::path autostart_folder,
                           std::filesystem::path executable, std::string display_name)
    : entries_(entries),
      folder_(std::move(autostart_folder)),
      executable_(std::move(executable)),
      display_name_(std::move(display_name)) {}

std::filesystem::path XdgAutostart::entry_file() const {
    return folder_ / (std::string(kApplicationIdentifier) + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
    auto type = entries_.read(entry_file(), "Type");
    if (!type) return std::move(type).take_error();
    // No Type value means disabled; a failed read is returned as an error instead.
    if (!*type) return false;
    auto hidden = entries_.read(entry_file(), "Hidden");
    if (!hidden) return std::move(hidden).take_error();
    // Without a Hidden key the entry counts as enabled; only the exact text "true" disables it.
    return !(*hidden && **hidden == "true");
}

Status XdgAutostart::set_enabled(bool enabled) {
    if (!enabled) return entries_.remove(entry_file());
    return entries_.write(entry_file(), {
                                            {"Type", "Application"},
                                            {"Name", display_name_},
                                            {"Exec", quote_exec_argument(executable_.string())},
                                            {"Hidden", "false"},
                                            {"X-GNOME-Autostart-enabled", "true"},
                                        });
}

}  // namespace quorvel::platform
