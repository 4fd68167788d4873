#pragma once
// One issue (revision) of an official earthquake early warning, as the map EEW
// store publishes it, and the snapshot section that holds the current one.
//
// Readers are lenient: keys the record does not declare are skipped (the store
// adds members of its own), a null in an optional member reads as absent, and a
// record may also come as an array of all 21 members in declared order. A missing
// `sourceEventId`, `revision` or `messageType`, a key given twice, a member of the
// wrong kind or a null in a required member rejects the record, with the JSON
// reader's message ("missing field", "duplicate field", "invalid type",
// "invalid length").

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::alerting {

struct WarningRevision {
    std::string sourceEventId;
    std::uint64_t revision = 0;
    // "new", "update", "cancel" or "expire".
    std::string messageType;
    // "info" < "minor" < "moderate" < "severe" < "extreme", or "unknown"; empty when not given.
    std::string severity;
    bool isTest = false;
    bool isFinal = false;
    std::optional<std::string> epicenter;
    std::optional<double> magnitude;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> depthKm;
    std::optional<std::string> originAt;  // RFC 3339
    std::optional<std::string> issuedAt;
    std::optional<std::string> receivedAt;
    // Any JSON value, as the source states it, kept as compact JSON text ("null"
    // when absent); the readers here pass it on without interpreting it.
    std::string maximumIntensity = "null";
    std::string jmaLongPeriodIntensity = "null";
    // "日本气象厅", "中国地震台网", ...
    std::optional<std::string> rawSourceLabel;
    std::optional<std::string> intensityScale;
    std::optional<std::string> expiresAt;
    std::optional<std::string> qualityGrade;
    // "normal", or "plum" when the hypocentre is assumed.
    std::optional<std::string> calculationMethod;

    bool operator==(const WarningRevision&) const = default;
};

struct WarningSection {
    std::optional<WarningRevision> data;
};

// Null gives none.
Result<std::optional<WarningRevision>> read_warning_revision(const nlohmann::json& value);

// An object (or a one-element array); anything else, null included, is an error.
Result<WarningSection> read_warning_section(const nlohmann::json& value);

// A JSON-text member (`maximumIntensity`, `jmaLongPeriodIntensity`) as a value;
// text that is not JSON gives null.
nlohmann::ordered_json warning_json_member(const std::string& text);

// The 21 members in declared order, absent optional members as null.
nlohmann::ordered_json warning_revision_json(const WarningRevision& revision);

}  // namespace quorvel::alerting
