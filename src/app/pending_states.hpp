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

struct CloudTtsState {};
// Playbacks are keyed by the calling window's label and the playback id; each
// player thread watches its shared stop flag. A destroyed window's playbacks are
// stopped by setting those flags under the state's lock.
struct AppAudioState {
    using PlaybackKey = std::pair<std::string, std::string>;
    Guarded<std::map<PlaybackKey, std::shared_ptr<std::atomic<bool>>>> playbacks;
};

struct LightweightConfig {
    bool enabled = false;
};

struct LightweightModeState {
    std::mutex config_lock;
    LightweightConfig config;
    std::atomic<bool> front_end_state{false};
    std::atomic<bool> poller_started{false};
    std::atomic<bool> background_alerting{false};
};

struct EewNotificationState {
    std::mutex lock;
    bool enabled = false;
    std::vector<std::string> sources;
};

struct Dmdata {
    std::mutex lock;
    bool has_key = false;
};

struct StationReactionDetector {};

}  // namespace quorvel::app::pending
