/*
 * Switches lightweight mode on and off for the commands and does the window work that follows.
 * Every change of the configuration here goes through one function that saves it and undoes it in
 * memory if saving fails. Switching on then starts a detached thread that parks the main page
 * after a delay and may show a preview. The standby generation, read before that thread starts,
 * ties the delayed steps to their switch: if it has moved, or the mode is off by then, they do
 * nothing.
 */
#include "alerting/lightweight_mode.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <thread>

#include "alerting/alerting_commands.hpp"
#include "alerting/lightweight_state.hpp"
#include "alerting/lightweight_window.hpp"
#include "core/facilities.hpp"
#include "app/lifecycle.hpp"
#include "app/tray.hpp"

namespace quorvel::alerting {
namespace {

// The windows a park leaves open.
constexpr std::array<std::string_view, 3> kWindowsKeptWhenParked = {"main", kLightweightEewLabel,
                                                                     kLightweightPreviewLabel};

bool kept_when_parked(const std::string& label) {
    for (auto kept : kWindowsKeptWhenParked) {
        if (label == kept) return true;
    }
    return false;
}

std::uint64_t standby_generation(const app::App& app) {
    auto standby = app.state<app::MainWindowStandbyState>();
    // Without a standby state every reading is 0, so the generation checks agree and the enabled
    // flag alone decides.
    return standby ? standby->generation.load() : 0;
}

Status apply_autostart(const app::App& app, bool enabled) {
    auto facilities = app.facilities();
    // A tray, where there is one, makes the change itself and its answer is passed on as it is.
    // The log-on facility is used directly only without a tray.
    if (facilities && facilities->tray) return facilities->tray->apply_autostart(enabled);
    if (!facilities || !facilities->autostart) return fail("无法更新开机启动：start at log-on is unavailable");
    if (auto changed = facilities->autostart->set_enabled(enabled); !changed) {
        return fail("无法更新开机启动：" + changed.error());
    }
    return {};
}

app::Answer status_answer(const app::App& app) {
    return app::AnswerValue::from_text(background_mode_status_json(app));
}

// Runs on its own thread, where it can sleep without holding up the main one. The thread's copy of
// `app` keeps the application alive through both delays.
void run_preview(const std::shared_ptr<app::App>& app, std::uint64_t generation, bool preview) {
    std::this_thread::sleep_for(kLightweightParkDelay);
    std::weak_ptr<app::App> weak = app;
    // Window work is posted to the main thread. The task holds the application weakly, so it does
    // nothing if the application is gone before its turn.
    app->shell().run_on_main([weak, generation] {
        if (auto running = weak.lock()) park_main_webview_for_lightweight(running, generation);
    });
    if (!preview) return;
    std::this_thread::sleep_for(kLightweightPreviewDelay);
    // Checked again because the mode may have been left, or the main window woken, during the
    // second delay.
    if (!lightweight_config_snapshot(*app).enabled || standby_generation(*app) != generation) return;
    show_lightweight_eew_overlay(app, lightweight_preview_revision());
}

// The mode is switched on by a command: the main window is woken first, so a
// park still pending from an earlier switch stands down.
Result<LightweightConfig> switch_from_command(app::Call& call, bool enabled,
                                              std::optional<LightweightAppearance> appearance) {
    auto& app = call.app();
    app::wake_main_window_from_standby(app);
    auto updated = update_lightweight_config(app, enabled, std::move(appearance));
    if (!updated) return updated;
    // The new setting is already in memory and on disk here; a tray failure is returned as an
    // error but does not undo it.
    if (auto rebuilt = rebuild_main_tray(app); !rebuilt) return std::move(rebuilt).take_error();
    return updated;
}

}  // namespace

Result<LightweightConfig> update_lightweight_config(const app::App& app, bool enabled,
                                                    std::optional<LightweightAppearance> appearance) {
    auto state = app.state<LightweightModeState>();
    if (!state) return fail("lightweight mode state unavailable");
    auto path = lightweight_config_path(app);
    // Held through the save, so two switches cannot leave the file with one setting and memory
    // with the other. Anyone else who needs this lock waits for the disk write.
    auto config = state->config.lock_even_if_poisoned();
    const LightweightConfig previous = *config;
    config->enabled = enabled;
    // Without an appearance the present look stays and only `enabled` changes.
    if (appearance) config->appearance = normalize_lightweight_config(std::move(*appearance));
    // A missing path becomes a failed save, so both failures take the same way back to the
    // previous configuration.
    Status saved = path ? save_lightweight_config_file(*path, *config) : Status(std::move(path).take_error());
    if (!saved) {
        *config = previous;
        return std::move(saved).take_error();
    }
    return *config;
}

void leave_lightweight_mode(const std::shared_ptr<app::App>& app) {
    // `handle_set_lightweight_mode` has already saved the mode as off when it calls this, so the
    // save and tray rebuild are skipped and only the window work remains.
    if (lightweight_config_snapshot(*app).enabled) {
        // If saving fails the mode is still on, so the windows are left as they are and the main
        // window is not restored.
        if (auto updated = update_lightweight_config(*app, false, std::nullopt); !updated) {
            app::report_error_line(*app, "failed to exit lightweight mode: " + updated.error());
            return;
        }
        (void)rebuild_main_tray(*app);
    }
    close_lightweight_windows(*app);
    app::spawn_main_window_restore(app);
}

void close_lightweight_windows(app::App& app) {
    for (const char* label : {kLightweightEewLabel, kLightweightPreviewLabel}) {
        if (app::window_exists(app.shell(), label)) app.shell().close_window(label);
    }
}

void spawn_lightweight_preview(const std::shared_ptr<app::App>& app, bool preview) {
    // Read before the delay starts. Read after it, the value would already include a wake that
    // happened meanwhile, and the outdated park would go ahead.
    const std::uint64_t generation = standby_generation(*app);
    try {
        std::thread(run_preview, app, generation, preview).detach();
    } catch (const std::system_error& error) {
        // The failure is only logged: the mode stays on, with the main page not parked.
        app::report_error_line(*app, std::string("failed to park main webview for lightweight mode: ") + error.what());
    }
}

void park_main_webview_for_lightweight(const std::shared_ptr<app::App>& app, std::uint64_t generation) {
    // Tested at the moment of parking: a switch made at generation 4 does nothing if the
    // generation is 5 by now.
    if (!lightweight_config_snapshot(*app).enabled || standby_generation(*app) != generation) return;
    auto& shell = app->shell();
    for (const auto& label : shell.window_labels()) {
        if (!kept_when_parked(label)) shell.close_window(label);
    }
    // The other windows are closed by this point, and a failure here does not bring them back.
    if (auto parked = app::show_standby_page(*app); !parked) {
        app::report_error_line(*app, "failed to park main webview for lightweight mode: " + parked.error());
    }
}

Status rebuild_main_tray(const app::App& app) {
    auto facilities = app.facilities();
    // Having no tray counts as success, so the commands also work without one.
    if (!facilities || !facilities->tray) return {};
    return facilities->tray->rebuild_main_tray();
}

app::Answer handle_get_background_mode_status(app::Call& call) { return status_answer(call.app()); }

app::Answer handle_run_lightweight_mode_test(app::Call& call) {
    auto appearance = call.record_arg("appearance", read_lightweight_appearance);
    if (!appearance) return std::move(appearance).take_error();
    // The test switches the mode on for real and saves the given look. The delayed steps need the
    // flag on, and nothing here switches it off afterwards.
    if (auto switched = switch_from_command(call, true, std::move(appearance).value()); !switched) {
        return std::move(switched).take_error();
    }
    spawn_lightweight_preview(call.app_handle(), true);
    return status_answer(call.app());
}

app::Answer handle_set_autostart_enabled(app::Call& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return std::move(enabled).take_error();
    // The change comes first, then the tray, then the status, so the answer is read after the new
    // setting was applied.
    if (auto applied = apply_autostart(call.app(), *enabled); !applied) return std::move(applied).take_error();
    if (auto rebuilt = rebuild_main_tray(call.app()); !rebuilt) return std::move(rebuilt).take_error();
    return status_answer(call.app());
}

app::Answer handle_set_lightweight_mode(app::Call& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return std::move(enabled).take_error();
    // Both arguments are read before anything changes, so a bad appearance leaves the mode as it
    // was.
    auto appearance = call.record_arg("appearance", read_lightweight_appearance);
    if (!appearance) return std::move(appearance).take_error();
    if (auto switched = switch_from_command(call, *enabled, std::move(appearance).value()); !switched) {
        return std::move(switched).take_error();
    }
    if (*enabled) {
        // False parks the main page without showing a preview.
        spawn_lightweight_preview(call.app_handle(), false);
    } else {
        leave_lightweight_mode(call.app_handle());
    }
    return status_answer(call.app());
}

// Unlike `leave_lightweight_mode`, this hands failures back to the caller, closes no lightweight
// windows itself, and saves even when the mode is off already. A failed save or tray rebuild
// returns before the main window is restored.
app::Answer handle_exit_lightweight_mode(app::Call& call) {
    if (auto updated = update_lightweight_config(call.app(), false, std::nullopt); !updated) {
        return std::move(updated).take_error();
    }
    if (auto rebuilt = rebuild_main_tray(call.app()); !rebuilt) return std::move(rebuilt).take_error();
    app::spawn_main_window_restore(call.app_handle());
    return app::AnswerValue(nullptr);
}

app::Answer handle_show_lightweight_notification(app::Call& call) {
    auto title = call.arg<std::string>("title");
    if (!title) return std::move(title).take_error();
    auto body = call.arg<std::string>("body");
    if (!body) return std::move(body).take_error();
    // The callback owns the resolver taken from the call, so the command can be settled after this
    // function has returned: with null once the toast is shown, or with the toast's error.
    show_eew_toast(call.app(), {*title, *body}, [resolver = call.defer()](Status shown) {
        if (shown) {
            resolver.resolve_text("null");
        } else {
            resolver.reject(shown.error());
        }
    });
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::alerting
