/*
 * Builds a headless application around each test and takes it down again. The constructor first
 * creates the shell and the app, then hangs hooks on the subsystems and facilities, builds the
 * shell and starts its loop last, so a test body begins with everything in place. The hooks add
 * lines to one shared list and the shell's sink adds events to another; tests read both back as
 * copies. Work that has to run on the loop's thread goes through on_main(), and the destructor
 * waits for a window still opening before it stops the loop.
 */
#pragma once
// A running application on the headless shell, without the rest of start-up:
// the managed states the main window needs, the window-event handler, a fake
// monitor, preferences in a temporary folder, and the shell's loop on a thread of
// its own (the "main thread").

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/app_audio.hpp"
#include "alerting/lightweight_state.hpp"
#include "core/facilities.hpp"
#include "app/lifecycle.hpp"
#include "app/main_window.hpp"
#include "startup/subsystems.hpp"
#include "platform/credential_store.hpp"
#include "shell/headless_shell.hpp"
#include "test_support.hpp"

namespace quorvel::test {

struct SentEvent {
    std::string window;
    std::string name;
    std::string payload;
    bool operator==(const SentEvent&) const = default;
};

// Polls `done` until it holds or two seconds passed.
inline bool eventually(const std::function<bool()>& done) {
    // 400 tries with 5 ms between them make the two seconds; time spent inside `done` comes on
    // top.
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return done();
}

class WindowFixture : public ::testing::Test {
protected:
    WindowFixture() {
        shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{
            {},
            [this](const std::string& window, const std::string& name, const std::string& payload) {
                std::lock_guard lock(mutex);
                events.push_back({window, name, payload});
            },
        });
        app = std::make_shared<app::App>(shell);
        app->manage("AppAudioState", std::make_shared<alerting::AppAudioState>());
        app->manage("LightweightModeState", std::make_shared<alerting::LightweightModeState>());
        app->manage("MainWindowStandbyState", std::make_shared<app::MainWindowStandbyState>());

        subsystems = app::default_subsystems();
        // Read at each call, so a test can switch `lightweight` after construction and the app
        // sees the new value.
        subsystems.lightweight_mode_enabled = [this](const app::AppHandle&) { return lightweight.load(); };
        subsystems.shutdown_local_services = [this](const app::AppHandle&) { record("shutdown_local_services"); };
        subsystems.claim_current_eew_alert = [this](const app::AppHandle&) { record("claim_current_eew_alert"); };
        // Brackets the key instead of looking it up: "a.b" gives "[a.b]". Expected texts then do
        // not depend on a translation.
        subsystems.translate = [](std::string_view key) { return "[" + std::string(key) + "]"; };

        auto facilities = std::make_shared<app::Facilities>();
        // The app gets a copy of `subsystems`. Changing the member in a test body does not reach
        // it.
        facilities->subsystems = std::make_shared<const app::Subsystems>(subsystems);
        facilities->error_line = [this](const std::string& line) { record("line: " + line); };
        facilities->show_startup_error = [this](const std::string& error) { record("report: " + error); };
        // The address of a member is handed over, so the facilities must not be used once the
        // fixture is gone.
        facilities->preferences = &preferences;
        facilities->window_state =
            std::make_shared<shell::WindowStateStore>(config_folder / shell::kWindowStateFileName);
        app->set_facilities(facilities);

        shell::ShellSetup setup;
        // The handler holds the app weakly so that it does not keep it alive; an event that comes
        // after the app is gone is dropped.
        setup.on_window_event = [weak = std::weak_ptr<app::App>(app)](shell::WindowEvent& event) {
            if (auto running = weak.lock()) app::on_window_event(running, event);
        };
        EXPECT_TRUE(shell->build(std::move(setup)));
        // `exit_code` is written on the loop's thread without the lock, so read it only after
        // joining `loop`. Until run() returns it stays -1.
        loop = std::thread([this] { exit_code = shell->run(); });
    }

    ~WindowFixture() override {
        // An opening thread reports through this fixture; it must be done first.
        EXPECT_TRUE(eventually([this] { return !standby().opening.load(); }));
        // A test that ended and joined the loop itself leaves nothing to join, and the exit
        // request is skipped too.
        if (loop.joinable()) {
            shell->request_exit(0);
            loop.join();
        }
    }

    // Runs `work` on the shell's loop and waits for it.
    void on_main(std::function<void()> work) {
        std::promise<void> done;
        // Capturing by reference works because on_main() waits for the promise, which is set only
        // after `work` has returned.
        shell->run_on_main([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex);
        calls.push_back(entry);
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<SentEvent> sent_events() {
        std::lock_guard lock(mutex);
        return events;
    }

    // The assertion leaves only this helper; the calling test runs on after a failure unless it
    // checks for one.
    void save_preferences(const nlohmann::json& document) {
        auto saved = app::save_app_preferences(preferences, document, {});
        ASSERT_TRUE(saved) << saved.error();
    }

    // Opens a visible, focused main window on `page`.
    void open_main(const std::string& page = "index.html") {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.page = page;
        spec.width = 1440;
        spec.height = 960;
        ASSERT_TRUE(shell->open_window(spec));
    }

    app::MainWindowStandbyState& standby() { return *app->state<app::MainWindowStandbyState>(); }
    alerting::LightweightModeState& lightweight_state() {
        return *app->state<alerting::LightweightModeState>();
    }

    TempDir dir;
    // The order of these members matters: `config_folder` is made from `dir`, and `preferences`
    // takes `credentials` and reads `config_folder`.
    std::filesystem::path config_folder = dir.path() / "config";
    platform::MemoryCredentialStore credentials;
    app::PreferencesStore preferences{credentials, [this]() -> Result<std::filesystem::path> { return config_folder; }};
    std::shared_ptr<shell::HeadlessShell> shell;
    app::AppHandle app;
    app::Subsystems subsystems;
    std::atomic<bool> lightweight{false};
    // Started in the constructor's body, not here, so the mutex and lists declared below already
    // exist when the loop begins to use them.
    std::thread loop;
    int exit_code = -1;

    // Guards `calls` and `events`, which hooks may fill while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<SentEvent> events;
};

}  // namespace quorvel::test
