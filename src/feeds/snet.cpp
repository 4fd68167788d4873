/*
 * Plans which S-Net tiles to fetch and turns the decoded pictures into frames of station
 * intensities, with no network access of its own. plan_snet_fetch picks candidate times and the
 * distinct tiles the stations need, and the URL functions name each tile. Once the caller has
 * fetched and decoded them, build_snet_frame finds each station's dot by its colour and
 * SnetFrameTimeRecord::check decides whether the frame may go out. That record is the state kept
 * between calls here; the other functions work from their arguments alone. Times stay fixed-width
 * text throughout, so comparing them as strings also orders them in time.
 */
#include "feeds/snet.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "feeds/nied.hpp"
#include "support/json_read.hpp"
#include "support/rfc3339.hpp"
#include "support/digits.hpp"

namespace quorvel::feeds {
namespace {

// Written into the tile path next to the stations' tile_x and tile_y, which are used unscaled, so
// those must be numbered for this zoom level.
constexpr int kSnetZoom = 5;
// In pixels each way from the centre: 4 covers a square of 9 by 9, at most 81 pixels.
constexpr int kSnetSearchRadius = 4;
constexpr std::int64_t kSnetMaxAgeMs = 180'000;
constexpr std::int64_t kSnetMaxAheadMs = 1'000;

// Checks nothing: the range must lie inside the text and hold digits only, which valid_stamp makes
// sure of first.
int number_at(std::string_view text, std::size_t offset, std::size_t length) {
    int value = 0;
    for (std::size_t i = offset; i < offset + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool valid_stamp(std::string_view text) {
    if (text.size() != 14 || !support::all_ascii_digits(text)) return false;
    std::chrono::year_month_day date{std::chrono::year{number_at(text, 0, 4)},
                                     std::chrono::month{static_cast<unsigned>(number_at(text, 4, 2))},
                                     std::chrono::day{static_cast<unsigned>(number_at(text, 6, 2))}};
    // ok() knows month lengths and leap years, so 30 February is refused. A seconds value of 60 is
    // refused too.
    return date.ok() && number_at(text, 8, 2) <= 23 && number_at(text, 10, 2) <= 59 && number_at(text, 12, 2) <= 59;
}

// Asks only for two strings. Whether they are real times is tested later, in plan_snet_fetch.
Result<SnetTargetTime> read_target_time(const nlohmann::json& value) {
    json_read::RecordReader record(value, "SnetTargetTime", {"basetime", "validtime"});
    auto basetime = record.required<std::string>("basetime");
    auto validtime = record.required<std::string>("validtime");
    if (record.failed()) return fail(record.error());
    return SnetTargetTime{std::move(basetime), std::move(validtime)};
}

// The path after the prefix is the same in both modes, so this is all that differs in a tile
// address.
std::string_view mode_prefix(SnetMode mode) {
    return mode == SnetMode::server ? "v1/observations/snet/intensity" : "tileimage";
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

const image::RgbaImage* find_tile(const SnetTileSet& tiles, std::uint32_t x, std::uint32_t y) {
    auto found = tiles.find(SnetTileKey{x, y});
    return found == tiles.end() ? nullptr : &found->second;
}

}  // namespace

bool is_valid_snet_target_time(const SnetTargetTime& time) {
    return valid_stamp(time.basetime) && valid_stamp(time.validtime);
}

// A malformed entry fails the whole list, whereas a well-formed entry with an unusable time stays
// in and is dropped by plan_snet_fetch.
Result<std::vector<SnetTargetTime>> read_snet_target_times(const nlohmann::json& value) {
    if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
    std::vector<SnetTargetTime> times;
    times.reserve(value.size());
    for (const auto& item : value) {
        auto time = read_target_time(item);
        if (!time) return std::move(time).take_error();
        times.push_back(std::move(time).value());
    }
    return times;
}

Result<std::vector<SnetTargetTime>> parse_snet_times_body(std::string_view body) {
    if (body.size() > kSnetTimesByteLimit) return fail(std::string(kSnetTimesTooLarge));
    auto parsed = json_read::parse_strict(body);
    if (!parsed) return fail("S-Net times JSON is invalid: " + parsed.error());
    auto times = read_snet_target_times(*parsed);
    if (!times) return fail("S-Net times JSON is invalid: " + times.error());
    return times;
}

std::string_view snet_route_name(SnetMode mode) { return mode == SnetMode::server ? "server" : "direct"; }

Result<SnetFetchPlan> plan_snet_fetch(const std::vector<SnetStationSpec>& stations,
                                      const std::vector<SnetTargetTime>& times) {
    if (stations.empty()) return fail(std::string(kSnetNoStations));
    std::vector<SnetTargetTime> usable;
    std::copy_if(times.begin(), times.end(), std::back_inserter(usable), is_valid_snet_target_time);
    // Byte order is time order only because each remaining text is 14 digits, so the filter has to
    // run first. On equal validtimes the stable sort keeps list order, and as the walk below
    // starts at the back, the later entry is tried first.
    std::stable_sort(usable.begin(), usable.end(),
                     [](const SnetTargetTime& a, const SnetTargetTime& b) { return a.validtime < b.validtime; });

    SnetFetchPlan plan;
    for (auto it = usable.rbegin(); it != usable.rend() && plan.candidates.size() < kSnetMaxCandidates; ++it)
        plan.candidates.push_back(*it);
    std::set<SnetTileKey> seen;
    for (const auto& station : stations) {
        SnetTileKey tile{station.tile_x, station.tile_y};
        // The set only detects repeats; the vector keeps station order. Stations on tiles (3,1),
        // (2,5), (3,1) need (3,1), (2,5). The size of this list is what build_snet_frame expects
        // as the needed tile count.
        if (seen.insert(tile).second) plan.needed_tiles.push_back(tile);
    }
    return plan;
}

// The base is used as given, so its path should end in "/": "/a/" with "targetTimes.json" gives
// "/a/targetTimes.json", but "/a" gives "/targetTimes.json".
Result<std::string> resolve_snet_url(std::string_view base, std::string_view relative) {
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url) return fail("out of memory");
    // libcurl wants null-terminated text, which a string_view does not promise.
    std::string base_text(base);
    std::string relative_text(relative);
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, relative_text.c_str(), 0); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    char* resolved = nullptr;
    if (auto code = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0); code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    // Copied before curl_free releases libcurl's buffer.
    std::string text(resolved);
    curl_free(resolved);
    return text;
}

Result<std::string> snet_times_url(std::string_view base, SnetMode mode) {
    auto url = resolve_snet_url(base, mode == SnetMode::server ? "v1/observations/snet/intensity/times"
                                                               : "targetTimes.json");
    if (!url) return fail("invalid S-Net times URL: " + url.error());
    return url;
}

// For times A and B and tile (28,12), direct mode asks for "tileimage/A/B/5/28/12.png".
Result<std::string> snet_tile_url(std::string_view base, SnetMode mode, const SnetTargetTime& time, SnetTileKey tile) {
    auto relative = fmt::format("{}/{}/{}/{}/{}/{}.png", mode_prefix(mode), time.basetime, time.validtime, kSnetZoom,
                                tile.x, tile.y);
    auto url = resolve_snet_url(base, relative);
    if (!url) return fail("invalid S-Net tile URL: " + url.error());
    return url;
}

// Base and mode are part of the key so that a frame from one source is not given out for another
// with the same times.
std::string snet_cache_key(std::string_view base, SnetMode mode, const SnetTargetTime& time) {
    return fmt::format("{}:{}:{}:{}", base, mode == SnetMode::direct ? "true" : "false", time.basetime,
                       time.validtime);
}

Result<image::RgbaImage> decode_snet_tile(std::span<const std::uint8_t> body) {
    if (body.size() > kSnetTileByteLimit) return fail("S-Net tile too large");
    return image::decode_png_rgba(body, image::DecodeLimits{kSnetTileMaxSide, kSnetTileMaxSide});
}

std::optional<SnetReading> sample_snet_station(const SnetTileSet& tiles, const SnetStationSpec& station) {
    const image::RgbaImage* tile = find_tile(tiles, station.tile_x, station.tile_y);
    if (!tile) return std::nullopt;
    // Signed and wide, because the search steps below zero near an edge: pixel 2 minus 4 must be
    // -2, not a huge unsigned number that wraps.
    const std::int64_t centre_x = station.pixel_x;
    const std::int64_t centre_y = station.pixel_y;
    for (int radius = 0; radius <= kSnetSearchRadius; ++radius) {
        std::optional<IntensityMatch> best;
        int best_distance = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                // Keeps only the outline of the square, since the inside was tried at smaller
                // radii: radius 2 visits 16 of its 25 pixels.
                if (std::max(std::abs(dx), std::abs(dy)) != radius) continue;
                std::int64_t x = centre_x + dx;
                std::int64_t y = centre_y + dy;
                // Pixels beyond the edge are skipped, not looked up in the neighbouring tile.
                if (x < 0 || y < 0 || x >= tile->width || y >= tile->height) continue;
                const std::uint8_t* pixel = tile->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                if (pixel[3] < 128) continue;
                int distance = dx * dx + dy * dy;
                // Using >= keeps the first pixel on a tie and saves the colour match for pixels
                // that could not win.
                if (best && distance >= best_distance) continue;
                // An opaque pixel whose colour matches nothing leaves best empty, so it does not
                // end the search.
                if (auto match = match_intensity_color(pixel[0], pixel[1], pixel[2])) {
                    best = std::move(match);
                    best_distance = distance;
                }
            }
        }
        // A nearer ring wins even if its pixel is farther in a straight line: (3,3) at squared
        // distance 18 is taken before (4,0) at 16 is ever visited.
        if (best) return SnetReading{station.code, best->intensity, std::move(best->color)};
    }
    return std::nullopt;
}

