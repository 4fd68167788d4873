#pragma once
// The hand-off of one decoded telegram: stamp it, drop a repeated id (the last
// 2048 are remembered), count it, keep a copy among the recent reports (at most
// 100 and 25,165,824 bytes of JSON), turn an early warning into an EEW record for
// the map EEW store, and announce the report as the "data" event. No lock is
// held while XML is parsed, the snapshot published or the event emitted.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "dmdata/dmdata.hpp"

namespace quorvel::dmdata {

inline constexpr std::size_t kMaxSeenTelegramIds = 2048;
inline constexpr std::size_t kMaxRecentReports = 100;
inline constexpr std::uint64_t kMaxRecentReportBytes = 25'165'824;

void dmdata_telegram_to_eew_record(Dmdata& state, const DmdataHost& host, nlohmann::json report);

// "dmdata:" + sourceEventId, revision, messageType, severity, isFinal as compact
// JSON joined by ":" (null for a missing member).
std::string dmdata_ingest_fingerprint(const nlohmann::json& record);

}  // namespace quorvel::dmdata
