/*
 * Reads and replaces the shared lightweight configuration and derives the background mode status
 * from it. Loading goes from the folder lookup through the file reader into the managed state, and
 * later snapshots read that state, not the file.
 */
#include "alerting/lightweight_state.hpp"

#include "core/app.hpp"
#include "core/facilities.hpp"

namespace quorvel::alerting {

LightweightConfig lightweight_config_snapshot(LightweightModeState& state) {
    auto config = state.config.lock_even_if_poisoned();
    // The copy is made while the guard still holds the lock.
    return *config;
}

LightweightConfig lightweight_config_snapshot(const app::App& app) {
    auto state = app.state<LightweightModeState>();
    if (!state) return {};
    return lightweight_config_snapshot(*state);
}

void store_lightweight_config(LightweightModeState& state, LightweightConfig config) {
    auto current = state.config.lock_even_if_poisoned();
    *current = std::move(config);
}

Result<std::filesystem::path> lightweight_config_path(const app::App& app) {
    auto facilities = app.facilities();
    // A folder provider supplied by the app wins over the platform's own.
    const platform::KnownFolders* folders =
        facilities && facilities->folders ? facilities->folders : &platform::known_folders();
    auto folder = folders->configuration();
    if (!folder) return fail("无法定位轻量模式配置目录：" + folder.error());
    return lightweight_config_path(*folder);
}

LightweightConfig load_lightweight_config(const app::App& app) {
    auto path = lightweight_config_path(app);
    // Without a path no file is read. The caller gets the result even when there is no state to
    // store it in.
    LightweightConfig config = path ? load_lightweight_config_file(*path) : LightweightConfig{};
    if (auto state = app.state<LightweightModeState>()) store_lightweight_config(*state, config);
    return config;
}

BackgroundModeStatus background_mode_status(const app::App& app) {
    BackgroundModeStatus status;
    status.lightweightEnabled = lightweight_config_snapshot(app).enabled;
    auto facilities = app.facilities();
    if (facilities && facilities->autostart) {
        auto registered = facilities->autostart->is_enabled();
        // The first operand asks whether the query succeeded, the second what it answered.
        status.autostartEnabled = registered && *registered;
    }
    return status;
}

std::string background_mode_status_json(const app::App& app) {
    auto status = background_mode_status(app);
    return background_mode_status_json(status.lightweightEnabled, status.autostartEnabled);
}

}  // namespace quorvel::alerting
