/*
 * Walks the main page through its first start with an injected script built as a small state
 * machine: start, steps, tour, closing, weather, moved on by a tick each 250 ms. A phase waits for
 * something on the page, acts on it and names the next phase. What is found gathers in one object,
 * which a single event sends together with the quick-start record and whether the shell is
 * showing. A walk that stalls reports the phase it stalled in as timedOut. The native side hands
 * script and event name to the shared helper, which also ends the program.
 */
#include "self_tests/first_run_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// Every wait is on the page's own state, polled; the whole walk gives up after 200 s.
constexpr const char* kFirstRunScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const started = Date.now();
  const seen = { quickStart: false, steps: [], location: null, typedLocation: null, tour: false, tourClosed: false, weatherPlace: null };
  const report = (extra) =>
    bridge.emit("quorvel-self-test-first-run", {
      ...seen,
      ...extra,
      record: localStorage.getItem("quorvel.quick-start.completed.v1"),
      shell: document.querySelector(".app-shell-frame") !== null,
    });
  const step = () => document.querySelector(".quick-start")?.getAttribute("data-step") ?? null;
  const click = (selector) => document.querySelector(selector)?.click();
  const type = (selector, value) => {
    const input = document.querySelector(selector);
    if (!input) return;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  let typed = false;
  let weatherSince = 0;
  let phase = "start";
  const tick = () => {
    if (Date.now() - started > 200000) return report({ timedOut: phase });
    if (phase === "start") {
      if (document.querySelector(".quick-start")) {
        seen.quickStart = true;
        phase = "steps";
      } else if (document.querySelector(".app-shell-frame")) {
        // A tour comes with the shell it follows: that shell carries the
        // first-run entry class from its first frame.
        seen.tour = document.querySelector(".app-shell-frame.first-run-entry, .guide") !== null;
        return report({});
      }
    } else if (phase === "steps") {
      const current = step();
      const location = document.querySelector(".location-panel")?.getAttribute("data-state");
      if (current === "2" && location !== "locating" && location && !seen.location) seen.location = location;
      if (current && current !== "intro" && seen.steps.at(-1) !== current) {
        if (current === "2" && !seen.location) return void setTimeout(tick, 250);
        // With no position from the web view, the user types one in.
        if (current === "2" && location !== "saved") {
          if (!typed) {
            typed = true;
            type("[data-field=longitude]", "139.69");
            type("[data-field=latitude]", "35.68");
            click("[data-action=save-location]");
          }
          return void setTimeout(tick, 250);
        }
        if (current === "2") seen.typedLocation = document.querySelector("[data-field=location-saved]")?.textContent.trim() ?? null;
        seen.steps.push(current);
        if (current === "6") {
          click("[data-action=enter]");
          phase = "tour";
        } else {
          click("[data-action=next]");
        }
      }
    } else if (phase === "tour") {
      if (document.querySelector(".guide [data-guide-card]")) {
        seen.tour = true;
        document.querySelector(".guide").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        phase = "closing";
      }
    } else if (phase === "closing") {
      if (!document.querySelector(".guide")) {
        seen.tourClosed = true;
        location.hash = "#/weather";
        weatherSince = Date.now();
        phase = "weather";
      }
    } else if (phase === "weather") {
      // The weather page names the place the quick start saved (given 30 s to show it).
      const place = document.querySelector(".location-button strong")?.textContent.trim() ?? "";
      if (place.includes(",") || (place && Date.now() - weatherSince > 30000)) {
        seen.weatherPlace = place;
        return report({});
      }
    }
    setTimeout(tick, 250);
  };
  setTimeout(tick, 250);
})();
)JS";

}  // namespace

// In the steps phase the script acts only when the step on the page differs from the last one
// recorded, so a slow page does not get a second click for the same step. Step 2 is left once its
// location panel says saved; until then the ticks return early, and the coordinates are typed in
// just once. Step 6 is answered with the enter button instead of next. The intro gets no click:
// the script waits for it to pass.
void install_first_run_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    // The event name must match the one the script emits, since the report travels in that event.
    // If neither quick start nor shell appears, the start phase runs on until the 200 s are over
    // and the report has timedOut set to start.
    install_report_and_exit(options, shell, report, kFirstRunScript, "quorvel-self-test-first-run", "first-run");
}

}  // namespace quorvel::self_tests
