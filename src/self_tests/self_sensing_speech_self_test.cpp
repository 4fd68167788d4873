/*
 * Checks in the main page whether a report that arrives while the map is paused is read aloud. The
 * script moves through fixed steps: it waits for a located report to be read to the end, pauses
 * the map from its context menu, waits for a stronger report, then plays a marker through the same
 * speech and sends what it saw. Stage events on the way are written to the report; the final event
 * is written too and ends the program.
 */
#include "self_tests/self_sensing_speech_self_test.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// heardSince looks at the speech statuses from an index on and needs a speaking among them and a
// ready at the end. With ready, speaking, ready it is true from index 0 and false from index 2,
// where just ready is left. rank turns an intensity into its place in a list: 5弱 becomes 5- at
// place 5 and 5強 becomes 5+ at place 6, so after a pause at 5弱 the loop goes on until 5強 or more.
// An unknown value ranks as -1.
constexpr std::string_view kSelfSensingSpeechScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits as long as it takes: the test's session budget bounds a page that never gets there.
  const until = async (check) => {
    for (;;) {
      const value = await check();
      if (value) return value;
      await wait(100);
    }
  };
  const ask = (name, detail = {}) => new Promise((resolve) =>
    window.dispatchEvent(new CustomEvent(name, { detail: { ...detail, respond: resolve } })));
  const speech = (action, extra = {}) => ask("quorvel:self-test-speech", { action, ...extra });
  const liveReport = (atLeast) => ask("quorvel:self-test-self-sensing-report", { atLeast });
  const stage = (name, fields = {}) => bridge.emit("quorvel-self-test-self-sensing-speech-stage", { stage: name, ...fields });
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Whether speech has spoken since status `from` and is idle again (everything queued read to the end).
  const heardSince = async (from) => {
    const statuses = ((await speech("report")).statuses || []).slice(from).map((entry) => entry.status);
    const speaking = statuses.indexOf("speaking");
    return speaking >= 0 && statuses[statuses.length - 1] === "ready";
  };
  const statusCount = async () => ((await speech("report")).statuses || []).length;
  const menuItem = async (label) => {
    const target = document.querySelector(".quake-map");
    const box = target.getBoundingClientRect();
    const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, button: 2, buttons: 2, bubbles: true, pointerType: "mouse" };
    target.dispatchEvent(new PointerEvent("pointerdown", at));
    target.dispatchEvent(new PointerEvent("pointerup", { ...at, buttons: 0 }));
    return until(() => Array.from(document.querySelectorAll(".station-color-menu [role=menuitem]")).find((item) => item.textContent.trim() === label));
  };

  (async () => {
    await until(() => document.querySelector(".app-shell-frame"));
    await speech("observe");
    location.hash = "#/disasters/earthquake";
    await until(() => document.querySelector(".quake-page .quake-map"));
    stage("page");

    // Until the end, what the engine holds and the speech statuses go to the
    // report every two seconds, with the step the page waits on.
    let step = "report";
    (async () => {
      while (step !== "done") {
        await wait(2000);
        const statuses = ((await speech("report")).statuses || []).map((entry) => entry.status);
        if (step !== "done") stage("waiting", { step, statuses, engine: await ask("quorvel:self-test-self-sensing-report", { now: true }) });
      }
    })();

    // The first located report, read to the end.
    const first = await liveReport(1);
    stage("located", { first });
    step = "heard";
    await until(() => heardSince(0));

    // Paused from the map's context menu.
    step = "pause";
    (await menuItem("暂停更新")).click();
    const pausedLight = () => document.querySelector('[data-test="time-card"] .map-time-status-light[data-paused="true"]');
    await until(() => !document.querySelector(".station-color-menu") && pausedLight());
    const before = await statusCount();
    const paused = await liveReport(1);
    stage("paused", { report: paused });

    // A later report that would be read again comes in while paused (its
    // estimated intensity higher); the page's announcer sees it within a frame or two.
    step = "later";
    const rank = (intensity) => ["0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"].indexOf(
      String(intensity ?? "").replace(/[弱]/, "-").replace(/[強强]/, "+"));
    let later = await liveReport(paused.number + 1);
    while (rank(later.intensity) <= rank(paused.intensity)) later = await liveReport(later.number + 1);
    await frame();
    await frame();
    // Anything said since the pause runs to its end first, so that its request has gone out before the marker's.
    const since = async () => ((await speech("report")).statuses || []).slice(before).map((entry) => entry.status);
    const saidWhilePaused = await until(async () => {
      const statuses = await since();
      return statuses.length === 0 || statuses[statuses.length - 1] === "ready" ? statuses : null;
    });
    const quietWhilePaused = saidWhilePaused.length === 0;

    // A marker through the same speech: anything read after the pause reaches the speech service before it.
    const markFrom = await statusCount();
    const preview = await speech("preview", { sample: "catalogue" });
    step = "marker";
    await until(() => heardSince(markFrom));
    step = "done";
    bridge.emit("quorvel-self-test-self-sensing-speech", { first, paused, later, quietWhilePaused, saidWhilePaused, preview,
      stillPaused: pausedLight() !== null });
  })();
})();
)JS";

}  // namespace

void install_self_sensing_speech_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                           const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // A string_view does not turn into a std::string by itself, hence the explicit copy.
    shell->add_document_end_script(std::string(kSelfSensingSpeechScript));
    shell->allow_page_event("quorvel-self-test-self-sensing-speech-stage");
    shell->allow_page_event("quorvel-self-test-self-sensing-speech");
    // This listener leaves the program running and does not touch the shell, so the report path is
    // all it captures. The script's until has no time limit, so when a run hangs, the step named
    // in the last waiting line tells where the page stands.
    shell->listen("quorvel-self-test-self-sensing-speech-stage", [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "self-sensing-speech-stage"}, {"window", window}, {"payload", payload}});
    });
    // Held weakly, because the shell keeps the listener that captures it.
    std::weak_ptr<shell::GtkShell> weak = shell;
    // In this payload, quietWhilePaused is true when no new speech status came in between the
    // pause and two frames after the stronger report. If some came, the page waits until they end
    // in ready and sends them as saidWhilePaused, so the report shows which statuses followed the
    // pause.
    shell->listen("quorvel-self-test-self-sensing-speech", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "self-sensing-speech"}, {"window", window}, {"payload", payload}});
        // Asked for after the line is written, so the result is in the file when the program ends.
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
