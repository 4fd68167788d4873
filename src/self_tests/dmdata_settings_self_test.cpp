/*
 * Drives the DMDATA card of the settings window with a scripted click path and reports where it
 * ended up. The main page's part only asks for the settings window; the part for /settings.html
 * fills in the form, connects and emits one event, which install_report_and_exit receives under
 * the same name.
 */
#include "self_tests/dmdata_settings_self_test.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// Setting key.value from a script fires no input event, so one is dispatched by hand for the
// page's listeners. The forecast box is clicked only while unticked, since a click on a ticked box
// would clear it. Absent elements and empty texts are reported as null.
constexpr std::string_view kDmdataSettingsWindowPart = R"JS(
      (await until(() => find('[data-card="dmdata"] [data-action="form"]'))).click();
      const key = await until(() => find('[data-field="api-key"]'));
      key.value = "abcdefgh";
      key.dispatchEvent(new Event("input", { bubbles: true }));
      const forecast = await until(() => find('[data-class="eew.forecast"]'));
      if (!forecast.checked) forecast.click();
      const connect = await until(() => {
        const button = find('[data-card="dmdata"] [data-action="connect"]');
        return button && !button.disabled ? button : null;
      });
      connect.click();
      // The card clears the key once the back end has answered.
      await until(() => find('[data-field="api-key"]') && find('[data-field="api-key"]').value === "");
      // Then until the socket is up, or the card shows why not.
      await until(() => find('[data-testid="dmdata-error"]') ||
        (find('[data-testid="dmdata-state"]') || { dataset: {} }).dataset.state === "connected");
      const state = find('[data-testid="dmdata-state"]');
      bridge.emit("quorvel-self-test-dmdata-settings", {
        state: state ? state.dataset.state : null,
        error: (find('[data-testid="dmdata-error"]') || {}).textContent || null,
        refusal: (find('[data-testid="dmdata-refusal"]') || {}).textContent || null,
      });
)JS";

// The catch turns a refused command into null, so the await does not throw here.
constexpr std::string_view kDmdataSettingsMainPart = R"JS(
    await bridge.invoke("open_settings_window", { section: "disasters" }).catch(() => null);
)JS";

// Gives null when nothing matches, which the window part's checks and fallbacks rely on.
constexpr std::string_view kDmdataSettingsCommonPart = R"JS(
  const find = (selector) => document.querySelector(selector);
)JS";

std::string dmdata_settings_script() {
    return two_page_script({.window_path = "/settings.html",
                            .window_part = kDmdataSettingsWindowPart, .main_part = kDmdataSettingsMainPart, .common = kDmdataSettingsCommonPart});
}

}  // namespace

// The event name given here has to stay equal to the literal in the window part's emit call.
void install_dmdata_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                       const std::string& report) {
    install_report_and_exit(options, shell, report, dmdata_settings_script(), "quorvel-self-test-dmdata-settings", "dmdata-settings");
}

}  // namespace quorvel::self_tests
