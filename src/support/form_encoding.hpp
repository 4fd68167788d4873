#pragma once
// application/x-www-form-urlencoded as browsers write it: letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" (upper-case hex).

#include <string>
#include <string_view>

#include "support/percent_encoding.hpp"

namespace quorvel::support {

inline void append_form_encoded(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                          c == '-' || c == '.' || c == '_';
        if (kept) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_percent_byte(out, c);
        }
    }
}

inline std::string form_encoded(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    append_form_encoded(out, text);
    return out;
}

// "name=value" pairs joined by "&", in the order the container holds them.
// `append(out, text)` writes each name and value: the encoding above unless
// another is given (a query written with "%20" for a space, for example).
template <class Pairs, class Append = void (*)(std::string&, std::string_view)>
std::string form_encoded_pairs(const Pairs& pairs, Append append = append_form_encoded) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        append(out, name);
        out.push_back('=');
        append(out, value);
    }
    return out;
}

}  // namespace quorvel::support
