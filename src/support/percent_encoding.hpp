#pragma once
// Percent-encoding of URL parts as browsers' URL parsers write them: C0
// controls, space, every byte from 0x7F on and the set's own characters become
// "%XX" (upper-case hex); every other byte stays.

#include <string>
#include <string_view>

namespace quorvel::support {

// "%XX" of one byte.
inline void append_percent_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// The query set (`"`, `#`, `<`, `>`), the special-scheme query set (the query
// set and `'`) and the path set (the query set and `?`, `` ` ``, `{`, `}`).
enum class PercentSet { query, special_query, path };

inline bool is_percent_encoded(unsigned char c, PercentSet set) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>') return true;
    switch (set) {
        case PercentSet::query: return false;
        case PercentSet::special_query: return c == '\'';
        case PercentSet::path: return c == '?' || c == '`' || c == '{' || c == '}';
    }
    return false;
}

inline void append_percent_encoded(std::string& out, std::string_view text, PercentSet set) {
    for (unsigned char c : text) {
        if (is_percent_encoded(c, set)) {
            append_percent_byte(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

inline std::string percent_encoded(std::string_view text, PercentSet set) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text, set);
    return out;
}

}  // namespace quorvel::support
