/*
 * Checks the bridge between page and back end, the closing of the window, and a restart of the
 * program. The page script makes its calls in turn and emits one "probe" report. When lightweight
 * mode is left, the wrapped hook reports the main window and the open sockets and then restarts
 * the application. The report file carries the state across the restart: the new process finds the
 * "before-restart" line in it and adds its own sockets, so the two lists can be compared.
 */
#include "self_tests/end_to_end_self_test.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/lifecycle.hpp"
#include "core/app.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// Failed calls become {ok: false, error} through settled, so one refusal does not stop the calls
// after it. Closing the window comes last, since the other calls need the page in use. The timed
// waits alone can take 10 seconds for the feed, 60 for the frame, 2 * 60 for the page's own calls
// and 60 for the close, 250 seconds together.
constexpr const char* kSelfTestProbeScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const mounted = () => document.querySelector("#app[data-v-app]") !== null;
  const report = (fields) =>
    requestAnimationFrame(() => requestAnimationFrame(() =>
      bridge.emit("quorvel-self-test", { title: document.title, mounted: mounted(), ...fields })));
  // Closes the window as its close button does; the back end keeps it open and asks the page.
  const closeWindow = () => new Promise((resolve) => {
    let payload;
    const settle = () => bridge.window.isVisible().then(
      (visible) => resolve({ closeEvent: payload === undefined ? "none" : payload, visibleAfterClose: visible }),
      (error) => resolve({ closeEvent: String(error), visibleAfterClose: null }));
    const timer = setTimeout(settle, 60000);
    bridge.listen("main-window-close-requested", (event) => {
      payload = event.payload;
      clearTimeout(timer);
      setTimeout(settle, 100);
    }).then(() => bridge.window.close(), settle);
  });
  // A sandboxed frame of the page calls the message handler itself (the frame
  // script below) and posts back the raw answer.
  const framedCall = () => new Promise((resolve) => {
    const frame = document.createElement("iframe");
    const finish = (result) => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
      frame.remove();
      resolve(result);
    };
    const onMessage = (event) => {
      if (event.source === frame.contentWindow && typeof event.data === "string" && event.data.startsWith("framed:")) {
        finish(event.data.slice(7));
      }
    };
    const timer = setTimeout(() => finish("no answer"), 60000);
    window.addEventListener("message", onMessage);
    frame.setAttribute("sandbox", "allow-scripts");
    frame.src = "/lightweight-standby.html";
    document.body.appendChild(frame);
  });
  const settled = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const probe = async () => {
    // The page tells the back end its own locale once its preferences are applied;
    // the screenshot taken after the report wants the page past its loading screen.
    const pastLoading = () => {
      const root = document.querySelector("[data-app-state]");
      return root !== null && root.getAttribute("data-app-state") !== "loading";
    };
    const pageReady = () => mounted() && document.documentElement.dataset.colorMode !== undefined && pastLoading();
    if (!pageReady()) return setTimeout(probe, 50);
    const runtimeInfo = await settled(bridge.invoke("get_runtime_info", {}));
    const locale = await settled(bridge.invoke("set_native_locale", { locale: "en" }));
    // A live feed connection is open while the URL handler starts (the first update
    // comes once the feed's state is known).
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 10000);
      const updates = new bridge.Channel(() => { clearTimeout(timer); setTimeout(resolve, 500); });
      bridge.invoke("subscribe_map_feeds", { request: { consumerId: "map", sources: ["eew"] }, onUpdate: updates })
        .catch(resolve);
    });
    const framed = await framedCall();
    const opened = await settled(bridge.openUrl("https://weather.quorvel.com/"));
    const unknownCommand = await settled(bridge.invoke("quorvel_self_test_probe", {}));
    // The same calls through the main page's own command path.
    const pageCall = (command) => new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 60000);
      window.dispatchEvent(new CustomEvent("quorvel:self-test-call", { detail: { command, args: {},
        respond: (result) => { clearTimeout(timer); resolve(result); } } }));
    });
    const page = { runtimeInfo: await pageCall("get_runtime_info"), unknownCommand: await pageCall("quorvel_self_test_probe") };
    report({ runtimeInfo, unknownCommand, locale, framed, opened, page, ...(await closeWindow()) });
  };
  probe();
})();
)JS";

// Run in every frame but the top one: what a framed document could do on its own.
constexpr const char* kSelfTestFrameScript = R"JS(
(() => {
  if (window === window.top) return;
  const report = (text) => parent.postMessage("framed:" + text, "*");
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return report("no handler");
  handler.postMessage(JSON.stringify({ kind: "invoke", command: "get_runtime_info", payload: {} })).then(
    (answer) => report(String(answer)), (error) => report("rejected: " + error));
})();
)JS";

// The sockets this process holds ("socket:[inode]").
nlohmann::json open_sockets() {
    // Starts as an array so that a process without sockets reports [] and not null.
    auto sockets = nlohmann::json::array();
    std::error_code error;
    // With the error code given, a directory that cannot be opened yields an empty loop instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        // A descriptor may be closed between the listing and this read; it is then skipped through
        // the error code.
        auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        // A socket's link reads like "socket:[48213]", where the number is its inode. The same
        // number before and after the restart means that the socket was passed on to the new
        // process. Files, pipes and the directory being listed have other targets and are left
        // out.
        if (!unreadable && target.starts_with("socket:")) sockets.push_back(target);
    }
    return sockets;
}

}  // namespace

// Tells a restarted process from a first start by the report file alone, and returns true only in
// the restarted one. The file must therefore be new for each run: a "before-restart" line left
// from an earlier run would make a first start count as restarted.
bool report_restarted_instance(const std::string& report) {
    std::ifstream in(report);
    // A report that does not exist yet reads as empty text, so a first start returns false below.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search includes the JSON quotes, so it matches the whole string value as append_report
    // wrote it, not the words inside a longer text.
    if (text.find("\"before-restart\"") == std::string::npos) return false;
    append_report(report, {{"kind", "restarted"}, {"sockets", open_sockets()}});
    return true;
}

void install_end_to_end_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kSelfTestProbeScript);
    // This script answers for the sandboxed frame that the probe adds to the page. Its reply
    // "framed:no handler" passes the probe's prefix test and loses the first seven characters,
    // leaving "no handler". Without a reply the probe waits 60 seconds and records "no answer".
    shell->add_frame_script(kSelfTestFrameScript);
    shell->allow_page_event("quorvel-self-test");
    shell->listen("quorvel-self-test", [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "probe"}, {"window", window}, {"payload", payload}});
    });
    // Copied before the member is replaced, because the wrapper below calls it. The hook must
    // already be set at this point, and one assigned later would replace the wrapper along with
    // its reports.
    auto leave = options.subsystems.leave_lightweight_mode;
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.subsystems.leave_lightweight_mode = [leave, weak, report](const app::AppHandle& app) {
        // The original hook runs first, so the report describes the window after lightweight mode
        // was left.
        leave(app);
        // Reported once the main window was brought forward; then the test instance ends.
        app->shell().run_on_main([weak, report, app] {
            auto gtk = weak.lock();
            // Without the shell there is no window to describe, so neither the report nor the
            // restart takes place.
            if (!gtk) return;
            append_report(report, {{"kind", "hand-over"},
                                   {"mainVisible", gtk->window_visible("main")},
                                   {"mainTitle", gtk->window_title("main")}});
            // Has to be written before the restart, because the new process looks for this very
            // line.
            append_report(report, {{"kind", "before-restart"}, {"sockets", open_sockets()}});
            app::restart_application(*app);
        });
    };
}

}  // namespace quorvel::self_tests
