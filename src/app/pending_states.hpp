#pragma once
// Stand-ins for the managed states of subsystems that are not in this build yet.
// (MainWindowStandbyState is the real one, in lifecycle.hpp.)
// Start-up registers the thirteen managed states in their fixed order; where a
// subsystem has not landed, the type below holds its place and carries only the
// fields start-up itself touches. Each is replaced by the real type of the same
// name when its subsystem lands (and the matching hook in pending_subsystems.cpp
// with it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/guarded.hpp"

namespace quorvel {
class NetworkTime;
}

namespace quorvel::app::pending {


}  // namespace quorvel::app::pending
