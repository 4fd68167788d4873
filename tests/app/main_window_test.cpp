// The main window's size bounds, the opening size from the preferences and the
// monitor, the geometry and resize commands, and reopening the window.

#include <gtest/gtest.h>

#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;
using test::eventually;

// The area is in physical pixels and the last number is the scale: 1920 / 1.25 = 1536 and 1040 /
// 1.25 = 832 in the units of the window sizes below.
const shell::MonitorArea kLaptop{1920, 1040, 1.25};

TEST(WindowSizeReading, TakesAnObjectOrAPairAndRefusesEverythingElse) {
    struct Case {
        json value;
        std::optional<WindowSize> size;
    };
    // The object may hold further members, but the pair must have exactly two entries. Reading
    // checks only that each number is whole and fits 32 unsigned bits: 4294967295 passes and
    // 4294967296 does not. The window's own bounds are applied later.
    const Case cases[] = {
        {{{"width", 1280}, {"height", 800}}, WindowSize{1280, 800}},
        {{{"height", 800}, {"width", 1280}, {"x", "ignored"}}, WindowSize{1280, 800}},
        {json::array({1280, 800}), WindowSize{1280, 800}},
        {json::array({1280, 800, 1}), std::nullopt},
        {json::array({1280}), std::nullopt},
        {{{"width", 1280}}, std::nullopt},
        {{{"width", -1}, {"height", 800}}, std::nullopt},
        {{{"width", 1280.5}, {"height", 800}}, std::nullopt},
        {{{"width", 4294967296}, {"height", 800}}, std::nullopt},
        {{{"width", 4294967295u}, {"height", 800}}, WindowSize{4294967295u, 800}},
        {"1280x800", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_window_size(c.value);
        EXPECT_EQ(read.ok(), c.size.has_value()) << c.value.dump();
        // Both sides are checked before use, so a mismatch is reported by the line above and does
        // not end in reading an empty value.
        if (read && c.size) {
            EXPECT_EQ(*read, *c.size) << c.value.dump();
        }
    }
    EXPECT_EQ(read_window_size(json::array({1280, 800, 1})).error(),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_window_size(json{{"width", 1280}}).error(), "missing field `height`");
}

// The work area is divided by the scale and then held between 960x600 and 16384x16384.
TEST(MainWindowSize, TheLargestSizeFollowsTheWorkAreaWithinTheBounds) {
    EXPECT_EQ(maximum_main_window_size(kLaptop), (WindowSize{1536, 832}));
    // A small screen does not push the maximum below the minimum, so 800x500 is raised to 960x600.
    EXPECT_EQ(maximum_main_window_size(shell::MonitorArea{800, 500, 1}), (WindowSize{960, 600}));
    EXPECT_EQ(maximum_main_window_size(shell::MonitorArea{40000, 30000, 1}), (WindowSize{16384, 16384}));
    // Fractions are cut off: 1999 / 2 gives 999, and 1199 / 2 gives 599, which the lower bound
    // raises to 600.
    EXPECT_EQ(maximum_main_window_size(shell::MonitorArea{1999, 1199, 2}), (WindowSize{999, 600}));
    // With no monitor known, only the upper bound is left.
    EXPECT_EQ(maximum_main_window_size(std::nullopt), (WindowSize{16384, 16384}));
}

// A stored size outside the bounds is dropped and not moved to the nearest allowed one, so the
// caller falls back to the default size.
TEST(MainWindowSize, AStoredSizeCountsOnlyWithinTheBoundsOfItsSetting) {
    auto stored = [](json size, bool unrestricted = false) {
        return stored_window_size(json{{"ui", {{"mainWindowSize", size}, {"unrestrictedWindowSize", unrestricted}}}});
    };
    EXPECT_EQ(stored(json{{"width", 959}, {"height", 600}}), std::nullopt);
    EXPECT_EQ(stored(json{{"width", 960}, {"height", 600}}), (WindowSize{960, 600}));
    EXPECT_EQ(stored(json{{"width", 16385}, {"height", 600}}), std::nullopt);
    EXPECT_EQ(stored(json{{"width", 800}, {"height", 500}}, true), (WindowSize{800, 500}));
    // Lifting the bounds still leaves one rule: a side of 0 does not count as a size.
    EXPECT_EQ(stored(json{{"width", 0}, {"height", 500}}, true), std::nullopt);
    EXPECT_EQ(stored(json::array({1280, 800})), (WindowSize{1280, 800}));
    EXPECT_EQ(stored(json::array({1280, 800, 1})), std::nullopt);
    // Only the JSON value true lifts the bounds.
    EXPECT_EQ(stored_window_size(json{{"ui", {{"mainWindowSize", {800, 500}}, {"unrestrictedWindowSize", "true"}}}}),
              std::nullopt);
    // Preferences of the wrong shape count as having no stored size and are not an error.
    EXPECT_EQ(stored_window_size(json{{"ui", "x"}}), std::nullopt);
    EXPECT_EQ(stored_window_size(json::array()), std::nullopt);
}

TEST(MainWindowSize, TheOpeningPlanLimitsToTheMonitorAndReadsTheSavedMaximisedStateOnlyWithoutASize) {
    // Counts the calls, because the saved state must not even be asked for when a size is stored.
    int asked = 0;
    auto saved_true = [&]() -> std::optional<bool> {
        ++asked;
        return true;
    };
    auto plan = plan_main_window(WindowSize{3000, 2000}, false, kLaptop, saved_true);
    EXPECT_EQ(plan.size, (WindowSize{1536, 832}));
    EXPECT_EQ(plan.minimum, (WindowSize{960, 600}));
    EXPECT_FALSE(plan.maximized);
    EXPECT_EQ(asked, 0);

    // The default is 1440x960. The width fits the laptop's 1536, and the height is cut to its 832.
    plan = plan_main_window(std::nullopt, false, kLaptop, saved_true);
    EXPECT_EQ(plan.size, (WindowSize{1440, 832}));
    EXPECT_TRUE(plan.maximized);

    // Without bounds the small size is kept, and the minimum drops to 1x1, since 960x600 would
    // force the window larger again.
    plan = plan_main_window(WindowSize{800, 500}, true, kLaptop, saved_true);
    EXPECT_EQ(plan.size, (WindowSize{800, 500}));
    EXPECT_EQ(plan.minimum, (WindowSize{1, 1}));

    // With no monitor the default stays whole, and an unknown saved state counts as not maximised.
    plan = plan_main_window(std::nullopt, false, std::nullopt, [] { return std::optional<bool>{}; });
    EXPECT_EQ(plan.size, (WindowSize{1440, 960}));
    EXPECT_FALSE(plan.maximized);
}

class MainWindowTest : public test::WindowFixture {};

TEST_F(MainWindowTest, BuildsFromTheStoredSizeOnTheLaptopMonitor) {
    // The monitor and the preferences have to be in place before the build, which takes the
    // opening size from both.
    shell->set_monitor(kLaptop);
    save_preferences(json{{"ui", {{"mainWindowSize", {{"width", 3000}, {"height", 2000}}}}}});
    ASSERT_TRUE(build_main_window(app));
    auto main = shell->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "[app.name]");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1536, 832));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(960, 600));
    EXPECT_FALSE(main->maximized);

    // The geometry is in the same scaled units as the stored size. Here the window already fills
    // the maximum, so both parts are equal.
    auto geometry = main_window_geometry(*shell);
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(main_window_geometry_json(*geometry).dump(),
              R"({"current":{"width":1536,"height":832},"maximum":{"width":1536,"height":832}})");
}

