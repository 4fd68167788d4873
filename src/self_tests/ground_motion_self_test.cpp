/*
 * Reads the station rows of the strong-motion explorer from the main page. A script injected
 * through the shared helper steers the page there, polls it and sends one event, which becomes the
 * report.
 */
#include "self_tests/ground_motion_self_test.hpp"

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// The address is set again at each check while the page is elsewhere, so a route set by the page's
// own start does not win. The wait ends with the first row or after 200 s; then the same event
// goes out with rows empty, and title and status still tell how far the page came.
constexpr const char* kGroundMotionScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const address = "#/disasters/earthquake?view=information&category=ground-motion";
  const text = (selector) => {
    const element = document.querySelector(selector);
    return element ? element.textContent.trim() : null;
  };
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.replace(/\s+/g, " ").trim());
  const started = Date.now();
  const check = () => {
    if (location.hash !== address) location.hash = address;
    const rows = Array.from(document.querySelectorAll("[data-explorer='ground-motion'] .gm__stations li"), (row) =>
      Array.from(row.querySelectorAll("strong, small, .gm__value"), (part) => part.textContent.trim()).join(" "),
    );
    if (rows.length > 0 || Date.now() - started > 200000) {
      bridge.emit("quorvel-self-test-ground-motion", {
        title: text("[data-explorer='ground-motion'] h2"),
        status: texts("[data-explorer='ground-motion'] .gm__status p"),
        events: texts("[data-explorer='ground-motion'] .gm__event-select option"),
        rows,
      });
      return;
    }
    setTimeout(check, 250);
  };
  setTimeout(check, 500);
})();
)JS";

}  // namespace

void install_ground_motion_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                     const std::string& report) {
    // The event name must be the one the script emits.
    install_report_and_exit(options, shell, report, kGroundMotionScript, "quorvel-self-test-ground-motion", "ground-motion");
}

}  // namespace quorvel::self_tests
