/*
 * Builds the table of which window may call which command or operation, and answers lookups
 * against it. PermissionTable::build records the registered names, creates the permissions, takes
 * the capabilities from the constants below and has resolve_grants flatten them into maps from a
 * name to window labels. The lookups for commands and operations read those flat maps, so later
 * changes to permissions or capabilities count only once grants are resolved again. Being governed
 * and being granted are separate facts: the first comes from registration, the second from the
 * capabilities.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace quorvel::shell {
namespace {

// Commands the main window's pages call that carry no allow/deny pair of their own;
// the main window's capability grants them directly.
const std::vector<std::string> kInformationCommands = {
    "get_japan_site_amplification", "get_global_site", "get_jma_tsunami", "get_eew_history", "self_detected_history",
};

// Permissions that name no registered command; kept so that capabilities written
// against them stay valid.
const std::vector<std::string> kUnroutedPermissionCommands = {"set_webview_developer_tools",
                                                               "verify_app_update_download"};

// Granted as a group through "app-audio-commands", which each of the four capabilities names.
const std::vector<std::string> kAppAudioCommands = {"play_app_audio", "stop_app_audio"};

// A command may stand in several groups: "get_desktop_wallpaper" is also in the main group, and
// the windows of both end up in its grant.
const std::vector<std::string> kLightweightAppCommands = {"get_desktop_wallpaper", "show_lightweight_notification",
                                                           "exit_lightweight_mode"};

// Granted to "main" as one group, so a name added here needs no change in the capability itself.
const std::vector<std::string> kMainAppCommands = {
    "get_direct_global_stations", "stop_direct_global_stations", "get_main_window_geometry", "set_main_window_size",
    "get_eq_level", "get_jma_earthquake_file", "weather_setup_request", "synthesize_cloud_tts", "cancel_cloud_tts",
    "subscribe_map_feeds", "acknowledge_map_feed", "renew_map_feed_subscription", "unsubscribe_map_feeds",
    "get_map_feed_diagnostics", "set_native_locale", "connect_station", "append_debug_log", "discover_stations",
    "disconnect_station", "get_runtime_info", "open_developer_settings_window", "open_settings_window",
    "open_eew_test_window", "focus_eew_test_map", "get_desktop_wallpaper_identity", "get_desktop_wallpaper",
    "get_app_memory_usage", "hide_main_window", "get_background_mode_status", "run_lightweight_mode_test",
    "request_main_window_close", "request_balanced_memory_standby", "quit_application", "clear_local_app_data",
    "load_account_session_token", "save_account_session_token", "clear_account_session_token",
    "restart_application", "reveal_main_window_for_alert", "set_autostart_enabled", "set_lightweight_mode",
    "exit_lightweight_mode", "show_lightweight_notification", "notify_eew", "get_network_time",
    "get_station_metadata", "get_station_reading", "get_station_waveform", "get_station_waveform_blocks",
    "decode_qwr_miniseed", "compute_srev_hyp", "import_station_metadata", "ingest_station_reactions",
    "reset_station_reactions", "select_station", "select_seedlink_source", "get_gq_station_snapshot",
    "stop_gq_stations", "sync_network_time", "set_debug_logging", "load_app_preferences", "save_app_preferences",
    "export_preview_diagnostics", "reveal_preview_diagnostics", "install_app_update",
};

// Commands granted to "main" by their own allow-permission only.
const std::vector<std::string> kMainSingleCommands = {
    "cancel_local_request", "dmdata_request", "intelligence_setup_request", "native_intelligence_request",
    "native_observation_request", "native_weather_request",
};

// These names are turned into "allow-" permissions, which exist only for commands that build gave
// a pair; a name without one grants nothing.
const std::vector<std::string> kDeveloperWindowCommands = {"get_network_time", "get_runtime_info",
                                                            "set_native_locale", "sync_network_time"};

const std::vector<std::string> kSettingsWindowCommands = {
    "get_desktop_wallpaper", "show_lightweight_notification", "get_network_time", "get_runtime_info",
    "set_native_locale", "sync_network_time", "dmdata_request", "get_app_memory_usage",
    "get_background_mode_status", "get_desktop_wallpaper_identity", "get_main_window_geometry",
    "install_app_update", "load_app_preferences", "reveal_preview_diagnostics", "run_lightweight_mode_test",
    "set_autostart_enabled", "set_lightweight_mode", "set_main_window_size",
};

// The main window gets the whole list. The settings window has just two of these operations,
// written out in its own capability.
const std::vector<std::string> kGrantedNotificationOperations = {
    "notification:is-permission-granted", "notification:request-permission", "notification:notify",
    "notification:show", "notification:batch", "notification:cancel", "notification:get-pending",
    "notification:get-active", "notification:channels", "notification:action-types",
    "notification:register-listener",
};

// Uses the same permission_name as the pairs made in build, so both sides spell an identifier
// alike; resolve_grants finds a permission by that exact text.
std::vector<std::string> allow_permissions(const std::vector<std::string>& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands) names.push_back(permission_name("allow-", command));
    return names;
}

// Keeps order and duplicates. A repeated name does no harm, because resolve_grants collects the
// commands in sets.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each entry gives a name, the window labels it covers, its permissions, the commands it grants
// directly and its operations. Operations have no permission behind them: resolve_grants copies
// them as written, so a misspelt one leaves the intended operation refused.
std::vector<Capability> build_capabilities() {
    std::vector<std::string> main_operations = {
        "event:listen", "event:unlisten", "opener:open-url", "webview:set-zoom", "window:close",
        "window:start-dragging", "window:hide", "window:show", "window:minimize", "window:unminimize",
        "window:toggle-maximize", "window:set-focus", "window:is-visible",
    };
    main_operations.insert(main_operations.end(), kGrantedNotificationOperations.begin(), kGrantedNotificationOperations.end());

    // A label that appears in no entry is granted nothing, so a new window needs an entry here
    // before its governed commands pass the check.
    return {
        Capability{"main-window",
                   {"main"},
                   joined({{"main-app-commands", "app-audio-commands"}, allow_permissions(kMainSingleCommands)}),
                   kInformationCommands,
                   main_operations},
        Capability{"lightweight-window",
                   {"lightweight-eew", "lightweight-preview"},
                   {"lightweight-app-commands", "app-audio-commands"},
                   {},
                   {"window:close", "window:start-dragging"}},
        Capability{"developer-window",
                   {"developer-settings"},
                   joined({allow_permissions(kDeveloperWindowCommands), {"app-audio-commands"}}),
                   {},
                   {"webview:set-zoom"}},
        Capability{"settings-window",
                   {"settings"},
                   joined({{"app-audio-commands"}, allow_permissions(kSettingsWindowCommands)}),
                   {},
                   {"event:listen", "event:unlisten", "notification:is-permission-granted",
                    "notification:request-permission", "opener:open-url", "webview:set-zoom", "window:close"}},
    };
}

}  // namespace

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

// Only the command's underscores change: "allow-" with "get_eq_level" gives "allow-get-eq-level".
// Two commands differing just in underscore and dash would share one permission.
std::string permission_name(std::string_view prefix, std::string_view command) {
    std::string name(prefix);
    for (char c : command) name += c == '_' ? '-' : c;
    return name;
}

// A star stands for any run of characters, including none and including slashes; the rest must
// match exactly, letter case too. The pattern has to cover the whole url, so one without a
// trailing star does not accept longer text.
bool matches_url_pattern(std::string_view pattern, std::string_view url) {
    // Classic wildcard match with backtracking to the last star.
    std::size_t p = 0, u = 0, star = std::string_view::npos, resume = 0;
    while (u < url.size()) {
        // Tested before plain equality; otherwise a star inside the url would use up the pattern's
        // star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and tries the rest again. With "a*c"
            // against "abcc", the first c matches but leaves a c over, so the star grows from "b"
            // to "bc" and the second c completes the match.
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over means the url ended too early: "ab" against "a" stops with p at 1 and
    // fails.
    return p == pattern.size();
}

PermissionTable PermissionTable::build(std::span<const std::string_view> registered_commands,
                                       std::vector<std::string> url_scope) {
    PermissionTable table;
    // Creating a pair grants and withholds nothing by itself. A permission takes effect when a
    // capability lists it, and the capabilities above list no "deny-" name.
    auto add_pair = [&](std::string_view command) {
        auto allow = permission_name("allow-", command);
        auto deny = permission_name("deny-", command);
        table.permissions_[allow] = Permission{allow, {std::string(command)}, {}};
        table.permissions_[deny] = Permission{deny, {}, {std::string(command)}};
    };
    for (auto command : registered_commands) {
        // Information commands are governed as well, so a window without the grant gets the ACL
        // refusal for them and not "not found".
        table.governed_.insert(std::string(command));
        bool information = std::find(kInformationCommands.begin(), kInformationCommands.end(), command) !=
                           kInformationCommands.end();
        if (!information) add_pair(command);
    }
    // These get a pair but are not added to governed_ here, so a capability may name them without
    // making them commands the table governs.
    for (const auto& command : kUnroutedPermissionCommands) add_pair(command);
    // The three group keys must match the names used in build_capabilities letter for letter, or
    // the windows lose the whole group.
    table.permissions_["app-audio-commands"] = Permission{"app-audio-commands", kAppAudioCommands, {}};
    table.permissions_["lightweight-app-commands"] =
        Permission{"lightweight-app-commands", kLightweightAppCommands, {}};
    table.permissions_["main-app-commands"] = Permission{"main-app-commands", kMainAppCommands, {}};
    table.capabilities_ = build_capabilities();
    table.url_scope_ = std::move(url_scope);
    // Must follow the filling of permissions_ and capabilities_, since it reads both and would
    // skip a permission that is not there yet.
    table.resolve_grants();
    return table;
}

// Handles each capability by itself. A deny beats an allow within the same capability, and beats
// its directly granted commands too, but it does not take away what another capability grants to
// the same window.
void PermissionTable::resolve_grants() {
    for (const auto& capability : capabilities_) {
        std::set<std::string> allowed(capability.commands.begin(), capability.commands.end());
        std::set<std::string> denied;
        for (const auto& identifier : capability.permissions) {
            const Permission* granted = permission(identifier);
            // An unknown identifier is passed over without an error, as happens to the "allow-"
            // name of a command that was not registered.
            if (!granted) continue;
            allowed.insert(granted->allow.begin(), granted->allow.end());
            denied.insert(granted->deny.begin(), granted->deny.end());
        }
        // Starts once both sets are complete, so the order in which permissions are listed does
        // not matter. Grants add up across capabilities: when registered, "get_network_time" ends
        // with "main", "developer-settings" and "settings".
        for (const auto& window : capability.windows) {
            for (const auto& command : allowed) {
                if (!denied.contains(command)) command_grants_[command].insert(window);
            }
            for (const auto& operation : capability.operations) operation_grants_[operation].insert(window);
        }
    }
}

// Tells whether the name was registered, not whether any window may call it.
bool PermissionTable::governs(std::string_view command) const { return governed_.contains(command); }

// An unknown command and an unlisted window both give false. The label is copied because the set
// of strings is searched with a string.
bool PermissionTable::allows_command(std::string_view command, std::string_view window) const {
    auto found = command_grants_.find(command);
    return found != command_grants_.end() && found->second.contains(std::string(window));
}

bool PermissionTable::allows_operation(std::string_view operation, std::string_view window) const {
    auto found = operation_grants_.find(operation);
    return found != operation_grants_.end() && found->second.contains(std::string(window));
}

// Needs the operation grant and a matching pattern, so an empty url scope refuses every url. Among
// the capabilities above, those of the main and settings windows hold the operation.
bool PermissionTable::allows_url(std::string_view url, std::string_view window) const {
    if (!allows_operation("opener:open-url", window)) return false;
    return std::any_of(url_scope_.begin(), url_scope_.end(),
                       [&](const std::string& pattern) { return matches_url_pattern(pattern, url); });
}

// The settings window also holds "event:listen", so the label test is what keeps this event to
// "main". Taking the operation away from "main" would turn the event off too.
bool PermissionTable::allows_page_event(std::string_view name, std::string_view window) const {
    return allows_operation("event:listen", window) && window == "main" && name == "self-detected-presented";
}

// The pointer leads into the table and must not outlive it; an unknown identifier gives null,
// which resolve_grants tests for.
const Permission* PermissionTable::permission(std::string_view identifier) const {
    auto found = permissions_.find(identifier);
    return found == permissions_.end() ? nullptr : &found->second;
}

// Returns a copy of the granted labels, so changing the result leaves the table as it was; a
// command with no grant gives an empty set.
std::set<std::string> PermissionTable::windows_for(std::string_view command) const {
    auto found = command_grants_.find(command);
    return found == command_grants_.end() ? std::set<std::string>{} : found->second;
}

}  // namespace quorvel::shell