TEST_F(MainWindowTest, WithoutAStoredSizeTheSavedMaximisedStateCounts) {
    test::write_file(config_folder / ".window-state.json", R"({"main":{"maximized":true}})");
    ASSERT_TRUE(build_main_window(app));
    EXPECT_TRUE(shell->window("main")->maximized);
    // The default width is kept under the maximised state.
    EXPECT_EQ(shell->window("main")->width, 1440);
}

TEST_F(MainWindowTest, UnreadablePreferencesOpenAtTheDefaultSizeWithOneLine) {
    save_preferences(json{{"ui", {{"mainWindowSize", {1280, 800}}}}});
    // Loading the preferences depends on the credential store, so a failed read there makes them
    // unreadable. A width of 1280 was saved, so 1440 shows that the default was used; the build
    // itself still succeeds.
    credentials.fail_on(platform::MemoryCredentialStore::Operation::read, "store locked");
    ASSERT_TRUE(build_main_window(app));
    EXPECT_EQ(shell->window("main")->width, 1440);
    auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("line: failed to load startup window size: ")) << lines[0];
}

TEST_F(MainWindowTest, TheGeometryRoundsThePhysicalSize) {
    EXPECT_EQ(main_window_geometry(*shell).error(), "Main window unavailable");
    shell->set_monitor(shell::MonitorArea{3000, 2000, 1.5});
    open_main();
    // The size is given in physical pixels: 1500 / 1.5 = 1000 and 1000 / 1.5 = 666.67. The current
    // size is rounded to the nearest, 667, while the maximum has its fraction cut off.
    shell->resize_physical("main", {1500, 1000});
    on_main([] {});
    auto geometry = main_window_geometry(*shell);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->current, (WindowSize{1000, 667}));
    EXPECT_EQ(geometry->maximum, (WindowSize{2000, 1333}));

    shell->fail_window_operation("monitor", "monitor query failed");
    EXPECT_EQ(main_window_geometry(*shell).error(), "monitor query failed");
}

