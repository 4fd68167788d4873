#pragma once
// An optional value written into JSON: its value when it has one, else null.

#include <optional>

#include <nlohmann/json.hpp>

namespace quorvel::support {

// `Json` is `nlohmann::json` or `nlohmann::ordered_json`.
template <class Json = nlohmann::json, class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace quorvel::support
