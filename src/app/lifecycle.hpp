#pragma once
// The main window's lifecycle: its close button never closes it (the page is
// asked instead), it can be hidden to the tray, and a hidden main window may give
// up its page to save memory ("balanced standby"): 300 ms after the request its
// web view is parked on the empty standby page, and the lightweight alerting
// takes over until the window is opened again, which brings back the page at the
// route it showed.
//
// Standby states (S = the standby flag):
//   active     S clear; the application page is loaded (visible or hidden)
//   requested  S set, generation g, a timer for g pending; the page still loaded
//   parked     S set; the standby page shown; the saved route holds the page's fragment
// A wake or a newer request raises the generation, so a pending timer finds its
// generation stale and parks nothing. Only the timer of the newest generation
// decides; a stale one changes nothing, whichever fires first (a stale timer
// that ended the standby after a newer one had parked would leave the parked
// page without anyone alerting). A request made while an earlier timer is still
// pending parks nothing: the window stays active.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::app {

using AppHandle = std::shared_ptr<App>;

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kStandbyPagePath = "/lightweight-standby.html";
inline constexpr const char* kMainWindowCloseRequested = "main-window-close-requested";
inline constexpr std::chrono::milliseconds kStandbyParkDelay{300};
// The exit code that asks for a fresh start of the program.
inline constexpr int kRestartExitCode = 2147483647;

// Managed state: one per process.
class MainWindowStandbyState {
public:
    // Raised by every standby request and every wake.
    std::atomic<std::uint64_t> generation{0};
    // Set by a standby request; cleared by a wake, or when a park is not done or fails.
    std::atomic<bool> standby{false};
    // Set by whoever starts an opening of the main window; the opening clears it.
    std::atomic<bool> opening{false};
    // Standby timers that have not fired yet, and the newest generation requested
    // while one was pending (its timer parks nothing).
    std::atomic<std::uint32_t> pending_timers{0};
    std::atomic<std::uint64_t> superseding_generation{0};

    // The fragment of the main page's address when it was parked (without "#").
    void save_route(std::optional<std::string> route);
    // Takes the saved route out (none afterwards).
    std::optional<std::string> take_saved_route();
    std::optional<std::string> saved_route() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> saved_route_;
};

// The parts of a page address ("quorvel://localhost/index.html?x#/map").
struct PageAddress {
    std::string origin;  // "quorvel://localhost"
    std::string path;    // "/index.html"
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};
// Fails on an address without a scheme and authority.
Result<PageAddress> split_page_address(const std::string& address);

// Whether the window exists now.
bool window_exists(shell::Shell& shell, const std::string& label);

// One line on standard error through the start-up's error line.
void report_error_line(const App& app, const std::string& line);

// The window-event handler: keeps "main" open on a close request and asks its
// page instead; stops the sounds of a destroyed window and, for "main", the
// in-flight local requests. Main thread.
void on_window_event(const AppHandle& app, shell::WindowEvent& event);

// Sends "main-window-close-requested" (payload null) to every window.
Status emit_main_window_close_requested(App& app);

// Parks the main web view on the standby page, keeping the fragment of the page
// it leaves as the saved route. Without a main window it does nothing. Main thread.
Status show_standby_page(App& app);

// Ends a pending or active standby (the page comes back with the next opening).
// Any thread.
void wake_main_window_from_standby(App& app);

// Wakes the main window from standby and, unless an opening runs already, opens
// or restores it on a thread of its own.
void spawn_main_window_restore(const AppHandle& app);

// The timer's work on the main thread: parks the page when `generation` is still
// current and was not requested over a pending one, the standby flag is set,
// "main" hidden and lightweight mode off; otherwise the current generation's
// timer ends the standby. A stale timer changes nothing.
void park_main_webview_for_standby(const AppHandle& app, std::uint64_t generation);

// Commands.
Status hide_main_window(App& app);
Status request_main_window_close(App& app);
Result<bool> request_balanced_memory_standby(const AppHandle& app);
void restart_application(App& app);
Result<bool> reveal_main_window_for_alert(const AppHandle& app);

}  // namespace quorvel::app
