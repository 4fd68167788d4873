#include "self_tests/station_worker_self_test.hpp"

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kEvent = "quorvel-self-test-station-worker";

// Waits on the page's own changes for the shell, then asks the page once.
constexpr const char* kStationWorkerScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const shellShown = () => new Promise((resolve) => {
    if (document.querySelector(".app-shell-frame")) return resolve();
    const observer = new MutationObserver(() => {
      if (!document.querySelector(".app-shell-frame")) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(document, { subtree: true, childList: true });
  });
  shellShown().then(() => {
    const timer = setTimeout(() => bridge.emit("quorvel-self-test-station-worker", { timeout: true }), 30000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-station-worker", { detail: {
      respond: (result) => {
        clearTimeout(timer);
        bridge.emit("quorvel-self-test-station-worker", result);
      } } }));
  });
})();
)JS";

}  // namespace

void install_station_worker_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                      const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kStationWorkerScript);
    shell->allow_page_event(kEvent);
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen(kEvent, [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "station-worker"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
