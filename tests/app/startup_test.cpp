// The run function and the post-build set-up, driven with the headless shell:
// the order of everything up to the event loop, the three grades of failure,
// exit, and the hand-over of a second launch.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "feeds/map_feeds.hpp"
#include "app/first_run_reset.hpp"
#include "startup_harness.hpp"

namespace quorvel::app {
namespace {

using test::StartupHarness;
using test::TempDir;

// Pins the complete start and stop sequence of a first start in an empty home, then checks what
// the run left behind: the managed states, the tray, the main window and the files.
TEST(Startup, RunsEveryStepInOrderUpToTheEventLoopAndTheExitHandler) {
    TempDir home;
    StartupHarness harness(home.path());
    ASSERT_EQ(harness.run(), 0);

    // The list is compared as a whole, so a missing, extra or moved entry fails the test. No
    // preferences are set and no station file exists, which is why load_preferences has no
    // follow-up call and the station-metadata step has no restore call. The first-run reset stands
    // before the locale and the preferences, so those are read after old files have been removed.
    const std::vector<std::string> expected = {
        "step:start-time",
        "step:network-time",
        "create_network_time 1700000000123",
        "start_network_time_sync",
        "step:station-monitor",
        "create_station_monitor",
        "start_station_monitor",
        "step:facility:single-instance",
        "step:facility:window-state",
        "step:facility:autostart",
        "step:facility:opener",
        "step:facility:notifications",
        "step:facility:processes",
        "step:managed-states",
        "step:handlers",
        "step:context",
        "step:shell",
        "step:setup",
        "step:setup:map-feed-tasks",
        "spawn_trem_feed",
        "spawn_map_feed_workers",
        "spawn_wolfx_eew_socket",
        "spawn_feed_health_task",
        "step:setup:dmdata",
        "load_dmdata_settings",
        "spawn_dmdata_socket",
        "step:setup:first-run-reset",
        "step:setup:locale",
        "choose_startup_locale",
        "step:setup:notification-identity",
        "step:setup:eew-notification-settings",
        "load_preferences",
        "step:setup:lightweight-recovery",
        "recover_lightweight_mode",
        "step:setup:lightweight-listeners",
        "start_lightweight_event_consumer",
        "step:setup:lightweight-poller",
        "start_lightweight_eew_poller",
        "step:setup:tray",
        "build_tray_menu",
        "step:setup:main-window",
        "build_main_window",
        "step:setup:station-metadata",
        "step:setup:done",
        "step:event-loop",
        "step:exit:stop-global-station-receiver",
        "stop_global_station_receiver",
        "step:exit:shutdown-local-services",
        "shutdown_local_services",
        "step:exit:stop-dmdata-socket",
        "stop_dmdata_socket",
        "step:exit:stop-debug-logger",
        "stop_debug_logger",
    };
    EXPECT_EQ(harness.entries(), expected);
    EXPECT_TRUE(harness.error_lines.empty());
    EXPECT_TRUE(harness.error_box->shown.empty());
    // The opening flag must be set while the window is being built and cleared once the build is
    // over; the second half is checked further down.
    EXPECT_TRUE(harness.opening_flag_during_build);

    auto app = harness.ready_app;
    ASSERT_TRUE(app);
    // The names are compared in order, so a state that is added or moved in the start-up needs a
    // matching change here.
    EXPECT_EQ(app->managed_state_names(),
              (std::vector<std::string>{"DebugLogger", "DiagnosticsExportState", "NetworkTime", "LocalServices",
                                        "CloudTtsState", "AppAudioState", "LightweightModeState",
                                        "EewNotificationState", "MainWindowStandbyState", "StationMonitor",
                                        "MapFeedHub", "Dmdata", "StationReactionDetector"}));
    // The clock in the registry is the one the station monitor holds.
    EXPECT_EQ(app->state<NetworkTime>(), harness.monitor_clock);
    ASSERT_TRUE(app->state<stations::StationMonitor>());
    EXPECT_FALSE(app->state<app::MainWindowStandbyState>()->opening);
    // The spawn and poller entries of the harness do nothing but record, so these two flags must
    // be set by the start-up itself and not by the entries.
    EXPECT_TRUE(app->state<feeds::MapFeedHub>()->tasks_started());
    EXPECT_TRUE(app->state<alerting::LightweightModeState>()->pollerStarted);

    auto tray = harness.shell->tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "quorvel-main-tray");
    EXPECT_EQ(tray->tooltip, "雀维天气");
    auto main = harness.shell->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->page, "index.html");
    // The home was empty, so this run performed the first-run reset and wrote the marker that
    // makes later starts skip it.
    EXPECT_EQ(test::read_file(home.path() / "config/com.quorvel.weather" / kResetMarkerName), "pre3\n");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data/applications/com.quorvel.weather.desktop"));
}

