#pragma once
// The travel-time coefficient table: polynomial fits of the JMA2001 travel-time
// table, 284 rows of 6 coefficients in four blocks of 71 source depths (0 to 700 km
// in steps of 10 km). Blocks 0 and 1 turn a travel time into a hypocentral
// distance (P, S); blocks 2 and 3 a hypocentral distance into a travel time
// (P, S). It ships inside the program as JSON text and is parsed once per
// process; the estimation script reads it as its list 7.

#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvel::hypocentre {

inline constexpr std::size_t kJmaCoefficientCount = 1704;

// The parsed table, loaded on the first call (guarded by a once-flag) and shared
// read-only afterwards. A table that does not parse throws `SrevAbort` with
// "checked-in JMA coefficients" and the parser's message.
const std::vector<double>& jma_travel_time_coefficients();

// Parses a coefficient text: a JSON array of numbers, white space only after it.
Result<std::vector<double>> parse_jma_coefficients(std::string_view text);

// The embedded text, as it ships.
std::string_view embedded_jma_coefficients_text();

}  // namespace quorvel::hypocentre
