// The main window's close request, hiding, balanced-memory standby, waking,
// bringing it forward for an alert and restarting, on the headless shell.

#include <gtest/gtest.h>

#include "alerting/app_audio.hpp"
#include "startup/lib.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using test::eventually;
using test::SentEvent;

class LifecycleTest : public test::WindowFixture {
protected:
    // Both helpers use the window without checking that it exists, so main must be open when they
    // are called.
    std::string main_page() { return shell->window("main")->page; }
    bool main_visible() { return shell->window("main")->visible; }

    // A hidden main window showing the map route.
    void hidden_main_on_map() {
        // The part after "#" is the route that parking has to save and waking has to bring back.
        open_main("index.html#/map?layer=snet");
        // A failed ASSERT in a helper leaves only the helper and not the test that called it.
        ASSERT_TRUE(hide_main_window(*app));
    }

    // Waits until every standby timer has had its turn on the loop.
    void let_timers_fire() {
        // The order matters: first sleep past the delay so that the timers are due, then pass an
        // empty task through the loop so that the work they queued is done before the test looks.
        std::this_thread::sleep_for(kStandbyParkDelay + std::chrono::milliseconds(100));
        on_main([] {});
    }
};

// The button on main closes nothing. It sends an event and leaves the decision to the pages, while
// the settings window simply goes away.
TEST_F(LifecycleTest, TheCloseButtonOfMainAsksEveryPageAndOtherWindowsClose) {
    open_main();
    shell->open_window("settings");
    shell->press_close_button("main");
    shell->press_close_button("settings");
    on_main([] {});

    EXPECT_TRUE(shell->window("main"));
    EXPECT_TRUE(main_visible());
    EXPECT_FALSE(shell->window("settings"));
    // Emitted while both windows still existed: every window hears it.
    EXPECT_EQ(sent_events(), (std::vector<SentEvent>{{"main", "main-window-close-requested", "null"},
                                                     {"settings", "main-window-close-requested", "null"}}));

    // The command sends the same event; any window may ask.
    ASSERT_TRUE(request_main_window_close(*app));
    EXPECT_EQ(sent_events().back(), (SentEvent{"main", "main-window-close-requested", "null"}));
}

TEST_F(LifecycleTest, DestroyingAWindowStopsOnlyItsSoundsAndMainAlsoItsLocalRequests) {
    open_main();
    shell->open_window("settings");
    auto audio = app->state<alerting::AppAudioState>();
    // The first * opens the result and the second the shared stop flag, which turns true when the
    // sound has to end. Both clips are named "cue-1", so only the window label keeps them apart.
    auto settings_sound = **audio->register_clip({"settings", "cue-1"});
    auto main_sound = **audio->register_clip({"main", "cue-1"});
    shell->close_window("settings");
    EXPECT_TRUE(settings_sound->load());
    EXPECT_FALSE(main_sound->load());
    // Closing a side window must leave the local services running; they are shut down only when
    // main goes.
    EXPECT_EQ(recorded(), std::vector<std::string>{});

    shell->close_window("main");
    EXPECT_TRUE(main_sound->load());
    EXPECT_EQ(recorded(), std::vector<std::string>{"shutdown_local_services"});
}

// When the audio state is poisoned, closing the window skips the stopping of sounds and still
// completes. The test holds the flag itself, so it can read it without going through the state.
TEST_F(LifecycleTest, APoisonedAudioStateLeavesThePlaybacksAlone) {
    open_main();
    auto audio = app->state<alerting::AppAudioState>();
    auto sound = **audio->register_clip({"main", "cue"});
    audio->poison_for_test();
    shell->close_window("main");
    EXPECT_FALSE(sound->load());
}

TEST_F(LifecycleTest, HidingKeepsThePageAndNeedsTheMainWindow) {
    EXPECT_EQ(hide_main_window(*app).error(), "main window is unavailable");
    open_main("index.html#/settings");
    ASSERT_TRUE(hide_main_window(*app));
    EXPECT_FALSE(main_visible());
    EXPECT_EQ(main_page(), "index.html#/settings");

    // The window is already hidden at this point, yet the operation is asked for again, and its
    // error text comes back unchanged.
    shell->fail_window_operation("set-visible", "hide refused");
    EXPECT_EQ(hide_main_window(*app).error(), "hide refused");
}

