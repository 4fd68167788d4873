/*
 * Turns one JMA or CENC message into a normalised EEW record and decides whether the store may
 * have it. parse_wolfx_eew drives the path: build_wolfx_eew_record validates and maps the fields,
 * the DMDATA coverage check may hold a JMA message back, and the record then goes to the store
 * with its fingerprint. An unreadable optional field becomes null or a fallback, while a bad type,
 * event id or revision drops the whole message. No state is kept here between calls; coverage and
 * handover live in the store.
 */
#include "feeds/wolfx_eew.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "platform/c_number.hpp"
#include "support/ascii_case.hpp"
#include "support/json_read.hpp"
#include "support/json_member.hpp"
#include "support/json_write.hpp"
#include "support/rfc3339.hpp"
#include "support/digits.hpp"
#include "support/strong_mark.hpp"
#include "support/text_trim.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using support::find_member;

constexpr std::int64_t kCoveredIssuePastMs = 300'000;
constexpr std::int64_t kCoveredIssueFutureMs = 30'000;
constexpr std::string_view kJmaOffset = "+09:00";

// What differs between the accepted message types. kind_of hands out pointers to the constants
// below, so kinds can be compared by address.
struct WolfxKind {
    std::string_view type;
    std::string_view raw_source_label;
    std::string_view intensity_scale;
    std::string_view offset;
};

constexpr WolfxKind kJmaKind{"jma_eew", kJmaSourceLabel, "jma", kJmaOffset};
constexpr WolfxKind kCencKind{"cenc_eew", kCencSourceLabel, "china", "+08:00"};

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool is_number_char(char c) { return is_number_start(c) || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The text with every number token outside strings that overflows a double
// written as null; none when there is no such token.
std::optional<std::string> nullify_overflowing_numbers(std::string_view text) {
    std::string rewritten;
    // End of the part of `text` already written out. It moves only when a token is replaced, so 0
    // at the end means nothing was rewritten.
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (!is_number_start(c)) continue;
        std::size_t end = i;
        while (end < text.size() && is_number_char(text[end])) ++end;
        const std::string token(text.substr(i, end - i));
        // In {"a":1e400,"b":2} the token spans offsets 5 to 9: the text before it is copied,
        // "null" is added and `copied` becomes 10, which yields {"a":null,"b":2}.
        if (!std::isfinite(platform::c_locale_strtod(token))) {
            rewritten.append(text.substr(copied, i - copied));
            rewritten += "null";
            copied = end;
        }
        i = end - 1;
    }
    if (copied == 0) return std::nullopt;
    rewritten.append(text.substr(copied));
    return rewritten;
}

// `first`, else `second` when `first` is absent or null.
const json* member_or(const json& object, std::string_view first, std::string_view second) {
    // A `first` of the wrong type still wins, so read_event_id refuses an empty or fractional
    // EventID even when ID is usable.
    const json* value = find_member(object, first);
    if (value && !value->is_null()) return value;
    return find_member(object, second);
}

// The view points into the JSON value and must not outlive it. A null pointer or anything but a
// string gives an empty view.
std::string_view text_of(const json* value) {
    if (!value || !value->is_string()) return {};
    return value->get_ref<const std::string&>();
}

bool is_true(const json& object, std::string_view name) {
    const json* value = find_member(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// `from` must not be empty, since the search would then find the same place without end. Inserted
// text is not searched again, as `at` only moves through the source.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        result.append(text.substr(at, found - at));
        result.append(to);
        at = found + from.size();
    }
    result.append(text.substr(at));
    return result;
}

const WolfxKind* kind_of(const json& message) {
    std::string_view type = text_of(find_member(message, "type"));
    if (type == kJmaKind.type) return &kJmaKind;
    if (type == kCencKind.type) return &kCencKind;
    return nullptr;
}

bool warning_flag(const json& message) {
    return is_true(message, "isWarn") || contains_any(text_of(find_member(message, "CodeType")), {"警報", "警报"});
}

