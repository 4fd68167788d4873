// The map-feed commands: subscribing a window's consumer, acknowledging and
// renewing it, unsubscribing, and the diagnostics of the hub.

#include <boost/asio/ip/address_v6.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "feeds/map_feed_state.hpp"
#include "feeds/map_feeds.hpp"
#include "support/ascii_case.hpp"
#include "support/curl_url.hpp"

namespace quorvel::feeds {

using nlohmann::json;

namespace {

constexpr const char* kInvalidApiBasePrefix = "观测 API 地址无效：";
constexpr const char* kApiBaseSchemeMessage = "原生观测处理器只允许 HTTPS 或本机 API 地址";

bool is_loopback_host(const std::string& host) {
    const std::string name = support::lower_ascii(host);
    if (name == "127.0.0.1" || name == "localhost") return true;
    // An IPv6 host in a URL stands in brackets, which must be cut off before parsing: "[::1]" has
    // 5 characters, so substr(1, 3) yields "::1". The size test keeps a lone "[" from passing as
    // both ends.
    if (name.size() < 2 || name.front() != '[' || name.back() != ']') return false;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v6(name.substr(1, name.size() - 2), error);
    return !error && address.is_loopback();
}

// Joins the shared prefix with curl's own description of the code, so each parse failure reads
// alike.
Error invalid_api_base(CURLUcode code) { return fail(std::string(kInvalidApiBasePrefix) + curl_url_strerror(code)); }

bool is_nied_source_name(const std::string& name) { return name == "auto" || name == "kmoni" || name == "lmoni"; }

// The id limit counts bytes, not characters. One unknown source name refuses the whole request; an
// empty source list passes.
bool is_valid_subscription(const FeedRequest& request) {
    return request.consumer_id.size() <= kMaxConsumerIdBytes &&
           std::all_of(request.sources.begin(), request.sources.end(),
                       [](const std::string& source) { return is_feed_source(source); });
}

// The requested sources with repeats left out, in first-request order: at most
// the seven known sources, however long the request.
std::vector<std::string> distinct_sources(const std::vector<std::string>& requested) {
    std::vector<std::string> sources;
    for (const auto& source : requested) {
        if (!contains_source(sources, source)) sources.push_back(source);
    }
    return sources;
}

// Requested polled sources whose "ready" data has grown too old are answered as stale.
void mark_requested_stale(MapFeedHubState& state, const FeedRequest& request, std::int64_t now,
                          std::vector<FeedEntry>& changed) {
    // Runs under the hub lock and before the answer is written, so the subscriber sees the new
    // status at once instead of waiting for the next health sweep.
    for (const auto& source : request.sources) {
        if (!is_polled_source(source)) continue;
        auto stored = state.entries.find(source);
        if (stored == state.entries.end()) continue;
        FeedEntry& entry = stored->second;
        if (entry.status != FeedHealth::ready) continue;
        // Age exactly at the limit still counts as fresh. A ready entry without a frame time does
        // not take this exit and is marked too.
        if (entry.frame_time && now - *entry.frame_time <= feed_stale_after_ms(source)) continue;
        entry.status = FeedHealth::interrupted;
        entry.reason = "stale";
        // Each change of an entry takes the next hub-wide version. The copy for delivery is made
        // after it, so it carries the same version as the stored entry.
        entry.version = ++state.version;
        changed.push_back(entry);
    }
}

// Keeps a subscriber that does not ask for "nied" from switching the source for those who do. With
// "lmoni" in force, a request without "nied" among its sources leaves it at "lmoni", whatever its
// own nied_source says. The first request sets it in either case, since the option is still empty.
std::string effective_nied_source(const MapFeedHubState& state, const FeedRequest& request) {
    if (contains_source(request.sources, "nied") || state.options.nied_source.empty()) {
        return default_feed_source(request.nied_source);
    }
    return state.options.nied_source;
}

// New observation options raise the generation and restart every polled source.
void apply_feed_options(MapFeedHubState& state, const FeedRequest& request, std::vector<FeedEntry>& changed) {
    FeedOptions& options = state.options;
    std::string nied_source = effective_nied_source(state, request);
    // Equal options must leave here untouched; otherwise each further subscription with the same
    // settings would throw away the polled data already stored. Every option assigned below has to
    // be compared here as well, or a change to it alone would go unnoticed.
    if (options.api_base_url == *request.api_base_url && options.nied_source == nied_source &&
        options.nied_pga_enabled == request.nied_pga_enabled &&
        same_nied_stations(options.nied_stations, request.nied_stations) &&
        same_snet_stations(options.snet_stations, request.snet_stations)) {
        return;
    }
    options.api_base_url = *request.api_base_url;
    options.nied_source = std::move(nied_source);
    options.nied_pga_enabled = request.nied_pga_enabled;
    options.nied_stations = request.nied_stations;
    options.snet_stations = request.snet_stations;
    options.generation += 1;
    // The stored data was obtained under the old options, so each polled entry is replaced by a
    // pending one with null data. Entries of other sources keep theirs.
    for (std::string_view source : kPolledFeedSources) {
        FeedEntry entry = pending_entry(std::string(source), ++state.version);
        state.entries.insert_or_assign(entry.source, entry);
        changed.push_back(std::move(entry));
    }
}

// Counts an array's elements, or those of an object's "readings" array. An object with three
// readings gives 3; null data, as in a pending entry, gives 0.
std::uint64_t cached_records(const json& data) {
    if (data.is_array()) return data.size();
    if (data.is_object()) {
        auto readings = data.find("readings");
        if (readings != data.end() && readings->is_array()) return readings->size();
    }
    return 0;
}

}  // namespace

std::string default_feed_source(const std::optional<std::string>& nied_source) {
    return nied_source ? *nied_source : std::string("auto");
}

// Parses the address with curl, lets through HTTPS for any host and HTTP for loopback hosts only,
// and answers with the address as curl writes it back, its path ending in a slash.
Result<std::string> validate_observation_api_base(std::string_view text) {
    CurlUrl url(curl_url(), curl_url_cleanup);
    if (!url) return fail(std::string(kInvalidApiBasePrefix) + curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // curl reads a C string: an embedded NUL would silently cut the address short.
    if (text.find('\0') != std::string_view::npos) return invalid_api_base(CURLUE_MALFORMED_INPUT);
    const std::string input(text);
    // The flag lets curl parse schemes it does not support itself, so such an address reaches the
    // scheme check below and gets that message instead of a parse error.
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
        return invalid_api_base(code);
    }
    const std::string scheme = support::lower_ascii(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    const std::string host = url_part(url.get(), CURLUPART_HOST).value_or("");
    const bool allowed = scheme == "https" || (scheme == "http" && is_loopback_host(host));
    if (!allowed) return fail(kApiBaseSchemeMessage);

    std::string path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    // Adds the slash only where it is missing: "/api" becomes "/api/", while "/api/" stays as it
    // is. Working on the path part leaves a query string in its place.
    if (path.empty() || path.back() != '/') {
        path += '/';
        if (auto code = curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0); code != CURLUE_OK) {
            return invalid_api_base(code);
        }
    }
    auto normalised = url_part(url.get(), CURLUPART_URL);
    if (!normalised) return invalid_api_base(CURLUE_MALFORMED_INPUT);
    return *normalised;
}

// Validates without the lock, then does the rest in one locked section: channel, entry changes,
// answer, consumer, delivery. A refused request therefore changes nothing in the hub, and no other
// update can slip in between the answer and the registration.
Result<std::string> subscribe_map_feeds(MapFeedHub& hub, const std::string& window_label, const FeedRequest& request,
                                 const std::string& on_update_ref, shell::Channel on_update, std::int64_t now) {
    if (!is_valid_subscription(request)) return fail(kInvalidFeedSubscription);
    if (request.api_base_url) {
        auto checked = validate_observation_api_base(*request.api_base_url);
        if (!checked) return std::move(checked).take_error();
    }
    if (request.nied_source && !is_nied_source_name(*request.nied_source)) return fail(kInvalidNiedSource);

    return hub.with_state([&](MapFeedHubState& state) -> Result<std::string> {
        auto existing = state.channels.find(window_label);
        // The same reference keeps the channel with its pending slots and held-back updates. A
        // different one, as after a page reload, replaces it with a fresh channel whose slots are
        // free, since the old channel's acknowledgements will not arrive for the new one.
        if (existing == state.channels.end() || existing->second.channel_ref != on_update_ref) {
            FeedChannel channel;
            channel.channel_ref = on_update_ref;
            channel.channel = std::move(on_update);
            state.channels.insert_or_assign(window_label, std::move(channel));
        }

        std::vector<FeedEntry> changed;
        // Marking comes before the options and both come before the answer, so the envelopes below
        // already show the outcome. It also fills the list in rising version order.
        mark_requested_stale(state, request, now, changed);
        if (request.api_base_url) apply_feed_options(state, request, changed);

        std::vector<std::string> sources = distinct_sources(request.sources);
        std::string answer = "[";
        for (const auto& source : sources) {
            auto stored = state.entries.find(source);
            if (answer.size() > 1) answer += ',';
            // A known source without an entry is answered as pending at the current version; that
            // entry is not stored and uses up no version.
            answer += write_feed_envelope(stored != state.entries.end() ? stored->second
                                                                        : pending_entry(source, state.version));
        }
        answer += ']';
        // Subscribing again under the same id replaces the source list instead of adding to it,
        // and renews the consumer.
        state.consumers.insert_or_assign(consumer_key(window_label, request.consumer_id),
                                         FeedConsumer{window_label, std::move(sources), now});
        // Must follow the registration, because delivery skips windows without a live consumer of
        // the source. Order matters too: if the version was 40, a stale mark gets 41 and the
        // restarts 42 onwards, and sending them in that order keeps a window from receiving an
        // older state after a newer one.
        for (const auto& update : changed) deliver_feed_update(state, update, now);
        return answer;
    });
}

// Reports success even when the channel id or version matches nothing; such a late or repeated
// acknowledgement is simply ignored. A matching one frees its slot and sends the next held-back
// update of that class.
Status acknowledge_map_feed(MapFeedHub& hub, const std::string& window_label, std::uint32_t channel_id,
                            std::uint64_t version, std::int64_t now) {
    hub.with_state(
        [&](MapFeedHubState& state) { acknowledge_feed_locked(state, window_label, channel_id, version, now); });
    return {};
}

Status acknowledge_map_feed(MapFeedHub& hub, const std::string& window_label, std::uint32_t channel_id,
                            std::uint64_t version) {
    return acknowledge_map_feed(hub, window_label, channel_id, version, utc_now_ms());
}

// Only moves the renewal time; sources and channel stay as they are. A consumer past its lifetime
// but not yet pruned is still found here and becomes live again.
Result<bool> renew_map_feed_subscription(MapFeedHub& hub, const std::string& window_label,
                                         const std::string& consumer_id, std::int64_t now) {
    return hub.with_state([&](MapFeedHubState& state) {
        auto consumer = state.consumers.find(consumer_key(window_label, consumer_id));
        if (consumer == state.consumers.end()) return false;
        consumer->second.renewed_at = now;
        return true;
    });
}

Status unsubscribe_map_feeds(MapFeedHub& hub, const std::string& window_label, const std::string& consumer_id) {
    hub.with_state([&](MapFeedHubState& state) {
        state.consumers.erase(consumer_key(window_label, consumer_id));
        // The channel is shared by the window's consumers, so it goes only with the last of them,
        // taking its held-back updates along. Lapsed consumers that are still registered count
        // here as well.
        if (!any_consumer_of_window(state, window_label, [](const FeedConsumer&) { return true; })) {
            state.channels.erase(window_label);
        }
    });
    return {};
}

// Builds the whole report in one locked section, so its counts, versions and options belong to the
// same moment.
Result<json> get_map_feed_diagnostics(MapFeedHub& hub, std::int64_t now) {
    return hub.with_state([&](MapFeedHubState& state) -> Result<json> {
        json diagnostics = json::object();
        // Lapsed consumers may still be in the map until they are pruned, so they are filtered out
        // and not counted by the map's size.
        diagnostics["consumers"] = static_cast<std::uint64_t>(
            std::count_if(state.consumers.begin(), state.consumers.end(),
                          [&](const auto& item) { return consumer_is_live(item.second, now); }));
        diagnostics["generation"] = state.options.generation;
        json metrics = json::object();
        for (const auto& [key, counts] : state.metrics) {
            metrics[key] = {{"requests", counts.requests},
                            {"connections", counts.connections},
                            {"updates", counts.updates}};
        }
        diagnostics["metrics"] = std::move(metrics);
        json feeds = json::array();
        for (const auto& [source, entry] : state.entries) {
            feeds.push_back({{"source", source},
                             {"version", entry.version},
                             {"health", health_json(entry)},
                             {"cachedRecords", cached_records(entry.json_data())}});
        }
        diagnostics["feeds"] = std::move(feeds);
        return diagnostics;
    });
}
}  // namespace quorvel::feeds
