/*
 * Keeps one process-wide receiver behind a mutex and puts two window-checked commands in front of
 * it. A command tests the window label first, then takes a copy of the shared pointer under the
 * lock and calls the receiver once the lock is released. Stopping skips an empty pointer, while a
 * snapshot request turns it into an error.
 */
#include "stations/global_stations.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace quorvel::stations {
namespace {

std::mutex& receiver_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<GlobalStationReceiver>& installed_receiver() {
    // Never destroyed: station clients may still deliver while exit tears down statics.
    static auto* receiver = new std::shared_ptr<GlobalStationReceiver>();
    return *receiver;
}

// Returns a copy, so the caller's reference keeps the receiver alive through a slow call even when
// another thread installs a different one.
std::shared_ptr<GlobalStationReceiver> current_receiver() {
    std::lock_guard lock(receiver_mutex());
    return installed_receiver();
}

}  // namespace

void set_global_station_receiver(std::shared_ptr<GlobalStationReceiver> receiver) {
    std::lock_guard lock(receiver_mutex());
    installed_receiver() = std::move(receiver);
}

Status ensure_main_window_for_local_services(const std::string& window) {
    if (window != "main") return fail(kLocalServicesMainOnly);
    return {};
}

Result<nlohmann::ordered_json> get_direct_global_stations(const std::string& window) {
    if (auto allowed = ensure_main_window_for_local_services(window); !allowed) return std::move(allowed).take_error();
    auto receiver = current_receiver();
    if (!receiver) return fail(kReceiverUnavailable);
    return receiver->direct_station_snapshot();
}

Status stop_direct_global_stations(const std::string& window) {
    if (auto allowed = ensure_main_window_for_local_services(window); !allowed) return allowed;
    stop_global_station_receiver();
    return {};
}

void stop_global_station_receiver() {
    if (auto receiver = current_receiver()) receiver->stop();
}

}  // namespace quorvel::stations
