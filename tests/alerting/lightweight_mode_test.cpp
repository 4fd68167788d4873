// Switching lightweight mode: the configuration under its lock, the delayed park
// and preview with their generation guard, and leaving the mode.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alerting/lightweight_mode.hpp"
#include "alerting/lightweight_window.hpp"
#include "lightweight_fixture.hpp"

namespace quorvel::alerting {
namespace {

namespace fs = std::filesystem;

using LightweightModeTest = test::LightweightFixture;

// Long enough for a pending park (300 ms) to have been handed to the loop.
void after_park_delay() { std::this_thread::sleep_for(kLightweightParkDelay + std::chrono::milliseconds(200)); }

TEST_F(LightweightModeTest, AFailedSaveKeepsTheConfigurationInMemoryAsItWas) {
    LightweightAppearance look;
    look.theme = "ocean";
    // Above the range on purpose: the volume is limited to 1.0 before it is stored. The returned
    // configuration holds the limited value, and the file must contain the same.
    look.soundVolume = 3;
    auto stored = update_lightweight_config(*app, false, look);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->appearance.theme, "ocean");
    EXPECT_DOUBLE_EQ(stored->appearance.soundVolume, 1.0);
    EXPECT_EQ(test::read_file(config_file()), lightweight_config_file_text(*stored));

    // Puts a plain file where the folder belongs, so the folder cannot be created and the save
    // must fail. The comparison after it shows that memory is changed only once the file has been
    // written.
    fs::remove_all(dir.path() / "config");
    test::write_file(dir.path() / "config", "not a folder");
    auto failed = update_lightweight_config(*app, true, LightweightAppearance{});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("无法创建应用配置目录：")) << failed.error();
    EXPECT_EQ(lightweight_config_snapshot(*app), *stored);
}

TEST_F(LightweightModeTest, ParkClosesTheAuxiliaryWindowsAndParksTheMainPage) {
    open_window("main", "index.html#/map");
    open_window("settings", "settings.html");
    open_window("developer-settings", "developer-settings.html");
    open_window(kLightweightEewLabel, "lightweight-eew.html?payload=e30");
    open_window(kLightweightPreviewLabel, "lightweight-eew.html?payload=e30");
    ASSERT_TRUE(update_lightweight_config(*app, true, std::nullopt));
    // Read after the mode was switched on and passed along, because the park acts only if the
    // number it was given is still the current one when it runs.
    const auto generation = standby().generation.load();
    on_main([&] { park_main_webview_for_lightweight(app, generation); });
    // The two lightweight windows stay because they are what the mode shows. Only the settings
    // windows are closed, and the main window is kept but hidden.
    EXPECT_EQ(shell->window_labels(),
              (std::vector<std::string>{"lightweight-eew", "lightweight-preview", "main"}));
    auto main = shell->window("main");
    EXPECT_EQ(main->page, "/lightweight-standby.html");
    EXPECT_FALSE(main->visible);
    // The route is the part of "index.html#/map" after the hash, saved so that the page can come
    // back to the same place.
    EXPECT_EQ(standby().saved_route(), "/map");

    // A stale generation, or the mode off, parks nothing.
    open_window("settings", "settings.html");
    on_main([&] { park_main_webview_for_lightweight(app, generation + 1); });
    ASSERT_TRUE(update_lightweight_config(*app, false, std::nullopt));
    on_main([&] { park_main_webview_for_lightweight(app, generation); });
    EXPECT_TRUE(shell->window("settings"));
}

TEST_F(LightweightModeTest, AWakeWithinTheDelayLeavesTheMainWindowShown) {
    open_window("main");
    ASSERT_TRUE(update_lightweight_config(*app, true, std::nullopt));
    // Only schedules the park, 300 ms ahead. The wake in the next line falls inside that time and
    // must make the pending park do nothing.
    spawn_lightweight_preview(app, false);
    app::wake_main_window_from_standby(*app);
    // The sleep covers the timer and the empty `on_main` covers the loop. Without both, the checks
    // could run before a wrong park had its chance to happen.
    after_park_delay();
    on_main();
    auto main = shell->window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->page, "index.html");

    // Without a wake the park happens.
    spawn_lightweight_preview(app, false);
    after_park_delay();
    on_main();
    EXPECT_EQ(shell->window("main")->page, "/lightweight-standby.html");
}

TEST_F(LightweightModeTest, LeavingWhileOffStillClosesTheLightweightWindowsAndRestoresMainWithoutWriting) {
    open_window("main");
    // Hidden without being parked, so its visibility at the end can only come from leaving the
    // mode.
    ASSERT_TRUE(shell->set_window_visible("main", false));
    open_window(kLightweightEewLabel, "lightweight-eew.html?payload=e30");
    open_window(kLightweightPreviewLabel, "lightweight-eew.html?payload=e30");
    on_main([&] { leave_lightweight_mode(app); });
    // The restore of the main window can go on after `leave_lightweight_mode` has returned, so the
    // checks must wait for it.
    settle();
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(shell->window("main")->visible);
    // The mode was off already, so there is no change to save and no file may appear.
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(LightweightModeTest, LeavingTurnsTheModeOffAndBringsTheParkedPageBack) {
    open_window("main", "index.html#/weather");
    ASSERT_TRUE(update_lightweight_config(*app, true, std::nullopt));
    on_main([&] { park_main_webview_for_lightweight(app, standby().generation.load()); });
    ASSERT_EQ(shell->window("main")->page, "/lightweight-standby.html");
    on_main([&] { leave_lightweight_mode(app); });
    settle();
    EXPECT_FALSE(lightweight_config_snapshot(*app).enabled);
    EXPECT_NE(test::read_file(config_file()).find("\"enabled\": false"), std::string::npos);
    auto main = shell->window("main");
    // The page is put together from the saved route "/weather", hence the leading slash that the
    // address first opened did not have.
    EXPECT_EQ(main->page, "/index.html#/weather");
    EXPECT_TRUE(main->visible);
}

TEST_F(LightweightModeTest, LeavingWithAFailingSaveChangesNoWindow) {
    // This save has to succeed, so that the mode is on when the later one fails. Only afterwards
    // is the folder replaced by a file.
    ASSERT_TRUE(update_lightweight_config(*app, true, std::nullopt));
    open_window("main", "/lightweight-standby.html");
    ASSERT_TRUE(shell->set_window_visible("main", false));
    open_window(kLightweightEewLabel, "lightweight-eew.html?payload=e30");
    fs::remove_all(dir.path() / "config");
    test::write_file(dir.path() / "config", "not a folder");
    // Drops the entries from opening and hiding the windows above. The single entry expected below
    // then proves two things: one error line was written, and no window operation took place.
    forget_recorded();
    on_main([&] { leave_lightweight_mode(app); });
    settle();
    EXPECT_TRUE(lightweight_config_snapshot(*app).enabled);
    EXPECT_TRUE(shell->window(kLightweightEewLabel));
    EXPECT_FALSE(shell->window("main")->visible);
    auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("line: failed to exit lightweight mode: 无法创建应用配置目录：")) << lines[0];
}

}  // namespace
}  // namespace quorvel::alerting
