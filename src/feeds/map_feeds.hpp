#pragma once
// The feed hub: the one shared state of the real-time map feeds.
//
// Feed tasks publish the newest state of their source into the hub; windows
// subscribe to sources with a page channel and receive every change as a JSON
// envelope. Each window has at most one unacknowledged envelope per class (the
// "eew" source alone, and all other sources) and at most one held-back update
// per source, so a slow page costs one stored update per source, never a queue.
//
// One mutex guards everything, including the map EEW store slot. The lock only
// chooses what each window gets: an envelope's text is written once per update
// and shared by every window it goes to, numbered on its channel under the
// lock, and handed to the shell after the lock is released (the page takes
// a channel's messages by number, so the version order holds). Nothing waits
// while holding it.
// Large work (merging a piece into the stored value, comparing it, copying the
// envelopes) is done before the lock is taken, against the immutable stored
// value, and redone under the lock only when another publication came first.
// The lock is never treated as poisoned.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/feed_health.hpp"
#include "feeds/sampling_stations.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

// ---------------------------------------------------------------------------
// Sources, statuses and entries

inline constexpr std::array<std::string_view, 7> kFeedSources = {
    "nied", "snet", "kma", "trem", "palert", "catalogue", "eew"};

// The sources polled by the map-feed workers and the TREM client, in reset order;
// the health sweep watches the same ones in the same order ("catalogue" and "eew"
// are not watched).
inline constexpr std::array<std::string_view, 5> kPolledFeedSources = {"nied", "snet", "kma", "trem", "palert"};

inline constexpr std::string_view kEewSource = "eew";
inline constexpr std::string_view kCatalogueSource = "catalogue";

bool is_feed_source(std::string_view source);

// How long a "ready" source may go without new data before it counts as stale.
std::int64_t feed_stale_after_ms(std::string_view source);

// A consumer not renewed for this long is dropped.
inline constexpr std::int64_t kConsumerLifetimeMs = 45'000;
// A source stays wanted this long after its last subscriber went (page reloads).
inline constexpr std::int64_t kSubscriberGraceMs = 15'000;

struct FeedStatus {
    FeedHealth status = FeedHealth::pending;
    std::optional<std::string> reason;       // "connecting", "request-failed", "stale", or a producer's text
    std::optional<std::int64_t> frame_time;  // Unix ms of the newest data behind the status
};

FeedStatus new_feed_status(FeedHealth status, std::optional<std::string> reason = std::nullopt,
                           std::optional<std::int64_t> frame_time = std::nullopt);

// Entries share their data read-only: a stored value is never changed in place,
// only replaced, so copies of an entry (held-back updates, clones for tasks) are
// cheap and still independent.
using FeedData = std::shared_ptr<const nlohmann::json>;

FeedData make_feed_data(nlohmann::json value);
// The JSON value behind `data`; JSON null for an empty pointer.
const nlohmann::json& feed_data_value(const FeedData& data);

// The stored state of one source, and the form in which an update travels.
struct FeedEntry {
    std::optional<std::int64_t> frame_time;
    FeedHealth status = FeedHealth::pending;
    std::optional<std::string> reason;
    std::string source;
    FeedData data;  // JSON null when nothing is known yet
    std::uint64_t version = 0;
    bool partial = false;  // true: `data` is a change to merge into what the window has

    const nlohmann::json& json_data() const { return feed_data_value(data); }
};

FeedEntry clone_feed_entry(const FeedEntry& entry);

// The envelope as compact JSON text, members in the order
// "source", "version", "data", "health" {"status", "reason", "frameTime"}, "partial".
std::string write_feed_envelope(const FeedEntry& entry);
// The same envelope read back as a JSON value (for inspection; what travels is the text).
nlohmann::json feed_envelope_json(const FeedEntry& entry);

bool same_nied_stations(const std::vector<NiedStationSpec>& a, const std::vector<NiedStationSpec>& b);
bool same_snet_stations(const std::vector<SnetStationSpec>& a, const std::vector<SnetStationSpec>& b);

