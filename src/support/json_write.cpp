/*
 * Writes both JSON kinds through one template, so the two overloads share the same dump settings.
 */
#include "support/json_write.hpp"

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

template <class Json>
std::string compact_text(const Json& value) {
    // A negative indent makes dump put everything on one line.
    constexpr int kCompact = -1;
    constexpr bool kEnsureAscii = false;
    return value.dump(kCompact, ' ', kEnsureAscii, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string to_json_text(const nlohmann::json& value) { return compact_text(value); }

std::string to_json_text(const nlohmann::ordered_json& value) { return compact_text(value); }

}  // namespace quorvel
