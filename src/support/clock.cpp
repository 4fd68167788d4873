/*
 * Reads the adjustable system clock, so a later call can return a smaller value.
 */
#include "support/clock.hpp"

#include <chrono>

namespace quorvel {

std::int64_t utc_now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace quorvel
