/*
 * Asks the main page for clock readings until both the page and the back end call themselves
 * synchronized, then reports that reading together with one taken at least a second later.
 */
#include "self_tests/clock_self_test.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// A request left unanswered for 5 s resolves to null, so a page that does not listen yet is asked
// again instead of stalling the script. The null check has to come before reading.page is touched.
// Neither loop has a limit of its own.
constexpr const char* kSelfTestClockScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const read = () => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 5000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-clock", { detail: {
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    let reading = null;
    for (;;) {
      reading = await read();
      if (reading && reading.page.synchronized && reading.backEnd && reading.backEnd.synchronized) break;
      await wait(100);
    }
    // Once more after the start-up has settled, as any later reader sees it.
    await wait(1000);
    let settled = null;
    while (!settled) settled = await read();
    bridge.emit("quorvel-self-test-clock", { first: reading, settled });
  })();
})();
)JS";

}  // namespace

void install_clock_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report) {
    install_report_and_exit(options, shell, report, kSelfTestClockScript, "quorvel-self-test-clock", "clock");
}

}  // namespace quorvel::self_tests
