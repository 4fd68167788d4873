/*
 * Walks through the main, settings and developer windows and joins two independent reports into
 * one line. One script exercises the main page and ends by clicking the settings link; the other
 * takes over in the settings window, presses the developer button and reports from the developer
 * window. Each native listener waits a fixed time, describes the windows and stores its half in a
 * shared state, and whichever half comes last causes the write. The run ends by closing the main
 * window as a user would, not by a direct exit request.
 */
#include "self_tests/shell_self_test.hpp"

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

// Shell details are read before the first route change, while the start page is still up. An
// unanswered preference call resolves to a failure object after 120000 ms, so the walk goes on and
// the report shows the failure in `stored`. The close behaviour "exit" is stored before the report
// goes out, because the native side later ends the run by closing the main window. A missing
// settings link is reported as `settingsLink: false`.
constexpr const char* kSelfTestShellScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const preferences = (operation, value) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 120000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-preferences", { detail: { operation, value,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  (async () => {
    const label = () => (document.querySelector("[data-testid=build-label]") || {}).textContent || null;
    while (!(document.querySelector(".app-shell-frame") && label())) await wait(50);
    const shell = {
      shown: document.querySelector(".app-shell-frame") !== null,
      titlebar: document.querySelector(".window-titlebar") !== null,
      sidebarEntries: document.querySelectorAll(".app-sidebar .sidebar-entries a").length,
      buildLabel: label(),
    };
    // The observation route holds the shared map, or says why there is none.
    location.hash = "#/observations";
    const mapStatus = () => (document.querySelector(".observation-map-status") || {}).textContent || null;
    while (!mapStatus()) await wait(50);
    const observation = { hash: location.hash, status: mapStatus(),
      canvas: document.querySelector(".observation-map-canvas canvas") !== null };
    location.hash = "#/";
    await wait(300);
    const stored = await preferences("set-ui", { mainWindowCloseBehavior: "exit" });
    const link = document.querySelector('[data-nav="settings"]');
    if (link) link.click();
    await wait(300);
    bridge.emit("quorvel-self-test-shell", { shell, observation, stored, settingsLink: link !== null,
      hash: location.hash });
  })();
})();
)JS";

// In the settings window: the sidebar's developer button, clicked as a user
// would. In the developer window: word once its section is on the page.
constexpr const char* kSelfTestShellWindowsScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  if (location.pathname === "/settings.html") {
    (async () => {
      let button = null;
      while (!(button = document.querySelector('.settings-sidebar button[aria-label="开发者选项"]'))) await wait(100);
      button.click();
    })();
  } else if (location.pathname === "/developer-settings.html") {
    (async () => {
      const section = () => document.querySelector('.settings-view[data-section="developer"]');
      while (!section()) await wait(100);
      bridge.emit("quorvel-self-test-shell-developer", { section: true });
    })();
  }
})();
)JS";

// The developer window is looked at this long after its section is on the
// page: its first frame must have been painted by then without any resize.
constexpr unsigned kDeveloperDumpDelayMs = 5000;

// State shared by both listeners and their delayed tasks. The shell is held weakly because its own
// listeners keep this object alive.
struct ShellReport {
    std::weak_ptr<shell::GtkShell> shell;
    std::string report;
    // Null means that this half has not arrived. The tasks always store an object here, so even an
    // empty payload counts as arrived.
    nlohmann::json main;
    nlohmann::json developer;
};

// Called after either half is stored, in any order. If the main half comes first, `developer` is
// still null and the call returns; the call after the developer half then finds both and writes.
// The developer part is added to a copy, so the stored main half stays as it was.
void report_when_complete(const std::shared_ptr<ShellReport>& state) {
    if (state->main.is_null() || state->developer.is_null()) return;
    auto gtk = state->shell.lock();
    if (!gtk) return;
    nlohmann::json line = state->main;
    line["developer"] = state->developer;
    append_report(state->report, line);
    // Comes after the line is written and flushed, since closing the main window may end the
    // program.
    gtk->close_as_user("main");
}

}  // namespace

// Both scripts are added for all pages and pick their page by path: the first runs only on the
// main page, the second only on the settings and developer pages. They share no page state, so the
// order in which they are added does not matter.
void install_shell_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kSelfTestShellScript);
    shell->add_document_end_script(kSelfTestShellWindowsScript);
    shell->allow_page_event("quorvel-self-test-shell");
    shell->allow_page_event("quorvel-self-test-shell-developer");
    auto state = std::make_shared<ShellReport>(ShellReport{shell, report, nullptr, nullptr});
    shell->listen("quorvel-self-test-shell", [state](const std::string& window, const nlohmann::json& payload) {
        // The settings window has been mapped by then.
        after(2500, [state, window, payload] {
            auto gtk = state->shell.lock();
            if (!gtk) return;
            // The windows are described when the delayed task runs, so the result shows them 2500
            // ms after the page's report, not at the moment of the click.
            state->main = {{"kind", "shell"},
                           {"window", window},
                           {"payload", payload},
                           {"main", gtk->describe_window("main")},
                           {"settings", gtk->describe_window("settings")}};
            report_when_complete(state);
        });
    });
    shell->listen("quorvel-self-test-shell-developer", [state](const std::string& window, const nlohmann::json&) {
        after(kDeveloperDumpDelayMs, [state, window] {
            auto gtk = state->shell.lock();
            if (!gtk) return;
            // The dump takes the whole root window and lands beside the report: /tmp/r.json gives
            // /tmp/r.json.developer.xwd. std::system blocks until xwd has ended, so the image is
            // complete before the line is written and the main window closed.
            const std::string dump = "xwd -root -silent -out '" + state->report + ".developer.xwd'";
            const bool dumped = std::system(dump.c_str()) == 0;
            // A failed dump does not stop the test; the line is still written, with `dumped`
            // false.
            if (!dumped) std::cerr << "self-test: xwd failed" << std::endl;
            state->developer = {{"window", window}, {"dumped", dumped},
                                {"described", gtk->describe_window("developer-settings")}};
            report_when_complete(state);
        });
    });
}

}  // namespace quorvel::self_tests
