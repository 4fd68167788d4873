#pragma once
// The self-detected table of the background EEW handling: which self-detected
// events may be shown, which official revisions confirm them, which the main
// window hides and which must be shown again. It lives in LightweightModeState
// under its own lock; every function taking a table expects the caller to hold
// that lock (`state.selfDetected.lock_even_if_poisoned()`).
//
// `now` is always Unix ms of the plain system clock. Unparseable times make the
// test that needs them fail; nothing here raises an error.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "alerting/eew_service_records.hpp"

namespace quorvel::alerting {

// What the table remembers of an event seen in the last 24 hours.
struct SelfDetectedMark {
    std::uint64_t revision = 0;
    // At that revision the event was not "active", or not current.
    bool inactive = false;
    // The event was active and current at some revision still remembered.
    bool presented = false;
    std::int64_t seenAtMs = 0;

    bool operator==(const SelfDetectedMark&) const = default;
};

struct SelfDetectedTable {
    // The event list of the last update (what `self_detected_history` answers).
    std::vector<Event> events;
    std::map<std::string, SelfDetectedMark> marks;
    // Events that may be presented now, by id.
    std::map<std::string, Event> active;
    // Event id -> labels of the official revisions that confirm it; an event with
    // a non-empty set is not presented.
    std::map<std::string, std::set<std::string>> links;
    // Official event label -> Unix ms its cancel arrived.
    std::map<std::string, std::int64_t> cancelledOfficial;
    // Ids to show again in the EEW window at the next opportunity.
    std::set<std::string> representIds;
    // Ids the main window hides.
    std::set<std::string> hidden;
};

inline constexpr std::int64_t kSelfDetectedMemoryMs = 86'400'000;
// An alert is raised only for an issue less than this old (15,000 ms alerts).
inline constexpr std::int64_t kSelfDetectedAlertAgeLimitMs = 15'001;
// An "ended" event stays current for this long after its issue (exclusive).
inline constexpr std::int64_t kEndedEventCurrentMs = 5'001;
// Longest life of one issue: `expiresAt` after its reference time.
inline constexpr std::int64_t kSelfDetectedLifeMs = 300'000;
// How far in the future `occurredAt`/`issuedAt` may lie.
inline constexpr std::int64_t kSelfDetectedFutureToleranceMs = 2'000;
// The most events (and hidden revisions) one list may carry.
inline constexpr std::size_t kSelfDetectedListLimit = 132;
inline constexpr std::size_t kEpicenterCharacterLimit = 200;
inline constexpr std::size_t kCancelReasonCharacterLimit = 500;

// The admission test: times parse, known provenance/status/scale/grade, revision
// >= 1, lower-case UUID id, coordinates, depth, magnitude and intensity in range,
// a non-blank epicentre of at most 200 characters, a cancel reason of at most 500,
// consistent times and a life of at most 300,000 ms.
bool eew_event_is_valid(const Event& event);

// `now` < `expiresAt`, and "active", or "ended" less than 5,001 ms after `issuedAt`.
bool eew_event_is_current(const Event& event, std::int64_t now);

// Absent, or at most 500 characters (Unicode scalar values).
bool cancel_reason_within_limit(const std::optional<std::string>& reason);

// Not hidden, not linked to an official revision, and in `active` and current.
bool self_detected_event_is_active(const SelfDetectedTable& table, const std::string& id, std::int64_t now);

// A copy of the event in `active`, or none.
std::optional<Event> cloned_active_event(const SelfDetectedTable& table, const std::string& id);

// Merges one event list into the table and gives the new alerts (in list order;
// always empty when `alerting` is false), then sweeps entries older than 24 h.
std::vector<Event> update_active_eew_events(SelfDetectedTable& table, const std::vector<Event>& events,
                                            std::int64_t now, bool alerting);

// Empties `active` and leaves everything else alone.
void clear_active_events(SelfDetectedTable& table);

// `hidden` becomes exactly `ids`; ids hidden before and not in `ids` go to `representIds`.
void replace_hidden_ids(SelfDetectedTable& table, const std::vector<std::string>& ids);

// One element of the main window's hidden list: {id: text, revision: integer >= 0}.
std::optional<std::pair<std::string, std::uint64_t>> read_hidden_revision(const nlohmann::json& value);

// Removes and gives the `links` entry of `id`.
std::optional<std::set<std::string>> take_link_entry(SelfDetectedTable& table, const std::string& id);

// An official revision (by event label) was stored: it confirms nothing any more,
// so every link to it is dropped (an event left without links is shown again),
// every hidden id is shown again, and a cancel is remembered at `now`.
void release_official_links(SelfDetectedTable& table, const std::string& label, bool cancelled, std::int64_t now);

}  // namespace quorvel::alerting
