// The desktop executable's entry: the GTK/WebKit shell and the GTK message box
// plugged into the shared start-up (startup/lib.hpp).
//
// QUORVEL_SELF_TEST=<file> runs the end-to-end self-test: once the main page's
// application is mounted and its preferences applied, the page asks get_runtime_info (through the bridge and
// through the page's own command path), switches the native
// locale to English, lets a sandboxed frame call a command straight through the
// script message handler, opens a URL, calls an unknown command through the
// bridge, then closes its own window as the close button does, and reports the
// answers, its title, whether "main-window-close-requested" arrived and whether
// the window stayed visible. A hand-over from a second launch is reported with
// the main window's title; the program then lists its open sockets and restarts,
// and the restarted program lists the sockets it started with and exits. All as
// JSON lines appended to <file>. No message box is shown in that mode.
//
// QUORVEL_SELF_TEST_WINDOWS=<file> runs the auxiliary-window self-test: the main
// page opens the settings, developer settings and EEW test windows through the
// bridge; each window is then described (title, size, position, the primary
// monitor's work area), asked to shrink to 100×100 and described again; one JSON
// line goes to <file> and the program exits.
//
// QUORVEL_SELF_TEST_PREFERENCES=<file> runs the preferences self-test: the main
// window is sized to 960×600 and the main page reports its app preferences
// record, then sets the interface scale to 150 through its own preference store
// (the screen is then dumped to <file>.zoomed.xwd), then asks for 99; after each
// step one JSON line goes to <file> with the page's answer, its layout, the
// text it shows cut off and the main web view's zoom factor. The program then
// exits; started again on the same folders it reports the record it loaded.
// QUORVEL_SELF_TEST_SHELL=<file> runs the main-window frame self-test: once the
// main page shows its shell, the page opens the observation route and notes the
// map's status line, goes home, stores the close behaviour "exit" through
// its own preference store and clicks the sidebar's settings link; the settings
// window is then described, one JSON line goes to <file>, and the main window
// is closed as its frame would close it, after which the page quits the program.
// QUORVEL_SELF_TEST_LIGHTWEIGHT=<file> shows the lightweight EEW preview window
// once the program runs, writes one JSON line describing it to <file> when it
// has settled, waits until <file>.done exists (the test looks at the screen
// meanwhile) and exits.
// QUORVEL_SELF_TEST_LIGHTWEIGHT_COUNTDOWN=<file>: see
// self_tests/lightweight_countdown_self_test.hpp.
// QUORVEL_SELF_TEST_WALLPAPER=<file> runs the wallpaper self-test: the main page
// asks get_desktop_wallpaper, loads the answered picture through the asset scheme
// and QUORVEL_SELF_TEST_WALLPAPER_UNANSWERED (a picture never answered) the same
// way; one JSON line with the answer and both outcomes goes to <file> and the
// program exits.
// QUORVEL_SELF_TEST_EEW=<file> runs the live-warning self-test: the main page
// watches its home card and reports, as one JSON line in <file> each, every new
// state of the card (its class, marker, intensity, epicentre, report number and
// texts) with the page's clock when it appeared. When the card first shows an
// alert the screen is dumped to <file>.xwd a second later; once it shows a cancellation the
// program exits.
// QUORVEL_SELF_TEST_CLOCK=<file> runs the network clock self-test: once the main
// page's clock reports itself synchronised, the page reads its
// own clock just before and just after the back end's get_network_time; one
// JSON line with both goes to <file> and the program exits.
// QUORVEL_SELF_TEST_AUDIO=<file> runs the audio self-test: the main page loads
// every alert sound through its audio element and plays one cue with no user
// input; one JSON line with the outcome goes to <file> and the program exits.
// QUORVEL_SELF_TEST_SETTINGS=<file> runs the settings-window self-test: the main
// page opens the settings window on its accessibility section; the settings
// page, once the window relay connects it to the main window, picks the close
// behaviour "tray" there; the main page waits until its stored record holds it.
// One JSON line with both pages' reports goes to <file> and the program exits.
// QUORVEL_SELF_TEST_DMDATA=<file> runs the DMDATA self-test (self_tests/dmdata_self_test.hpp).
// QUORVEL_SELF_TEST_SPEECH=<file> runs the speech self-test (self_tests/speech_self_test.hpp).
// QUORVEL_SELF_TEST_WEATHER=<file>: see self_tests/weather_self_test.hpp.
// QUORVEL_SELF_TEST_FRONT_END=<file>: see self_tests/front_end_config_self_test.hpp.
// QUORVEL_SELF_TEST_STATION_WORKER=<file>: see self_tests/station_worker_self_test.hpp.
// QUORVEL_SELF_TEST_HYPOCENTRE=<file>: see self_tests/hypocentre_self_test.hpp.
// QUORVEL_SELF_TEST_ACCOUNT=<file>: see self_tests/account_self_test.hpp.
// QUORVEL_SELF_TEST_REPLAY=<file>: see self_tests/replay_self_test.hpp.
// QUORVEL_SELF_TEST_CATALOGUE=<file>: see self_tests/catalogue_self_test.hpp.
// QUORVEL_SELF_TEST_HOME=<file>: see self_tests/home_self_test.hpp.
// QUORVEL_SELF_TEST_UPDATE=<file>: see self_tests/update_self_test.hpp.
// QUORVEL_SELF_TEST_AVATAR=<file>: see self_tests/avatar_self_test.hpp.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_window.hpp"
#include "startup/lib.hpp"
#include "app/lifecycle.hpp"
#include "app/notification_identity.hpp"
#include "platform/known_folders.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/gtk/error_dialog.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "self_tests/account_self_test.hpp"
#include "self_tests/dmdata_self_test.hpp"
#include "self_tests/lightweight_countdown_self_test.hpp"
#include "self_tests/front_end_config_self_test.hpp"
#include "self_tests/replay_self_test.hpp"
#include "self_tests/home_self_test.hpp"
#include "self_tests/update_self_test.hpp"
#include "self_tests/avatar_self_test.hpp"
#include "self_tests/self_test_support.hpp"
#include "self_tests/speech_self_test.hpp"
#include "self_tests/station_worker_self_test.hpp"
#include "self_tests/hypocentre_self_test.hpp"
#include "self_tests/weather_self_test.hpp"
#include "self_tests/catalogue_self_test.hpp"
#include "support/endpoints.hpp"

