#include "self_tests/earthquake_page_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// The time card's details change as the feeds connect: the report carries the
// lines it shows once both the catalogue and the warnings have delivered, and
// every line it listed on the way.
constexpr const char* kEarthquakePageScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const route = "#/disasters/earthquake";
  if (location.hash !== route) location.hash = route;
  const seen = [];
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
  const collect = () => {
    const card = document.querySelector('[data-test="time-card"]');
    const details = card ? card.getAttribute("data-details") || "" : "";
    for (const line of details.split("\n")) if (line && !seen.includes(line)) seen.push(line);
  };
  new MutationObserver(collect).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-details"] });
  const started = Date.now();
  const check = () => {
    if (location.hash !== route) location.hash = route;
    collect();
    const failure = texts('[data-test="map-failure"] span, [data-test="map-failure"] strong');
    const sources = texts(".catalogue-row__sources");
    const card = document.querySelector('[data-test="time-card"]');
    const current = card ? (card.getAttribute("data-details") || "").split("\n").filter(Boolean) : [];
    // Both feeds delivered: their lines have left the time card.
    const feedsSettled = current.length > 0 && !current.some((line) => line.startsWith("地震目录") || line.startsWith("EEW"));
    const done = failure.length === 2 && sources.includes("CENC") && feedsSettled;
    if (done || Date.now() - started > 200000) {
      bridge.emit("quorvel-self-test-earthquake-page", {
        failure,
        places: texts(".catalogue-row__place"),
        sources,
        attribution: texts('[data-test="attribution"]').join(""),
        details: current,
        detailsSeen: seen,
      });
      return;
    }
    setTimeout(check, 100);
  };
  check();
})();
)JS";

}  // namespace

void install_earthquake_page_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    install_report_and_exit(options, shell, report, kEarthquakePageScript, "quorvel-self-test-earthquake-page",
                            "earthquake-page");
}

}  // namespace quorvel::self_tests
