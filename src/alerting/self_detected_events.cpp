/*
 * Turns self-detected events into warning revisions, warning revisions into native notices, and
 * the event table into the JSON answer of the history command. An event becomes a revision first,
 * and the notice code then treats that revision like an official one, telling the two apart by the
 * source label. Raising a notice takes a configuration snapshot, builds the notice and hands it
 * on, or stops silently when none is due. The history path is separate: it reads the last event
 * list while holding the table lock.
 */
#include "alerting/self_detected_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "alerting/alerting_commands.hpp"
#include "alerting/lightweight_state.hpp"
#include "alerting/lightweight_window.hpp"
#include "alerting/self_detected_table.hpp"
#include "core/app.hpp"
#include "app/native_i18n.hpp"
#include "support/clock.hpp"
#include "support/json_write.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

// RFC 3339 writes the year with exactly four digits, so a later year has no valid text.
constexpr int kLastWritableYear = 9999;

bool is_writable_date(std::int64_t unix_ms) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(sys_time<milliseconds>{milliseconds{unix_ms}})};
    const int year = static_cast<int>(date.year());
    return year >= 0 && year <= kLastWritableYear;
}

// An ended event is shown for at most 5 s after its issue.
std::string ended_event_expiry(const Event& event) {
    // When either time cannot be read, the event's own expiry text is passed on unchanged.
    const auto expires = parse_rfc3339_ms(event.expiresAt);
    const auto issued = parse_rfc3339_ms(event.issuedAt);
    if (!expires || !issued) return event.expiresAt;
    // An event issued at 12:00:00 that expires at 12:03:00 gets 12:00:05; one that expires at
    // 12:00:03 keeps 12:00:03.
    const std::int64_t chosen = std::min(*expires, *issued + kEndedEventExpiryMs);
    if (!is_writable_date(chosen)) return event.expiresAt;
    return format_rfc3339_ms(chosen);
}

std::optional<std::string> notice_source(const std::optional<std::string>& label) {
    // The label must match byte for byte. A missing or different label gives no source, and the
    // notice builder then raises nothing.
    if (!label) return std::nullopt;
    if (*label == kCencSourceLabel) return "cenc";
    if (*label == kJmaSourceLabel) return "jma";
    if (*label == kSelfDetectedSourceLabel) return "self-detected";
    return std::nullopt;
}

std::string notice_status(const WarningRevision& revision) {
    // A cancel takes precedence over the final flag, so a final cancel is still reported as
    // "cancel".
    if (revision.messageType == "cancel") return "cancel";
    return revision.isFinal ? "final" : "update";
}

std::string magnitude_text(const std::optional<double>& magnitude) {
    return magnitude ? fmt::format("{:.1f}", *magnitude) : "?";
}

}  // namespace

WarningRevision build_self_detected_event(const Event& event) {
    WarningRevision revision;
    revision.sourceEventId = std::string(kSelfEventIdPrefix) + event.id;
    revision.revision = event.revision;
    // Only the number decides here: an event first seen at revision 1 is "new" even if it has
    // already ended, and is then final as well.
    revision.messageType = event.revision == 1 ? "new" : "update";
    revision.severity = "moderate";
    revision.isTest = false;
    revision.isFinal = event.status == "ended" || event.isFinal;
    revision.epicenter = event.epicenter;
    revision.magnitude = event.magnitude;
    revision.latitude = event.latitude;
    revision.longitude = event.longitude;
    revision.depthKm = event.depthKm;
    revision.originAt = event.occurredAt;
    revision.issuedAt = event.issuedAt;
    revision.receivedAt = event.issuedAt;
    // This member holds JSON text, so a missing intensity is the word null. NaN and infinity have
    // no JSON form and are written the same way.
    revision.maximumIntensity =
        event.maxIntensity && std::isfinite(*event.maxIntensity) ? to_json_text(nlohmann::json(*event.maxIntensity))
                                                                 : "null";
    revision.jmaLongPeriodIntensity = "null";
    revision.rawSourceLabel = kSelfDetectedSourceLabel;
    revision.intensityScale = event.intensityScale;
    // Only the "ended" status shortens the expiry. An event that is final by its flag but still
    // "active" keeps its own.
    revision.expiresAt = event.status == "ended" ? ended_event_expiry(event) : event.expiresAt;
    revision.qualityGrade = event.qualityGrade;
    return revision;
}

std::optional<Notice> build_lightweight_eew_notice(const WarningRevision& revision, const LightweightConfig& config) {
    if (revision.messageType == "expire") return std::nullopt;
    auto source = notice_source(revision.rawSourceLabel);
    if (!source) return std::nullopt;
    if (!revision.issuedAt) return std::nullopt;
    const auto issued = parse_rfc3339_ms(*revision.issuedAt);
    if (!issued) return std::nullopt;

    const auto payload = format_eew_overlay_text(revision, config, kCueUpdate, false);
    Notice notice;
    notice.source = *source;
    notice.eventId = revision.sourceEventId;
    notice.revision = revision.revision;
    notice.issuedAt = *issued;
    // An unreadable expiry does not stop the notice, unlike an unreadable issue time, which has
    // already returned above.
    if (revision.expiresAt) notice.expiresAt = parse_rfc3339_ms(*revision.expiresAt);
    notice.status = notice_status(revision);
    notice.isTest = revision.isTest;
    notice.title = std::string(app::translate("app.name")) + " · " + payload.source;
    std::string details = payload.details;
    if (revision.messageType == "cancel") {
        details = std::string(app::translate("native.eewCancelled")) + " · " + payload.details;
    }
    // A magnitude of 6 reads "M6.0" and an absent one "M?".
    notice.body = payload.epicenter + " · M" + magnitude_text(revision.magnitude) + "\n" + details;
    return notice;
}

void raise_lightweight_eew_notice(const std::shared_ptr<app::App>& app, const WarningRevision& revision) {
    auto notice = build_lightweight_eew_notice(revision, lightweight_config_snapshot(*app));
    if (!notice) return;
    show_eew_notification(app, std::move(*notice), nullptr);
}

std::string utc_millisecond_text(std::int64_t unix_ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds{unix_ms}};
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms gives
    // 1969-12-31T23:59:59.999Z.
    const auto day_point = floor<days>(at);
    const year_month_day date{day_point};
    const hh_mm_ss<milliseconds> time{at - day_point};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string self_detected_history_json(const SelfDetectedTable& table, std::int64_t now) {
    nlohmann::ordered_json answer;
    answer["serverTime"] = utc_millisecond_text(now);
    answer["events"] = nlohmann::ordered_json::array();
    // The whole last list is written in its own order, including events that are hidden, confirmed
    // by an official revision or no longer current.
    for (const auto& event : table.events) answer["events"].push_back(event_json(event));
    return to_json_text(answer);
}

app::Answer handle_self_detected_history(app::Call& call) {
    // The lock is held until the text is complete, so an update cannot change the list halfway
    // through.
    auto table = call.state<LightweightModeState>().selfDetected.lock_even_if_poisoned();
    return app::AnswerValue::from_text(self_detected_history_json(*table, utc_now_ms()));
}

}  // namespace quorvel::alerting
