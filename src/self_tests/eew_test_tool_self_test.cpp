#include "self_tests/eew_test_tool_self_test.hpp"

#include <string_view>

#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// The tool window's part: each click waits until the tool is connected, idle
// and offers the next step, as a person would wait before clicking.
constexpr std::string_view kToolWindowScript = R"JS(
  if (!window.__QUORVEL__ || !location.pathname.endsWith("/eew-test.html")) return;
  const ready = (selector) => () => {
    const status = document.querySelector("[data-test=status]");
    if (!status || status.dataset.connected !== "true") return null;
    const button = document.querySelector(selector);
    if (!button || button.disabled || button.closest("[inert]")) return null;
    return button;
  };
  (async () => {
    (await until(ready("[data-test=submit]"))).click();
    (await until(ready("[data-test=final]"))).click();
    await until(() => document.querySelector(".eew-test-panel__badge"));
    (await until(ready("[data-test=cancel]"))).click();
  })();
)JS";

}  // namespace

void install_eew_test_tool_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                     const std::string& report) {
    install_page_call_self_test(options, shell, report, "eew-test-tool", 120000, "eew-test-tool");
    shell->add_document_end_script(with_page_wait(kToolWindowScript));
}

}  // namespace quorvel::self_tests
