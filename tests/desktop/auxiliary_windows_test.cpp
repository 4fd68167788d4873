// The auxiliary-window commands on the headless shell, called through the
// dispatcher as the shell hands calls over (after the permission check).

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/dispatcher.hpp"
#include "desktop/auxiliary_windows.hpp"
#include "shell/headless_shell.hpp"

namespace quorvel::desktop {
namespace {

using nlohmann::json;

// Holds an answer as JSON text, so two answers are equal only if the outcome and the exact text
// agree. An error text carries its quotes: error("gone") holds "gone" with the quotation marks
// included.
struct Answered {
    bool ok;
    std::string text;  // the value, or the error as a JSON string
    bool operator==(const Answered&) const = default;
};

// Lets a failed comparison print both answers readably, for example: error "cannot show".
std::ostream& operator<<(std::ostream& out, const Answered& answered) {
    return out << (answered.ok ? "ok " : "error ") << answered.text;
}

Answered ok_null{true, "null"};
Answered error(const std::string& text) { return {false, json(text).dump()}; }

// Runs the shell's loop on a second thread while the test thread sends commands and waits for
// their answers. A window labelled "main" is there from the start; the tests do not open it.
class AuxiliaryWindows : public ::testing::Test {
protected:
    AuxiliaryWindows() {
        // `shell` and `app` have their initialisers below, so both exist before this body starts
        // the thread.
        loop = std::thread([this] { shell->run(); });
    }
    ~AuxiliaryWindows() override {
        // Must come before the join, which waits for run() to return.
        shell->request_exit(0);
        loop.join();
    }

    Answered call(const std::string& command, json args = json::object(), const std::string& window = "main") {
        // Shared with the resolver's callback, because after a timeout call() returns while the
        // command may still hold the callback and answer later.
        auto answered = std::make_shared<std::promise<Answered>>();
        auto future = answered->get_future();
        shell::Resolver resolver(command, [answered](bool ok, std::string text) {
            // A promise takes one value; a second answer to the same call would throw here.
            answered->set_value({ok, std::move(text)});
        });
        EXPECT_TRUE(app::dispatch_ipc_command(app, shell::Invocation{command, window, std::move(args), resolver}));
        // A command that does not answer fails the test instead of hanging it. The text has no
        // JSON quotes, so it equals nothing that error() builds.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return future.get();
    }

    // A user minimising the window; done once the main loop handled it.
    void minimize(const std::string& label) {
        shell->minimize(label);
        std::promise<void> handled;
        // The empty task is queued behind the minimising, so once it has run the loop has dealt
        // with that first.
        shell->run_on_main([&] { handled.set_value(); });
        handled.get_future().wait();
    }

    // Closes the window again after noting it, so each call builds a new one. Were it left open,
    // the next call would only bring it forward, and its old page would be compared.
    std::string settings_page_opened_by(const json& args) {
        EXPECT_EQ(call("open_settings_window", args), ok_null) << args.dump();
        auto window = shell->window(kSettingsWindowLabel);
        shell->close_window(kSettingsWindowLabel);
        return window ? window->page : "(no window)";
    }