TEST(Startup, PreferencesFeedTheNotificationSettingsWhenTheyLoad) {
    TempDir home;
    StartupHarness harness(home.path());
    // An object with an empty section is enough, because the entry that would read it is replaced
    // by a recorder.
    harness.preferences = nlohmann::json{{"ui", nlohmann::json::object()}};
    ASSERT_EQ(harness.run(), 0);
    auto calls = harness.subsystem_calls();
    auto loaded = std::find(calls.begin(), calls.end(), "load_preferences");
    ASSERT_NE(loaded, calls.end());
    // Step names are filtered out of this list, so the two calls are neighbours although the trace
    // may report steps between them. Reading one past the match is valid because the exit
    // handler's calls follow.
    EXPECT_EQ(*(loaded + 1), "load_eew_notification_prefs");
}

// Fatal failures of the set-up: one line, one message box, status 1, no event loop.
TEST(Startup, FatalSetUpFailuresAreReportedOnceAndEndWithoutTheEventLoop) {
    // Each case names the entry that fails, the mode in which that entry is reached, and something
    // that would come later in a run that went on.
    struct Case {
        const char* entry;
        bool lightweight;
        const char* never_called;
    };
    // The standby page is shown only when lightweight mode is on, and the main window is built
    // only when it is off, so the last case needs the flag.
    const Case cases[] = {
        {"build_tray_menu", false, "build_main_window"},
        {"build_main_window", false, "step:setup:station-metadata"},
        {"show_standby_page", true, "step:setup:station-metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir home;
        StartupHarness harness(home.path());
        harness.lightweight_enabled = c.lightweight;
        harness.fail_entry(c.entry, "boom in " + std::string(c.entry));
        EXPECT_EQ(harness.run(), kStartupFailureStatus);
        // The console line and the message box carry the same text, and each must appear exactly
        // once.
        EXPECT_EQ(harness.error_lines,
                  (std::vector<std::string>{"failed to open main window: boom in " + std::string(c.entry)}));
        ASSERT_EQ(harness.error_box->shown.size(), 1u);
        EXPECT_EQ(harness.error_box->shown[0].first, "雀维天气");
        EXPECT_EQ(harness.error_box->shown[0].second, "failed to open main window: boom in " + std::string(c.entry));
        EXPECT_FALSE(harness.called(c.never_called));
        EXPECT_FALSE(harness.called("step:event-loop"));
        // A failed set-up must not leave a window open, since no event loop would ever serve it.
        EXPECT_TRUE(harness.shell->window_labels().empty());
    }
}

// The reset deletes stored files, so a failure half-way has to stop the start before anything
// reads the configuration. Without the marker, the next start tries the reset again.
TEST(Startup, AFailedFirstRunResetIsFatalAndLeavesNoMarker) {
    TempDir home;
    StartupHarness harness(home.path());
    auto config = home.path() / "config/com.quorvel.weather";
    // A folder where a file is expected cannot be deleted as a file.
    std::filesystem::create_directories(config / "weather-provider.json" / "inside");
    // A second file that the reset would also remove. It must still be there at the end, which
    // shows that the reset stopped at the error instead of going on to the other files.
    test::write_file(config / "preferences.v1.enc.json", "{}");
    EXPECT_EQ(harness.run(), kStartupFailureStatus);
    ASSERT_EQ(harness.error_lines.size(), 1u);
    // This is the system's text for EISDIR, passed on without a file name.
    EXPECT_EQ(harness.error_lines[0], "failed to open main window: Is a directory (os error 21)");
    // The locale step comes directly after the reset, so its absence shows that the set-up ended
    // there.
    EXPECT_FALSE(harness.called("choose_startup_locale"));
    EXPECT_FALSE(std::filesystem::exists(config / kResetMarkerName));
    EXPECT_TRUE(std::filesystem::exists(config / "preferences.v1.enc.json"));
}

// A thread that cannot be started, or a context that cannot be built, aborts:
// one line, no message box, status 101.
TEST(Startup, ThreadAndContextFailuresAbortWithOneLineAndNoMessageBox) {
    struct Case {
        const char* entry;
        const char* line;
    };
    // The two threads started before the shell exists get a sentence of context in front of the
    // error. The two started during the set-up pass the error text on unchanged.
    const Case cases[] = {
        {"start_network_time_sync", "failed to start the network time thread: no thread"},
        {"start_station_monitor", "failed to start AnyShake station monitor: no thread"},
        {"start_lightweight_event_consumer", "no thread"},
        {"start_lightweight_eew_poller", "no thread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir home;
        StartupHarness harness(home.path());
        harness.fail_entry(c.entry, "no thread");
        EXPECT_EQ(harness.run(), kStartupAbortStatus);
        EXPECT_EQ(harness.error_lines, (std::vector<std::string>{c.line}));
        // Unlike the failures above that end with the failure status, an abort writes its line and
        // shows no box.
        EXPECT_TRUE(harness.error_box->shown.empty());
        EXPECT_FALSE(harness.called("step:event-loop"));
    }

    TempDir home;
    StartupHarness harness(home.path());
    // Replaces the harness's builder after construction, which works because the options are read
    // when run is called. The step after the context is the shell, so that step must be absent.
    harness.options.build_context = []() -> Result<AppContext> { return fail("broken table"); };
    EXPECT_EQ(harness.run(), kStartupAbortStatus);
    EXPECT_EQ(harness.error_lines, (std::vector<std::string>{"failed to build the application context: broken table"}));
    EXPECT_FALSE(harness.called("step:shell"));
}

TEST(Startup, NonFatalFailuresWriteOneLineAndStartAllTheSame) {
    TempDir home;
    StartupHarness harness(home.path());
    // The options store a plain pointer to this object, so it has to stay alive while run is
    // working.
    test::FailingDesktopEntries entries;
    harness.options.platform.desktop_entries = &entries;
    // A later start: the first-run reset (which removes stored station metadata) is done.
    test::write_file(home.path() / "config/com.quorvel.weather" / kResetMarkerName, "pre3\n");
    // The file has to exist for the restore entry to be called at all. Its broken content plays no
    // part, because the replaced entry returns the registered failure without reading it.
    test::write_file(home.path() / "data/com.quorvel.weather/station-metadata/seiscomp_xml.xml", "<broken");
    harness.fail_entry("restore_local_station_metadata", "无法读取台站 XML：bad");
    EXPECT_EQ(harness.run(), 0);
    // Both lines appear in the order of the set-up: the notification identity comes before the
    // station metadata.
    EXPECT_EQ(harness.error_lines,
              (std::vector<std::string>{
                  "failed to register Quorvel notification identity: Permission denied (os error 13)",
                  "failed to restore local station metadata: 无法读取台站 XML：bad",
              }));
    EXPECT_TRUE(harness.error_box->shown.empty());
    EXPECT_TRUE(harness.called("step:event-loop"));
}

// Losing the single-instance check costs the hand-over but not the program: one line is written
// and the event loop is still reached.
TEST(Startup, WithoutASingleInstanceSocketTheProgramStillStarts) {
    TempDir home;
    StartupHarness harness(home.path());
    harness.options.platform.runtime_folder = []() -> Result<std::filesystem::path> { return fail("no folder"); };
    EXPECT_EQ(harness.run(), 0);
    EXPECT_EQ(harness.error_lines,
              (std::vector<std::string>{"failed to set up the single running instance: no folder"}));
    EXPECT_TRUE(harness.called("step:event-loop"));
}

// The counterpart of the previous restore failure: with no stored file the entry is not called, so
// a fresh installation starts without an error line.
TEST(Startup, WithoutAStoredStationFileNothingIsRestoredOrReported) {
    TempDir home;
    StartupHarness harness(home.path());
    EXPECT_EQ(harness.run(), 0);
    EXPECT_FALSE(harness.called("restore_local_station_metadata"));
    EXPECT_TRUE(harness.error_lines.empty());
}

// With the mode on, the program has a tray but no window, so an exit request without a code must
// not end it, while a request with a code must.
TEST(Startup, LightweightModeStartsInTheTrayAndRefusesAnExitWithoutCode) {
    TempDir home;
    StartupHarness harness(home.path());
    harness.lightweight_enabled = true;
    harness.exit_when_ready = false;
    harness.options.on_ready = [&](const AppHandle& app) {
        harness.ready_app = app;
        app->shell().request_exit(std::nullopt);  // refused: the tray keeps the process
        // Posted to the main loop, so it runs after the refused request has been dealt with. Had
        // that request been accepted, the loop could end before this work is reached.
        app->shell().run_on_main([&, app] {
            harness.record("still running");
            app->shell().request_exit(0);  // an explicit quit proceeds
        });
    };
    EXPECT_EQ(harness.run(), 0);
    EXPECT_TRUE(harness.called("show_standby_page"));
    EXPECT_FALSE(harness.called("build_main_window"));
    EXPECT_TRUE(harness.shell->window_labels().empty());
    EXPECT_TRUE(harness.shell->tray());
    auto entries = harness.entries();
    auto running = std::find(entries.begin(), entries.end(), "still running");
    auto stopped = std::find(entries.begin(), entries.end(), "stop_debug_logger");
    // If the marker entry is missing, find returns the end of the list, which is not less than any
    // position, so the comparison also fails in that case.
    EXPECT_LT(running, stopped);
}

// Closing the last window asks for an exit without a code. With the mode off this ends the run
// with 0; with it on the request is refused and the run goes on.
TEST(Startup, ClosingTheLastWindowEndsTheProcessUnlessLightweightModeIsOn) {
    for (bool lightweight : {false, true}) {
        SCOPED_TRACE(lightweight);
        TempDir home;
        StartupHarness harness(home.path());
        harness.exit_when_ready = false;
        harness.options.on_ready = [&](const AppHandle& app) {
            if (lightweight) {
                // Lightweight mode switched on while the main window is open.
                auto state = app->state<alerting::LightweightModeState>();
                // The state is changed after the set-up, when the main window already exists.
                // Setting the harness flag instead would have led to the standby page and left no
                // window to close.
                alerting::store_lightweight_config(*state, alerting::LightweightConfig{true, {}});
            }
            harness.shell->close_window("main");
            // Only a process kept alive by lightweight mode needs an explicit quit.
            if (lightweight) app->shell().request_exit(7);
        };
        // The codes tell the two ways out apart: 7 can come only from the explicit request, so a 0
        // in lightweight mode would mean that closing the window had ended the process.
        EXPECT_EQ(harness.run(), lightweight ? 7 : 0);
        EXPECT_TRUE(harness.called("stop_debug_logger"));
    }
}

TEST(Startup, ExitRequestWithoutCodeIsRefusedOnlyInLightweightMode) {
    EXPECT_TRUE(exit_may_proceed(std::nullopt, false));
    EXPECT_FALSE(exit_may_proceed(std::nullopt, true));
    EXPECT_TRUE(exit_may_proceed(0, true));
    // A restart also carries a code, so it is let through in lightweight mode just like a quit.
    EXPECT_TRUE(exit_may_proceed(kRestartExitCode, true));
}

// Runs two instances in one process on the same home, and so on the same runtime folder. The
// second must notify the first and return, and the first must bring its window forward.
TEST(Startup, ASecondLaunchHandsOverAndEndsAtOnce) {
    TempDir home;
    StartupHarness first(home.path());
    first.exit_when_ready = false;
    std::promise<AppHandle> ready;
    // Setting a promise twice throws, so this relies on the callback being called once per run.
    first.options.on_ready = [&](const AppHandle& app) { ready.set_value(app); };
    std::promise<void> handed_over;
    // The harness has replaced this entry with a recorder, so the real one is fetched from the
    // defaults to bring the window back.
    auto bring_back = default_subsystems().leave_lightweight_mode;
    first.options.subsystems.leave_lightweight_mode = [&](const AppHandle& app) {
        // Hides the window first, so that finding it visible later proves that it was brought
        // back. If hiding fails, the lambda returns early and the wait for handed_over below runs
        // out.
        ASSERT_TRUE(app->shell().set_window_visible("main", false));
        bring_back(app);
        handed_over.set_value();
    };
    // run blocks until the program ends, so the first instance needs a thread of its own. The
    // lambdas refer to locals of this test, which stay valid because the test collects the result
    // before it returns.
    std::future<int> first_code = std::async(std::launch::async, [&] { return first.run(); });
    // Waits until the first instance is ready. Without this the second could become the running
    // instance itself.
    auto first_app = ready.get_future().get();

    StartupHarness second(home.path());
    second.options.platform.arguments = {"--anything", "ignored"};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second.run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(second.called("step:handed-over"));
    // The second launch ends before any managed state is created, so it does not build up the
    // program a second time.
    EXPECT_FALSE(second.called("step:managed-states"));

    EXPECT_EQ(handed_over.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The main window is brought forward by an opening thread of its own.
    auto standby = first_app->state<app::MainWindowStandbyState>();
    // Polls up to 500 times with a pause of 10 ms, about 5 seconds in all, until the opening flag
    // is cleared and the window has the focus.
    for (int i = 0; i < 500 && (standby->opening || !first.shell->window("main")->focused); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(first.shell->window("main")->visible);
    EXPECT_TRUE(first.shell->window("main")->focused);
    first_app->shell().request_exit(0);
    // Also waits for the first run to finish, which has to happen before the third launch starts
    // on the same folder.
    EXPECT_EQ(first_code.get(), 0);

    // With the first instance gone, a new launch is the running instance again.
    StartupHarness third(home.path());
    EXPECT_EQ(third.run(), 0);
    EXPECT_FALSE(third.called("step:handed-over"));
    EXPECT_TRUE(third.called("step:event-loop"));
}

}  // namespace
}  // namespace quorvel::app
