/*
 * Turns the user's map settings and the endpoint table into the JSON record given to pages. Text
 * read from disk goes through parse_front_end_config, which either yields settings or rejects the
 * file as a whole, except that a non-public token is only dropped and flagged.
 * refuse_unreachable_style then checks the style's origin against the connect sources and may
 * clear it. front_end_record writes whatever the settings hold without checking again, so the
 * style check has to come before it.
 */
#include "startup/front_end_config.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/auxiliary_windows.hpp"
#include "services/local_config.hpp"
#include "support/ascii_case.hpp"
#include "support/endpoints.hpp"
#include "support/json_or_null.hpp"
#include "support/json_read.hpp"
#include "support/text_trim.hpp"

namespace quorvel::app {
namespace {

using support::lower_ascii;

// One line per service a page builds URLs for; see the header for the rest of
// the road (endpoints.json, service-config.ts).
constexpr std::array<std::string_view, 43> kServiceKeys = {
    "page-maker-service",   // the maker's API base: network-time strategy, EEW history (China), intelligence set-up
    "page-account-service", // the maker's account service
    "page-quote-service",   // the daily quote
    "page-mapbox-api",      // the map service's API host (preconnected before the map library loads)
    "page-radar-api",       // the radar frame list
    "page-radar-tiles",     // the radar tiles
    "page-emsc-service",    // the EMSC seismic portal
    "page-hko-service",     // the Hong Kong Observatory's open data
    "wolfx-api",            // shared with the back end from here on
    "wolfx-socket",
    "jma-www",
    "jma-data",
    "usgs-vs30",
    "jshis",
    "eew-history-japan",
    "dmdata-manager",       // the DMDATA console the settings open in the browser
    "nied-lmoni",           // the station feeds' NIED images (Web Preview) and historical packets
    "nied-kmoni",
    "strong-motion-cdn",    // the strong-motion frames
    "palert",
    "cea-datashare",
    "open-meteo-forecast",  // weather, through the back end's request bridge
    "open-meteo-geocoding",
    "page-cwa-mirror-1",    // the earthquake catalogue's direct sources
    "page-cwa-mirror-2",
    "catalogue-bcsf",       // the catalogue agencies fetched through native_observation_request
    "catalogue-bgs",
    "catalogue-bmkg",
    "catalogue-cea",
    "catalogue-dost",
    "catalogue-geonet",
    "catalogue-gfz",
    "catalogue-icl",
    "catalogue-ingv",
    "catalogue-kma",
    "catalogue-kndc",
    "catalogue-krdae",
    "catalogue-ncs",
    "catalogue-scea",
    "catalogue-ssn",
    "catalogue-tmd",
    "catalogue-usp",
    "catalogue-ga",
};

// These names serve both as the members accepted in the user's file and as the keys of the record,
// so renaming one changes both formats.
constexpr std::string_view kAccessTokenMember = "map-access-token";
constexpr std::string_view kStyleUrlMember = "map-style-url";
constexpr std::string_view kComplianceUrlMember = "map-compliance-geojson-url";

// The map service's public tokens start with this; secret and temporary ones do not.
constexpr std::string_view kPublicTokenPrefix = "pk.";

// Accepts bytes 0x21 to 0x7e, which leaves out the space (0x20), control characters, DEL (0x7f)
// and every byte of a multi-byte UTF-8 character. An empty text passes; read_text_member has
// already turned that case into "absent".
bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

// A style or overlay address: one of the schemes the map library loads from, or
// a path on the page's own origin.
bool is_map_address(std::string_view text) {
    for (std::string_view scheme : {"https://", "http://", "mapbox://"}) {
        if (text.starts_with(scheme) && text.size() > scheme.size()) return true;
    }
    // "//host/style" would take the page's scheme but another host. Refusing it here lets
    // style_origin_outside treat a leading slash as the page's own origin.
    return text.starts_with('/') && !text.starts_with("//");
}

// Has three outcomes: an error for a wrong type or a bad text, an empty optional for a missing,
// null or blank member, and otherwise the trimmed text.
Result<std::optional<std::string>> read_text_member(const nlohmann::json& file, std::string_view member) {
    auto found = file.find(std::string(member));
    if (found == file.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return fail(fmt::format("member \"{}\" must be a text", member));
    const auto& text = found->get_ref<const std::string&>();
    // The length is taken before trimming, so surrounding blanks count: 4,096 bytes pass, 4,097 do
    // not.
    if (text.size() > kFrontEndConfigMaxText) {
        return fail(fmt::format("member \"{}\" is longer than {} bytes", member, kFrontEndConfigMaxText));
    }
    std::string trimmed(support::trim_ascii_space(text));
    if (trimmed.empty()) return std::optional<std::string>{};
    if (!is_visible_ascii(trimmed)) {
        return fail(fmt::format("member \"{}\" holds blanks or characters outside printable ASCII", member));
    }
    return std::optional<std::string>{std::move(trimmed)};
}

Result<std::optional<std::string>> read_address_member(const nlohmann::json& file, std::string_view member) {
    auto address = read_text_member(file, member);
    if (!address) return address;
    // An absent address passes; only a text that is present has to look like an address.
    if (*address && !is_map_address(**address)) {
        return fail(fmt::format("member \"{}\" must be an https://, http:// or mapbox:// address, or a path", member));
    }
    return address;
}

// "scheme://host[:port]" of an http(s) or ws(s) address, lower-cased; empty when it has none.
std::string origin_of(std::string_view address) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto authority_end = address.find_first_of("/?#", scheme_end + 3);
    std::string origin = lower_ascii(address.substr(0, authority_end));
    if (origin.size() == scheme_end + 3) return {};
    return origin;
}


}  // namespace

// The array's size is written out as 43, so a new key needs that number raised as well; raising it
// without adding a key would leave an empty key at the end.
std::span<const std::string_view> page_service_keys() { return kServiceKeys; }

Result<FrontEndMapSettings> parse_front_end_config(std::string_view text) {
    auto parsed = json_read::parse_strict(text, kFrontEndConfigMaxDepth);
    if (!parsed) return fail("not valid JSON: " + parsed.error());
    const auto& file = *parsed;
    if (!file.is_object()) return fail("not a JSON object");
    // A misspelt member becomes an error naming it, where ignoring it would look as if the setting
    // had simply not been given.
    for (const auto& [member, value] : file.items()) {
        if (member != kAccessTokenMember && member != kStyleUrlMember && member != kComplianceUrlMember) {
            return fail(fmt::format("unknown member \"{}\"", member));
        }
    }
    FrontEndMapSettings settings;
    auto token = read_text_member(file, kAccessTokenMember);
    if (!token) return std::move(token).take_error();
    auto style = read_address_member(file, kStyleUrlMember);
    if (!style) return std::move(style).take_error();
    auto compliance = read_address_member(file, kComplianceUrlMember);
    if (!compliance) return std::move(compliance).take_error();
    // Not an error, so the style and overlay from the same file still apply. Only the flag records
    // the refusal; the token's text is not copied into the settings. An absent token takes the
    // other branch and leaves the flag false.
    if (*token && !(*token)->starts_with(kPublicTokenPrefix)) {
        settings.access_token_refused = true;
    } else {
        settings.access_token = std::move(*token);
    }
    settings.style_url = std::move(*style);
    settings.compliance_geojson_url = std::move(*compliance);
    return settings;
}

FrontEndConfigReading read_front_end_config(const std::filesystem::path& path) {
    // Pairs the message with default settings, so no part of a rejected file is used.
    auto problem = [&](const std::string& detail) {
        return FrontEndConfigReading{
            {}, fmt::format("front-end configuration {} ignored: {}; the built-in defaults apply", path.string(), detail)};
    };
    auto bytes = services::read_local_config_file(path);
    if (!bytes) {
        if (bytes.error() == services::kConfigTooLarge) {
            return problem(fmt::format("larger than {} bytes", kFrontEndConfigMaxBytes));
        }
        return problem("the file cannot be read");
    }
    // A successful read without contents means there is no file, which is not a problem to report.
    if (!*bytes) return {};
    auto settings = parse_front_end_config(**bytes);
    if (!settings) return problem(settings.error());
    // Unlike the failures above, a refused token keeps the parsed settings and adds a message
    // beside them.
    FrontEndConfigReading reading{std::move(settings).value(), std::nullopt};
    if (reading.settings.access_token_refused) {
        reading.problem = fmt::format(
            "front-end configuration {}: member \"{}\" is not a public map token (only a public token may be used); "
            "the map stays off",
            path.string(), kAccessTokenMember);
    }
    return reading;
}

std::optional<std::string> style_origin_outside(const FrontEndMapSettings& settings,
                                                std::span<const std::string> connect_sources,
                                                std::string_view map_api_url) {
    if (!settings.style_url) return std::nullopt;
    const std::string& style = *settings.style_url;
    if (style.starts_with('/')) return std::nullopt;  // the page's own origin
    const std::string origin = origin_of(style.starts_with("mapbox://") ? map_api_url : std::string_view(style));
    for (const auto& source : connect_sources) {
        std::string_view trimmed = source;
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        // Origins must match exactly, apart from letter case and trailing slashes; a port written
        // on one side only makes them differ. The empty test comes first because a source of "/"
        // is trimmed to nothing and would otherwise equal an origin that could not be found.
        if (!origin.empty() && lower_ascii(trimmed) == origin) return std::nullopt;
    }
    // With no origin to name, the style itself is returned, so the caller's message still shows
    // what was refused.
    return origin.empty() ? style : origin;
}

// Changes the settings only on refusal, and then leaves the token and overlay as they were.
std::optional<std::string> refuse_unreachable_style(FrontEndMapSettings& settings, const std::filesystem::path& path,
                                                    std::span<const std::string> connect_sources,
                                                    std::string_view map_api_url) {
    auto origin = style_origin_outside(settings, connect_sources, map_api_url);
    if (!origin) return std::nullopt;
    settings.style_url.reset();
    settings.style_url_refused = true;
    return fmt::format(
        "front-end configuration {}: member \"{}\" names {}, which is not among the pages' connect sources "
        "(page-connect-sources); the map stays off",
        path.string(), kStyleUrlMember, *origin);
}

std::string front_end_record(const EndpointTable& endpoints, const FrontEndMapSettings& settings) {
    // ordered_json keeps members in insertion order, where the plain json type would sort them by
    // name; the order of these assignments is therefore the order of the record.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record[std::string(kAccessTokenMember)] = support::json_or_null<nlohmann::ordered_json>(settings.access_token);
    record["map-access-token-refused"] = settings.access_token_refused;
    record[std::string(kStyleUrlMember)] = support::json_or_null<nlohmann::ordered_json>(settings.style_url);
    record["map-style-url-refused"] = settings.style_url_refused;
    record[std::string(kComplianceUrlMember)] = support::json_or_null<nlohmann::ordered_json>(settings.compliance_geojson_url);
    for (std::string_view key : kServiceKeys) record[std::string(key)] = endpoints.url(key);
    // Compact output with UTF-8 left unescaped. The replace handler puts U+FFFD in place of
    // invalid bytes, where the default handler would throw.
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Labels are compared exactly, so a new kind of window gets no record until its label is added
// here.
bool window_gets_front_end_record(std::string_view label) {
    return label == "main" || label == desktop::kSettingsWindowLabel ||
           label == desktop::kDeveloperSettingsWindowLabel;
}

}  // namespace quorvel::app
