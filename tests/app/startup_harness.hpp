/*
 * Supplies a start-up run with substitutes for the folders, the clock, the error box and many
 * subsystem entries. Building a StartupHarness fills its run options with callbacks that point
 * back to the harness; a test then adjusts flags, failures or options and calls run, which blocks
 * until the program ends. During the run the step trace and the replaced entries append to one
 * shared list under a mutex, so the list shows how steps and calls interleave. Afterwards the test
 * reads the list, the error lines and the error box.
 */
#pragma once
// Runs the real start-up with the headless shell, recording every subsystem
// entry it calls, so tests can check the order and inject failures.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_state.hpp"
#include "app/network_time.hpp"
#include "startup/lib.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/headless_shell.hpp"
#include "test_support.hpp"

namespace quorvel::test {

// Places each folder below the given home, so a run with a temporary home starts from an empty
// configuration. The two fail flags are read at each call, which lets a test set them after the
// harness is built.
class TestFolders final : public platform::KnownFolders {
public:
    explicit TestFolders(const std::filesystem::path& home) : home_(home) {}
    Result<std::filesystem::path> configuration() const override {
        if (fail_configuration) return fail("no configuration folder");
        return home_ / "config" / "com.quorvel.weather";
    }
    Result<std::filesystem::path> local_data() const override {
        if (fail_data) return fail("no data folder");
        return home_ / "data" / "com.quorvel.weather";
    }
    Result<std::filesystem::path> logs() const override { return home_ / "data" / "com.quorvel.weather" / "logs"; }
    Result<std::filesystem::path> downloads() const override { return home_ / "Downloads"; }
    Result<std::filesystem::path> temporary() const override { return home_ / "tmp"; }

    bool fail_configuration = false;
    bool fail_data = false;

private:
    std::filesystem::path home_;
};

// Refuses each write but reports no existing entry and accepts removals, so the failed write is
// the one error a start-up can see from it.
class FailingDesktopEntries final : public platform::DesktopEntries {
public:
    Status write(const std::filesystem::path&, const platform::DesktopEntryValues&,
                 const platform::DesktopEntryValues&) override {
        return fail("Permission denied (os error 13)");
    }
    Result<std::optional<std::string>> read(const std::filesystem::path&, const std::string&) override {
        return std::optional<std::string>{};
    }
    Status remove(const std::filesystem::path&) override { return {}; }
};

// Keeps each message instead of showing it, so a test can count the boxes and compare caption and
// text. The lock covers calls from different threads.
class CountingErrorBox final : public platform::ErrorBox {
public:
    void show(const std::string& caption, const std::string& text) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(caption, text);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

// The wall clock stands still, which gives the recorded start time a known value, while the
// monotonic clock is real so that elapsed times still advance.
class FixedTime final : public platform::SystemTime {
public:
    std::int64_t unix_ms() const override { return 1'700'000'000'123; }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

// The callbacks in the options hold a plain pointer to this object, and the options hold plain
// pointers to its members. It must therefore stay in place and outlive the run; the mutex member
// already rules out copying.
struct StartupHarness {
    explicit StartupHarness(const std::filesystem::path& home) : folders(home), home(home) {
        shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{});
        options.shell = shell;
        options.platform.folders = &folders;
        // Desktop entries and process spawning are the real ones, so a run writes an actual entry
        // file that a test can look for.
        options.platform.desktop_entries = &platform::desktop_entries();
        options.platform.processes = &platform::process_spawner();
        options.platform.time = &time;
        options.platform.error_box = error_box;
        options.platform.executable = "/opt/quorvel/quorvel-weather";
        // The folder depends on the home alone. Two harnesses with the same home therefore share
        // it, which is how a second launch finds the first.
        auto runtime = home / "runtime";
        options.platform.runtime_folder = [runtime]() -> Result<std::filesystem::path> {
            std::filesystem::create_directories(runtime);
            return runtime;
        };
        options.build_context = [] {
            return app::build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
        };
        options.error_line = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            error_lines.push_back(line);
        };
        options.trace = [this](std::string_view step) { record("step:" + std::string(step)); };
        // A test that replaces this callback also loses the automatic exit and the stored
        // ready_app, and has to provide for both itself if it needs them.
        options.on_ready = [this](const app::AppHandle& app) {
            ready_app = app;
            if (exit_when_ready) app->shell().request_exit(0);
        };
        options.subsystems = recording_subsystems();
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex);
        calls.push_back(entry);
    }

    // Fails the entry `name` (those that can fail) with `message`.
    void fail_entry(const std::string& name, const std::string& message) { failures[name] = message; }

    // An entry without a registered failure succeeds. The map is read without the lock, so
    // failures have to be registered before run is called.
    Status outcome(const std::string& name) const {
        auto found = failures.find(name);
        if (found == failures.end()) return {};
        return fail(found->second);
    }

