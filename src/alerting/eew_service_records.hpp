#pragma once
// The records of the maker's EEW service: the current-events reply (a current
// `Snapshot` of `Event`s) and the association reply (an association `Snapshot`
// of `Evidence` entries, each with its station picks).
//
// Readers are strict: every declared key is required (null only where a member
// may be null), a key the record does not declare rejects it (except in
// `CompetingSource`, which skips such keys), and a record may be given as an
// object or as an array of its members in declared order (an `Evidence` array
// may stop after `sites`). One error anywhere rejects the whole reply; the
// message names the offence ("missing field `x`", "unknown field `x`, expected
// one of ...", "duplicate field `x`", "invalid type: ..., expected struct X",
// "invalid length N, expected struct X with M elements").
//
// Duplicate keys can only be seen in text: the readers that take a parsed value
// rely on the value having been parsed with json_read::parse_strict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::alerting {

// One self-detected event of the current-events reply.
struct Event {
    std::string id;  // lower-case UUID
    std::uint64_t revision = 0;
    std::string status;  // "active", "ended", "expired", "cancelled"
    std::string occurredAt;
    std::string issuedAt;
    std::string expiresAt;
    double latitude = 0;
    double longitude = 0;
    double depthKm = 0;
    std::optional<double> magnitude;
    std::string epicenter;
    std::optional<double> maxIntensity;
    std::string intensityScale;  // "jma" or "china"
    std::optional<std::string> cancelReason;
    std::string provenance;  // "quorvel-cloud" or "manual-cloud"
    bool isFinal = false;
    std::optional<std::string> qualityGrade;  // "A", "B", "C", "D", "S"

    bool operator==(const Event&) const = default;
};

// The current-events reply.
struct CurrentSnapshot {
    std::string serverTime;
    std::vector<Event> events;
};

struct Site {
    std::string physicalId;
    double latitude = 0;
    double longitude = 0;
    double observedAt = 0;  // Unix ms
    double uncertaintySeconds = 0;

    bool operator==(const Site&) const = default;
};

// Another hypocentre the same picks could belong to.
struct CompetingSource {
    double latitude = 0;
    double longitude = 0;
    double originAt = 0;  // Unix ms
    double depthKm = 0;

    bool operator==(const CompetingSource&) const = default;
};

struct SourceBranch {
    std::string eventId;
    std::uint64_t revision = 0;
    CompetingSource source;
    std::vector<Site> sites;

    bool operator==(const SourceBranch&) const = default;
};

struct SourceHistory {
    bool complete = false;
    std::vector<SourceBranch> branches;

    bool operator==(const SourceHistory&) const = default;
};

// The station picks the service associated with one event.
struct Evidence {
    std::uint32_t schemaVersion = 0;
    std::string eventId;  // "quorvel-self:" + Event id for a self-detected event
    std::uint64_t revision = 0;
    double generatedAt = 0;  // Unix ms
    std::uint64_t totalPhysicalStations = 0;
    bool complete = false;
    std::vector<Site> sites;
    std::optional<CompetingSource> competingSource;
    std::optional<SourceHistory> sourceHistory;

    bool operator==(const Evidence&) const = default;
};

// The association reply.
struct AssociationSnapshot {
    std::uint32_t schemaVersion = 0;
    double serverTime = 0;  // Unix ms
    std::vector<Evidence> events;
};

inline constexpr std::string_view kSelfEventIdPrefix = "quorvel-self:";

Result<CurrentSnapshot> read_current_snapshot(const nlohmann::json& value);
// A JSON array of `Event`s (the current reply's `events`, the main page's list).
Result<std::vector<Event>> read_event_list(const nlohmann::json& value);

Result<AssociationSnapshot> read_association_snapshot(const nlohmann::json& value);
// Parses strictly (duplicate keys, nesting limit) and reads.
Result<AssociationSnapshot> read_association_snapshot_text(std::string_view text);
Result<std::vector<Evidence>> read_evidence_list(const nlohmann::json& value);
Result<std::vector<Evidence>> read_evidence_list_text(std::string_view text);

// The event's 17 members in declared order; absent members as null.
nlohmann::ordered_json event_json(const Event& event);

}  // namespace quorvel::alerting
