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

constexpr std::string_view self_test_settings_window_part = R"JS(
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
      bridge.emit("quorvel-self-test-settings-window", { connected: connectedAt !== null, section, clicked: tray !== null,
        pressed: pressed === true, error: (document.querySelector(".performance-panel [role=alert]") || {}).textContent || null });
)JS";

constexpr std::string_view self_test_settings_main_part = R"JS(
    const opened = await bridge.invoke("open_settings_window", { section: "accessibility-performance" }).then(
      () => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    let stored = null;
    while (stored !== "tray") {
      await wait(100);
      const record = await bridge.invoke("load_app_preferences").catch(() => null);
      stored = record && record.ui ? record.ui.mainWindowCloseBehavior : null;
    }
    bridge.emit("quorvel-self-test-settings", { opened, stored });
)JS";

std::string self_test_settings_script() {
    return two_page_script({.window_path = "/settings.html",
                            .window_part = self_test_settings_window_part, .main_part = self_test_settings_main_part});
}

}  // namespace

void install_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_settings_script());
    shell->allow_page_event("quorvel-self-test-settings");
    shell->allow_page_event("quorvel-self-test-settings-window");
    auto settings_window = std::make_shared<nlohmann::json>(nullptr);
    shell->listen("quorvel-self-test-settings-window", [settings_window](const std::string& window, const nlohmann::json& payload) {
        *settings_window = {{"window", window}, {"payload", payload}};
    });
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-settings", [weak, report, settings_window](const std::string& window,
                                                                               const nlohmann::json& payload) {
        // The settings page reports once its click has been stored and shown.
        after(1500, [weak, report, window, payload, settings_window] {
            append_report(report, {{"kind", "settings"},
                                   {"window", window},
                                   {"payload", payload},
                                   {"settingsWindow", *settings_window}});
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
