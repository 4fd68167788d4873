#pragma once
// Switching lightweight mode on and off, and the background-mode commands.
//
// On: the configuration is stored, the tray menu rebuilt, and 300 ms later the
// main web view is parked on the standby page and every other auxiliary window
// closed, so only the tray and the back end's own EEW handling stay. Off: the
// change is stored, the lightweight windows close and the main window comes back
// on a thread of its own.
//
// A park (and the preview 900 ms after it) still waiting when the main window is
// woken does nothing: every wake raises the standby generation, and the delayed
// work runs only while the generation it started with is current.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "alerting/lightweight_config.hpp"
#include "core/dispatcher.hpp"
#include "support/result.hpp"

namespace quorvel::alerting {

inline constexpr std::chrono::milliseconds kLightweightParkDelay{300};
inline constexpr std::chrono::milliseconds kLightweightPreviewDelay{900};

// Sets `enabled` (and the normalised appearance when given) and stores it, all
// under the configuration lock; a failed save puts the previous configuration
// back and answers the save error.
Result<LightweightConfig> update_lightweight_config(const app::App& app, bool enabled,
                                                    std::optional<LightweightAppearance> appearance);

// Turns the mode off when it is on (a failed save is reported and changes
// nothing else), closes the lightweight windows and restores the main window.
void leave_lightweight_mode(const std::shared_ptr<app::App>& app);

// Closes "lightweight-eew" and "lightweight-preview" when they exist.
void close_lightweight_windows(app::App& app);

// After 300 ms parks the main web view (main thread); with `preview`, 900 ms later
// shows the preview revision in "lightweight-preview".
void spawn_lightweight_preview(const std::shared_ptr<app::App>& app, bool preview);

// Main thread: while the mode is on and `generation` is current, closes every
// window but "main", "lightweight-eew" and "lightweight-preview", and parks the
// main web view.
void park_main_webview_for_lightweight(const std::shared_ptr<app::App>& app, std::uint64_t generation);

// Rebuilds the tray menu from the current states; succeeds without a tray.
Status rebuild_main_tray(const app::App& app);

// Commands.
app::HandlerFunction handle_get_background_mode_status, handle_run_lightweight_mode_test,
                     handle_set_autostart_enabled, handle_set_lightweight_mode, handle_exit_lightweight_mode,
                     handle_show_lightweight_notification;

}  // namespace quorvel::alerting