namespace {

using namespace quorvel;
using self_tests::after;
using self_tests::append_report;

constexpr const char* self_test_probe_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const mounted = () => document.querySelector("#app[data-v-app]") !== null;
  const report = (fields) =>
    requestAnimationFrame(() => requestAnimationFrame(() =>
      bridge.emit("quorvel-self-test", { title: document.title, mounted: mounted(), ...fields })));
  // Closes the window as its close button does; the back end keeps it open and asks the page.
  const closeWindow = () => new Promise((resolve) => {
    let payload;
    const settle = () => bridge.window.isVisible().then(
      (visible) => resolve({ closeEvent: payload === undefined ? "none" : payload, visibleAfterClose: visible }),
      (error) => resolve({ closeEvent: String(error), visibleAfterClose: null }));
    const timer = setTimeout(settle, 3000);
    bridge.listen("main-window-close-requested", (event) => {
      payload = event.payload;
      clearTimeout(timer);
      setTimeout(settle, 100);
    }).then(() => bridge.window.close(), settle);
  });
  // A sandboxed frame of the page calls the message handler itself (the frame
  // script below) and posts back the raw answer.
  const framedCall = () => new Promise((resolve) => {
    const frame = document.createElement("iframe");
    const finish = (result) => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
      frame.remove();
      resolve(result);
    };
    const onMessage = (event) => {
      if (event.source === frame.contentWindow && typeof event.data === "string" && event.data.startsWith("framed:")) {
        finish(event.data.slice(7));
      }
    };
    const timer = setTimeout(() => finish("no answer"), 10000);
    window.addEventListener("message", onMessage);
    frame.setAttribute("sandbox", "allow-scripts");
    frame.src = "/lightweight-standby.html";
    document.body.appendChild(frame);
  });
  const settled = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const probe = async () => {
    // The page tells the back end its own locale once its preferences are applied.
    const pageReady = () => mounted() && document.documentElement.dataset.colorMode !== undefined;
    if (!pageReady()) return setTimeout(probe, 50);
    const runtimeInfo = await settled(bridge.invoke("get_runtime_info", {}));
    const locale = await settled(bridge.invoke("set_native_locale", { locale: "en" }));
    // A live feed connection is open while the URL handler starts (the first update
    // comes once the feed's state is known).
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 10000);
      const updates = new bridge.Channel(() => { clearTimeout(timer); setTimeout(resolve, 500); });
      bridge.invoke("subscribe_map_feeds", { request: { consumerId: "map", sources: ["eew"] }, onUpdate: updates })
        .catch(resolve);
    });
    const framed = await framedCall();
    const opened = await settled(bridge.openUrl("https://weather.quorvel.com/"));
    const unknownCommand = await settled(bridge.invoke("quorvel_self_test_probe", {}));
    // The same calls through the main page's own command path.
    const pageCall = (command) => new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 10000);
      window.dispatchEvent(new CustomEvent("quorvel:self-test-call", { detail: { command, args: {},
        respond: (result) => { clearTimeout(timer); resolve(result); } } }));
    });
    const page = { runtimeInfo: await pageCall("get_runtime_info"), unknownCommand: await pageCall("quorvel_self_test_probe") };
    report({ runtimeInfo, unknownCommand, locale, framed, opened, page, ...(await closeWindow()) });
  };
  probe();
})();
)JS";

