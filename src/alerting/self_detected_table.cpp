/*
 * Decides which self-detected events may be presented and which of them raise an alert. An update
 * stores the new list, drops presentable events that are unlisted or out of date, merges the
 * listed events one by one and then sweeps old memory. The marks carry the decision from one
 * update to the next: they hold the last admitted revision, so a repeated list raises no second
 * alert and a finished event cannot come back to life. Links and hidden ids suppress an event
 * without removing it, and lifting either queues its id to be shown again.
 */
#include "alerting/self_detected_table.hpp"

#include <cmath>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"
#include "support/text_length.hpp"
#include "support/utf8.hpp"

namespace quorvel::alerting {
namespace {

constexpr std::size_t kUuidLength = 36;

// Only the form is checked: 36 characters, dashes at offsets 8, 13, 18 and 23, lower-case hex
// elsewhere. Upper case is refused because ids are compared as plain text, so two spellings would
// count as two events.
bool is_lower_case_uuid(std::string_view id) {
    if (id.size() != kUuidLength) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
    for (auto choice : choices) {
        if (value == choice) return true;
    }
    return false;
}

// Unicode White_Space, the characters a place name is trimmed of.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence at `at` of length `length`.
char32_t decode_scalar(std::string_view text, std::size_t at, std::size_t length) {
    // The cast to unsigned matters where char is signed: a byte from 0x80 up would otherwise widen
    // to a negative number. As an example, E3 80 80 decodes to 0x3000, the ideographic space.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        default:
            return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                   (byte(3) & 0x3Fu);
    }
}

// True when the text holds something besides white space (ill-formed bytes count
// as something).
bool has_visible_text(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t ill_formed = 0;
        const std::size_t length = utf8_sequence_length(text, at, ill_formed);
        if (length == 0) return true;
        if (!is_unicode_white_space(decode_scalar(text, at, length))) return true;
        at += length;
    }
    return false;
}

bool times_are_consistent(const Event& event) {
    const auto occurred = parse_rfc3339_ms(event.occurredAt);
    const auto issued = parse_rfc3339_ms(event.issuedAt);
    const auto expires = parse_rfc3339_ms(event.expiresAt);
    if (!occurred || !issued || !expires) return false;
    // An issue may expire at the moment it is issued, but the occurrence must lie strictly before
    // the expiry.
    if (*issued > *expires || *occurred >= *expires) return false;
    // The life is counted from the issue for one provenance and from the occurrence for the other.
    // For an event issued 40 s after it occurred, the latest expiry is 340 s after the occurrence
    // in the first case and 300 s in the second.
    const std::int64_t reference = event.provenance == "quorvel-cloud" ? *issued : *occurred;
    return *expires <= reference + kSelfDetectedLifeMs;
}

bool quality_grade_is_known(const std::optional<std::string>& grade) {
    return !grade || is_one_of(*grade, {"A", "B", "C", "D", "S"});
}

bool place_and_reason_fit(const Event& event) {
    return has_visible_text(event.epicenter) && unicode_scalar_count(event.epicenter) <= kEpicenterCharacterLimit &&
           cancel_reason_within_limit(event.cancelReason);
}

bool numbers_in_range(const Event& event) {
    // The comparisons are written as "not within range" so that NaN, for which every comparison is
    // false, is refused too.
    if (!(std::abs(event.latitude) <= 90.0) || !(std::abs(event.longitude) <= 180.0)) return false;
    if (!(event.depthKm >= 0.0 && event.depthKm <= 1000.0)) return false;
    if (event.magnitude && !(std::abs(*event.magnitude) <= 99.9)) return false;
    return !event.maxIntensity || std::isfinite(*event.maxIntensity);
}

bool is_listed(const std::vector<Event>& events, const std::string& id) {
    for (const auto& event : events) {
        if (event.id == id) return true;
    }
    return false;
}

bool too_far_ahead(const Event& event, std::int64_t now) {
    const auto occurred = parse_rfc3339_ms(event.occurredAt);
    const auto issued = parse_rfc3339_ms(event.issuedAt);
    // Exactly 2,000 ms ahead is still accepted. An unreadable time does not count as too far
    // ahead; the validity test that runs before this one has already refused it.
    return (occurred && *occurred - now > kSelfDetectedFutureToleranceMs) ||
           (issued && *issued - now > kSelfDetectedFutureToleranceMs);
}