// Only inserts punctuation and does not check digits. The fixed layout lets
// SnetFrameTimeRecord::check compare frame times as text.
std::string format_snet_frame_time(std::string_view validtime) {
    if (validtime.size() < 14) return std::string(validtime);
    return fmt::format("{}-{}-{}T{}:{}:{}.000Z", validtime.substr(0, 4), validtime.substr(4, 2), validtime.substr(6, 2),
                       validtime.substr(8, 2), validtime.substr(10, 2), validtime.substr(12, 2));
}

std::optional<SnetBuiltFrame> build_snet_frame(const SnetTargetTime& time, const std::vector<SnetStationSpec>& stations,
                                               const SnetTileSet& tiles, std::size_t needed_tile_count, SnetMode mode) {
    if (tiles.empty()) return std::nullopt;
    SnetBuiltFrame built;
    built.frame.frame_time = format_snet_frame_time(time.validtime);
    built.frame.route = mode;
    for (const auto& station : stations) {
        // A station without a dot is left out, so readings may be shorter than the station list,
        // or empty although tiles came back.
        if (auto reading = sample_snet_station(tiles, station)) built.frame.readings.push_back(std::move(*reading));
    }
    // With 3 of 4 tiles the frame is still returned, only not marked complete.
    built.complete = tiles.size() >= needed_tile_count;
    return built;
}

