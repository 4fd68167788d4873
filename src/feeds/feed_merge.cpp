/*
 * Joins a stored feed payload with a new piece, derives the NIED health from the joined layers and
 * compares JSON values for equality. build_feed_payload chooses between the piece alone, a list
 * merge by type and the NIED layer merge. Both merges index entries by pointer, stored ones first
 * so that the piece wins, and copy only the winners into a new value; the inputs must therefore
 * stay unchanged during the call. derive_nied_status then reads the `layerStatuses` list that the
 * layer merge builds.
 */
#include "feeds/feed_merge.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// One lasting null lets member() return a reference even when there is nothing to refer to.
const json& null_json() {
    static const json null_value;
    return null_value;
}

// The member `key` of `value` when `value` is an object holding it, else null.
const json& member(const json& value, std::string_view key) {
    // The result may point into `value`, so it is valid only as long as that is.
    if (!value.is_object()) return null_json();
    auto it = value.find(key);
    return it == value.end() ? null_json() : *it;
}

// A number 1 or a string "true" is not true here, and the type test keeps get() from throwing.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// --- list merge ("catalogue" and every other merged source but "nied")

void collect_typed_items(const json& list, std::map<std::string, const json*>& by_type) {
    // A null or otherwise unusable list adds nothing, so a first merge with nothing stored works.
    if (!list.is_array()) return;
    for (const auto& item : list) {
        const json& type = member(item, "type");
        // Assignment lets a later item replace an earlier one of the same type; items without a
        // text type are dropped.
        if (type.is_string()) by_type[type.get<std::string>()] = &item;
    }
}

// The map puts the result in order of type, not of arrival: stored b, a and piece b, c give a, b,
// c, with b taken from the piece.
json merge_typed_list(const json& stored, const json& piece) {
    std::map<std::string, const json*> by_type;
    collect_typed_items(stored, by_type);
    collect_typed_items(piece, by_type);
    json result = json::array();
    for (const auto& [type, item] : by_type) {
        // The limit cuts off the types that sort last, whichever side they came from.
        if (result.size() >= kMaxMergedListItems) break;
        result.push_back(*item);
    }
    return result;
}

// --- NIED layer merge

// Appends the compact JSON text of `value`; plain ASCII strings skip the serialiser.
void append_json_text(std::string& out, const json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Bytes of 0x80 and above fail this test whether char is signed (negative) or unsigned
        // (above 0x7f), so only text that needs no escaping takes the short way.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (plain) {
            out += '"';
            out += text;
            out += '"';
            return;
        }
    }
    // Invalid UTF-8 is replaced here, where the default handler would throw.
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Using JSON text keeps types apart: layer "a" with id 1 gives "a":1, with id "1" it gives
// "a":"1". A missing part is written as null, so readings that lack both parts share one key and
// only the last of them stays.
std::string reading_key(const json& reading) {
    std::string key;
    append_json_text(key, member(reading, "layer"));
    key += ':';
    append_json_text(key, member(reading, "id"));
    return key;
}

using KeyedReadings = std::vector<std::pair<std::string, const json*>>;

void collect_readings(const json& value, KeyedReadings& keyed) {
    const json& readings = member(value, "readings");
    if (!readings.is_array()) return;
    for (const auto& reading : readings) keyed.emplace_back(reading_key(reading), &reading);
}

// The readings of both values by key, a later reading replacing an earlier one.
json merge_readings(const json& stored, const json& piece) {
    KeyedReadings keyed;
    // size() of a null is 0, so a side without readings needs no special case.
    keyed.reserve(member(stored, "readings").size() + member(piece, "readings").size());
    collect_readings(stored, keyed);
    collect_readings(piece, keyed);
    // The sort must be stable: it keeps stored readings before those of the piece within one key,
    // so the last of a run is the newest.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::array_t merged;
    merged.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // For the keys x, x, y the first x is skipped, and the second x and y are kept.
        const bool replaced_later = i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first;
        if (!replaced_later) merged.push_back(*keyed[i].second);
    }
    return json(std::move(merged));
}

void collect_layer_statuses(const json& value, std::map<std::string, const json*>& by_layer) {
    const json& statuses = member(value, "layerStatuses");
    if (!statuses.is_array()) return;
    for (const auto& status : statuses) {
        const json& layer = member(status, "layer");
        if (layer.is_string()) by_layer[layer.get<std::string>()] = &status;
    }
}

