#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel::support {

// Space, tab, line feed, vertical tab, form feed and carriage return: the C
// locale's white space, read the same way whatever the process locale.
inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the code point `c` is Unicode white space (the White_Space property:
// the six ASCII spaces above, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000).
inline bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// `text` without the leading bytes for which `drop(byte)` is true.
template <class Predicate>
std::string_view trim_front_if(std::string_view text, Predicate drop) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    return text;
}

// `text` without the trailing bytes for which `drop(byte)` is true.
template <class Predicate>
std::string_view trim_back_if(std::string_view text, Predicate drop) {
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

// `text` without the leading and trailing bytes for which `drop(byte)` is true.
template <class Predicate>
std::string_view trim_if(std::string_view text, Predicate drop) {
    return trim_back_if(trim_front_if(text, drop), drop);
}

// `text` without the leading and trailing bytes that `set` holds (a NUL byte
// counts when the view holds one: `std::string_view(" \0", 2)`).
inline std::string_view trim_bytes(std::string_view text, std::string_view set) {
    return trim_if(text, [set](char c) { return set.find(c) != std::string_view::npos; });
}

// `text` without leading and trailing ASCII white space.
inline std::string_view trim_ascii_space(std::string_view text) { return trim_if(text, is_ascii_space); }

// `text` without leading spaces and tabs, and without trailing spaces, tabs and
// carriage returns (lines of files that may have been written on Windows).
inline std::string_view trim_line(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return trim_back_if(trim_front_if(text, blank), [&](char c) { return blank(c) || c == '\r'; });
}

// The byte length of the Unicode white-space character that starts `text`, or 0
// when it starts with anything else. The set is Unicode's White_Space property:
// the six ASCII spaces above, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000, matched as well-formed UTF-8 bytes.
inline std::size_t unicode_space_length_at_start(std::string_view text) {
    static constexpr std::array<std::string_view, 19> kMultiByte = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (text.empty()) return 0;
    if (is_ascii_space(text.front())) return 1;
    if (static_cast<unsigned char>(text.front()) < 0x80) return 0;
    for (std::string_view space : kMultiByte) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

// The byte length of the Unicode white-space character that ends `text`, or 0.
inline std::size_t unicode_space_length_at_end(std::string_view text) {
    // Every white-space character is at most three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        if (unicode_space_length_at_start(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

// `text` without leading and trailing Unicode white space (the set above).
inline std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t length = unicode_space_length_at_start(text)) text.remove_prefix(length);
    while (std::size_t length = unicode_space_length_at_end(text)) text.remove_suffix(length);
    return text;
}

}  // namespace quorvel::support
