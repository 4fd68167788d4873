/*
 * Seeds local data, has the settings window clear it, and compares notes across the restart that
 * follows. The report file is the only memory between the two starts: a line with stage "seeded"
 * makes the next start install the restarted script instead of the seeding one. On the first start
 * pages and hook take turns, each page holding its next step until the hook has written its line
 * and answered. On the second start the files are listed while installing, the page reports its
 * state once it has left "loading", and that report requests the exit.
 */
#include "self_tests/clear_data_self_test.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preferences.hpp"
#include "platform/error_box.hpp"
#include "platform/known_folders.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPageEvent = "quorvel-self-test-clear";
constexpr const char* kClearSettingsEvent = "quorvel-self-test-clear-settings";
// These two events go from the hook to the pages, each releasing a page that waits for it; the two
// above go from the pages to the hook.
constexpr const char* kGoEvent = "quorvel-self-test-clear-go";
constexpr const char* kNotedEvent = "quorvel-self-test-clear-noted";

// The main page stores something of every kind, reports, and on the hook's
// word opens the settings window on the about section.
constexpr std::string_view kSeedBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const databases = async () => (await indexedDB.databases()).map((database) => database.name).sort();
  if (location.pathname === "/settings.html") {
    (async () => {
      await until(() => document.querySelector(".about-section"));
      document.querySelector('[data-action="advanced"]').click();
      (await until(() => document.querySelector('[data-action="clear"]:not([disabled])'))).click();
      (await until(() => document.querySelector('[data-action="continue"]'))).click();
      const field = await until(() => document.querySelector("#clear-data-word"));
      field.value = "清除";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      const confirm = await until(() => document.querySelector('[data-action="confirm"]:not([disabled])'));
      // Told, and its note written, before the click: clearing restarts the
      // program, which may come before a message still on its way is read.
      const noted = new Promise((resolve) => bridge.listen("quorvel-self-test-clear-noted", resolve));
      bridge.emit("quorvel-self-test-clear-settings", { confirmed: true });
      await noted;
      confirm.click();
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    const step = (name) => bridge.emit("quorvel-self-test-clear", { stage: "step", step: name });
    await until(() => document.querySelector(".app-shell-frame"));
    step("shell");
    const record = await bridge.invoke("load_app_preferences").catch(() => null);
    await bridge.invoke("save_app_preferences", { preferences: record ?? { schemaVersion: 3, ui: { locale: "zh-CN" } } });
    step("preferences");
    localStorage.setItem("quorvel.quick-start.completed.v1", "true");
    await bridge.invoke("save_account_session_token", { token: "selfTestSessionToken-0123456789abcdefghijkl" }).then(
      () => step("token"), (error) => step("token failed: " + String(error)));
    await new Promise((resolve, reject) => {
      const request = indexedDB.open("quorvel-custom-wallpaper", 1);
      request.onblocked = () => step("wallpaper blocked");
      request.onupgradeneeded = () => request.result.createObjectStore("wallpapers");
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const database = request.result;
        const transaction = database.transaction("wallpapers", "readwrite");
        transaction.objectStore("wallpapers").put({ blob: new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }),
          kind: "image", name: "imported.png" }, "active");
        transaction.oncomplete = () => { database.close(); resolve(); };
        transaction.onerror = () => reject(transaction.error);
      };
    }).catch((error) => step("wallpaper failed: " + String(error)));
    const go = new Promise((resolve) => bridge.listen("quorvel-self-test-clear-go", resolve));
    bridge.emit("quorvel-self-test-clear", { stage: "seeded", appState: document.querySelector(".app-root")?.dataset.appState ?? null,
      quickStart: localStorage.getItem("quorvel.quick-start.completed.v1"),
      token: await bridge.invoke("load_account_session_token").catch(() => null), databases: await databases() });
    await go;
    await bridge.invoke("open_settings_window", { section: "about" });
  })();
)JS";

