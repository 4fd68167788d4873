/*
 * Turns real-time intensity pictures into station readings and chooses which image route supplies
 * them. On the fetch side, a turn picks a picture second, the bytes are checked and decoded, and
 * the outcome updates the route's held picture and lateness score. On the reading side, the
 * cheapest fresh route is picked, compared with the stored frame time, and its pixels are sampled
 * at the station coordinates. Colours become numbers through one lazily parsed scale that both
 * matchers share. The route state takes no lock itself, so its owner must serialise calls; the
 * scale is read-only once built.
 */
#include "feeds/nied.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/image_decode.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using namespace std::chrono;

// The NIED colour scale: JMA intensity -3.0 to 7.0 in steps of 0.1.
constexpr std::string_view kBuiltinColorScale =
    "["
    R"({"Intensity":-3.0,"R":0,"G":0,"B":205},{"Intensity":-2.9,"R":0,"G":7,"B":209},{"Intensity":-2.8,"R":0,"G":14,"B":214},{"Intensity":-2.7,"R":0,"G":21,"B":218},)"
    R"({"Intensity":-2.6,"R":0,"G":28,"B":223},{"Intensity":-2.5,"R":0,"G":36,"B":227},{"Intensity":-2.4,"R":0,"G":43,"B":231},{"Intensity":-2.3,"R":0,"G":50,"B":236},)"
    R"({"Intensity":-2.2,"R":0,"G":57,"B":240},{"Intensity":-2.1,"R":0,"G":64,"B":245},{"Intensity":-2.0,"R":0,"G":72,"B":250},{"Intensity":-1.9,"R":0,"G":85,"B":238},)"
    R"({"Intensity":-1.8,"R":0,"G":99,"B":227},{"Intensity":-1.7,"R":0,"G":112,"B":216},{"Intensity":-1.6,"R":0,"G":126,"B":205},{"Intensity":-1.5,"R":0,"G":140,"B":194},)"
    R"({"Intensity":-1.4,"R":0,"G":153,"B":183},{"Intensity":-1.3,"R":0,"G":167,"B":172},{"Intensity":-1.2,"R":0,"G":180,"B":161},{"Intensity":-1.1,"R":0,"G":194,"B":150},)"
    R"({"Intensity":-1.0,"R":0,"G":208,"B":139},{"Intensity":-0.9,"R":6,"G":212,"B":130},{"Intensity":-0.8,"R":12,"G":216,"B":121},{"Intensity":-0.7,"R":18,"G":220,"B":113},)"
    R"({"Intensity":-0.6,"R":25,"G":224,"B":104},{"Intensity":-0.5,"R":31,"G":228,"B":96},{"Intensity":-0.4,"R":37,"G":233,"B":88},{"Intensity":-0.3,"R":44,"G":237,"B":79},)"
    R"({"Intensity":-0.2,"R":50,"G":241,"B":71},{"Intensity":-0.1,"R":56,"G":245,"B":62},{"Intensity":0.0,"R":63,"G":250,"B":54},{"Intensity":0.1,"R":75,"G":250,"B":49},)"
    R"({"Intensity":0.2,"R":88,"G":250,"B":45},{"Intensity":0.3,"R":100,"G":251,"B":41},{"Intensity":0.4,"R":113,"G":251,"B":37},{"Intensity":0.5,"R":125,"G":252,"B":33},)"
    R"({"Intensity":0.6,"R":138,"G":252,"B":28},{"Intensity":0.7,"R":151,"G":253,"B":24},{"Intensity":0.8,"R":163,"G":253,"B":20},{"Intensity":0.9,"R":176,"G":254,"B":16},)"
    R"({"Intensity":1.0,"R":189,"G":255,"B":12},{"Intensity":1.1,"R":195,"G":254,"B":10},{"Intensity":1.2,"R":202,"G":254,"B":9},{"Intensity":1.3,"R":208,"G":254,"B":8},)"
    R"({"Intensity":1.4,"R":215,"G":254,"B":7},{"Intensity":1.5,"R":222,"G":255,"B":5},{"Intensity":1.6,"R":228,"G":254,"B":4},{"Intensity":1.7,"R":235,"G":255,"B":3},)"
    R"({"Intensity":1.8,"R":241,"G":254,"B":2},{"Intensity":1.9,"R":248,"G":255,"B":1},{"Intensity":2.0,"R":255,"G":255,"B":0},{"Intensity":2.1,"R":254,"G":251,"B":0},)"
    R"({"Intensity":2.2,"R":254,"G":248,"B":0},{"Intensity":2.3,"R":254,"G":244,"B":0},{"Intensity":2.4,"R":254,"G":241,"B":0},{"Intensity":2.5,"R":255,"G":238,"B":0},)"
    R"({"Intensity":2.6,"R":254,"G":234,"B":0},{"Intensity":2.7,"R":255,"G":231,"B":0},{"Intensity":2.8,"R":254,"G":227,"B":0},{"Intensity":2.9,"R":255,"G":224,"B":0},)"
    R"({"Intensity":3.0,"R":255,"G":221,"B":0},{"Intensity":3.1,"R":254,"G":213,"B":0},{"Intensity":3.2,"R":254,"G":205,"B":0},{"Intensity":3.3,"R":254,"G":197,"B":0},)"
    R"({"Intensity":3.4,"R":254,"G":190,"B":0},{"Intensity":3.5,"R":255,"G":182,"B":0},{"Intensity":3.6,"R":254,"G":174,"B":0},{"Intensity":3.7,"R":255,"G":167,"B":0},)"
    R"({"Intensity":3.8,"R":254,"G":159,"B":0},{"Intensity":3.9,"R":255,"G":151,"B":0},{"Intensity":4.0,"R":255,"G":144,"B":0},{"Intensity":4.1,"R":254,"G":136,"B":0},)"
    R"({"Intensity":4.2,"R":254,"G":128,"B":0},{"Intensity":4.3,"R":254,"G":121,"B":0},{"Intensity":4.4,"R":254,"G":113,"B":0},{"Intensity":4.5,"R":255,"G":106,"B":0},)"
    R"({"Intensity":4.6,"R":254,"G":98,"B":0},{"Intensity":4.7,"R":255,"G":90,"B":0},{"Intensity":4.8,"R":254,"G":83,"B":0},{"Intensity":4.9,"R":255,"G":75,"B":0},)"
    R"({"Intensity":5.0,"R":255,"G":68,"B":0},{"Intensity":5.1,"R":254,"G":61,"B":0},{"Intensity":5.2,"R":253,"G":54,"B":0},{"Intensity":5.3,"R":252,"G":47,"B":0},)"
    R"({"Intensity":5.4,"R":251,"G":40,"B":0},{"Intensity":5.5,"R":250,"G":33,"B":0},{"Intensity":5.6,"R":249,"G":27,"B":0},{"Intensity":5.7,"R":248,"G":20,"B":0},)"
    R"({"Intensity":5.8,"R":247,"G":13,"B":0},{"Intensity":5.9,"R":246,"G":6,"B":0},{"Intensity":6.0,"R":245,"G":0,"B":0},{"Intensity":6.1,"R":238,"G":0,"B":0},)"
    R"({"Intensity":6.2,"R":230,"G":0,"B":0},{"Intensity":6.3,"R":223,"G":0,"B":0},{"Intensity":6.4,"R":215,"G":0,"B":0},{"Intensity":6.5,"R":208,"G":0,"B":0},)"
    R"({"Intensity":6.6,"R":200,"G":0,"B":0},{"Intensity":6.7,"R":192,"G":0,"B":0},{"Intensity":6.8,"R":185,"G":0,"B":0},{"Intensity":6.9,"R":177,"G":0,"B":0},)"
    R"({"Intensity":7.0,"R":170,"G":0,"B":0})"    "]";

