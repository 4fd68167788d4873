/*
 * Turns page scripts into lines of a report file. Script text is assembled from fixed JavaScript
 * and the caller's fragments, runs in the shell's pages, and answers through a page event that a
 * native listener writes out as JSON. The route and page-call installers only generate a script
 * and an event name, then hand both to install_report_and_exit, which registers them and ends the
 * program once an answer is written. Hooks with several stages or windows use the script builders,
 * append_report and after directly instead.
 */
#include "self_tests/self_test_support.hpp"

#include <glib.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {

// The file is opened afresh in append mode for each line, so lines of earlier stages stay in
// place. dump() without an indent keeps the object on one line, and std::endl flushes it before a
// caller goes on to request an exit.
void append_report(const std::string& file, const nlohmann::json& line) {
    std::ofstream out(file, std::ios::app);
    out << line.dump() << std::endl;
}

// g_timeout_add_full takes a plain function pointer and one data pointer, so the callable moves to
// the heap and travels as that data. release() hands its ownership to GLib; the destroy callback
// wraps it in a unique_ptr again, which deletes it.
void after(unsigned delay_ms, std::function<void()> work) {
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes the timer fire once, and the removal is also what triggers
            // the destroy callback, so the callable is freed only after it has run.
            return G_SOURCE_REMOVE;
        },
        task.release(), [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

// The body lands in a plain arrow function, so one that uses `await` must bring its own async
// function. `look()` is called last because it uses both the observer and the timer; that first
// call also answers a condition that already holds. The timer catches changes that cause no
// mutation of the document.
std::string with_page_wait(std::string_view body) {
    static constexpr std::string_view wait = R"JS(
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
)JS";
    std::string script = "(() => {";
    script += wait;
    script += body;
    script += "})();\n";
    return script;
}

// The order of the pieces matters: `common` runs on both pages, the window branch returns before
// `main_setup`, and `main_setup` runs synchronously, so listeners it adds exist before the wait
// for the shell begins.
std::string two_page_script(const TwoPageScript& parts) {
    static constexpr std::string_view head = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits as long as it takes: the test's session budget bounds a page that never gets there.
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await wait(100);
    }
  };
)JS";
    std::string script(head);
    script += parts.common;
    script += "  if (location.pathname === " + nlohmann::json(parts.window_path).dump() + ") {\n    (async () => {\n";
    script += parts.window_part;
    script += "    })();\n    return;\n  }\n";
    script += "  if (![\"/\", \"/index.html\"].includes(location.pathname)) return;\n";
    script += parts.main_setup;
    script += "  (async () => {\n    await until(() => document.querySelector(\".app-shell-frame\"));\n";
    script += parts.main_part;
    script += "  })();\n})();\n";
    return script;
}

namespace {

// The body sits between the constants and the polling code, so it can read `route` and `event`,
// and a `return` in it ends the script before any check is scheduled. An empty hash counts as
// "#/". After 200000 ms the fields are sent even if `ready()` is still false, so they must show by
// themselves whether the state was reached.
std::string route_check_script(std::string_view route, std::string_view event, std::string_view body) {
    static constexpr std::string_view head = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (selector) => {
    const element = document.querySelector(selector);
    return element ? element.textContent.trim() : null;
  };
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
)JS";
    // The report comes before the session's own budget (240 s) ends it.
    static constexpr std::string_view tail = R"JS(
  const started = Date.now();
  const atRoute = () => location.hash === route || (route === "#/" && location.hash === "");
  const check = () => {
    if (!atRoute()) location.hash = route;
    if (ready() || Date.now() - started > 200000) {
      bridge.emit(event, fields());
      return;
    }
    setTimeout(check, 250);
  };
  setTimeout(check, 500);
})();
)JS";
    std::string script(head);
    script += "  const route = " + nlohmann::json(route).dump() + ";\n";
    script += "  const event = " + nlohmann::json(event).dump() + ";\n";
    script += body;
    script += tail;
    return script;
}

}  // namespace

// The listener copies the strings it needs, since it runs long after this call has returned. It
// holds the shell weakly because a strong pointer in a listener kept by the shell would make the
// shell own itself.
void install_report_and_exit(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report, const std::string& script, const std::string& event,
                             const std::string& kind) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(script);
    shell->allow_page_event(event);
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen(event, [weak, report, kind](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", kind}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

void install_route_check_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report, std::string_view route, const std::string& name,
                                   std::string_view body) {
    // The name serves twice: "abc" gives the event "quorvel-self-test-abc" and the report kind
    // "abc".
    const std::string event = "quorvel-self-test-" + name;
    install_report_and_exit(options, shell, report, route_check_script(route, event, body), event, name);
}

namespace {

// Waits on the page's own changes for the shell, then asks the page once.
constexpr std::string_view kPageCallScriptTemplate = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const shellShown = () => new Promise((resolve) => {
    if (document.querySelector(".app-shell-frame")) return resolve();
    const observer = new MutationObserver(() => {
      if (!document.querySelector(".app-shell-frame")) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(document, { subtree: true, childList: true });
  });
  shellShown().then(() => {
    const timer = setTimeout(() => bridge.emit("@EVENT@", { timeout: true }), @TIMEOUT@);
    window.dispatchEvent(new CustomEvent("@WINDOW_EVENT@", { detail: {
      respond: (result) => {
        clearTimeout(timer);
        bridge.emit("@EVENT@", result);
      } } }));
  });
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. "@EVENT@" does not match inside "@WINDOW_EVENT@", where an underscore
// precedes EVENT, so the order of the fills does not matter.
std::string fill_page_call_placeholder(std::string text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

void install_page_call_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report, const std::string& name, unsigned timeout_ms,
                                 const std::string& kind) {
    // The names are filled in between quotes that the template already has, without escaping, so
    // `name` must hold no quote or backslash. The timeout goes in as a bare number: 5000 becomes
    // the second argument of setTimeout. The page starts that timer before it dispatches the
    // event, because `respond` may be called during the dispatch and clears it.
    const std::string event = "quorvel-self-test-" + name;
    std::string script = fill_page_call_placeholder(std::string(kPageCallScriptTemplate), "@EVENT@", event);
    script = fill_page_call_placeholder(std::move(script), "@WINDOW_EVENT@", "quorvel:self-test-" + name);
    script = fill_page_call_placeholder(std::move(script), "@TIMEOUT@", std::to_string(timeout_ms));
    install_report_and_exit(options, shell, report, script.c_str(), event, kind);
}

}  // namespace quorvel::self_tests
