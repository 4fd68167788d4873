/*
 * Keeps one current record per earthquake-warning event and turns the collection into a single
 * published snapshot. A record enters through ingest, which prunes first, screens it by age,
 * fingerprint and the event's tracker, and then replaces what was held under the same key.
 * Trackers outlive their records so that late messages about an ended event can still be judged.
 * Snapshot also prunes, picks the latest record through a cached choice, and derives the status
 * from which connections can still update that record. A record in the store has a tracker under
 * the same key, and code that erases either has to preserve that.
 */
#include "feeds/map_eew.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_member.hpp"
#include "support/json_write.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using support::find_member;

// Doubles as "no bound": nothing compares greater than it, so a record with this expiry is not
// removed, and a scan bound holding it makes the pass return at once.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kWolfxHomepageUrl = "https://wolfx.jp/zh/docs/websocket/";
constexpr std::string_view kDmdataAttribution = "日本气象厅 · DMDATA.JP";
constexpr std::string_view kWolfxAttribution = "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准";
constexpr std::string_view kUpstreamErrorMessage = "地震预警来源连接已断开，请检查连接状态";

// The view points into the JSON value, so it must not be used after that member is reassigned or
// the object is moved. A missing member and one that is not a string both give an empty view.
std::string_view text_member(const json& object, std::string_view name) {
    const json* value = find_member(object, name);
    if (!value || !value->is_string()) return {};
    return value->get_ref<const std::string&>();
}

bool is_true(const json& object, std::string_view name) {
    const json* value = find_member(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

// Zero is a valid revision and stays 0, while -1, the text "3" and a missing member all become 1.
std::uint64_t read_revision(const json& record) {
    const json* value = find_member(record, "revision");
    if (!value) return 1;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return 1;
}

std::optional<std::int64_t> read_time(const json& record, std::string_view name) {
    const json* value = find_member(record, name);
    return value ? json_rfc3339_ms(*value) : std::nullopt;
}

std::string_view source_id_of(const json& record) {
    const json* source = find_member(record, "source");
    return source ? text_member(*source, "id") : std::string_view{};
}

// The limit is tested before subtracting because signed overflow is undefined behaviour, so the
// result cannot be computed first and checked afterwards.
std::int64_t subtract_saturating(std::int64_t a, std::int64_t b) {
    if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
    return a - b;
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kNever - b) return kNever;
    return a + b;
}

// What ingest remembers about an event to judge its next message. It stays after the record has
// left, which is how a late update is told from a new event.
struct Tracker {
    std::uint64_t revision = 1;
    // Set by a cancel report or when the record expires; from then on only another cancel is
    // accepted.
    bool closed = false;
    bool final = false;
    // The time of the last accepted record, or of the record's removal once it has expired.
    std::int64_t updated_at = 0;
};

// A stored record with the members that retention and the snapshot look at on
// every pass, read once when the record is taken.
struct StoredRecord {
    json record;
    std::uint64_t order = 0;
    std::uint64_t revision = 1;
    // An unreadable time counts as 0, so such a record ranks behind those with present-day issue
    // times.
    std::int64_t issued_at_or_zero = 0;
    std::int64_t expires_after = kNever;  // removed once now is past this instant
    bool live = true;
    bool jma = false;
    bool from_dmdata = false;
};

// A cancel received at 1,000,000 gives 1,300,000 and leaves the store on the first pass after that
// instant. A live record with no readable receivedAt counts from the time it was accepted, but an
// ended one counts from 0, so under a present-day clock the next pass removes it.
std::int64_t expiry_of(const json& record, bool live, std::int64_t accepted_at) {
    auto received_at = read_time(record, "receivedAt");
    if (live) return add_saturating(received_at.value_or(accepted_at), kEewLiveSilenceMs);
    std::string_view type = text_member(record, "messageType");
    const bool cancelled = type == "cancel" || type == "expire";
    return add_saturating(received_at.value_or(0), cancelled ? kEewCancelledRetentionMs : kEewEndedRetentionMs);
}

// The derived members are read while the record is still intact; the move has to stay last.
// Liveness comes before the expiry because it selects the retention period.
StoredRecord make_stored(json record, std::uint64_t order, std::uint64_t revision, std::int64_t accepted_at) {
    StoredRecord stored;
    stored.live = is_live_eew_message(record);
    stored.expires_after = expiry_of(record, stored.live, accepted_at);
    stored.issued_at_or_zero = read_time(record, "issuedAt").value_or(0);
    stored.jma = text_member(record, "rawSourceLabel") == kJmaSourceLabel;
    stored.from_dmdata = source_id_of(record) == kDmdataEewSourceId;
    stored.order = order;
    stored.revision = revision;
    stored.record = std::move(record);
    return stored;
}

json upstream_unavailable_error() {
    return json{{"code", "UPSTREAM_UNAVAILABLE"},
                {"message", kUpstreamErrorMessage},
                {"retryable", true},
                {"traceId", "native-eew-websocket"}};
}

}  // namespace

