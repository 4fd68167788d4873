/*
 * Plays a speech sample from the settings window, then a second one from the main page that is cut
 * off midway. The main page opens the settings window and waits on a BroadcastChannel until the
 * card there has played its sample; only then does it start its own preview, switch the sound off
 * during the second chunk and report. Native listeners keep each page's answer in a shared record,
 * and the line is written and the exit requested once both are present.
 */
#include "self_tests/speech_self_test.hpp"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

// The observer is attached before the toggle is clicked, so the status changes that follow are
// recorded; equal neighbours are stored once. With statuses [a, "可试听", "正在播放", "可试听"], `playing`
// is 2 and the search from there finds 3, so the sample counts as heard. The "可试听" at 1, from
// before playback, cannot satisfy the check.
constexpr std::string_view kSpeechWindowPart = R"JS(
      const card = await until(() => document.querySelector(".settings-view [data-speech-settings]"));
      const statusText = () => (card.querySelector("[data-speech-status]") || {}).textContent || "";
      const statuses = [statusText()];
      new MutationObserver(() => {
        const text = statusText();
        if (statuses[statuses.length - 1] !== text) statuses.push(text);
      }).observe(card, { subtree: true, childList: true, characterData: true });
      const toggle = await until(() => card.querySelector('.app-checkbox[name="speech-enabled"] button:not([disabled])'));
      toggle.click();
      const ready = await until(() => statusText() === "可试听");
      const preview = card.querySelector("[data-speech-preview]");
      if (ready && preview && !preview.disabled) preview.click();
      const heard = await until(() => {
        const playing = statuses.indexOf("正在播放");
        return playing >= 0 && statuses.indexOf("可试听", playing) > playing;
      });
      // The main page goes on with its own part once the card has shown the sample heard.
      new BroadcastChannel("quorvel-self-test-speech").postMessage("heard");
      bridge.emit("quorvel-self-test-speech-window", { card: true, enabled: ready !== null, clicked: Boolean(ready && preview),
        heard: heard === true, statuses, sample: (card.querySelector("[data-speech-sample]") || {}).textContent || null,
        error: (card.querySelector("[data-speech-error]") || {}).textContent || null });
)JS";

// `firstChunks` is counted before the preview starts, so chunks added by the preview come after
// it. With 3 chunks so far, the preview's first is at index 3 and its second at 4, which is the
// one awaited. The sound goes off 300 ms after that chunk is seen playing, and the last report is
// taken 1500 ms later, so it can show what followed.
constexpr std::string_view kSpeechMainPart = R"JS(
    await call("observe");
    const opened = await bridge.invoke("open_settings_window", { section: "accessibility-performance" }).then(
      () => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    // The settings window's sample, heard there from start to end.
    const heard = await cardHeard;
    const report = await call("report");
    const firstChunks = (report.chunks || []).length;
    const preview = await call("preview", { sample: "catalogue" });
    let playingSecond = false;
    while (!playingSecond) {
      const now = await call("report");
      const chunk = (now.chunks || [])[firstChunks + 1];
      playingSecond = Boolean(chunk && chunk.playingAt !== null);
      if (!playingSecond) await wait(50);
    }
    // Well into the chunk, as a user would switch the sound off.
    await wait(300);
    const soundOff = await call("sound-off");
    await wait(1500);
    bridge.emit("quorvel-self-test-speech", { opened, heard, preview, playingSecond, soundOff, firstChunks,
      report: await call("report") });
)JS";

// The channel must be listening before the settings window opens: a BroadcastChannel does not keep
// messages for late listeners, and a missed one would leave `cardHeard` pending for good. The
// content of the message is not looked at. `call` has no timeout, so an action that gets no
// `respond` holds up the main part.
constexpr std::string_view kSpeechMainSetupPart = R"JS(
  const call = (action, extra = {}) => new Promise((resolve) => {
    window.dispatchEvent(new CustomEvent("quorvel:self-test-speech", { detail: { action, ...extra, respond: resolve } }));
  });
  const channel = new BroadcastChannel("quorvel-self-test-speech");
  const cardHeard = new Promise((resolve) => {
    channel.onmessage = () => resolve(true);
  });
)JS";

// The setup goes in as `main_setup`, not `common`, so the channel listener and `call` exist only
// on the main page.
std::string speech_script() {
    return two_page_script({.window_path = "/settings.html",
                            .window_part = kSpeechWindowPart, .main_part = kSpeechMainPart, .main_setup = kSpeechMainSetupPart});
}

}  // namespace

void install_speech_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(speech_script());
    shell->allow_page_event("quorvel-self-test-speech");
    shell->allow_page_event("quorvel-self-test-speech-window");
    // Null in either field means that page has not reported yet; the listeners wrap what they
    // receive in an object, so a stored answer is never null.
    struct Reports {
        nlohmann::json window = nullptr;
        nlohmann::json main = nullptr;
        // Keeps the report to one line if a page sends its event again between the exit request
        // and the actual end.
        bool written = false;
    };
    auto reports = std::make_shared<Reports>();
    std::weak_ptr<shell::GtkShell> weak = shell;
    // Written once both pages reported (the main page reports only after the card did).
    auto finish = [weak, report, reports] {
        // Each listener holds its own copy of this lambda, but the flag lives in the shared
        // record, so both copies see the same value.
        if (reports->written) return;
        reports->written = true;
        append_report(report, {{"kind", "speech"}, {"settingsWindow", reports->window}, {"main", reports->main}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    };
    shell->listen("quorvel-self-test-speech-window", [reports, finish](const std::string& window, const nlohmann::json& payload) {
        reports->window = {{"window", window}, {"payload", payload}};
        // The card posts "heard" before it emits its own event, so the two answers come from pages
        // running side by side. Both listeners therefore check for the other's half, and the later
        // one finishes the run.
        if (!reports->main.is_null()) finish();
    });
    shell->listen("quorvel-self-test-speech", [reports, finish](const std::string& window, const nlohmann::json& payload) {
        reports->main = {{"window", window}, {"payload", payload}};
        if (!reports->window.is_null()) finish();
    });
}

}  // namespace quorvel::self_tests
