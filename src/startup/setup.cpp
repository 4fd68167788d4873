/*
 * Carries out the steps between building the shell and running its event loop, in one fixed
 * sequence. A step that can end start-up returns a Status, which run() turns into a fatal or an
 * abort failure; the other steps at most write a line and let the sequence go on. The steps do
 * little themselves: they call the subsystem entries from the options and pass along the App,
 * whose managed states must already be registered. Later steps build on earlier ones, as the
 * window step asks for the lightweight mode that the recovery step loaded.
 */
#include "feeds/map_feeds.hpp"
#include "startup/setup.hpp"

#include <nlohmann/json.hpp>

#include "alerting/lightweight_state.hpp"
#include "app/first_run_reset.hpp"
#include "app/notification_identity.hpp"

namespace quorvel::app {
namespace {

// Assigned to the tray menu in create_main_tray, in place of any identifier the menu was built
// with.
constexpr const char* kMainTrayId = "quorvel-main-tray";

// Lives only for one call of set_up_after_build. The callbacks it leaves with the shell therefore
// capture a weak App and copies of the entries, never `this`.
class SetUp {
public:
    SetUp(const AppHandle& app, const RunOptions& options)
        : app_(app), options_(options), subsystems_(options.subsystems) {}

    SetupResult run() {
        start_map_feed_tasks();
        start_dmdata();
        // Comes before the locale and the preferences are read, so those steps see the
        // configuration as the reset left it.
        if (auto reset = first_run_reset(); !reset) return fatal(reset.error());
        step("locale");
        subsystems_.choose_startup_locale(app_);
        register_notification_identity();
        load_eew_notification_settings();
        step("lightweight-recovery");
        // Must precede open_main_window, which chooses between the main window and the standby
        // page by the recovered mode.
        subsystems_.recover_lightweight_mode(app_);
        if (auto started = start_lightweight_listeners(); !started) return abort(started.error());
        if (auto started = start_lightweight_poller(); !started) return abort(started.error());
        if (auto tray = create_main_tray(); !tray) return fatal(tray.error());
        if (auto window = open_main_window(); !window) return fatal(window.error());
        restore_station_metadata();
        step("done");
        return std::monostate{};
    }

private:
    // Prefixes the name so that these steps stand apart from the outer stages: "tray" is traced as
    // "setup:tray".
    void step(std::string_view name) const {
        if (options_.trace) options_.trace(std::string("setup:") + std::string(name));
    }
    void error_line(const std::string& line) const {
        if (options_.error_line) options_.error_line(line);
    }
    static SetupResult fatal(std::string message) {
        return SetupFailure{SetupFailure::Kind::fatal, std::move(message)};
    }
    static SetupResult abort(std::string message) {
        return SetupFailure{SetupFailure::Kind::abort, std::move(message)};
    }

    void start_map_feed_tasks() {
        step("map-feed-tasks");
        auto hub = app_->state<feeds::MapFeedHub>();
        // Only the caller that claims the start goes on, so a repeated set-up does not spawn the
        // feed tasks twice.
        if (!hub || !hub->claim_task_start()) return;
        subsystems_.spawn_trem_feed(app_);
        subsystems_.spawn_map_feed_workers(app_);
        subsystems_.spawn_wolfx_eew_socket(app_);
        subsystems_.spawn_feed_health_task(app_);
    }

    void start_dmdata() {
        // The settings and key are loaded before the socket task is spawned, so the task starts
        // with them in place.
        step("dmdata");
        subsystems_.load_dmdata_settings(app_);
        subsystems_.spawn_dmdata_socket(app_);
    }

    Status first_run_reset() {
        step("first-run-reset");
        return reset_user_configuration_once(*options_.platform.folders);
    }

    // A failed file lookup and a failed write end up in the same Status, so either gives one error
    // line and start-up continues.
    void register_notification_identity() {
        step("notification-identity");
        const auto& platform = options_.platform;
        auto file = notification_identity_file(*platform.folders);
        Status written =
            file ? write_notification_identity(*platform.desktop_entries, *file, subsystems_.translate("app.name"),
                                               application_icon_path(platform.resource_folder), platform.executable)
                 : Status(std::move(file).take_error());
        if (!written) error_line("failed to register Quorvel notification identity: " + written.error());
    }