// Run in every frame but the top one: what a framed document could do on its own.
constexpr const char* self_test_frame_script = R"JS(
(() => {
  if (window === window.top) return;
  const report = (text) => parent.postMessage("framed:" + text, "*");
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return report("no handler");
  handler.postMessage(JSON.stringify({ kind: "invoke", command: "get_runtime_info", payload: {} })).then(
    (answer) => report(String(answer)), (error) => report("rejected: " + error));
})();
)JS";

constexpr const char* self_test_windows_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const answer = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  (async () => {
    const answers = {
      settings: await answer(bridge.invoke("open_settings_window", { section: "map" })),
      developer: await answer(bridge.invoke("open_developer_settings_window", {})),
      eewTest: await answer(bridge.invoke("open_eew_test_window", {})),
    };
    bridge.emit("quorvel-self-test-windows", answers);
  })();
})();
)JS";

constexpr const char* self_test_preferences_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const call = (operation, value) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 15000);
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

constexpr const char* self_test_shell_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const preferences = (operation, value) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ ok: false, error: "the page did not answer" }), 15000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-preferences", { detail: { operation, value,
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  (async () => {
    const label = () => (document.querySelector("[data-testid=build-label]") || {}).textContent || null;
    while (!(document.querySelector(".app-shell-frame") && label())) await wait(50);
    const shell = {
      shown: document.querySelector(".app-shell-frame") !== null,
      titlebar: document.querySelector(".window-titlebar") !== null,
      sidebarEntries: document.querySelectorAll(".app-sidebar .sidebar-entries a").length,
      buildLabel: label(),
    };
    // The observation route holds the shared map, or says why there is none.
    location.hash = "#/observations";
    const mapStatus = () => (document.querySelector(".observation-map-status") || {}).textContent || null;
    while (!mapStatus()) await wait(50);
    const observation = { hash: location.hash, status: mapStatus(),
      canvas: document.querySelector(".observation-map-canvas canvas") !== null };
    location.hash = "#/";
    await wait(300);
    const stored = await preferences("set-ui", { mainWindowCloseBehavior: "exit" });
    const link = document.querySelector('[data-nav="settings"]');
    if (link) link.click();
    await wait(300);
    bridge.emit("quorvel-self-test-shell", { shell, observation, stored, settingsLink: link !== null,
      hash: location.hash });
  })();
})();
)JS";

constexpr const char* self_test_settings_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits as long as it takes: the test's session budget bounds a page that never gets there.
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await wait(100);
    }
  };
  if (location.pathname === "/settings.html") {
    (async () => {
      const connectedAt = await until(() => document.querySelector(".settings-view") && Date.now());
      const section = (document.querySelector(".settings-view") || { dataset: {} }).dataset.section || null;
      const tray = await until(() => {
        const button = document.querySelector('[data-close-behavior="tray"]');
        return button && !button.disabled ? button : null;
      });
      if (tray) tray.click();
      const pressed = await until(() => {
        const button = document.querySelector('[data-close-behavior="tray"]');
        return button && !button.disabled && button.getAttribute("aria-pressed") === "true";
      });
      bridge.emit("quorvel-self-test-settings-window", { connected: connectedAt !== null, section, clicked: tray !== null,
        pressed: pressed === true, error: (document.querySelector(".performance-panel [role=alert]") || {}).textContent || null });
    })();
    return;
  }
  if (!["/", "/index.html"].includes(location.pathname)) return;
  (async () => {
    await until(() => document.querySelector(".app-shell-frame"));
    const opened = await bridge.invoke("open_settings_window", { section: "accessibility-performance" }).then(
      () => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
    let stored = null;
    while (stored !== "tray") {
      await wait(100);
      const record = await bridge.invoke("load_app_preferences").catch(() => null);
      stored = record && record.ui ? record.ui.mainWindowCloseBehavior : null;
    }
    bridge.emit("quorvel-self-test-settings", { opened, stored });
  })();
})();
)JS";

