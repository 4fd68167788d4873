/*
 * Moves the main window between its application page and a parked standby page, and handles close
 * requests and alerts that need the window. A standby request raises the generation and starts a
 * timer thread, which posts the parking work to the main thread; that work checks the generation
 * and the standby flag before it swaps the page. A wake raises the generation as well, so work
 * still pending becomes stale. The threads meet in MainWindowStandbyState, with atomics for flags
 * and counters and a mutex for the saved route.
 */
#include "app/lifecycle.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/facilities.hpp"
#include "app/main_window.hpp"
#include "core/subsystem_hooks.hpp"
#include "support/curl_url.hpp"
#include "support/logger.hpp"

namespace quorvel::app {
namespace {

constexpr Logger kLifecycleLog{"lifecycle"};

constexpr const char* kMainWindowIsUnavailable = "main window is unavailable";

// Null until facilities with subsystems are registered. Callers keep the returned pointer during
// the call and test each hook, since any of them may be absent; an absent one means "off" or no
// action.
std::shared_ptr<const SubsystemHooks> subsystems_of(const App& app) {
    auto facilities = app.facilities();
    return facilities ? facilities->subsystems : nullptr;
}

bool lightweight_mode_on(const AppHandle& app) {
    auto subsystems = subsystems_of(*app);
    return subsystems && subsystems->lightweight_mode_enabled && subsystems->lightweight_mode_enabled(app);
}

void set_background_alerting(const App& app, bool on) {
    auto subsystems = subsystems_of(app);
    if (subsystems && subsystems->set_background_alerting) subsystems->set_background_alerting(app, on);
}

// Clears the standby flag, and the background alerting with it when it was set.
void end_standby(const App& app, MainWindowStandbyState& standby) {
    // The exchange lets just one caller see the flag set, so a wake racing with a timer switches
    // the alerting off once.
    if (standby.standby.exchange(false)) set_background_alerting(app, false);
}

// Sets the stop flag of every playback the window started.
void stop_window_playbacks(const App& app, const std::string& label) {
    auto subsystems = subsystems_of(app);
    if (subsystems && subsystems->stop_window_audio) subsystems->stop_window_audio(app, label);
}

void start_standby_timer(const AppHandle& app, std::uint64_t generation) {
    // The thread itself holds the application strongly, so shell() is still valid after the sleep.
    // The generation is copied, to be compared later with whatever is current then.
    std::thread([app, generation] {
        std::this_thread::sleep_for(kStandbyParkDelay);
        // The posted work holds the application weakly: a loop that has ended
        // keeps nothing alive.
        std::weak_ptr<App> weak = app;
        app->shell().run_on_main([weak, generation] {
            if (auto running = weak.lock()) park_main_webview_for_standby(running, generation);
        });
    }).detach();
}

}  // namespace

void MainWindowStandbyState::save_route(std::optional<std::string> route) {
    std::lock_guard lock(mutex_);
    saved_route_ = std::move(route);
}

std::optional<std::string> MainWindowStandbyState::take_saved_route() {
    std::lock_guard lock(mutex_);
    // The exchange leaves the member empty; merely moving from the optional would leave it engaged
    // with a moved-from string.
    return std::exchange(saved_route_, std::nullopt);
}

std::optional<std::string> MainWindowStandbyState::saved_route() const {
    std::lock_guard lock(mutex_);
    return saved_route_;
}

Result<PageAddress> split_page_address(const std::string& address) {
    CurlUrl url(curl_url(), curl_url_cleanup);
    if (!url) return fail("out of memory");
    // Without this flag curl rejects schemes it has no support for, such as the application's own
    // "quorvel".
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
        return fail(std::string("invalid page address: ") + curl_url_strerror(code));
    }
    PageAddress parts;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return fail("invalid page address: no origin");
    parts.origin = *scheme + "://" + *host;
    if (auto port = url_part(url.get(), CURLUPART_PORT)) parts.origin += ":" + *port;
    parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    parts.query = url_part(url.get(), CURLUPART_QUERY);
    parts.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
    return parts;
}

bool window_exists(shell::Shell& shell, const std::string& label) {
    auto labels = shell.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void report_error_line(const App& app, const std::string& line) {
    auto facilities = app.facilities();
    if (facilities && facilities->error_line) {
        facilities->error_line(line);
    } else {
        kLifecycleLog.line(line);
    }
}

void on_window_event(const AppHandle& app, shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEventKind::destroyed:
            if (event.label == kMainWindowLabel) {
                auto subsystems = subsystems_of(*app);
                if (subsystems && subsystems->shutdown_local_services) subsystems->shutdown_local_services(app);
            }
            stop_window_playbacks(*app, event.label);
            return;
        case shell::WindowEventKind::close_requested:
            if (event.label != kMainWindowLabel) return;
            // Set before the page is asked, so the window stays open even if the event cannot be
            // sent.
            event.prevent_close = true;
            if (auto emitted = emit_main_window_close_requested(*app); !emitted) {
                report_error_line(*app, "failed to emit main window close request: " + emitted.error());
            }
            return;
    }
}

Status emit_main_window_close_requested(App& app) {
    app.shell().emit_event("", kMainWindowCloseRequested, "null");
    return {};
}

Status show_standby_page(App& app) {
    auto& shell = app.shell();
    if (!window_exists(shell, kMainWindowLabel)) return {};
    auto address = shell.window_address(kMainWindowLabel);
    if (!address) return std::move(address).take_error();
    auto parts = split_page_address(*address);
    if (!parts) return std::move(parts).take_error();
    // When the standby page is already loaded, its own fragment must not overwrite the route saved
    // from the application page.
    if (parts->path != kStandbyPagePath) {
        if (auto standby = app.state<MainWindowStandbyState>()) standby->save_route(parts->fragment);
    }
    // Hiding comes first, so the page swap is not seen and a failure to hide leaves the
    // application page loaded.
    if (auto hidden = shell.set_window_visible(kMainWindowLabel, false); !hidden) return hidden;
    return shell.load_window_page(kMainWindowLabel, kStandbyPagePath);
}

