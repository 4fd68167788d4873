/*
 * Drives a station link across two pages and gathers what each saw into one record. The settings
 * page emits a step as each stage is reached, and then its result. That result is kept in memory
 * while a second script is evaluated in the main page, which asks the back end for its reading and
 * emits an event of its own. Only that second event writes the closing record and ends the
 * program, so the settings page's result has to come first.
 */
#include "self_tests/station_link_self_test.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace station_link_hook {

// The scripts spell both event names out again, because a raw string literal can't refer to these
// constants. A name changed here has to change in the scripts too, or the listeners below never
// hear the page.
constexpr const char* kWindowEvent = "quorvel-self-test-station-link-window";
constexpr const char* kMainEvent = "quorvel-self-test-station-link";

// The settings window: search, link the first station found, then watch the
// link card for 30 s after it reports the link done.
constexpr std::string_view kWindowPart = R"JS(
      const titles = () => Array.from(document.querySelectorAll(".device-link h3.card-title"), (e) => e.textContent.trim());
      const failed = () => document.body.textContent.includes("无法链接到设备");
      // Each step is written to the report as it is reached, to show where a failed run stopped.
      const step = (name) => bridge.emit("quorvel-self-test-station-link-window", { step: name });
      step("opened");
      (await until(() => {
        const button = document.querySelector('[data-testid="discover"]');
        return button && !button.disabled ? button : null;
      })).click();
      const linkButton = () => document.querySelector('[data-testid="link-station"]:not([disabled])');
      await until(() => linkButton() || !document.querySelector('[data-testid="discover"]').disabled);
      step(linkButton() ? "found" : "search ended: " + document.querySelector(".device-link .settings-card").textContent.trim());
      const link = await until(linkButton);
      link.click();
      await until(() => titles().includes("设备链接已完成") || failed());
      const linked = titles().includes("设备链接已完成");
      step(linked ? "linked" : "failed");
      await wait(30000);
      bridge.emit("quorvel-self-test-station-link-window", {
        linked, doneAfter30s: titles().includes("设备链接已完成"), failed: failed() });
)JS";

// The main window: on the weather page while the settings window links.
constexpr std::string_view kMainPart = R"JS(
    location.hash = "#/weather";
    await until(() => document.querySelector('[data-route="weather"]'));
    const opened = await bridge.invoke("open_settings_window", { section: "device" }).then(
      () => true, (error) => String(error));
    window.quorvelStationLinkOpened = opened;
)JS";

// Run in the main window once the watch is over: the back end's own state.
constexpr const char* kMainReport = R"JS((
  window.__QUORVEL__.invoke("get_station_reading").catch((error) => ({ state: String(error) })).then((reading) =>
    window.__QUORVEL__.emit("quorvel-self-test-station-link",
      { opened: window.quorvelStationLinkOpened ?? null, route: location.hash, state: reading && (reading.connectionState || reading.state) })),
  true))JS";

}  // namespace station_link_hook

void install_station_link_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                    const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // The two parts use bridge, until and wait without defining them, so they only run inside the
    // wrapper that two_page_script puts around them.
    shell->add_document_end_script(two_page_script({.window_path = "/settings.html",
                                                    .window_part = station_link_hook::kWindowPart,
                                                    .main_part = station_link_hook::kMainPart}));
    shell->allow_page_event(station_link_hook::kWindowEvent);
    shell->allow_page_event(station_link_hook::kMainEvent);
    // The listeners hold the shell weakly, so that they don't keep it alive by themselves; each
    // one locks the pointer just before use and does nothing more once the shell is gone.
    std::weak_ptr<shell::GtkShell> weak = shell;
    // Shared by both listeners: the first fills it and the second reads it. It starts as JSON
    // null, which is what the record shows if the main page's event comes without a result from
    // the settings page.
    auto settings_window = std::make_shared<nlohmann::json>(nullptr);
    shell->listen(station_link_hook::kWindowEvent, [weak, report, settings_window](const std::string& window,
                                                                           const nlohmann::json& payload) {
        // One event name carries two kinds of payload. {"step": "found"} is progress and goes to
        // the report at once; the result has linked, doneAfter30s and failed but no step key, so
        // it falls through and starts the main page's report.
        if (payload.contains("step")) {
            append_report(report, {{"kind", "station-link-step"}, {"window", window}, {"payload", payload}});
            return;
        }
        *settings_window = {{"window", window}, {"payload", payload}};
        // The main page reads the back end's own state once the watch is over.
        if (auto gtk = weak.lock()) gtk->evaluate_json("main", station_link_hook::kMainReport, [](auto) {});
    });
    // The evaluated script yields true straight away while its promise is still running, so its
    // answer can't come back through the evaluate callback and arrives as this event instead. A
    // failed reading is turned into a state text, so the event is sent in that case too.
    shell->listen(station_link_hook::kMainEvent, [weak, report, settings_window](const std::string& window,
                                                                                const nlohmann::json& payload) {
        append_report(report, {{"kind", "station-link"}, {"window", window}, {"payload", payload},
                               {"settingsWindow", *settings_window}});
        // The exit code is 0 for a failed link as well; the outcome has to be read from the
        // payloads.
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