constexpr const char* self_test_clock_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const read = () => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 5000);
    window.dispatchEvent(new CustomEvent("quorvel:self-test-clock", { detail: {
      respond: (result) => { clearTimeout(timer); resolve(result); } } }));
  });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    let reading = null;
    for (;;) {
      reading = await read();
      if (reading && reading.page.synchronized && reading.backEnd && reading.backEnd.synchronized) break;
      await wait(100);
    }
    // Once more after the start-up has settled, as any later reader sees it.
    await wait(1000);
    const settled = await read();
    bridge.emit("quorvel-self-test-clock", { first: reading, settled });
  })();
})();
)JS";

constexpr const char* self_test_eew_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const text = (card, name) => {
    const element = card.querySelector(".eew-status-card__" + name);
    return element ? element.textContent.trim() : null;
  };
  let last = null;
  const check = () => {
    const card = document.querySelector(".home .eew-status-card");
    if (!card) return;
    const state = {
      className: card.className,
      marker: text(card, "marker"),
      intensity: text(card, "intensity-value"),
      epicenter: text(card, "epicenter-text"),
      revision: text(card, "revision"),
      cancelled: text(card, "cancelled"),
      status: text(card, "status"),
      text: card.innerText,
    };
    const key = JSON.stringify(state);
    if (key === last) return;
    last = key;
    const at = Date.now();
    // Reported once the new state has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() =>
      bridge.emit("quorvel-self-test-eew", { at, paintedAt: Date.now(), ...state })));
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  check();
})();
)JS";

constexpr const char* self_test_audio_script = R"JS(
(() => {
  const bridge = window.__QUORVEL__;
  if (!bridge || !["/", "/index.html"].includes(location.pathname)) return;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    // The entry module listens before it mounts the application.
    while (!document.querySelector("#app[data-v-app]")) await wait(100);
    const result = await new Promise((resolve) => {
      window.dispatchEvent(new CustomEvent("quorvel:self-test-audio", { detail: { respond: resolve } }));
    });
    bridge.emit("quorvel-self-test-audio", result);
  })();
})();
)JS";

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

// The sockets this process holds ("socket:[inode]").
nlohmann::json open_sockets() {
    auto sockets = nlohmann::json::array();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with("socket:")) sockets.push_back(target);
    }
    return sockets;
}

// True in the program the self-test restarted: it reports what it was handed and ends.
bool report_restarted_instance(const std::string& report) {
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("\"before-restart\"") == std::string::npos) return false;
    append_report(report, {{"kind", "restarted"}, {"sockets", open_sockets()}});
    return true;
}

void install_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                       const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_probe_script);
    shell->add_frame_script(self_test_frame_script);
    shell->allow_page_event("quorvel-self-test");
    shell->listen("quorvel-self-test", [report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "probe"}, {"window", window}, {"payload", payload}});
    });
    auto leave = options.subsystems.leave_lightweight_mode;
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.subsystems.leave_lightweight_mode = [leave, weak, report](const app::AppHandle& app) {
        leave(app);
        // Reported once the main window was brought forward; then the test instance ends.
        app->shell().run_on_main([weak, report, app] {
            auto gtk = weak.lock();
            if (!gtk) return;
            append_report(report, {{"kind", "hand-over"},
                                   {"mainVisible", gtk->window_visible("main")},
                                   {"mainTitle", gtk->window_title("main")}});
            append_report(report, {{"kind", "before-restart"}, {"sockets", open_sockets()}});
            app::restart_application(*app);
        });
    };
}

