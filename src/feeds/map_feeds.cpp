// The map-feed hub's publication: sources and their entries, preparing an
// update outside the lock and committing it under a new version, and the hub's
// own calls. Delivery to the windows is in map_feed_delivery.cpp, the
// subscription commands in map_feed_subscriptions.cpp.

#include "feeds/map_feeds.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "feeds/feed_merge.hpp"
#include "feeds/map_feed_delivery.hpp"
#include "feeds/map_feed_state.hpp"
#include "support/clock.hpp"
#include "support/json_or_null.hpp"

namespace quorvel::feeds {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Sources, statuses and entries

bool is_feed_source(std::string_view source) {
    return std::find(kFeedSources.begin(), kFeedSources.end(), source) != kFeedSources.end();
}

std::int64_t feed_stale_after_ms(std::string_view source) {
    if (source == "kma") return 60'000;
    if (source == "snet") return 180'000;
    return 30'000;
}

FeedStatus new_feed_status(FeedHealth status, std::optional<std::string> reason,
                           std::optional<std::int64_t> frame_time) {
    return FeedStatus{status, std::move(reason), frame_time};
}

FeedData make_feed_data(json value) { return std::make_shared<const json>(std::move(value)); }

const json& feed_data_value(const FeedData& data) {
    static const json null_value;
    return data ? *data : null_value;
}

FeedEntry clone_feed_entry(const FeedEntry& entry) {
    // The data is shared read-only and replaced whole on change, so sharing it is a copy.
    return entry;
}

bool is_eew_class(std::string_view source) { return source == kEewSource; }

namespace {

const FeedData& null_feed_data() {
    // Never destroyed: feed threads may still read it while exit tears down statics.
    static const FeedData* null_data = new FeedData(make_feed_data(nullptr));
    return *null_data;
}

}  // namespace

bool contains_source(const std::vector<std::string>& sources, std::string_view source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

bool is_polled_source(std::string_view source) {
    return std::find(kPolledFeedSources.begin(), kPolledFeedSources.end(), source) != kPolledFeedSources.end();
}

FeedEntry pending_entry(const std::string& source, std::uint64_t version) {
    return FeedEntry{std::nullopt, FeedHealth::pending, std::string("connecting"), source, null_feed_data(), version, false};
}

json health_json(const FeedEntry& entry) {
    json health = json::object();
    health["status"] = feed_health_text(entry.status);
    health["reason"] = support::json_or_null(entry.reason);
    health["frameTime"] = support::json_or_null(entry.frame_time);
    return health;
}

json feed_envelope_json(const FeedEntry& entry) { return json::parse(write_feed_envelope(entry)); }

bool same_nied_stations(const std::vector<NiedStationSpec>& a, const std::vector<NiedStationSpec>& b) {
    return a == b;
}

bool same_snet_stations(const std::vector<SnetStationSpec>& a, const std::vector<SnetStationSpec>& b) {
    return a == b;
}

// ---------------------------------------------------------------------------
// Operations on the locked state

bool consumer_is_live(const FeedConsumer& consumer, std::int64_t now) {
    return now - consumer.renewed_at < kConsumerLifetimeMs;
}

std::string consumer_key(const std::string& window_label, const std::string& consumer_id) {
    return window_label + ":" + consumer_id;
}

const FeedEntry* find_entry(const MapFeedHubState& state, const std::string& source) {
    auto stored = state.entries.find(source);
    return stored == state.entries.end() ? nullptr : &stored->second;
}

namespace {

bool same_status(const FeedEntry& entry, const FeedStatus& status) {
    return entry.status == status.status && entry.reason == status.reason && entry.frame_time == status.frame_time;
}

// A publication as received: a change to fold in, or a whole new value.
struct IncomingPayload {
    bool is_null = false;
    bool merge = false;
    json piece;      // merge set: the change, which is what the windows receive
    FeedData whole;  // merge clear: the new value itself, stored and sent as is
};

IncomingPayload take_payload(json payload, bool merge) {
    IncomingPayload incoming;
    incoming.is_null = payload.is_null();
    incoming.merge = merge;
    if (incoming.is_null) return incoming;
    if (merge) {
        incoming.piece = std::move(payload);
    } else {
        incoming.whole = make_feed_data(std::move(payload));
    }
    return incoming;
}

struct PreparedUpdate {
    FeedData merged;
    FeedStatus status;
};

// The data and status that `incoming` gives over `stored`. Touches no hub state,
// so it may run without the lock against a snapshot of the stored data.
PreparedUpdate prepare_update(std::string_view source, IncomingPayload& incoming, const FeedData& stored,
                              const FeedStatus& given, bool pga_enabled, std::int64_t now) {
    PreparedUpdate prepared{nullptr, given};
    // A null payload never clears stored data.
    if (incoming.is_null) {
        prepared.merged = stored ? stored : null_feed_data();
    } else if (incoming.merge) {
        prepared.merged = make_feed_data(build_feed_payload(source, feed_data_value(stored), incoming.piece, true));
    } else {
        prepared.merged = incoming.whole;
    }
    const bool nied_object =
        source == "nied" && !incoming.is_null && (incoming.merge ? incoming.piece : *incoming.whole).is_object();
    if (nied_object) {
        const json& merged = *prepared.merged;
        if (incoming.merge) {
            auto failures = merged.is_object() ? merged.find("hasLayerFailures") : merged.end();
            incoming.piece["hasLayerFailures"] =
                (merged.is_object() && failures != merged.end()) ? *failures : json(nullptr);
        }
        prepared.status = derive_nied_status(merged, pga_enabled, now);
    }
    return prepared;
}

bool is_unchanged(const FeedEntry* stored, const PreparedUpdate& prepared) {
    return stored && same_status(*stored, prepared.status) &&
           (prepared.merged == stored->data || json_strictly_equal(stored->json_data(), *prepared.merged));
}

// What a commit lets go of; released by the caller once the lock is free.
struct Leftovers {
    FeedData replaced;
    FeedData sent;
};

// Lock held: stores the prepared state under a new version and delivers it.
Leftovers commit_update(MapFeedHubState& state, const std::string& source, IncomingPayload& incoming,
                        PreparedUpdate& prepared, std::int64_t now, PrebuiltEnvelopes* prebuilt = nullptr,
                        const PreparedFolds* folds = nullptr) {
    const std::uint64_t version = ++state.version;
    state.metrics[source].updates += 1;
    FeedEntry entry{prepared.status.frame_time, prepared.status.status, std::move(prepared.status.reason),
                    source, prepared.merged, version, false};

    FeedEntry update = entry;
    update.partial = incoming.merge;
    if (incoming.merge) {
        update.data = incoming.is_null ? null_feed_data() : make_feed_data(std::move(incoming.piece));
    }

    Leftovers leftovers;
    auto [stored, inserted] = state.entries.try_emplace(source);
    leftovers.replaced = std::move(stored->second.data);
    stored->second = std::move(entry);
    deliver_update(state, update, prepared.merged, now, prebuilt, folds);
    leftovers.sent = std::move(update.data);
    return leftovers;
}

// Windows that want `source` and would be sent an update of it at once.
std::size_t count_ready_windows(const MapFeedHubState& state, const std::string& source, std::int64_t now) {
    return static_cast<std::size_t>(std::count_if(state.channels.begin(), state.channels.end(), [&](const auto& item) {
        const FeedChannel& channel = item.second;
        const auto& slot = is_eew_class(source) ? channel.pending_eew_version : channel.pending_feed_version;
        return !slot && window_wants(state, item.first, source, now);
    }));
}

// The envelopes of the update `prepared` makes, one per window expected to take
// it at once, so that the copies of large data are made without the lock.
PrebuiltEnvelopes prebuild_envelopes(const std::string& source, const IncomingPayload& incoming,
                                     const PreparedUpdate& prepared, std::size_t count) {
    PrebuiltEnvelopes envelopes;
    if (count == 0) return envelopes;
    FeedEntry meta{prepared.status.frame_time, prepared.status.status, prepared.status.reason, source, nullptr, 0,
                   incoming.merge};
    const json& data = incoming.merge ? incoming.piece : *prepared.merged;
    envelopes.text = make_envelope_text(meta, data);
    envelopes.remaining = count;
    return envelopes;
}

// The data of the held-back changes of `source` that a change would be folded
// into, each once (windows held back at the same version share it).
std::vector<FeedData> held_changes(const MapFeedHubState& state, const std::string& source, std::int64_t now) {
    std::vector<FeedData> bases;
    for (const auto& [label, channel] : state.channels) {
        const auto& slot = is_eew_class(source) ? channel.pending_eew_version : channel.pending_feed_version;
        if (!slot) continue;
        auto held = channel.held_back.find(source);
        if (held == channel.held_back.end() || !held->second.partial || held->second.json_data().is_null()) continue;
        if (std::find(bases.begin(), bases.end(), held->second.data) != bases.end()) continue;
        if (window_wants(state, label, source, now)) bases.push_back(held->second.data);
    }
    return bases;
}

PreparedFolds prepare_folds(const std::string& source, const IncomingPayload& incoming, std::vector<FeedData> bases) {
    PreparedFolds folds;
    if (!incoming.merge || incoming.is_null) return folds;
    for (auto& base : bases) {
        FeedData folded = make_feed_data(build_feed_payload(source, *base, incoming.piece, true));
        folds.push_back({std::move(base), std::move(folded)});
    }
    return folds;
}

bool generation_matches(const MapFeedHubState& state, const PublishMode& mode) {
    return !mode.expected_generation || *mode.expected_generation == state.options.generation;
}

}  // namespace

void publish_feed_update_locked(MapFeedHubState& state, const std::string& source, json payload, FeedStatus status,
                                PublishMode mode, std::int64_t now) {
    if (!generation_matches(state, mode)) return;
    IncomingPayload incoming = take_payload(std::move(payload), mode.merge);
    const FeedEntry* stored = find_entry(state, source);
    PreparedUpdate prepared = prepare_update(source, incoming, stored ? stored->data : nullptr, status,
                                             state.options.nied_pga_enabled, now);
    if (is_unchanged(stored, prepared)) return;
    commit_update(state, source, incoming, prepared, now);
}

// ---------------------------------------------------------------------------
// The hub

MapFeedHub::LockedSection::LockedSection(MapFeedHub& hub) : hub_(hub), lock_(hub.mutex_) {
    hub_.state_.deferred = &posts_;
}

MapFeedHub::LockedSection::~LockedSection() {
    hub_.state_.deferred = nullptr;
    lock_.unlock();
    for (auto& post : posts_) {
        try {
            post.post();
        } catch (...) {
            // As for a post under the lock: the slot stays pending until the
            // page subscribes again or the window goes away.
        }
    }
}

void MapFeedHub::publish_feed_update(const std::string& source, json payload, FeedStatus status, PublishMode mode,
                                     std::int64_t now) {
    // Merging and comparing large values happen outside the lock, against a
    // snapshot of the stored entry (its data is immutable). The result is stored
    // only if that entry is still the stored one; otherwise it is redone under
    // the lock. Everything let go of is released after unlocking.
    IncomingPayload incoming = take_payload(std::move(payload), mode.merge);
    std::optional<FeedEntry> seen;
    bool pga_enabled = false;
    std::size_t ready_windows = 0;
    std::vector<FeedData> fold_bases;
    {
        LockedSection guard(*this);
        if (!generation_matches(state_, mode)) return;
        if (const FeedEntry* stored = find_entry(state_, source)) seen = *stored;
        pga_enabled = state_.options.nied_pga_enabled;
        ready_windows = count_ready_windows(state_, source, now);
        if (mode.merge) fold_bases = held_changes(state_, source, now);
    }
    PreparedUpdate prepared =
        prepare_update(source, incoming, seen ? seen->data : nullptr, status, pga_enabled, now);
    bool unchanged = is_unchanged(seen ? &*seen : nullptr, prepared);
    PrebuiltEnvelopes envelopes;
    // Declared before the guard, so released after it.
    PreparedFolds folds;
    if (!unchanged) {
        envelopes = prebuild_envelopes(source, incoming, prepared, ready_windows);
        folds = prepare_folds(source, incoming, std::move(fold_bases));
    }

    FeedData superseded;
    PreparedFolds stale_folds;
    PrebuiltEnvelopes unused_envelopes;
    Leftovers leftovers;
    LockedSection guard(*this);
    if (!generation_matches(state_, mode)) return;
    const FeedEntry* stored = find_entry(state_, source);
    const bool same_base = (!stored && !seen) || (stored && seen && stored->version == seen->version);
    if (!same_base || pga_enabled != state_.options.nied_pga_enabled) {
        PreparedUpdate redone = prepare_update(source, incoming, stored ? stored->data : nullptr, status,
                                               state_.options.nied_pga_enabled, now);
        std::swap(prepared, redone);
        unchanged = is_unchanged(stored, prepared);
        superseded = std::move(redone.merged);
        unused_envelopes = std::move(envelopes);
        envelopes.clear();
        // The change itself may differ now ("hasLayerFailures" of NIED): fold again where needed.
        stale_folds.swap(folds);
    }
    if (unchanged) return;
    leftovers = commit_update(state_, source, incoming, prepared, now, &envelopes, &folds);
}

void MapFeedHub::publish_feed_update(const std::string& source, json payload, FeedStatus status, PublishMode mode) {
    publish_feed_update(source, std::move(payload), std::move(status), mode, utc_now_ms());
}

void MapFeedHub::mark_feed_interrupted(const std::string& source, const std::string& reason,
                                       std::optional<std::uint64_t> only_at_version, std::int64_t now) {
    // Reading the frame time and publishing in one locked section: a publication
    // arriving in between would otherwise be overwritten by the interruption.
    LockedSection guard(*this);
    auto stored = state_.entries.find(source);
    if (only_at_version && (stored == state_.entries.end() || stored->second.version != *only_at_version)) return;
    std::optional<std::int64_t> frame_time;
    if (stored != state_.entries.end()) frame_time = stored->second.frame_time;
    publish_feed_update_locked(state_, source, json(nullptr), new_feed_status(FeedHealth::interrupted, reason, frame_time),
                               PublishMode{true, std::nullopt}, now);
}

void MapFeedHub::mark_feed_interrupted(const std::string& source, const std::string& reason) {
    mark_feed_interrupted(source, reason, std::nullopt, utc_now_ms());
}

bool MapFeedHub::source_has_subscribers(const std::string& source, std::int64_t now) {
    LockedSection guard(*this);
    prune_expired_consumers(state_, now);
    bool wanted = (source == kEewSource && state_.lightweight_eew_active) ||
                  std::any_of(state_.consumers.begin(), state_.consumers.end(),
                              [&](const auto& item) { return contains_source(item.second.sources, source); });
    if (wanted) {
        state_.last_subscribed_at[source] = now;
        return true;
    }
    auto last = state_.last_subscribed_at.find(source);
    return last != state_.last_subscribed_at.end() && now - last->second < kSubscriberGraceMs;
}

bool MapFeedHub::source_has_subscribers(const std::string& source) {
    return source_has_subscribers(source, utc_now_ms());
}

FeedOptions MapFeedHub::read_feed_options() {
    LockedSection guard(*this);
    return state_.options;
}

std::optional<FeedEntry> MapFeedHub::copy_feed_entry(const std::string& source) {
    LockedSection guard(*this);
    auto stored = state_.entries.find(source);
    if (stored == state_.entries.end()) return std::nullopt;
    return clone_feed_entry(stored->second);
}

std::optional<std::int64_t> MapFeedHub::stored_frame_time(const std::string& source) {
    LockedSection guard(*this);
    auto stored = state_.entries.find(source);
    return stored == state_.entries.end() ? std::nullopt : stored->second.frame_time;
}

std::uint64_t MapFeedHub::stored_version(const std::string& source) {
    LockedSection guard(*this);
    auto stored = state_.entries.find(source);
    return stored == state_.entries.end() ? std::uint64_t{0} : stored->second.version;
}

std::int64_t MapFeedHub::eew_now() const { return eew_clock_ ? eew_clock_() : utc_now_ms(); }

void MapFeedHub::redeliver_overdue_eew(std::int64_t now) {
    LockedSection guard(*this);
    feeds::redeliver_overdue_eew(state_, now);
}

void MapFeedHub::set_lightweight_eew_active(bool active) {
    LockedSection guard(*this);
    state_.lightweight_eew_active = active;
}

void MapFeedHub::count_request(const std::string& key) {
    LockedSection guard(*this);
    state_.metrics[key].requests += 1;
}

void MapFeedHub::count_connection_opened(const std::string& key) {
    LockedSection guard(*this);
    state_.metrics[key].connections += 1;
}

void MapFeedHub::count_connection_closed(const std::string& key) {
    LockedSection guard(*this);
    auto& connections = state_.metrics[key].connections;
    if (connections > 0) connections -= 1;
}

}  // namespace quorvel::feeds
