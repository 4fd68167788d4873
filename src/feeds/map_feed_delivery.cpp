// Delivery of the hub's updates to the windows: posting an envelope, holding
// back what a window has not acknowledged yet, sending the next held-back update,
// redelivering an EEW update a window left unacknowledged too long, and letting
// go of consumers whose subscription lapsed. Callers hold the hub's lock.

#include "feeds/map_feed_delivery.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "feeds/feed_merge.hpp"
#include "feeds/map_feed_state.hpp"

namespace quorvel::feeds {

using nlohmann::json;

namespace {

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

EnvelopeText make_envelope_text(const FeedEntry& meta, const json& data) {
    EnvelopeText text;
    text.head = "{\"source\":" + dump_json(meta.source) + ",\"version\":";
    text.tail = ",\"data\":";
    text.tail += dump_json(data);
    text.tail += ",\"health\":{\"status\":";
    text.tail += dump_json(feed_health_text(meta.status));
    text.tail += ",\"reason\":";
    text.tail += meta.reason ? dump_json(*meta.reason) : "null";
    text.tail += ",\"frameTime\":";
    text.tail += meta.frame_time ? std::to_string(*meta.frame_time) : "null";
    text.tail += "},\"partial\":";
    text.tail += meta.partial ? "true" : "false";
    text.tail += "}";
    return text;
}

std::string write_feed_envelope(const FeedEntry& entry) {
    return make_envelope_text(entry, entry.json_data()).with_version(entry.version);
}

bool window_wants(const MapFeedHubState& state, const std::string& window_label, const std::string& source,
                  std::int64_t now) {
    return any_consumer_of_window(state, window_label, [&](const FeedConsumer& consumer) {
        return consumer_is_live(consumer, now) && contains_source(consumer.sources, source);
    });
}

namespace {

FeedData prepared_fold(const PreparedFolds* folds, const FeedData& base) {
    if (!folds) return nullptr;
    for (const auto& fold : *folds) {
        if (fold.base == base) return fold.folded;
    }
    return nullptr;
}

// Folds `update` into the window's held-back update of its source. `full_data`,
// when given, is the stored data at the update's version: what a change folded
// into a held full entry amounts to, without merging again under the lock;
// `folds` does the same for changes held back behind changes.
void hold_back(std::map<std::string, FeedEntry>& held_back, const FeedEntry& update, const FeedData& full_data,
               const PreparedFolds* folds) {
    auto it = held_back.find(update.source);
    if (it == held_back.end()) {
        held_back.emplace(update.source, update);
        return;
    }
    FeedEntry& held = it->second;
    if (held.version >= update.version) return;
    if (!update.partial) {
        held = update;
        return;
    }
    // A change after a full entry stays a full entry; a change after a change stays a change.
    FeedEntry folded = update;
    if (!held.partial && full_data) {
        folded.data = full_data;
    } else if (update.json_data().is_null()) {
        folded.data = held.data;
    } else if (FeedData ready = prepared_fold(folds, held.data)) {
        folded.data = std::move(ready);
    } else {
        folded.data = make_feed_data(build_feed_payload(update.source, held.json_data(), update.json_data(), true));
    }
    folded.partial = held.partial;
    held = std::move(folded);
}


// Marks the entry's class slot pending and posts `text`, or numbers it for
// posting once the hub lock is free.
void post_envelope(FeedChannel& channel, const FeedEntry& entry, const shell::SharedText& text, std::int64_t now,
                   DeferredPosts* deferred) {
    if (is_eew_class(entry.source)) {
        channel.pending_eew_version = entry.version;
        channel.eew_sent_at = now;
    } else {
        channel.pending_feed_version = entry.version;
    }
    try {
        if (deferred) {
            deferred->push_back(channel.channel.reserve(text));
        } else {
            channel.channel.send_shared(text);
        }
    } catch (...) {
        // A channel that cannot deliver keeps its slot pending until the page
        // subscribes again or the window goes away (or, for "eew", until the
        // acknowledgement is overdue).
    }
}

bool eew_overdue(const FeedChannel& channel, std::int64_t now) {
    return channel.pending_eew_version && now - channel.eew_sent_at >= kEewAcknowledgementTimeoutMs;
}

// The envelope text of one update, written once and shared by every window it goes to.
class SharedEnvelope {
public:
    SharedEnvelope(const FeedEntry& update, PrebuiltEnvelopes* prebuilt) : update_(update), prebuilt_(prebuilt) {}