// Apart from the two merged lists, nothing is carried over from `stored`.
json merge_nied_layers(const json& stored, const json& piece) {
    // Start from the piece's own members; the two merged lists are rebuilt below.
    json result = json::object();
    if (piece.is_object()) {
        for (const auto& [key, value] : piece.items()) {
            if (key != "readings" && key != "layerStatuses") result[key] = value;
        }
    }

    json readings = merge_readings(stored, piece);
    // Must come before the next line, which moves the readings away.
    result["receivedNewFrame"] = !readings.empty();
    result["readings"] = std::move(readings);

    std::map<std::string, const json*> statuses_by_layer;
    collect_layer_statuses(stored, statuses_by_layer);
    collect_layer_statuses(piece, statuses_by_layer);
    bool any_failed = false;
    // Points into a status of `stored` or `piece`, so the text is copied only once, at the end.
    const std::string* latest_frame_time = nullptr;
    json statuses = json::array();
    for (const auto& [layer, status] : statuses_by_layer) {
        any_failed = any_failed || is_true(member(*status, "failed"));
        const json& frame_time = member(*status, "frameTime");
        if (frame_time.is_string()) {
            const auto& text = frame_time.get_ref<const std::string&>();
            // Times are compared as text, which matches time order only while they share one
            // format and offset.
            if (!latest_frame_time || *latest_frame_time < text) latest_frame_time = &text;
        }
        statuses.push_back(*status);
    }
    result["hasLayerFailures"] = any_failed;
    result["latestFrameTime"] = latest_frame_time ? json(*latest_frame_time) : json(nullptr);
    result["layerStatuses"] = std::move(statuses);
    return result;
}

// Returns the first match, or null when no entry names the layer.
const json* find_layer_status(const json& statuses, std::string_view layer) {
    for (const auto& status : statuses) {
        const json& name = member(status, "layer");
        if (name.is_string() && name.get_ref<const std::string&>() == layer) return &status;
    }
    return nullptr;
}

bool is_integer(const json& value) { return value.is_number_integer(); }

// nlohmann stores signed and unsigned integers as separate types, so 5 may arrive as either. With
// mixed types the sign is tested first, because -1 cast to unsigned would equal the largest 64-bit
// value.
bool integers_equal(const json& a, const json& b) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<std::int64_t>() == b.get<std::int64_t>();
    const json& unsigned_value = a.is_number_unsigned() ? a : b;
    const json& signed_value = a.is_number_unsigned() ? b : a;
    auto s = signed_value.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_value.get<std::uint64_t>();
}

}  // namespace

json build_feed_payload(std::string_view source, const json& stored, const json& piece, bool merge) {
    if (!merge) return piece;
    if (source != "nied") return merge_typed_list(stored, piece);
    return merge_nied_layers(stored, piece);
}

// A failure outranks staleness, which outranks a missing layer; ready is left when none applies.
// Each result carries the oldest frame time, if there is one.
FeedStatus derive_nied_status(const json& merged, bool pga_enabled, std::int64_t now) {
    bool any_missing = false;
    bool any_failed = false;
    std::optional<std::int64_t> oldest;
    const json& statuses = member(merged, "layerStatuses");
    for (std::string_view layer : kNiedLayers) {
        // A layer that is switched off counts neither as missing nor as failed, even if an old
        // status for it is still in the list.
        if (!pga_enabled && layer.starts_with("pga-")) continue;
        const json* status = statuses.is_array() ? find_layer_status(statuses, layer) : nullptr;
        if (!status) {
            any_missing = true;
            continue;
        }
        any_failed = any_failed || is_true(member(*status, "failed"));
        if (auto time = json_rfc3339_ms(member(*status, "frameTime"))) {
            // The oldest time counts, so one lagging layer is enough to make the feed stale: 1000
            // and 4000 give 1000.
            oldest = oldest ? std::min(*oldest, *time) : *time;
        } else {
            // A status without a readable frame time is treated like a missing layer.
            any_missing = true;
        }
    }
    if (any_failed) return new_feed_status(FeedHealth::interrupted, "request-failed", oldest);
    // An age of exactly kNiedStaleAfterMs is already stale. Without any frame time this test is
    // skipped.
    if (oldest && now - *oldest >= kNiedStaleAfterMs) return new_feed_status(FeedHealth::interrupted, "stale", oldest);
    if (any_missing) return new_feed_status(FeedHealth::pending, "connecting", oldest);
    return new_feed_status(FeedHealth::ready, std::nullopt, oldest);
}

// Stricter than the library's ==, which takes 1 and 1.0 as equal; here an integer never equals a
// float, at any depth.
bool json_strictly_equal(const json& a, const json& b) {
    // Must precede the type test, which would tell a signed 5 from an unsigned 5.
    if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::null:
            return true;
        case json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        case json::value_t::number_float: {
            double x = a.get<double>();
            double y = b.get<double>();
            // Both are written as null, so two NaNs are the same state.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_strictly_equal(a[i], b[i])) return false;
            }
            return true;
        }
        case json::value_t::object: {
            if (a.size() != b.size()) return false;
            const auto& x = a.get_ref<const json::object_t&>();
            const auto& y = b.get_ref<const json::object_t&>();
            // Objects keep their keys sorted, so equal ones can be walked in step; the size test
            // above keeps `j` from running past the end.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !json_strictly_equal(i->second, j->second)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

}  // namespace quorvel::feeds
