/*
 * Takes the earthquake page through two warnings and writes down how the map behaved. An injected
 * script watches the map canvas and the time card through a MutationObserver, keeps its timings in
 * shared objects and emits a payload for the stage "opened" and later one for "arrived". The
 * native listener appends the payload to the report, dumps the X screen a second later, and
 * requests the exit after the dump for "arrived". The script's waits give up after a limit instead
 * of failing, so a stage can be reported with nulls where a mark did not appear.
 */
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

// The script below is a raw string and spells this name out in both emit calls, so a change here
// has to be made there too, or the listener receives nothing.
constexpr const char* kEarthquakePageEvent = "quorvel-self-test-earthquake-page";

// The home card shows the current warning first; then the page opens. The map
// box's marks give when the map became ready and when it first drew warning
// fronts, and the main thread's stalls in between; the camera, the canvas, the
// card stack and the EQ-level card are read when the camera's first move to
// frame the warning has ended (how long after opening is reported), and
// reported with what the catalogue and the time card show once the fronts are
// drawn and both feeds have delivered ("opened"). The test then sends a second
// warning: once the camera has moved to frame it, the same framing again
// ("arrived"). Each wait ends on its event, or at the session's budget.
constexpr const char* kEarthquakePageScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const route = "#/disasters/earthquake";
  const seen = [];
  const marks = {};
  // Each camera the map box marked after a move, with the time since the page opened.
  const moves = [];
  // Where each warning of the session lies, by its event id.
  const epicentres = { "20240101161010": [137.2, 37.5], "20261216004500": [142.0, 38.3] };
  // When the camera first ended a move framing a warning (by its full id), and what it showed then.
  const framedAt = {};
  const framedFor = (eventId) => Object.keys(framedAt).find((id) => id.includes(eventId));
  // Every wait ends on its event, or at the session's budget.
  const budgetMs = 200000;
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
    const framed = canvas.getAttribute("data-map-framed") || "";
    if (camera !== marks.camera || framed !== marks.framed) {
      marks.camera = camera;
      marks.framed = framed;
      moves.push(`${Math.round(now - marks.openedAt)} ms: ${camera}${framed ? ` for ${framed}` : ""}`);
      // The end of the first move made to frame each warning.
      for (const id of framed.split(" ")) if (id && !(id in framedAt)) framedAt[id] = { at: now, view: framing(...(Object.entries(epicentres).find(([eventId]) => id.includes(eventId))?.[1] ?? [0, 0])) };
    }
  };
  new MutationObserver(collect).observe(document.documentElement, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ["data-details", "data-worldview-layer-count", "data-rendered-fronts", "data-map-zoom", "data-map-center", "data-map-framed"],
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
    // The camera once its first move to frame the warning has ended.
    await until(() => {
      stayOnRoute();
      return framedFor("20240101161010");
    }, budgetMs);
    const first = framedAt[framedFor("20240101161010")];
    const movedAfterOpenMs = first ? Math.round(first.at - marks.openedAt) : null;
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
      framing: first ? first.view : null,
      movedAfterOpenMs,
      moves: moves.splice(0),
      stalls,
    });
    const shown = await until(() => (document.querySelector(".eew-card-stack")?.textContent ?? "").includes("宮城県沖") && performance.now(), budgetMs);
    await until(() => framedFor("20261216004500"), budgetMs);
    const second = framedAt[framedFor("20261216004500")];
    bridge.emit("quorvel-self-test-earthquake-page", {
      stage: "arrived",
      movedAfterCardMs: second && shown ? Math.round(second.at - shown) : null,
      framing: second ? second.view : null,
      moves,
    });
  })();
})();
)JS";

// Dumps the whole root window of the X display, not just the program's own window. The call blocks
// until xwd has ended, so the caller can write its "screenshot" line, or request the exit, knowing
// that the dump is no longer running. The quotes keep a path with spaces in one argument.
void dump_screen(const std::string& file) {
    const std::string dump = "xwd -root -silent -out '" + file + "'";
    // A failed dump is noted on standard error only; the caller goes on, so the "screenshot" line
    // says that the dump was attempted, not that its file exists.
    if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
}

}  // namespace

// Registers the script and its listener and returns; the rest happens as page events arrive. When
// nothing the script waits for appears, its limits add up to 120 + 200 + 150 = 470 seconds before
// "opened" and another 200 + 200 = 400 before "arrived", so a caller's own time limit has to leave
// room for about 870 seconds.
void install_earthquake_page_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // The script works out an epicentre's place on screen from the camera marks. At zoom 3 a
    // degree of longitude is 512 * 8 / 360, about 11.4 pixels; with the centre at 142.0, the
    // epicentre at 137.2 lies 4.8 degrees west, about 55 pixels left of the canvas middle. The
    // modulo steps take the short way round the date line: 179 seen from -179 gives 358, then 898,
    // then 178, then -2 degrees. Latitude goes through the Mercator formula first, because its
    // spacing grows towards the poles.
    shell->add_document_end_script(kEarthquakePageScript);
    // In the payload, a stall reads as start+length in milliseconds: "1200+300" means that the
    // timer last ran 1200 ms after opening and next ran 300 ms later. The "opened" payload empties
    // the list of moves with splice, so "arrived" carries only the moves made since, still timed
    // from the opening of the page.
    shell->allow_page_event(kEarthquakePageEvent);
    // The shell holds the listener, so a shared pointer captured in it would keep the shell alive
    // through its own callback.
    std::weak_ptr<shell::GtkShell> weak = shell;
    // Shared because the set must outlive this function and be the same one on every call of the
    // listener.
    auto stages = std::make_shared<std::set<std::string>>();
    shell->listen(kEarthquakePageEvent, [weak, report, stages](const std::string& window, const nlohmann::json& payload) {
        // A payload without a stage counts as the stage "", which is reported once like the others
        // but does not lead to the exit.
        const std::string stage = payload.value("stage", "");
        // insert gives false in second when the stage is already there, so a repeated stage adds
        // no line, starts no new dump and cannot request the exit twice.
        if (!stages->insert(stage).second) return;
        nlohmann::json line = {{"kind", "earthquake-page"}, {"window", window}, {"payload", payload}};
        // Written before the delay, so the measurements are in the file even if the dump fails.
        append_report(report, line);
        // The web view hands its frames to the X server a little after the page paints them.
        after(1000, [weak, report, stage] {
            // The stage is part of the name so that the second dump does not overwrite the first:
            // a report "quake.json" gives "quake.json.opened.xwd" and "quake.json.arrived.xwd".
            dump_screen(report + "." + stage + ".xwd");
            append_report(report, {{"kind", "screenshot"}, {"stage", stage}});
            // After "opened" the program has to keep running, because the script is still waiting
            // for the second warning; only the last stage goes on to the exit.
            if (stage != "arrived") return;
            // The shell may be gone by the time the delay is over; then there is nothing left to
            // ask.
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

}  // namespace quorvel::self_tests
