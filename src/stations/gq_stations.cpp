/*
 * Serves the page's snapshot and stop commands from one process-wide client record. A request
 * drops a stopped or outdated record, starts a new client through the installed starter if none is
 * left, renews the request time that keeps the client thread alive, and builds JSON from whatever
 * data have arrived. It does not wait for the network, so the first answers usually list no
 * stations. Stopping sets a flag and shuts the socket down; the thread then finishes by itself.
 */
#include "stations/gq_stations.hpp"

#include <chrono>
#include <map>

#include "platform/descriptors.hpp"

namespace quorvel::stations {
namespace {

using nlohmann::json;

constexpr double kFreshAheadMs = 2000;
constexpr double kFreshAgeMs = 60000;

std::mutex& spawner_mutex() {
    static std::mutex mutex;
    return mutex;
}

GqStationWorkerSpawner& installed_spawner() {
    // Never destroyed, like the state below.
    static GqStationWorkerSpawner* spawner = new GqStationWorkerSpawner();
    return *spawner;
}

// Until the station subsystem's GQ client is part of the program, a connection
// reports that it cannot be made; the page shows the texts as the provider's state.
void report_client_unavailable(const std::shared_ptr<GqStationClient>& client) {
    auto data = client->data.lock_even_if_poisoned();
    data->status = "unavailable";
    data->error = "GlobalQuake client is not available in this build";
}

// The 0 makes a station without a sample time lose against one that has a positive time.
double sample_end_or_zero(const json& station) {
    auto found = station.find("sampleEndAt");
    if (found == station.end() || !found->is_number()) return 0;
    return found->get<double>();
}

// Stations without a text id all share the empty key, so the snapshot keeps one of them at most.
std::string physical_id_of(const json& station) {
    auto found = station.find("physicalId");
    if (found == station.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Drops the state's record: it is stopped and released; its thread may hold it a little longer.
void drop_client(GqStationState& state) {
    auto client = std::move(state.client);
    state.client.reset();
    if (client) stop_gq_station_socket(*client);
}

}  // namespace

Guarded<GqStationState>::Lock lock_gq_station_state() {
    // Never destroyed: the worker thread may still report while exit tears down statics.
    static Guarded<GqStationState>* state = new Guarded<GqStationState>();
    return state->lock_even_if_poisoned();
}

void set_gq_station_worker_spawner(GqStationWorkerSpawner spawner) {
    std::lock_guard lock(spawner_mutex());
    installed_spawner() = std::move(spawner);
}

// The starter is copied out and called after the mutex is released, so it may take its time or
// install another starter without blocking on this lock.
void spawn_gq_station_worker(std::shared_ptr<GqStationClient> client) {
    GqStationWorkerSpawner spawner;
    {
        std::lock_guard lock(spawner_mutex());
        spawner = installed_spawner();
    }
    if (spawner) {
        spawner(std::move(client));
    } else {
        report_client_unavailable(client);
    }
}

void stop_gq_station_socket(GqStationClient& client) {
    // The flag goes first: a thread woken by the shutdown then sees a stop and not a connection
    // failure. The descriptor is not closed here, as the client thread still owns the slot and
    // closes it.
    client.stop = true;
    std::lock_guard lock(client.socket_mutex);
    if (client.socket >= 0) platform::shutdown_socket(client.socket);
}

std::int64_t unix_time_ms() {
    using namespace std::chrono;
    auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

bool gq_client_reusable(std::int64_t last_request_ms, std::int64_t now_ms) {
    // A clock set back would give a negative span, so it counts as 0. A span of 14,999 ms is
    // reusable, 15,000 is not.
    const std::int64_t elapsed = now_ms > last_request_ms ? now_ms - last_request_ms : 0;
    return elapsed < kGqClientReuseMs;
}

std::string gq_station_status(const json& station, std::int64_t now_ms) {
    auto found = station.find("sampleEndAt");
    if (found == station.end() || !found->is_number()) return "waiting";
    // Negative when the sample is ahead of the clock: an age of -2000 or 60,000 is still "fresh",
    // -2001 or 60,001 is "stale".
    const double age = static_cast<double>(now_ms) - found->get<double>();
    return age >= -kFreshAheadMs && age <= kFreshAgeMs ? "fresh" : "stale";
}

nlohmann::ordered_json build_gq_station_snapshot(const GqStationData& data, std::int64_t now_ms) {
    // One station per physicalId, walking the indices upwards: the newest
    // sample wins, the lower index on a tie.
    std::map<std::string, const json*> chosen;
    if (data.ready) {
        for (const auto& [index, station] : data.stations) {
            if (!station.is_object()) continue;
            auto [held, inserted] = chosen.try_emplace(physical_id_of(station), &station);
            // The map is walked from the lowest index, and the strict comparison leaves the
            // earlier entry in place when times are equal.
            if (!inserted && sample_end_or_zero(station) > sample_end_or_zero(*held->second)) held->second = &station;
        }
    }
    auto stations = nlohmann::ordered_json::array();
    for (const auto& [_, station] : chosen) {
        // Works on a copy, since the status depends on the request time and must not be written
        // back to the shared table.
        json entry = *station;
        entry["status"] = gq_station_status(*station, now_ms);
        stations.push_back(nlohmann::ordered_json(entry));
    }
    nlohmann::ordered_json provider{{"id", "globalquake"},
                                    {"name", "GlobalQuake"},
                                    {"status", data.status},
                                    {"error", data.error ? nlohmann::ordered_json(*data.error) : nullptr}};
    return nlohmann::ordered_json{{"schemaVersion", 1},
                                  {"generatedAt", now_ms},
                                  {"stations", std::move(stations)},
                                  {"providers", nlohmann::ordered_json::array({std::move(provider)})}};
}

// The station state stays locked throughout, so two requests at once cannot each start a
// connection.
Result<nlohmann::ordered_json> get_gq_station_snapshot(const std::string& window,
                                                       const std::function<std::int64_t()>& now) {
    if (window != "main") return fail(kGqReceiveRefusal);
    auto state = lock_gq_station_state();
    if (state.poisoned()) return fail(kStationStateUnavailable);

    if (state->client && state->client->stop.load()) drop_client(*state);
    if (state->client && !gq_client_reusable(state->client->last_request_ms.load(), now())) drop_client(*state);
    if (!state->client) {
        auto client = std::make_shared<GqStationClient>(now());
        spawn_gq_station_worker(client);
        state->client = std::move(client);
    }

    const std::int64_t request_ms = now();
    // Renewing this time is what keeps the client thread from ending as idle, also for a record
    // that was reused.
    state->client->last_request_ms = request_ms;
    auto data = state->client->data.lock_even_if_poisoned();
    return build_gq_station_snapshot(*data, request_ms);
}

// Succeeds as well when there is no client, so it can be called repeatedly.
Status stop_gq_stations(const std::string& window) {
    if (window != "main") return fail(kGqStopRefusal);
    auto state = lock_gq_station_state();
    if (state.poisoned()) return fail(kStationStateUnavailable);
    drop_client(*state);
    return {};
}

}  // namespace quorvel::stations
