#include "self_tests/earthquake_page_self_test.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* earthquake_page_event = "quorvel-self-test-earthquake-page";

// The home card shows the current warning first; then the page opens. The map
// box's marks give when the map became ready and when it first drew warning
// fronts, and the main thread's stalls in between; the camera, the canvas, the
// card stack and the EQ-level card are read three seconds after opening, and
// reported with what the catalogue and the time card show once the fronts are
// drawn and both feeds have delivered ("opened"). The test then sends a second warning: three seconds
// after its card shows, the same framing again ("arrived").
constexpr const char* kEarthquakePageScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const route = "#/disasters/earthquake";
  const seen = [];
  const marks = {};
  // Each camera the map box marked after a move, with the time since the page opened.
  const moves = [];
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
  const canvasOf = () => document.querySelector(".quake-map__canvas");
  const collect = () => {
    const card = document.querySelector('[data-test="time-card"]');
    const details = card ? card.getAttribute("data-details") || "" : "";
    for (const line of details.split("\n")) if (line && !seen.includes(line)) seen.push(line);
    const canvas = canvasOf();
    if (!canvas || marks.openedAt === undefined) return;
    const now = performance.now();
    if (marks.readyAt === undefined && canvas.hasAttribute("data-worldview-layer-count")) marks.readyAt = now;
    if (marks.frontsAt === undefined && Number(canvas.getAttribute("data-rendered-fronts")) > 0) marks.frontsAt = now;
    const camera = `${canvas.getAttribute("data-map-center")} ${canvas.getAttribute("data-map-zoom")}`;
    if (camera !== marks.camera) {
      marks.camera = camera;
      marks.movedAt = now;
      moves.push(`${Math.round(now - marks.openedAt)} ms: ${camera}`);
    }
  };
  new MutationObserver(collect).observe(document.documentElement, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ["data-details", "data-worldview-layer-count", "data-rendered-fronts", "data-map-zoom", "data-map-center"],
  });
  const until = (check, limitMs) => new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      const answer = check();
      if (answer || Date.now() - started > limitMs) resolve(answer);
      else setTimeout(look, 50);
    };
    look();
  });
  const rectOf = (selector) => {
    const box = document.querySelector(selector)?.getBoundingClientRect();
    return box && box.width > 0 ? { left: box.left, right: box.right, top: box.top, bottom: box.bottom } : null;
  };
  // Where an epicentre lies on the page, from the map box's camera marks (flat map, north up).
  const framing = (longitude, latitude) => {
    const canvas = canvasOf();
    const frame = canvas.getBoundingClientRect();
    const [centreLongitude, centreLatitude] = (canvas.getAttribute("data-map-center") || "").split(",").map(Number);
    const zoom = Number(canvas.getAttribute("data-map-zoom"));
    const scale = (512 * 2 ** zoom) / 360;
    const mercator = (lat) => (Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * 180) / Math.PI;
    const across = ((((longitude - centreLongitude) % 360) + 540) % 360) - 180;
    return {
      zoom,
      center: canvas.getAttribute("data-map-center"),
      epicentre: {
        x: frame.left + frame.width / 2 + across * scale,
        y: frame.top + frame.height / 2 - (mercator(latitude) - mercator(centreLatitude)) * scale,
      },
      canvas: { left: frame.left, right: frame.right, top: frame.top, bottom: frame.bottom },
      stack: rectOf(".eew-card-stack"),
      level: rectOf(".eq-level-card"),
      fronts: Number(canvas.getAttribute("data-rendered-fronts") || 0),
    };
  };
  const stayOnRoute = () => {
    if (location.hash !== route) location.hash = route;
  };
  (async () => {
    await until(() => document.querySelector(".eew-status-card--alert"), 120000);
    // A user who has been through the page's tutorial: it does not cover the map.
    localStorage.setItem("quorvel.geological-guide.completed.v1", "1");
    marks.openedAt = performance.now();
    // Main-thread stalls between opening and the first fronts: gaps of more than 150 ms in a 50 ms timer.
    const stalls = [];
    let lastBeat = marks.openedAt;
    const beat = setInterval(() => {
      const now = performance.now();
      if (now - lastBeat > 150) stalls.push(`${Math.round(lastBeat - marks.openedAt)}+${Math.round(now - lastBeat)}`);
      lastBeat = now;
      if (marks.frontsAt !== undefined) clearInterval(beat);
    }, 50);
    stayOnRoute();
    const opened = Date.now();
    // The camera three seconds after opening, or, on a machine too slow for
    // that, once the follower's first move has ended (when is reported).
    await until(() => {
      stayOnRoute();
      return Date.now() - opened >= 3000;
    }, 10000);
    const cameraAtReady = () => moves.find((move) => !move.endsWith("null null"));
    await until(() => cameraAtReady() && marks.camera !== cameraAtReady().replace(/^\d+ ms: /, ""), 20000);
    const movedAfterOpenMs = marks.movedAt === undefined ? null : Math.round(marks.movedAt - marks.openedAt);
    const framed = framing(137.2, 37.5);
    await until(() => {
      stayOnRoute();
      collect();
      const card = document.querySelector('[data-test="time-card"]');
      const current = card ? (card.getAttribute("data-details") || "").split("\n").filter(Boolean) : [];
      // Both feeds delivered: their lines have left the time card.
      const feedsSettled = current.length > 0 && !current.some((line) => line.startsWith("地震目录") || line.startsWith("EEW"));
      return marks.frontsAt !== undefined && texts(".catalogue-row__sources").includes("CENC") && feedsSettled;
    }, 150000);
    const card = document.querySelector('[data-test="time-card"]');
    bridge.emit("quorvel-self-test-earthquake-page", {
      stage: "opened",
      readyAfterOpenMs: marks.readyAt === undefined ? null : Math.round(marks.readyAt - marks.openedAt),
      frontsAfterReadyMs: marks.frontsAt === undefined || marks.readyAt === undefined ? null : Math.round(marks.frontsAt - marks.readyAt),
      failure: texts('[data-test="map-failure"] span, [data-test="map-failure"] strong'),
      places: texts(".catalogue-row__place"),
      sources: texts(".catalogue-row__sources"),
      attribution: texts('[data-test="attribution"]').join(""),
      details: card ? (card.getAttribute("data-details") || "").split("\n").filter(Boolean) : [],
      detailsSeen: seen,
      framing: framed,
      movedAfterOpenMs,
      moves: moves.splice(0),
      stalls,
    });
    const shown = await until(() => (document.querySelector(".eew-card-stack")?.textContent ?? "").includes("宮城県沖") && performance.now(), 120000);
    const cameraBefore = marks.camera;
    await until(() => performance.now() - shown >= 3000, 10000);
    await until(() => marks.camera !== cameraBefore, 20000);
    bridge.emit("quorvel-self-test-earthquake-page", {
      stage: "arrived",
      movedAfterCardMs: marks.movedAt === undefined ? null : Math.round(marks.movedAt - shown),
      framing: framing(142.0, 38.3),
      moves,
    });
  })();
})();
)JS";

void dump_screen(const std::string& file) {
    const std::string dump = "xwd -root -silent -out '" + file + "'";
    if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
}

}  // namespace

void install_earthquake_page_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kEarthquakePageScript);
    shell->allow_page_event(earthquake_page_event);
    std::weak_ptr<shell::GtkShell> weak = shell;
    auto stages = std::make_shared<std::set<std::string>>();
    shell->listen(earthquake_page_event, [weak, report, stages](const std::string& window, const nlohmann::json& payload) {
        const std::string stage = payload.value("stage", "");
        if (!stages->insert(stage).second) return;
        nlohmann::json line = {{"kind", "earthquake-page"}, {"window", window}, {"payload", payload}};
        append_report(report, line);
        // The web view hands its frames to the X server a little after the page paints them.
        after(1000, [weak, report, stage] {
            dump_screen(report + "." + stage + ".xwd");
            append_report(report, {{"kind", "screenshot"}, {"stage", stage}});
            if (stage != "arrived") return;
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
