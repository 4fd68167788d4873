/*
 * Checks the desktop wallpaper in one of two ways, chosen by the environment. The plain run asks
 * for the wallpaper once and tries to load two pictures. The tracking run is a conversation: the
 * page waits until it shows what the configuration names, emits a step, and the step listener
 * rewrites the configuration for the page's next wait. Both scripts finish with the same event,
 * which writes the report and ends the program.
 */
#include "self_tests/wallpaper_self_test.hpp"

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error_box.hpp"
#include "self_tests/self_test_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"

namespace quorvel::self_tests {
namespace {

// `unanswered` is prepended as a constant by the installer below.
constexpr const char* kSelfTestWallpaperScript = R"JS(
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

// The tracking run: the main page shows the desktop wallpaper of the "custom"
// colour mode; after each step the hook points Wallpaper Engine's configuration
// at the next file, and the page waits for what that file should show: a
// picture, the replaced picture, a scene's drawn canvas, a video played from a
// blob. Policy violations are collected the whole time.
constexpr std::string_view kSelfTestWallpaperTrackingScript = R"JS(
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  // The session's services sit on an offline address outside the policy; what
  // counts here is every refusal of the program's own schemes.
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    if (!/^(https?|wss?):/.test(event.blockedURI)) violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  // A picture's load changes nothing in the document: look again when one ends.
  const picture = () => document.querySelector(".custom-wallpaper > img.wallpaper-media");
  const loaded = (image) => image && image.complete && image.naturalWidth > 0 ? image : null;
  const nudge = () => document.body && document.body.setAttribute("data-self-test-loads", String(performance.now()));
  document.addEventListener("load", nudge, true);
  document.addEventListener("error", nudge, true);
  const step = (index) => bridge.emit("quorvel-self-test-wallpaper-step", { step: index });
  (async () => {
    const report = {};
    const first = await until(() => loaded(picture()));
    report.picture = { asset: !first.src.startsWith("data:"), width: first.naturalWidth, height: first.naturalHeight };
    const replacedAt = performance.now();
    step(0);
    const second = await until(() => {
      const image = loaded(picture());
      return image && image.naturalWidth !== report.picture.width ? image : null;
    });
    report.replaced = { width: second.naturalWidth, height: second.naturalHeight,
                        seconds: Math.round((performance.now() - replacedAt) / 100) / 10 };
    step(1);
    const scene = await until(() => {
      const element = document.querySelector(".wallpaper-scene");
      if (!element) return null;
      return element.dataset.sceneDrawn === "yes" || element.dataset.sceneError ? element : null;
    });
    report.scene = { drawn: scene.dataset.sceneDrawn, effects: scene.dataset.sceneEffects,
                     error: scene.dataset.sceneError || null };
    step(2);
    const video = await until(() => {
      const element = document.querySelector(".custom-wallpaper > video");
      return element && element.getAttribute("src") ? element : null;
    });
    report.video = { blob: video.getAttribute("src").startsWith("blob:"),
                     kind: document.querySelector(".custom-wallpaper").dataset.wallpaperKind };
    report.violations = violations;
    bridge.emit("quorvel-self-test-wallpaper", report);
  })();
)JS";

// Points Wallpaper Engine's configuration at `selected`.
void select_wallpaper(const std::string& config, const std::string& selected) {
    // Each doubled brace makes an object with one key, so "/a/b.jpg" is written as
    // {"wallpaperconfig":{"selectedwallpapers":{"monitor0":{"file":"/a/b.jpg"}}}}.
    const nlohmann::json record = {{"wallpaperconfig", {{"selectedwallpapers", {{"monitor0", {{"file", selected}}}}}}}};
    // The temporary file lies beside the configuration, so both are in one directory and the
    // rename doesn't have to cross file systems.
    const std::string partial = config + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename; otherwise the
        // renamed file could still lack its buffered text.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << record.dump();
    }
    // On Linux the rename replaces the old file in one step, so a reader finds either the old
    // record or the new one and never a half-written one.
    std::rename(partial.c_str(), config.c_str());
}

// Nothing is written before the first step arrives, so the configuration must already name a
// loadable picture when the program starts. The replacement needs a different natural width, since
// that is how the page tells the two pictures apart.
void install_tracking(const std::shared_ptr<shell::GtkShell>& shell, const std::string& config,
                      std::vector<std::string> next) {
    shell->add_document_end_script(with_page_wait(kSelfTestWallpaperTrackingScript));
    shell->allow_page_event("quorvel-self-test-wallpaper-step");
    shell->listen("quorvel-self-test-wallpaper-step",
                  [config, next = std::move(next)](const std::string&, const nlohmann::json& payload) {
                      // Step n selects next[n]: step 0 brings the replacement picture, step 1 the
                      // scene and step 2 the video. A payload without a step gets the list's
                      // length as its index, which the check below turns away, as it does a step
                      // past the end of the list.
                      const auto index = payload.value("step", static_cast<std::size_t>(next.size()));
                      if (index < next.size()) select_wallpaper(config, next[index]);
                  });
}

}  // namespace

void install_wallpaper_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                 const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    const char* config = std::getenv("QUORVEL_SELF_TEST_WALLPAPER_CONFIG");
    const char* next = std::getenv("QUORVEL_SELF_TEST_WALLPAPER_NEXT");
    const char* unanswered = std::getenv("QUORVEL_SELF_TEST_WALLPAPER_UNANSWERED");
    // Tracking needs both variables; with only one of them set the plain run is installed.
    if (config && next) {
        // With exceptions turned off, malformed text gives a discarded value that is not an array.
        // The list then stays empty and no step changes the configuration.
        auto files = nlohmann::json::parse(next, nullptr, false);
        std::vector<std::string> selected;
        // Entries that are not strings are dropped and the later ones move up: ["a", 1, "b"] makes
        // step 1 select "b".
        if (files.is_array())
            for (const auto& file : files)
                if (file.is_string()) selected.push_back(file.get<std::string>());
        install_tracking(shell, config, std::move(selected));
    } else {
        // dump() turns the path into a quoted and escaped literal, so a quote or backslash in it
        // can't break the script. The constant must stand ahead of the script that reads it, and
        // it is defined even when the variable is unset, because reading an undeclared name would
        // throw in the page before its report is sent.
        shell->add_document_end_script("const unanswered = " + nlohmann::json(unanswered ? unanswered : "").dump() + ";\n" +
                                       kSelfTestWallpaperScript);
    }
    shell->allow_page_event("quorvel-self-test-wallpaper");
    std::weak_ptr<shell::GtkShell> weak = shell;
    // The payload's shape tells which run wrote it: wallpaper, error, answered and unanswered for
    // the plain run; picture, replaced, scene, video and violations for the tracking run. In the
    // plain run a picture that doesn't load is reported as loaded: false rather than thrown, so
    // the event still comes.
    shell->listen("quorvel-self-test-wallpaper", [weak, report](const std::string&, const nlohmann::json& payload) {
        append_report(report, {{"kind", "wallpaper"}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace quorvel::self_tests
