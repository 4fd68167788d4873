#pragma once
// The front-end configuration record: the one road by which service addresses
// and the map settings reach the pages at run time. The shell hands it to a
// page when the page's window is created (window.__QUORVEL_CONFIG__, set before
// the page's own scripts run); pages built into the program keep their
// build-time values (VITE_*) only as defaults for members the record lacks, and
// Web Preview, which has no record, reads those build-time values alone.
//
// The record is one flat JSON object, members in this order:
//   "map-access-token"          the map service's public token, or null
//   "map-access-token-refused"  true when frontend.json names a token that is not
//                               a public one (the token itself is never handed on)
//   "map-style-url"             the map style, or null
//   "map-style-url-refused"     true when frontend.json names a style on a host
//                               outside the pages' connect sources (the page could
//                               never load it; the style itself is not handed on)
//   "map-compliance-geojson-url" the compliance boundary overlay, or null
//   then one member per page service (page_service_keys below), named like its
//   endpoint-table key and holding that entry's URL, QUORVEL_ENDPOINTS applied.
// A null map member means "not configured at run time": the page uses its
// build-time value.
//
// Adding a service a page builds URLs for: give it an entry in
// src/support/endpoints.json (or reuse the back end's, so both follow one
// override), add its key to page_service_keys in front_end_config.cpp, and read
// it in web/src/platform/service-config.ts with pageService("<key>", "<default>").
// Nothing else carries addresses to pages.
//
// The user's file "frontend.json" in the configuration folder gives the map
// members: {"map-access-token": "...", "map-style-url": "...",
// "map-compliance-geojson-url": "..."}, each a text (blank counts as absent). It
// is read once at start-up with the bounds of the other configuration files
// (131,072 bytes, nesting 128). A file that breaks a rule is ignored as a whole:
// start-up writes one line naming the file and the member to stderr and goes on
// with the defaults.
//
// Only the main, settings and developer windows get the record; the lightweight
// windows and the EEW test window get none, and the parked standby page and the
// lightweight page never see it (the script that sets it checks the page). The
// record is never written to the debug log.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel {
class EndpointTable;
}

namespace quorvel::app {

inline constexpr std::string_view kFrontEndConfigFileName = "frontend.json";
inline constexpr std::size_t kFrontEndConfigMaxBytes = 131072;
inline constexpr std::size_t kFrontEndConfigMaxDepth = 128;
// Longest text a member may hold.
inline constexpr std::size_t kFrontEndConfigMaxText = 4096;

// The endpoint-table keys handed to pages, in record order.
std::span<const std::string_view> page_service_keys();

// The map members of frontend.json after the rules: blank texts are absent, a
// token that is not a public one is dropped and marked refused.
struct FrontEndMapSettings {
    std::optional<std::string> access_token;
    bool access_token_refused = false;
    std::optional<std::string> style_url;
    bool style_url_refused = false;
    std::optional<std::string> compliance_geojson_url;
};

// What reading frontend.json gave: the settings to use, and the one line to
// write to stderr when something was wrong (the file was refused, or its token).
struct FrontEndConfigReading {
    FrontEndMapSettings settings;
    std::optional<std::string> problem;
};

// Reads the settings from the file's text. Errors name the member:
// `member "map-style-url" must be a text`, `unknown member "x"`, ...
Result<FrontEndMapSettings> parse_front_end_config(std::string_view text);

// Reads `path` (a missing file gives the defaults and no problem).
FrontEndConfigReading read_front_end_config(const std::filesystem::path& path);

// The origin of the configured style when the pages may not connect to it
// ("mapbox://" styles come from `map_api_url`; a path is the page's own), else
// nothing. `connect_sources` are the pages' connect-src sources.
std::optional<std::string> style_origin_outside(const FrontEndMapSettings& settings,
                                                std::span<const std::string> connect_sources,
                                                std::string_view map_api_url);

// Refuses the configured style when the pages may not reach its host: the
// setting is dropped and marked refused, and the answer is the line for stderr.
std::optional<std::string> refuse_unreachable_style(FrontEndMapSettings& settings, const std::filesystem::path& path,
                                                    std::span<const std::string> connect_sources,
                                                    std::string_view map_api_url);

// The record's JSON text.
std::string front_end_record(const EndpointTable& endpoints, const FrontEndMapSettings& settings);

// Whether pages of the window `label` get the record.
bool window_gets_front_end_record(std::string_view label);

}  // namespace quorvel::app
