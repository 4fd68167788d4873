#include "self_tests/home_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kHomeScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (selector) => {
    const element = document.querySelector(selector);
    return element ? element.textContent.trim() : null;
  };
  const started = Date.now();
  const check = () => {
    if (location.hash !== "#/" && location.hash !== "") location.hash = "#/";
    const card = document.querySelector('[data-guide-target="device-status"]');
    const state = card ? card.getAttribute("data-state") : null;
    const pga = text('[data-testid="station-pga"]');
    const online = state === "online" && pga && pga !== "---";
    if (online || Date.now() - started > 120000) {
      bridge.emit("quorvel-self-test-home", {
        state,
        name: text('[data-testid="station-name"]'),
        pga,
        shindo: text('[data-testid="station-shindo"]'),
        status: text('[data-testid="station-status"]'),
        greeting: text('[data-testid="greeting"]'),
      });
      return;
    }
    setTimeout(check, 250);
  };
  setTimeout(check, 500);
})();
)JS";

}  // namespace

void install_home_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                            const std::string& report) {
    install_report_and_exit(options, shell, report, kHomeScript, "quorvel-self-test-home", "home");
}

}  // namespace quorvel::self_tests
