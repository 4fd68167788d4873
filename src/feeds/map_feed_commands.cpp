// The map-feed commands as the dispatcher calls them: arguments read from the
// call, then the hub's own command bodies.

#include "core/command_handlers.hpp"
#include "feeds/map_feeds.hpp"
#include "support/clock.hpp"
#include "support/json_read.hpp"

namespace quorvel::feeds {
namespace {

using json_read::RecordReader;
using nlohmann::json;

// The fields are read in a row and failed() is asked once after the last, so a half-filled station
// is never returned as a success.
Result<NiedStationSpec> read_nied_station(const json& value) {
    RecordReader record(value, "NiedStationSpec", {"id", "network", "sampleX", "sampleY"});
    NiedStationSpec station;
    station.id = record.required<std::string>("id");
    station.network = record.required<std::string>("network");
    station.sample_x = record.required<std::uint32_t>("sampleX");
    station.sample_y = record.required<std::uint32_t>("sampleY");
    if (record.failed()) return fail(record.error());
    return station;
}

// Works like read_nied_station: one check after the last field decides between the station and the
// record's error.
Result<SnetStationSpec> read_snet_station(const json& value) {
    RecordReader record(value, "SnetStationSpec", {"code", "tileX", "tileY", "pixelX", "pixelY"});
    SnetStationSpec station;
    station.code = record.required<std::string>("code");
    station.tile_x = record.required<std::uint32_t>("tileX");
    station.tile_y = record.required<std::uint32_t>("tileY");
    station.pixel_x = record.required<std::uint32_t>("pixelX");
    station.pixel_y = record.required<std::uint32_t>("pixelY");
    if (record.failed()) return fail(record.error());
    return station;
}

// Reads a JSON array through read_one, keeping the order of its elements. It is all or nothing:
// for a good, a bad and another good element, the second one's error is returned, the first item
// is dropped and the third is never read.
template <class T>
Result<std::vector<T>> read_list(const json* value, Result<T> (*read_one)(const json&)) {
    std::vector<T> items;
    // A null pointer and a JSON null both give an empty list rather than an error, so a request
    // may leave its stations out.
    if (!value || value->is_null()) return items;
    if (!value->is_array()) return fail(json_read::invalid_type(*value, "a sequence"));
    for (const auto& element : *value) {
        auto item = read_one(element);
        if (!item) return std::move(item).take_error();
        items.push_back(std::move(item).value());
    }
    return items;
}

// Checks shape and types only. Whether the source names are known, the consumer id is short enough
// and the API address is acceptable is decided later by subscribe_map_feeds.
Result<FeedRequest> read_feed_request(const json& value) {
    RecordReader record(value, "FeedRequest",
                        {"consumerId", "sources", "apiBaseUrl", "niedSource", "niedPgaEnabled", "niedStations",
                         "snetStations"});
    FeedRequest request;
    request.consumer_id = record.required<std::string>("consumerId");
    request.sources = record.required<std::vector<std::string>>("sources");
    request.api_base_url = record.optional<std::string>("apiBaseUrl");
    request.nied_source = record.optional<std::string>("niedSource");
    // Left out means off, so the option comparison in apply_feed_options sees false and not a
    // third state.
    request.nied_pga_enabled = record.optional<bool>("niedPgaEnabled").value_or(false);
    const json* nied_stations = record.raw("niedStations");
    const json* snet_stations = record.raw("snetStations");
    // Asked before the station lists are parsed, so an error in the request's own fields is
    // reported ahead of one inside a station.
    if (record.failed()) return fail(record.error());
    auto nied = read_list(nied_stations, read_nied_station);
    if (!nied) return std::move(nied).take_error();
    auto snet = read_list(snet_stations, read_snet_station);
    if (!snet) return std::move(snet).take_error();
    request.nied_stations = std::move(nied).value();
    request.snet_stations = std::move(snet).value();
    return request;
}

}  // namespace

// Reads the request before the channel, so a malformed request is refused before a channel is
// taken from the call.
app::Answer handle_subscribe_map_feeds(app::Call& call) {
    auto request = call.record_arg("request", read_feed_request);
    if (!request) return std::move(request).take_error();
    // The same argument is read in two forms: as text, which subscribe_map_feeds compares with the
    // window's stored channel_ref to recognise a repeated subscription, and as the channel that
    // updates are posted through.
    auto on_update_ref = call.arg<std::string>("onUpdate");
    auto on_update = call.channel_arg("onUpdate");
    if (!on_update) return std::move(on_update).take_error();
    auto answer = subscribe_map_feeds(call.state<MapFeedHub>(), call.window(), *request, *on_update_ref,
                                      std::move(on_update).value(), utc_now_ms());
    if (!answer) return std::move(answer).take_error();
    // The answer is already a serialised JSON array of envelopes, so it is handed on as text.
    return app::AnswerValue::from_text(std::move(answer).value());
}

// The window comes from the call and not from an argument, so the arguments cannot name another
// window's channel.
app::Answer handle_acknowledge_map_feed(app::Call& call) {
    auto channel_id = call.arg<std::uint32_t>("channelId");
    if (!channel_id) return std::move(channel_id).take_error();
    auto version = call.arg<std::uint64_t>("version");
    if (!version) return std::move(version).take_error();
    return app::answer_of(acknowledge_map_feed(call.state<MapFeedHub>(), call.window(), *channel_id, *version));
}

// Answers false, not an error, when the consumer is no longer registered; the caller then has to
// subscribe again to get updates.
app::Answer handle_renew_map_feed_subscription(app::Call& call) {
    auto consumer_id = call.arg<std::string>("consumerId");
    if (!consumer_id) return std::move(consumer_id).take_error();
    return app::answer_of(
        renew_map_feed_subscription(call.state<MapFeedHub>(), call.window(), *consumer_id, utc_now_ms()));
}

// Succeeds for an unknown consumer id too, because erasing a missing key changes nothing.
app::Answer handle_unsubscribe_map_feeds(app::Call& call) {
    auto consumer_id = call.arg<std::string>("consumerId");
    if (!consumer_id) return std::move(consumer_id).take_error();
    return app::answer_of(unsubscribe_map_feeds(call.state<MapFeedHub>(), call.window(), *consumer_id));
}

// Covers the whole hub and not just the calling window; the time passed decides which consumers
// count as live.
app::Answer handle_get_map_feed_diagnostics(app::Call& call) {
    return app::answer_of(get_map_feed_diagnostics(call.state<MapFeedHub>(), utc_now_ms()));
}

}  // namespace quorvel::feeds
