/*
 * Checks the tray menu through a headless shell: its items and labels, and what a click on each
 * item sets off. MainTray gets its surroundings from outside, so the fixture passes in a fake
 * autostart and hooks that write their names into a list; a test sets the state, clicks or calls
 * the event handler, and compares the list, the errors and the check marks. The native locale is
 * shared by the whole process, so each test that changes it has to put it back. The last test uses
 * a shell that blocks, to check that relabelling does not wait for the main thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/native_i18n.hpp"
#include "app/preferences.hpp"
#include "app/tray.hpp"
#include "platform/autostart.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/scoped_environment.hpp"
#include "shell/headless_shell.hpp"
#include "test_support.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class FakeAutostart final : public platform::Autostart {
public:
    Result<bool> is_enabled() override {
        if (read_error) return fail(*read_error);
        return enabled;
    }
    // A refused change leaves the stored state alone, so a later read still gives the old value,
    // as with a real registration that could not be written.
    Status set_enabled(bool value) override {
        if (write_error) return fail(*write_error);
        enabled = value;
        return {};
    }
    bool enabled = false;
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
};

class TrayTest : public ::testing::Test {
protected:
    // Read when the fixture is constructed, before SetUp switches to Chinese, so TearDown can
    // restore what was there.
    NativeLocale saved_locale = current_native_locale();
    std::shared_ptr<shell::HeadlessShell> shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{});
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();

    bool lightweight = false;
    // Empty means that the test does not care, and the hook then answers that the window is
    // visible. An error inside stands for a shell that cannot tell.
    std::optional<Result<bool>> visible;
    Status lightweight_update;
    std::vector<std::string> calls;
    std::vector<std::string> errors;

    void SetUp() override { store_current_native_locale(NativeLocale::zh_cn); }
    void TearDown() override { store_current_native_locale(saved_locale); }

    // The hooks point back to the fixture and read its fields at each call, so a test can change
    // the state after the tray has been made.
    TrayHooks hooks() {
        TrayHooks hooks;
        hooks.lightweight_enabled = [this] { return lightweight; };
        hooks.leave_lightweight_mode = [this] {
            calls.push_back("leave");
            // Leaving the mode also clears the flag, so a menu rebuilt afterwards shows the item
            // unchecked.
            lightweight = false;
        };
        hooks.update_lightweight_config = [this](bool enabled) -> Status {
            calls.push_back(enabled ? "update on" : "update off");
            // The mode changes only when the update succeeds, so after a failure the tray must
            // still see the old state.
            if (lightweight_update) lightweight = enabled;
            return lightweight_update;
        };
        hooks.spawn_lightweight_preview = [this] { calls.push_back("preview"); };
        hooks.spawn_main_window_restore = [this] { calls.push_back("restore"); };
        hooks.wake_main_window_from_standby = [this] { calls.push_back("wake"); };
        hooks.main_window_visible = [this]() -> Result<bool> {
            calls.push_back("visible?");
            return visible.value_or(Result<bool>(true));
        };
        hooks.hide_main_window = [this]() -> Status {
            calls.push_back("hide");
            return {};
        };
        hooks.report_error = [this](const std::string& line) { errors.push_back(line); };
        return hooks;
    }

    std::shared_ptr<MainTray> make_tray() { return std::make_shared<MainTray>(shell, autostart, hooks()); }

    // Clicks the items in turn on the shell's main loop, then lets the loop end.
    int click(std::initializer_list<const char*> items) {
        // The clicks are queued and handled once run starts. The exit request is queued behind
        // them, so the loop ends after all of them, and the code 77 shows that this request ended
        // it.
        for (const char* item : items) shell->click_tray_item(item);
        shell->run_on_main([this] { shell->request_exit(77); });
        return shell->run();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        // Needs a tray that has been created; without one there is no menu to read.
        auto menu = shell->tray();
        for (const auto& item : menu->items) out.push_back(item.separator ? "---" : item.text);
        return out;
    }

    std::vector<bool> checks() const {
        // Items 3 and 4 are the lightweight and the autostart item, the only two with a check
        // mark. The order has to match the menu checked in the first test.
        auto items = shell->tray()->items;
        return {items[3].checked, items[4].checked};
    }
};

TEST_F(TrayTest, ShowsTheFiveItemsWithTheirIdsAndKinds) {
    auto tray = make_tray();
    ASSERT_TRUE(tray->rebuild_main_tray());  // before the icon exists: nothing happens
    EXPECT_FALSE(shell->tray());

    ASSERT_TRUE(tray->create());
    auto menu = *shell->tray();
    EXPECT_EQ(menu.id, "quorvel-main-tray");
    EXPECT_EQ(menu.tooltip, "雀维天气");
    std::vector<std::string> ids;
    for (const auto& item : menu.items) ids.push_back(item.separator ? "---" : item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"tray-open", "tray-toggle-visibility", "---", "tray-lightweight",
                                             "tray-autostart", "---", "tray-quit"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"打开主界面", "显示/隐藏", "---", "轻量模式", "开机启动", "---", "退出"}));
    // Positions 2 and 5 are separators and are left out here.
    for (std::size_t i : {0u, 1u, 6u}) EXPECT_FALSE(menu.items[i].checkable);
    EXPECT_TRUE(menu.items[3].checkable);
    EXPECT_TRUE(menu.items[4].checkable);
    EXPECT_EQ(checks(), (std::vector<bool>{false, false}));

    // Unknown autostart state shows unchecked; lightweight mode shows its state.
    lightweight = true;
    autostart->read_error = "registry gone";
    // The new state becomes visible only through a rebuild, because the shell keeps the menu as it
    // was last shown.
    ASSERT_TRUE(tray->rebuild_main_tray());
    EXPECT_EQ(checks(), (std::vector<bool>{true, false}));
}

TEST_F(TrayTest, ChangingTheLocaleRelabelsEveryItemAndTheTooltip) {
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    std::vector<std::string> titles;
    // Changing the locale has two effects to carry out: rebuilding the tray and setting the window
    // title. Here the first goes to the real tray and the second is recorded.
    NativeLocaleTargets targets{[&] { return tray->rebuild_main_tray(); },
                                [&](const std::string& title) -> Status {
                                    titles.push_back(title);
                                    return {};
                                }};
    ASSERT_TRUE(set_native_locale(NativeLocale::en, targets));
    EXPECT_EQ(shell->tray()->tooltip, "Quorvel Weather");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Open main window", "Show / hide", "---",
                                                 "Lightweight mode (EEW only)", "Launch at startup", "---", "Quit"}));
    // Exactly one title change is expected for one change of the locale.
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvel Weather"}));
}

TEST_F(TrayTest, TheEnvironmentLanguageChoosesTheItemsAtStartUp) {
    test::TempDir home;
    test::ScopedEnvironment environment;
    // Points the preferences at an empty folder, so that no stored language can take part in the
    // choice.
    environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    environment.set("XDG_DATA_HOME", (home.path() / "data").string());
    // Cleared so that the language settings of the machine running the test have no influence.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) environment.clear(name);
    // The list is tried from left to right: French is passed over, Japanese is the first language
    // that is accepted, and English is not reached.
    environment.set("LANGUAGE", "fr:ja:en");

    EXPECT_EQ(choose_startup_locale(system_preferences_store()), NativeLocale::ja);
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    EXPECT_EQ(shell->tray()->tooltip, "雀维天気");
    EXPECT_EQ(texts(), (std::vector<std::string>{"メイン画面を開く", "表示／非表示", "---", "軽量モード（EEWのみ）",
                                                 "自動起動", "---", "終了"}));
}

TEST_F(TrayTest, TheAutostartItemFlipsTheRegistrationAndShowsTheRealState) {
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    EXPECT_EQ(click({"tray-autostart"}), 77);
    EXPECT_TRUE(autostart->enabled);
    // The check mark is compared after the click, so the menu must have been rebuilt from the new
    // registration state.
    EXPECT_EQ(checks(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(errors.empty());

    EXPECT_TRUE(tray->apply_autostart(false));
    EXPECT_FALSE(autostart->enabled);
    autostart->write_error = "access denied";
    // This prefix is added by apply_autostart. A click on the item puts a second, English prefix
    // in front of it, as the next test shows.
    EXPECT_EQ(tray->apply_autostart(true).error(), "无法更新开机启动：access denied");
}

TEST_F(TrayTest, AFailedAutostartChangeIsReportedAndTheCheckMarkStays) {
    // Starts enabled, so the click tries to switch the registration off. The refused write keeps
    // it on, and the mark must stay set.
    autostart->enabled = true;
    autostart->write_error = "access denied";
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    click({"tray-autostart"});
    EXPECT_EQ(errors, (std::vector<std::string>{"failed to update autostart registration: 无法更新开机启动：access denied"}));
    EXPECT_EQ(checks(), (std::vector<bool>{false, true}));
}

TEST_F(TrayTest, TheAutostartItemWritesTheXdgEntry) {
    test::TempDir home;
    test::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", home.path().string());
    // Built by hand instead of with make_tray, because this test needs the real XDG registration
    // in place of the fake one.
    auto tray = std::make_shared<MainTray>(
        shell,
        std::make_shared<platform::XdgAutostart>(platform::desktop_entries(), home.path() / "autostart",
                                                 "/opt/q/quorvel", "Quorvel Weather"),
        hooks());
    ASSERT_TRUE(tray->create());
    click({"tray-autostart"});
    EXPECT_TRUE(fs::exists(home.path() / "autostart" / "com.quorvel.weather.desktop"));
    // The mark now comes from reading the entry file back, so this covers both the write and the
    // read.
    EXPECT_EQ(checks(), (std::vector<bool>{false, true}));
}

TEST_F(TrayTest, ShowOrHideBringsTheWindowBackOrHidesIt) {
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    struct Case {
        const char* name;
        bool lightweight;
        bool main_exists;
        std::optional<Result<bool>> visible;
        std::vector<std::string> calls;
    };
    // Lightweight mode is looked at first and then whether the window exists; only when it does is
    // its visibility asked for. If the answer is hidden or an error, the window is restored, so an
    // unclear state brings it up rather than hiding it.
    const std::vector<Case> cases = {
        {"lightweight mode on", true, true, std::nullopt, {"leave"}},
        {"no main window", false, false, std::nullopt, {"restore"}},
        {"visible", false, true, Result<bool>(true), {"visible?", "hide"}},
        {"hidden", false, true, Result<bool>(false), {"visible?", "restore"}},
        {"unknown", false, true, Result<bool>(fail("no answer")), {"visible?", "restore"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        lightweight = c.lightweight;
        visible = c.visible;
        // The window remains between cases, so each case puts it into the state it needs.
        if (c.main_exists) {
            shell->open_window("main");
        } else {
            shell->close_window("main");
        }
        tray->on_tray_menu_event("tray-toggle-visibility");
        EXPECT_EQ(calls, c.calls);
    }
    calls.clear();
    // Opening from the menu and activating the icon both leave lightweight mode without asking for
    // visibility, even though the mode is off at this point. The unknown id adds no call, hence
    // two entries for three events.
    tray->on_tray_menu_event("tray-open");
    tray->on_icon_activated();
    tray->on_tray_menu_event("tray-unknown");
    EXPECT_EQ(calls, (std::vector<std::string>{"leave", "leave"}));
}

TEST_F(TrayTest, TheLightweightItemSwitchesTheModeAndRebuildsTheMenu) {
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    click({"tray-lightweight"});
    // The window is woken before the setting is changed, and the preview follows only after the
    // change has succeeded.
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "update on", "preview"}));
    EXPECT_EQ(checks(), (std::vector<bool>{true, false}));

    calls.clear();
    tray->on_tray_menu_event("tray-lightweight");
    // Switching off shares the first two calls and ends with leaving the mode instead of the
    // preview.
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "update off", "leave"}));
    EXPECT_EQ(checks(), (std::vector<bool>{false, false}));

    calls.clear();
    // The mode is off again here, so the click tries to switch it on. The failed update must stop
    // the sequence: no preview follows, and the error is reported once.
    lightweight_update = fail("disk full");
    tray->on_tray_menu_event("tray-lightweight");
    EXPECT_EQ(calls, (std::vector<std::string>{"wake", "update on"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"failed to update lightweight mode: disk full"}));
}

TEST_F(TrayTest, QuitEndsTheProgramEvenInLightweightMode) {
    // A plain exit request is refused while lightweight mode keeps the tray alive.
    shell->on_exit_requested([](std::optional<int> code) { return code.has_value(); });
    // Refused by the callback above because it carries no code, so the program is still there for
    // the quit item to end.
    shell->request_exit(std::nullopt);
    lightweight = true;
    auto tray = make_tray();
    ASSERT_TRUE(tray->create());
    // The quit item must ask for an exit with a code, because the callback would refuse a request
    // without one.
    shell->click_tray_item("tray-quit");
    EXPECT_EQ(shell->run(), 0);
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// A shell whose main thread is busy: showing the tray waits until released.
class BusyMainThreadShell final : public shell::Shell {
public:
    void post_to_channel(const std::string&, shell::ChannelId, std::string) override {}
    void emit_event(const std::string&, const std::string&, std::string) override {}
    // Runs the work at once on the calling thread; there is no main loop in this shell.
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {}; }
    // Announces its arrival and then waits. The wait gives up the mutex, so the test can set
    // released meanwhile. The tooltip is stored after the wait, so the list shows the order in
    // which menus were really shown.
    Status show_tray(shell::TrayMenu menu, std::function<void(const std::string&)>, std::function<void()>) override {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        tooltips.push_back(menu.tooltip);
        return {};
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int entered = 0;
    std::vector<std::string> tooltips;
};

TEST(TrayWhileTheMainThreadIsBusy, ARelabelDoesNotWaitAndTheNewestMenuIsShownLast) {
    const NativeLocale saved = current_native_locale();
    store_current_native_locale(NativeLocale::zh_cn);
    auto shell = std::make_shared<BusyMainThreadShell>();
    // The hooks are left empty, so the menu has to be built without them.
    auto tray = std::make_shared<MainTray>(shell, std::make_shared<FakeAutostart>(), TrayHooks{});

    std::thread creating([&] { EXPECT_TRUE(tray->create().ok()); });
    {
        std::unique_lock lock(shell->mutex);
        // Waiting for the arrival in show_tray makes sure that the first menu already has its
        // Chinese labels before the locale changes.
        ASSERT_TRUE(shell->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shell->entered == 1; }));
    }
    store_current_native_locale(NativeLocale::en);
    auto relabel = std::async(std::launch::async, [&] { return tray->rebuild_main_tray(); });
    // The result is kept and checked later, because the blocked thread must first be released and
    // joined whatever the outcome.
    const bool returned = relabel.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard lock(shell->mutex);
        shell->released = true;
    }
    shell->changed.notify_all();
    creating.join();
    EXPECT_TRUE(returned) << "the relabel waited for the busy main thread";
    EXPECT_TRUE(relabel.get().ok());
    // The first menu is shown with the old label and the newest one comes last. As the relabel
    // returns while showing is still blocked, the thread that is already showing the menu has to
    // pick up the newer one.
    EXPECT_EQ(shell->tooltips, (std::vector<std::string>{"雀维天气", "Quorvel Weather"}));
    // This test does not use the fixture, so it has to restore the locale itself.
    store_current_native_locale(saved);
}

}  // namespace
}  // namespace quorvel::app
