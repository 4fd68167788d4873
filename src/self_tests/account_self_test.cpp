/*
 * Injects a script into the shell's pages that waits for the account state to settle and sends the
 * result back as a page event. The listener appends that payload to the report file and then polls
 * every 100 ms for a companion file ending in ".done", whose appearance makes the shell exit with
 * code 0. The script and the listener meet only through the event name, which must be allowed on
 * the shell as well.
 */
#include "self_tests/account_self_test.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
// Named: the unity build puts the hooks into one translation unit.
namespace account_hook {

// The script spells this name out itself, so both have to change together.
constexpr const char* kEventName = "quorvel-self-test-account";

// Waits on the page's own changes (and its store, read every 100 ms); the
// test's session budget bounds the wait. The session token is never read.
constexpr const char* kPageScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const until = (check) => new Promise((resolve) => {
    const look = () => {
      const found = check();
      if (!found) return false;
      observer.disconnect();
      clearInterval(timer);
      resolve(found);
      return true;
    };
    const observer = new MutationObserver(look);
    const timer = setInterval(look, 100);
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    look();
  });
  const account = () => document.querySelector("#app")?.__vue_app__?.config.globalProperties.$pinia?.state.value.account;
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
  (async () => {
    const state = await until(() => {
      const current = account();
      return current && current.initialized && (current.user || current.error) ? current : null;
    });
    if (!state.user) {
      bridge.emit("quorvel-self-test-account", { signedIn: false, error: state.error, label: text("[data-profile-label]") });
      return;
    }
    const label = await until(() => {
      const shown = text("[data-profile-label]");
      return shown === (state.user.displayName || state.user.email) ? shown : null;
    });
    const popupTitle = await until(() => text('[data-notice-kind="announcement"] #notice-dialog-title'));
    bridge.emit("quorvel-self-test-account", { signedIn: true, label, popupTitle });
  })();
})();
)JS";

// Shared by the listener and the polling callbacks. The shell is held weakly because the listener
// is handed to that same shell, and a strong pointer could keep it alive through its own listener.
struct Run {
    std::weak_ptr<shell::GtkShell> shell;
    std::string report;
};

// Each round hands `run` to the next timer, which keeps it alive between checks. If the shell is
// already gone when the file appears, polling simply stops.
void exit_once_done(const std::shared_ptr<Run>& run) {
    if (std::filesystem::exists(run->report + ".done")) {
        if (auto gtk = run->shell.lock()) gtk->request_exit(0);
        return;
    }
    after(100, [run] { exit_once_done(run); });
}

}  // namespace account_hook

void install_account_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(account_hook::kPageScript);
    shell->allow_page_event(account_hook::kEventName);
    auto run = std::make_shared<account_hook::Run>(account_hook::Run{shell, report});
    shell->listen(account_hook::kEventName, [run](const std::string& window, const nlohmann::json& payload) {
        // Reports from other windows are ignored and do not start the polling.
        if (window != "main") return;
        append_report(run->report, {{"kind", "account"}, {"payload", payload}});
        account_hook::exit_once_done(run);
    });
}

}  // namespace quorvel::self_tests
