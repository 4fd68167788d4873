#pragma once
// RFC 3339 date-time text <-> Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t"/"z" and a space for
// "T" accepted) as Unix milliseconds; the fraction is cut to whole milliseconds.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// A JSON string holding an RFC 3339 time, as Unix milliseconds; anything else gives none.
std::optional<std::int64_t> json_rfc3339_ms(const nlohmann::json& value);

// Writes UTC with the offset "+00:00" and a ".mmm" fraction only when the
// milliseconds are not zero, e.g. "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00.250+00:00".
std::string format_rfc3339_ms(std::int64_t unix_ms);

}  // namespace quorvel
