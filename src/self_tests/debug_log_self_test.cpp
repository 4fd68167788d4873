/*
 * Checks that switching on the debug mode in the developer window makes page messages reach the
 * log file. The developer page clicks the switch and reports the log path; the main page waits for
 * the stored setting and then logs a marked console error. Both messages are kept in one shared
 * Waiting, and the second to arrive starts the polling of the log. The report is written once the
 * expected lines are there or the time is up, and then the exit is requested.
 */
#include "self_tests/debug_log_self_test.hpp"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// Used both in the script and in the search of the log. It ends up inside a double-quoted
// JavaScript string, so it must hold no double quote or backslash.
constexpr const char* kConsoleMarker = "self-test console error 7f3a";

constexpr std::string_view kSelfTestDebugLogWindowPart = R"JS(
      const toggle = await until(() => {
        const input = document.querySelector('[name="debug-mode"] input');
        return input && !input.disabled ? input : null;
      });
      toggle.click();
      const path = await until(() => (document.querySelector("[data-log-path]") || { getAttribute: () => null }).getAttribute("data-log-path"));
      bridge.emit("quorvel-self-test-debug-log-developer", { path,
        checked: toggle.checked, error: (document.querySelector('[data-error="debug-mode"]') || {}).textContent || null });
)JS";

// The error is logged only after the preferences show debugMode, polled every 100 ms, as a message
// logged earlier could come before the capture is on.
constexpr std::string_view kSelfTestDebugLogMainPart = R"JS(
    const opened = await bridge.invoke("open_developer_settings_window").then(
      () => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    let stored = false;
    while (!stored) {
      await wait(100);
      const record = await bridge.invoke("load_app_preferences").catch(() => null);
      stored = Boolean(record && record.ui && record.ui.debugMode);
    }
    console.error("@MARKER@");
    bridge.emit("quorvel-self-test-debug-log", { opened, stored, userAgent: navigator.userAgent });
)JS";

std::string self_test_debug_log_script() {
    return two_page_script({.window_path = "/developer-settings.html",
                            .window_part = kSelfTestDebugLogWindowPart, .main_part = kSelfTestDebugLogMainPart});
}

// Reads the whole file afresh on each call. A file that cannot be opened gives an empty list,
// which has_all_lines counts as incomplete.
std::vector<std::string> log_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The three lines may come in any order, but the error tag and the marker must share one line:
// "[webview:error] " followed by some other text leaves error_line false.
bool has_all_lines(const std::vector<std::string>& lines) {
    bool error_line = false;
    bool environment = false;
    bool enabled = false;
    for (const auto& line : lines) {
        if (line.find("[webview:error] ") != std::string::npos && line.find(kConsoleMarker) != std::string::npos) error_line = true;
        if (line.find("[webview:environment] viewport=") != std::string::npos) environment = true;
        if (line.find("[webview] debug capture enabled; userAgent=") != std::string::npos) enabled = true;
    }
    return error_line && environment && enabled;
}

struct Waiting {
    std::weak_ptr<shell::GtkShell> shell;
    std::string report;
    // This and developer stay null until the page's message arrives; maybe_start tells by that
    // whether both are in.
    nlohmann::json main;
    nlohmann::json developer;
    std::chrono::steady_clock::time_point since;
};

// Looks at the log every 100 ms until it holds every line, or 60 s have passed.
void report_when_written(const std::shared_ptr<Waiting>& waiting) {
    after(100, [waiting] {
        const std::string file = waiting->developer["payload"].value("path", std::string());
        auto lines = log_lines(file);
        const bool complete = has_all_lines(lines);
        // At 59 s an incomplete log is looked at again; from 60 s on the report is written anyway,
        // with complete false and whatever lines there are.
        if (!complete && std::chrono::steady_clock::now() - waiting->since < std::chrono::seconds(60)) {
            report_when_written(waiting);
            return;
        }
        append_report(waiting->report, {{"kind", "debug-log"},
                                        {"main", waiting->main},
                                        {"developer", waiting->developer},
                                        {"logFile", file},
                                        {"complete", complete},
                                        {"lines", lines}});
        if (auto gtk = waiting->shell.lock()) gtk->request_exit(0);
    });
}

}  // namespace

void install_debug_log_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    std::string script = self_test_debug_log_script();
    // 8 is the length of "@MARKER@", which the script holds once. The replacement has to happen
    // before the script is handed to the shell.
    script.replace(script.find("@MARKER@"), 8, kConsoleMarker);
    shell->add_document_end_script(script);
    shell->allow_page_event("quorvel-self-test-debug-log");
    shell->allow_page_event("quorvel-self-test-debug-log-developer");
    auto waiting = std::make_shared<Waiting>(Waiting{shell, report, nullptr, nullptr, {}});
    // Called after either message, since their order is not fixed; the first call returns because
    // the other half is still null.
    auto maybe_start = [waiting] {
        if (waiting->main.is_null() || waiting->developer.is_null()) return;
        waiting->since = std::chrono::steady_clock::now();
        report_when_written(waiting);
    };
    shell->listen("quorvel-self-test-debug-log-developer", [waiting, maybe_start](const std::string& window, const nlohmann::json& payload) {
        waiting->developer = {{"window", window}, {"payload", payload}};
        maybe_start();
    });
    shell->listen("quorvel-self-test-debug-log", [waiting, maybe_start](const std::string& window, const nlohmann::json& payload) {
        waiting->main = {{"window", window}, {"payload", payload}};
        maybe_start();
    });
}

}  // namespace quorvel::self_tests
