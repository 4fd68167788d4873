/*
 * Connects DMDATA from the main page, with speech switched on, and records both the telegram shown
 * in the settings window and the sounds the main page plays. One script serves both pages and
 * picks its branch by path. All messages share one event and differ in their stage, and the hook
 * writes each of them to the report as it comes. Two of the stages, one from each page, request
 * the exit.
 */
#include "self_tests/dmdata_self_test.hpp"

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// createObjectURL and play are wrapped before the script's first wait, because a sound can be
// identified only if its blob was noted when the URL was made. Byte 44 is the first sample byte
// after a plain WAV header; it is read asynchronously, so mark stays null for a while. The start
// signal is told from speech by its exact size alone. In the settings branch listed() is tried
// before the observer is set up, since an observer reports later changes only and would miss an
// item already there.
constexpr const char* kDmdataScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (check, tries) => {
    for (let i = 0; i < tries; i++) {
      const value = check();
      if (value) return value;
      await wait(50);
    }
    return null;
  };
  const report = (payload) => bridge.emit("quorvel-self-test-dmdata", payload);
  if (location.pathname === "/settings.html") {
    (async () => {
      const badge = () => document.querySelector("[data-testid=dmdata-badge]");
      const receiving = await until(() => badge() && badge().textContent.includes("接收中"), 1200);
      report({ stage: "ready", receiving: receiving === true, badge: badge() ? badge().textContent.trim() : null });
      const listed = () => [...document.querySelectorAll(".dmdata-information__item")].find((item) =>
        item.querySelector(".dmdata-information__item-title").textContent.trim() === "震源与震度信息");
      let item = listed();
      if (!item) {
        item = await new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            const found = listed();
            if (found) {
              observer.disconnect();
              resolve(found);
            }
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
      }
      const at = Date.now();
      item.click();
      await wait(50);
      const raw = document.querySelector("[data-testid=raw-telegram]");
      raw.open = true;
      const body = await until(() => document.querySelector(".dmdata-detail__raw"), 100);
      report({
        stage: "listed",
        at,
        title: item.querySelector(".dmdata-information__item-title").textContent.trim(),
        facts: [...document.querySelectorAll(".dmdata-detail__fact")].map((fact) => fact.textContent.replace(/\s+/g, "")),
        intensityTitle: (document.querySelector(".dmdata-detail__subtitle") || {}).textContent || null,
        raw: body ? body.textContent : null,
      });
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  // Every sound the main page starts, told by the blob it plays: its type and
  // size, the first sample byte of a WAV (the speech fake numbers its answers
  // with it) and the wall-clock times it started and ended.
  const blobs = new Map();
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (object) {
    const url = createObjectURL.call(URL, object);
    if (object instanceof Blob) blobs.set(url, object);
    return url;
  };
  const plays = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    const blob = blobs.get(this.currentSrc || this.src) || null;
    const record = { at: Date.now(), type: blob ? blob.type : null, size: blob ? blob.size : null, mark: null, endedAt: null };
    plays.push(record);
    if (blob && blob.type === "audio/wav" && blob.size > 44) {
      blob.slice(44, 45).arrayBuffer().then((bytes) => { record.mark = new Uint8Array(bytes)[0]; });
    }
    this.addEventListener("ended", () => { record.endedAt = record.endedAt || Date.now(); }, { once: true });
    return play.apply(this, args);
  };
  const speech = (action) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ timeout: action }), 30000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-speech", { detail: { action,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  const START_SIGNAL_BYTES = 310444;
  const spoken = (record) => record.type === "audio/wav" && record.size !== START_SIGNAL_BYTES;
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"), 800);
    // Speech on, as its settings card switches it on (again should the saved
    // settings have been applied over it while the page started).
    let speechOn = null;
    for (let i = 0; i < 5 && !(speechOn && speechOn.enabled); i++) {
      await speech("enable");
      speechOn = ((await speech("report")) || {}).state || null;
    }
    const config = { enabled: true, region: "auto", classifications: ["telegram.earthquake"] };
    const connected = await bridge.invoke("dmdata_request", { action: "connect", input: { config, apiKey: "abcdefgh" } })
      .then((status) => ({ ok: true, status: status.status, hasKey: status.hasKey }), (error) => ({ ok: false, error: String(error) }));
    const opened = await bridge.invoke("open_settings_window", { section: "disasters" })
      .then(() => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    report({ stage: "connect", connected, opened, speechEnabled: Boolean(speechOn && speechOn.enabled) });
    // The read-outs heard: once a first spoken chunk has ended, and once the
    // speech that started after the tsunami start signal has been spoken whole.
    let firstHeard = false;
    for (;;) {
      if (!firstHeard && plays.some((record) => spoken(record) && record.endedAt)) {
        firstHeard = true;
        report({ stage: "speech-heard", plays });
      }
      const signal = plays.findIndex((record) => record.size === START_SIGNAL_BYTES);
      if (signal >= 0 && plays.slice(signal + 1).some((record) => spoken(record) && record.mark !== null)) {
        const status = (((await speech("report")) || {}).state || {}).status;
        if (status === "ready" || status === "error") {
          report({ stage: "signal-then-speech", plays, speechStatus: status });
          return;
        }
      }
      await wait(100);
    }
  })();
})();
)JS";

}  // namespace

// Speech is enabled before the connect request, so that it is on when the first telegram arrives.
// The script asks up to five times and stops once the reported state says enabled; the connect
// stage carries the outcome either way, as a failed request is turned into a value and not thrown.
void install_dmdata_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    // Added as it stands, without with_page_wait, because it brings its own until. That one is
    // limited by tries 50 ms apart: 1200 tries are about 60 s, 100 about 5 s. It then returns null
    // and the script goes on, so a badge that never shows the expected text is reported as
    // receiving false.
    shell->add_document_end_script(kDmdataScript);
    shell->allow_page_event("quorvel-self-test-dmdata");
    // Captured weakly because the listener is handed to the shell, which a strong pointer in it
    // could keep alive.
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-dmdata", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "dmdata"}, {"window", window}, {"payload", payload}});
        // A payload without a stage gives an empty string, which is written down like the others
        // and ends nothing.
        const std::string stage = payload.value("stage", "");
        // "listed" comes from the settings page once the item has been opened.
        // "signal-then-speech" comes from the main page and needs speech after the signal: with
        // plays of speech, signal, speech the signal has index 1, so only the entry at index 2 is
        // looked at, and the earlier speech does not count. Its mark must have been read and the
        // speech status be "ready" or "error". The line is appended before this test, so the
        // report holds the final stage when the exit is requested.
        if (stage == "listed" || stage == "signal-then-speech") {
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        }
    });
}

}  // namespace quorvel::self_tests
