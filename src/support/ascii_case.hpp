#pragma once

#include <string>
#include <string_view>

namespace quorvel::support {

// `text` with A–Z lowered; other bytes (UTF-8 included) unchanged.
inline std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace quorvel::support
