#pragma once
// The lanes of the runtime's blocking work (see support/runtime.hpp): one for
// quick local work, and one bounded pool for each family of long network waits.

#include <cstddef>
#include <cstdint>

namespace quorvel {

enum class BlockingLane : std::uint8_t {
    general,         // quick local work
    public_data,     // public data fetches (JMA files, EQ level, EEW history, site data)
    local_requests,  // weather, observation and language-model requests of the local services
    setup,           // the weather and language-model set-up commands (one lock between them)
    speech,          // cloud text-to-speech
    downloads,       // the installer download
    probes,          // station discovery and network-time synchronisation
    dmdata,          // DMDATA actions that reach the service
};
inline constexpr std::size_t kBlockingLaneCount = 8;

}  // namespace quorvel
