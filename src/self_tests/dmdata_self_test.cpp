#include "self_tests/dmdata_self_test.hpp"

#include <nlohmann/json.hpp>

#include "startup/lib.hpp"
#include "platform/error_box.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "self_tests/self_test_support.hpp"

namespace quorvel::self_tests {
namespace {

constexpr const char* dmdata_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (check, tries) => {
    for (let i = 0; i < tries; i++) {
      const value = check();
      if (value) return value;
      await wait(50);
    }
    return null;
  };
  const report = (payload) => bridge.emit("quorvel-self-test-dmdata", payload);
  if (location.pathname === "/settings.html") {
    (async () => {
      const badge = () => document.querySelector("[data-testid=dmdata-badge]");
      const receiving = await until(() => badge() && badge().textContent.includes("接收中"), 1200);
      report({ stage: "ready", receiving: receiving === true, badge: badge() ? badge().textContent.trim() : null });
      const listed = () => [...document.querySelectorAll(".dmdata-information__item")].find((item) =>
        item.querySelector(".dmdata-information__item-title").textContent.trim() === "震源与震度信息");
      let item = listed();
      if (!item) {
        item = await new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            const found = listed();
            if (found) {
              observer.disconnect();
              resolve(found);
            }
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
      }
      const at = Date.now();
      item.click();
      await wait(50);
      const raw = document.querySelector("[data-testid=raw-telegram]");
      raw.open = true;
      const body = await until(() => document.querySelector(".dmdata-detail__raw"), 100);
      report({
        stage: "listed",
        at,
        title: item.querySelector(".dmdata-information__item-title").textContent.trim(),
        facts: [...document.querySelectorAll(".dmdata-detail__fact")].map((fact) => fact.textContent.replace(/\s+/g, "")),
        intensityTitle: (document.querySelector(".dmdata-detail__subtitle") || {}).textContent || null,
        raw: body ? body.textContent : null,
      });
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"), 800);
    const config = { enabled: true, region: "auto", classifications: ["telegram.earthquake"] };
    const connected = await bridge.invoke("dmdata_request", { action: "connect", input: { config, apiKey: "abcdefgh" } })
      .then((status) => ({ ok: true, status: status.status, hasKey: status.hasKey }), (error) => ({ ok: false, error: String(error) }));
    const opened = await bridge.invoke("open_settings_window", { section: "disasters" })
      .then(() => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    report({ stage: "connect", connected, opened });
  })();
})();
)JS";

}  // namespace

void install_dmdata_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(dmdata_script);
    shell->allow_page_event("quorvel-self-test-dmdata");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-dmdata", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "dmdata"}, {"window", window}, {"payload", payload}});
        if (payload.value("stage", "") == "listed") {
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        }
    });
}

}  // namespace quorvel::self_tests
