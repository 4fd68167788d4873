/*
 * Drives two pages through one round trip, from the live map to a simulation and back, and records
 * what the main page saw at each end. The script's parts run in the settings window and the main
 * page; the main part reports by event, and the listener here answers it. The first report makes
 * the native side hide the settings window, dump the screen and send the continue event, which the
 * page awaits before it restores live data. The second report leads to a last dump and the exit.
 */
#include "self_tests/observation_simulation_self_test.hpp"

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

// The script spells this name and the next one out in its raw text, so a rename has to be made
// there too; otherwise the listener does not fire or the page waits for good.
constexpr const char* kSimulationEvent = "quorvel-self-test-observation-simulation";
constexpr const char* kSimulationContinueEvent = "quorvel-self-test-continue";

// The settings window's map section: the weak reaction test, once its button can be pressed.
constexpr std::string_view kSimulationSettingsPart = R"JS(
      const button = await until(() => {
        const found = document.querySelector('[data-testid="reaction-test"] button[data-level="weak"]');
        return found && !found.disabled ? found : null;
      });
      button.click();
)JS";

// Every wait is on the page's own changes; the test's session budget bounds them.
constexpr std::string_view kSimulationMainPart = R"JS(
    await until(() => document.querySelector("[data-testid=build-label]")?.textContent);
    location.hash = "#/observations";
    const canvas = () => document.querySelector(".observation-map-canvas");
    const dots = () => canvas()?.dataset.renderedDots ?? "";
    const light = () => document.querySelector(".map-time-status-light")?.getAttribute("aria-label") ?? null;
    const mode = () => document.querySelector(".observation-map-host")?.dataset.mode ?? null;
    const details = () => document.querySelector(".map-time-card")?.dataset.details ?? null;
    await until(() => /\bTREM:\d+/.test(dots()));
    const live = { dots: dots(), light: light(), mode: mode() };

    await bridge.invoke("open_settings_window", { section: "map" });
    await until(() => location.hash === "#/disasters/earthquake");
    const shownAt = Date.now();
    const link = await until(() => Array.from(document.querySelectorAll("a")).find((element) => element.textContent.trim() === "综合观测地图"));
    link.click();
    await until(() => mode() === "map-simulation" && /^k_NET:\d+$/.test(dots()) && light() === "模拟模式");
    const continued = new Promise((resolve) => bridge.listen("quorvel-self-test-continue", resolve));
    bridge.emit("quorvel-self-test-observation-simulation", {
      stage: "simulation",
      live,
      afterMs: Date.now() - shownAt,
      dots: dots(),
      light: light(),
      mode: mode(),
      details: details(),
    });
    // Once the screen is dumped, back to live from the map's context menu (a right click).
    await continued;
    const target = canvas().querySelector("canvas");
    const box = target.getBoundingClientRect();
    const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, button: 2, buttons: 2, bubbles: true, pointerType: "mouse" };
    target.dispatchEvent(new PointerEvent("pointerdown", at));
    target.dispatchEvent(new PointerEvent("pointerup", { ...at, buttons: 0 }));
    const restore = await until(() => Array.from(document.querySelectorAll(".station-color-menu [role=menuitem]")).find((item) => item.textContent.trim() === "恢复实时"));
    restore.click();
    await until(() => mode() === "live" && /\bTREM:\d+/.test(dots()) && !dots().includes("k_NET"));
    // The live readings fill their townships again.
    const areas = () => canvas()?.dataset.renderedAreas ?? "";
    await until(() => areas() !== "");
    bridge.emit("quorvel-self-test-observation-simulation", { stage: "restored", dots: dots(), light: light(), mode: mode(), areas: areas() });
)JS";

// std::system returns once xwd has ended, so a caller that appends its screenshot line afterwards
// writes it when the dump is over. The single quotes let the path hold spaces. A failed dump is
// noted on stderr and the run goes on.
void dump_simulation_screen(const std::string& file) {
    const std::string dump = "xwd -root -silent -out '" + file + "'";
    if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
}

}  // namespace

void install_observation_simulation_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // Both parts use until and bridge without defining them, so they depend on the script that
    // two_page_script builds around them.
    shell->add_document_end_script(two_page_script({.window_path = "/settings.html",
                                                    .window_part = kSimulationSettingsPart,
                                                    .main_part = kSimulationMainPart}));
    shell->allow_page_event(kSimulationEvent);
    // The listener and its timers hold a weak pointer: a strong one inside a callback the shell
    // keeps would keep the shell alive through itself.
    std::weak_ptr<shell::GtkShell> weak = shell;
    auto stages = std::make_shared<std::set<std::string>>();
    shell->listen(kSimulationEvent, [weak, report, stages](const std::string& window, const nlohmann::json& payload) {
        const std::string stage = payload.value("stage", "");
        // insert tells in its second field whether the stage is new. Simulation and then restored
        // gives two passes; a repeated simulation stops here, so no second dump or continue event
        // follows.
        if (!stages->insert(stage).second) return;
        append_report(report, {{"kind", "observation-simulation"}, {"window", window}, {"payload", payload}});
        auto gtk = weak.lock();
        if (!gtk) return;
        if (stage != "simulation") {
            // The restored map is dumped too, then the program ends.
            after(1000, [weak, report] {
                dump_simulation_screen(report + ".restored.xwd");
                append_report(report, {{"kind", "screenshot"}, {"stage", "restored"}});
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
            return;
        }
        // The main window alone is dumped: the settings window steps aside. The
        // web view hands its frames to the X server a little after the page paints them.
        gtk->hide_window("settings");
        // The page still awaits the continue event during this second, so it does not leave the
        // simulation before the dump. It registers for that event before it reports, so the answer
        // cannot come too early.
        after(1000, [weak, report] {
            dump_simulation_screen(report + ".xwd");
            append_report(report, {{"kind", "screenshot"}, {"stage", "simulation"}});
            if (auto gtk = weak.lock()) gtk->emit_event("main", kSimulationContinueEvent, "null");
        });
    });
}

}  // namespace quorvel::self_tests
