#include "support/strong_mark.hpp"

#include <array>

namespace quorvel::support {

std::string normalize_strong_mark(std::string_view text) {
    // Both marks are three-byte UTF-8 sequences; a match can never start inside
    // another character because UTF-8 lead bytes differ from continuation bytes.
    static constexpr std::array<std::string_view, 2> kStrongMarks = {"強", "强"};
    std::string normalized;
    normalized.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (std::string_view mark : kStrongMarks) {
            if (text.substr(at, mark.size()) == mark) {
                normalized += '+';
                at += mark.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) normalized += text[at++];
    }
    return normalized;
}

}  // namespace quorvel::support
