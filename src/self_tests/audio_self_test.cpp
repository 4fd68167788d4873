/*
 * Asks the main page to run its audio check and passes the answer to the shared report-and-exit
 * helper, under the kind "audio". The script hands the page a `respond` callback inside a custom
 * event, and whatever the page gives it becomes the payload.
 */
#include "self_tests/audio_self_test.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// Vue sets `data-v-app` when it mounts; an event sent before the page listens would be lost and
// the promise would never resolve.
constexpr const char* kSelfTestAudioScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    // The entry module listens before it mounts the application.
    while (!document.querySelector("#app[data-v-app]")) await wait(100);
    const result = await new Promise((resolve) => {
      window.dispatchEvent(new CustomEvent("quorvel:self-test-audio", { detail: { respond: resolve } }));
    });
    bridge.emit("quorvel-self-test-audio", result);
  })();
})();
)JS";

}  // namespace

void install_audio_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report) {
    install_report_and_exit(options, shell, report, kSelfTestAudioScript, "quorvel-self-test-audio", "audio");
}

}  // namespace quorvel::self_tests
