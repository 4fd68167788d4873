/*
 * Changes settings in one window and waits for each change to show in another. The main page
 * stores a sample conversation and opens the settings window; the settings page then picks a close
 * behaviour, switches on low-performance mode and clears the conversation, while the main page
 * waits for the three effects in that order. The settings page's answer is kept in a shared JSON
 * value, and the main page's answer starts the delayed task that writes both as one line and
 * requests the exit.
 */
#include "self_tests/settings_self_test.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// Each step waits for the state the previous one leaves on the page before it clicks again. The
// tray button is looked up anew on each check, so an element replaced by a redraw does no harm.
// Clearing needs the label "确认清空" between the two presses. The `&&` chains end in `status()`, so
// `until` resolves with the status text itself, and `context` holds the wording before and after
// the clearing.
constexpr std::string_view kSelfTestSettingsWindowPart = R"JS(
      const connectedAt = await until(() => document.querySelector(".settings-view") && Date.now());
      const section = (document.querySelector(".settings-view") || { dataset: {} }).dataset.section || null;
      const tray = await until(() => {
        const button = document.querySelector('[data-close-behavior="tray"]');
        return button && !button.disabled ? button : null;
      });
      if (tray) tray.click();
      const pressed = await until(() => {
        const button = document.querySelector('[data-close-behavior="tray"]');
        return button && !button.disabled && button.getAttribute("aria-pressed") === "true";
      });
      const error = (document.querySelector(".performance-panel [role=alert]") || {}).textContent || null;
      // Low-performance mode, switched on here; the main page's root follows.
      const lowPerformance = await until(() =>
        document.querySelector('.app-checkbox[name="lowPerformanceMode"] button[aria-checked="false"]:not([disabled])'));
      lowPerformance.click();
      await until(() => document.querySelector('.app-checkbox[name="lowPerformanceMode"] button[aria-checked="true"]'));
      // Then the intelligence section: the card shows the main window's stored
      // conversation and clears it with two presses.
      (await until(() => document.querySelector('a.sidebar-entry[href*="section=intelligence"]'))).click();
      const status = () => (document.querySelector('[data-testid="context-status"]') || {}).textContent || null;
      const clear = () => document.querySelector('[data-testid="clear-context"]');
      const before = await until(() => status() && status().includes("条归纳记录") && !clear().disabled && status());
      clear().click();
      await until(() => clear().textContent.trim() === "确认清空");
      clear().click();
      const after = await until(() => status() === "本地上下文已清空。" && status());
      bridge.emit("quorvel-self-test-settings-window", { connected: connectedAt !== null, section, clicked: tray !== null,
        pressed: pressed === true, error, context: [before, after] });
)JS";

// The conversation is stored before the settings window opens, so its card has something to count
// and clear. The archived one began 90000000 ms (25 hours) ago and was archived 68400000 ms (19
// hours) ago; the current one is a minute old. A failed preference read counts as null and is
// tried again. `conversationCleared` can be a plain `true`, because the emit is reached only after
// the storage key is gone.
constexpr std::string_view kSelfTestSettingsMainPart = R"JS(
    // The conversation an earlier run stored, as the intelligence page keeps it:
    // one archived conversation and one going on. The page itself is never opened.
    const conversationKey = "quorvel.intelligence.context.v1";
    const now = Date.now();
    const exchange = [{ id: 1, role: "user", content: "今晚风大吗？" }, { id: 2, role: "assistant", content: "不大。", model: null, provider: "local" }];
    localStorage.setItem(conversationKey, JSON.stringify({ version: 2, updatedAt: now - 60000, conversationStartedAt: now - 60000, draft: "",
      messages: exchange, pendingPrompt: null,
      archives: [{ id: "archive-1", title: "今晚风大吗", summary: "不大。", startedAt: now - 90000000, archivedAt: now - 68400000, messages: exchange }] }));
    const opened = await bridge.invoke("open_settings_window", { section: "accessibility-performance" }).then(
      () => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    let stored = null;
    while (stored !== "tray") {
      await wait(100);
      const record = await bridge.invoke("load_app_preferences").catch(() => null);
      stored = record && record.ui ? record.ui.mainWindowCloseBehavior : null;
    }
    const lowPerformance = await until(() => document.documentElement.dataset.lowPerformance === "true" && "true");
    await until(() => localStorage.getItem(conversationKey) === null);
    bridge.emit("quorvel-self-test-settings", { opened, stored, lowPerformance, conversationCleared: true, route: location.hash });
)JS";

std::string self_test_settings_script() {
    return two_page_script({.window_path = "/settings.html",
                            .window_part = kSelfTestSettingsWindowPart, .main_part = kSelfTestSettingsMainPart});
}

}  // namespace

// Both event names are allowed and listened to separately, since each page reports under its own
// name. Only the main page's event leads to the report and the exit; the other one just stores its
// payload.
void install_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_settings_script());
    shell->allow_page_event("quorvel-self-test-settings");
    shell->allow_page_event("quorvel-self-test-settings-window");
    // Shared by both listeners and the delayed task, so it lives as long as the last of them. It
    // starts as null, and the report then shows `settingsWindow` as null if the settings page has
    // not answered by the time the line is written.
    auto settings_window = std::make_shared<nlohmann::json>(nullptr);
    shell->listen("quorvel-self-test-settings-window", [settings_window](const std::string& window, const nlohmann::json& payload) {
        *settings_window = {{"window", window}, {"payload", payload}};
    });
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-settings", [weak, report, settings_window](const std::string& window,
                                                                               const nlohmann::json& payload) {
        // The settings page reports once the stored conversation is cleared, which it shows at once.
        after(1500, [weak, report, window, payload, settings_window] {
            // The shared value is read here, when the task runs, not when it was scheduled, so a
            // settings report that arrives during the 1500 ms still gets in. Window name and
            // payload were copied into the task because the listener's references are no longer
            // valid by now.
            append_report(report, {{"kind", "settings"},
                                   {"window", window},
                                   {"payload", payload},
                                   {"settingsWindow", *settings_window}});
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
