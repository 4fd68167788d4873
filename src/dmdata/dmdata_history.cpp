/*
 * Answers queries about past telegrams and tsunami stations, and keeps two bounded queues in the
 * state, listed items and completed reads, which are touched under the state's lock. A list or
 * event query checks its input, asks the service, reduces the usable elements to a common item
 * form and remembers the telegram items. A read takes one id and answers from the completed reads
 * if it can; otherwise it needs the listed item before it fetches the body, so a list or event
 * query has to come first. Bad input is refused before a request is sent.
 */
#include "dmdata/dmdata_history.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_eew.hpp"
#include "dmdata/dmdata_rest.hpp"
#include "support/base64.hpp"
#include "support/decimal_number.hpp"
#include "support/rfc3339.hpp"
#include "support/text_length.hpp"
#include "support/digits.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

constexpr std::string_view kHistoryInvalidResponse = "invalid_response";
constexpr std::string_view kInvalidDateRange = "invalid_date_range";
constexpr int kMaxRangeDays = 31;
constexpr std::array<std::string_view, 4> kHistoryClassifications = {"eew.forecast", "eew.warning", "eew.realtime",
                                                                     "telegram.earthquake"};
constexpr std::array<std::string_view, 4> kHistoryFormats = {"xml", "json", "binary", "a/n"};

// Gives a reference into the object, or to one shared null when the member is missing or the value
// is no object. Calls can therefore be nested without checks between them, but the object must
// outlive the reference.
const json& member_or_null(const json& object, std::string_view name) {
    static const json absent;
    if (!object.is_object()) return absent;
    auto found = object.find(name);
    return found == object.end() ? absent : *found;
}

// The match is exact and case-sensitive, and a value that is not text matches nothing.
bool is_one_of(const json& value, const auto& names) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    for (std::string_view name : names) {
        if (name == text) return true;
    }
    return false;
}

bool is_non_empty_text(const json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// True for an empty text as well, so callers check the length first.
bool all_of_text(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool is_type_character(char c) { return support::is_ascii_digit(c) || (c >= 'A' && c <= 'Z'); }

// The caller must have checked that both characters exist and are digits; anything else gives a
// meaningless number.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

std::string iso_date(std::chrono::year_month_day date) {
    char text[24];  // room for any int year, so the compiler sees no truncation
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// The telegram-kind filters appended after the fixed pairs.
Status append_telegram_filters(const json& input, std::vector<std::pair<std::string, std::string>>& query) {
    // These three pairs are sent with each telegram listing; type and cursor follow only when
    // given. A missing, empty or non-text value counts as not given, while a non-empty text of the
    // wrong form ends the query with an error.
    query.emplace_back("classification", "telegram.earthquake");
    query.emplace_back("formatMode", "raw");
    query.emplace_back("xmlReport", "true");
    const json& type = member_or_null(input, "type");
    if (is_non_empty_text(type)) {
        const std::string& text = type.get_ref<const std::string&>();
        // Six digits or capital letters: "VXSE53" passes, "vxse53" and "VXSE5" do not.
        if (text.size() != 6 || !all_of_text(text, is_type_character)) return fail("invalid_type");
        query.emplace_back("type", text);
    }
    const json& cursor = member_or_null(input, "cursorToken");
    if (is_non_empty_text(cursor)) {
        const std::string& text = cursor.get_ref<const std::string&>();
        if (text.size() > kMaxHistoryCursorBytes) return fail("invalid_cursor");
        query.emplace_back("cursorToken", text);
    }
    return {};
}

// An element that cannot be read is left out without an error, so the result may be shorter than
// the input.
std::vector<json> read_telegram_items(const json& elements, bool event_form) {
    std::vector<json> items;
    for (const json& element : elements) {
        if (auto item = read_dmdata_telegram_item(element, event_form)) items.push_back(std::move(*item));
    }
    return items;
}

json items_array(std::vector<json> items) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    json array = json::array();
    for (auto& item : items) array.push_back(std::move(item));
    return array;
}

// The body text of a read telegram: Base64 for "binary", else the UTF-8 text.
Result<std::string> telegram_body_text(const json& item, std::string bytes) {
    // Raw bytes cannot stand in a JSON text, which has to be UTF-8. Base64 makes four characters
    // of three bytes, so the stored body is about a third larger than what was fetched.
    if (member_or_null(item, "format") == "binary") return base64_encode_standard(bytes);
    if (!is_valid_utf8(bytes)) return fail("invalid_encoding");
    return bytes;
}

// Counts the text as stored, so a binary body counts with its Base64 length.
std::size_t body_bytes_of(const json& item) {
    const json& body = member_or_null(item, "body");
    return body.is_string() ? body.get_ref<const std::string&>().size() : 0;
}

// Run before an entry is appended, so that an id occurs at most once in a queue. The caller holds
// the state's lock.
void erase_entries_with_id(std::deque<DmdataHistoryEntry>& entries, const std::string& id) {
    std::erase_if(entries, [&](const DmdataHistoryEntry& entry) { return entry.id == id; });
}

std::optional<json> station_json(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto latitude = read_decimal_number(member_or_null(element, "latitude"));
    auto longitude = read_decimal_number(member_or_null(element, "longitude"));
    // Needed besides the range test below: the number reader accepts "nan", and a NaN makes each
    // of those comparisons false, so it would pass them. The limits themselves, such as latitude
    // 90, are allowed.
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude)) return std::nullopt;
    if (*latitude < -90.0 || *latitude > 90.0 || *longitude < -180.0 || *longitude > 180.0) return std::nullopt;
    const json& code = member_or_null(element, "code");
    const json& name = member_or_null(element, "name");
    if (!code.is_string() || !name.is_string()) return std::nullopt;
    const json& status = member_or_null(element, "status");
    // Status is the one optional member and becomes null when it is not text; a fault in any other
    // member rejects the station.
    return json{{"code", code},
                {"latitude", *latitude},
                {"longitude", *longitude},
                {"name", name},
                {"status", status.is_string() ? status : json(nullptr)}};
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_query_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Each position is checked before two_digits does arithmetic on it; signs and spaces fail
    // here.
    for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!support::is_ascii_digit(text[at])) return std::nullopt;
    }
    // For "2024-03-05" this is 20 * 100 + 24 = 2024.
    const int year = two_digits(text, 0) * 100 + two_digits(text, 2);
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(two_digits(text, 5))),
                                           std::chrono::day(static_cast<unsigned>(two_digits(text, 8)))};
    // Refuses dates that have the right form but are not in the calendar, such as "2024-02-30" or
    // month 13.
    if (!date.ok()) return std::nullopt;
    return date;
}

