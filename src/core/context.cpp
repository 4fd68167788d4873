/*
 * Assembles the start-up record of the application: its parsed version, two content-security
 * policies, the permission table and the front end's assets. The policy functions turn lists of
 * directives into header text, taking the outside hosts from the endpoint table and sharing one
 * builder for connect-src. build_app_context runs the checks that can fail first, then fills the
 * context and hands it back by value.
 */
#include "core/context.hpp"

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"
#include "support/endpoints.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view kDevelopmentServer = "http://localhost:1420";

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// Keeps the directives in the order given, so {"worker-src", {"'self'", "blob:"}} followed by
// {"child-src", {"blob:"}} gives "worker-src 'self' blob:; child-src blob:". The single quotes
// around keywords such as 'self' belong to the policy syntax and must be in the source strings.
std::string policy(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives) {
    std::string text;
    for (const auto& [name, sources] : directives) {
        if (!text.empty()) text += "; ";
        text += name + " " + joined(sources);
    }
    return text;
}

}  // namespace

std::vector<std::string> page_connect_sources(bool development) {
    // "asset:" lets a page fetch a desktop video into a blob: the web view plays no media from the scheme itself.
    std::vector<std::string> sources = {"'self'", "ipc:", "asset:", "http://ipc.localhost", "http://127.0.0.1:47821"};
    if (development) {
        sources.push_back(std::string(kDevelopmentServer));
        // The page's web socket needs its own entry because its scheme differs; the port has to
        // stay equal to the one in kDevelopmentServer.
        sources.push_back("ws://localhost:1420");
    }
    for (const auto& source : endpoints().hosts("page-connect-sources")) sources.push_back(source);
    return sources;
}

// A directive that is listed replaces default-src instead of adding to it, which is why 'self' is
// repeated in nearly every list.
std::string production_content_security_policy() {
    std::string radar = endpoints().url("page-radar-tiles");
    return policy({
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
        {"img-src", {"'self'", "asset:", "data:", "blob:", radar}},
        {"media-src", {"'self'", "asset:", "data:", "blob:"}},
        {"font-src", {"'self'", "asset:", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"worker-src", {"'self'", "blob:"}},
        {"child-src", {"blob:"}},
        {"frame-src", {"'self'", "asset:"}},
        {"connect-src", page_connect_sources(false)},
    });
}

// Differs from the production policy by admitting the development server for most kinds of content
// and by allowing 'unsafe-eval' for scripts. A source added to one policy usually has to be added
// to the other by hand.
std::string development_content_security_policy() {
    std::string radar = endpoints().url("page-radar-tiles");
    std::string server(kDevelopmentServer);
    return policy({
        {"default-src", {"'self'", server}},
        {"img-src", {"'self'", "asset:", "data:", "blob:", server, radar}},
        {"media-src", {"'self'", "asset:", "data:", "blob:", server}},
        {"font-src", {"'self'", "asset:", "data:", server}},
        {"style-src", {"'self'", "'unsafe-inline'", server}},
        {"script-src", {"'self'", "'unsafe-eval'", server}},
        {"worker-src", {"'self'", "blob:"}},
        {"child-src", {"blob:"}},
        {"frame-src", {"'self'", "asset:"}},
        {"connect-src", page_connect_sources(true)},
    });
}

Result<AppContext> build_app_context(shell::AssetTable assets, std::span<const std::uint8_t> window_icon_png) {
    AppContext context;
    auto version = parse_semantic_version(context.identity.version_text);
    if (!version) return fail("invalid application version " + context.identity.version_text + ": " + version.error());
    context.identity.version = std::move(version).value();
    if (!assets.contains("/index.html")) return fail("the embedded front end has no /index.html");

    context.production_policy = production_content_security_policy();
    context.development_policy = development_content_security_policy();
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    // Only a view is stored, so the icon bytes must outlive the context and its copies.
    context.window_icon_png = window_icon_png;
    auto permissions = shell::PermissionTable::build(registered_command_names(), endpoints().hosts("opener-scope"));
    // The identifiers are copied out before the next statement moves the table away.
    for (const auto& capability : permissions.capabilities()) context.capabilities.push_back(capability.identifier);
    context.permissions = std::make_shared<const shell::PermissionTable>(std::move(permissions));
    context.assets = std::make_shared<const shell::AssetTable>(std::move(assets));
    return context;
}

}  // namespace quorvel::app