    app::Subsystems recording_subsystems() {
        // Starts from the real entries and overwrites some of them; an entry that is not assigned
        // below keeps its real behaviour.
        app::Subsystems s = app::default_subsystems();
        auto plain = [this](const char* name) { return [this, name](const app::AppHandle&) { record(name); }; };
        auto failing = [this](const char* name) {
            // The call is recorded before the outcome is looked up, so an entry that fails still
            // appears in the list.
            return [this, name](const app::AppHandle&) -> Status {
                record(name);
                return outcome(name);
            };
        };
        // The start time becomes part of the recorded text, which proves that the value from the
        // injected clock arrives here. The object itself is real but has default endpoints.
        s.create_network_time = [this](std::int64_t start, std::chrono::steady_clock::time_point monotonic) {
            record("create_network_time " + std::to_string(start));
            return std::make_shared<NetworkTime>(NetworkTimeEndpoints{}, NetworkTimeSettings{}, monotonic, start);
        };
        s.start_network_time_sync = [this](const std::shared_ptr<NetworkTime>&) {
            record("start_network_time_sync");
            return outcome("start_network_time_sync");
        };
        // The monitor's clock function shares ownership of the network time, so the clock lives as
        // long as the monitor. The copy in monitor_clock lets a test check that the registry holds
        // the same object.
        s.create_station_monitor = [this](std::shared_ptr<NetworkTime> clock) {
            record("create_station_monitor");
            monitor_clock = clock;
            return std::make_shared<stations::StationMonitor>([clock] { return clock->corrected_now(); });
        };
        s.start_station_monitor = [this](const std::shared_ptr<stations::StationMonitor>&) {
            record("start_station_monitor");
            return outcome("start_station_monitor");
        };
        s.spawn_trem_feed = plain("spawn_trem_feed");
        s.spawn_map_feed_workers = plain("spawn_map_feed_workers");
        s.spawn_wolfx_eew_socket = plain("spawn_wolfx_eew_socket");
        s.spawn_feed_health_task = plain("spawn_feed_health_task");
        s.load_dmdata_settings = plain("load_dmdata_settings");
        s.spawn_dmdata_socket = plain("spawn_dmdata_socket");
        s.choose_startup_locale = plain("choose_startup_locale");
        s.load_preferences = [this](const app::AppHandle&) -> std::optional<nlohmann::json> {
            record("load_preferences");
            return preferences;
        };
        s.load_eew_notification_prefs = [this](const app::AppHandle&, const nlohmann::json&) {
            record("load_eew_notification_prefs");
        };
        // Sets the mode from the harness flag instead of any stored setting. The later choice
        // between standby page and main window follows this state.
        s.recover_lightweight_mode = [this](const app::AppHandle& app) {
            record("recover_lightweight_mode");
            auto state = app->state<alerting::LightweightModeState>();
            alerting::store_lightweight_config(*state, alerting::LightweightConfig{lightweight_enabled, {}});
        };
        s.start_lightweight_event_consumer = failing("start_lightweight_event_consumer");
        s.start_lightweight_eew_poller = failing("start_lightweight_eew_poller");
        s.build_tray_menu = [this](const app::AppHandle&) -> Result<shell::TrayMenu> {
            record("build_tray_menu");
            if (auto failed = outcome("build_tray_menu"); !failed) return std::move(failed).take_error();
            shell::TrayMenu menu;
            menu.items = {{"quit", "退出"}};
            return menu;
        };
        s.show_standby_page = failing("show_standby_page");
        // Copied before the entry is overwritten, so that the wrapper below ends in the real
        // builder and not in itself.
        auto build_main = s.build_main_window;
        s.build_main_window = [this, build_main](const app::AppHandle& app) -> Status {
            record("build_main_window");
            // Samples the flag in the middle of the build, because it is cleared again by the time
            // a test can look at it.
            auto standby = app->state<app::MainWindowStandbyState>();
            opening_flag_during_build = standby && standby->opening;
            // A registered failure returns before the real builder runs, so no window is left
            // behind.
            if (auto failed = outcome("build_main_window"); !failed) return failed;
            return build_main(app);
        };
        s.restore_local_station_metadata = failing("restore_local_station_metadata");
        s.leave_lightweight_mode = plain("leave_lightweight_mode");
        s.stop_global_station_receiver = plain("stop_global_station_receiver");
        s.shutdown_local_services = plain("shutdown_local_services");
        s.stop_dmdata_socket = plain("stop_dmdata_socket");
        s.stop_debug_logger = plain("stop_debug_logger");
        return s;
    }

    int run() { return app::run(options); }

    // Returns a copy taken under the lock. The other readers go through it and must not hold the
    // mutex themselves, since it is not recursive.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The recorded entries that are not step names.
    std::vector<std::string> subsystem_calls() const {
        std::vector<std::string> result;
        for (const auto& entry : entries()) {
            if (!entry.starts_with("step:")) result.push_back(entry);
        }
        return result;
    }
    // Compares whole entries: step names need their "step:" prefix, and create_network_time is not
    // found by its bare name because its entry also holds the start time.
    bool called(const std::string& name) const {
        auto all = entries();
        return std::find(all.begin(), all.end(), name) != all.end();
    }

    TestFolders folders;
    std::filesystem::path home;
    FixedTime time;
    std::shared_ptr<CountingErrorBox> error_box = std::make_shared<CountingErrorBox>();
    std::shared_ptr<shell::HeadlessShell> shell;
    app::RunOptions options;
    std::map<std::string, std::string> failures;
    // Empty stands for preferences that did not load; in that case load_eew_notification_prefs is
    // not expected to be called.
    std::optional<nlohmann::json> preferences;
    bool lightweight_enabled = false;
    // When false, the test has to end the run itself or run does not return.
    bool exit_when_ready = true;
    bool opening_flag_during_build = false;
    app::AppHandle ready_app;
    std::shared_ptr<NetworkTime> monitor_clock;  // the clock the station monitor was built with

    // Guards calls and error_lines, which callbacks may extend from different threads.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> error_lines;
};

}  // namespace quorvel::test
