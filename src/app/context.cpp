/*
 * Builds the application context once the version text parses and the assets hold the start page;
 * either check failing returns an error before the policies and permissions are made. The version
 * parser splits off build and pre-release parts before it reads the three numbers. The two content
 * security policies are put together from directive lists, partly with addresses from the
 * endpoints table, which also supplies the opener scope for the permission table.
 */
#include "app/context.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "support/endpoints.hpp"

namespace quorvel::app {
namespace {

// The websocket address in connect_sources repeats this host and port, so the two have to change
// together.
constexpr std::string_view development_server = "http://localhost:1420";

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// Writes directives in the order given, for example "default-src 'self'; child-src blob:". The
// separator goes before each directive but the first, so none trails.
std::string policy(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives) {
    std::string text;
    for (const auto& [name, sources] : directives) {
        if (!text.empty()) text += "; ";
        text += name + " " + joined(sources);
    }
    return text;
}

std::vector<std::string> connect_sources(bool development) {
    std::vector<std::string> sources = {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:47821"};
    if (development) {
        sources.push_back(std::string(development_server));
        sources.push_back("ws://localhost:1420");
    }
    // The endpoint hosts are added for development and production alike.
    for (const auto& source : endpoints().hosts("page-connect-sources")) sources.push_back(source);
    return sources;
}

// Empty text is not numeric, which lets callers look at the first character afterwards.
bool is_numeric(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::uint64_t> read_number(std::string_view text) {
    // A lone "0" passes while "01" is refused.
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return fail("invalid version number");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text holds only digits by now, so what can still fail is the range: 18446744073709551616
    // is one too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return fail("invalid version number");
    return value;
}

// Splits at the dots, so "beta.2" gives "beta" and "2". The flag applies to all-digit parts only:
// with it set "rc.01" is refused, while "rc.0a" passes.
Result<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_leading_zero_refused) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty check catches empty text, two dots in a row and a trailing dot, since each of
        // them produces an empty part.
        if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                std::string_view::npos) {
            return fail("invalid version identifier");
        }
        if (numeric_leading_zero_refused && is_numeric(part) && part.size() > 1 && part.front() == '0') {
            return fail("invalid version identifier");
        }
        identifiers.emplace_back(part);
        if (dot == std::string_view::npos) return identifiers;
        start = dot + 1;
    }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part has to come off first because it may contain a dash: in "1.2.3+a-b" a search
    // for the dash would otherwise cut inside the build text.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = read_identifiers(text.substr(plus + 1), false);
        if (!build) return std::move(build).take_error();
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // Cuts at the first dash, so later ones stay in the pre-release: "1.0.0-rc-1" gives "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = read_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::move(pre).take_error();
        version.pre_release = std::move(pre).value();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: expected MAJOR.MINOR.PATCH");
        auto number = read_number(text.substr(0, dot));
        if (!number) return std::move(number).take_error();
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

std::string production_content_security_policy() {
    std::string radar = endpoints().url("page-radar-tiles");
    // The 'wasm-unsafe-eval' source lets the page compile WebAssembly without also allowing eval
    // of script text.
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
        {"connect-src", connect_sources(false)},
    });
}

std::string development_content_security_policy() {
    std::string radar = endpoints().url("page-radar-tiles");
    std::string server(development_server);
    // Unlike production, this policy allows eval and adds the development server to the default,
    // script, style, image, media and font sources. A source needed in both modes has to be added
    // to both lists.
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
        {"connect-src", connect_sources(true)},
    });
}

Result<AppContext> build_app_context(shell::AssetTable assets, std::span<const std::uint8_t> window_icon_png) {
    AppContext context;
    auto version = parse_semantic_version(context.identity.version_text);
    if (!version) return fail("invalid application version " + context.identity.version_text + ": " + version.error());
    context.identity.version = std::move(version).value();
    // Asset names are looked up with a leading slash. The check needs the table before it is moved
    // into the context further down.
    if (!assets.contains("/index.html")) return fail("the embedded front end has no /index.html");

    context.production_policy = production_content_security_policy();
    context.development_policy = development_content_security_policy();
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    context.window_icon_png = window_icon_png;
    auto permissions = shell::PermissionTable::build(registered_command_names(), endpoints().hosts("opener-scope"));
    // The identifiers are collected before the table is moved into shared ownership on the next
    // step; afterwards `permissions` must not be read.
    for (const auto& capability : permissions.capabilities()) context.capabilities.push_back(capability.identifier);
    context.permissions = std::make_shared<const shell::PermissionTable>(std::move(permissions));
    context.assets = std::make_shared<const shell::AssetTable>(std::move(assets));
    return context;
}

}  // namespace quorvel::app