    std::shared_ptr<shell::HeadlessShell> shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{});
    std::shared_ptr<app::App> app = std::make_shared<app::App>(shell);
    std::thread loop;
};

TEST_F(AuxiliaryWindows, SettingsSectionOfTheAcceptedFormGoesIntoTheAddressAnythingElseIsDropped) {
    // 26 letters, a hyphen and 12 letters make 39, the longest section accepted here; the list
    // below starts with one of 40.
    const std::string longest = "abcdefghijklmnopqrstuvwxyz-abcdefghijkl";  // 39
    ASSERT_EQ(longest.size(), 39u);
    EXPECT_EQ(settings_page_opened_by({{"section", "map"}}), "settings.html#/settings?section=map");
    EXPECT_EQ(settings_page_opened_by({{"section", "accessibility-performance"}}),
              "settings.html#/settings?section=accessibility-performance");
    EXPECT_EQ(settings_page_opened_by({{"section", longest}}), "settings.html#/settings?section=" + longest);
    // Each sample breaks the form in one way: too long, a capital, a digit, a space, empty, null.
    // The command still succeeds and opens the plain settings page.
    for (const json& section : {json(std::string(40, 'a')), json("Map"), json("m1"), json("a b"), json(""), json()}) {
        EXPECT_EQ(settings_page_opened_by({{"section", section}}), "settings.html#/settings") << section.dump();
    }
    // A section left out altogether counts like a null one.
    EXPECT_EQ(settings_page_opened_by(json::object()), "settings.html#/settings");
}

TEST_F(AuxiliaryWindows, EachWindowIsBuiltCentredAtItsSizesWithItsTitle) {
    // The order matters for the focus check at the end: the EEW test window has to be opened last.
    ASSERT_EQ(call("open_settings_window", {{"section", "map"}}), ok_null);
    ASSERT_EQ(call("open_developer_settings_window"), ok_null);
    ASSERT_EQ(call("open_eew_test_window"), ok_null);
    struct Expected {
        const char* label;
        const char* page;
        const char* title;
        int width, height, min_width, min_height;
    };
    for (const Expected& expected : {
             Expected{"settings", "settings.html#/settings?section=map", "雀维天气 · 设置", 1180, 820, 780, 500},
             Expected{"developer-settings", "developer-settings.html", "雀维天气 · 开发者选项", 1000, 820, 680, 500},
             Expected{"eew-test", "eew-test.html", "雀维天气 · EEW 测试工具", 640, 860, 400, 500},
         }) {
        auto window = shell->window(expected.label);
        ASSERT_TRUE(window) << expected.label;
        EXPECT_EQ(window->page, expected.page);
        EXPECT_EQ(window->title, expected.title);
        EXPECT_EQ(std::tuple(window->width, window->height, window->min_width, window->min_height),
                  std::tuple(expected.width, expected.height, expected.min_width, expected.min_height));
        EXPECT_TRUE(window->resizable && window->decorated && window->visible);
        EXPECT_EQ(window->developer_tools, false);
        EXPECT_TRUE(shell->window_look(expected.label)->centered);
    }
    // The last one built has the focus; the settings web view shares the main one's environment.
    EXPECT_TRUE(shell->window("eew-test")->focused);
    EXPECT_EQ(shell->window("settings")->environment, shell->window("main")->environment);
    // Two missing environments would also compare equal, so the line above proves sharing only
    // together with this one.
    EXPECT_NE(shell->window("settings")->environment, nullptr);
}

TEST_F(AuxiliaryWindows, ASecondCallBringsTheOpenWindowForwardAndKeepsItsPage) {
    ASSERT_EQ(call("open_settings_window", {{"section", "map"}}), ok_null);
    ASSERT_EQ(call("open_eew_test_window"), ok_null);
    minimize("settings");
    // The window is now both minimised and hidden and has lost the focus to the test window, so
    // bringing it forward has three things to undo.
    ASSERT_TRUE(shell->set_window_visible("settings", false));

    EXPECT_EQ(call("open_settings_window", {{"section", "account"}}), ok_null);
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"eew-test", "main", "settings"}));
    auto settings = shell->window("settings");
    // The second call asked for "account", but the page still says "map": the section counts only
    // when the window is built.
    EXPECT_EQ(settings->page, "settings.html#/settings?section=map");
    EXPECT_TRUE(settings->visible && settings->focused);
    EXPECT_FALSE(shell->window_look("settings")->minimized);

    EXPECT_EQ(call("open_eew_test_window"), ok_null);
    EXPECT_TRUE(shell->window("eew-test")->focused);
    // Still three windows, so neither repeated call built another.
    EXPECT_EQ(shell->window_labels().size(), 3u);
}

