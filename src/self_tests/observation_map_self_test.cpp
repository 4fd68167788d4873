/*
 * Checks that the observation map follows settings changed in another window. The main page
 * reports the stage drawn once station icons are on the map; the native side dumps the screen and
 * sends the continue event. The page then opens the settings window, whose own script flips two
 * switches, and reports switched when the map shows their effect. That stage is dumped as well and
 * ends the run, so page and native side take turns, each set going by the other's event.
 */
#include "self_tests/observation_map_self_test.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

// The main page's script spells out this name and the next in its own text, so they have to be
// changed in both places.
constexpr const char* kObservationMapEvent = "quorvel-self-test-observation-map";
// The page subscribes to this before it emits the drawn report, so the answer cannot come before
// there is a listener.
constexpr const char* kContinueEvent = "quorvel-self-test-continue";

// The settings window's observation-map section: stations without data shown,
// then the intensity icons off, each once the previous change has been saved.
constexpr std::string_view kObservationMapSettingsPart = R"JS(
      const control = (name) => document.querySelector(`[data-map="observation"] [data-control="${name}"]`);
      const flip = async (name, wanted) => {
        const element = await until(() => control(name) && !control(name).disabled ? control(name) : null);
        if (element.checked !== wanted) element.click();
        await until(() => control(name).checked === wanted);
      };
      await flip("without-data", true);
      await flip("intensity-icons", false);
)JS";

// Every wait is on the page's own changes; the test's session budget bounds them.
constexpr std::string_view kObservationMapMainPart = R"JS(
    await until(() => document.querySelector("[data-testid=build-label]")?.textContent);
    location.hash = "#/observations";
    const feedBar = await until(() => {
      const bar = document.querySelector(".station-feed-info-bar");
      const trem = bar?.querySelector("[data-feed-source=trem]");
      const time = trem?.querySelector("time")?.textContent.trim() ?? "";
      const countText = bar?.querySelector("[data-feed-count]")?.textContent.trim() ?? "";
      const count = Number.parseInt(countText, 10);
      if (!trem || !/^\d{2}:\d{2}:\d{2}$/.test(time) || !(count > 0)) return null;
      return { count: countText, trem: { time, state: trem.dataset.feedState, title: trem.getAttribute("title") } };
    });
    // The dump is taken once the map has drawn the stations' icons, which it
    // does only after its camera has settled.
    const canvas = await until(() => {
      const element = document.querySelector(".observation-map-canvas");
      return Number(element?.dataset.drawnStations ?? "0") > 0 && element.dataset.renderedIcons ? element : null;
    });
    const rendered = () => ({ dots: canvas.dataset.renderedDots ?? null, icons: canvas.dataset.renderedIcons ?? null });
    const dots = () => (canvas.dataset.renderedDots ?? "").split(" ").reduce((sum, entry) => sum + (Number(entry.split(":")[1]) || 0), 0);
    const status = document.querySelector(".observation-map-status")?.textContent.trim() || null;
    const continued = new Promise((resolve) => bridge.listen("quorvel-self-test-continue", resolve));
    bridge.emit("quorvel-self-test-observation-map", {
      stage: "drawn",
      feedBar,
      map: { status, canvas: canvas?.querySelector("canvas") !== null, drawnStations: Number(canvas.dataset.drawnStations),
             worldviewLayerCount: canvas ? Number(canvas.dataset.worldviewLayerCount ?? "-1") : -1, rendered: rendered() },
    });
    // Once the screen is dumped, the settings window changes the map.
    await continued;
    const before = dots();
    await bridge.invoke("open_settings_window", { section: "map" });
    await until(() => dots() > before && canvas.dataset.renderedIcons === "");
    bridge.emit("quorvel-self-test-observation-map", { stage: "switched", map: { rendered: rendered() } });
)JS";

// With -root the dump covers the whole screen and whatever windows are on it, which is why the
// settings window is hidden before the second one. A failure is logged and the run goes on.
void dump_screen(const std::string& file) {
    const std::string dump = "xwd -root -silent -out '" + file + "'";
    if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
}

}  // namespace

void install_observation_map_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // The main part learns from the map's own data whether the switches took effect. renderedDots
    // is a list of entries such as a:3 b:4, whose counts add up to 7. The script notes that sum
    // before it opens the settings, then waits until the sum has grown and renderedIcons is empty,
    // so both changes must have reached the map.
    shell->add_document_end_script(two_page_script({.window_path = "/settings.html",
                                                    .window_part = kObservationMapSettingsPart,
                                                    .main_part = kObservationMapMainPart}));
    shell->allow_page_event(kObservationMapEvent);
    std::weak_ptr<shell::GtkShell> weak = shell;
    // The stages already handled, shared because the listener outlives this function and needs
    // them from one call to the next.
    auto stages = std::make_shared<std::set<std::string>>();
    shell->listen(kObservationMapEvent, [weak, report, stages](const std::string& window, const nlohmann::json& payload) {
        const std::string stage = payload.value("stage", "");
        // insert yields false for a stage seen before, so a repeated report neither dumps the
        // screen nor asks for the exit again.
        if (!stages->insert(stage).second) return;
        append_report(report, {{"kind", "observation-map"}, {"window", window}, {"payload", payload}});
        // The main window alone is dumped: the settings window steps aside.
        if (stage != "drawn") {
            if (auto gtk = weak.lock()) gtk->hide_window("settings");
        }
        // The web view hands its frames to the X server a little after the page paints them.
        after(1000, [weak, report, stage] {
            // For a report named out.json the dumps are out.json.xwd and out.json.switched.xwd, so
            // the second leaves the first in place.
            dump_screen(report + (stage == "drawn" ? ".xwd" : ".switched.xwd"));
            // system returns when the command has ended, so this line does not appear while xwd is
            // still writing.
            append_report(report, {{"kind", "screenshot"}, {"stage", stage}});
            auto gtk = weak.lock();
            if (!gtk) return;
            // Sent only after the dump, so that the first picture shows the map before the
            // settings change it. The null is the event's payload, given as JSON text.
            if (stage == "drawn") gtk->emit_event("main", kContinueEvent, "null");
            else gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