struct MapEewStore::State {
    MapEewLimits limits;
    std::optional<std::int64_t> dmdata_since;
    std::optional<std::int64_t> updated_at;
    std::unordered_map<std::string, Tracker> trackers;
    std::unordered_map<std::string, StoredRecord> records;
    std::unordered_map<std::string, std::int64_t> fingerprints;
    std::unordered_set<std::string> dmdata_covered;
    std::unordered_set<std::string> handover;
    std::uint64_t order_counter = 0;
    bool dmdata_forecast = false;
    bool dmdata_warning = false;
    std::uint64_t dmdata_eew_generation = 0;

    // Lower bounds that let a retention pass skip the scans that cannot remove anything.
    std::int64_t earliest_record_expiry = kNever;
    // May lie below the true oldest time, since a repeat refreshes an entry without raising this
    // bound. That costs an extra scan at most; a bound that is too high would leave old entries in
    // place.
    std::int64_t oldest_fingerprint = kNever;
    std::int64_t oldest_orphan_tracker = kNever;  // trackers whose record has left

    // The snapshot's choice, kept until the records change.
    std::optional<std::string> chosen_key;
    // Must be cleared wherever a record is added, replaced or erased, or the snapshot keeps
    // serving the earlier choice.
    bool choice_valid = false;

    bool ingest(json record, std::string fingerprint, std::int64_t now);
    void prune(std::int64_t now);
    json snapshot(bool wolfx_connected, std::int64_t now);
    void set_dmdata_state(bool forecast, bool warning, std::int64_t now);

private:
    void remove_expired_records(std::int64_t now);
    void remove_old_fingerprints(std::int64_t now);
    void remove_old_trackers(std::int64_t now);
    void remove_uncovered_keys();
    bool remember_fingerprint(std::string fingerprint, std::int64_t now);
    void forget_older_fingerprints();
    void make_room_for_event();
    void drop_event(const std::string& key);
    const StoredRecord* chosen();
};

