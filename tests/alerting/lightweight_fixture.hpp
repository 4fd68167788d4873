/*
 * Builds an application on a headless shell and runs the shell's loop on a thread of its own, as
 * long as the test lasts. Window operations and error lines arrive as text in one list guarded by
 * a mutex, which the tests read as a copy. Work that must happen on the loop goes through
 * `on_main`, which also serves to wait for everything queued earlier. The destructor first lets a
 * running restore finish, then ends the loop and joins its thread before any member is destroyed.
 */
#pragma once
// A running application with the headless shell for the lightweight tests: the
// managed states lightweight mode uses, the configuration folder in a temporary
// folder, every window operation and error line recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerting/lightweight_state.hpp"
#include "core/facilities.hpp"
#include "app/lifecycle.hpp"
#include "startup/subsystems.hpp"
#include "platform/known_folders.hpp"
#include "shell/headless_shell.hpp"
#include "test_support.hpp"

namespace quorvel::test {

// Puts each folder below one base, so nothing is written outside the test's own folder. It only
// forms paths and creates none of them.
class LightweightFolders final : public platform::KnownFolders {
public:
    explicit LightweightFolders(std::filesystem::path base) : base_(std::move(base)) {}
    Result<std::filesystem::path> configuration() const override { return base_ / "config"; }
    Result<std::filesystem::path> local_data() const override { return base_ / "data"; }
    Result<std::filesystem::path> logs() const override { return base_ / "data" / "logs"; }
    Result<std::filesystem::path> downloads() const override { return base_ / "downloads"; }
    Result<std::filesystem::path> temporary() const override { return base_ / "tmp"; }

private:
    std::filesystem::path base_;
};

class LightweightFixture : public ::testing::Test {
protected:
    LightweightFixture() : folders(dir.path()) {
        // Only the window sink is filled. Its entries read "window action url", a form that tests
        // take apart, so changing it here breaks them.
        shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{
            {},
            {},
            [this](const std::string& window, const std::string& action, const std::string& url) {
                record(window + " " + action + " " + url);
            },
        });
        shell->set_monitor(shell::MonitorArea{1920, 1040, 1});
        app = std::make_shared<app::App>(shell);
        app->manage("LightweightModeState", std::make_shared<alerting::LightweightModeState>());
        app->manage("MainWindowStandbyState", std::make_shared<app::MainWindowStandbyState>());

        auto subsystems = app::default_subsystems();
        auto facilities = std::make_shared<app::Facilities>();
        facilities->subsystems = std::make_shared<const app::Subsystems>(subsystems);
        facilities->error_line = [this](const std::string& line) { record("line: " + line); };
        facilities->show_startup_error = [this](const std::string& error) { record("report: " + error); };
        // A plain pointer to a member. It stays valid because `folders` is declared before `app`
        // and so is destroyed after it.
        facilities->folders = &folders;
        app->set_facilities(facilities);
        EXPECT_TRUE(shell->build(shell::ShellSetup{}));
        // Closing the last window asks to exit without a code; only the fixture ends the loop.
        shell->on_exit_requested([](std::optional<int> code) { return code.has_value(); });
        loop = std::thread([this] { shell->run(); });
    }

    // The exit carries a code, which the handler set in the constructor requires. Without the
    // join, destroying a thread that is still joinable would end the whole process.
    ~LightweightFixture() override {
        settle();
        shell->request_exit(0);
        loop.join();
    }

    // Runs `work` on the shell's loop and waits for it; everything queued before
    // it has run by then.
    void on_main(std::function<void()> work = [] {}) {
        // Capturing the locals by reference works because this function does not return before
        // `work` has run. Call it from the test's thread: on the loop's own thread the wait could
        // block the very loop that has to do the work.
        std::promise<void> done;
        shell->run_on_main([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Waits until a restore of the main window has ended and the loop is idle.
    void settle() {
        auto standby = app->state<app::MainWindowStandbyState>();
        // Waits at most 400 times 5 ms, about two seconds, and then goes on without failing the
        // test.
        for (int i = 0; i < 400 && standby->opening.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        on_main();
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return entries;
    }
    void forget_recorded() {
        std::lock_guard lock(mutex);
        entries.clear();
    }

    void open_window(const std::string& label, const std::string& page = "index.html") {
        shell::WindowSpec spec;
        spec.label = label;
        spec.page = page;
        // The assertion only leaves this helper. The calling test goes on after a failure.
        ASSERT_TRUE(shell->open_window(spec));
    }

    alerting::LightweightModeState& state() { return *app->state<alerting::LightweightModeState>(); }
    app::MainWindowStandbyState& standby() { return *app->state<app::MainWindowStandbyState>(); }
    // Must match `LightweightFolders::configuration`, which places the configuration in the same
    // "config" folder.
    std::filesystem::path config_file() const { return dir.path() / "config" / "lightweight-mode.v1.json"; }

    // The order of these members matters: `folders` is built from the path of `dir`, and the
    // folder must outlive everything that uses it.
    TempDir dir;
    LightweightFolders folders;
    std::shared_ptr<shell::HeadlessShell> shell;
    std::shared_ptr<app::App> app;
    std::thread loop;
    std::mutex mutex;
    std::vector<std::string> entries;
};

}  // namespace quorvel::test
