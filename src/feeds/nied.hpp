#pragma once
// NIED real-time intensity pictures: one GIF per second and layer, every
// station a coloured dot. This module holds everything of the picture feed that
// needs no network: the picture URLs of the two image routes, the fetch turn's
// step-back rule, route scoring and choice, freshness, the size cap, the GIF
// check, the sampling at the stations and the colour scale with its two
// matchers (the S-Net tiles use the intensity matcher too).
//
// Time is always passed in: `now_ms` is the plain system clock in Unix
// milliseconds (utc_now_ms), never the network-corrected clock; waits use the
// monotonic clock in milliseconds.
//
// How the I/O driver uses it, per route fetch task (once a second):
//   NiedFetchTurn turn(utc_now_ms());
//   loop: GET nied_picture_url(base, layer, turn.picture_time_ms()) with "accept: image/gif",
//         3 s time-out, no redirects; a transport error fails the turn;
//         switch (turn.on_status(status)): step_back -> loop, failed -> fail, read_body -> go on
//   read the body, failing as soon as !nied_body_within_limit(bytes so far);
//   fresh = nied_picture_fresh(t, utc_now_ms()) && validate_nied_gif(body) (on the blocking pool);
//   under the NiedRouteState lock: record_picture(route, body, t, utc_now_ms()) or record_failure(route);
//   sleep nied_turn_sleep_ms(elapsed of the turn).
// and per call of the route client:
//   NiedFreshWait wait(monotonic_ms());
//   loop: pick = state.choose(utc_now_ms()) (under the state lock);
//         none: wait.keep_waiting(monotonic_ms()) ? sleep nied_fresh_poll_ms : fail nied_no_fresh_image
//   answer = nied_route_answer(*pick, route table entry of "<niedSource>:<layer>" (under the cache lock)).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "feeds/sampling_stations.hpp"
#include "support/result.hpp"

namespace quorvel::image {
struct RgbaImage;
}

namespace quorvel::feeds {

// ---------------------------------------------------------------------------
// Layers and routes

// NIED layers in order; the two "pga-" layers count only while pga is enabled.
inline constexpr std::array<std::string_view, 4> kNiedLayers = {"surface", "underground", "pga-surface",
                                                                "pga-underground"};

bool is_nied_layer(std::string_view layer);
// A layer whose name begins with "pga-".
bool is_nied_pga_layer(std::string_view layer);
// The name without the prefix "pga-".
std::string_view nied_base_layer(std::string_view layer);
// "surface": every station; "underground": stations of network "kiK_net" exactly;
// any other text: none.
bool nied_station_in_layer(std::string_view base_layer, const NiedStationSpec& station);

// "auto", "kmoni" or "lmoni", exactly.
bool is_nied_source(std::string_view nied_source);

struct NiedRouteInfo {
    std::string_view name;          // the selected-source text
    std::string_view endpoint_key;  // the endpoint table key of the route's base URL
};

// Index order decides ties. The base URLs are "https://<host>/img_svr" for
// "lmoni" and "http://<host>" for "kmoni".
inline constexpr std::array<NiedRouteInfo, 2> kNiedRoutes = {{{"lmoni", "nied-lmoni"}, {"kmoni", "nied-kmoni"}}};
inline constexpr std::size_t kNiedRouteCount = kNiedRoutes.size();

// True for "auto", or when the source names the route itself.
bool nied_route_allowed(std::string_view nied_source, std::size_t route_index);

// <base>/data/map_img/RealTimeImg/<kind>_<depth>/<YYYYMMDD>/<YYYYMMDDhhmmss>.<kind>_<depth>.gif,
// with the date and stamp in Japan Standard Time (UTC+9) and the time cut to the
// whole second; kind "acmap" for pga layers else "jma", depth "b" for the
// underground layers else "s".
std::string nied_picture_url(std::string_view route_base_url, std::string_view layer, std::int64_t picture_time_ms);

// ---------------------------------------------------------------------------
// Fetch turns, freshness and the size cap

inline constexpr std::size_t kNiedPictureByteLimit = 524'288;
inline constexpr std::int64_t kNiedRequestTimeoutMs = 3'000;
inline constexpr std::int64_t kNiedTurnPeriodMs = 1'000;
inline constexpr std::int64_t kNiedFreshWaitMs = 4'000;
inline constexpr std::int64_t kNiedFreshPollMs = 25;
inline constexpr std::string_view kNiedNoFreshImage = "NIED 暂时没有新鲜图像";

// A picture of time t is fresh at `now` when it is at most 1 s ahead and at most 6 s old.
bool nied_picture_fresh(std::int64_t picture_time_ms, std::int64_t now_ms);

// Whether a body of this many bytes (so far) is still within the 512 KiB cap.
inline bool nied_body_within_limit(std::size_t bytes) { return bytes <= kNiedPictureByteLimit; }

// One turn of a route's fetch task: it asks for the whole second before `now`
// and, on 404, steps back one second at a time down to now-4 s.
class NiedFetchTurn {
public:
    enum class Next { read_body, step_back, failed };