bool MapEewStore::State::ingest(json record, std::string fingerprint, std::int64_t now) {
    if (!record.is_object()) return false;
    const std::string key = map_eew_event_key(record);

    auto issued_at = read_time(record, "issuedAt");
    // At exactly 300,000 ms a record still passes. One without a readable issuedAt skips this
    // test. The refusal comes before the fingerprint is remembered, so it leaves no trace in the
    // store.
    if (issued_at && subtract_saturating(now, *issued_at) > kEewMaxIssueAgeMs) {
        auto held = records.find(key);
        if (held == records.end() || !held->second.live) return false;
    }

    // Has to run before the lookups below, as it can erase the very entries they would point to.
    // It also closes the tracker of an event that has just expired.
    prune(now);

    const std::uint64_t revision = read_revision(record);
    const bool from_dmdata = source_id_of(record) == kDmdataEewSourceId;
    auto stored = records.find(key);
    const StoredRecord* previous = stored == records.end() ? nullptr : &stored->second;

    // Before the repeat test, so that a repeated DMDATA message still marks its event.
    if (from_dmdata && (dmdata_forecast || dmdata_warning) && !(previous && previous->revision > revision)) {
        // A message older than the held record does not mark the event: with revision 5 held, a
        // DMDATA revision 4 leaves the coverage as it was.
        dmdata_covered.insert(key);
    }

    // The fingerprint is kept even if the revision tests below refuse the record, so the same
    // message sent again stops here.
    if (!remember_fingerprint(std::move(fingerprint), now)) return false;

    const std::string_view message_type = text_member(record, "messageType");
    // These flags are taken now because messageType may be rewritten below, which would invalidate
    // the view.
    const bool is_cancel = message_type == "cancel";
    const bool is_test = message_type == "test";
    const bool is_final = is_true(record, "isFinal");

    auto tracked = trackers.find(key);
    const Tracker* tracker = tracked == trackers.end() ? nullptr : &tracked->second;

    // Lets DMDATA take over an event at an equal revision. It works in one direction only: a Wolfx
    // repeat of a revision held from DMDATA gets no such exception.
    const bool replaces_wolfx =
        from_dmdata && previous && source_id_of(previous->record) == kWolfxEewSourceId;
    bool escalates = false;
    if (text_member(record, "severity") == "severe" && previous) {
        std::string_view held_severity = text_member(previous->record, "severity");
        escalates = held_severity != "severe" && held_severity != "extreme";
    }

    if (tracker) {
        // Reasons to accept a repeat of the current revision. With revision 5 open and held as
        // "moderate", a second plain 5 is refused, but a 5 that is final, a cancel or "severe" is
        // taken.
        const bool significant = (is_cancel && !tracker->closed) ||
                                 (is_final && !tracker->final && !tracker->closed) ||
                                 (!tracker->closed && escalates);
        if (revision < tracker->revision) return false;
        if (tracker->closed && !is_cancel) return false;
        // After a final report, even a higher revision is refused unless it is itself final or a
        // cancel.
        if (!tracker->closed && tracker->final && !is_final && !is_cancel) return false;
        if (revision == tracker->revision && !significant && !replaces_wolfx) return false;
    }

    if (!is_cancel && !is_test) {
        // The same revision arriving from the other source is no new step in the event, so the
        // held type carries over: a "new" from Wolfx stays "new" when DMDATA replaces it.
        // Otherwise the store decides between "new" and "update" by whether it has a tracker, not
        // by what the producer wrote.
        if (replaces_wolfx && tracker && tracker->revision == revision) {
            const json* held_type = find_member(previous->record, "messageType");
            if (held_type) record["messageType"] = *held_type;
            else record.erase("messageType");
        } else {
            record["messageType"] = tracker ? "update" : "new";
        }
    }

    // Only an event without a tracker can make the map grow, so updates to known events evict
    // nothing. The lookup is repeated because making room may erase records.
    if (!tracker && trackers.size() >= limits.max_events) {
        make_room_for_event();
        stored = records.find(key);
    }
    trackers[key] = Tracker{revision, is_cancel, is_final, now};

    // An update keeps the event's original number, so ties on issuedAt do not flip between events
    // as reports arrive. An event whose record had left gets a fresh number.
    std::uint64_t order = 0;
    if (stored == records.end()) {
        order = ++order_counter;
    } else {
        order = stored->second.order;
    }
    StoredRecord taken = make_stored(std::move(record), order, revision, now);
    // Lowered but not raised here: if the replaced record expired earlier, the bound stays early
    // until the next scan recomputes it.
    earliest_record_expiry = std::min(earliest_record_expiry, taken.expires_after);
    records.insert_or_assign(key, std::move(taken));
    choice_valid = false;
    updated_at = now;
    return true;
}

bool MapEewStore::State::remember_fingerprint(std::string fingerprint, std::int64_t now) {
    auto [entry, inserted] = fingerprints.try_emplace(std::move(fingerprint), now);
    if (!inserted) {
        // A repeat renews the entry, so the lifetime runs from the last time the message was seen.
        entry->second = now;
        return false;
    }
    oldest_fingerprint = std::min(oldest_fingerprint, now);
    if (fingerprints.size() > limits.max_fingerprints) forget_older_fingerprints();
    return true;
}

// Finds the median time without a full sort, then erases entries up to it. With a limit of 4 and
// times 1 to 5, the cutoff is 3 and three entries go, leaving 4 and 5. Halving the set spares a
// scan on each later insert.
void MapEewStore::State::forget_older_fingerprints() {
    std::vector<std::int64_t> times;
    times.reserve(fingerprints.size());
    for (const auto& [text, seen_at] : fingerprints) times.push_back(seen_at);
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const std::int64_t cutoff = *middle;
    std::size_t to_remove = times.size() - limits.max_fingerprints / 2;
    oldest_fingerprint = kNever;
    for (auto it = fingerprints.begin(); it != fingerprints.end();) {
        // The counter matters when many entries share the cutoff time: with five equal times and a
        // limit of 4, three are erased instead of all five.
        if (to_remove > 0 && it->second <= cutoff) {
            it = fingerprints.erase(it);
            --to_remove;
        } else {
            oldest_fingerprint = std::min(oldest_fingerprint, it->second);
            ++it;
        }
    }
}

