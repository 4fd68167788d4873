/*
 * Presses the page's update button and records what follows, one report line for each event. The
 * page sends an offer, then progress while the button's text changes, then a failure with the
 * result of a diagnostics export. The listener writes each event down as it comes and asks for the
 * exit only on the failure step, so an install that isn't refused never gets that request from
 * here.
 */
#include "self_tests/update_self_test.hpp"

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
// Named: the unity build puts the hooks into one translation unit.
namespace update_hook {

// Has to match the name written out in the page script, which can't refer to this constant.
constexpr const char* kEventName = "quorvel-self-test-update";

// Waits on the page's own changes (`until`, shared by the hooks).
constexpr const char* kPageBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const send = (payload) => bridge.emit("quorvel-self-test-update", payload);
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
  (async () => {
    const button = await until(() => document.querySelector('[data-notice-kind="update"] [data-action="install-update"]'));
    send({ step: "offer", versions: text('[data-notice-kind="update"] .versions') });
    let last = null;
    const watch = new MutationObserver(() => {
      const match = /(\d+)%$/.exec(button.textContent.trim());
      if (match && match[1] !== last) {
        last = match[1];
        send({ step: "progress", percent: Number(match[1]) });
      }
    });
    watch.observe(button, { subtree: true, childList: true, characterData: true });
    button.click();
    const failure = await until(() => text('[data-notice-kind="update-failure"] [role="alert"]'));
    watch.disconnect();
    const record = {
      formatVersion: 1,
      createdAt: new Date().toISOString(),
      version: "1.0.12-beta.1",
      build: "20261206.1342",
      platform: "linux",
      dataMode: "remote",
      memoryBytes: null,
      updateMode: "in-app",
    };
    let path = null;
    let exportError = null;
    try {
      path = await bridge.invoke("export_preview_diagnostics", { data: record });
    } catch (error) {
      exportError = String(error);
    }
    send({ step: "failure", failure, record: JSON.stringify(record), path, exportError });
  })();
)JS";

}  // namespace update_hook

void install_update_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // The page script calls until without defining it; with_page_wait supplies it, so the script
    // can't be added bare.
    shell->add_document_end_script(with_page_wait(update_hook::kPageBody));
    shell->allow_page_event(update_hook::kEventName);
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen(update_hook::kEventName, [weak, report](const std::string& window, const nlohmann::json& payload) {
        if (window != "main") return;
        // Written before the step is looked at, so the failure line is in the report before the
        // exit is requested. The page drops repeats: a button text ending in "42%" that is set
        // twice gives one progress line with percent 42.
        append_report(report, {{"kind", "update"}, {"payload", payload}});
        // A payload without a step reads as an empty string and so doesn't end the run. The
        // failure step is sent after the export has finished, with either path or exportError
        // filled in.
        if (payload.value("step", "") != "failure") return;
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