void install_windows_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                               const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_windows_script);
    shell->allow_page_event("quorvel-self-test-windows");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-windows", [weak, report](const std::string&, const nlohmann::json& answers) {
        static const std::vector<std::string> labels = {"settings", "developer-settings", "eew-test"};
        auto describe = [weak] {
            nlohmann::json windows = nlohmann::json::object();
            if (auto gtk = weak.lock()) {
                for (const auto& label : labels) windows[label] = gtk->describe_window(label);
            }
            return windows;
        };
        // Sizes and positions settle once the windows were mapped and configured.
        after(2500, [weak, report, answers, describe] {
            auto opened = describe();
            if (auto gtk = weak.lock()) {
                for (const auto& label : labels) (void)gtk->set_window_size(label, 100, 100);
            }
            after(2500, [weak, report, answers, opened, describe] {
                append_report(report, {{"kind", "windows"}, {"answers", answers}, {"opened", opened},
                                       {"shrunk", describe()}});
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
        });
    });
}

void install_preferences_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_preferences_script);
    shell->allow_page_event("quorvel-self-test-preferences");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-preferences", [weak, report](const std::string& window, const nlohmann::json& payload) {
        auto gtk = weak.lock();
        if (!gtk) return;
        append_report(report, {{"kind", "preferences"}, {"window", window}, {"payload", payload},
                               {"main", gtk->describe_window("main")}});
        const std::string stage = payload.value("stage", "");
        if (stage == "zoomed") {
            // The screen as the user sees it at 150 %, then the page goes on.
            const std::string dump = "xwd -root -silent -out '" + report + ".zoomed.xwd'";
            if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
            gtk->emit_event("main", "quorvel-self-test-continue", "null");
        } else if (stage == "refused") {
            gtk->request_exit(0);
        }
    });
}

void install_shell_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                              const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_shell_script);
    shell->allow_page_event("quorvel-self-test-shell");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-shell", [weak, report](const std::string& window, const nlohmann::json& payload) {
        // The settings window has been mapped by then.
        after(2500, [weak, report, window, payload] {
            auto gtk = weak.lock();
            if (!gtk) return;
            append_report(report, {{"kind", "shell"},
                                   {"window", window},
                                   {"payload", payload},
                                   {"main", gtk->describe_window("main")},
                                   {"settings", gtk->describe_window("settings")}});
            gtk->close_as_user("main");
        });
    });
}

void install_settings_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_settings_script);
    shell->allow_page_event("quorvel-self-test-settings");
    shell->allow_page_event("quorvel-self-test-settings-window");
    auto settings_window = std::make_shared<nlohmann::json>(nullptr);
    shell->listen("quorvel-self-test-settings-window", [settings_window](const std::string& window, const nlohmann::json& payload) {
        *settings_window = {{"window", window}, {"payload", payload}};
    });
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-settings", [weak, report, settings_window](const std::string& window,
                                                                               const nlohmann::json& payload) {
        // The settings page reports once its click has been stored and shown.
        after(1500, [weak, report, window, payload, settings_window] {
            append_report(report, {{"kind", "settings"},
                                   {"window", window},
                                   {"payload", payload},
                                   {"settingsWindow", *settings_window}});
            if (auto gtk = weak.lock()) gtk->request_exit(0);
        });
    });
}

void install_lightweight_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                                   const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    std::weak_ptr<shell::GtkShell> weak = shell;
    options.on_ready = [weak, report](const app::AppHandle& app) {
        after(1000, [weak, report, app] {
            alerting::show_lightweight_eew_overlay(app, alerting::lightweight_preview_revision());
            after(2500, [weak, report] {
                auto gtk = weak.lock();
                if (!gtk) return;
                append_report(report, {{"kind", "lightweight"},
                                       {"window", gtk->describe_window(alerting::kLightweightPreviewLabel)}});
                auto poll = std::make_shared<std::function<void()>>();
                *poll = [weak, report, poll] {
                    if (std::filesystem::exists(report + ".done")) {
                        if (auto running = weak.lock()) running->request_exit(0);
                        return;
                    }
                    after(100, *poll);
                };
                after(100, *poll);
            });
        });
    };
}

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

