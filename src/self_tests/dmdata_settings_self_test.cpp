#include "self_tests/dmdata_settings_self_test.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* dmdata_settings_script = R"JS(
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
  const find = (selector) => document.querySelector(selector);
  if (location.pathname === "/settings.html") {
    (async () => {
      (await until(() => find('[data-card="dmdata"] [data-action="form"]'))).click();
      const key = await until(() => find('[data-field="api-key"]'));
      key.value = "abcdefgh";
      key.dispatchEvent(new Event("input", { bubbles: true }));
      const forecast = await until(() => find('[data-class="eew.forecast"]'));
      if (!forecast.checked) forecast.click();
      const connect = await until(() => {
        const button = find('[data-card="dmdata"] [data-action="connect"]');
        return button && !button.disabled ? button : null;
      });
      connect.click();
      // The card clears the key once the back end has answered.
      await until(() => find('[data-field="api-key"]') && find('[data-field="api-key"]').value === "");
      // Then until the socket is up, or the card shows why not.
      await until(() => find('[data-testid="dmdata-error"]') ||
        (find('[data-testid="dmdata-state"]') || { dataset: {} }).dataset.state === "connected");
      const state = find('[data-testid="dmdata-state"]');
      bridge.emit("quorvel-self-test-dmdata-settings", {
        state: state ? state.dataset.state : null,
        error: (find('[data-testid="dmdata-error"]') || {}).textContent || null,
        refusal: (find('[data-testid="dmdata-refusal"]') || {}).textContent || null,
      });
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    await until(() => find(".app-shell-frame"));
    await bridge.invoke("open_settings_window", { section: "disasters" }).catch(() => null);
  })();
})();
)JS";

}  // namespace

void install_dmdata_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(dmdata_settings_script);
    shell->allow_page_event("quorvel-self-test-dmdata-settings");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-dmdata-settings", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "dmdata-settings"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
