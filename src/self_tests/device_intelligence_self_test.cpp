/*
 * Takes the main page through the device view and then the intelligence view, and reports what
 * both showed in a single message. The device facts are gathered before the route changes, because
 * their elements belong to the view being left. The steps run strictly one after another, so a
 * wait that is not met holds back the whole report.
 */
#include "self_tests/device_intelligence_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace device_intelligence_hook {

// The answer is complete once the page leaves its pending state: the briefing
// button and the composer are usable again and no answer is streaming.
constexpr const char* kPageBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"));
    location.hash = "#/device-link";
    const device = await until(() => {
      const state = text('[data-testid="connection-state"]');
      const traces = Array.from(document.querySelectorAll('[data-testid="device-link-view"] polyline.trace'));
      const drawn = traces.filter((trace) => (trace.getAttribute("points") || "").trim().split(/\s+/).length >= 10);
      return state === "SeedLink 实时传输中" && drawn.length > 0
        ? { state, drawnTraces: drawn.length, channels: drawn.map((trace) => trace.dataset.channel) }
        : null;
    });
    location.hash = "#/ai";
    const generate = await until(() => {
      const button = document.querySelector('[data-testid="intelligence-generate"]');
      return button && !button.disabled ? button : null;
    });
    const provider = text('[data-testid="intelligence-provider"]');
    generate.click();
    const answer = await until(() => {
      const answers = texts('[data-testid="intelligence-answer"]');
      const streaming = document.querySelector('[data-testid="intelligence-thinking"]');
      const last = answers.at(-1) || "";
      return last.includes("全部平静。") && !streaming ? last : null;
    });
    bridge.emit("quorvel-self-test-device-intelligence", {
      device,
      provider,
      questions: texts('[data-testid="intelligence-question"]').length,
      answer,
      error: text('[data-testid="intelligence-error"]'),
    });
  })();
)JS";

}  // namespace device_intelligence_hook

// A trace counts as drawn when its points attribute splits at white space into at least 10 parts:
// nine pairs such as "0,5 1,6" and so on are not enough. The answer is taken from the last answer
// element, and only when it contains the expected sentence while no thinking element is present.
void install_device_intelligence_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                           const std::string& report) {
    // The page body calls until without defining it, so it has to pass through with_page_wait.
    install_report_and_exit(options, shell, report, with_page_wait(device_intelligence_hook::kPageBody),
                            "quorvel-self-test-device-intelligence", "device-intelligence");
}

}  // namespace quorvel::self_tests
