/*
 * Opens the EEW history list on the main page, reads its rows, and replays the first event if
 * there is one. The page script first waits for rows or an error, so a failed query also ends in a
 * report, with replay left null. The list is read before the row is clicked and is sent together
 * with the replay's texts in a single event, which install_report_and_exit turns into the report
 * line.
 */
#include "self_tests/eew_history_self_test.hpp"

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
// Named: the unity build puts the hooks into one translation unit.
namespace eew_history_hook {

// Waits on the page's own changes (`until`, shared by the hooks); the test's
// session budget bounds the wait.
constexpr const char* kPageBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"));
    location.hash = "#/disasters/earthquake?view=information&category=eew";
    await until(() => document.querySelector(".eew-history__row-place, .eew-history__error"));
    const list = {
      total: texts(".eew-history__total").join(" | ") || null,
      rows: texts(".eew-history__row-place"),
      magnitudes: texts(".eew-history__row-magnitude"),
      words: texts(".eew-history__row-word"),
      error: texts(".eew-history__error span").join(" | ") || null,
    };
    // "回放报文" of the first event: the map page takes the replay and its bar
    // tells what the replay holds.
    let replay = null;
    const row = document.querySelector(".eew-history__row");
    if (row) {
      row.click();
      const button = await until(() => {
        const found = document.querySelector(".eew-history__replay");
        return found && !found.disabled ? found : null;
      });
      button.click();
      await until(() => document.querySelector('[data-test="replay-warnings"], [data-test="replay-empty"]'));
      replay = {
        title: texts('[data-test="replay-title"]').join(" | ") || null,
        warnings: texts('[data-test="replay-warnings"]').join(" | ") || null,
        empty: texts('[data-test="replay-empty"]').join(" | ") || null,
      };
    }
    bridge.emit("quorvel-self-test-eew-history", { ...list, replay });
  })();
)JS";

}  // namespace eew_history_hook

void install_eew_history_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report) {
    // The body has no until of its own; with_page_wait supplies it. Being static, the string is
    // built on the first call and keeps the pointer from c_str valid until the program ends.
    static const std::string script = with_page_wait(eew_history_hook::kPageBody);
    // The event name must match the emit call at the end of the page body.
    install_report_and_exit(options, shell, report, script.c_str(), "quorvel-self-test-eew-history", "eew-history");
}

}  // namespace quorvel::self_tests