// The observation settings the map-feed workers use; written only by subscriptions.
struct FeedOptions {
    std::string api_base_url;  // "" until set
    std::string nied_source;   // "auto", "kmoni", "lmoni"; "" until set
    std::vector<NiedStationSpec> nied_stations;
    std::vector<SnetStationSpec> snet_stations;
    bool nied_pga_enabled = false;
    std::uint64_t generation = 0;  // raised whenever a field above changes
};

struct SourceMetrics {
    std::uint64_t requests = 0;
    std::uint64_t connections = 0;
    std::uint64_t updates = 0;
};

// ---------------------------------------------------------------------------
// Hub state

struct FeedConsumer {
    std::string window_label;
    std::vector<std::string> sources;
    std::int64_t renewed_at = 0;
};

// An "eew" envelope not acknowledged within this long counts as lost (the page
// threw before acknowledging, or the envelope went missing while the page
// changed): the window is sent the newest snapshot again in its place.
inline constexpr std::int64_t kEewAcknowledgementTimeoutMs = 5'000;

// Delivery state of one window.
struct FeedChannel {
    std::optional<std::uint64_t> pending_feed_version;
    std::optional<std::uint64_t> pending_eew_version;
    std::int64_t eew_sent_at = 0;  // when the pending "eew" envelope went out (`utc_now_ms`)
    std::string channel_ref;  // "__CHANNEL__:<id>" as the page passed it
    shell::Channel channel;
    std::map<std::string, FeedEntry> held_back;  // at most one per source, ordered by source name
};

// Envelopes chosen and numbered under the hub lock, posted once it is free: the
// lock decides what each window gets and in which order, and the (possibly
// slow) hand-over to the shell happens without it. The numbers keep each
// channel's order however the posts of two sections interleave.
using DeferredPosts = std::vector<shell::Channel::Reserved>;

// The merged EEW records of the map EEW store. The store module defines it and
// puts it into the hub's slot at start-up; the hub only carries it under its lock.
class MapEewStore;

// The map EEW store lives beside the hub state, under the hub lock; the store
// keeps the DMDATA connection flags itself.
struct MapEewSlot {
    std::shared_ptr<MapEewStore> store;
    bool wolfx_connected = false;
};

// Everything behind the hub lock. Maps keyed by text are ordered maps, so
// windows are served and diagnostics listed in byte order of their keys.
struct MapFeedHubState {
    std::map<std::string, FeedEntry> entries;       // by source
    std::map<std::string, FeedConsumer> consumers;  // by window label + ":" + consumerId
    std::map<std::string, FeedChannel> channels;    // by window label
    std::map<std::string, std::int64_t> last_subscribed_at;  // by source
    FeedOptions options;
    std::map<std::string, SourceMetrics> metrics;  // by source, and "wolfx-eew"
    std::uint64_t version = 0;                     // every stored change takes the next value
    bool lightweight_eew_active = false;
    MapEewSlot map_eew;
    // Set by the hub while it holds its lock; null (post at once) for a state
    // used on its own.
    DeferredPosts* deferred = nullptr;
};

// How a publication is taken.
struct PublishMode {
    bool merge = false;  // fold the payload into the stored data and send it as a change
    // When set, the publication is dropped unless it equals the options generation.
    std::optional<std::uint64_t> expected_generation;
};

// ---------------------------------------------------------------------------
// Operations on the locked state (the caller holds the hub lock)

// Stores one source's new state and offers it to every window. A JSON null
// payload keeps the stored data; an unchanged state is dropped silently.
void publish_feed_update_locked(MapFeedHubState& state, const std::string& source, nlohmann::json payload,
                                FeedStatus status, PublishMode mode, std::int64_t now);

// Offers `update` to every window with a live consumer of its source.
void deliver_feed_update(MapFeedHubState& state, const FeedEntry& update, std::int64_t now);

// Marks the entry's class slot pending and posts the envelope.
void send_feed_envelope(FeedChannel& channel, const FeedEntry& entry, std::int64_t now,
                        DeferredPosts* deferred = nullptr);

