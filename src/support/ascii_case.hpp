#pragma once
// Case folding of A–Z only: protocol names, hosts, header names and file
// extensions compare this way, whatever the process locale says.

#include <algorithm>
#include <string>
#include <string_view>

namespace quorvel::support {

// `c` lowered when it is A–Z; every other byte unchanged.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A–Z lowered; other bytes (UTF-8 included) unchanged.
inline std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = lower_ascii(c);
    return lowered;
}

// True when `a` and `b` differ at most in the case of A–Z.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

}  // namespace quorvel::support