std::optional<std::string> read_event_id(const json& message) {
    const json* value = member_or(message, "EventID", "ID");
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text.empty() || text.size() > kWolfxMaxIdBytes) return std::nullopt;
        return text;
    }
    // Unsigned comes first because is_number_integer is also true for unsigned values, and one
    // above the int64 range would come out wrong through the signed branch.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::uint64_t> read_revision(const json& message) {
    const json* value = member_or(message, "Serial", "ReportNum");
    std::uint64_t revision = 0;
    if (!value || value->is_null()) {
        revision = 1;
    } else if (value->is_number_unsigned()) {
        revision = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        // Refused before the conversion to unsigned, which would turn -1 into a huge revision.
        if (value->get<std::int64_t>() < 0) return std::nullopt;
        revision = value->get<std::uint64_t>();
    } else if (value->is_string()) {
        std::string_view text = support::trim_unicode_space(value->get_ref<const std::string&>());
        std::size_t digits = 0;
        while (digits < text.size() && support::is_ascii_digit(text[digits])) ++digits;
        if (digits == 0) return std::nullopt;
        auto [end, error] = std::from_chars(text.data(), text.data() + digits, revision);
        if (error != std::errc{}) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (revision == 0) return std::nullopt;
    return revision;
}

bool test_flag(const json& message) {
    if (is_true(message, "isTraining")) return true;
    // The space keeps the end of CodeType and the start of Status from forming a word together.
    std::string words(text_of(find_member(message, "CodeType")));
    words += ' ';
    if (const json* issue = find_member(message, "Issue"); issue && issue->is_object()) {
        words += text_of(find_member(*issue, "Status"));
    }
    return contains_any(support::lower_ascii(words), {"訓練", "训练", "試験", "测试", "test"});
}

struct MaximumIntensity {
    json value;                       // the stored maximumIntensity
    std::optional<double> intensity;  // its numeric class, when it has one
};

MaximumIntensity read_maximum_intensity(const json& message) {
    const json* value = find_member(message, "MaxIntensity");
    if (value && value->is_number()) return {*value, value->get<double>()};
    if (!value || !value->is_string()) return {nullptr, std::nullopt};
    const auto& given = value->get_ref<const std::string&>();
    if (given.empty() || given.size() > kWolfxMaxIntensityTextBytes) return {nullptr, std::nullopt};
    // "5弱" becomes "5-", whose first run of digits gives the class 5; the sign stays in the stored
    // text only. Text without digits is stored with no class.
    std::string text = support::normalize_strong_mark(replace_all(given, "弱", "-"));
    std::optional<double> intensity;
    auto first = std::find_if(text.begin(), text.end(), support::is_ascii_digit);
    if (first != text.end()) {
        auto last = std::find_if_not(first, text.end(), support::is_ascii_digit);
        double number = 0;
        std::from_chars(&*first, &*first + (last - first), number);
        intensity = number;
    }
    return {json(std::move(text)), intensity};
}

// The first match decides: a warning is severe whatever the intensity, then "6-" is severe, "5-"
// and 4 are moderate and 3 is minor. Below that, no value or the integer 0 gives "unknown", while
// 2 or text without digits gives "info".
std::string_view severity_of(bool warning, const MaximumIntensity& maximum) {
    if (warning) return "severe";
    if (maximum.intensity) {
        if (*maximum.intensity >= 6) return "severe";
        if (*maximum.intensity >= 4) return "moderate";
        if (*maximum.intensity >= 3) return "minor";
    }
    if (maximum.value.is_null()) return "unknown";
    if (maximum.value.is_number_integer() && maximum.value == 0) return "unknown";
    return "info";
}

