#pragma once
// Compact JSON text as the program writes it: object keys in ascending byte order
// for `nlohmann::json`, declared order for `nlohmann::ordered_json`, numbers in
// shortest round-trip form (a float keeps its ".0"), no insignificant white space.
// Invalid UTF-8 inside strings is written as U+FFFD instead of failing.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace quorvel