// The restarted main page: how it started.
constexpr std::string_view kRestartedBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    const root = await until(() => {
      const element = document.querySelector(".app-root");
      return element && element.dataset.appState !== "loading" ? element : null;
    });
    bridge.emit("quorvel-self-test-clear", { stage: "restarted", appState: root.dataset.appState,
      quickStart: localStorage.getItem("quorvel.quick-start.completed.v1"),
      token: await bridge.invoke("load_account_session_token").catch((error) => "error: " + String(error)),
      databases: (await indexedDB.databases()).map((database) => database.name).sort() });
  })();
)JS";

// Decides which start this is by scanning the report for a seeded line. A missing file yields no
// lines and so counts as a first start, which also means that a fresh run needs a report without a
// seeded line from an earlier one. With lines of stage "step", "step", "seeded" the third one
// returns true.
bool seeded_before(const std::string& report) {
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        // With exceptions switched off, a line that is not valid JSON parses to a discarded value,
        // which is no object and is passed over.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("stage", "") == "seeded") return true;
    }
    return false;
}

// What the back end keeps on disk: the preferences file and the credential entries.
nlohmann::json stored_files() {
    // Both keys are set from the start, so the result has the same shape even when a folder cannot
    // be determined.
    nlohmann::json files = {{"preferencesFile", false}, {"credentials", nlohmann::json::array()}};
    const auto& folders = platform::known_folders();
    if (auto configuration = folders.configuration()) {
        std::error_code error;
        // The overload with an error code answers false when the check fails, where the other one
        // would throw.
        files["preferencesFile"] = fs::exists(*configuration / app::kPreferencesFileName, error);
    }
    if (auto data = folders.local_data()) {
        std::error_code error;
        std::vector<std::string> entries;
        // If the credentials directory is missing or cannot be opened, the constructor sets error,
        // the loop body never runs and the list stays empty. A failing increment ends the walk
        // with the entries found so far.
        for (fs::recursive_directory_iterator it(*data / "credentials", error), end; !error && it != end; it.increment(error)) {
            // Names are taken relative to the credentials directory, so the lists do not depend on
            // where the data folder lies.
            if (it->is_regular_file(error)) entries.push_back(fs::relative(it->path(), *data / "credentials", error).string());
        }
        // Directory order is unspecified; sorting lets the lists of different stages be compared
        // directly.
        std::sort(entries.begin(), entries.end());
        files["credentials"] = entries;
    }
    return files;
}

}  // namespace

void install_clear_data_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                  const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    const bool restarted = seeded_before(report);
    // Listed before the page script is even added, so the line shows what the restart found and
    // not what the new page has stored since.
    if (restarted) append_report(report, {{"stage", "restarted-files"}, {"files", stored_files()}});
    shell->add_document_end_script(with_page_wait(restarted ? kRestartedBody : kSeedBody));
    shell->allow_page_event(kPageEvent);
    shell->allow_page_event(kClearSettingsEvent);
    // The listeners are handed to the shell itself, so a strong pointer captured in them could
    // keep the shell alive through its own listeners.
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen(kClearSettingsEvent, [weak, report](const std::string& window, const nlohmann::json& payload) {
        // Must stay ahead of the answer below: the settings page clicks the confirm button as soon
        // as it hears kNotedEvent, and the restart may follow at once. The answer goes to the
        // window that asked.
        append_report(report, {{"stage", "confirmed"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->emit_event(window, kNotedEvent, "null");
    });
    shell->listen(kPageEvent, [weak, report](const std::string& window, const nlohmann::json& payload) {
        auto gtk = weak.lock();
        if (!gtk) return;
        const std::string stage = payload.value("stage", "");
        // The files are listed anew for each message, so the step lines show them as the seeding
        // goes on.
        append_report(report, {{"stage", stage}, {"window", window}, {"payload", payload}, {"files", stored_files()}});
        // The seeded line is already written here, so its file list shows the state before the
        // clearing. The page registers its listener for kGoEvent before it emits "seeded" and
        // cannot miss the answer. A "step" message gets no answer, and the first start requests no
        // exit here, as the clearing itself restarts the program.
        if (stage == "seeded") gtk->emit_event("main", kGoEvent, "null");
        else if (stage == "restarted") gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