std::optional<double> read_decimal(std::string_view text) {
    text = support::trim_unicode_space(text);
    // std::from_chars takes no leading plus, so one is dropped when a digit or point follows. The
    // whole text must then be used up: "+35.6" reads as 35.6, "35.6km" as none.
    if (text.starts_with('+') && text.size() > 1 && (support::is_ascii_digit(text[1]) || text[1] == '.')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

bool very_shallow(const json& message) {
    return contains_any(text_of(find_member(message, "Depth")), {"ごく浅い", "极浅", "極淺"});
}

std::optional<std::int64_t> issue_time(const json& message, std::string_view offset) {
    const json* value = member_or(message, "AnnouncedTime", "ReportTime");
    return value ? parse_wolfx_time(*value, offset) : std::nullopt;
}

std::optional<std::int64_t> origin_time(const json& message, std::string_view offset) {
    const json* value = find_member(message, "OriginTime");
    return value ? parse_wolfx_time(*value, offset) : std::nullopt;
}

// Returns a reference into `object` or to one lasting null, which lets wolfx_eew_fingerprint keep
// pointers to the results while `object` lives.
const json& field_or_null(const json& object, std::string_view name) {
    static const json kNull;
    const json* value = find_member(object, name);
    return value ? *value : kNull;
}

json read_epicenter(const json& message) {
    const json* value = member_or(message, "Hypocenter", "HypoCenter");
    if (!value || to_json_text(*value).size() > kWolfxMaxEpicenterBytes) return nullptr;
    return *value;
}

// An ID longer than any real one; its text would go into the message fingerprint.
bool oversized_id(const json& message) {
    // Checked even when EventID names the event, as the fingerprint takes ID first. The 2 extra
    // bytes are the quotes of a text, so a plain 256-byte id still passes.
    const json* id = find_member(message, "ID");
    return id && !id->is_null() && to_json_text(*id).size() > kWolfxMaxIdBytes + 2;
}

// Cancel outranks test, and both outrank the revision: a cancelled training message is "cancel"
// whatever its number.
std::string_view message_type_of(bool cancel, bool test, std::uint64_t revision) {
    if (cancel) return "cancel";
    if (test) return "test";
    return revision == 1 ? "new" : "update";
}

// Whether Wolfx may still speak for this JMA event while DMDATA covers JMA EEW.
bool wolfx_may_follow(const MapEewStore& store, const json& message, const json& record, const std::string& key,
                      std::int64_t now) {
    if (store.dmdata_covers(key) || is_true(record, "isTest")) return false;
    // A message without a readable issue time is refused here, although its record would fall back
    // to `now`.
    auto issued = issue_time(message, kJmaOffset);
    if (!issued || *issued < now - kCoveredIssuePastMs || *issued > now + kCoveredIssueFutureMs) return false;
    auto origin = origin_time(message, kJmaOffset);
    auto since = store.dmdata_since();
    // Either time is enough. With coverage since 10:00:00, a report issued at 10:00:20 for an
    // origin at 09:59:50 passes; with an origin at 10:00:05 it needs a handover already noted for
    // the event.
    const bool predates = since && (*issued <= *since || (origin && *origin <= *since));
    return predates || store.in_handover(key);
}

}  // namespace

std::optional<json> build_wolfx_eew_record(const json& message, std::int64_t now) {
    if (!message.is_object()) return std::nullopt;
    const bool warning = warning_flag(message);
    const WolfxKind* kind = kind_of(message);
    if (!kind) return std::nullopt;
    auto event_id = read_event_id(message);
    if (!event_id) return std::nullopt;
    if (oversized_id(message)) return std::nullopt;
    auto revision = read_revision(message);
    if (!revision) return std::nullopt;
    const bool test = test_flag(message);
    const bool cancel = is_true(message, "isCancel");
    MaximumIntensity maximum = read_maximum_intensity(message);
    const std::string now_text = format_rfc3339_ms(now);

    json record = json::object();
    record["source"] = wolfx_source_descriptor();
    record["sourceEventId"] = std::move(*event_id);
    record["revision"] = *revision;
    record["messageType"] = message_type_of(cancel, test, *revision);
    // A JMA time of "2024/01/02 03:04:05" is stored as 18:04:05 UTC of the day before. A missing
    // or unreadable time becomes `now`.
    record["issuedAt"] = format_rfc3339_ms(issue_time(message, kind->offset).value_or(now));
    record["receivedAt"] = now_text;
    record["processedAt"] = now_text;
    // Must come before maximum.value is moved into the record further down, since severity_of
    // reads it.
    record["severity"] = severity_of(warning, maximum);
    record["isTest"] = test;
    record["isFinal"] = is_true(message, "isFinal");
    record["rawSourceLabel"] = kind->raw_source_label;
    record["epicenter"] = read_epicenter(message);
    record["latitude"] = json_finite_number(field_or_null(message, "Latitude"));
    record["longitude"] = json_finite_number(field_or_null(message, "Longitude"));
    record["depthKm"] = json_finite_number(field_or_null(message, "Depth"));
    const json* magnitude = member_or(message, "Magnitude", "Magunitude");
    record["magnitude"] = json_finite_number(magnitude ? *magnitude : json(nullptr));
    record["maximumIntensity"] = std::move(maximum.value);
    record["intensityScale"] = kind->intensity_scale;
    record["calculationMethod"] = is_true(message, "isAssumption") ? "plum" : "normal";
    // Text such as "ごく浅い" is no number, so depthKm is null up to this point. It becomes 0 here,
    // and depthCondition tells it apart from a reported 0.
    if (very_shallow(message)) {
        record["depthKm"] = 0;
        record["depthCondition"] = "very-shallow";
    }
    // Text that is present but unreadable still gives an originAt, namely `now`; an absent, empty
    // or non-text OriginTime leaves the member out.
    if (!text_of(find_member(message, "OriginTime")).empty()) {
        record["originAt"] = format_rfc3339_ms(origin_time(message, kind->offset).value_or(now));
    }
    return record;
}

// An example is "jma_eew":"X1":2:"update":false, quotes included. A new revision or final flag
// changes the fingerprint; a different magnitude alone does not.
std::string wolfx_eew_fingerprint(const json& message, const json& record) {
    const json* id = find_member(message, "ID");
    if (!id || id->is_null()) id = &field_or_null(record, "sourceEventId");
    std::string fingerprint = to_json_text(field_or_null(message, "type"));
    for (const json* part : {id, &field_or_null(record, "revision"), &field_or_null(record, "messageType"),
                             &field_or_null(record, "isFinal")}) {
        fingerprint += ':';
        fingerprint += to_json_text(*part);
    }
    return fingerprint;
}

bool parse_wolfx_eew(MapEewStore& store, const json& message, std::int64_t now) {
    auto record = build_wolfx_eew_record(message, now);
    if (!record) return false;
    // Forecast coverage applies to every JMA message, warning coverage only to those flagged as
    // warnings.
    const bool covered = kind_of(message) == &kJmaKind &&
                         (store.dmdata_forecast() || (warning_flag(message) && store.dmdata_warning()));
    // Taken now because the record is moved into the store below, while the key is needed again
    // for the handover.
    const std::string key = map_eew_event_key(*record);
    if (covered && !wolfx_may_follow(store, message, *record, key, now)) return false;
    std::string fingerprint = wolfx_eew_fingerprint(message, *record);
    const bool changed = store.ingest_map_eew_record(std::move(*record), std::move(fingerprint), now);
    // Notes the event as followed, so wolfx_may_follow can pass later reports whose own times no
    // longer predate the coverage. A record the store did not take starts no handover.
    if (covered && changed) store.add_handover(key);
    return changed;
}

std::optional<std::int64_t> parse_wolfx_time(const json& value, std::string_view offset) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    std::string text = replace_all(support::trim_unicode_space(value.get_ref<const std::string&>()), "/", "-");
    if (auto space = text.find(' '); space != std::string::npos) text[space] = 'T';
    // Tried as it stands first, so a time with its own offset or "Z" is not given a second one.
    if (auto read = parse_rfc3339_ms(text)) return read;
    text += offset;
    return parse_rfc3339_ms(text);
}

Result<json> read_wolfx_message(std::string_view text, std::size_t max_depth) {
    auto parsed = json_read::parse_strict(text, max_depth);
    if (parsed) return parsed;
    // Only a failed reading is searched for numbers out of range.
    auto rewritten = nullify_overflowing_numbers(text);
    if (!rewritten) return parsed;
    // As strict as the first reading, so a text with any other error still fails.
    return json_read::parse_strict(*rewritten, max_depth);
}

// Integers come out as floating point too, 10 as 10.0. std::from_chars also reads "inf" and "nan",
// so the finite check below is needed for text as well as for numbers.
json json_finite_number(const json& value) {
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = read_decimal(value.get_ref<const std::string&>());
    }
    if (!number || !std::isfinite(*number)) return nullptr;
    return *number;
}

}  // namespace quorvel::feeds
