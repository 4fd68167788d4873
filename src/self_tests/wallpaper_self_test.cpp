#include "self_tests/wallpaper_self_test.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// `unanswered` is prepended as a constant by the installer below.
constexpr const char* self_test_wallpaper_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  // Pictures are what the policy lets pages load from the asset scheme.
  const load = (path) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve({ loaded: true, width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => resolve({ loaded: false });
    image.src = bridge.convertFileSrc(path);
  });
  (async () => {
    const report = { wallpaper: null, error: null, answered: null };
    try {
      report.wallpaper = await bridge.invoke("get_desktop_wallpaper", {});
    } catch (error) {
      report.error = String(error);
    }
    if (report.wallpaper && !report.wallpaper.path.startsWith("data:")) report.answered = await load(report.wallpaper.path);
    report.unanswered = await load(unanswered);
    bridge.emit("quorvel-self-test-wallpaper", report);
  })();
})();
)JS";

}  // namespace

void install_wallpaper_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    const char* unanswered = std::getenv("QUORVEL_SELF_TEST_WALLPAPER_UNANSWERED");
    shell->add_document_end_script("const unanswered = " + nlohmann::json(unanswered ? unanswered : "").dump() + ";\n" +
                                   self_test_wallpaper_script);
    shell->allow_page_event("quorvel-self-test-wallpaper");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-wallpaper", [weak, report](const std::string&, const nlohmann::json& payload) {
        append_report(report, {{"kind", "wallpaper"}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
