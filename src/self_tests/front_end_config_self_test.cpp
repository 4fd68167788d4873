/*
 * Checks in turn which pages were handed the configuration record: the main page, the standby page
 * in the same window, then the lightweight preview. The first two send an event from the injected
 * script, and page_reported picks the next move from the path in it. The preview is asked from the
 * native side by polling, and its report starts the wait for the done file. Listener, timers and
 * ready hook share one Run, and a page is opened only after the one before it has reported.
 */
#include "self_tests/front_end_config_self_test.hpp"

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_window.hpp"
#include "app/lifecycle.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

// The page script spells this name out in its own text, so a change here has to be made there too.
// The same name is allowed for pages and listened for below.
constexpr const char* kEventName = "quorvel-self-test-front-end";

// Every wait is on the page's own changes; the test's session budget bounds them.
constexpr const char* kPageScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const record = window.__QUORVEL_CONFIG__;
  const page = {
    path: location.pathname,
    hasRecord: record !== undefined,
    members: record ? Object.keys(record) : [],
    tokenGiven: record ? typeof record["map-access-token"] === "string" : false,
    tokenRefused: record ? record["map-access-token-refused"] === true : false,
    styleRefused: record ? record["map-style-url-refused"] === true && record["map-style-url"] === null : false,
  };
  if (!["/", "/index.html"].includes(location.pathname)) {
    // Windows whose grants have no events (the lightweight ones) are asked natively.
    bridge.emit("quorvel-self-test-front-end", { page }).catch(() => {});
    return;
  }
  const until = (check) => new Promise((resolve) => {
    const found = check();
    if (found) return resolve(found);
    const observer = new MutationObserver(() => {
      const now = check();
      if (!now) return;
      observer.disconnect();
      resolve(now);
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  (async () => {
    // The shell is up once its frame and build label show; a route asked for
    // earlier gives way to the start sequence's own.
    await until(() => document.querySelector(".app-shell-frame") &&
      document.querySelector("[data-testid=build-label]")?.textContent);
    location.hash = "#/observations";
    const map = await until(() => {
      const status = document.querySelector(".observation-map-status");
      const canvas = document.querySelector(".observation-map-canvas");
      const text = status ? status.textContent.trim() : "";
      if (text) return { status: text, created: false };
      if (canvas && canvas.dataset.worldviewLayerCount !== undefined) {
        return { status: null, created: true, instanceId: canvas.dataset.mapInstanceId || null,
          worldviewLayerCount: Number(canvas.dataset.worldviewLayerCount),
          canvas: canvas.querySelector("canvas") !== null };
      }
      return null;
    });
    bridge.emit("quorvel-self-test-front-end", { page, map });
  })();
})();
)JS";

// Shared by the listener, the timers and the ready hook; each holds a shared_ptr to it, so it
// outlives the install function and lasts as long as a step is pending.
struct Run {
    // Weak because the shell's own listener holds this struct: an owning pointer would make the
    // two keep each other alive.
    std::weak_ptr<shell::GtkShell> shell;
    std::string report;
    // Null until on_ready has run; page_reported tests it before it shows the preview.
    std::shared_ptr<app::App> app;
};

// Looks for the file about every 100 ms by scheduling itself anew. Once the file exists the
// polling ends, even if the shell is already gone and there is nothing left to ask for an exit.
void exit_once_done(const std::shared_ptr<Run>& run) {
    if (std::filesystem::exists(run->report + ".done")) {
        if (auto gtk = run->shell.lock()) gtk->request_exit(0);
        return;
    }
    after(100, [run] { exit_once_done(run); });
}

// The lightweight window's page cannot send events; it is asked once loaded.
constexpr const char* kLoadedPageExpression =
    "({ path: location.pathname, complete: document.readyState === 'complete',"
    "   hasRecord: Object.prototype.hasOwnProperty.call(window, '__QUORVEL_CONFIG__') })";

// Asks the preview for its state and repeats the question after 100 ms until the answer comes from
// the loaded lightweight page. An absent answer, text that is not JSON, another path and a
// document still loading all count as not yet.
void report_lightweight_page(const std::shared_ptr<Run>& run) {
    auto gtk = run->shell.lock();
    if (!gtk) return;
    gtk->evaluate_json(alerting::kLightweightPreviewLabel, kLoadedPageExpression,
                       [run](std::optional<std::string> answer) {
                           // With exceptions turned off, parse gives a discarded value for bad
                           // text. Like the null made for a missing answer it is no object, so the
                           // test below stops before it reads any member.
                           auto page = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
                           if (!page.is_object() || page.value("path", "") != "/lightweight-eew.html" ||
                               !page.value("complete", false)) {
                               after(100, [run] { report_lightweight_page(run); });
                               return;
                           }
                           // This was a condition of the wait and is true by now, so the report
                           // leaves it out.
                           page.erase("complete");
                           // Nested under payload and page like the event reports, so a reader
                           // finds path and hasRecord in the same place.
                           append_report(run->report, {{"kind", "front-end"},
                                                       {"window", alerting::kLightweightPreviewLabel},
                                                       {"payload", {{"page", page}}}});
                           exit_once_done(run);
                       });
}

// Writes the report first, then moves on. The main page reports / and is sent to the standby page,
// whose load runs the script again; that second report carries the standby path and so opens the
// preview. Reports from other windows are written and lead to no further step.
void page_reported(const std::shared_ptr<Run>& run, const std::string& window, const nlohmann::json& payload) {
    append_report(run->report, {{"kind", "front-end"}, {"window", window}, {"payload", payload}});
    auto gtk = run->shell.lock();
    if (!gtk) return;
    // A payload without a path gives the default, which the next test takes as not yet on the
    // standby page.
    const std::string path = payload.value(nlohmann::json::json_pointer("/page/path"), std::string());
    if (window == "main" && path != app::kStandbyPagePath) {
        gtk->navigate_window("main", app::kStandbyPagePath);
    } else if (window == "main" && run->app) {
        alerting::show_lightweight_eew_overlay(run->app, alerting::lightweight_preview_revision());
        report_lightweight_page(run);
    }
}

}  // namespace

void install_front_end_config_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                        const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kPageScript);
    shell->allow_page_event(kEventName);
    auto run = std::make_shared<Run>(Run{shell, report, nullptr});
    // The hook set earlier is taken out and called from the new one, after the app has been
    // stored, so both run. It may be empty, hence the test before the call.
    auto ready = std::move(options.on_ready);
    options.on_ready = [run, ready](const app::AppHandle& app) {
        run->app = app;
        if (ready) ready(app);
    };
    shell->listen(kEventName, [run](const std::string& window, const nlohmann::json& payload) {
        page_reported(run, window, payload);
    });
}

}  // namespace quorvel::self_tests
