/*
 * Takes a warning through the running program into the lightweight window and records the
 * countdown shown there. The ready hook stores the preferences and starts a poll; the poll turns
 * lightweight mode on once the test's file and the warning are both there; the lightweight page
 * then sends one event that leads to the screen dump and the exit. Each stage leaves a line in the
 * report, which the test can wait for before its next move.
 */
#include "self_tests/lightweight_countdown_self_test.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_mode.hpp"
#include "alerting/lightweight_poller.hpp"
#include "alerting/warning_revision.hpp"
#include "core/app.hpp"
#include "startup/lib.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "app/preferences.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* kCountdownEvent = "quorvel-self-test-lightweight-countdown";

// Reports the footer's first countdown line, with the payload the page was given.
constexpr const char* kCountdownScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || location.pathname !== "/lightweight-eew.html") return;
  let sent = false;
  const check = () => {
    const arrival = document.querySelector(".lw-arrival");
    const text = arrival ? arrival.textContent.trim() : "";
    if (sent || !/\d/.test(text)) return;
    sent = true;
    const match = /[?&]payload=([^&#]*)/.exec(location.search);
    let payload = null;
    try {
      const base64 = decodeURIComponent(match[1]).replace(/-/g, "+").replace(/_/g, "/");
      const bytes = Uint8Array.from(atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4)), (c) => c.charCodeAt(0));
      payload = JSON.parse(new TextDecoder().decode(bytes));
    } catch {}
    requestAnimationFrame(() => requestAnimationFrame(() => bridge.emit("quorvel-self-test-lightweight-countdown", { text, payload })));
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  check();
})();
)JS";

nlohmann::json tokyo_preferences() {
    return {{"schemaVersion", 3}, {"ui", {{"userMapLocation", {{"longitude", 139.77}, {"latitude", 35.68}}}}}};
}

// Also false when the app has no hub or the warning section cannot be read, so the caller simply
// asks again.
bool hub_holds_a_warning(app::App& app) {
    auto hub = app.state<feeds::MapFeedHub>();
    if (!hub) return false;
    auto section = alerting::read_warning_section(feeds::map_eew_snapshot(*hub));
    // A section can be there with no warning in it; data tells the two apart.
    return section && section->data.has_value();
}

// Lightweight mode goes on once the test asked for it (<file>.enable) and the
// hub holds the warning: the back end hands the current warning to its
// lightweight side when the mode becomes active.
void enable_once_warned(const std::weak_ptr<app::App>& weak, const std::string& report) {
    // One look per 100 ms, scheduled anew until both conditions hold. The timer holds the app
    // weakly, so the wait does not prolong its life and ends when it is gone.
    after(100, [weak, report] {
        auto app = weak.lock();
        if (!app) return;
        if (!std::filesystem::exists(report + ".enable") || !hub_holds_a_warning(*app)) {
            enable_once_warned(weak, report);
            return;
        }
        auto enabled = alerting::update_lightweight_config(*app, true, std::nullopt);
        append_report(report, {{"kind", "enabled"}, {"ok", static_cast<bool>(enabled)}});
        alerting::spawn_lightweight_preview(app, false);
    });
}

}  // namespace

void install_lightweight_countdown_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                             const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // The script waits until the footer text holds a digit, then sends once, two animation frames
    // later so that the text can be painted first. It also decodes the payload in the page's
    // address, which is URL-safe base64 without padding: 10 characters get (4 - 2) % 4 = 2 equals
    // signs, 8 get none. A payload that cannot be decoded is sent as null.
    shell->add_document_end_script(kCountdownScript);
    shell->allow_page_event(kCountdownEvent);
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.on_ready = [report](const app::AppHandle& app) {
        // Saved before the prepared line is written, because the test sends its warning after that
        // line. A failed save puts its error text there instead of ok.
        auto saved = app::save_app_preferences(app::system_preferences_store(), tokyo_preferences(), {});
        append_report(report, {{"kind", "prepared"}, {"saved", saved ? "ok" : saved.error()}});
        enable_once_warned(app, report);
    };
    shell->listen(kCountdownEvent, [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "countdown"}, {"window", window}, {"payload", payload}});
        // The web view hands its frames to the X server a little later than the page paints them.
        after(1000, [weak, report] {
            const std::string dump = "xwd -root -silent -out '" + report + ".xwd'";
            // A failed dump is only logged; the run still goes on to its last line and the exit.
            if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
            append_report(report, {{"kind", "screenshot"}});
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
