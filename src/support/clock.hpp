#pragma once
// The plain system clock in Unix milliseconds. The network-corrected clock is
// `NetworkTime::corrected_now`; the two must not be mixed.

#include <cstdint>

namespace quorvel {

// Milliseconds since the Unix epoch from the system clock; 0 before 1970.
std::int64_t utc_now_ms();

}  // namespace quorvel
