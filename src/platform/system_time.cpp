/*
 * Reads the wall clock and the steady clock through one stateless object that all callers of
 * system_time() share.
 */
#include "platform/system_time.hpp"

#include <time.h>

namespace quorvel::platform {
namespace {

class RealSystemTime final : public SystemTime {
public:
    std::int64_t unix_ms() const override {
        timespec now{};
        if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
        // Whole milliseconds only: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const SystemTime& system_time() {
    static const RealSystemTime time;
    return time;
}

}  // namespace quorvel::platform
