#include "self_tests/observation_map_self_test.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* observation_map_event = "quorvel-self-test-observation-map";

// Every wait is on the page's own changes; the test's session budget bounds them.
const std::string observation_map_page_script = with_page_wait(R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    await until(() => document.querySelector(".app-shell-frame") &&
      document.querySelector("[data-testid=build-label]")?.textContent);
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
    // The dump is taken once the map has drawn the stations' dots, which it
    // does only after its camera has settled.
    const canvas = await until(() => {
      const element = document.querySelector(".observation-map-canvas");
      return Number(element?.dataset.drawnStations ?? "0") > 0 ? element : null;
    });
    const status = document.querySelector(".observation-map-status")?.textContent.trim() || null;
    bridge.emit("quorvel-self-test-observation-map", {
      feedBar,
      map: { status, canvas: canvas?.querySelector("canvas") !== null, drawnStations: Number(canvas.dataset.drawnStations),
             worldviewLayerCount: canvas ? Number(canvas.dataset.worldviewLayerCount ?? "-1") : -1 },
    });
  })();
)JS");

}  // namespace

void install_observation_map_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(observation_map_page_script);
    shell->allow_page_event(observation_map_event);
    std::weak_ptr<shell::GtkShell> weak = shell;
    auto reported = std::make_shared<bool>(false);
    shell->listen(observation_map_event, [weak, report, reported](const std::string& window, const nlohmann::json& payload) {
        if (*reported) return;
        *reported = true;
        append_report(report, {{"kind", "observation-map"}, {"window", window}, {"payload", payload}});
        // The web view hands its frames to the X server a little after the page paints them.
        after(1000, [weak, report] {
            const std::string dump = "xwd -root -silent -out '" + report + ".xwd'";
            if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
            append_report(report, {{"kind", "screenshot"}});
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
