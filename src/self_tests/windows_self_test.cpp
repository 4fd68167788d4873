#include "self_tests/windows_self_test.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kSelfTestWindowsScript = R"JS(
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

// How long the windows may take to show their shrunk sizes before they are read anyway.
constexpr unsigned kResizeLimitMs = 60'000;

// Runs `then` once `done()` holds, looking every 100 ms, or after `limit_ms` at the latest.
void when(std::function<bool()> done, unsigned limit_ms, std::function<void()> then) {
    if (done() || limit_ms < 100) {
        then();
        return;
    }
    after(100, [done = std::move(done), limit_ms, then = std::move(then)]() mutable {
        when(std::move(done), limit_ms - 100, std::move(then));
    });
}

}  // namespace

void install_windows_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kSelfTestWindowsScript);
    shell->allow_page_event("quorvel-self-test-windows");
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
            // The shrunk sizes come with the windows' next configure events, later
            // on a loaded machine: they are read once every window has changed size.
            const auto resized = [opened, describe] {
                const auto now = describe();
                for (const auto& label : labels) {
                    if (now[label].is_null() || (now[label]["width"] == opened[label]["width"] &&
                                                 now[label]["height"] == opened[label]["height"])) {
                        return false;
                    }
                }
                return true;
            };
            when(resized, kResizeLimitMs, [weak, report, answers, opened, describe] {
                append_report(report, {{"kind", "windows"}, {"answers", answers}, {"opened", opened},
                                       {"shrunk", describe()}});
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
        });
    });
}

}  // namespace quorvel::self_tests