void MapEewStore::State::make_room_for_event() {
    const std::string* victim = nullptr;
    std::int64_t victim_updated_at = kNever;
    for (const auto& [key, tracker] : trackers) {
        if (!records.contains(key) && tracker.updated_at < victim_updated_at) {
            victim = &key;
            victim_updated_at = tracker.updated_at;
        }
    }
    if (!victim) {
        const std::pair<bool, std::uint64_t> none{true, std::numeric_limits<std::uint64_t>::max()};
        auto best = none;
        for (const auto& [key, stored] : records) {
            // Pairs compare by their first member and false sorts before true, so an ended record
            // with order 7 is dropped before a live one with order 1. Among equals the lowest
            // order, the earliest to enter, goes.
            const std::pair<bool, std::uint64_t> rank{stored.live, stored.order};
            if (rank < best) {
                best = rank;
                victim = &key;
            }
        }
    }
    // The key is copied because the pointer refers to a key inside the maps, and the first erase
    // in drop_event could destroy it while later erases still need it.
    if (victim) drop_event(std::string(*victim));
}

// Clears every per-event container together, so no tracker is left without a record and the orphan
// bound needs no change.
void MapEewStore::State::drop_event(const std::string& key) {
    records.erase(key);
    trackers.erase(key);
    dmdata_covered.erase(key);
    handover.erase(key);
    choice_valid = false;
}

// The order matters: expiring a record orphans its tracker, and the key sets are filtered by the
// trackers that remain.
void MapEewStore::State::prune(std::int64_t now) {
    remove_expired_records(now);
    remove_old_fingerprints(now);
    remove_old_trackers(now);
    remove_uncovered_keys();
}

void MapEewStore::State::remove_expired_records(std::int64_t now) {
    if (now <= earliest_record_expiry) return;
    earliest_record_expiry = kNever;
    for (auto it = records.begin(); it != records.end();) {
        if (now > it->second.expires_after) {
            if (auto tracked = trackers.find(it->first); tracked != trackers.end()) {
                // Closing the tracker stops a late update from bringing the expired event back as
                // new. Its time restarts here, so its lifetime counts from the record's departure.
                tracked->second.closed = true;
                tracked->second.updated_at = now;
                oldest_orphan_tracker = std::min(oldest_orphan_tracker, now);
            }
            it = records.erase(it);
            choice_valid = false;
        } else {
            earliest_record_expiry = std::min(earliest_record_expiry, it->second.expires_after);
            ++it;
        }
    }
}

void MapEewStore::State::remove_old_fingerprints(std::int64_t now) {
    const std::int64_t cutoff = subtract_saturating(now, kEewFingerprintLifetimeMs);
    if (oldest_fingerprint > cutoff) return;
    oldest_fingerprint = kNever;
    // The predicate also rebuilds the bound from the entries it keeps, so one pass does both. An
    // entry exactly one lifetime old is removed.
    std::erase_if(fingerprints, [&](const auto& entry) {
        if (entry.second <= cutoff) return true;
        oldest_fingerprint = std::min(oldest_fingerprint, entry.second);
        return false;
    });
}

void MapEewStore::State::remove_old_trackers(std::int64_t now) {
    const std::int64_t cutoff = subtract_saturating(now, kEewTrackerLifetimeMs);
    if (oldest_orphan_tracker > cutoff) return;
    oldest_orphan_tracker = kNever;
    std::erase_if(trackers, [&](const auto& entry) {
        // A tracker whose record is still held stays whatever its age, since dropping it would
        // make the next update look like a new event.
        if (records.contains(entry.first)) return false;
        if (entry.second.updated_at <= cutoff) return true;
        oldest_orphan_tracker = std::min(oldest_orphan_tracker, entry.second.updated_at);
        return false;
    });
}

void MapEewStore::State::remove_uncovered_keys() {
    auto untracked = [&](const std::string& key) { return !trackers.contains(key); };
    std::erase_if(dmdata_covered, untracked);
    std::erase_if(handover, untracked);
}