nlohmann::json snet_frame_payload(const SnetFrame& frame) {
    auto readings = nlohmann::json::array();
    for (const auto& reading : frame.readings)
        readings.push_back({{"code", reading.code}, {"color", reading.color}, {"intensity", reading.intensity}});
    return nlohmann::json{
        {"frameTime", frame.frame_time}, {"readings", std::move(readings)}, {"route", snet_route_name(frame.route)}};
}

Result<SnetFrame> SnetFrameTimeRecord::check(const SnetFrame& frame, std::int64_t now_ms) {
    // Only a strictly newer held frame wins; on equal times the new frame takes its place.
    const SnetFrame& candidate = held_ && held_->frame_time > frame.frame_time ? *held_ : frame;
    auto frame_ms = parse_rfc3339_ms(candidate.frame_time);
    if (!frame_ms) return fail("input contains invalid characters");
    // Positive for the past. With now_ms at 500000, a frame at 501000 has age -1000 and passes,
    // while one at 319999 has age 180001 and is refused.
    std::int64_t age = now_ms - *frame_ms;
    if (age < -kSnetMaxAheadMs || age > kSnetMaxAgeMs) return fail(std::string(kSnetFrameStale));
    // candidate may refer to the held frame itself, so a separate copy is made before held_ is
    // assigned.
    SnetFrame accepted = candidate;
    held_ = accepted;
    return accepted;
}

}  // namespace quorvel::feeds