    void load_eew_notification_settings() {
        step("eew-notification-settings");
        // With no stored preferences the notification settings stay as they were created.
        if (auto preferences = subsystems_.load_preferences(app_)) {
            subsystems_.load_eew_notification_prefs(app_, *preferences);
        }
    }

    Status start_lightweight_listeners() {
        step("lightweight-listeners");
        // The shell keeps these listeners, so they hold the App weakly and do nothing once it has
        // gone.
        std::weak_ptr<App> weak = app_;
        auto on_events_state = subsystems_.on_lightweight_events_state;
        app_->shell().listen("self-detected-presented",
                             [weak, on_events_state](const std::string& window, const nlohmann::json& payload) {
                                 if (auto app = weak.lock()) on_events_state(app, window, payload);
                             });
        auto on_update = subsystems_.on_map_feed_update;
        app_->shell().listen("map-feed-update",
                             [weak, on_update](const std::string& window, const nlohmann::json& payload) {
                                 if (auto app = weak.lock()) on_update(app, window, payload);
                             });
        // Started last, when the listener that passes on the map-feed updates is already
        // registered.
        return subsystems_.start_lightweight_event_consumer(app_);
    }

    Status start_lightweight_poller() {
        step("lightweight-poller");
        auto state = app_->state<alerting::LightweightModeState>();
        // exchange returns the previous value: the first call gets false and starts the poller, a
        // later one gets true and reports success without starting another.
        if (!state || state->pollerStarted.exchange(true)) return {};
        return subsystems_.start_lightweight_eew_poller(app_);
    }

    Status create_main_tray() {
        step("tray");
        auto menu = subsystems_.build_tray_menu(app_);
        if (!menu) return std::move(menu).take_error();
        menu->id = kMainTrayId;
        menu->tooltip = subsystems_.translate("app.name");
        std::weak_ptr<App> weak = app_;
        auto on_item = subsystems_.on_tray_menu_event;
        // The first callback receives the chosen menu item; the second takes no item and leaves
        // lightweight mode.
        auto leave = subsystems_.leave_lightweight_mode;
        return app_->shell().show_tray(
            std::move(menu).value(),
            [weak, on_item](const std::string& item) {
                if (auto app = weak.lock()) on_item(app, item);
            },
            [weak, leave] {
                if (auto app = weak.lock()) leave(app);
            });
    }

    Status open_main_window() {
        step("main-window");
        if (subsystems_.lightweight_mode_enabled(app_)) return subsystems_.show_standby_page(app_);
        auto standby = app_->state<MainWindowStandbyState>();
        // The flag is up exactly while build_main_window runs. The result is held in `built` so
        // that the flag is lowered before a success or an error is returned.
        if (standby) standby->opening = true;
        auto built = subsystems_.build_main_window(app_);
        if (standby) standby->opening = false;
        return built;
    }

    void restore_station_metadata() {
        step("station-metadata");
        auto data = options_.platform.folders->local_data();
        if (!data) {
            error_line("failed to restore local station metadata: 无法确定应用数据目录：" + data.error());
            return;
        }
        std::error_code error;
        // No imported file is the ordinary case and ends the step silently. The error_code
        // overload returns false instead of throwing when the path cannot be examined.
        if (!std::filesystem::exists(*data / "station-metadata" / "seiscomp_xml.xml", error)) return;
        if (auto restored = subsystems_.restore_local_station_metadata(app_); !restored) {
            error_line("failed to restore local station metadata: " + restored.error());
        }
    }

    const AppHandle& app_;
    const RunOptions& options_;
    const Subsystems& subsystems_;
};

}  // namespace

SetupResult set_up_after_build(const AppHandle& app, const RunOptions& options) { return SetUp(app, options).run(); }

}  // namespace quorvel::app
