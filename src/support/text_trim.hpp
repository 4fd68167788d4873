#pragma once

#include <string_view>

namespace quorvel::support {

// `text` without leading spaces and tabs, and without trailing spaces, tabs and
// carriage returns (lines of files that may have been written on Windows).
inline std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace quorvel::support
