/*
 * Cuts text into pieces at a separator and joins an origin to a path; the pieces are views into
 * the caller's text, which must outlive them.
 */
#include "services/path_pieces.hpp"

#include <algorithm>

namespace quorvel::services {

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        // Without a separator the count is npos and takes the rest, so empty text gives one empty
        // piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string join_origin(std::string_view origin, std::string_view path) {
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    std::string url(origin);
    if (path.empty() || path.front() != '/') url.push_back('/');
    url.append(path);
    return url;
}

}  // namespace quorvel::services