// Nine hours in milliseconds; a fixed offset is enough because Japan has no daylight saving time.
constexpr std::int64_t kJstOffsetMs = 9 * 3'600'000;
// Twice the 6 s age limit for fresh pictures, so a failed turn weighs more than the latency of an
// accepted one.
constexpr double kFailedTurnLatencyMs = 12'000.0;
// Share of the gap closed by each new result. From score 0, one failure gives 3,600 and a second
// gives 3,600 + 0.3 * 8,400 = 6,120.
constexpr double kScoreWeight = 0.3;
// Keeps the choice from flapping between routes of similar lateness: a rival has to be about this
// much cheaper before it displaces the selected route.
constexpr double kUnselectedPenaltyMs = 350.0;
// Exclusive bound on a whole-number squared distance, so 324 (18 steps in one channel) still
// matches and 325 does not.
constexpr int kIntensityMatchBelow = 325;
// Inclusive, unlike the intensity bound, because projected distances are fractional.
constexpr double kPgaMatchAtMost = 324.0;

// The same upper bounds as the logical screen check in check_nied_gif; keep the two in step, or
// pictures that pass the check could be refused by the decoder.
constexpr image::DecodeLimits kNiedPictureLimits{352, 400};

// The two vectors run in parallel: texts[i] belongs to entries[i], and match_intensity_color
// relies on that.
struct ColorScale {
    std::vector<ColorEntry> entries;
    std::vector<std::string> texts;  // "#rrggbb" of each entry
};

