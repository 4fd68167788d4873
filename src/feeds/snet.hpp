#pragma once
// S-Net intensity frames without their I/O: the frame-time list, the choice of
// candidate times, the tile URLs, tile decoding, the search for each station's
// dot, frame assembly and caching, and the frame-time check.
//
// How the I/O driver fetches one frame (`fetch_snet_frame`):
//   plan = plan_snet_fetch(stations, times)     -- times: the pushed list, or
//          parse_snet_times_body(body of snet_times_url(base, mode)) after a GET
//          whose body was read with at most snet_times_byte_limit bytes
//   for each plan.candidates (newest first, at most 8):
//     key = snet_cache_key(base, mode, candidate); cached frame -> give it
//     for each plan.needed_tiles: GET snet_tile_url(...) (its own task), body capped
//       at snet_tile_byte_limit; decode_snet_tile on the blocking pool; keep the pictures
//     built = build_snet_frame(candidate, stations, pictures, plan.needed_tiles.size(), mode)
//       (blocking pool); none -> next candidate
//     built->complete -> store in the frame cache; give built->frame
//   no frame -> fail snet_no_recent_tile
// and then SnetFrameTimeRecord::check(frame, utc_now_ms()) before publishing
// snet_frame_payload(frame).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/sampling_stations.hpp"
#include "support/image_decode.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

struct SnetTargetTime {
    std::string basetime;   // "%Y%m%d%H%M%S", UTC
    std::string validtime;  // "%Y%m%d%H%M%S", UTC
    bool operator==(const SnetTargetTime&) const = default;
};

// Both texts exactly 14 ASCII digits naming a real calendar date and time.
bool is_valid_snet_target_time(const SnetTargetTime& time);

// A JSON array of SnetTargetTime, each an object with the string keys
// "basetime" and "validtime" (other keys ignored) or an array of the two
// strings. Errors are the JSON reader's messages.
Result<std::vector<SnetTargetTime>> read_snet_target_times(const nlohmann::json& value);

// Outside bodies are capped before parsing.
inline constexpr std::size_t kSnetTimesByteLimit = 1 << 20;
inline constexpr std::string_view kSnetTimesTooLarge = "S-Net times response too large";

// The times body: "S-Net times response too large" beyond the cap, else
// "S-Net times JSON is invalid: <JSON reader's message>" when it does not read.
Result<std::vector<SnetTargetTime>> parse_snet_times_body(std::string_view body);

enum class SnetMode { server, direct };
// "server" or "direct": the frame's route.
std::string_view snet_route_name(SnetMode mode);

struct SnetTileKey {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    auto operator<=>(const SnetTileKey&) const = default;
};

inline constexpr std::size_t kSnetMaxCandidates = 8;
inline constexpr std::string_view kSnetNoStations = "S-Net native processor has no stations";
inline constexpr std::string_view kSnetNoRecentTile = "No recent S-Net tile is available";

struct SnetFetchPlan {
    std::vector<SnetTargetTime> candidates;  // newest validtime first, at most 8
    std::vector<SnetTileKey> needed_tiles;   // distinct, in station-list order
};

// Drops unusable times, sorts by validtime (byte order, stable) and takes the
// newest 8. Error: "S-Net native processor has no stations".
Result<SnetFetchPlan> plan_snet_fetch(const std::vector<SnetStationSpec>& stations,
                                      const std::vector<SnetTargetTime>& times);

// `relative` resolved against `base` as a URL reference; the error is the URL
// parser's text.
Result<std::string> resolve_snet_url(std::string_view base, std::string_view relative);
// "invalid S-Net times URL: <error>" on failure.
Result<std::string> snet_times_url(std::string_view base, SnetMode mode);
// "invalid S-Net tile URL: <error>" on failure.
Result<std::string> snet_tile_url(std::string_view base, SnetMode mode, const SnetTargetTime& time, SnetTileKey tile);
// "<base>:<true|false>:<basetime>:<validtime>", true in direct mode.
std::string snet_cache_key(std::string_view base, SnetMode mode, const SnetTargetTime& time);

// Tiles are small map tiles; both bounds are checked before decoding.
inline constexpr std::size_t kSnetTileByteLimit = 4 << 20;
inline constexpr std::uint32_t kSnetTileMaxSide = 1024;

// Errors: "S-Net tile too large" beyond the byte cap, the decoder's text otherwise
// (a picture larger than 1024 by 1024 is refused from its header).
Result<image::RgbaImage> decode_snet_tile(std::span<const std::uint8_t> body);

using SnetTileSet = std::map<SnetTileKey, image::RgbaImage>;

struct SnetReading {
    std::string code;
    double intensity = 0.0;
    std::string color;  // "#rrggbb" of the matched scale entry
    bool operator==(const SnetReading&) const = default;
};

// Searches rings of radius 0 to 4 around the station's pixel, row by row; the
// first ring with a matching opaque pixel (alpha >= 128) gives the pixel
// nearest the centre, the first visited on ties.
std::optional<SnetReading> sample_snet_station(const SnetTileSet& tiles, const SnetStationSpec& station);

// "YYYYMMDDhhmmss" -> "YYYY-MM-DDThh:mm:ss.000Z"; a text shorter than 14 characters unchanged.
std::string format_snet_frame_time(std::string_view validtime);

struct SnetFrame {
    std::string frame_time;
    std::vector<SnetReading> readings;
    SnetMode route = SnetMode::server;
    bool operator==(const SnetFrame&) const = default;
};

struct SnetBuiltFrame {
    SnetFrame frame;
    bool complete = false;  // every needed tile came back: the frame may be cached
};

// None when no tile came back (try the next candidate).
std::optional<SnetBuiltFrame> build_snet_frame(const SnetTargetTime& time, const std::vector<SnetStationSpec>& stations,
                                               const SnetTileSet& tiles, std::size_t needed_tile_count, SnetMode mode);

// {"frameTime", "readings": [{"code", "color", "intensity"}], "route"}.
nlohmann::json snet_frame_payload(const SnetFrame& frame);

// The one complete frame kept per client state.
class SnetFrameCache {
public:
    const SnetFrame* find(std::string_view key) const { return key_ && *key_ == key ? &*frame_ : nullptr; }
    void store(std::string key, SnetFrame frame) {
        key_ = std::move(key);
        frame_ = std::move(frame);
    }

private:
    std::optional<std::string> key_;
    std::optional<SnetFrame> frame_;
};

inline constexpr std::string_view kSnetFrameStale = "S-Net frame is stale or in the future";

// The newest frame accepted so far; it only moves forward.
class SnetFrameTimeRecord {
public:
    // The frame to publish: the held frame when it is newer than `frame`, else
    // `frame`; refused when its time does not read (the reader's message) or is
    // more than 180,000 ms old or 1,000 ms ahead of `now_ms` ("S-Net frame is
    // stale or in the future"; the record is then unchanged).
    Result<SnetFrame> check(const SnetFrame& frame, std::int64_t now_ms);
    const std::optional<SnetFrame>& held() const { return held_; }

private:
    std::optional<SnetFrame> held_;
};

}  // namespace quorvel::feeds
