#pragma once
// What start-up, the run loop and exit call of the subsystems, as replaceable
// functions. `default_subsystems()` gives the program's own; tests replace single
// entries to record the order or to inject failures. The program's own entries
// are wired in subsystem_wiring.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/app.hpp"
#include "core/subsystem_hooks.hpp"
#include "app/lifecycle.hpp"
#include "app/network_time.hpp"
#include "shell/shell.hpp"
#include "stations/station_monitor.hpp"
#include "support/result.hpp"

namespace quorvel::app {

// The members inherited from SubsystemHooks are the ones the application core
// also calls after start-up; start-up calls them too (opening the main window,
// loading the preferences, exit).
struct Subsystems : SubsystemHooks {
    // Before the shell exists.
    std::function<std::shared_ptr<NetworkTime>(std::int64_t start_unix_ms,
                                                        std::chrono::steady_clock::time_point monotonic)>
        create_network_time;
    // Starts the clock's synchronisation thread once; an error is a thread that could not start.
    std::function<Status(const std::shared_ptr<NetworkTime>&)> start_network_time_sync;
    std::function<std::shared_ptr<stations::StationMonitor>(std::shared_ptr<NetworkTime>)>
        create_station_monitor;
    // Starts the thread "anyshake-station-monitor".
    std::function<Status(const std::shared_ptr<stations::StationMonitor>&)> start_station_monitor;

    // Post-build set-up, in the order the set-up calls them.
    std::function<void(const AppHandle&)> spawn_trem_feed;
    // The seven map-feed workers, in their fixed order (one per NIED layer, then
    // "snet", "kma", "palert"); they share the NIED route tables and S-Net state.
    std::function<void(const AppHandle&)> spawn_map_feed_workers;
    std::function<void(const AppHandle&)> spawn_wolfx_eew_socket;
    std::function<void(const AppHandle&)> spawn_feed_health_task;
    // Reads "dmdata.v1.json" and the DMDATA key into the Dmdata state (silent on failure).
    std::function<void(const AppHandle&)> load_dmdata_settings;
    std::function<void(const AppHandle&)> spawn_dmdata_socket;
    std::function<void(const AppHandle&)> choose_startup_locale;
    // The preferences document, or none when there is none or it cannot be loaded.
    std::function<std::optional<nlohmann::json>(const AppHandle&)> load_preferences;
    std::function<void(const AppHandle&)> recover_lightweight_mode;
    std::function<void(const AppHandle&, const std::string& window, const nlohmann::json& payload)>
        on_lightweight_events_state;
    std::function<void(const AppHandle&, const std::string& window, const nlohmann::json& payload)> on_map_feed_update;
    // Start the consumer of "map-feed-update" and the lightweight poller threads.
    std::function<Status(const AppHandle&)> start_lightweight_event_consumer;
    std::function<Status(const AppHandle&)> start_lightweight_eew_poller;
    std::function<Result<shell::TrayMenu>(const AppHandle&)> build_tray_menu;
    std::function<void(const AppHandle&, const std::string& item_id)> on_tray_menu_event;
    std::function<Status(const AppHandle&)> show_standby_page;
    // Restores a stored station-metadata import; runs only when the stored file exists.
    std::function<Status(const AppHandle&)> restore_local_station_metadata;

    // A second launch, or a click on the tray icon.
    std::function<void(const AppHandle&)> leave_lightweight_mode;
    std::function<void(const AppHandle&, shell::WindowEvent& event)> on_window_event;

    // Exit, in this order: stop_global_station_receiver, shutdown_local_services,
    // stop_dmdata_socket, stop_debug_logger.
    std::function<void(const AppHandle&)> stop_global_station_receiver;
    // Closes the DMDATA socket (close frame and socket deletion), waiting a bounded time.
    std::function<void(const AppHandle&)> stop_dmdata_socket;
};

Subsystems default_subsystems();

}  // namespace quorvel::app