// A request goes in two steps: the flags are set and the current alert is claimed at once, while
// the page is swapped only after kStandbyParkDelay.
TEST_F(LifecycleTest, AStandbyRequestParksAHiddenPageAndRevealBringsItsRouteBack) {
    hidden_main_on_map();
    auto requested = request_balanced_memory_standby(app);
    ASSERT_TRUE(requested) << requested.error();
    EXPECT_TRUE(*requested);
    EXPECT_TRUE(standby().standby);
    EXPECT_TRUE(lightweight_state().standbyActive);
    EXPECT_EQ(recorded(), std::vector<std::string>{"claim_current_eew_alert"});
    // Nothing happens before the timer fires.
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");

    ASSERT_TRUE(eventually([&] { return main_page() == "/lightweight-standby.html"; }));
    // What is saved is the text after "#": "index.html#/map?layer=snet" gives "/map?layer=snet".
    EXPECT_EQ(standby().saved_route(), "/map?layer=snet");
    EXPECT_TRUE(standby().standby);
    EXPECT_FALSE(main_visible());

    auto revealed = reveal_main_window_for_alert(app);
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_TRUE(*revealed);
    // Reveal only starts the opening and returns, so the test waits until the opening has ended
    // and the window has the focus.
    ASSERT_TRUE(eventually([&] { return !standby().opening && shell->window("main")->focused; }));
    EXPECT_EQ(main_page(), "/index.html#/map?layer=snet");
    EXPECT_TRUE(main_visible());
    // The route is used up by the return, so a later parking starts from a clean state.
    EXPECT_FALSE(standby().saved_route());
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);
}

// With no "#" in the address nothing is saved, and the page comes back as "/index.html" without a
// bare "#" at its end.
TEST_F(LifecycleTest, AParkedPageWithoutFragmentComesBackWithoutOne) {
    open_main("index.html");
    ASSERT_TRUE(hide_main_window(*app));
    on_main([&] { ASSERT_TRUE(show_standby_page(*app)); });
    EXPECT_FALSE(standby().saved_route());
    spawn_main_window_restore(app);
    ASSERT_TRUE(eventually([&] { return !standby().opening.load(); }));
    EXPECT_EQ(main_page(), "/index.html");
}

TEST_F(LifecycleTest, TwoRequestsOrARequestAndAWakeWithinTheDelayParkNothing) {
    hidden_main_on_map();
    ASSERT_TRUE(request_balanced_memory_standby(app));
    ASSERT_TRUE(request_balanced_memory_standby(app));
    // Each accepted request raises the generation by one, and a timer carries the number of its
    // own request.
    EXPECT_EQ(standby().generation, 2u);
    let_timers_fire();
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);

    ASSERT_TRUE(request_balanced_memory_standby(app));
    // Waking clears both flags at once, so the timer that is still pending finds no standby to
    // carry out.
    wake_main_window_from_standby(*app);
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);
    let_timers_fire();
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");
    EXPECT_FALSE(standby().saved_route());
}

// Two requests within the delay cancel each other, and that must not depend on the order in which
// their timers run. The real timers are still pending after the direct calls, so the test lets
// them fire too and checks the page again.
TEST_F(LifecycleTest, TwoRequestsParkNothingWhicheverTimerFiresFirst) {
    hidden_main_on_map();
    ASSERT_TRUE(request_balanced_memory_standby(app));
    ASSERT_TRUE(request_balanced_memory_standby(app));
    // The second request's timer fires first, then the first's.
    on_main([&] {
        park_main_webview_for_standby(app, 2);
        park_main_webview_for_standby(app, 1);
    });
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);
    let_timers_fire();
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");
}

TEST_F(LifecycleTest, AStaleTimerLeavesAParkedPageAndItsAlertingAlone) {
    hidden_main_on_map();
    ASSERT_TRUE(request_balanced_memory_standby(app));
    ASSERT_TRUE(eventually([&] { return main_page() == "/lightweight-standby.html"; }));
    // The first request got generation 1, so 0 belongs to no live request. Such a timer must not
    // clear the flags of a page that is already parked.
    on_main([&] { park_main_webview_for_standby(app, 0); });
    EXPECT_TRUE(standby().standby);
    EXPECT_TRUE(lightweight_state().standbyActive);
    EXPECT_EQ(main_page(), "/lightweight-standby.html");
}

// No main window is an error, whereas a visible window or lightweight mode is a plain "false". A
// refused request does not raise the generation either, which is why it is still 0.
TEST_F(LifecycleTest, NoStandbyForAVisibleWindowInLightweightModeOrWithoutMain) {
    EXPECT_EQ(request_balanced_memory_standby(app).error(), "main window is unavailable");
    open_main();
    EXPECT_FALSE(*request_balanced_memory_standby(app));
    lightweight = true;
    // The window is hidden first, so that lightweight mode is the only reason left for the
    // refusal.
    ASSERT_TRUE(hide_main_window(*app));
    EXPECT_FALSE(*request_balanced_memory_standby(app));
    EXPECT_EQ(standby().generation, 0u);
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);

    lightweight = false;
    shell->fail_window_operation("is-visible", "no answer from the window");
    EXPECT_EQ(request_balanced_memory_standby(app).error(), "no answer from the window");
}