    explicit NiedFetchTurn(std::int64_t now_ms);

    std::int64_t picture_time_ms() const { return base_ms_ - lag_ms_; }
    // The answer's HTTP status decides: 404 with tries left steps back (and
    // moves picture_time_ms); any other 400-599 fails the turn; the rest reads the body.
    Next on_status(int status);

private:
    std::int64_t base_ms_;
    std::int64_t lag_ms_ = 0;
};

// How long to sleep after a turn that took `turn_elapsed_ms`, so turns start once a second.
std::int64_t nied_turn_sleep_ms(std::int64_t turn_elapsed_ms);

// ---------------------------------------------------------------------------
// Route state: the newest accepted picture of each route and its lateness score

using NiedPictureBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// The picture as the check decoded it, kept so that sampling decodes nothing
// again; null where only the bytes are known.
using NiedDecodedPicture = std::shared_ptr<const image::RgbaImage>;

struct NiedRouteRecord {
    std::optional<std::string> route_name;  // present only while a picture is held
    NiedPictureBytes picture;
    std::int64_t picture_time_ms = 0;
    double score = 0.0;  // moving estimate of the route's lateness, milliseconds
    NiedDecodedPicture decoded;
};

struct NiedRoutePick {
    std::size_t route = 0;
    std::string route_name;
    NiedPictureBytes picture;
    std::int64_t picture_time_ms = 0;
    NiedDecodedPicture decoded;
};

// Shared by one key's fetch tasks and route-client calls; the owner guards it
// with one mutex and never holds it across an await.
class NiedRouteState {
public:
    // A turn that produced a checked picture of time t. Still fresh at `now_ms`:
    // the picture replaces an older one and the score follows the latency;
    // otherwise it counts as a failure and the picture is dropped.
    void record_picture(std::size_t route, NiedPictureBytes picture, std::int64_t picture_time_ms,
                        std::int64_t now_ms, NiedDecodedPicture decoded = nullptr);
    // A failed turn moves the score towards 12,000 ms.
    void record_failure(std::size_t route);

    // The fresh route with the lowest (age + score + 350 unless selected), the
    // lower index winning ties; it becomes the selected route. None when no
    // route holds a fresh picture (the selection then stays).
    std::optional<NiedRoutePick> choose(std::int64_t now_ms);

