#pragma once
// The direct global-station receiver: a child process that receives station data
// of the global network and answers snapshots of it. The main page asks for a
// snapshot and stops the receiver; the program stops it when it exits.
//
// The receiver itself is installed by the station subsystem (or a test fake);
// until one is installed, a snapshot request answers that it is unavailable and
// stopping does nothing.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kLocalServicesMainOnly = "本机服务只允许主窗口访问";
inline constexpr const char* kReceiverUnavailable = "global-station receiver is not available in this build";

class GlobalStationReceiver {
public:
    virtual ~GlobalStationReceiver() = default;
    // Starts the receiver process when needed and answers its station document
    // as the receiver wrote it (members in its order), a placeholder while it
    // starts, or the failure text.
    virtual Result<nlohmann::ordered_json> direct_station_snapshot() = 0;
    // Ends the receiver process when one runs.
    virtual void stop() = 0;
};

// Installs the receiver (null: none).
void set_global_station_receiver(std::shared_ptr<GlobalStationReceiver> receiver);

// "本机服务只允许主窗口访问" for every window but "main".
Status ensure_main_window_for_local_services(const std::string& window);

// Command bodies; `window` is the calling window's label.
Result<nlohmann::ordered_json> get_direct_global_stations(const std::string& window);
Status stop_direct_global_stations(const std::string& window);

// Stops the receiver process when one runs; used on exit as well.
void stop_global_station_receiver();

}  // namespace quorvel::stations
