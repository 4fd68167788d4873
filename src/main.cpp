// The desktop executable's entry: the GTK/WebKit shell, libnotify and the GTK
// message box plugged into the shared start-up (app/lib.hpp).
//
// QUORVEL_SELF_TEST=<file> runs the end-to-end self-test: the main page switches
// the native locale to English, lets a sandboxed frame call a command straight
// through the script message handler, opens a URL, calls an unknown command
// through the bridge, then closes its own window as the close button does, and
// reports the answers, whether "main-window-close-requested" arrived and whether
// the window stayed visible. A hand-over from a second launch is reported with
// the main window's title; the program then lists its open sockets and restarts,
// and the restarted program lists the sockets it started with and exits. All as
// JSON lines appended to <file>. No message box is shown in that mode.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "app/lifecycle.hpp"
#include "app/notification_identity.hpp"
#include "platform/known_folders.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/gtk/error_dialog.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/libnotify_notifier.hpp"
#include "support/endpoints.hpp"

namespace {

using namespace quorvel;

constexpr const char* self_test_probe_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  let tries = 0;
  const report = (ok, answer, close) =>
    requestAnimationFrame(() => requestAnimationFrame(() =>
      bridge.emit("quorvel-self-test", {
        ok, answer, title: document.title, ready: document.body?.dataset.ready === "true", ...close,
      })));
  // Closes the window as its close button does; the back end keeps it open and asks the page.
  const closeWindow = () => new Promise((resolve) => {
    let payload;
    const settle = () => bridge.window.isVisible().then(
      (visible) => resolve({ closeEvent: payload === undefined ? "none" : payload, visibleAfterClose: visible }),
      (error) => resolve({ closeEvent: String(error), visibleAfterClose: null }));
    const timer = setTimeout(settle, 3000);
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
    const timer = setTimeout(() => finish("no answer"), 10000);
    window.addEventListener("message", onMessage);
    frame.setAttribute("sandbox", "allow-scripts");
    frame.src = "/lightweight-standby.html";
    document.body.appendChild(frame);
  });
  const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error) }));
  const probe = async () => {
    if (document.body?.dataset.ready !== "true" && ++tries < 100) return setTimeout(probe, 50);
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
    const extra = { locale, framed, opened };
    bridge.invoke("quorvel_self_test_probe", {}).then(
      (value) => closeWindow().then((close) => report(true, value, { ...close, ...extra })),
      (error) => closeWindow().then((close) => report(false, error, { ...close, ...extra })));
  };
  probe();
})();
)JS";

// Run in every frame but the top one: what a framed document could do on its own.
constexpr const char* self_test_frame_script = R"JS(
(() => {
  if (window === window.top) return;
  const report = (text) => parent.postMessage("framed:" + text, "*");
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return report("no handler");
  handler.postMessage(JSON.stringify({ kind: "invoke", command: "get_runtime_info", payload: {} })).then(
    (answer) => report(String(answer)), (error) => report("rejected: " + error));
})();
)JS";

void append_report(const std::string& file, const nlohmann::json& line) {
    std::ofstream out(file, std::ios::app);
    out << line.dump() << std::endl;
}

// The sockets this process holds ("socket:[inode]").
nlohmann::json open_sockets() {
    auto sockets = nlohmann::json::array();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with("socket:")) sockets.push_back(target);
    }
    return sockets;
}

// True in the program the self-test restarted: it reports what it was handed and ends.
bool report_restarted_instance(const std::string& report) {
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("\"before-restart\"") == std::string::npos) return false;
    append_report(report, {{"kind", "restarted"}, {"sockets", open_sockets()}});
    return true;
}

void install_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_probe_script);
    shell->add_frame_script(self_test_frame_script);
    shell->allow_page_event("quorvel-self-test");
    shell->listen("quorvel-self-test", [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "probe"}, {"window", window}, {"payload", payload}});
    });
    auto leave = options.subsystems.leave_lightweight_mode;
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.subsystems.leave_lightweight_mode = [leave, weak, report](const app::AppHandle& app) {
        leave(app);
        // Reported once the main window was brought forward; then the test instance ends.
        app->shell().run_on_main([weak, report, app] {
            auto gtk = weak.lock();
            if (!gtk) return;
            append_report(report, {{"kind", "hand-over"},
                                   {"mainVisible", gtk->window_visible("main")},
                                   {"mainTitle", gtk->window_title("main")}});
            append_report(report, {{"kind", "before-restart"}, {"sockets", open_sockets()}});
            app::restart_application(*app);
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* report = std::getenv("QUORVEL_SELF_TEST"); report && *report) {
        if (report_restarted_instance(report)) return 0;
    }
    // Window class and desktop entry share the application identifier.
    g_set_prgname(platform::application_identifier);

    if (auto loaded = init_endpoints(); !loaded) {
        std::cerr << "failed to load endpoints: " << loaded.error() << std::endl;
        return 1;
    }
    auto shell = shell::GtkShell::create();
    if (!shell) {
        std::cerr << "failed to open main window: " << shell.error() << std::endl;
        return app::startup_failure_status;
    }

    app::RunOptions options;
    options.shell = *shell;
    options.platform = app::default_platform_services();
    options.platform.arguments.assign(argv + 1, argv + argc);
    options.platform.error_box = std::make_shared<shell::GtkErrorBox>();
    options.platform.notifier = std::make_shared<shell::LibnotifyNotifier>(
        platform::application_identifier, app::application_icon_path(options.platform.resource_folder).string());
    options.subsystems = app::default_subsystems();
    options.build_context = [] {
        return app::build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
    };
    if (const char* report = std::getenv("QUORVEL_SELF_TEST"); report && *report) {
        install_self_test(options, *shell, report);
    }

    std::vector<std::string> arguments = options.platform.arguments;
    int code = app::run(std::move(options));
    if (code == app::restart_exit_code) {
        auto restarted = platform::restart_executable(arguments);
        std::cerr << "failed to restart: " << restarted.error() << std::endl;
        return 1;
    }
    return code;
}