// The held-back entry of the class of `eew_class` with the lowest version.
std::map<std::string, FeedEntry>::iterator lowest_pending_entry(std::map<std::string, FeedEntry>& held_back,
                                                                 bool eew_class);

// Confirms `version` on the window's channel and sends the next held-back entry of that class.
void acknowledge_feed_locked(MapFeedHubState& state, const std::string& window_label, std::uint64_t channel_id,
                             std::uint64_t version, std::int64_t now);

// Windows whose "eew" envelope has waited `kEewAcknowledgementTimeoutMs` for its
// acknowledgement are sent the newest "eew" entry again: the held-back one when
// there is one, else the stored one.
void redeliver_overdue_eew(MapFeedHubState& state, std::int64_t now);

// Drops consumers not renewed for 45 s.
void prune_expired_consumers(MapFeedHubState& state, std::int64_t now);

// ---------------------------------------------------------------------------
// The hub

class MapFeedHub {
public:
    // `eew_clock` gives the time the map EEW store judges warnings by (the
    // network-corrected clock in the application); the system clock when empty.
    explicit MapFeedHub(std::function<std::int64_t()> eew_clock = {}) : eew_clock_(std::move(eew_clock)) {}
    MapFeedHub(const MapFeedHub&) = delete;
    MapFeedHub& operator=(const MapFeedHub&) = delete;

    // The feed tasks are started once per process: true for the first caller only.
    bool claim_task_start() { return !tasks_started_.exchange(true); }
    bool tasks_started() const { return tasks_started_.load(); }

    // Runs `fn` with the locked state. `fn` must not wait on anything and must
    // not call back into the hub's own locking operations.
    template <class Fn>
    auto with_state(Fn&& fn) {
        LockedSection section(*this);
        return fn(state_);
    }

    // Stores and distributes one source's new state; every outcome (stored,
    // unchanged, stale generation) is silent. "eew" (the map EEW snapshot) is
    // published here too, with merge clear and no generation.
    void publish_feed_update(const std::string& source, nlohmann::json payload, FeedStatus status, PublishMode mode,
                             std::int64_t now);
    void publish_feed_update(const std::string& source, nlohmann::json payload, FeedStatus status, PublishMode mode);

    // Publishes "interrupted" with `reason`, keeping the stored data and frame time,
    // in one locked section. With `only_at_version`, nothing happens unless the
    // stored entry still has that version (a newer publication wins).
    void mark_feed_interrupted(const std::string& source, const std::string& reason,
                               std::optional<std::uint64_t> only_at_version, std::int64_t now);
    void mark_feed_interrupted(const std::string& source, const std::string& reason);

    // Whether anybody wants the source now; also prunes expired consumers.
    bool source_has_subscribers(const std::string& source, std::int64_t now);
    bool source_has_subscribers(const std::string& source);

    FeedOptions read_feed_options();
    std::optional<FeedEntry> copy_feed_entry(const std::string& source);
    std::optional<std::int64_t> stored_frame_time(const std::string& source);
    // The version of the source's stored entry; 0 while nothing is stored.
    std::uint64_t stored_version(const std::string& source);

    void set_lightweight_eew_active(bool active);

    // Unix ms by the EEW clock. Read without the hub lock.
    std::int64_t eew_now() const;

    // `redeliver_overdue_eew` in one locked section.
    void redeliver_overdue_eew(std::int64_t now);

    // Counters kept by the feed tasks. `key` is a source name or "wolfx-eew".
    void count_request(const std::string& key);
    void count_connection_opened(const std::string& key);
    void count_connection_closed(const std::string& key);

private:
    // Holds the hub lock; on leaving, releases it and then posts the envelopes
    // chosen meanwhile.
    class LockedSection {
    public:
        explicit LockedSection(MapFeedHub& hub);
        ~LockedSection();
        LockedSection(const LockedSection&) = delete;
        LockedSection& operator=(const LockedSection&) = delete;

    private:
        MapFeedHub& hub_;
        DeferredPosts posts_;
        std::unique_lock<std::mutex> lock_;
    };

