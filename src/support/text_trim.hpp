#pragma once

#include <string_view>

namespace quorvel::support {

// Space, tab, line feed, vertical tab, form feed and carriage return: the C
// locale's white space, read the same way whatever the process locale.
inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing ASCII white space.
inline std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// `text` without leading spaces and tabs, and without trailing spaces, tabs and
// carriage returns (lines of files that may have been written on Windows).
inline std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace quorvel::support
