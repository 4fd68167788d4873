#pragma once
// The direct global-station receiver: an outside program shipped beside this one
// ("global-stations-runtime/receiver/receiver.exe"). It is started on the main
// page's first request, announces its loopback HTTP port on its first output line
// ("QUORVEL_READY <port>"), and answers "/snapshot?view=map" with the station
// document the page draws; the document is passed on unchanged.
//
// One supervisor thread per receiver polls every 200 ms: it learns the port from
// the reader thread, records a failure (no valid ready line, 60 s without one,
// the process ending by itself), and stops the receiver after 20 s without a
// request. A recorded failure is answered once by the next request, which drops
// that receiver; the request after it starts a new one.
//
// Locks: the receiver slot, then a receiver's error lock. The supervisor never
// takes the slot; stopping takes only the child lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/process_spawner.hpp"
#include "stations/global_station_output.hpp"
#include "stations/global_stations.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kReceiverStateUnavailable = "台站状态不可用";
inline constexpr const char* kReceiverMissing = "缺少内置全球台站接收器，请重新构建桌面客户端。";
inline constexpr const char* kReceiverStopped = "本机台站接收器已停止，正在重新连接";

struct GlobalStationReceiverSettings {
    // The folder of the running executable.
    std::function<Result<std::filesystem::path>()> resource_folder;
    // The program's local data folder.
    std::function<Result<std::filesystem::path>()> local_data_folder;
    platform::ProcessSpawner* spawner = nullptr;
    std::chrono::milliseconds poll_interval{200};
    std::chrono::milliseconds ready_timeout{60000};
    std::int64_t idle_ms = 20000;
    std::chrono::milliseconds connect_timeout{1000};
    std::chrono::milliseconds fetch_timeout{6000};
};

// The settings of the running program: its own folders and process spawner.
GlobalStationReceiverSettings global_station_receiver_settings();

// One receiver process and what its supervisor learnt of it.
struct GlobalStationReceiverRecord {
    explicit GlobalStationReceiverRecord(std::int64_t now_ms) : lastRequestAt(now_ms) {}

    Guarded<std::optional<std::string>> error;
    std::atomic<std::int64_t> lastRequestAt;
    Guarded<std::unique_ptr<platform::ChildProcess>> child;
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> stopRequested{false};
};

class DirectGlobalStationReceiver final : public GlobalStationReceiver {
public:
    explicit DirectGlobalStationReceiver(GlobalStationReceiverSettings settings);
    ~DirectGlobalStationReceiver() override;

    Result<nlohmann::ordered_json> direct_station_snapshot() override;
    void stop() override;

private:
    Result<std::shared_ptr<GlobalStationReceiverRecord>> start_receiver();

    GlobalStationReceiverSettings settings_;
    Guarded<std::shared_ptr<GlobalStationReceiverRecord>> slot_;
};

// The receiver's executable below the resource folder.
std::filesystem::path global_station_receiver_executable(const std::filesystem::path& resource_folder);

// The answer while the receiver has not announced its port yet.
nlohmann::ordered_json direct_stations_placeholder(std::int64_t now_ms);

// GET http://127.0.0.1:<port>/snapshot?view=map: the document, or the user's
// message for what went wrong.
Result<nlohmann::ordered_json> fetch_receiver_snapshot(std::uint16_t port, const GlobalStationReceiverSettings& settings);

// Stops the process of `record` and waits for it; the record stays stopped.
void stop_receiver_process(GlobalStationReceiverRecord& record);

// Installs the receiver as the one the commands use.
void install_global_station_receiver(GlobalStationReceiverSettings settings);

}  // namespace quorvel::stations
