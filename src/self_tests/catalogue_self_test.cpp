#include "self_tests/catalogue_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kCatalogueScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const key = "quorvel.earthquake-preferences.v1";
  const wanted = JSON.stringify({ source: "all", enabledSources: ["cenc", "bgs"] });
  if (localStorage.getItem(key) !== wanted) {
    localStorage.setItem(key, wanted);
    location.reload();
    return;
  }
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
  const started = Date.now();
  const check = () => {
    if (location.hash !== "#/disasters/earthquake") location.hash = "#/disasters/earthquake";
    const sources = texts(".catalogue-row__sources");
    const shown = sources.includes("CENC") && sources.includes("BGS");
    if (shown || Date.now() - started > 90000) {
      bridge.emit("quorvel-self-test-catalogue", {
        places: texts(".catalogue-row__place"),
        sources,
        magnitudes: texts(".catalogue-row__magnitude"),
        error: texts(".catalogue-panel__error").join(" | ") || null,
      });
      return;
    }
    setTimeout(check, 250);
  };
  setTimeout(check, 500);
})();
)JS";

}  // namespace

void install_catalogue_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    install_report_and_exit(options, shell, report, kCatalogueScript, "quorvel-self-test-catalogue", "catalogue");
}

}  // namespace quorvel::self_tests
