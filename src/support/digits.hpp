#pragma once
// Checks of ASCII digit runs, whatever the process locale (GTK sets one).

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quorvel::support {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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

}  // namespace quorvel::support
