/*
 * Gives the script's dynamic values their behaviour: how a value reads as a number, a text or a
 * boolean, how two values compare, and how lists and letters are indexed from 1. Item reads,
 * writes and letter picks turn the script's index into a zero-based position, and a position
 * outside the range yields an empty text or drops the write instead of failing. A bad list number
 * or list name throws `SrevAbort`, while an exhausted budget comes back as a failed `Status`. The
 * lists, the random state and the operation counter live in the `SrevState` passed in, so a run is
 * repeatable only if its calls keep their order.
 */
#include "hypocentre/srev_runtime.hpp"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "hypocentre/jma2001_coefficients.hpp"
#include "support/ascii_case.hpp"
#include "support/decimal_number.hpp"
#include "support/digits.hpp"
#include "support/text_trim.hpp"

namespace quorvel::hypocentre {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Longest positional form of a double: the smallest subnormal is "0." followed by
// 323 zeros and the digit 5, the largest finite number 309 digits.
using NumberText = std::array<char, 400>;

// Length of the UTF-8 sequence led by `lead`; a stray byte counts as one character.
std::size_t sequence_length(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF) and leads from 0xF8 up both end at length 1, so a scan
    // advances by at least one byte.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The code point at `at` and its length; a malformed sequence is one unknown character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = sequence_length(lead);
    // The length check keeps a sequence cut off by the end of the text from being read past it.
    if (length == 1 || at + length > text.size()) return {lead < 0x80 ? lead : 0xFFFD, 1};
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        // Only the lead byte is consumed here, so the scan resumes at the byte that broke the
        // sequence and can still decode it as a character of its own.
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

// Writes a finite, non-zero number positionally from its shortest round-trip digits.
std::size_t write_positional(double value, char* out) {
    std::array<char, 40> scientific{};
    auto [end, error] = std::to_chars(scientific.data(), scientific.data() + scientific.size(), value,
                                      std::chars_format::scientific);
    (void)error;
    std::string_view form(scientific.data(), static_cast<std::size_t>(end - scientific.data()));
    std::size_t length = 0;
    if (form.front() == '-') {
        out[length++] = '-';
        form.remove_prefix(1);
    }
    const auto e_at = form.find('e');
    std::string digits;
    for (char c : form.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    auto exponent_text = form.substr(e_at + 1);
    // `from_chars` rejects a leading plus sign and would leave the exponent at 0.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int count = static_cast<int>(digits.size());
    // 0.00125 arrives as 1.25e-03: digits "125", exponent -3, so two zeros follow the point before
    // the digits.
    if (exponent < 0) {
        out[length++] = '0';
        out[length++] = '.';
        for (int i = 0; i < -exponent - 1; ++i) out[length++] = '0';
        for (char c : digits) out[length++] = c;
    } else if (exponent >= count - 1) {
        // Whole numbers are padded up to their magnitude: 1.5e+03 has digits "15" and exponent 3,
        // so two zeros are added to give 1500.
        for (char c : digits) out[length++] = c;
        for (int i = 0; i < exponent - (count - 1); ++i) out[length++] = '0';
    } else {
        // The point goes after digit number `exponent`, counted from zero: 1.2345e+02 becomes
        // 123.45. Digits always remain after it, because the branch above took the whole numbers.
        for (int i = 0; i < count; ++i) {
            out[length++] = digits[static_cast<std::size_t>(i)];
            if (i == exponent) out[length++] = '.';
        }
    }
    return length;
}

// The result may point into `buffer`, so the buffer must outlive the view. Zero and the non-finite
// values are answered here because `write_positional` relies on a mantissa and an exponent.
std::string_view number_text(double value, NumberText& buffer) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return {buffer.data(), write_positional(value, buffer.data())};
}

// The text of a value without copying texts; numbers are written into `buffer`.
std::string_view text_view(const SrevValue& value, NumberText& buffer) {
    switch (value.kind()) {
        case SrevValue::Kind::text: return value.text();
        case SrevValue::Kind::boolean: return value.bool_payload() ? "true" : "false";
        case SrevValue::Kind::empty: return "";
        case SrevValue::Kind::number: return number_text(value.number_payload(), buffer);
    }
    return "";
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}


// Full Unicode lower-casing, final sigma included.
std::string unicode_lower(std::string_view text) {
    auto folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    folded.toLower(icu::Locale::getRoot());
    std::string out;
    folded.toUTF8String(out);
    return out;
}

// Bytes compare as unsigned, which for valid UTF-8 is the same as code point order.
int byte_order(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Whether the text of a value is empty, without writing numbers out.
bool has_empty_text(const SrevValue& value) {
    switch (value.kind()) {
        case SrevValue::Kind::text: return value.text().empty();
        case SrevValue::Kind::empty: return true;
        default: return false;
    }
}

// Ignores case and returns -1, 0 or 1. An empty text sorts before everything else and equals only
// another empty one.
int compare_as_text(const SrevValue& a, const SrevValue& b) {
    // Comparing with the empty text is the script's test for an unused slot.
    if (has_empty_text(a) || has_empty_text(b)) {
        if (has_empty_text(a) && has_empty_text(b)) return 0;
        return has_empty_text(a) ? -1 : 1;
    }
    NumberText buffer_a;
    NumberText buffer_b;
    const auto text_a = text_view(a, buffer_a);
    const auto text_b = text_view(b, buffer_b);
    // For ASCII this gives the same order as the Unicode path below, without building lowered
    // copies.
    if (is_ascii(text_a) && is_ascii(text_b)) {
        const std::size_t common = std::min(text_a.size(), text_b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto x = static_cast<unsigned char>(support::lower_ascii(text_a[i]));
            const auto y = static_cast<unsigned char>(support::lower_ascii(text_b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
        return text_a.size() == text_b.size() ? 0 : (text_a.size() < text_b.size() ? -1 : 1);
    }
    return byte_order(unicode_lower(text_a), unicode_lower(text_b));
}

// Blank text counts as no number here, although `srev_raw_number` reads it as 0. This keeps an
// unused slot distinct from zero: 0 against "" falls through to the text comparison and gives 1,
// not 0.
double comparison_number(const SrevValue& value) {
    if (value.kind() == SrevValue::Kind::text && support::trim_unicode_space(value.text()).empty()) return kNaN;
    return srev_raw_number(value);
}

std::vector<SrevValue>& list_at(SrevState& state, std::size_t list_index) {
    if (list_index >= kSrevListCount) throw SrevAbort("list index " + std::to_string(list_index) + " out of range");
    return state.lists[list_index];
}

const std::vector<SrevValue>& list_at(const SrevState& state, std::size_t list_index) {
    if (list_index >= kSrevListCount) throw SrevAbort("list index " + std::to_string(list_index) + " out of range");
    return state.lists[list_index];
}

// A position as an unsigned integer, saturating: a huge index is out of range.
std::uint64_t saturated_position(double p) {
    // The literal rounds to 2^64 as a double, and converting a value that large to 64 bits would
    // be undefined. Callers return on negative positions before coming here.
    if (p >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(p);
}

std::size_t named_list(std::string_view name) {
    auto index = srev_list_index(name);
    if (!index) throw SrevAbort("source list");
    return *index;
}

}  // namespace

SrevState new_srev_state() { return SrevState{}; }

// The empty kind gives NaN but a blank text gives 0, and text that does not read as a decimal
// gives NaN.
double srev_raw_number(const SrevValue& value) {
    switch (value.kind()) {
        case SrevValue::Kind::number: return value.number_payload();
        case SrevValue::Kind::boolean: return value.bool_payload() ? 1 : 0;
        case SrevValue::Kind::empty: return kNaN;
        case SrevValue::Kind::text: {
            const auto trimmed = support::trim_unicode_space(value.text());
            if (trimmed.empty()) return 0;
            return support::read_decimal(trimmed).value_or(kNaN);
        }
    }
    return kNaN;
}

double srev_text_number(const SrevValue& value) { return srev_raw_number(value); }

void srev_abort_on_slot(std::size_t slot) {
    throw SrevAbort("variable slot " + std::to_string(slot) + " out of range");
}

bool srev_to_bool(const SrevValue& value) {
    switch (value.kind()) {
        case SrevValue::Kind::boolean: return value.bool_payload();
        case SrevValue::Kind::empty: return false;
        case SrevValue::Kind::number: {
            const double x = value.number_payload();
            return !(x == 0 || std::isnan(x));
        }
        case SrevValue::Kind::text: {
            const auto text = value.text();
            if (text.empty() || text == "0") return false;
            // Only the exact text "0" and "false" in any case are false among non-empty texts, so
            // "0.0" is true although the number 0.0 is false.
            if (text.size() == 5 && is_ascii(text)) return !support::equals_ignoring_ascii_case(text, "false");
            return is_ascii(text) || unicode_lower(text) != "false";
        }
    }
    return false;
}

std::string srev_to_text(const SrevValue& value) {
    NumberText buffer;
    return std::string(text_view(value, buffer));
}

// Both sides must read as numbers for a numeric comparison. "10" against "9" gives 1, but "10"
// against "9a" compares as text and gives -1.
int srev_compare(const SrevValue& a, const SrevValue& b) {
    const double x = comparison_number(a);
    const double y = comparison_number(b);
    if (!std::isnan(x) && !std::isnan(y)) return x < y ? -1 : (x > y ? 1 : 0);
    return compare_as_text(a, b);
}

SrevValue srev_clone(const SrevValue& value) { return value; }

SrevValue srev_item_of(const SrevState& state, std::size_t list_index, const SrevValue& index) {
    const auto& items = list_at(state, list_index);
    double p = 0;
    // On an empty list this gives -1, which ends as the empty text below.
    if (index.kind() == SrevValue::Kind::text && index.text() == "last") {
        p = static_cast<double>(items.size()) - 1;
    } else {
        // Fractions round down before the shift to zero-based, so 2.9 reads the second item and
        // 0.5 reads nothing.
        p = std::floor(srev_number(index)) - 1;
    }
    // With the offset on, index 7 reads the first coefficient and indexes up to 6 give the empty
    // text. `srev_replace_item` applies no such shift.
    if (state.coefficient_offset && list_index == list::kCoefficients) p -= 6;
    if (p < 0) return SrevValue::literal("");
    const std::uint64_t position = saturated_position(p);
    // The built-in table stands in only while the state's own coefficient list is empty; once that
    // list holds items, they are read instead.
    if (list_index == list::kCoefficients && items.empty()) {
        const auto& table = jma_travel_time_coefficients();
        if (position < table.size()) return SrevValue::number(table[position]);
        return SrevValue::literal("");
    }
    if (position < items.size()) return items[position];
    return SrevValue::literal("");
}

// Replaces an existing item only. The list never grows, and "last" has no special meaning here.
void srev_replace_item(SrevState& state, std::size_t list_index, const SrevValue& index, SrevValue value) {
    auto& items = list_at(state, list_index);
    const double p = std::floor(srev_number(index)) - 1;
    if (p < 0) return;
    const std::uint64_t position = saturated_position(p);
    if (position < items.size()) items[position] = std::move(value);
}

SrevValue srev_letter_of(const SrevValue& value, const SrevValue& index) {
    // Truncation runs toward zero, unlike the floor used for list items: index 0.5 becomes -0.5,
    // then zero, and picks the first letter, while index 0 gives the empty text.
    const double q = std::trunc(srev_number(index) - 1);
    if (q < 0) return SrevValue::literal("");
    NumberText buffer;
    const auto text = text_view(value, buffer);
    std::uint64_t skip = saturated_position(q);
    std::size_t at = 0;
    // Letters are code points, not bytes, so reaching one means walking the text from its start.
    while (at < text.size() && skip > 0) {
        at += decode_at(text, at).second;
        --skip;
    }
    if (at >= text.size()) return SrevValue::literal("");
    return SrevValue::owned_text(std::string(text.substr(at, decode_at(text, at).second)));
}

// The position of a name in `kSrevListNames` is also its index into `state.lists`, so the two must
// keep the same order.
std::optional<std::size_t> srev_list_index(std::string_view name) {
    for (std::size_t i = 0; i < kSrevListNames.size(); ++i) {
        if (kSrevListNames[i] == name) return i;
    }
    return std::nullopt;
}

void set_srev_list(SrevState& state, std::string_view name, std::vector<SrevValue> values) {
    state.lists[named_list(name)] = std::move(values);
}

void set_srev_list_item(SrevState& state, std::string_view name, const SrevValue& index, SrevValue value) {
    srev_replace_item(state, named_list(name), index, std::move(value));
}

std::vector<SrevValue> srev_fill_list(const SrevValue& value, std::size_t count) {
    return std::vector<SrevValue>(count, value);
}

double srev_number_list_item_1(const SrevState& state, double index) {
    return srev_number(srev_item_of(state, list::kDetection, SrevValue::number(index)));
}


double srev_pick_random(SrevState& state, const SrevValue& a, const SrevValue& b) {
    // A 32-bit xorshift step. Each call advances the state exactly once, even when both bounds are
    // equal, so adding or removing a call shifts every later draw. A zero state would stay zero,
    // so the seed must be non-zero.
    std::uint32_t s = state.random_state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state.random_state = s;
    const double x = srev_number(a);
    const double y = srev_number(b);
    const double low = std::min(x, y);
    const double high = std::max(x, y);
    // Dividing by 2^32 keeps `u` below 1, so the whole-number draw cannot exceed `high`.
    const double u = static_cast<double>(s) / 4294967296.0;
    // Whole bounds draw whole numbers with both ends included: 1 to 6 with u = 0.5 gives floor(3)
    // + 1 = 4. A fractional bound makes the draw continuous: 0.5 to 2 gives 1.25.
    if (low == std::floor(low) && high == std::floor(high)) return std::floor((high - low + 1) * u) + low;
    return (high - low) * u + low;
}

Status srev_tick(SrevState& state) {
    // The count rises before the test, so the call that reaches the budget exactly still succeeds
    // and the next one fails.
    if (++state.operation_counter > kSrevOperationBudget) return fail(std::string(kOperationBudgetExceeded));
    return {};
}

// Halves go upward, so -2.5 gives -2 where `std::round` would give -3.
double srev_round(double x) { return std::floor(x + 0.5); }

}  // namespace quorvel::hypocentre
