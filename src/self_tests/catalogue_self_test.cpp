#include "self_tests/catalogue_self_test.hpp"

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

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
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kCatalogueScript);
    shell->allow_page_event("quorvel-self-test-catalogue");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-catalogue", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "catalogue"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
