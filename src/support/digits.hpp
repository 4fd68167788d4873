#pragma once
// Checks of ASCII digit runs, whatever the process locale (GTK sets one).

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvel::support {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when every byte is a digit; an empty text is true.
inline bool all_ascii_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_digit); }

// True when `text` is one or more digits and nothing else.
inline bool is_digit_run(std::string_view text) { return !text.empty() && all_ascii_digits(text); }

// True when `text` is digits only, from `least` to `most` of them.
inline bool is_digit_run(std::string_view text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most && all_ascii_digits(text);
}

// True when `text` is exactly `count` hexadecimal digits (either case).
inline bool is_hex_run(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), is_ascii_hex_digit);
}

// Whether a number text may start with one "+" before its digits.
enum class LeadingPlus { refused, allowed };

// The whole of `text` as an unsigned decimal integer: digits only (after one
// "+" where `plus` allows it); none for an empty text, any other character or
// a value that does not fit `T`.
template <std::unsigned_integral T>
std::optional<T> read_unsigned(std::string_view text, LeadingPlus plus = LeadingPlus::refused) {
    if (plus == LeadingPlus::allowed && text.starts_with('+')) text.remove_prefix(1);
    if (!is_digit_run(text)) return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace quorvel::support
