// The composition root's wiring: the program's subsystem entries for start-up,
// the run loop and exit, each calling into the subsystem that owns the work.

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/alerting_commands.hpp"
#include "alerting/lightweight_events.hpp"
#include "alerting/lightweight_listeners.hpp"
#include "alerting/lightweight_mode.hpp"
#include "alerting/lightweight_poller.hpp"
#include "alerting/lightweight_state.hpp"
#include "app/debug_logging.hpp"
#include "app/main_window.hpp"
#include "app/native_i18n.hpp"
#include "app/network_time.hpp"
#include "app/preferences.hpp"
#include "app/tray.hpp"
#include "core/facilities.hpp"
#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_session.hpp"
#include "feeds/map_feed_worker_task.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/trem_feed_task.hpp"
#include "feeds/wolfx_socket_task.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#include "services/local_services.hpp"
#include "startup/subsystems.hpp"
#include "stations/global_station_receiver.hpp"
#include "stations/global_stations.hpp"
#include "stations/gq_station_client.hpp"
#include "stations/seedlink_stream.hpp"
#include "stations/station_metadata.hpp"
#include "support/endpoints.hpp"
#include "support/logger.hpp"

namespace quorvel::app {
namespace {

constexpr Logger kWiringLog{"startup"};

// The tray is kept in the App's facilities and holds these hooks, so they refer to the App weakly;
// a strong pointer would close a cycle and keep both alive. Once the App is gone, queries answer
// false, updates report success and actions do nothing.
TrayHooks tray_hooks(const AppHandle& app) {
    std::weak_ptr<App> weak = app;
    TrayHooks hooks;
    hooks.lightweight_enabled = [weak] {
        auto app = weak.lock();
        return app && alerting::lightweight_config_snapshot(*app).enabled;
    };
    // Only the enabled flag is changed here; the nullopt leaves the other setting unspecified. The
    // updated configuration that comes back is dropped, and just success or the error reaches the
    // tray.
    hooks.update_lightweight_config = [weak](bool enabled) -> Status {
        auto app = weak.lock();
        if (!app) return {};
        auto updated = alerting::update_lightweight_config(*app, enabled, std::nullopt);
        if (!updated) return std::move(updated).take_error();
        return {};
    };
    hooks.spawn_lightweight_preview = [weak] {
        if (auto app = weak.lock()) alerting::spawn_lightweight_preview(app, false);
    };
    hooks.report_error = [weak](const std::string& line) {
        if (auto app = weak.lock()) report_error_line(*app, line);
    };
    hooks.spawn_main_window_restore = [weak] {
        if (auto app = weak.lock()) spawn_main_window_restore(app);
    };
    hooks.wake_main_window_from_standby = [weak] {
        if (auto app = weak.lock()) wake_main_window_from_standby(*app);
    };
    hooks.leave_lightweight_mode = [weak] {
        if (auto app = weak.lock()) alerting::leave_lightweight_mode(app);
    };
    // A missing App counts as a hidden window, while an error from the shell is passed on to the
    // tray.
    hooks.main_window_visible = [weak]() -> Result<bool> {
        auto app = weak.lock();
        if (!app) return false;
        return app->shell().is_window_visible(kMainWindowLabel);
    };
    hooks.hide_main_window = [weak]() -> Status {
        auto app = weak.lock();
        if (!app) return {};
        return hide_main_window(*app);
    };
    return hooks;
}

// Before the shell exists: the clock and the station monitor.
void wire_clock_and_station_monitor(Subsystems& s) {
    // The entry takes the wall-clock start first and the monotonic reading second, but NetworkTime
    // is constructed with them the other way round.
    s.create_network_time = [](std::int64_t start, std::chrono::steady_clock::time_point monotonic) {
        NetworkTimeEndpoints sources{endpoints().hosts("ntp-china"), endpoints().hosts("ntp-international"),
                                     endpoints().url("wolfx-api"), endpoints().ca_file()};
        return std::make_shared<NetworkTime>(std::move(sources), NetworkTimeSettings{}, monotonic, start);
    };
    s.start_network_time_sync = [](const std::shared_ptr<NetworkTime>& clock) -> Status {
        return start_network_time_sync(*clock);
    };
    // The monitor's time function owns a share of the clock, so the clock cannot go away while the
    // monitor may still ask for the time.
    s.create_station_monitor = [](std::shared_ptr<NetworkTime> clock) {
        return std::make_shared<stations::StationMonitor>([clock] { return clock->corrected_now(); });
    };
    s.start_station_monitor = [](const std::shared_ptr<stations::StationMonitor>& monitor) -> Status {
        // The worker runs for the rest of the process; it is stopped and joined
        // when the program's statics are destroyed.
        static std::mutex started_lock;
        // Owns the started streams beyond this call. A stream held only in a local variable would
        // be destroyed as soon as the entry returned.
        static std::vector<std::unique_ptr<stations::StationStream>> started;
        auto stream = stations::StationStream::start(monitor);
        // A failed start returns here, before anything is stored or the world-wide sources are
        // installed; start-up then aborts with this error.
        if (!stream) return std::move(stream).take_error();
        // Guards only the shared vector; the stream has been started before the lock is taken.
        std::lock_guard lock(started_lock);
        started.push_back(std::move(stream).value());
        // The world-wide station sources start on the main page's first request.
        stations::install_gq_station_client(stations::gq_client_settings_from_endpoints());
        stations::install_global_station_receiver(stations::global_station_receiver_settings());
        return {};
    };
}

// The feed tasks and the DMDATA client.
void wire_feeds_and_dmdata(Subsystems& s) {
    // One HTTP client serves every map feed (per-request time-outs; connections reused).
    auto feed_http = std::make_shared<std::shared_ptr<HttpClient>>();
    auto http_for_feeds = [feed_http] {
        // The client is made on first use, so the certificate file is read from the endpoints when
        // a feed starts and not while the entries are being wired.
        if (!*feed_http) *feed_http = std::make_shared<HttpClient>(HttpClientOptions{endpoints().ca_file()});
        return *feed_http;
    };
    s.spawn_trem_feed = [http_for_feeds](const AppHandle& app) {
        auto hub = app->state<feeds::MapFeedHub>();
        if (!hub) return;
        auto settings = feeds::TremFeedSettings::from_endpoints();
        if (!settings) {
            // Unusable settings cost this one feed and a log line; the entry returns nothing, so
            // the set-up goes on to the other feeds.
            kWiringLog.line("failed to start the TREM feed: " + settings.error());
            return;
        }
        feeds::spawn_trem_feed(hub, http_for_feeds(), std::move(settings).value());
    };
    // Uses the client that the TREM feed may already have created, or creates it if that feed did
    // not get so far.
    s.spawn_map_feed_workers = [http_for_feeds](const AppHandle& app) {
        if (auto hub = app->state<feeds::MapFeedHub>())
            feeds::spawn_map_feed_workers(hub, http_for_feeds(), feeds::MapFeedWorkerSettings::from_endpoints());
    };
    s.spawn_wolfx_eew_socket = [](const AppHandle& app) {
        if (auto hub = app->state<feeds::MapFeedHub>())
            feeds::spawn_wolfx_eew_socket(hub, feeds::wolfx_socket_settings(endpoints()));
    };
    s.spawn_feed_health_task = [](const AppHandle& app) {
        if (auto hub = app->state<feeds::MapFeedHub>()) feeds::spawn_feed_health_task(app->shell_handle(), hub);
    };
    // Puts the stored settings and the key into the managed state, from which the socket task
    // spawned next works.
    s.load_dmdata_settings = [](const AppHandle& app) {
        if (auto state = app->state<dmdata::Dmdata>())
            dmdata::load_dmdata_startup_state(*state, dmdata::dmdata_settings_path(), dmdata::load_dmdata_api_key());
    };
    s.spawn_dmdata_socket = [](const AppHandle& app) {
        auto state = app->state<dmdata::Dmdata>();
        if (!state) return;
        dmdata::DmdataHost host{app->shell_handle(), app->state<feeds::MapFeedHub>(), nullptr};
        // The host starts with an empty clock function, which is replaced only when the
        // NetworkTime state exists. The captured pointer keeps that clock alive for the socket
        // task.
        if (auto clock = app->state<NetworkTime>()) host.corrected_now = [clock] { return clock->corrected_now(); };
        dmdata::spawn_dmdata_socket(std::move(state), std::move(host), dmdata::dmdata_session_settings(endpoints()));
    };
}

// The locale, the preferences and lightweight mode's recovery and listeners.
void wire_preferences_and_lightweight(Subsystems& s) {
    // The locale comes from the stored preferences and not from the App, so the argument is
    // ignored; the set-up calls this before it translates names for the notification identity and
    // the tray.
    s.choose_startup_locale = [](const AppHandle&) { choose_startup_locale(system_preferences_store()); };
    s.load_preferences = [](const AppHandle&) -> std::optional<nlohmann::json> {
        auto loaded = load_app_preferences(system_preferences_store());
        // A failed load and a stored null both become "no preferences", so the caller skips the
        // notification settings in either case and sees no error.
        if (!loaded || loaded->is_null()) return std::nullopt;
        return std::move(loaded).value();
    };
    s.load_eew_notification_prefs = [](const AppHandle& app, const nlohmann::json& preferences) {
        alerting::load_eew_notification_prefs(app, preferences);
    };
    s.recover_lightweight_mode = [](const AppHandle& app) {
        alerting::load_lightweight_config(*app);
        // Cleared after the configuration is loaded, so a run begins with this flag off whatever
        // the configuration holds.
        if (auto state = app->state<alerting::LightweightModeState>()) state->selfDetectedEnabled = false;
    };
    s.on_lightweight_events_state = [](const AppHandle& app, const std::string&, const nlohmann::json& payload) {
        alerting::on_lightweight_events_state(*app, payload);
    };
    // The listener holds the sending end of the "map-feed-update" hand-over; the
    // queue closes (and the consumer ends) when the last copy of these hooks goes.
    auto map_feed = std::make_shared<alerting::MapFeedSender>();
    s.on_map_feed_update = [map_feed](const AppHandle& app, const std::string&, const nlohmann::json& payload) {
        alerting::on_map_feed_update(*app, *map_feed->queue(), payload);
    };
    // Gives the consumer the queue itself and not the sender, so that the consumer does not
    // prolong the sender's life.
    s.start_lightweight_event_consumer = [map_feed](const AppHandle& app) -> Status {
        return alerting::start_lightweight_event_consumer(app, map_feed->queue());
    };
    s.start_lightweight_eew_poller = [](const AppHandle& app) -> Status {
        return alerting::start_lightweight_eew_poller(app);
    };
}

// The tray, the main window and the window events.
void wire_tray_and_windows(Subsystems& s) {
    // Needs the facilities registered earlier, since the tray is kept there and takes its
    // autostart entry from them.
    s.build_tray_menu = [](const AppHandle& app) -> Result<shell::TrayMenu> {
        auto facilities = app->facilities();
        if (!facilities) return fail("tray facilities unavailable");
        // The tray is created on the first request and then reused. Keeping it in the facilities
        // lets on_tray_menu_event reach the same object that built the menu.
        if (!facilities->tray) {
            facilities->tray = std::make_shared<MainTray>(app->shell_handle(), facilities->autostart, tray_hooks(app));
            if (auto created = facilities->tray->create(); !created) return std::move(created).take_error();
        }
        return facilities->tray->build_tray_menu();
    };
    s.on_tray_menu_event = [](const AppHandle& app, const std::string& item) {
        auto facilities = app->facilities();
        // An item that arrives before the tray exists is ignored.
        if (facilities && facilities->tray) facilities->tray->on_tray_menu_event(item);
    };
    // Takes a fresh snapshot on each call, so an exit request is judged by the mode at that moment
    // and not by the one at start-up.
    s.lightweight_mode_enabled = [](const AppHandle& app) {
        return alerting::lightweight_config_snapshot(*app).enabled;
    };
    s.set_background_alerting = [](const App& app, bool on) {
        if (auto state = app.state<alerting::LightweightModeState>()) state->standbyActive = on;
    };
    s.stop_window_audio = [](const App& app, const std::string& window) { alerting::stop_window_audio(app, window); };
    s.show_standby_page = [](const AppHandle& app) { return show_standby_page(*app); };
    s.build_main_window = [](const AppHandle& app) { return build_main_window(app); };
    // Without a monitor, facilities or folders there is nothing to restore into or from, and the
    // entry reports success, so no error line is written. The folder lookup's result is passed on
    // as it is, failure included.
    s.restore_local_station_metadata = [](const AppHandle& app) -> Status {
        auto monitor = app->state<stations::StationMonitor>();
        auto facilities = app->facilities();
        if (!monitor || !facilities || !facilities->folders) return {};
        return stations::restore_station_metadata_into(*monitor, facilities->folders->local_data());
    };
    s.leave_lightweight_mode = [](const AppHandle& app) { alerting::leave_lightweight_mode(app); };
    s.on_window_event = [](const AppHandle& app, shell::WindowEvent& event) { on_window_event(app, event); };
    s.claim_current_eew_alert = [](const AppHandle& app) { alerting::claim_current_eew_alert(app); };
    // Returns a string of its own, so callers may keep the text for as long as they like.
    s.translate = [](std::string_view key) { return std::string(translate(key)); };
}

// Clearing local data and the exit.
void wire_clearing_and_exit(Subsystems& s) {
    // Clearing local data switches the client off, then deletes the key; the
    // state stops showing a key once it is gone.
    s.reset_dmdata_credentials = [](const AppHandle& app) {
        if (auto state = app->state<dmdata::Dmdata>()) dmdata::disable_dmdata_client(*state);
    };
    s.forget_dmdata_api_key = [](const AppHandle& app) -> Status {
        // The stored key is deleted first. If that fails the error is returned and has_key keeps
        // its value, so the state goes on reporting the key that is still there.
        if (auto forgotten = dmdata::forget_dmdata_api_key(); !forgotten) return forgotten;
        if (auto state = app->state<dmdata::Dmdata>()) {
            // has_key is part of the state guarded by this lock, and the lock is held only for the
            // change, not during the deletion.
            std::lock_guard lock(state->lock);
            state->inner.has_key = false;
        }
        return {};
    };

    s.stop_global_station_receiver = [](const AppHandle&) { stations::stop_global_station_receiver(); };
    // The exit passes its own close budget, so the time given to closing the socket is set by the
    // caller and not by the session.
    s.stop_dmdata_socket = [](const AppHandle& app) {
        if (auto state = app->state<dmdata::Dmdata>()) dmdata::stop_dmdata_socket(*state, dmdata::kExitCloseBudget);
    };
    s.shutdown_local_services = [](const AppHandle& app) {
        if (auto local = app->state<services::LocalServices>()) services::shutdown_local_services(*local);
    };
    // Stopping the logger takes the network clock as well, so nothing is done unless both states
    // are present.
    s.stop_debug_logger = [](const AppHandle& app) {
        auto logger = app->state<DebugLogger>();
        auto clock = app->state<NetworkTime>();
        if (logger && clock) stop_debug_logger(*logger, *clock);
    };
}

}  // namespace

// Builds the full table in independent groups; they share no captured objects with one another, so
// their order is free. Start-up calls entries such as create_network_time without testing them
// first, so a new entry has to be assigned in one of these groups.
Subsystems default_subsystems() {
    Subsystems s;
    wire_clock_and_station_monitor(s);
    wire_feeds_and_dmdata(s);
    wire_preferences_and_lightweight(s);
    wire_tray_and_windows(s);
    wire_clearing_and_exit(s);
    return s;
}

}  // namespace quorvel::app
