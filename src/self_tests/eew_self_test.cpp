/*
 * Records how the home card changes while live warnings come in. The page script sends three kinds
 * of payload over one event: single performance marks, "still" beats when the document has stopped
 * changing, and card states. The listener tells them apart by their keys and appends a report line
 * for each. The first alert state also starts a screen dump, and a state with a cancellation text
 * leads to the exit.
 */
#include "self_tests/eew_self_test.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// The observer sees marks set from now on, and the loop after it picks up those set earlier. Path
// marks are cleared once taken, so a state carries only those set since the state before; if a
// name occurs twice, the later time wins. Times are epoch milliseconds: a time origin of
// 1700000000000 and a start time of 1234.6 give 1700000001235. A state equal to the last one is
// not sent again.
constexpr const char* kSelfTestEewScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (card, name) => {
    const element = card.querySelector(".eew-status-card__" + name);
    return element ? element.textContent.trim() : null;
  };
  // The page's own marks on a warning's way: the alert-readiness marks and the
  // end of the catalogue's first round as they come, and with each card state
  // the path marks since the state before.
  const epoch = (entry) => Math.round(performance.timeOrigin + entry.startTime);
  const warmMark = (entry) => {
    if (entry.name.startsWith("eew-warm:") || entry.name === "catalogue:first-round") bridge.emit("quorvel-self-test-eew", { mark: entry.name, at: epoch(entry) });
  };
  if (typeof PerformanceObserver === "function") {
    new PerformanceObserver((list) => list.getEntries().forEach(warmMark)).observe({ entryTypes: ["mark"] });
  }
  performance.getEntriesByType("mark").forEach(warmMark);
  const takePathMarks = () => {
    const marks = {};
    for (const entry of performance.getEntriesByType("mark")) {
      if (entry.name.startsWith("eew-path:")) marks[entry.name] = epoch(entry);
    }
    for (const name of Object.keys(marks)) performance.clearMarks(name);
    return marks;
  };
  let last = null;
  const check = () => {
    const card = document.querySelector(".home .eew-status-card");
    if (!card) return;
    const state = {
      className: card.className,
      marker: text(card, "marker"),
      intensity: text(card, "intensity-value"),
      epicenter: text(card, "epicenter-text"),
      revision: text(card, "revision"),
      cancelled: text(card, "cancelled"),
      status: text(card, "status"),
      text: card.innerText,
    };
    const key = JSON.stringify(state);
    if (key === last) return;
    last = key;
    const at = Date.now();
    const marks = takePathMarks();
    // Reported once the new state has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() =>
      bridge.emit("quorvel-self-test-eew", { at, paintedAt: Date.now(), ...state, marks })));
  };
  // "still": a second has passed without a change to the document (again each
  // second while it stays so), for a caller that waits for the page to settle.
  let stillTimer = null;
  const armStill = () => {
    if (stillTimer !== null) clearTimeout(stillTimer);
    stillTimer = setTimeout(() => {
      bridge.emit("quorvel-self-test-eew", { still: true, at: Date.now() });
      armStill();
    }, 1000);
  };
  new MutationObserver(() => {
    check();
    armStill();
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  check();
  armStill();
})();
)JS";

}  // namespace

void install_eew_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                           const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kSelfTestEewScript);
    shell->allow_page_event("quorvel-self-test-eew");
    std::weak_ptr<shell::GtkShell> weak = shell;
    // Shared by the calls of the listener, so that one dump is made per run.
    auto dumped = std::make_shared<bool>(false);
    shell->listen("quorvel-self-test-eew", [weak, report, dumped](const std::string& window, const nlohmann::json& payload) {
        // The key is "mark" in the singular. Card states carry "marks", which contains does not
        // match, so they pass on to the code below.
        if (payload.contains("mark")) {
            append_report(report, {{"kind", "eew-mark"}, {"window", window}, {"payload", payload}});
            return;
        }
        // These beats repeat each second while the page is quiet, so a report can hold many of
        // them in a row.
        if (payload.contains("still")) {
            append_report(report, {{"kind", "eew-still"}, {"window", window}, {"payload", payload}});
            return;
        }
        append_report(report, {{"kind", "eew"}, {"window", window}, {"payload", payload}});
        const std::string class_name = payload.value("className", "");
        // The class attribute lists several names, hence the search for a part of it. The flag is
        // set before the delay starts, so a further alert state within that second does not start
        // a second dump.
        if (!*dumped && class_name.find("eew-status-card--alert") != std::string::npos) {
            *dumped = true;
            // The web view hands its frames to the X server a little later than the page paints them.
            after(1000, [report] {
                const std::string dump = "xwd -root -silent -out '" + report + ".xwd'";
                if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
                // Written whether or not xwd succeeded, but only after it has ended.
                append_report(report, {{"kind", "screenshot"}});
            });
        }
        // The script sends null while the card has no cancellation element, and a missing key also
        // falls back to null; neither is a string, so the run goes on until the element is there.
        if (payload.value("cancelled", nlohmann::json()).is_string()) {
            // The short delay lets the program run on for a moment after the cancellation line
            // before it is told to exit.
            after(500, [weak] {
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
        }
    });
}

}  // namespace quorvel::self_tests
