/*
 * Has page scripts drive the earthquake catalogue and its source setting, and writes what both
 * windows showed to the report. The main part waits for CENC and BGS rows, copies the panel, opens
 * the settings window and then waits for ICL and SCEA rows; meanwhile the settings part picks one
 * agency and then every source. The settings event is merely written down, while the main event is
 * the one handed to install_report_and_exit.
 */
#include "self_tests/catalogue_self_test.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace quorvel::self_tests {
namespace {

// Both event names are spelled out again in the scripts' emit calls, so a change here has to be
// made there too.
constexpr const char* kMainEvent = "quorvel-self-test-catalogue";
constexpr const char* kSettingsEvent = "quorvel-self-test-catalogue-settings";

constexpr std::string_view kCommon = R"JS(
  const find = (selector) => document.querySelector(selector);
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (element) => element.textContent.trim());
)JS";

// The sessionStorage mark survives the reload and limits it to one: should the stored text differ
// from wanted again afterwards, the page goes on instead of reloading for ever.
constexpr std::string_view kMainSetup = R"JS(
  const key = "quorvel.earthquake-preferences.v1";
  const wanted = JSON.stringify({ source: "all", enabledSources: ["cenc", "bgs"] });
  if (localStorage.getItem(key) !== wanted && !sessionStorage.getItem("quorvel-self-test-catalogue")) {
    sessionStorage.setItem("quorvel-self-test-catalogue", "stored");
    localStorage.setItem(key, wanted);
    location.reload();
    return;
  }
)JS";

// The panel is copied before the settings window opens, because its rows may change from then on;
// allSources is read at the end for the second view.
constexpr std::string_view kMainPart = R"JS(
    location.hash = "#/disasters/earthquake";
    const sources = () => texts(".catalogue-row__sources");
    const shows = (...names) => names.every((name) => sources().includes(name));
    await until(() => shows("CENC", "BGS"));
    const panel = {
      places: texts(".catalogue-row__place"),
      sources: sources(),
      magnitudes: texts(".catalogue-row__magnitude"),
      error: texts(".catalogue-panel__error").join(" | ") || null,
    };
    await bridge.invoke("open_settings_window", { section: "disasters" }).catch(() => null);
    await until(() => shows("ICL", "SCEA"));
    bridge.emit("quorvel-self-test-catalogue", { ...panel, allSources: sources() });
)JS";

// The settings window: the user picks one agency, then every agency.
constexpr std::string_view kSettingsPart = R"JS(
      const title = () => (find(".priority-toggle .setting-label") || { textContent: "" }).textContent.trim();
      const select = await until(() => find('button[role="combobox"][aria-label="目录来源"]'));
      const choose = async (label) => {
        select.click();
        const option = await until(() =>
          Array.from(document.querySelectorAll('[role="option"]')).find((element) => element.textContent.trim() === label));
        option.click();
      };
      await choose("美国地质调查局");
      await until(() => title() === "来源与显示优先级 · 1 / 24");
      await choose("全部来源 / 自选组合");
      await until(() => title() === "来源与显示优先级 · 24 / 24");
      bridge.emit("quorvel-self-test-catalogue-settings", { title: title(), select: select.textContent.trim() });
)JS";

}  // namespace

void install_catalogue_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    const std::string script = two_page_script(
        {.window_path = "/settings.html", .window_part = kSettingsPart, .main_part = kMainPart, .common = kCommon, .main_setup = kMainSetup});
    install_report_and_exit(options, shell, report, script, kMainEvent, "catalogue");
    shell->allow_page_event(kSettingsEvent);
    // The report path is captured by value, since the listener runs after this function has
    // returned.
    shell->listen(kSettingsEvent, [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "catalogue-settings"}, {"window", window}, {"payload", payload}});
    });
}

}  // namespace quorvel::self_tests
