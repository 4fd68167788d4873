/*
 * Reads a whole text as a double, taking plain decimals and the words inf, infinity and nan in
 * either case. The words are tried first, then a strict syntax check decides what may reach
 * std::from_chars, which would otherwise accept more spellings and stop quietly at trailing text.
 * Values beyond the double range are not errors: the digits and exponent are examined to settle on
 * zero or infinity. The sign is set aside at the start and applied at the end.
 */
#include "support/decimal_number.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "support/digits.hpp"

namespace quorvel::support {
namespace {

// Returns `at` unchanged when no digit stands there, which is how the exponent check notices a
// missing number.
std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_ascii_digit(text[at])) ++at;
    return at;
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// `word` is lower case.
bool is_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i]) return false;
    }
    return true;
}

// Whether a plain decimal number (sign dropped or kept) is smaller than one in
// magnitude, from its digits and exponent alone: what from_chars leaves out when
// the value is beyond the double range.
bool is_below_one(std::string_view number) {
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) number.remove_prefix(1);
    const auto exponent_at = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view text = number.substr(exponent_at + 1);
        const bool negative = !text.empty() && text[0] == '-';
        // from_chars refuses a leading plus, so the sign is taken off and only the magnitude is
        // read.
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exponent);
        if (error == std::errc::result_out_of_range) return negative;
        if (negative) exponent = -exponent;
    }
    // Texts read here are far shorter than this; an exponent this far out decides alone.
    constexpr long long kFarExponent = 1'000'000;
    if (exponent > kFarExponent || exponent < -kFarExponent) return exponent < 0;
    const auto point = mantissa.find('.');
    std::string_view integer = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    while (!integer.empty() && integer[0] == '0') integer.remove_prefix(1);
    // The order is the decimal point's place relative to the first nonzero digit: 2 for "12.5", 0
    // for "0.5", -1 for "0.05". Adding the exponent gives the order of the whole value, and below
    // one means 0 or less: "12.5e-2" gives 2 - 2 = 0, and 0.125 is indeed below one.
    long long order = static_cast<long long>(integer.size());
    if (integer.empty()) {
        const auto first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos) return true;
        order = -static_cast<long long>(first);
    }
    return order + exponent <= 0;
}

}  // namespace

bool is_plain_decimal(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && is_sign(text[at])) ++at;
    const std::size_t integer_end = skip_digits(text, at);
    std::size_t digits = integer_end - at;
    at = integer_end;
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction_end = skip_digits(text, at + 1);
        digits += fraction_end - at - 1;
        at = fraction_end;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "e5" do
    // not.
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && is_sign(text[at])) ++at;
        const std::size_t exponent_end = skip_digits(text, at);
        if (exponent_end == at) return false;
        at = exponent_end;
    }
    return at == text.size();
}

std::optional<double> read_decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view unsigned_text = text;
    if (!unsigned_text.empty() && is_sign(unsigned_text.front())) unsigned_text.remove_prefix(1);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (is_word(unsigned_text, "inf") || is_word(unsigned_text, "infinity"))
        return negative ? -infinity : infinity;
    if (is_word(unsigned_text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Tests the text with its sign: without it, "+-5" would have lost its plus and passed as "-5".
    if (!is_plain_decimal(text)) return std::nullopt;
    // from_chars takes no sign of its own here: the sign is applied below.
    double value = 0;
    auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    if (end != unsigned_text.data() + unsigned_text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves `value` untouched when out of range, so the result is chosen here:
        // "1e-400" has order 1 - 400 = -399 and becomes 0, "1e400" has order 401 and becomes
        // infinity.
        value = is_below_one(unsigned_text) ? 0.0 : infinity;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    // Negating also keeps the sign of zero: "-0" and "-1e-400" both give -0.0.
    return negative ? -value : value;
}

}  // namespace quorvel::support