bool issued_recently(const Event& event, std::int64_t now) {
    const auto issued = parse_rfc3339_ms(event.issuedAt);
    // An issue slightly in the future has a negative age and counts as recent. An age of 15,000 ms
    // passes, 15,001 ms does not.
    return issued && now - *issued < kSelfDetectedAlertAgeLimitMs;
}

// A new revision of a known event: its old confirmation and its hiding no longer
// hold, so it is shown again.
void forget_confirmation(SelfDetectedTable& table, const std::string& id) {
    // The link entry is removed whether or not the id is hidden, and even an entry with no labels
    // left counts. Both facts must be known before the hidden id is erased below.
    const bool had_link = take_link_entry(table, id).has_value();
    if (had_link || table.hidden.count(id) > 0) table.representIds.insert(id);
    table.hidden.erase(id);
}

// Applies one listed event to marks and presentable events. For example, revision 1 "active" sets
// a presented mark; revision 2 "ended", issued a second ago, turns the mark inactive but stays
// presentable because it was presented before, and it may alert once more.
void merge_event(SelfDetectedTable& table, const Event& event, std::int64_t now, bool alerting,
                 std::vector<Event>& alerts) {
    // A refused event changes neither its mark nor an earlier presentable copy of itself.
    if (!eew_event_is_valid(event) || too_far_ahead(event, now)) return;
    const auto found = table.marks.find(event.id);
    const SelfDetectedMark* mark = found == table.marks.end() ? nullptr : &found->second;
    // An equal revision goes on, which renews the time it was last seen.
    if (mark && event.revision < mark->revision) return;
    // Once inactive, an event cannot become active again while its mark is remembered, not even
    // with a higher revision.
    if (mark && mark->inactive && event.status == "active") return;

    const bool current = eew_event_is_current(event, now);
    const bool inactive = !(event.status == "active" && current);
    // The values taken from the old mark must be worked out before the mark is overwritten further
    // down, because the pointer refers to that same entry.
    const bool carried = mark && mark->presented;
    const bool changed = !mark || mark->revision != event.revision;
    // An event first seen as "ended" is not presented: it needs an earlier revision that was
    // active and current.
    const bool presentable = current && (event.status == "active" || carried);

    if (changed && mark) forget_confirmation(table, event.id);
    // The mark is stored even when no alert is raised, so a revision first seen with alerting off
    // does not alert later.
    if (changed && alerting && presentable && issued_recently(event, now)) alerts.push_back(event);

    table.marks[event.id] = SelfDetectedMark{event.revision, inactive, !inactive || carried, now};
    if (presentable) {
        table.active.insert_or_assign(event.id, event);
    } else {
        table.active.erase(event.id);
    }
}

template <class Map, class Drop>
void erase_where(Map& map, Drop drop) {
    for (auto it = map.begin(); it != map.end();) {
        // Erasing gives the next valid position, so the loop must not advance again after a
        // removal.
        it = drop(*it) ? map.erase(it) : std::next(it);
    }
}

void sweep_table(SelfDetectedTable& table, std::int64_t now) {
    // Marks go first, since links and ids waiting to be shown are kept only as long as their mark
    // exists.
    erase_where(table.marks, [&](const auto& entry) { return now - entry.second.seenAtMs > kSelfDetectedMemoryMs; });
    erase_where(table.links, [&](const auto& entry) { return table.marks.count(entry.first) == 0; });
    erase_where(table.cancelledOfficial,
                [&](const auto& entry) { return now - entry.second > kSelfDetectedMemoryMs; });
    erase_where(table.representIds, [&](const std::string& id) { return table.marks.count(id) == 0; });
}

}  // namespace

bool cancel_reason_within_limit(const std::optional<std::string>& reason) {
    return !reason || unicode_scalar_count(*reason) <= kCancelReasonCharacterLimit;
}

// The statuses "expired" and "cancelled" are admitted although such events are not current,
// because they must reach the merge to make the event inactive.
bool eew_event_is_valid(const Event& event) {
    return is_one_of(event.provenance, {"quorvel-cloud", "manual-cloud"}) &&
           quality_grade_is_known(event.qualityGrade) && event.revision >= 1 && is_lower_case_uuid(event.id) &&
           is_one_of(event.status, {"ended", "active", "expired", "cancelled"}) && numbers_in_range(event) &&
           is_one_of(event.intensityScale, {"china", "jma"}) && place_and_reason_fit(event) &&
           times_are_consistent(event);
}

