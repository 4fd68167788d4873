#pragma once
// The precise system time and the monotonic clock, behind an interface so that
// start-up can be run with a fixed time in tests.

#include <chrono>
#include <cstdint>

namespace quorvel::platform {

class SystemTime {
public:
    virtual ~SystemTime() = default;
    // Milliseconds since the Unix epoch, remainder dropped; 0 before 1970.
    virtual std::int64_t unix_ms() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

const SystemTime& system_time();

}  // namespace quorvel::platform