    const NiedRouteRecord& record(std::size_t route) const { return records_.at(route); }
    std::optional<std::size_t> selected() const { return selected_; }

private:
    std::optional<std::size_t> selected_;
    std::array<NiedRouteRecord, kNiedRouteCount> records_;
};

// The route client's wait for a fresh picture: 4 s from `start_monotonic_ms`.
class NiedFreshWait {
public:
    explicit NiedFreshWait(std::int64_t start_monotonic_ms) : deadline_ms_(start_monotonic_ms + kNiedFreshWaitMs) {}
    bool keep_waiting(std::int64_t now_monotonic_ms) const { return now_monotonic_ms < deadline_ms_; }

private:
    std::int64_t deadline_ms_;
};

// What the NIED pass stored for a "<niedSource>:<layer>" key after its last frame.
struct NiedRouteTableEntry {
    std::optional<std::string> frame_time;
    std::optional<std::string> selected_source;
};

// The not-new answer hands back the stored texts unchanged.
using NiedNotNew = NiedRouteTableEntry;

struct NiedFrame {
    std::vector<std::uint8_t> picture;
    std::string frame_time;  // RFC 3339, "+00:00", no fraction
    std::string selected_source;
    NiedDecodedPicture decoded;
};

// The picture time as RFC 3339 UTC text with "+00:00" and no fraction.
std::string nied_frame_time_text(std::int64_t picture_time_ms);

// Not new when the stored frame time reads as RFC 3339 and is not earlier than
// the pick's picture time; otherwise a frame with a copy of the picture.
std::variant<NiedFrame, NiedNotNew> nied_route_answer(const NiedRoutePick& pick, const NiedRouteTableEntry* stored);

// ---------------------------------------------------------------------------
// Picture check and sampling

// At least 10 bytes of "GIF87a"/"GIF89a"; the logical screen, read from the
// header before any decoding, 351-352 wide and 394-400 high; it decodes; one
// frame only.
Status validate_nied_gif(std::span<const std::uint8_t> picture);
// The same check, answering the decoded picture for `sample_nied_pixels`.
Result<NiedDecodedPicture> check_nied_gif(std::span<const std::uint8_t> picture);

struct NiedSample {
    std::string id;
    std::optional<double> value;       // intensity, or PGA in gal on the pga layers
    std::optional<std::string> color;  // "#rrggbb", with an intensity value only
};

// One sample per station of the layer, in list order. Errors:
// "NIED GIF 解码失败：<decoder text>" and
// "NIED <base layer> GIF 尺寸异常：<w>x<h>，至少需要 <needed w>x<needed h>".
Result<std::vector<NiedSample>> sample_nied_image(std::span<const std::uint8_t> picture, std::string_view layer,
                                                  const std::vector<NiedStationSpec>& stations);
// The same on a picture decoded already (the size error only).
Result<std::vector<NiedSample>> sample_nied_pixels(const image::RgbaImage& image, std::string_view layer,
                                                   const std::vector<NiedStationSpec>& stations);

// ---------------------------------------------------------------------------
// The colour scale and its matchers

struct ColorEntry {
    double intensity = 0.0;
    std::int32_t r = 0;
    std::int32_t g = 0;
    std::int32_t b = 0;
};

// The 101 entries from -3.0 to 7.0, parsed from the built-in table on first use.
const std::vector<ColorEntry>& load_nied_color_scale();

struct IntensityMatch {
    double intensity = 0.0;
    std::string color;  // the matched entry's colour, "#rrggbb"
};

// The nearest entry (squared RGB distance, the lower intensity on ties) when
// its distance is below 325.
std::optional<IntensityMatch> match_intensity_color(int r, int g, int b);

// The colour projected onto the 100 segments of the scale, read as a log scale
// from 0.01 to 1,000 gal, when the nearest segment is within a squared distance of 324.
std::optional<double> pga_from_color(int r, int g, int b);

// Remembers each distinct colour's result, so a picture converts each colour once.
class NiedColorCache {
public:
    const std::optional<IntensityMatch>& intensity(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    std::optional<double> pga(std::uint8_t r, std::uint8_t g, std::uint8_t b);

private:
    static std::uint32_t key(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    }
    std::unordered_map<std::uint32_t, std::optional<IntensityMatch>> intensity_;
    std::unordered_map<std::uint32_t, std::optional<double>> pga_;
};

}  // namespace quorvel::feeds
