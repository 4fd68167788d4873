#pragma once
// The system's random source (getrandom), for keys, nonces and tokens.

#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace quorvel::platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills every byte, or fails and leaves the contents unspecified.
    virtual Status fill(std::span<std::uint8_t> bytes) = 0;
};

RandomSource& system_random();

// `count` random bytes from `source`.
Result<std::string> random_bytes(RandomSource& source, std::size_t count);

}  // namespace quorvel::platform
