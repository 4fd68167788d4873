// The desktop executable's entry: the GTK/WebKit shell, libnotify and the GTK
// message box plugged into the shared start-up (app/lib.hpp).
//
// QUORVEL_SELF_TEST=<file> runs the end-to-end self-test: the main page calls an
// unknown command through the bridge, then closes its own window as the close
// button does, and reports the answer, whether "main-window-close-requested"
// arrived and whether the window stayed visible; a hand-over from a second
// launch is reported before the program exits; both as JSON lines appended to
// <file>. No message box is shown in that mode.
//
// QUORVEL_SELF_TEST_WINDOWS=<file> runs the auxiliary-window self-test: the main
// page opens the settings, developer settings and EEW test windows through the
// bridge; each window is then described (title, size, position, the primary
// monitor's work area), asked to shrink to 100×100 and described again; one JSON
// line goes to <file> and the program exits.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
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
  const probe = () => {
    if (document.body?.dataset.ready !== "true" && ++tries < 100) return setTimeout(probe, 50);
    bridge.invoke("quorvel_self_test_probe", {}).then(
      (value) => closeWindow().then((close) => report(true, value, close)),
      (error) => closeWindow().then((close) => report(false, error, close)));
  };
  probe();
})();
)JS";

constexpr const char* self_test_windows_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const answer = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  (async () => {
    const answers = {
      settings: await answer(bridge.invoke("open_settings_window", { section: "map" })),
      developer: await answer(bridge.invoke("open_developer_settings_window", {})),
      eewTest: await answer(bridge.invoke("open_eew_test_window", {})),
    };
    bridge.emit("quorvel-self-test-windows", answers);
  })();
})();
)JS";

void append_report(const std::string& file, const nlohmann::json& line) {
    std::ofstream out(file, std::ios::app);
    out << line.dump() << std::endl;
}

void install_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_probe_script);
    shell->listen("quorvel-self-test", [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "probe"}, {"window", window}, {"payload", payload}});
    });
    auto leave = options.subsystems.leave_lightweight_mode;
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.subsystems.leave_lightweight_mode = [leave, weak, report](const app::AppHandle& app) {
        leave(app);
        // Reported once the main window was brought forward; then the test instance ends.
        app->shell().run_on_main([weak, report] {
            auto gtk = weak.lock();
            if (!gtk) return;
            append_report(report, {{"kind", "hand-over"}, {"mainVisible", gtk->window_visible("main")}});
            gtk->request_exit(0);
        });
    };
}

// Runs `work` on the main loop after `delay_ms`.
void after(unsigned delay_ms, std::function<void()> work) {
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task.release(), [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

void install_windows_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_windows_script);
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-windows", [weak, report](const std::string&, const nlohmann::json& answers) {
        static const std::vector<std::string> labels = {"settings", "developer-settings", "eew-test"};
        auto describe = [weak] {
            nlohmann::json windows = nlohmann::json::object();
            if (auto gtk = weak.lock()) {
                for (const auto& label : labels) windows[label] = gtk->describe_window(label);
            }
            return windows;
        };
        // Sizes and positions settle once the windows were mapped and configured.
        after(2500, [weak, report, answers, describe] {
            auto opened = describe();
            if (auto gtk = weak.lock()) {
                for (const auto& label : labels) (void)gtk->set_window_size(label, 100, 100);
            }
            after(2500, [weak, report, answers, opened, describe] {
                append_report(report, {{"kind", "windows"}, {"answers", answers}, {"opened", opened},
                                       {"shrunk", describe()}});
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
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
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_WINDOWS"); report && *report) {
        install_windows_self_test(options, *shell, report);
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