Result<std::optional<std::string>> dmdata_history_range(const json& start, const json& end) {
    // No range is a success with an empty value, which the caller tells apart from an error. If
    // just one date is given, the other fails the type test or the parse below.
    if (!is_non_empty_text(start) && !is_non_empty_text(end)) return std::optional<std::string>{};
    if (!start.is_string() || !end.is_string()) return fail(std::string(kInvalidDateRange));
    auto from = parse_query_date(start.get_ref<const std::string&>());
    auto to = parse_query_date(end.get_ref<const std::string&>());
    if (!from || !to) return fail(std::string(kInvalidDateRange));
    // Counts the days from start to end. "2024-01-01" to "2024-02-01" is 31 and passes,
    // "2024-02-02" is 32 and fails, and equal or reversed dates give 0 or less and fail.
    const auto days = (std::chrono::sys_days(*to) - std::chrono::sys_days(*from)).count();
    if (days < 1 || days > kMaxRangeDays) return fail(std::string(kInvalidDateRange));
    // Both ends are written as midnight, so the first example becomes
    // "2024-01-01T00:00:00~2024-02-01T00:00:00".
    return std::optional<std::string>{iso_date(*from) + "T00:00:00~" + iso_date(*to) + "T00:00:00"};
}

Result<std::string> validate_dmdata_telegram_id(const json& value) {
    if (!value.is_string()) return fail("invalid_telegram_id");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 96 || !all_of_text(text, support::is_ascii_hex_digit)) return fail("invalid_telegram_id");
    return text;
}

Result<std::string> validate_dmdata_event_id(const json& value) {
    if (!value.is_string()) return fail("invalid_event_id");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 14 || !all_of_text(text, support::is_ascii_digit)) return fail("invalid_event_id");
    return text;
}

// Turns both shapes of telegram element into one item form, so that remembering and reading need
// not know which query it came from. Id, classification and, in a listing, format must be valid;
// the other members are copied unchecked and are null when missing.
std::optional<json> read_dmdata_telegram_item(const json& element, bool event_form) {
    if (!element.is_object()) return std::nullopt;
    const json& id = member_or_null(element, event_form ? "originalId" : "id");
    if (!validate_dmdata_telegram_id(id)) return std::nullopt;
    const json& classification = member_or_null(element, "classification");
    if (!is_one_of(classification, kHistoryClassifications)) return std::nullopt;
    // In the event form the element's own format is not looked at; the item is taken as XML.
    json format = "xml";
    if (!event_form) {
        format = member_or_null(element, "format");
        if (!is_one_of(format, kHistoryFormats)) return std::nullopt;
    }
    return json{{"classification", classification},
                {"format", std::move(format)},
                {"head", member_or_null(element, "head")},
                {"id", id},
                {"receivedAt", member_or_null(element, "receivedTime")},
                {"xmlReport", member_or_null(element, "xmlReport")}};
}

