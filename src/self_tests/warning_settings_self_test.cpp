#include "self_tests/warning_settings_self_test.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* warning_settings_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits as long as it takes: the test's session budget bounds a page that never gets there.
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await wait(100);
    }
  };
  if (location.pathname === "/settings.html") {
    (async () => {
      const button = await until(() => {
        const found = document.querySelector('[data-action="test-notification"]');
        return found && !found.disabled ? found : null;
      });
      button.click();
      const status = await until(() => document.querySelector('[data-card="eew-notifications"] [role="status"]'));
      bridge.emit("quorvel-self-test-warning-settings", {
        section: (document.querySelector(".settings-view") || { dataset: {} }).dataset.section || null,
        status: status.textContent.trim(),
        footer: (document.querySelector('[data-note="footer"]') || {}).textContent?.trim() || null,
      });
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"));
    await bridge.invoke("open_settings_window", { section: "warnings" }).catch(() => null);
  })();
})();
)JS";

}  // namespace

void install_warning_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                        const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(warning_settings_script);
    shell->allow_page_event("quorvel-self-test-warning-settings");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-warning-settings", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "warning-settings"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
