// The two wallpaper commands. The dispatcher answers them as synchronous
// commands, but the body reads files, renders scenes and encodes Base64, so it
// runs on the blocking pool and answers the call from there.

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/command_handlers.hpp"
#include "desktop/wallpaper.hpp"
#include "shell/shell.hpp"
#include "support/runtime.hpp"

namespace quorvel::desktop {

app::Answer handle_get_desktop_wallpaper(app::Call& call) {
    auto resolver = call.defer();
    Runtime::instance().spawn_blocking([app = call.app_handle(), resolver] {
        auto grant = [&app](const std::filesystem::path& file) {
            // Only an absolute path can be named by an asset URL.
            if (!file.is_absolute()) return false;
            app->shell().allow_asset_path(file);
            return true;
        };
        auto wallpaper = get_desktop_wallpaper(platform::wallpaper_source(), grant);
        if (!wallpaper) return resolver.reject(wallpaper.error());
        resolver.resolve(*wallpaper ? nlohmann::ordered_json(**wallpaper) : nlohmann::ordered_json(nullptr));
    });
    return app::AnswerValue(nullptr);
}

app::Answer handle_get_desktop_wallpaper_identity(app::Call& call) {
    auto resolver = call.defer();
    Runtime::instance().spawn_blocking([resolver] {
        auto identity = desktop_wallpaper_identity(platform::wallpaper_source());
        resolver.resolve(identity ? nlohmann::ordered_json(*identity) : nlohmann::ordered_json(nullptr));
    });
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::desktop
