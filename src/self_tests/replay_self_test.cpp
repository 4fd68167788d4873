/*
 * Hands a replay package to the main page and records how the library lists, imports and decodes
 * it. The package's bytes travel as base64 in a JSON object that an injected line puts on window;
 * the script for the main page and the settings window reads it from there. With a second package
 * given and the first not yet stored, the two windows also take turns, telling each other over a
 * broadcast channel when to go on. The main page sends one event at the end, which is written to
 * the report and ends the program.
 */
#include "self_tests/replay_self_test.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/base64.hpp"

namespace quorvel::self_tests {
namespace {

constexpr std::size_t kMaxFixtureBytes = 4 * 1024 * 1024;

// The settings window's part: once the main page has imported the Wenchuan
// package, "开始回放" on it; once the main page shows the scene, "卸载资料", and
// every status text the library showed on the way goes back to the main page.
constexpr std::string_view kReplaySettingsPart = R"JS(
      if (!fixture.wenchuan) return;
      const item = () => document.querySelector('.qwr-item[data-scenario="wenchuan-2008"]');
      const start = await until(() => {
        const found = item()?.querySelector("[data-action=qwr-start]");
        return found && !found.disabled ? found : null;
      });
      const scene = new Promise((resolve) => channel.addEventListener("message", (event) => event.data === "scene-shown" && resolve()));
      start.click();
      await scene;
      const notices = [];
      const panel = document.querySelector("[data-panel=qwr-library]");
      const record = () => {
        for (const element of panel.querySelectorAll("[role=status]")) {
          const text = element.textContent.trim();
          if (text && !notices.includes(text)) notices.push(text);
        }
      };
      new MutationObserver(record).observe(panel, { subtree: true, childList: true, characterData: true });
      item().querySelector("[data-action=qwr-unload]").click();
      await until(() => document.querySelector("[data-notice=wenchuan-2008]"));
      record();
      channel.postMessage({ unloaded: notices });
)JS";

// The main page's part: lists, imports the fixture when it is not stored,
// plays its timeline; on the first run (nothing stored yet) it also imports
// the Wenchuan package and lets the real settings window start and unload it.
constexpr std::string_view kReplayMainPart = R"JS(
    const call = (action, extra = {}) => new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ timeout: action }), 200000);
      window.dispatchEvent(new CustomEvent("quorvel:self-test-replay", { detail: { action, ...extra,
        respond: (result) => { clearTimeout(timer); resolve(result); } } }));
    });
    const before = await call("list");
    const stored = Array.isArray(before) && before.some((item) => item.scenario === fixture.scenario);
    const imported = stored ? null : await call("import", { name: fixture.name, base64: fixture.base64 });
    const after = await call("list");
    const decoded = await call("decode", { scenario: fixture.scenario });
    let wenchuan = null;
    if (!stored && fixture.wenchuan) {
      const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
      const mode = () => document.querySelector(".quake-page")?.dataset.mode ?? null;
      const importedScene = await call("import", { name: "wenchuan.qwr", base64: fixture.wenchuan });
      const unloaded = new Promise((resolve) => channel.addEventListener("message", (event) => event.data?.unloaded && resolve(event.data.unloaded)));
      await bridge.invoke("open_settings_window", { section: "disasters" });
      await until(() => location.hash === "#/disasters/earthquake" && text('[data-test="wenchuan-panel"] h3') && text('[data-test="wenchuan-state"]'));
      const shown = { hash: location.hash, title: text('[data-test="wenchuan-panel"] h3'),
        lines: Array.from(document.querySelectorAll(".wenchuan-panel__line"), (element) => element.textContent.trim()), mode: mode() };
      channel.postMessage("scene-shown");
      const notices = await unloaded;
      await until(() => !document.querySelector('[data-test="wenchuan-panel"]') && mode() === "live");
      wenchuan = { imported: importedScene, shown, notices, after: { panels: document.querySelectorAll('[data-test="wenchuan-panel"]').length, mode: mode() },
        list: await call("list") };
    }
    bridge.emit("quorvel-self-test-replay", { before, imported, after, decoded, wenchuan });
)JS";

// Both parts use fixture and channel from here. Each window opens its own channel under the same
// name: the main page posts scene-shown, and the settings window posts the notices back. Each side
// sets up its listener before the step that leads to the message, as a broadcast channel keeps
// nothing for late listeners.
constexpr std::string_view kReplayCommon = R"JS(
  const fixture = window.__quorvelReplayFixture;
  if (!fixture) return;
  const channel = new BroadcastChannel("quorvel-self-test-replay");
)JS";

// A path that is null or empty, a file that cannot be opened, an empty file and one over the limit
// all come back as an empty string, so callers test for that alone.
std::string read_fixture(const char* path) {
    if (!path || !*path) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.reserve(kMaxFixtureBytes);
    std::istreambuf_iterator<char> it(in), end;
    // The loop lets one byte past the limit in: a file of exactly 4194304 bytes ends it by itself
    // and is returned, while a larger one stops at 4194305 and is turned down below. No more than
    // that is kept in memory, however large the file.
    for (; it != end && bytes.size() <= kMaxFixtureBytes; ++it) bytes.push_back(*it);
    return bytes.size() > kMaxFixtureBytes ? std::string() : bytes;
}

}  // namespace

void install_replay_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    const std::string bytes = read_fixture(std::getenv("QUORVEL_SELF_TEST_REPLAY_FIXTURE"));
    const std::string scenario = std::getenv("QUORVEL_SELF_TEST_REPLAY_SCENARIO") ? std::getenv("QUORVEL_SELF_TEST_REPLAY_SCENARIO") : "";
    if (bytes.empty() || scenario.empty()) {
        append_report(report, {{"kind", "replay"}, {"error", "fixture missing, empty or over 4 MiB"}});
        // Without a package and its scenario id there is nothing to play, so the run ends before a
        // script is installed, with the reason in the report and a status other than 0.
        std::exit(2);
    }
    nlohmann::json fixture = {{"name", "fixture.qwr"}, {"scenario", scenario}, {"base64", base64_encode_standard(bytes)}};
    // An absent second package is no error: the key is left out, and both parts of the script skip
    // its steps when they find it missing.
    if (const std::string wenchuan = read_fixture(std::getenv("QUORVEL_SELF_TEST_REPLAY_WENCHUAN")); !wenchuan.empty()) {
        fixture["wenchuan"] = base64_encode_standard(wenchuan);
    }
    // Comes before the script that reads it, which returns at once when the object is missing.
    // Base64 keeps the raw bytes out of dump, which throws on text that is not valid UTF-8.
    shell->add_document_end_script("window.__quorvelReplayFixture = " + fixture.dump() + ";");
    shell->add_document_end_script(two_page_script(
        {.window_path = "/settings.html", .window_part = kReplaySettingsPart, .main_part = kReplayMainPart, .common = kReplayCommon}));
    shell->allow_page_event("quorvel-self-test-replay");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-replay", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "replay"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
