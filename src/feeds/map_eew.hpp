#pragma once
// The map EEW store: the latest record of every early-warning event from the Wolfx
// socket and from DMDATA, merged per event and revision, and the one snapshot that
// the hub publishes as source "eew" and the lightweight mode reads.
//
// The store has no lock of its own: it lives beside the `MapFeedHub` state and
// callers hold the hub lock for every call.
//
// An EEW record is a JSON object built by a producer (the Wolfx reader or the DMDATA
// client). The store reads only these members and keeps the rest as given:
//   source          object; its "id" is "wolfx-eew" or "dmdata-eew"
//   rawSourceLabel  "日本气象厅" (JMA) or "中国地震台网" (CENC)
//   sourceEventId   the upstream's event id
//   revision        non-negative integer; anything else counts as 1
//   messageType     "new", "update", "cancel", "test" (and "expire")
//   isFinal         only the boolean true counts
//   severity        "severe", "moderate", "minor", "info", "unknown" (and "extreme")
//   issuedAt, receivedAt   RFC 3339 text
//
// Publication by the hub (`publish_map_eew_snapshot`, wolfx_connected), in one
// locked section: remember wolfx_connected; snapshot = build_map_eew_snapshot(
// wolfx_connected, EEW clock); status = map_eew_feed_status(snapshot,
// dmdata_eew_connected()); when the stored "eew" entry has no frame time, the same
// status and reason, and same_map_eew_snapshot(its data, snapshot), stop; otherwise
// store and deliver it ("eew", no merge).
//
// Times: every `now` of the store is the EEW clock, which is the network-corrected
// clock in the application, so that a PC clock that is minutes or hours off
// neither refuses current warnings nor takes old ones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "feeds/feed_health.hpp"

namespace quorvel::feeds {

inline constexpr std::string_view kWolfxEewSourceId = "wolfx-eew";
inline constexpr std::string_view kDmdataEewSourceId = "dmdata-eew";
inline constexpr std::string_view kJmaSourceLabel = "日本气象厅";
inline constexpr std::string_view kCencSourceLabel = "中国地震台网";

// A record issued longer ago than this is taken only to continue a live event.
inline constexpr std::int64_t kEewMaxIssueAgeMs = 300'000;
inline constexpr std::int64_t kEewFingerprintLifetimeMs = 3'600'000;
// After its record left the store, an event's revision state is kept this long.
inline constexpr std::int64_t kEewTrackerLifetimeMs = 3'600'000;
// Retention of records that are no longer live, counted from their receivedAt.
inline constexpr std::int64_t kEewCancelledRetentionMs = 300'000;
inline constexpr std::int64_t kEewEndedRetentionMs = 86'400'000;
// A live record whose final or cancel report never came leaves the store after this
// much silence since its receivedAt (or since the store took it, when receivedAt is
// unreadable). A JMA warning sequence ends within a few minutes of the origin.
inline constexpr std::int64_t kEewLiveSilenceMs = 600'000;

// Memory bounds against an upstream that floods the store with distinct events or
// messages. Past `max_events` the oldest event is dropped to make room (an event
// whose record already left first, then the oldest record that is no longer live,
// then the oldest record); past `max_fingerprints` the older half is forgotten.
struct MapEewLimits {
    std::size_t max_events = 4096;
    std::size_t max_fingerprints = 16384;
};

// The hub status of source "eew" for a snapshot.
struct MapEewFeedStatus {
    FeedHealth status = FeedHealth::ready;  // ready or interrupted
    std::optional<std::string> reason;      // "wolfx_disconnected" or "eew_disconnected" with interrupted
};

class MapEewStore {
public:
    explicit MapEewStore(MapEewLimits limits = {});
    ~MapEewStore();
    MapEewStore(MapEewStore&&) noexcept;
    MapEewStore& operator=(MapEewStore&&) noexcept;
    MapEewStore(const MapEewStore&) = delete;
    MapEewStore& operator=(const MapEewStore&) = delete;

    // Takes one record with the producer's message fingerprint. True when the store
    // changed (the caller then publishes the snapshot); false when the record was
    // dropped: too old for an event that is not live, a repeated fingerprint, an older
    // revision, a repeat of the current revision that brings nothing new, or an update
    // after a final or cancel report. `now` is the EEW clock.
    bool ingest_map_eew_record(nlohmann::json record, std::string fingerprint, std::int64_t now);

    // Retention: drops ended records (cancelled after 300 s, others after 24 h), live
    // records silent for `kEewLiveSilenceMs`, fingerprints after an hour and the
    // revision state of events whose record left an hour ago. Ingest and the snapshot
    // run it themselves.
    void prune_map_eew_store(std::int64_t now);

    // The snapshot object {attribution, data, error, fetchedAt, freshness, source,
    // status, updatedAt} with keys in byte order; `data` is the latest record by
    // issuedAt (ties: the event that entered first) or null. Prunes first.
    nlohmann::json build_map_eew_snapshot(bool wolfx_connected, std::int64_t now);

    // The DMDATA client's EEW classifications: forecast = "eew.forecast" connected,
    // warning = "eew.warning" connected. A change restarts the coverage: no event
    // counts as reported by DMDATA, and Wolfx may keep following the live JMA events
    // it holds now. Each change raises `dmdata_eew_generation`.
    void set_dmdata_eew_state(bool forecast, bool warning, std::int64_t now);

    bool dmdata_forecast() const;
    bool dmdata_warning() const;
    bool dmdata_eew_connected() const;  // forecast or warning
    // When the DMDATA classifications last changed while one of them is connected.
    std::optional<std::int64_t> dmdata_since() const;
    std::uint64_t dmdata_eew_generation() const;

    // DMDATA has reported the event while it covers JMA EEW.
    bool dmdata_covers(const std::string& event_key) const;
    // Wolfx may keep following the event while DMDATA covers JMA EEW.
    bool in_handover(const std::string& event_key) const;
    void add_handover(const std::string& event_key);

    std::size_t record_count() const;
    std::size_t event_count() const;
    std::size_t fingerprint_count() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The event key: the compact JSON text of rawSourceLabel, ":", the compact JSON text
// of sourceEventId (null when absent), e.g. "\"日本气象厅\":\"20240101161010\"".
std::string map_eew_event_key(const nlohmann::json& record);

// False for a final record, a CENC record, or a "cancel"/"expire"; true otherwise
// (also for a value that is not an object).
bool is_live_eew_message(const nlohmann::json& record);

// {attributionRequired, homepageUrl, id "wolfx-eew", kind "wolfx", name}.
nlohmann::json wolfx_source_descriptor();

// "ready" for a live snapshot; else "interrupted" with "wolfx_disconnected" while
// DMDATA is connected, "eew_disconnected" otherwise.
MapEewFeedStatus map_eew_feed_status(const nlohmann::json& snapshot, bool dmdata_eew_connected);

// Equal once "fetchedAt" is set aside in both, so a rebuild that changed nothing
// but the time it was made is not published again.
bool same_map_eew_snapshot(const nlohmann::json& held, const nlohmann::json& fresh);

}  // namespace quorvel::feeds
