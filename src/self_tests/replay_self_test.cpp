#include "self_tests/replay_self_test.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/base64.hpp"

namespace quorvel::self_tests {
namespace {

constexpr std::size_t kMaxFixtureBytes = 4 * 1024 * 1024;

constexpr const char* replay_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  const fixture = window.__quorvelReplayFixture;
  if (!bridge || !fixture || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (check, tries, every = 100) => {
    for (let i = 0; i < tries; i++) {
      const value = check();
      if (value) return value;
      await wait(every);
    }
    return null;
  };
  const call = (action, extra = {}) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ timeout: action }), 200000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-replay", { detail: { action, ...extra,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"), 600);
    const before = await call("list");
    const stored = Array.isArray(before) && before.some((item) => item.scenario === fixture.scenario);
    const imported = stored ? null : await call("import", { name: fixture.name, base64: fixture.base64 });
    const after = await call("list");
    const decoded = await call("decode", { scenario: fixture.scenario });
    bridge.emit("quorvel-self-test-replay", { before, imported, after, decoded });
  })();
})();
)JS";

std::string read_fixture(const char* path) {
    if (!path || !*path) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.reserve(kMaxFixtureBytes);
    std::istreambuf_iterator<char> it(in), end;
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
        std::exit(2);
    }
    const nlohmann::json fixture = {{"name", "fixture.qwr"}, {"scenario", scenario}, {"base64", base64_encode_standard(bytes)}};
    shell->add_document_end_script("window.__quorvelReplayFixture = " + fixture.dump() + ";");
    shell->add_document_end_script(replay_script);
    shell->allow_page_event("quorvel-self-test-replay");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-replay", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "replay"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
