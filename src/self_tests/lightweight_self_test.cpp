/*
 * Shows the lightweight preview in the running program and reports how the shell describes its
 * window. It all hangs on the ready hook as a chain of timers: show, describe, then poll for the
 * done file.
 */
#include "self_tests/lightweight_self_test.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_window.hpp"
#include "core/app.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {



}  // namespace

void install_lightweight_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.on_ready = [weak, report](const app::AppHandle& app) {
        after(1000, [weak, report, app] {
            alerting::show_lightweight_eew_overlay(app, alerting::lightweight_preview_revision());
            // The window is described 2.5 s after it was asked for, 3.5 s after the ready hook, so
            // that it has settled.
            after(2500, [weak, report] {
                auto gtk = weak.lock();
                // With the shell gone there is nothing to describe, and neither the line nor the
                // poll follows.
                if (!gtk) return;
                append_report(report, {{"kind", "lightweight"},
                                       {"window", gtk->describe_window(alerting::kLightweightPreviewLabel)}});
                // Held through a pointer so that the lambda can name itself and be scheduled
                // again.
                auto poll = std::make_shared<std::function<void()>>();
                *poll = [weak, report, poll] {
                    if (std::filesystem::exists(report + ".done")) {
                        if (auto running = weak.lock()) running->request_exit(0);
                        return;
                    }
                    after(100, *poll);
                };
                after(100, *poll);
            });
        });
    };
}

}  // namespace quorvel::self_tests