void wake_main_window_from_standby(App& app) {
    auto standby = app.state<MainWindowStandbyState>();
    if (!standby) return;
    // Raised even when no standby is set; a timer still pending then finds its generation
    // outdated.
    ++standby->generation;
    end_standby(app, *standby);
}

void spawn_main_window_restore(const AppHandle& app) {
    wake_main_window_from_standby(*app);
    auto standby = app->state<MainWindowStandbyState>();
    // Of several concurrent callers only the one that turns the flag from false to true starts a
    // thread. The others have still woken the window from standby.
    if (standby && standby->opening.exchange(true)) return;
    try {
        std::thread([app] { open_main_window(app); }).detach();
    } catch (const std::system_error& error) {
        // No thread will run to clear the flag, and leaving it set would block every later
        // opening.
        if (standby) standby->opening = false;
        report_error_line(*app, std::string("failed to open main window: ") + error.what());
    }
}

void park_main_webview_for_standby(const AppHandle& app, std::uint64_t generation) {
    auto standby = app->state<MainWindowStandbyState>();
    if (!standby) return;
    // Counts this timer as fired, even if it proves stale below. The loop stops at zero, where a
    // plain decrement would wrap to 4294967295; a failed exchange reloads `pending` and tries
    // again.
    for (auto pending = standby->pending_timers.load();
         pending > 0 && !standby->pending_timers.compare_exchange_weak(pending, pending - 1);) {
    }
    if (standby->generation.load() != generation) return;
    // Suppose request 1 is followed 100 ms later by request 2, which also sets
    // superseding_generation to 2. Timer 1 returns above as stale; timer 2 is current but matches
    // the superseding value, so it parks nothing and ends the standby. Generations start at 1, so
    // the initial 0 never matches.
    const bool wanted = standby->standby.load() && standby->superseding_generation.load() != generation;
    if (wanted && !lightweight_mode_on(app) && window_exists(app->shell(), kMainWindowLabel)) {
        auto visible = app->shell().is_window_visible(kMainWindowLabel);
        // A failed visibility query counts as not hidden, so the standby ends rather than parking
        // a window that may be in view.
        const bool hidden = visible && !*visible;
        if (hidden) {
            auto parked = show_standby_page(*app);
            if (parked) return;
            report_error_line(*app, "failed to park main webview for balanced standby: " + parked.error());
            standby->standby = false;
            set_background_alerting(*app, false);
            return;
        }
    }
    end_standby(*app, *standby);
}

Status hide_main_window(App& app) {
    if (!window_exists(app.shell(), kMainWindowLabel)) return fail(kMainWindowIsUnavailable);
    return app.shell().set_window_visible(kMainWindowLabel, false);
}

Status request_main_window_close(App& app) { return emit_main_window_close_requested(app); }

// False means standby does not apply, because lightweight mode is on or the window is visible.
// True means only that the timer was started; the parking may still be called off.
Result<bool> request_balanced_memory_standby(const AppHandle& app) {
    if (lightweight_mode_on(app)) return false;
    auto& shell = app->shell();
    if (!window_exists(shell, kMainWindowLabel)) return fail(kMainWindowIsUnavailable);
    auto visible = shell.is_window_visible(kMainWindowLabel);
    if (!visible) return std::move(visible).take_error();
    if (*visible) return false;

    auto standby = app->state<MainWindowStandbyState>();
    if (!standby) return fail(kMainWindowIsUnavailable);
    // fetch_add returns the earlier count, so a value above zero means another timer has yet to
    // fire. Counting before the thread starts keeps the timer from being subtracted before it was
    // added.
    const bool timer_pending = standby->pending_timers.fetch_add(1) > 0;
    // Raised before the standby flag is set, so an older timer firing in between sees itself as
    // stale and does not act on this request's flag.
    const std::uint64_t generation = ++standby->generation;
    if (timer_pending) standby->superseding_generation = generation;
    standby->standby = true;
    // The page may have shown the current warning already; the lightweight side
    // must not raise it again once it takes over.
    if (auto subsystems = subsystems_of(*app); subsystems && subsystems->claim_current_eew_alert) {
        subsystems->claim_current_eew_alert(app);
    }
    set_background_alerting(*app, true);
    try {
        start_standby_timer(app, generation);
    } catch (const std::system_error& error) {
        // Takes back the count that no timer will now subtract; otherwise the next request would
        // seem to overlap a pending one and would not park.
        --standby->pending_timers;
        end_standby(*app, *standby);
        return fail(std::string("failed to start the standby timer: ") + error.what());
    }
    return true;
}

void restart_application(App& app) { app.shell().request_exit(kRestartExitCode); }

Result<bool> reveal_main_window_for_alert(const AppHandle& app) {
    auto& shell = app->shell();
    if (!window_exists(shell, kMainWindowLabel)) return fail(kMainWindowIsUnavailable);
    auto visible = shell.is_window_visible(kMainWindowLabel);
    if (!visible) return std::move(visible).take_error();
    auto focused = shell.is_window_focused(kMainWindowLabel);
    if (!focused) return std::move(focused).take_error();
    // False means the window is already in front. A window that is visible but unfocused is
    // restored too, and true is returned without waiting for the opening thread.
    if (*visible && *focused) return false;
    spawn_main_window_restore(app);
    return true;
}

}  // namespace quorvel::app
