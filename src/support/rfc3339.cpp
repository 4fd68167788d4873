/*
 * Converts between RFC 3339 text and Unix milliseconds, using the calendar types of std::chrono.
 * Parsing hands one Cursor by reference from step to step, so each step starts where the last one
 * stopped and the order of the calls is the grammar. The first step that does not match ends the
 * parse without a value. The date and time of day are range-checked only after the whole text has
 * been consumed. Formatting splits the count into a day and a time of day, both in UTC.
 */
#include "support/rfc3339.hpp"

#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

using namespace std::chrono;

// Reading position in a text it does not own; the viewed characters must outlive the cursor.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        if (pos_ + count > text_.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Moves only once all the digits are read, so a failed call leaves the position unchanged.
        pos_ += count;
        return value;
    }

    bool expect(char c) { return peek_is(c) ? (++pos_, true) : false; }
    bool expect_any(std::string_view choices) {
        if (pos_ < text_.size() && choices.find(text_[pos_]) != std::string_view::npos) return ++pos_, true;
        return false;
    }
    bool peek_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    // Has no bounds check: call it only after a peek has shown that a character is left.
    char next() { return text_[pos_++]; }
    bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A missing fraction counts as 0 ms, but a '.' without a digit after it is an error.
std::optional<int> read_fraction_ms(Cursor& cursor) {
    if (!cursor.expect('.')) return 0;
    if (!cursor.peek_digit()) return std::nullopt;
    int ms = 0;
    int taken = 0;
    while (cursor.peek_digit()) {
        int digit = cursor.next() - '0';
        // Digits past the third are still consumed, so that the offset can be read next, but they
        // are dropped without rounding: ".9999" gives 999.
        if (taken < 3) ms = ms * 10 + digit;
        ++taken;
    }
    // Scales short fractions up: ".5" leaves 5 after one digit, and two rounds make it 500.
    for (; taken < 3; ++taken) ms *= 10;
    return ms;
}

// Offset east of UTC in minutes.
std::optional<int> read_offset_minutes(Cursor& cursor) {
    if (cursor.expect_any("Zz")) return 0;
    int sign = 0;
    if (cursor.expect('+')) sign = 1;
    else if (cursor.expect('-')) sign = -1;
    else return std::nullopt;
    auto hours = cursor.digits(2);
    if (!hours || !cursor.expect(':')) return std::nullopt;
    auto minutes = cursor.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -330.
    return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    Cursor cursor(text);
    auto year = cursor.digits(4);
    if (!year || !cursor.expect('-')) return std::nullopt;
    auto month = cursor.digits(2);
    if (!month || !cursor.expect('-')) return std::nullopt;
    auto day = cursor.digits(2);
    if (!day || !cursor.expect_any("Tt ")) return std::nullopt;
    auto hour = cursor.digits(2);
    if (!hour || !cursor.expect(':')) return std::nullopt;
    auto minute = cursor.digits(2);
    if (!minute || !cursor.expect(':')) return std::nullopt;
    auto second = cursor.digits(2);
    if (!second) return std::nullopt;
    auto ms = read_fraction_ms(cursor);
    if (!ms) return std::nullopt;
    auto offset = read_offset_minutes(cursor);
    if (!offset || !cursor.at_end()) return std::nullopt;

    // Building the date does not check it; date.ok() below turns down a day such as 02-30 before
    // sys_days converts it.
    year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                        std::chrono::day{static_cast<unsigned>(*day)}};
    // A leap second (":60") is read as the last second of its minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    int whole_second = *second == 60 ? 59 : *second;

    auto day_ms = duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count();
    std::int64_t time_ms = ((std::int64_t{*hour} * 60 + *minute) * 60 + whole_second) * 1000 + *ms;
    // The fields are local time, so an eastern offset is subtracted: 09:00 at +09:00 is 00:00 UTC.
    return day_ms + time_ms - std::int64_t{*offset} * 60'000;
}

std::optional<std::int64_t> json_rfc3339_ms(const nlohmann::json& value) {
    // Checked first because get_ref throws on a value of another type.
    if (!value.is_string()) return std::nullopt;
    return parse_rfc3339_ms(value.get_ref<const std::string&>());
}

std::string format_rfc3339_ms(std::int64_t unix_ms) {
    sys_time<milliseconds> at{milliseconds{unix_ms}};
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: -1 ms
    // falls on 1969-12-31 at 23:59:59.999.
    auto day_point = floor<days>(at);
    year_month_day date{day_point};
    hh_mm_ss<milliseconds> time{at - day_point};
    auto whole = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             time.hours().count(), time.minutes().count(), time.seconds().count());
    auto ms = time.subseconds().count();
    if (ms != 0) whole += fmt::format(".{:03}", ms);
    return whole + "+00:00";
}

}  // namespace quorvel
