#pragma once
// Self-detected events as the lightweight side shows them: the warning revision
// made from an `Event`, the native notice of any revision (self-detected or
// official), and the command `self_detected_history`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "alerting/eew_notifications.hpp"
#include "alerting/eew_service_records.hpp"
#include "alerting/lightweight_config.hpp"
#include "alerting/warning_revision.hpp"
#include "core/dispatcher.hpp"

namespace quorvel::app {
class App;
}

namespace quorvel::alerting {

struct SelfDetectedTable;

// The source label of self-detected revisions (15 bytes of UTF-8).
inline constexpr const char* kSelfDetectedSourceLabel = "雀维自感测";
inline constexpr const char* kJmaSourceLabel = "日本气象厅";
inline constexpr const char* kCencSourceLabel = "中国地震台网";
// An "ended" event's issue expires at most this long after it was issued.
inline constexpr std::int64_t kEndedEventExpiryMs = 5'000;

// The revision the window, the claim and the notice understand. Never fails.
WarningRevision build_self_detected_event(const Event& event);

// The notice for `revision` with the given configuration, or none when no notice
// is raised for it (an expiry, an unknown source label, no readable `issuedAt`).
std::optional<Notice> build_lightweight_eew_notice(const WarningRevision& revision, const LightweightConfig& config);

// Builds the notice and hands it to the notification gatekeeper; every reason to
// skip, and every failure of the toast, is silent. Call it without any lock of
// the lightweight state held.
void raise_lightweight_eew_notice(const std::shared_ptr<app::App>& app, const WarningRevision& revision);

// "YYYY-MM-DDTHH:MM:SS.mmmZ", always three fraction digits.
std::string utc_millisecond_text(std::int64_t unix_ms);

// {"serverTime": ..., "events": [17 members each, absent ones null]}. The caller
// holds the table lock.
std::string self_detected_history_json(const SelfDetectedTable& table, std::int64_t now);

app::HandlerFunction handle_self_detected_history;

}  // namespace quorvel::alerting