    const shell::SharedText& text() {
        if (text_) return text_;
        if (prebuilt_ && !prebuilt_->empty()) {
            text_ = std::make_shared<const std::string>(prebuilt_->text->with_version(update_.version));
        } else {
            text_ = std::make_shared<const std::string>(write_feed_envelope(update_));
        }
        return text_;
    }

private:
    const FeedEntry& update_;
    PrebuiltEnvelopes* prebuilt_;
    shell::SharedText text_;
};

}  // namespace

void deliver_update(MapFeedHubState& state, const FeedEntry& update, const FeedData& full_data, std::int64_t now,
                    PrebuiltEnvelopes* prebuilt, const PreparedFolds* folds) {
    SharedEnvelope envelope(update, prebuilt);
    const bool eew = is_eew_class(update.source);
    for (auto& [label, channel] : state.channels) {
        if (!window_wants(state, label, update.source, now)) continue;
        const auto& slot = eew ? channel.pending_eew_version : channel.pending_feed_version;
        if (!slot) {
            post_envelope(channel, update, envelope.text(), now, state.deferred);
        } else if (eew && eew_overdue(channel, now)) {
            // A full snapshot: whatever was held back for the window is older.
            channel.held_back.erase(update.source);
            post_envelope(channel, update, envelope.text(), now, state.deferred);
        } else {
            hold_back(channel.held_back, update, full_data, folds);
        }
    }
}


void send_feed_envelope(FeedChannel& channel, const FeedEntry& entry, std::int64_t now, DeferredPosts* deferred) {
    post_envelope(channel, entry, std::make_shared<const std::string>(write_feed_envelope(entry)), now, deferred);
}

void deliver_feed_update(MapFeedHubState& state, const FeedEntry& update, std::int64_t now) {
    deliver_update(state, update, nullptr, now, nullptr, nullptr);
}

void redeliver_overdue_eew(MapFeedHubState& state, std::int64_t now) {
    const std::string source(kEewSource);
    const FeedEntry* stored = find_entry(state, source);
    shell::SharedText stored_text;
    for (auto& [label, channel] : state.channels) {
        if (!eew_overdue(channel, now) || !window_wants(state, label, source, now)) continue;
        auto held = channel.held_back.find(source);
        if (held != channel.held_back.end()) {
            FeedEntry entry = std::move(held->second);
            channel.held_back.erase(held);
            send_feed_envelope(channel, entry, now, state.deferred);
        } else if (stored) {
            if (!stored_text) stored_text = std::make_shared<const std::string>(write_feed_envelope(*stored));
            post_envelope(channel, *stored, stored_text, now, state.deferred);
        }
    }
}

std::map<std::string, FeedEntry>::iterator lowest_pending_entry(std::map<std::string, FeedEntry>& held_back,
                                                                 bool eew_class) {
    auto lowest = held_back.end();
    for (auto it = held_back.begin(); it != held_back.end(); ++it) {
        if (is_eew_class(it->first) != eew_class) continue;
        if (lowest == held_back.end() || it->second.version < lowest->second.version) lowest = it;
    }
    return lowest;
}

void acknowledge_feed_locked(MapFeedHubState& state, const std::string& window_label, std::uint64_t channel_id,
                             std::uint64_t version, std::int64_t now) {
    auto found = state.channels.find(window_label);
    if (found == state.channels.end() || found->second.channel.id() != channel_id) return;
    FeedChannel& channel = found->second;
    bool eew_class = false;
    if (channel.pending_eew_version == version) {
        channel.pending_eew_version.reset();
        eew_class = true;
    } else if (channel.pending_feed_version == version) {
        channel.pending_feed_version.reset();
    } else {
        return;
    }
    auto next = lowest_pending_entry(channel.held_back, eew_class);
    if (next == channel.held_back.end()) return;
    FeedEntry entry = std::move(next->second);
    channel.held_back.erase(next);
    send_feed_envelope(channel, entry, now, state.deferred);
}

void prune_expired_consumers(MapFeedHubState& state, std::int64_t now) {
    std::erase_if(state.consumers, [&](const auto& item) { return !consumer_is_live(item.second, now); });
}

}  // namespace quorvel::feeds
