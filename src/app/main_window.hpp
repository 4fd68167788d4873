#pragma once
// The main window "main": how big it may be, how it is built and how it is
// opened again (also from a parked standby page), and the two commands that read
// and change its size.
//
// Sizes are logical pixels unless they say otherwise. The stored size lives in
// the preferences at ui.mainWindowSize; ui.unrestrictedWindowSize (only the JSON
// value true) lifts the bounds:
//   bounded       960 x 600 ... 16384 x 16384, and no larger than the monitor's work area
//   unrestricted  1 x 1 ... 2147483647 x 2147483647
// Without a valid stored size the window opens at 1440 x 960, limited to the
// monitor, maximised when ".window-state.json" says so.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/lifecycle.hpp"
#include "app/preferences.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::app {

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

inline constexpr WindowSize kDefaultMainWindowSize{1440, 960};
inline constexpr const char* kWindowSizeOutOfRange = "Window size is outside the allowed range";
inline constexpr const char* kMainWindowUnavailable = "Main window unavailable";

struct WindowSizeBounds {
    WindowSize smallest;
    WindowSize largest;
};
WindowSizeBounds window_size_bounds(bool unrestricted);
bool within_bounds(WindowSize size, bool unrestricted);
// The minimum inner size of the main window.
WindowSize minimum_main_window_size(bool unrestricted);

// Reads {"width", "height"} (other members ignored) or [width, height].
Result<WindowSize> read_window_size(const nlohmann::json& value);
nlohmann::ordered_json window_size_json(WindowSize size);

// The largest size the monitor's work area allows: its size divided by the scale
// factor (fraction dropped), clamped to 960...16384 x 600...16384; 16384 x 16384
// without a monitor.
WindowSize maximum_main_window_size(const std::optional<shell::MonitorArea>& monitor);

// The stored size of a preferences document when it is valid and within the
// bounds of the document's setting; none otherwise.
std::optional<WindowSize> stored_window_size(const nlohmann::json& document);

// The stored size, or none. A preferences error is written as "failed to load
// startup window size: {e}" through `error_line` and gives none.
std::optional<WindowSize> load_startup_window_size(const PreferencesStore& store,
                                                   const std::function<void(const std::string&)>& error_line);

// The unrestricted switch; false without preferences; the preferences error otherwise.
Result<bool> load_unrestricted_window_flag(const PreferencesStore& store);

struct MainWindowGeometry {
    WindowSize current;
    WindowSize maximum;
};
Result<MainWindowGeometry> main_window_geometry(shell::Shell& shell);
nlohmann::ordered_json main_window_geometry_json(const MainWindowGeometry& geometry);

// What the main window is created with (start-up and a reopening after it was destroyed).
struct MainWindowPlan {
    WindowSize size;
    WindowSize minimum;
    bool maximized = false;
};
// `stored`: the stored size; `unrestricted`: the switch (an error counts as false);
// `primary`: the primary monitor; `saved_maximized`: "/main/maximized" of the
// saved window state, consulted only without a stored size.
MainWindowPlan plan_main_window(std::optional<WindowSize> stored, bool unrestricted,
                                const std::optional<shell::MonitorArea>& primary,
                                const std::function<std::optional<bool>()>& saved_maximized);

// Creates the window "main" on "index.html" from the preferences, the primary
// monitor and the saved window state.
Status build_main_window(const AppHandle& app);

// Creates or restores "main" (bringing a parked page back at its saved route),
// shows and focuses it; failures are reported, not answered. Clears the opening
// flag when it ends. Runs on a thread of its own.
void open_main_window(const AppHandle& app);

// Minimum size of the main window for the setting (growing a bounded window that
// is smaller than 960 x 600, within the monitor); succeeds without a main window.
Status apply_main_window_min_size(shell::Shell& shell, bool unrestricted);

// Command `set_main_window_size`: the window is resized and centred; the size is not stored.
Status set_main_window_size(shell::Shell& shell, const PreferencesStore& store, WindowSize size);

// The store the main window reads: the one start-up named, else the system store.
const PreferencesStore& main_window_preferences(const App& app);

}  // namespace quorvel::app