    std::function<std::int64_t()> eew_clock_;
    std::mutex mutex_;
    MapFeedHubState state_;
    std::atomic<bool> tasks_started_{false};
};

// ---------------------------------------------------------------------------
// Map-feed commands
//
// The dispatcher reads the arguments, checks the calling window and calls these
// with plain values. Each takes the hub lock once.

// Argument "request" of `subscribe_map_feeds`. Members in declared order (an
// array of the seven values in this order is accepted as well; other members ignored):
//   consumerId      string                      required
//   sources         array of string             required
//   apiBaseUrl      string or null              optional (absent/null: no observation options)
//   niedSource      string or null              optional
//   niedPgaEnabled  bool                        optional, default false
//   niedStations    array of NiedStationSpec    optional, default []
//   snetStations    array of SnetStationSpec    optional, default []
// NiedStationSpec: id string, network string, sampleX u32, sampleY u32 (all required;
// object or array of the four in order). SnetStationSpec: code string, tileX u32,
// tileY u32, pixelX u32, pixelY u32 (all required; object or array of the five in order).
struct FeedRequest {
    std::string consumer_id;
    std::vector<std::string> sources;
    std::optional<std::string> api_base_url;
    std::optional<std::string> nied_source;
    bool nied_pga_enabled = false;
    std::vector<NiedStationSpec> nied_stations;
    std::vector<SnetStationSpec> snet_stations;
};

inline constexpr std::size_t kMaxConsumerIdBytes = 128;

inline constexpr const char* kInvalidFeedSubscription = "Invalid feed subscription";
inline constexpr const char* kInvalidNiedSource = "Invalid NIED source";

// The normalised observation API address, or the message for a refused one.
Result<std::string> validate_observation_api_base(std::string_view text);
std::string default_feed_source(const std::optional<std::string>& nied_source);

// `subscribe_map_feeds`: the answer is the JSON text of the array of envelopes, one per
// requested source in request order; a source requested twice counts once. `on_update_ref` is the "onUpdate" text and
// `on_update` the channel it names, bound to the calling window.
Result<std::string> subscribe_map_feeds(MapFeedHub& hub, const std::string& window_label, const FeedRequest& request,
                                           const std::string& on_update_ref, shell::Channel on_update,
                                           std::int64_t now);

// `acknowledge_map_feed`: always answers null (an acknowledgement that matches nothing too).
Status acknowledge_map_feed(MapFeedHub& hub, const std::string& window_label, std::uint32_t channel_id,
                            std::uint64_t version, std::int64_t now);
Status acknowledge_map_feed(MapFeedHub& hub, const std::string& window_label, std::uint32_t channel_id,
                            std::uint64_t version);

// `renew_map_feed_subscription`: false when the consumer does not exist.
Result<bool> renew_map_feed_subscription(MapFeedHub& hub, const std::string& window_label,
                                         const std::string& consumer_id, std::int64_t now);

// `unsubscribe_map_feeds`: answers null.
Status unsubscribe_map_feeds(MapFeedHub& hub, const std::string& window_label, const std::string& consumer_id);

// `get_map_feed_diagnostics`.
Result<nlohmann::json> get_map_feed_diagnostics(MapFeedHub& hub, std::int64_t now);

// ---------------------------------------------------------------------------
// Feed health

// One sweep: forgets the delivery state of windows that no longer exist and
// marks "ready" sources whose newest frame is too old as "interrupted"/"stale".
void run_feed_health_sweep(MapFeedHub& hub, shell::Shell& shell, std::int64_t now);

// The background task: a sweep `interval` after the previous one ended, until
// the process exits. The handle only serves to stop it (tests).
class FeedHealthTask {
public:
    virtual ~FeedHealthTask() = default;
    virtual void stop() = 0;
};

std::shared_ptr<FeedHealthTask> spawn_feed_health_task(std::shared_ptr<shell::Shell> shell,
                                                       std::shared_ptr<MapFeedHub> hub,
                                                       std::chrono::milliseconds interval = std::chrono::seconds(1));

}  // namespace quorvel::feeds
