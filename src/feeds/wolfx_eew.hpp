#pragma once
// The Wolfx EEW message reader: one "jma_eew" or "cenc_eew" message of the Wolfx
// socket becomes an EEW record of the map EEW store.
//
// Record members (keys in byte order): calculationMethod ("plum"/"normal"),
// depthCondition ("very-shallow", only for a very shallow focus), depthKm, epicenter,
// intensityScale ("jma"/"china"), isFinal, isTest, issuedAt, latitude, longitude,
// magnitude, maximumIntensity (number, text such as "6+"/"5-", or null), messageType,
// originAt (only when the message has an origin time), processedAt, rawSourceLabel,
// receivedAt, revision, severity, source (the Wolfx descriptor), sourceEventId.
// Times are RFC 3339 in UTC with "+00:00"; message times without an offset are read
// as JST (+09:00) for JMA and as China time (+08:00) for CENC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::feeds {

class MapEewStore;

// Bounds on what a record keeps of a message. A longer event id (EventID, or the
// compact JSON of ID without its quotes) makes the message ignored; a longer
// epicenter (compact JSON) or intensity text is read as null.
inline constexpr std::size_t kWolfxMaxIdBytes = 256;
inline constexpr std::size_t kWolfxMaxEpicenterBytes = 1024;
inline constexpr std::size_t kWolfxMaxIntensityTextBytes = 64;

// Reads the message and hands its record to the store. The caller holds the hub lock;
// `now` is the EEW clock (`MapFeedHub::eew_now`). True when the store took the record (the caller then
// publishes the snapshot); false when the message was ignored or the record dropped.
//
// While DMDATA carries JMA EEW ("eew.forecast", or "eew.warning" for a warning
// message), a JMA message is taken only when it was issued within [now - 300 s,
// now + 30 s], is not a test, DMDATA has not reported the event yet, and either it
// (issue or origin time) predates DMDATA's coverage or Wolfx was already following
// the event. CENC messages are never held back this way.
bool parse_wolfx_eew(MapEewStore& store, const nlohmann::json& message, std::int64_t now);

// The record of a message, or none when the message is ignored: another `type`, no
// usable event id (EventID, else ID; empty, fractional or too long), or a bad revision (Serial, else ReportNum:
// absent gives 1; digits lead a text revision, "3a" is 3; 0 or "a3" is refused).
std::optional<nlohmann::json> build_wolfx_eew_record(const nlohmann::json& message, std::int64_t now);

// The message fingerprint: the compact JSON of the message's type, its ID (else the
// record's sourceEventId), and the record's revision, messageType and isFinal, joined by ":".
std::string wolfx_eew_fingerprint(const nlohmann::json& message, const nlohmann::json& record);

// A Wolfx date-time text as Unix ms: "2024/01/02 03:04:05" and "2024-01-02 03:04:05",
// with or without fraction, read in `offset` ("+09:00") unless they carry their own
// offset or "Z". None for anything else.
std::optional<std::int64_t> parse_wolfx_time(const nlohmann::json& value, std::string_view offset);

// A message text as JSON (strict reading, nesting up to `max_depth`). A number too
// large for a double (1e400) reads as null wherever it stands, so the rest of the
// message still counts; its field reads as absent.
Result<nlohmann::json> read_wolfx_message(std::string_view text, std::size_t max_depth);

// A JSON number, or a decimal number in text ("35.6"), as a floating-point JSON
// number; null when not finite ("inf") or unreadable ("").
nlohmann::json json_finite_number(const nlohmann::json& value);

}  // namespace quorvel::feeds
