// The application core's commands as the dispatcher calls them: the network
// clock, the debug log, the encrypted preferences and the native locale.

#include "core/command_handlers.hpp"

#include <algorithm>

#include "app/debug_logging.hpp"
#include "core/facilities.hpp"
#include "app/main_window.hpp"
#include "app/native_i18n.hpp"
#include "app/network_time.hpp"
#include "app/preferences.hpp"
#include "core/subsystem_hooks.hpp"
#include "app/tray.hpp"

namespace quorvel::app {
namespace {

// What a preferences save touches beyond the file: the main window's minimum
// size follows ui.unrestrictedWindowSize.
PreferencesHooks preferences_hooks(const std::shared_ptr<App>& app) {
    PreferencesHooks hooks;
    auto shell = app->shell_handle();
    // The handle is captured by value, because the hook runs after this function has returned.
    hooks.apply_main_window_min_size = [shell](bool unrestricted) {
        return apply_main_window_min_size(*shell, unrestricted);
    };
    // A successful save hands the new document to the native EEW notifications.
    auto facilities = app->facilities();
    // Facilities and subsystems may both be unset. The notification hook then stays empty and a
    // save goes without it.
    auto subsystems = facilities ? facilities->subsystems : nullptr;
    if (subsystems && subsystems->load_eew_notification_prefs) {
        // A weak reference, so that the hook does not keep the application alive; once the
        // application is gone the hook does nothing.
        std::weak_ptr<App> weak = app;
        hooks.load_eew_notification_prefs = [weak, subsystems](const nlohmann::json& document) {
            if (auto running = weak.lock()) subsystems->load_eew_notification_prefs(running, document);
        };
    }
    return hooks;
}

NativeLocaleTargets locale_targets(const App& app) {
    NativeLocaleTargets targets;
    auto facilities = app.facilities();
    std::shared_ptr<MainTray> tray = facilities ? facilities->tray : nullptr;
    // Without a tray there is nothing to rebuild, and that counts as success.
    targets.rebuild_main_tray = [tray]() -> Status { return tray ? tray->rebuild_main_tray() : Status{}; };
    // A plain pointer into the application, so these targets may be used only while the
    // application exists.
    shell::Shell* shell = &app.shell();
    targets.set_main_window_title = [shell](const std::string& title) -> Status {
        auto labels = shell->window_labels();
        // When no window is labelled "main" the title step succeeds without doing anything, so a
        // locale change does not fail for lack of that window.
        if (std::find(labels.begin(), labels.end(), "main") == labels.end()) return {};
        return shell->set_window_title("main", title);
    };
    return targets;
}

}  // namespace

Answer handle_get_network_time(Call& call) { return AnswerValue(get_network_time(call.state<NetworkTime>())); }

Answer handle_sync_network_time(Call& call) {
    // Both arguments are read before the clock is asked, so a bad `force` ends the call without a
    // sync.
    auto strategy = call.optional_arg<std::string>("strategy");
    if (!strategy) return std::move(strategy).take_error();
    auto force = call.optional_arg<bool>("force");
    if (!force) return std::move(force).take_error();
    return answer_of(sync_network_time(call.state<NetworkTime>(), *strategy, *force));
}

Answer handle_append_debug_log(Call& call) {
    // Arguments are read in turn, so if both are bad the error is about `source`.
    auto source = call.arg<std::string>("source");
    if (!source) return std::move(source).take_error();
    auto message = call.arg<std::string>("message");
    if (!message) return std::move(message).take_error();
    return answer_of(append_debug_log(call.state<DebugLogger>(), call.state<NetworkTime>(), *source, *message));
}

Answer handle_set_debug_logging(Call& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return std::move(enabled).take_error();
    return answer_of(set_debug_logging(call.state<DebugLogger>(), call.state<NetworkTime>(), *enabled));
}

Answer handle_load_app_preferences(Call&) { return answer_of(load_app_preferences(system_preferences_store())); }

Answer handle_save_app_preferences(Call& call) {
    auto preferences = call.arg<nlohmann::json>("preferences");
    if (!preferences) return std::move(preferences).take_error();
    // The hooks are made anew for each save and so reflect the facilities present at that moment.
    return answer_of(save_app_preferences(system_preferences_store(), *preferences, preferences_hooks(call.app_handle())));
}

Answer handle_set_native_locale(Call& call) {
    auto name = call.arg<std::string>("locale");
    if (!name) return std::move(name).take_error();
    // An unknown name is reported as an invalid `locale` argument, before the tray or the window
    // title is touched.
    auto locale = parse_native_locale(*name);
    if (!locale) return fail(call.invalid_args("locale", locale.error()));
    return answer_of(set_native_locale(*locale, locale_targets(call.app())));
}

}  // namespace quorvel::app
