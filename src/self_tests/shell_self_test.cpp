#include "self_tests/shell_self_test.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* self_test_shell_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const preferences = (operation, value) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 120000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-preferences", { detail: { operation, value,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  (async () => {
    const label = () => (document.querySelector("[data-testid=build-label]") || {}).textContent || null;
    while (!(document.querySelector(".app-shell-frame") && label())) await wait(50);
    const shell = {
      shown: document.querySelector(".app-shell-frame") !== null,
      titlebar: document.querySelector(".window-titlebar") !== null,
      sidebarEntries: document.querySelectorAll(".app-sidebar .sidebar-entries a").length,
      buildLabel: label(),
    };
    // The observation route holds the shared map, or says why there is none.
    location.hash = "#/observations";
    const mapStatus = () => (document.querySelector(".observation-map-status") || {}).textContent || null;
    while (!mapStatus()) await wait(50);
    const observation = { hash: location.hash, status: mapStatus(),
      canvas: document.querySelector(".observation-map-canvas canvas") !== null };
    location.hash = "#/";
    await wait(300);
    const stored = await preferences("set-ui", { mainWindowCloseBehavior: "exit" });
    const link = document.querySelector('[data-nav="settings"]');
    if (link) link.click();
    await wait(300);
    bridge.emit("quorvel-self-test-shell", { shell, observation, stored, settingsLink: link !== null,
      hash: location.hash });
  })();
})();
)JS";

}  // namespace

void install_shell_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_shell_script);
    shell->allow_page_event("quorvel-self-test-shell");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-shell", [weak, report](const std::string& window, const nlohmann::json& payload) {
        // The settings window has been mapped by then.
        after(2500, [weak, report, window, payload] {
            auto gtk = weak.lock();
            if (!gtk) return;
            append_report(report, {{"kind", "shell"},
                                   {"window", window},
                                   {"payload", payload},
                                   {"main", gtk->describe_window("main")},
                                   {"settings", gtk->describe_window("settings")}});
            gtk->close_as_user("main");
        });
    });
}

}  // namespace quorvel::self_tests
