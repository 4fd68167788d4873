#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvel::support {

// The member `name` of `object`, or nullptr when `object` is not an object or lacks it.
inline const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace quorvel::support