TEST_F(MainWindowTest, ResizingChecksTheBoundsAndTheScreen) {
    shell->set_monitor(kLaptop);
    EXPECT_EQ(set_main_window_size(*shell, preferences, {1200, 700}).error(), "Main window unavailable");
    open_main();
    // The window starts in full screen so that a successful resize can be seen to leave it. The
    // refused sizes before that must not alter the width.
    shell->set_fullscreen("main");
    on_main([] {});
    EXPECT_EQ(set_main_window_size(*shell, preferences, {16385, 700}).error(),
              "Window size is outside the allowed range");
    // Within the general bound of 16384 but one more than the laptop's 1536, so the screen limits
    // the size too.
    EXPECT_EQ(set_main_window_size(*shell, preferences, {1537, 700}).error(),
              "Window size is outside the allowed range");
    EXPECT_EQ(set_main_window_size(*shell, preferences, {959, 700}).error(),
              "Window size is outside the allowed range");
    EXPECT_EQ(shell->window("main")->width, 1440);

    ASSERT_TRUE(set_main_window_size(*shell, preferences, {1200, 700}));
    auto main = shell->window("main");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(1200, 700));
    EXPECT_FALSE(shell->window_look("main")->fullscreen);
    EXPECT_TRUE(shell->window_look("main")->centered);

    // The setting is read at each call, so it takes effect on an open window. 3000 is wider than
    // the screen and 200 lower than the usual minimum, which therefore has to drop to 1x1.
    save_preferences(json{{"ui", {{"unrestrictedWindowSize", true}}}});
    ASSERT_TRUE(set_main_window_size(*shell, preferences, {3000, 200}));
    main = shell->window("main");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(3000, 200));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(1, 1));

    // The size asked for is allowed, so the error can only come from leaving the maximised state,
    // which is part of each resize.
    shell->fail_window_operation("maximized", "cannot unmaximise");
    EXPECT_EQ(set_main_window_size(*shell, preferences, {1200, 700}).error(), "cannot unmaximise");
}

TEST_F(MainWindowTest, BackToBoundedSizesASmallWindowGrowsWithinTheScreen) {
    shell->set_monitor(kLaptop);
    open_main();
    // The shell is called directly, since the resize command would refuse 700x400.
    ASSERT_TRUE(shell->set_window_size("main", 700, 400));
    // "False" brings the bounds back. Setting the minimum alone is not enough here: the window is
    // also grown to 960x600 and centred again.
    ASSERT_TRUE(apply_main_window_min_size(*shell, false));
    auto main = shell->window("main");
    EXPECT_EQ(std::pair(main->width, main->height), std::pair(960, 600));
    EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(960, 600));
    EXPECT_TRUE(shell->window_look("main")->centered);
}

TEST_F(MainWindowTest, AReopeningBuildsAMissingWindowAndReportsFailures) {
    // The flag is set as if an opening were under way. open_main_window has to clear it on success
    // and on failure, or later openings would be held back for good.
    standby().opening = true;
    open_main_window(app);
    ASSERT_TRUE(shell->window("main"));
    EXPECT_TRUE(shell->window("main")->focused);
    EXPECT_FALSE(standby().opening);

    shell->close_window("main");
    shell->fail_window_operation("open", "no display");
    standby().opening = true;
    open_main_window(app);
    EXPECT_FALSE(standby().opening);
    EXPECT_EQ(recorded().back(), "report: no display");
}

// The two failures weigh differently: a window that cannot be unminimised is still shown and
// leaves a line, while one that cannot be shown ends the opening with a report.
TEST_F(MainWindowTest, AFailedUnminimiseIsOneLineAndAFailedShowEndsTheOpening) {
    open_main();
    ASSERT_TRUE(shell->set_window_visible("main", false));
    shell->fail_window_operation("unminimize", "stuck");
    open_main_window(app);
    EXPECT_TRUE(shell->window("main")->visible);
    EXPECT_EQ(recorded().back(), "line: failed to unminimize main window: stuck");

    // Passing no text takes the injected failure away, so the report below comes from the show
    // alone.
    shell->fail_window_operation("unminimize", std::nullopt);
    ASSERT_TRUE(shell->set_window_visible("main", false));
    shell->fail_window_operation("set-visible", "cannot show");
    open_main_window(app);
    EXPECT_EQ(recorded().back(), "report: cannot show");
}

}  // namespace
}  // namespace quorvel::app