std::optional<json> read_dmdata_eew_event_item(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const json& event_id = member_or_null(element, "eventId");
    if (!validate_dmdata_event_id(event_id)) return std::nullopt;
    // A missing earthquake or hypocenter passes through as null, so the place is then null and the
    // event is still kept.
    const json& hypocenter = member_or_null(member_or_null(element, "earthquake"), "hypocenter");
    return json{{"cancelled", member_or_null(element, "isCanceled")},
                {"eventId", event_id},
                {"issuedAt", member_or_null(element, "dateTime")},
                {"place", member_or_null(hypocenter, "name")},
                {"serial", member_or_null(element, "serial")},
                {"text", member_or_null(element, "text")}};
}

// Each item must hold a text "id", as the items made by read_dmdata_telegram_item do. An id that
// is already listed is replaced by the new item, so members such as the serial come from the
// latest query.
void remember_history_items(Dmdata& state, const std::vector<json>& items) {
    std::lock_guard lock(state.lock);
    auto& remembered = state.inner.history_items;
    for (const json& item : items) {
        const std::string id = item["id"].get<std::string>();
        erase_entries_with_id(remembered, id);
        // The size stays 0 because a listed item has no body yet; this queue is bounded by count
        // alone.
        remembered.push_back({id, std::make_shared<const json>(item), 0});
    }
    while (remembered.size() > kMaxHistoryItems) remembered.pop_front();
}

void remember_history_read(Dmdata& state, const json& item) {
    // Built before the lock is taken, so the item is not copied while other threads wait. The body
    // must already be in the item, or its size would count as 0.
    DmdataHistoryEntry entry{item["id"].get<std::string>(), std::make_shared<const json>(item), body_bytes_of(item)};
    std::lock_guard lock(state.lock);
    auto& reads = state.inner.history_reads;
    erase_entries_with_id(reads, entry.id);
    reads.push_back(std::move(entry));
    auto total_bytes = [&reads] {
        std::size_t total = 0;
        for (const auto& read : reads) total += read.body_bytes;
        return total;
    };
    // The total is summed again after each removal. With eight reads held, a ninth pushes out the
    // oldest, and large bodies can push out more. A body above the byte limit on its own is
    // dropped too, and the empty test then ends the loop.
    while (!reads.empty() && (reads.size() > kMaxHistoryReads || total_bytes() > kMaxHistoryReadBytes))
        reads.pop_front();
}

std::optional<double> read_decimal_number(const json& value) {
    // Integers are converted as well, so 35 and "35" both give 35.0.
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    return support::read_decimal(value.get_ref<const std::string&>());
}

DmdataAnswer run_dmdata_history_list(Dmdata& state, const DmdataActionContext& action, const json& input) {
    // Anything other than the text "eew", a missing kind included, selects the telegram listing.
    const bool eew_kind = member_or_null(input, "kind") == "eew";
    std::vector<std::pair<std::string, std::string>> query{{"limit", eew_kind ? "100" : "20"}};
    auto range = dmdata_history_range(member_or_null(input, "start"), member_or_null(input, "end"));
    if (!range) return std::move(range).take_error();
    // The date range applies to both kinds; the telegram filters and the cursor are not used for
    // events.
    if (*range) query.emplace_back("datetime", **range);
    if (!eew_kind) {
        if (auto filters = append_telegram_filters(input, query); !filters) return std::move(filters).take_error();
    }
    auto list = parse_dmdata_history_list(
        action, dmdata_action_request(action, "GET", eew_kind ? "/gd/eew" : "/telegram", query));
    if (!list) return std::move(list).take_error();

    json answer = json::object();
    if (eew_kind) {
        // Events are not remembered, since they carry an event id and no telegram id. Their
        // telegrams become readable through run_dmdata_history_event.
        std::vector<json> events;
        for (const json& element : (*list)["items"]) {
            if (auto item = read_dmdata_eew_event_item(element)) events.push_back(std::move(*item));
        }
        answer["items"] = items_array(std::move(events));
        answer["nextToken"] = nullptr;
        return answer;
    }
    std::vector<json> telegrams = read_telegram_items((*list)["items"], false);
    // Must come before the next line, which moves the items out of the vector.
    remember_history_items(state, telegrams);
    answer["items"] = items_array(std::move(telegrams));
    answer["nextToken"] = member_or_null(*list, "nextToken");
    return answer;
}