// Caches the key instead of a pointer, since the record under it can be replaced or erased. Order
// numbers are unique, so the result does not depend on the hash map's iteration order. The
// returned pointer holds only until the records change.
const StoredRecord* MapEewStore::State::chosen() {
    if (!choice_valid) {
        const std::string* best_key = nullptr;
        const StoredRecord* best = nullptr;
        for (const auto& [key, stored] : records) {
            if (!best || stored.issued_at_or_zero > best->issued_at_or_zero ||
                (stored.issued_at_or_zero == best->issued_at_or_zero && stored.order < best->order)) {
                best = &stored;
                best_key = &key;
            }
        }
        chosen_key = best_key ? std::optional<std::string>(*best_key) : std::nullopt;
        choice_valid = true;
    }
    if (!chosen_key) return nullptr;
    auto found = records.find(*chosen_key);
    return found == records.end() ? nullptr : &found->second;
}

json MapEewStore::State::snapshot(bool wolfx_connected, std::int64_t now) {
    prune(now);
    const StoredRecord* latest = chosen();
    const bool dmdata_connected = dmdata_forecast || dmdata_warning;

    // Without a record, either connection is enough. With one, Wolfx being connected settles it.
    // With DMDATA alone, the record must be from JMA, and if only the warning class is connected
    // it must also have come from DMDATA: a JMA record taken from Wolfx is then stale.
    bool up = false;
    if (!latest) {
        up = wolfx_connected || dmdata_connected;
    } else if (wolfx_connected || !dmdata_connected) {
        up = wolfx_connected;
    } else {
        up = latest->jma && (dmdata_forecast || latest->from_dmdata);
    }

    json snapshot = json::object();
    if (latest) {
        snapshot["status"] = up ? "ready" : "stale";
        snapshot["data"] = latest->record;
        const json* source = find_member(latest->record, "source");
        snapshot["source"] = source && source->is_object() ? *source : json(nullptr);
        snapshot["attribution"] = latest->from_dmdata ? kDmdataAttribution : kWolfxAttribution;
    } else {
        snapshot["status"] = up ? "empty" : "unavailable";
        snapshot["data"] = nullptr;
        snapshot["source"] = wolfx_source_descriptor();
        snapshot["attribution"] = kWolfxAttribution;
    }
    snapshot["updatedAt"] = updated_at ? json(format_rfc3339_ms(*updated_at)) : json(nullptr);
    snapshot["fetchedAt"] = format_rfc3339_ms(now);
    if (up) {
        snapshot["freshness"] = "live";
        snapshot["error"] = nullptr;
    } else {
        // Null when nothing is held, because there is no data that could be stale.
        snapshot["freshness"] = latest ? json("stale") : json(nullptr);
        snapshot["error"] = upstream_unavailable_error();
    }
    return snapshot;
}

void MapEewStore::State::set_dmdata_state(bool forecast, bool warning, std::int64_t now) {
    // Repeating the current state must not restart the coverage or move dmdata_since. Going from
    // forecast alone to both classes does count as a change.
    if (forecast == dmdata_forecast && warning == dmdata_warning) return;
    const bool covering = forecast || warning;
    dmdata_since = covering ? std::optional<std::int64_t>(now) : std::nullopt;
    dmdata_covered.clear();
    handover.clear();
    if (covering) {
        // Events already live when the coverage starts have not been reported by DMDATA yet, so
        // they are listed here for Wolfx to continue.
        for (const auto& [key, stored] : records) {
            if (stored.jma && stored.live) handover.insert(key);
        }
    }
    dmdata_forecast = forecast;
    dmdata_warning = warning;
    ++dmdata_eew_generation;
}

MapEewStore::MapEewStore(MapEewLimits limits) : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->limits.max_events = std::max<std::size_t>(limits.max_events, 1);
    // Trimming keeps half the limit, so at least 2 is needed for an entry to survive; a limit of 1
    // would halve to 0 and forget even the message just added.
    state_->limits.max_fingerprints = std::max<std::size_t>(limits.max_fingerprints, 2);
}

// Defined here because destroying or moving the unique_ptr needs the complete State, which the
// header only declares. A moved-from store has no state and may only be destroyed or assigned to.
MapEewStore::~MapEewStore() = default;
MapEewStore::MapEewStore(MapEewStore&&) noexcept = default;
MapEewStore& MapEewStore::operator=(MapEewStore&&) noexcept = default;

