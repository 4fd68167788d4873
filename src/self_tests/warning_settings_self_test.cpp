/*
 * Has the main page open the settings window, where the second page presses the test button and
 * emits the status text that appears. The shared report-and-exit installer takes it from there.
 */
#include "self_tests/warning_settings_self_test.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

// The button is awaited until it is enabled, since a click on a disabled one does nothing. Section
// and footer fall back to null when their elements are missing, so the status is still reported.
constexpr std::string_view kWarningSettingsWindowPart = R"JS(
      const button = await until(() => {
        const found = document.querySelector('[data-action="test-notification"]');
        return found && !found.disabled ? found : null;
      });
      button.click();
      const status = await until(() => document.querySelector('[data-card="eew-notifications"] [role="status"]'));
      bridge.emit("quorvel-self-test-warning-settings", {
        section: (document.querySelector(".settings-view") || { dataset: {} }).dataset.section || null,
        status: status.textContent.trim(),
        footer: (document.querySelector('[data-note="footer"]') || {}).textContent?.trim() || null,
      });
)JS";

// A refused open is swallowed here; the report comes from the settings page alone.
constexpr std::string_view kWarningSettingsMainPart = R"JS(
    await bridge.invoke("open_settings_window", { section: "warnings" }).catch(() => null);
)JS";

std::string warning_settings_script() {
    return two_page_script({.window_path = "/settings.html",
                            .window_part = kWarningSettingsWindowPart, .main_part = kWarningSettingsMainPart});
}

}  // namespace

void install_warning_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                        const std::string& report) {
    install_report_and_exit(options, shell, report, warning_settings_script(), "quorvel-self-test-warning-settings", "warning-settings");
}

}  // namespace quorvel::self_tests
