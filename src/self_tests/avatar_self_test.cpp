/*
 * Drives an avatar upload through two windows with a single script that branches on the page's
 * path. The main page waits until the sidebar shows the expected profile name, then opens the
 * settings window at its account section. There the script draws a 600 by 400 PNG, places it in
 * the avatar file input and fires `change`, as a user's choice would. The first notice or error
 * text to appear goes to the report, so a failed upload also yields a result.
 */
#include "self_tests/avatar_self_test.hpp"

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
// Named: the unity build puts the hooks into one translation unit.
namespace avatar_hook {

// Waits on the pages' own changes (`until`, shared by the hooks).
constexpr const char* kPageBody = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
  if (["/", "/index.html"].includes(location.pathname)) {
    (async () => {
      await until(() => {
        const label = text("[data-profile-label]");
        return label === "小雀观测员" ? label : null;
      });
      await bridge.invoke("open_settings_window", { section: "account" });
    })();
    return;
  }
  if (location.pathname !== "/settings.html") return;
  (async () => {
    const input = await until(() => document.querySelector('[data-field="avatar"]'));
    await until(() => text("[data-profile-name]"));
    const canvas = document.createElement("canvas");
    canvas.width = 600;
    canvas.height = 400;
    const context = canvas.getContext("2d");
    context.fillStyle = "#2f7de1";
    context.fillRect(0, 0, 600, 400);
    context.fillStyle = "#f4c20d";
    context.fillRect(150, 100, 300, 200);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    const transfer = new DataTransfer();
    transfer.items.add(new File([png], "avatar.png", { type: "image/png" }));
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    const message = await until(() => text("[data-account-notice]") || text(".status-line.error"));
    bridge.emit("quorvel-self-test-avatar", { message });
  })();
)JS";

}  // namespace avatar_hook

void install_avatar_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    // Static, so the text behind `c_str()` stays valid after this function returns; the wait
    // helper is joined to the page body once, on the first call.
    static const std::string script = with_page_wait(avatar_hook::kPageBody);
    install_report_and_exit(options, shell, report, script.c_str(), "quorvel-self-test-avatar", "avatar");
}

}  // namespace quorvel::self_tests