TEST_F(LifecycleTest, TheTimerParksNothingWhenTheWindowWasShownMeanwhile) {
    hidden_main_on_map();
    const auto generation = standby().generation + 1;
    // The state of a pending request is set by hand and the window shown within one turn of the
    // loop, so nothing can come in between. The generation matches, which leaves the visible
    // window as the only reason not to park.
    on_main([&] {
        standby().generation = generation;
        standby().standby = true;
        lightweight_state().standbyActive = true;
        ASSERT_TRUE(shell->set_window_visible("main", true));
        park_main_webview_for_standby(app, generation);
    });
    EXPECT_EQ(main_page(), "index.html#/map?layer=snet");
    EXPECT_FALSE(standby().standby);
    EXPECT_FALSE(lightweight_state().standbyActive);
}

TEST_F(LifecycleTest, AFailedParkIsReportedAndEndsTheStandby) {
    hidden_main_on_map();
    shell->fail_window_operation("navigate", "web view gone");
    // The request itself succeeds; the navigation fails only when the timer fires. The page does
    // not change in that case, so the test waits for the flag instead.
    ASSERT_TRUE(request_balanced_memory_standby(app));
    ASSERT_TRUE(eventually([&] { return !standby().standby.load(); }));
    EXPECT_FALSE(lightweight_state().standbyActive);
    EXPECT_EQ(recorded().back(), "line: failed to park main webview for balanced standby: web view gone");
}

// The second call finds the standby page, which has no route. Saving again would overwrite the
// real route with nothing.
TEST_F(LifecycleTest, ParkingTwiceKeepsTheRouteOfTheFirstParking) {
    hidden_main_on_map();
    on_main([&] {
        ASSERT_TRUE(show_standby_page(*app));
        ASSERT_TRUE(show_standby_page(*app));
    });
    EXPECT_EQ(standby().saved_route(), "/map?layer=snet");
    EXPECT_EQ(main_page(), "/lightweight-standby.html");
}

// "False" means there is nothing to do. A window that is unfocused, minimised or hidden starts an
// opening, and the test waits for each to end, since a second one is not started while the first
// runs.
TEST_F(LifecycleTest, RevealAnswersFalseOnlyForTheVisibleFocusedWindow) {
    EXPECT_EQ(reveal_main_window_for_alert(app).error(), "main window is unavailable");
    open_main();
    EXPECT_FALSE(*reveal_main_window_for_alert(app));

    shell->open_window("settings");
    ASSERT_TRUE(shell->focus_window("settings"));  // visible, but not focused
    EXPECT_TRUE(*reveal_main_window_for_alert(app));
    ASSERT_TRUE(eventually([&] { return !standby().opening && shell->window("main")->focused; }));

    shell->minimize("main");
    on_main([] {});
    EXPECT_TRUE(*reveal_main_window_for_alert(app));
    ASSERT_TRUE(eventually([&] { return !standby().opening && shell->window("main")->focused; }));
    EXPECT_FALSE(shell->window_look("main")->minimized);

    ASSERT_TRUE(hide_main_window(*app));
    EXPECT_TRUE(*reveal_main_window_for_alert(app));
    ASSERT_TRUE(eventually([&] { return !standby().opening && main_visible(); }));

    shell->fail_window_operation("is-focused", "focus unknown");
    EXPECT_EQ(reveal_main_window_for_alert(app).error(), "focus unknown");
}

TEST_F(LifecycleTest, OnlyOneOpeningRunsAtATime) {
    open_main();
    ASSERT_TRUE(hide_main_window(*app));
    // The flag works as a gate: while it is set, a further restore does nothing. It was set by
    // hand here, so the test also has to clear it.
    standby().opening = true;  // an opening is under way
    spawn_main_window_restore(app);
    // Nothing signals that an opening did not happen, so the test gives a wrong one time to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(main_visible());
    standby().opening = false;
}

TEST_F(LifecycleTest, RestartEndsTheLoopWithTheRestartCode) {
    restart_application(*app);
    // The exit code is read only after the loop's thread has ended, so the two threads cannot race
    // for it.
    loop.join();
    EXPECT_EQ(exit_code, kRestartExitCode);
    // Pins the number itself, so a changed constant is noticed here as well.
    EXPECT_EQ(exit_code, 2147483647);
}

}  // namespace
}  // namespace quorvel::app
