/*
 * Checks which window may call which command, run which shell operation and open which URL. The
 * permission table is built from the registered command names and a short URL list, then compared
 * with a separate copy of the extra grants kept here, so a change to the product's grants has to
 * be made here as well. A window needs a matching grant: unlisted windows, operations and
 * addresses are expected to be refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/dispatcher.hpp"
#include "shell/permissions.hpp"

namespace quorvel {
namespace {

using shell::PermissionTable;

PermissionTable table() {
    // The first two addresses match exactly, while the final * of the third lets further text
    // follow, or none.
    return PermissionTable::build(app::registered_command_names(),
                                  {"https://weather.example/", "https://weather.example/feedback.html",
                                   "https://account.example/desktop-login#launch=*"});
}

// The grants as the product defines them: every command for "main", plus these.
const std::map<std::string, std::set<std::string>>& extra_grants() {
    // Built once on first use and returned by reference, so the separate find and end calls in the
    // test refer to the same map.
    static const std::map<std::string, std::set<std::string>> grants = [] {
        std::map<std::string, std::set<std::string>> rows;
        auto grant = [&](std::initializer_list<const char*> commands, std::set<std::string> windows) {
            // Assigns and does not add, so a command named in two grant calls would keep just the
            // windows of the last one.
            for (auto command : commands) rows[command] = windows;
        };
        grant({"play_app_audio", "stop_app_audio"},
              {"settings", "developer-settings", "lightweight-eew", "lightweight-preview"});
        grant({"get_desktop_wallpaper", "show_lightweight_notification"},
              {"settings", "lightweight-eew", "lightweight-preview"});
        grant({"exit_lightweight_mode"}, {"lightweight-eew", "lightweight-preview"});
        grant({"get_network_time", "get_runtime_info", "set_native_locale", "sync_network_time"},
              {"settings", "developer-settings"});
        grant({"dmdata_request", "get_app_memory_usage", "get_background_mode_status",
               "get_desktop_wallpaper_identity", "get_main_window_geometry", "install_app_update",
               "load_app_preferences", "reveal_preview_diagnostics", "run_lightweight_mode_test",
               "set_autostart_enabled", "set_lightweight_mode", "set_main_window_size"},
              {"settings"});
        return rows;
    }();
    return grants;
}

TEST(Permissions, ResolvedGrantMatrixMatchesTheProductTable) {
    // eew-test and some-other appear in no grant, so a refusal is expected for each command from
    // them.
    const std::vector<std::string> windows = {"main", "settings", "developer-settings", "eew-test",
                                              "lightweight-eew", "lightweight-preview", "some-other"};
    auto permissions = table();
    // A new command changes this count, which prompts a look at extra_grants: without a row there,
    // the command is expected to work from main alone.
    ASSERT_EQ(app::registered_command_names().size(), 78u);
    for (auto name : app::registered_command_names()) {
        std::string command(name);
        std::set<std::string> expected = {"main"};
        if (auto found = extra_grants().find(command); found != extra_grants().end())
            expected.insert(found->second.begin(), found->second.end());
        // Allowed and refused windows are both compared, so a grant too many fails the test just
        // as a missing one does.
        for (const auto& window : windows) {
            EXPECT_EQ(permissions.allows_command(command, window), expected.contains(window))
                << command << " from " << window;
        }
        EXPECT_TRUE(permissions.governs(command));
    }
}

TEST(Permissions, EveryRoutedCommandHasAnAllowAndDenyPairExceptInformationCommands) {
    auto permissions = table();
    const std::set<std::string> information = {"get_japan_site_amplification", "get_global_site", "get_jma_tsunami",
                                               "get_eew_history", "self_detected_history"};
    for (auto name : app::registered_command_names()) {
        std::string command(name);
        // permission_name writes the command with hyphens, so acknowledge_map_feed becomes
        // allow-acknowledge-map-feed. The lookup gives null for an unknown name, and both halves
        // must be found to count as a pair.
        bool has_pair = permissions.permission(shell::permission_name("allow-", command)) &&
                        permissions.permission(shell::permission_name("deny-", command));
        EXPECT_EQ(has_pair, !information.contains(command)) << command;
    }
    EXPECT_NE(permissions.permission("allow-set-webview-developer-tools"), nullptr);
    EXPECT_NE(permissions.permission("deny-verify-app-update-download"), nullptr);
    EXPECT_EQ(permissions.permission("main-app-commands")->allow.size(), 65u);
    EXPECT_EQ(permissions.permission("allow-acknowledge-map-feed")->allow,
              std::vector<std::string>{"acknowledge_map_feed"});
}

TEST(Permissions, ShellOperationsAndUrlScope) {
    auto permissions = table();
    EXPECT_TRUE(permissions.allows_operation("window:close", "lightweight-eew"));
    // Operations are granted window by window and one by one: developer-settings may set its zoom
    // but not close, and settings may ask for permission to notify but not send a notification.
    EXPECT_FALSE(permissions.allows_operation("window:close", "developer-settings"));
    EXPECT_TRUE(permissions.allows_operation("webview:set-zoom", "developer-settings"));
    EXPECT_FALSE(permissions.allows_operation("window:hide", "settings"));
    EXPECT_TRUE(permissions.allows_operation("notification:request-permission", "settings"));
    EXPECT_FALSE(permissions.allows_operation("notification:notify", "settings"));
    EXPECT_FALSE(permissions.allows_operation("window:close", "eew-test"));

    struct Case {
        const char* url;
        const char* window;
        bool allowed;
    };
    // URL and window must both fit: the address that main may open is refused for lightweight-eew.
    // The login address matches with text after #launch= or with none, but not once the fragment
    // itself is gone.
    const Case cases[] = {
        {"https://account.example/desktop-login#launch=abc", "main", true},
        {"https://account.example/desktop-login#launch=", "settings", true},
        {"https://account.example/desktop-login", "main", false},
        {"https://weather.example/", "main", true},
        {"https://weather.example/feedback.html", "main", true},
        {"https://weather.example/other", "main", false},
        {"https://weather.example/", "lightweight-eew", false},
        {"mailto:someone@example.com", "main", false},
    };
    for (const auto& c : cases) EXPECT_EQ(permissions.allows_url(c.url, c.window), c.allowed) << c.url;
}

}  // namespace
}  // namespace quorvel