TEST_F(AuxiliaryWindows, FocusingTheTestMapRestoresShowsAndFocusesTheMainWindow) {
    ASSERT_EQ(call("open_eew_test_window"), ok_null);
    // The test window took the focus when it opened and "main" is now minimised, so the command
    // has to change both.
    minimize("main");
    EXPECT_EQ(call("focus_eew_test_map"), ok_null);
    EXPECT_FALSE(shell->window_look("main")->minimized);
    EXPECT_TRUE(shell->window("main")->focused);
    EXPECT_FALSE(shell->window("eew-test")->focused);
}

TEST_F(AuxiliaryWindows, TheFirstFailingStepOfBringingForwardIsTheAnswer) {
    // Both steps are set to fail at once. The answer names the showing, which shows that it comes
    // before the focusing and that the first error ends the sequence.
    shell->fail_window_operation("set-visible", "cannot show");
    shell->fail_window_operation("focus", "cannot focus");
    minimize("main");
    EXPECT_EQ(call("focus_eew_test_map"), error("cannot show"));
    EXPECT_FALSE(shell->window_look("main")->minimized);  // restored before the failure
    // With showing repaired, the same command gets one step further and reports the focus error.
    shell->fail_window_operation("set-visible", std::nullopt);
    EXPECT_EQ(call("focus_eew_test_map"), error("cannot focus"));
}

TEST_F(AuxiliaryWindows, BuildErrorsAndMissingWebViewAnswersAreTheCommandsErrorsAndOpenNothing) {
    shell->fail_window_operation("open", "a window with label `eew-test` already exists");
    EXPECT_EQ(call("open_eew_test_window"), error("a window with label `eew-test` already exists"));
    // An injected failure stays until it is cleared, so the settings command meets it too. The
    // label in the text is not its own, which shows that the shell's words are passed on
    // unchanged.
    EXPECT_EQ(call("open_settings_window"), error("a window with label `eew-test` already exists"));
    shell->fail_window_operation("open", std::nullopt);

    // Here the shell's own words, "gone" and later "none", do not reach the caller; the command
    // answers with a fixed text for each case.
    shell->fail_window_operation("web-view", "gone");
    EXPECT_EQ(call("open_settings_window", {{"section", "map"}}), error("Main webview closed"));
    shell->fail_window_operation("web-view", std::nullopt);
    shell->fail_window_operation("web-view-environment", "none");
    EXPECT_EQ(call("open_settings_window", {{"section", "map"}}), error("Missing main webview environment"));
    // Only "main" is left, so none of the failed calls left a window behind.
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"main"}));
}

TEST_F(AuxiliaryWindows, OtherWindowsAreRefusedAfterTheArgumentsWereRead) {
    // Opened directly on the shell, as the command under test would refuse this caller. The
    // callers "developer-settings" and "eew-test" used below have no window at all and are refused
    // just the same.
    shell->open_window("settings");
    EXPECT_EQ(call("open_settings_window", {{"section", "map"}}, "settings"),
              error("Only the main window can open settings"));
    EXPECT_EQ(call("open_developer_settings_window", json::object(), "settings"),
              error("Only the main window can open developer settings"));
    EXPECT_EQ(call("open_eew_test_window", json::object(), "developer-settings"),
              error("Only the main window can open the EEW test tool"));
    EXPECT_EQ(call("focus_eew_test_map", json::object(), "eew-test"),
              error("Only the main window can focus the test map"));
    // A section of the wrong type is refused before the caller.
    EXPECT_EQ(call("open_settings_window", {{"section", 5}}, "settings"),
              error("invalid args `section` for command `open_settings_window`: invalid type: integer `5`, "
                    "expected a string"));
    // The refused calls opened nothing: these are the initial window and the one opened at the
    // top.
    EXPECT_EQ(shell->window_labels(), (std::vector<std::string>{"main", "settings"}));
}

}  // namespace
}  // namespace quorvel::desktop