// Keeps the table's order, which matters twice: pga_from_color treats neighbours as segment ends,
// and match_intensity_color settles ties in favour of the earlier entry.
ColorScale parse_color_scale() {
    ColorScale scale;
    for (const auto& item : nlohmann::json::parse(kBuiltinColorScale)) {
        ColorEntry entry{item.at("Intensity").get<double>(), item.at("R").get<std::int32_t>(),
                         item.at("G").get<std::int32_t>(), item.at("B").get<std::int32_t>()};
        // Two lower-case hex digits per channel, so 255, 255, 0 becomes "#ffff00".
        scale.texts.push_back(fmt::format("#{:02x}{:02x}{:02x}", entry.r, entry.g, entry.b));
        scale.entries.push_back(entry);
    }
    return scale;
}

// The first call parses the table; initialisation of a function-local static is thread-safe, so
// concurrent first callers wait for the one parse and then share the result.
const ColorScale& color_scale() {
    // Never destroyed: feed threads may still read it while exit tears down statics.
    static const ColorScale* scale = new ColorScale(parse_color_scale());
    return *scale;
}

// Adds the offset first and then splits the shifted time as if it were UTC, so the date changes at
// Japanese midnight. For example, 54,000,000 ms (15:00 UTC on 1 January 1970) gives
// "19700102000000".
std::string jst_stamp(std::int64_t picture_time_ms) {
    sys_seconds at = floor<seconds>(sys_time<milliseconds>{milliseconds{picture_time_ms + kJstOffsetMs}});
    auto day = floor<days>(at);
    year_month_day date{day};
    // What is left after removing whole days is the time of day, from 0 up to but not including 24
    // h.
    hh_mm_ss<seconds> time{at - day};
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

// Rounds towards the past even for negative times: 1,999 becomes 1,000 and -1 becomes -1,000,
// where plain integer division would give 0.
std::int64_t floor_to_second(std::int64_t ms) {
    return floor<seconds>(sys_time<milliseconds>{milliseconds{ms}}).time_since_epoch().count() * 1000;
}

void move_score(double& score, double latency_ms) { score += kScoreWeight * (latency_ms - score); }

// Turns a pixel index into the size that contains it: index 340 needs 341 pixels. The largest
// index stays as it is, since adding one would wrap to 0 and let the station pass the size check
// in sample_nied_pixels.
std::uint32_t needed_extent(std::uint32_t largest_index) {
    return largest_index == std::numeric_limits<std::uint32_t>::max() ? largest_index : largest_index + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layers and routes

bool is_nied_layer(std::string_view layer) {
    return std::find(kNiedLayers.begin(), kNiedLayers.end(), layer) != kNiedLayers.end();
}

bool is_nied_pga_layer(std::string_view layer) { return layer.starts_with("pga-"); }

// The result is a view into the caller's text, so that text must outlive it.
std::string_view nied_base_layer(std::string_view layer) {
    return is_nied_pga_layer(layer) ? layer.substr(4) : layer;
}

bool nied_station_in_layer(std::string_view base_layer, const NiedStationSpec& station) {
    if (base_layer == "surface") return true;
    if (base_layer == "underground") return station.network == "kiK_net";
    return false;
}

bool is_nied_source(std::string_view nied_source) {
    return nied_source == "auto" || nied_source == "kmoni" || nied_source == "lmoni";
}

bool nied_route_allowed(std::string_view nied_source, std::size_t route_index) {
    // Must come before the array access below; an index past the table is refused even for "auto".
    if (route_index >= kNiedRouteCount) return false;
    return nied_source == "auto" || nied_source == kNiedRoutes[route_index].name;
}

// The layer is not validated here: a name without the "pga-" prefix counts as "jma", and one that
// does not end in "underground" counts as "s".
std::string nied_picture_url(std::string_view route_base_url, std::string_view layer, std::int64_t picture_time_ms) {
    std::string_view kind = is_nied_pga_layer(layer) ? "acmap" : "jma";
    // Testing the ending covers both "underground" and "pga-underground".
    std::string_view depth = layer.ends_with("underground") ? "b" : "s";
    std::string stamp = jst_stamp(picture_time_ms);
    return fmt::format("{}/data/map_img/RealTimeImg/{}_{}/{}/{}.{}_{}.gif", route_base_url, kind, depth,
                       std::string_view(stamp).substr(0, 8), stamp, kind, depth);
}

// ---------------------------------------------------------------------------
// Fetch turns and freshness

bool nied_picture_fresh(std::int64_t picture_time_ms, std::int64_t now_ms) {
    // Both ends are inclusive: at now = 10,000, picture times from 4,000 to 11,000 are fresh.
    return picture_time_ms <= now_ms + 1'000 && now_ms - picture_time_ms <= 6'000;
}

// Starts from the last full second before the current one: now = 10,700 gives 9,000. The base is a
// whole second and the lag grows by whole seconds, so each requested time is one too.
NiedFetchTurn::NiedFetchTurn(std::int64_t now_ms) : base_ms_(floor_to_second(now_ms) - 1'000) {}

NiedFetchTurn::Next NiedFetchTurn::on_status(int status) {
    // Allows three steps back, hence at most four requests: from base 9,000 they ask for 9,000,
    // 8,000, 7,000 and 6,000. A fourth 404 falls through to the failure test below.
    if (status == 404 && lag_ms_ < 3'000) {
        lag_ms_ += 1'000;
        return Next::step_back;
    }
    if (status >= 400 && status <= 599) return Next::failed;
    return Next::read_body;
}

std::int64_t nied_turn_sleep_ms(std::int64_t turn_elapsed_ms) {
    // A turn that overran its period gets 0 rather than a negative wait, so the next one starts at
    // once.
    return std::max<std::int64_t>(0, kNiedTurnPeriodMs - turn_elapsed_ms);
}

// ---------------------------------------------------------------------------
// Route state

void NiedRouteState::record_picture(std::size_t route, NiedPictureBytes picture, std::int64_t picture_time_ms,
                                    std::int64_t now_ms, NiedDecodedPicture decoded) {
    // Throws std::out_of_range for an unknown route, before kNiedRoutes is indexed with it further
    // down.
    auto& record = records_.at(route);
    // Judged at recording time, since the download and check may have used up the picture's
    // remaining freshness. The picture already held stays in place.
    if (!nied_picture_fresh(picture_time_ms, now_ms)) {
        move_score(record.score, kFailedTurnLatencyMs);
        return;
    }
    // A fresh picture may lie up to 1 s ahead of the clock; clamping keeps that from feeding a
    // negative latency into the score.
    auto latency = static_cast<double>(std::max<std::int64_t>(0, now_ms - picture_time_ms));
    // Turns can finish out of order or fetch the same second again, so an equal or older picture
    // never replaces the held one. It still moves the score below, because the route did answer.
    if (!record.picture || record.picture_time_ms < picture_time_ms) {
        record.route_name = std::string(kNiedRoutes[route].name);
        record.picture = std::move(picture);
        record.picture_time_ms = picture_time_ms;
        record.decoded = std::move(decoded);
    }
    move_score(record.score, latency);
}

void NiedRouteState::record_failure(std::size_t route) { move_score(records_.at(route).score, kFailedTurnLatencyMs); }

std::optional<NiedRoutePick> NiedRouteState::choose(std::int64_t now_ms) {
    std::optional<std::size_t> best;
    double best_cost = 0.0;
    for (std::size_t route = 0; route < records_.size(); ++route) {
        const auto& record = records_[route];
        // Freshness is tested again because a picture that was fresh when recorded ages while it
        // is held.
        if (!record.picture || !nied_picture_fresh(record.picture_time_ms, now_ms)) continue;
        // Before the first selection both routes pay the penalty, so it cancels out.
        double penalty = selected_ == route ? 0.0 : kUnselectedPenaltyMs;
        // With the selected route at age 2,000 and score 1,500 the cost is 3,500; a rival at 1,500
        // + 1,400 + 350 = 3,250 takes over.
        double cost = static_cast<double>(now_ms - record.picture_time_ms) + record.score + penalty;
        if (!best || cost < best_cost) {
            best = route;
            best_cost = cost;
        }
    }
    if (!best) return std::nullopt;
    selected_ = best;
    const auto& winner = records_[*best];
    // Picture and pixels are handed out as shared pointers, so the pick stays usable after the
    // lock is released, even if record_picture replaces the record meanwhile.
    return NiedRoutePick{*best, winner.route_name.value_or(std::string(kNiedRoutes[*best].name)), winner.picture,
                         winner.picture_time_ms, winner.decoded};
}

std::string nied_frame_time_text(std::int64_t picture_time_ms) { return format_rfc3339_ms(picture_time_ms); }

std::variant<NiedFrame, NiedNotNew> nied_route_answer(const NiedRoutePick& pick, const NiedRouteTableEntry* stored) {
    // With no stored entry, no stored time or a time that does not parse, control falls through
    // and the picture is sent as a new frame.
    if (stored && stored->frame_time) {
        auto stored_ms = parse_rfc3339_ms(*stored->frame_time);
        if (stored_ms && *stored_ms >= pick.picture_time_ms) return NiedNotNew{*stored};
    }
    NiedFrame frame;
    // A pick without bytes yields a frame with an empty picture.
    if (pick.picture) frame.picture = *pick.picture;
    frame.frame_time = nied_frame_time_text(pick.picture_time_ms);
    frame.selected_source = pick.route_name;
    frame.decoded = pick.decoded;
    return frame;
}

// ---------------------------------------------------------------------------
// Picture check and sampling

Status validate_nied_gif(std::span<const std::uint8_t> picture) {
    auto checked = check_nied_gif(picture);
    if (!checked) return std::move(checked).take_error();
    return {};
}

Result<NiedDecodedPicture> check_nied_gif(std::span<const std::uint8_t> picture) {
    // Reads just the dimensions, so a picture of the wrong format or size is refused before the
    // cost of decoding.
    auto size = image::image_dimensions(picture);
    if (!size || size->format != image::ImageFormat::gif) return fail("NIED picture is not a GIF");
    if (size->width < 351 || size->width > 352 || size->height < 394 || size->height > 400)
        return fail(fmt::format("NIED GIF logical screen {}x{} is not 351-352 by 394-400", size->width, size->height));
    auto decoded = image::decode_gif_first_frame(picture, kNiedPictureLimits);
    if (!decoded) return fail(decoded.error());
    if (decoded->has_second_frame) return fail("NIED GIF has more than one frame");
    // The pixels become immutable and shared, which lets the route record, picks and frames hold
    // the same image without copying it.
    return NiedDecodedPicture(std::make_shared<const image::RgbaImage>(std::move(decoded->image)));
}

// Applies the decoder's limits but not the other rules of check_nied_gif: a second frame or a
// smaller screen is no error here, as long as the stations fit.
Result<std::vector<NiedSample>> sample_nied_image(std::span<const std::uint8_t> picture, std::string_view layer,
                                                  const std::vector<NiedStationSpec>& stations) {
    auto decoded = image::decode_gif_first_frame(picture, kNiedPictureLimits);
    if (!decoded) return fail("NIED GIF 解码失败：" + decoded.error());
    return sample_nied_pixels(decoded->image, layer, stations);
}

// Works in two passes: the first selects the layer's stations and finds the size they need, the
// second reads pixels. Checking the size once up front is what keeps each pixel read in range.
Result<std::vector<NiedSample>> sample_nied_pixels(const image::RgbaImage& image, std::string_view layer,
                                                   const std::vector<NiedStationSpec>& stations) {
    const bool pga_mode = is_nied_pga_layer(layer);
    const std::string_view base_layer = nied_base_layer(layer);

    std::vector<const NiedStationSpec*> selected;
    std::uint32_t needed_width = 0;
    std::uint32_t needed_height = 0;
    for (const auto& station : stations) {
        if (!nied_station_in_layer(base_layer, station)) continue;
        // Points into the caller's list, which must stay unchanged until sampling ends.
        selected.push_back(&station);
        needed_width = std::max(needed_width, needed_extent(station.sample_x));
        needed_height = std::max(needed_height, needed_extent(station.sample_y));
    }
    // An unknown layer or an empty station list is a success with no samples, whatever the
    // picture's size.
    if (selected.empty()) return std::vector<NiedSample>{};
    if (image.width < needed_width || image.height < needed_height)
        return fail(fmt::format("NIED {} GIF 尺寸异常：{}x{}，至少需要 {}x{}", base_layer, image.width, image.height,
                                needed_width, needed_height));

    NiedColorCache cache;
    std::vector<NiedSample> samples;
    samples.reserve(selected.size());
    for (const auto* station : selected) {
        // Added to the result even when no reading is found, so a station without one appears with
        // empty value and colour instead of going missing.
        NiedSample sample{station->id, std::nullopt, std::nullopt};
        const std::uint8_t* pixel = image.pixel(station->sample_x, station->sample_y);
        // Pixels less than half opaque carry no dot, so their colour is not matched.
        if (pixel[3] >= 128) {
            if (pga_mode) {
                sample.value = cache.pga(pixel[0], pixel[1], pixel[2]);
            } else if (const auto& match = cache.intensity(pixel[0], pixel[1], pixel[2])) {
                sample.value = match->intensity;
                sample.color = match->color;
            }
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

// ---------------------------------------------------------------------------
// The colour scale and its matchers

const std::vector<ColorEntry>& load_nied_color_scale() { return color_scale().entries; }

// Scans the whole scale for the smallest squared RGB distance. For (0, 0, 187) the nearest entry
// is -3.0 at (0, 0, 205), distance 18 * 18 = 324, which matches; (0, 0, 186) gives 361 and no
// result.
std::optional<IntensityMatch> match_intensity_color(int r, int g, int b) {
    const auto& scale = color_scale();
    std::size_t best = 0;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < scale.entries.size(); ++i) {
        const auto& entry = scale.entries[i];
        std::int64_t dr = r - entry.r;
        std::int64_t dg = g - entry.g;
        std::int64_t db = b - entry.b;
        std::int64_t distance = dr * dr + dg * dg + db * db;
        // Strictly smaller, so the earlier and therefore lower entry wins a tie.
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    if (best_distance >= kIntensityMatchBelow) return std::nullopt;
    return IntensityMatch{scale.entries[best].intensity, scale.texts[best]};
}

// Unlike the intensity matcher, this can land between two entries: it finds the closest point on
// the line through the scale's colours and interpolates there.
std::optional<double> pga_from_color(int r, int g, int b) {
    const auto& entries = color_scale().entries;
    double best = std::numeric_limits<double>::infinity();
    double position = 0.0;
    // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        const auto& from = entries[i];
        const auto& to = entries[i + 1];
        double dr = to.r - from.r;
        double dg = to.g - from.g;
        double db = to.b - from.b;
        double length = dr * dr + dg * dg + db * db;
        // Two equal neighbouring colours would make the division below 0 / 0.
        if (length == 0.0) continue;
        double pr = r - from.r;
        double pg = g - from.g;
        double pb = b - from.b;
        // Fraction of the way along the segment. Clamping holds the point between the two ends:
        // (0, 0, 187) projects before the first entry, so s becomes 0 and the distance is 324.
        double s = std::clamp((pr * dr + pg * dg + pb * db) / length, 0.0, 1.0);
        double er = pr - s * dr;
        double eg = pg - s * dg;
        double eb = pb - s * db;
        double distance = er * er + eg * eg + eb * eb;
        if (distance < best) {
            best = distance;
            // Maps intensity -3.0 to 7.0 onto 0 to 1; intensity 2.0 gives 0.5.
            position = (from.intensity + s * (to.intensity - from.intensity) + 3.0) / 10.0;
        }
    }
    // Also rejects the initial infinity, which remains if no segment was measured.
    if (!(best <= kPgaMatchAtMost)) return std::nullopt;
    // Five decades starting at 0.01: position 0 gives 0.01, 0.5 gives about 3.16 and 1 gives
    // 1,000.
    return std::pow(10.0, 5.0 * position - 2.0);
}

// The reference stays valid for the cache's lifetime, since std::unordered_map does not move its
// elements when it grows.
const std::optional<IntensityMatch>& NiedColorCache::intensity(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto [slot, inserted] = intensity_.try_emplace(key(r, g, b));
    // Only a new key is computed. A colour without a match is stored as an empty result, so it is
    // not searched again either.
    if (inserted) slot->second = match_intensity_color(r, g, b);
    return slot->second;
}

// Uses a map of its own, because the same colour has different results in the two modes.
std::optional<double> NiedColorCache::pga(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto [slot, inserted] = pga_.try_emplace(key(r, g, b));
    if (inserted) slot->second = pga_from_color(r, g, b);
    return slot->second;
}

}  // namespace quorvel::feeds