bool eew_event_is_current(const Event& event, std::int64_t now) {
    const auto expires = parse_rfc3339_ms(event.expiresAt);
    if (!expires || now >= *expires) return false;
    if (event.status == "active") return true;
    if (event.status != "ended") return false;
    const auto issued = parse_rfc3339_ms(event.issuedAt);
    // An age of 5,000 ms is still current, 5,001 ms is not.
    return issued && now - *issued < kEndedEventCurrentMs;
}

bool self_detected_event_is_active(const SelfDetectedTable& table, const std::string& id, std::int64_t now) {
    if (table.hidden.count(id) > 0) return false;
    // An entry whose labels have all been released does not block the event.
    if (auto link = table.links.find(id); link != table.links.end() && !link->second.empty()) return false;
    auto found = table.active.find(id);
    return found != table.active.end() && eew_event_is_current(found->second, now);
}

std::optional<Event> cloned_active_event(const SelfDetectedTable& table, const std::string& id) {
    auto found = table.active.find(id);
    if (found == table.active.end()) return std::nullopt;
    return found->second;
}

std::vector<Event> update_active_eew_events(SelfDetectedTable& table, const std::vector<Event>& events,
                                            std::int64_t now, bool alerting) {
    table.events = events;
    // Only the presentable copy is dropped here; the mark stays. An event that returns with the
    // same revision is therefore presented again without a new alert.
    erase_where(table.active, [&](const auto& entry) {
        return !is_listed(events, entry.first) || !eew_event_is_current(entry.second, now);
    });
    std::vector<Event> alerts;
    // If one list names an id twice, the second copy meets the mark left by the first, so an equal
    // revision alerts once.
    for (const auto& event : events) merge_event(table, event, now, alerting, alerts);
    sweep_table(table, now);
    return alerts;
}

void clear_active_events(SelfDetectedTable& table) { table.active.clear(); }

void replace_hidden_ids(SelfDetectedTable& table, const std::vector<std::string>& ids) {
    std::set<std::string> kept(ids.begin(), ids.end());
    // With a and b hidden and a new list of b and c, a is queued to be shown and b and c end up
    // hidden.
    for (const auto& id : table.hidden) {
        if (kept.count(id) == 0) table.representIds.insert(id);
    }
    table.hidden = std::move(kept);
}

std::optional<std::pair<std::string, std::uint64_t>> read_hidden_revision(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto revision = value.find("revision");
    if (id == value.end() || !id->is_string() || revision == value.end()) return std::nullopt;
    // The JSON library keeps signed and unsigned integers apart, so a non-negative signed number
    // is accepted below as well. A fraction such as 1.0 is refused.
    if (revision->is_number_unsigned()) return std::pair{id->get<std::string>(), revision->get<std::uint64_t>()};
    if (revision->is_number_integer() && revision->get<std::int64_t>() >= 0) {
        return std::pair{id->get<std::string>(), static_cast<std::uint64_t>(revision->get<std::int64_t>())};
    }
    return std::nullopt;
}

std::optional<std::set<std::string>> take_link_entry(SelfDetectedTable& table, const std::string& id) {
    auto found = table.links.find(id);
    if (found == table.links.end()) return std::nullopt;
    std::set<std::string> labels = std::move(found->second);
    table.links.erase(found);
    return labels;
}

void release_official_links(SelfDetectedTable& table, const std::string& label, bool cancelled, std::int64_t now) {
    for (auto& [id, labels] : table.links) {
        // The id is queued only when this label was its last link; a set that was already empty
        // does not queue it again. The empty entry stays in the map.
        if (labels.erase(label) > 0 && labels.empty()) table.representIds.insert(id);
    }
    // An empty list unhides everything, which queues all ids hidden so far.
    replace_hidden_ids(table, {});
    // A repeated cancel overwrites the time and so extends how long it is remembered.
    if (cancelled) table.cancelledOfficial[label] = now;
}

}  // namespace quorvel::alerting
