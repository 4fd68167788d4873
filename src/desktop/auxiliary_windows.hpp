#pragma once
// The auxiliary windows the main window opens: settings, developer settings and
// the EEW test tool. The program keeps no state of its own for them: a window
// exists while the shell holds a window with its label, and only its user
// closes it.
//
// Every function here waits for the shell's main thread, so it must run off the
// main thread (the commands run on the blocking pool) without holding a lock the
// main thread may take. Failures carry the shell's error text unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::desktop {

inline constexpr const char* kSettingsWindowLabel = "settings";
inline constexpr const char* kDeveloperSettingsWindowLabel = "developer-settings";
inline constexpr const char* kEewTestWindowLabel = "eew-test";

enum class AuxiliaryWindow { settings, developer_settings, eew_test };

// Whether `section` may be put into the settings page's address: 1 to 39
// characters, each "a"-"z" or "-".
bool is_settings_section(std::string_view section);

// "settings.html#/settings?section=<section>" for an accepted section, else
// "settings.html#/settings".
std::string settings_page(const std::optional<std::string>& section);

// The window as it is built: label, page, title, sizes and the common settings
// (resizable, framed, centred, no developer tools). `page` replaces the window's
// usual page (the settings window's carries its section).
shell::WindowSpec auxiliary_window_spec(AuxiliaryWindow which, std::optional<std::string> page = std::nullopt);

// Unminimises, shows and focuses the window, each step awaited; the first
// failure stops there and is the answer.
Status bring_window_to_front(shell::Shell& shell, const std::string& label);

// Opens the window, or brings an open one to the front.
Status open_developer_settings_window(shell::Shell& shell);
Status open_eew_test_window(shell::Shell& shell);

// Opens the settings window on `section` in the main window's web-view
// environment (so both share storage and session), or brings an open one to the
// front without changing its page. Fails with "Main webview closed" when the
// main window's web view gives no answer, and "Missing main webview environment"
// when it answers without an environment.
Status open_settings_window(shell::Shell& shell, const std::string& caller, const std::optional<std::string>& section);

// Brings the calling (main) window itself to the front.
Status focus_eew_test_map(shell::Shell& shell, const std::string& caller);

}  // namespace quorvel::desktop