bool MapEewStore::ingest_map_eew_record(json record, std::string fingerprint, std::int64_t now) {
    return state_->ingest(std::move(record), std::move(fingerprint), now);
}

void MapEewStore::prune_map_eew_store(std::int64_t now) { state_->prune(now); }

json MapEewStore::build_map_eew_snapshot(bool wolfx_connected, std::int64_t now) {
    return state_->snapshot(wolfx_connected, now);
}

void MapEewStore::set_dmdata_eew_state(bool forecast, bool warning, std::int64_t now) {
    state_->set_dmdata_state(forecast, warning, now);
}

bool MapEewStore::dmdata_forecast() const { return state_->dmdata_forecast; }
bool MapEewStore::dmdata_warning() const { return state_->dmdata_warning; }
bool MapEewStore::dmdata_eew_connected() const { return state_->dmdata_forecast || state_->dmdata_warning; }
std::optional<std::int64_t> MapEewStore::dmdata_since() const { return state_->dmdata_since; }
std::uint64_t MapEewStore::dmdata_eew_generation() const { return state_->dmdata_eew_generation; }

bool MapEewStore::dmdata_covers(const std::string& event_key) const {
    return state_->dmdata_covered.contains(event_key);
}

bool MapEewStore::in_handover(const std::string& event_key) const { return state_->handover.contains(event_key); }

// The key lasts only while the event has a tracker. Ingest prunes before it creates one, so a key
// added ahead of the event's first record is gone by the time that record is stored.
void MapEewStore::add_handover(const std::string& event_key) { state_->handover.insert(event_key); }

std::size_t MapEewStore::record_count() const { return state_->records.size(); }
// Includes events whose record has left, so it can exceed record_count.
std::size_t MapEewStore::event_count() const { return state_->trackers.size(); }
std::size_t MapEewStore::fingerprint_count() const { return state_->fingerprints.size(); }

// The values are written as JSON text, so the id "1" and the number 1 give different keys. Records
// lacking both members share the key null:null.
std::string map_eew_event_key(const json& record) {
    const json* label = find_member(record, "rawSourceLabel");
    const json* event_id = find_member(record, "sourceEventId");
    std::string key = label ? to_json_text(*label) : "null";
    key += ':';
    key += event_id ? to_json_text(*event_id) : "null";
    return key;
}

bool is_live_eew_message(const json& record) {
    if (!record.is_object()) return true;
    if (is_true(record, "isFinal")) return false;
    // CENC records are therefore kept for the ended period from the start, and holding one does
    // not let an over-age report through ingest.
    if (text_member(record, "rawSourceLabel") == kCencSourceLabel) return false;
    std::string_view type = text_member(record, "messageType");
    return type != "cancel" && type != "expire";
}

json wolfx_source_descriptor() {
    return json{{"id", kWolfxEewSourceId},
                {"name", "Wolfx 地震预警"},
                {"kind", "wolfx"},
                {"homepageUrl", kWolfxHomepageUrl},
                {"attributionRequired", true}};
}

MapEewFeedStatus map_eew_feed_status(const json& snapshot, bool dmdata_eew_connected) {
    // Stale and null freshness are treated alike, since text_member gives an empty view for null.
    if (text_member(snapshot, "freshness") == "live") return {FeedHealth::ready, std::nullopt};
    return {FeedHealth::interrupted, dmdata_eew_connected ? "wolfx_disconnected" : "eew_disconnected"};
}

bool same_map_eew_snapshot(const json& held, const json& fresh) {
    if (!held.is_object() || !fresh.is_object()) return held == fresh;
    constexpr std::string_view kFetchedAt = "fetchedAt";
    auto counted = [&](const json& object) {
        return object.size() - (object.contains(kFetchedAt) ? 1 : 0);
    };
    // With equal counts, finding each held member in the fresh object proves that the key sets
    // match, so no pass the other way is needed. An object of 8 members with fetchedAt and one of
    // 7 without it both count 7.
    if (counted(held) != counted(fresh)) return false;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it.key() == kFetchedAt) continue;
        const json* other = find_member(fresh, it.key());
        if (!other || *other != it.value()) return false;
    }
    return true;
}

}  // namespace quorvel::feeds