void install_eew_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                           const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_eew_script);
    shell->allow_page_event("quorvel-self-test-eew");
    std::weak_ptr<shell::GtkShell> weak = shell;
    auto dumped = std::make_shared<bool>(false);
    shell->listen("quorvel-self-test-eew", [weak, report, dumped](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "eew"}, {"window", window}, {"payload", payload}});
        const std::string class_name = payload.value("className", "");
        if (!*dumped && class_name.find("eew-status-card--alert") != std::string::npos) {
            *dumped = true;
            // The web view hands its frames to the X server a little later than the page paints them.
            after(1000, [report] {
                const std::string dump = "xwd -root -silent -out '" + report + ".xwd'";
                if (std::system(dump.c_str()) != 0) std::cerr << "self-test: xwd failed" << std::endl;
                append_report(report, {{"kind", "screenshot"}});
            });
        }
        if (payload.value("cancelled", nlohmann::json()).is_string()) {
            after(500, [weak] {
                if (auto gtk = weak.lock()) gtk->request_exit(0);
            });
        }
    });
}

void install_audio_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_audio_script);
    shell->allow_page_event("quorvel-self-test-audio");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-audio", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "audio"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

void install_clock_self_test(app::RunOptions& options, const std::shared_ptr<shell::GtkShell>& shell,
                             const std::string& report) {
    options.platform.error_box = platform::no_error_box();
    shell->add_document_end_script(self_test_clock_script);
    shell->allow_page_event("quorvel-self-test-clock");
    std::weak_ptr<shell::GtkShell> weak = shell;
    shell->listen("quorvel-self-test-clock", [weak, report](const std::string& window, const nlohmann::json& payload) {
        append_report(report, {{"kind", "clock"}, {"window", window}, {"payload", payload}});
        if (auto gtk = weak.lock()) gtk->request_exit(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* report = std::getenv("QUORVEL_SELF_TEST"); report && *report) {
        if (report_restarted_instance(report)) return 0;
    }
    // Window class and desktop entry share the application identifier.
    g_set_prgname(platform::application_identifier);

    if (auto loaded = init_endpoints(); !loaded) {
        std::cerr << "failed to load endpoints: " << loaded.error() << std::endl;
        return 1;
    }
    auto shell = shell::GtkShell::create();
    if (!shell) {
        std::cerr << "failed to open main window: " << shell.error() << std::endl;
        return app::startup_failure_status;
    }

    app::RunOptions options;
    options.shell = *shell;
    options.platform = app::default_platform_services();
    options.platform.arguments.assign(argv + 1, argv + argc);
    options.platform.error_box = std::make_shared<shell::GtkErrorBox>();
    options.subsystems = app::default_subsystems();
    options.build_context = [] {
        return app::build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
    };
    if (const char* report = std::getenv("QUORVEL_SELF_TEST"); report && *report) {
        install_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_WINDOWS"); report && *report) {
        install_windows_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_PREFERENCES"); report && *report) {
        install_preferences_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_SHELL"); report && *report) {
        install_shell_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_LIGHTWEIGHT"); report && *report) {
        install_lightweight_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_LIGHTWEIGHT_COUNTDOWN"); report && *report) {
        self_tests::install_lightweight_countdown_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_WALLPAPER"); report && *report) {
        install_wallpaper_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_EEW"); report && *report) {
        install_eew_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_CLOCK"); report && *report) {
        install_clock_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_AUDIO"); report && *report) {
        install_audio_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_SETTINGS"); report && *report) {
        install_settings_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_DMDATA"); report && *report) {
        self_tests::install_dmdata_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_SPEECH"); report && *report) {
        self_tests::install_speech_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_WEATHER"); report && *report) {
        self_tests::install_weather_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_FRONT_END"); report && *report) {
        self_tests::install_front_end_config_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_STATION_WORKER"); report && *report) {
        self_tests::install_station_worker_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_HYPOCENTRE"); report && *report) {
        self_tests::install_hypocentre_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_ACCOUNT"); report && *report) {
        self_tests::install_account_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_REPLAY"); report && *report) {
        self_tests::install_replay_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_CATALOGUE"); report && *report) {
        self_tests::install_catalogue_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_HOME"); report && *report) {
        self_tests::install_home_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_UPDATE"); report && *report) {
        self_tests::install_update_self_test(options, *shell, report);
    }
    if (const char* report = std::getenv("QUORVEL_SELF_TEST_AVATAR"); report && *report) {
        self_tests::install_avatar_self_test(options, *shell, report);
    }

    std::vector<std::string> arguments = options.platform.arguments;
    int code = app::run(std::move(options));
    if (code == app::restart_exit_code) {
        auto restarted = platform::restart_executable(arguments);
        std::cerr << "failed to restart: " << restarted.error() << std::endl;
        return 1;
    }
    return code;
}
