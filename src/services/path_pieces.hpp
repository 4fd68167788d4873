#pragma once
// Small text pieces of the public-data requests: splitting a name or path, and
// joining a configured origin with a fixed path.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::services {

// The pieces between separators, empty ones kept.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// `origin` followed by `path`, with one "/" between them however the origin ends.
std::string join_origin(std::string_view origin, std::string_view path);

}  // namespace quorvel::services