DmdataAnswer run_dmdata_history_event(Dmdata& state, const DmdataActionContext& action, const json& input) {
    auto event_id = validate_dmdata_event_id(member_or_null(input, "eventId"));
    if (!event_id) return std::move(event_id).take_error();
    // The id can be joined to the path as it is because the check above left only digits.
    auto list = parse_dmdata_history_list(action, dmdata_action_request(action, "GET", "/gd/eew/" + *event_id));
    if (!list) return std::move(list).take_error();

    const json& revisions = (*list)["items"];
    std::vector<json> telegrams;
    for (const json& revision : revisions) {
        const json& elements = member_or_null(revision, "telegrams");
        // A revision without a telegram array adds no items but is still counted in revisionCount.
        if (!elements.is_array()) continue;
        for (json& item : read_telegram_items(elements, true)) {
            // Serial and issue time belong to the revision, so they are copied onto each of its
            // telegrams before the list is flattened. Being part of the remembered item, they also
            // show up in a later read.
            item["serial"] = member_or_null(revision, "serial");
            item["issuedAt"] = member_or_null(revision, "dateTime");
            telegrams.push_back(std::move(item));
        }
    }
    remember_history_items(state, telegrams);
    json answer = json::object();
    answer["items"] = items_array(std::move(telegrams));
    answer["nextToken"] = nullptr;
    // The number of revisions in the reply, not of items: three revisions with two telegrams each
    // give 3 here and up to 6 items.
    answer["revisionCount"] = revisions.size();
    return answer;
}

// Works in three steps: look up the id under the lock, fetch and decode the body without it, then
// store the finished item under the lock again. Two callers asking for the same id at once may
// both fetch it; the later result replaces the earlier one.
DmdataAnswer run_dmdata_history_read(Dmdata& state, const DmdataActionContext& action, const json& input) {
    auto id = validate_dmdata_telegram_id(member_or_null(input, "id"));
    if (!id) return std::move(id).take_error();
    json item;
    {
        std::lock_guard lock(state.lock);
        for (const auto& read : state.inner.history_reads) {
            // A finished read is returned as a copy without a new request. Its place in the queue
            // does not change, so the oldest completed read goes first, however often it is used.
            if (read.id == *id) return *read.item;
        }
        const auto& listed = state.inner.history_items;
        auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& entry) { return entry.id == *id; });
        // The listed item supplies the format and receive time needed below, so an id that was not
        // listed, or has been pushed out since, needs a new listing.
        if (found == listed.end()) return fail("history_refresh_required");
        // A copy, because the remembered item is shared and const while the steps below add
        // members.
        item = *found->item;
    }

    auto bytes = read_dmdata_body_limited(action, dmdata_data_request(action, "/v1/" + *id), kTelegramBodyLimit);
    if (!bytes) return std::move(bytes).take_error();
    // Uses the item's format to choose between Base64 and checked UTF-8. A failure here leaves
    // nothing behind in the completed reads.
    auto body = telegram_body_text(item, std::move(bytes).value());
    if (!body) return std::move(body).take_error();
    item["body"] = std::move(body).value();
    item["historical"] = true;
    // The telegram's own receive time is used and not the present time; without a readable one it
    // is 0.
    const std::int64_t received_ms = json_rfc3339_ms(item["receivedAt"]).value_or(0);
    // The record is shown with the telegram only; the map keeps to live telegrams.
    if (auto warning = parse_dmdata_eew_telegram(item, received_ms)) item["warning"] = std::move(*warning);
    // Comes last so that the stored copy already has the body and the warning, and a repeated read
    // gives the same answer.
    remember_history_read(state, item);
    return item;
}

DmdataAnswer run_dmdata_tsunami_stations(const DmdataActionContext& action) {
    auto list = parse_dmdata_management_list(action, dmdata_action_request(action, "GET", "/parameter/tsunami/station"));
    if (!list) return std::move(list).take_error();
    const json& change_time = member_or_null(*list, "changeTime");
    // The list is refused as a whole if its change time is missing or unreadable.
    if (!change_time.is_string() || !parse_rfc3339_ms(change_time.get_ref<const std::string&>()))
        return fail(std::string(kHistoryInvalidResponse));
    const json& elements = (*list)["items"];
    // A longer list is refused and not cut: 2000 stations pass, 2001 give an error.
    if (elements.size() > kMaxTsunamiStations) return fail(std::string(kHistoryInvalidResponse));
    json stations = json::array();
    for (const json& element : elements) {
        auto station = station_json(element);
        // Unlike the telegram lists, which skip unreadable elements, one bad station fails the
        // whole answer, so a caller does not get a partial list.
        if (!station) return fail(std::string(kHistoryInvalidResponse));
        stations.push_back(std::move(*station));
    }
    return json{{"changeTime", change_time}, {"items", std::move(stations)}};
}

}  // namespace quorvel::dmdata
