#include "self_tests/hypocentre_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kHypocentreEvent = "quorvel-self-test-hypocentre";

// Waits on the page's own changes for the shell, then asks the page once.
constexpr const char* kHypocentreScript = R"JS(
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
    const timer = setTimeout(() => bridge.emit("quorvel-self-test-hypocentre", { timeout: true }), 120000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-hypocentre", { detail: {
      respond: (result) => {
        clearTimeout(timer);
        bridge.emit("quorvel-self-test-hypocentre", result);
      } } }));
  });
})();
)JS";

}  // namespace

void install_hypocentre_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                      const std::string& report) {
    install_report_and_exit(options, shell, report, kHypocentreScript, kHypocentreEvent, "hypocentre");
}

}  // namespace quorvel::self_tests
