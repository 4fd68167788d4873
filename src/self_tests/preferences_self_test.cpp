/*
 * Changes the interface scale through the main page and records what the page and the shell show
 * after each step. The injected script goes through loaded, zoomed and refused in that order and
 * sends one event per step; the listener appends it together with the shell's own view of the main
 * window. After zoomed the page stops until the native side has dumped the screen and sent the
 * continue event. The refused step ends the program, so it has to come last.
 */
#include "self_tests/preferences_self_test.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// cutOff walks the page's text and notes what is clipped by its own box or lies outside the
// window, with 1 px and 0.5 px of slack for rounding. In a window 960 px wide, text that ends at
// 960.4 passes and text that ends at 961 is noted. settle waits for the time given and then two
// animation frames, so that a change is laid out before it is measured. A page that leaves a call
// unanswered for 120 s yields an answer with ok false, and the steps go on.
constexpr const char* kSelfTestPreferencesScript = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const call = (operation, value) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 120000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-preferences", { detail: { operation, value,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  const settle = (ms) => new Promise((resolve) => setTimeout(() =>
    requestAnimationFrame(() => requestAnimationFrame(resolve)), ms));
  // Text the page shows clipped by its own box or outside the window. Text
  // below or above the window inside a box that scrolls is reachable, so only
  // its sideways overflow counts.
  const scrollsVertically = (element) => {
    for (let box = element.parentElement; box && box !== document.documentElement; box = box.parentElement) {
      const overflow = getComputedStyle(box).overflowY;
      if ((overflow === "auto" || overflow === "scroll") && box.scrollHeight > box.clientHeight + 1) return true;
    }
    return false;
  };
  const cutOff = () => {
    const problems = [];
    const width = document.documentElement.clientWidth, height = document.documentElement.clientHeight;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = (node.textContent || "").trim();
      const element = node.parentElement;
      if (!text || !element) continue;
      const style = getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden") continue;
      const clips = style.overflowX !== "visible" || style.overflowY !== "visible" || style.textOverflow !== "clip";
      if (clips && (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)) {
        problems.push("clipped: " + text.slice(0, 40));
        continue;
      }
      const range = document.createRange();
      range.selectNodeContents(node);
      const scrolled = scrollsVertically(element);
      for (const rect of range.getClientRects()) {
        if (rect.width === 0 || rect.height === 0) continue;
        const outsideVertically = !scrolled && (rect.top < -0.5 || rect.bottom > height + 0.5);
        if (rect.left < -0.5 || rect.right > width + 0.5 || outsideVertically) {
          problems.push("outside the window: " + text.slice(0, 40));
          break;
        }
      }
    }
    return problems;
  };
  const layout = () => ({ width: document.documentElement.clientWidth, height: document.documentElement.clientHeight });
  const report = (stage, fields) => bridge.emit("quorvel-self-test-preferences",
    { stage, layout: layout(), cutOff: cutOff(), colorMode: document.documentElement.dataset.colorMode || null, ...fields });
  const run = async () => {
    while (!document.querySelector("#app[data-v-app]")) await settle(50);
    await bridge.invoke("set_main_window_size", { size: { width: 960, height: 600 } }).catch(() => {});
    const loaded = await call("get-preferences");
    await settle(500);
    await report("loaded", { answer: loaded });
    const continued = new Promise((resolve) => bridge.listen("quorvel-self-test-continue", resolve));
    const zoomed = await call("set-interface-scale", 150);
    await settle(500);
    await report("zoomed", { answer: zoomed, record: await call("get-preferences") });
    await continued;
    const refused = await call("set-interface-scale", 99);
    await settle(300);
    await report("refused", { answer: refused, record: await call("get-preferences") });
  };
  run();
})();
)JS";

}  // namespace

void install_preferences_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(kSelfTestPreferencesScript);
    shell->allow_page_event("quorvel-self-test-preferences");
    // The shell keeps the callback below, so it gets a weak pointer; a shared one would tie the
    // shell to itself.
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-preferences", [weak, report](const std::string& window, const nlohmann::json& payload) {
        auto gtk = weak.lock();
        if (!gtk) return;
        // Written before the stage is acted on, so the line for refused is in the report before
        // the exit is asked for. describe_window is asked as the event arrives, which sets the
        // shell's figures beside the page's own.
        append_report(report, {{"kind", "preferences"}, {"window", window}, {"payload", payload},
                               {"main", gtk->describe_window("main")}});
        const std::string stage = payload.value("stage", "");
        // The loaded stage matches neither branch: it is recorded and the page goes on by itself.
        if (stage == "zoomed") {
            // The screen as the user sees it at 150 %, then the page goes on.
            const std::string dump = "xwd -root -silent -out '" + report + ".zoomed.xwd'";
            // This blocks until xwd has ended, and the page still waits for the continue event, so
            // the request for 99 cannot change the picture.
            if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
            gtk->emit_event("main", "quorvel-self-test-continue", "null");
        } else if (stage == "refused") {
            gtk->request_exit(0);
        }
    });
}

}  // namespace quorvel::self_tests
