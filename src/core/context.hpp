#pragma once
// The application context: the fixed record the shell is built from — who the
// application is, the content-security policies of its pages, the permission
// table and the embedded front end. Built once at start-up, read-only afterwards.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/semantic_version.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/permissions.hpp"
#include "support/result.hpp"

namespace quorvel::app {

struct AppIdentity {
    std::string product_name = "QuorvelWeather";
    std::string display_name = "Quorvel Weather";
    std::string description = "Quorvel Weather desktop application";
    std::string package_name = "quorvel-weather";
    std::string version_text = "1.0.12-beta.1";
    SemanticVersion version;
    std::string identifier = "com.quorvel.weather";
};

struct AppContext {
    AppIdentity identity;
    std::string production_policy;
    std::string development_policy;
    std::string development_url = "http://localhost:1420/";
    std::string front_end_folder = "../dist";
    std::vector<std::string> bundle_icons;
    std::span<const std::uint8_t> window_icon_png;
    std::vector<std::string> capabilities;
    std::shared_ptr<const shell::PermissionTable> permissions;
    std::shared_ptr<const shell::AssetTable> assets;
};

// The two policies, with the outside services' sources taken from the endpoint
// table ("page-connect-sources", "page-radar-tiles").
// The pages' connect-src sources (QUORVEL_ENDPOINTS overrides applied); the
// development policy adds its server.
std::vector<std::string> page_connect_sources(bool development = false);
std::string production_content_security_policy();
std::string development_content_security_policy();

// Fails when the version text is not a semantic version or the front end has no
// "/index.html".
Result<AppContext> build_app_context(shell::AssetTable assets, std::span<const std::uint8_t> window_icon_png);

}  // namespace quorvel::app
