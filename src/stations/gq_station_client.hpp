#pragma once
// The GQ station client thread: connects to the GQ primary or backup server in
// turn, performs the handshake asking for station data, requests the station
// list, keeps the connection alive with heartbeats and folds every station
// packet into its client's station table. It ends when the client is stopped
// or nobody asked for a snapshot for 15 s.
//
// Locks: the thread takes one of its client's locks at a time (data or socket
// slot) and never the process-wide station state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stations/gq_object_stream.hpp"
#include "stations/gq_stations.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::size_t kGqMaxStationBatch = 256;
inline constexpr std::size_t kGqMaxStations = 16'000;
inline constexpr const char* kGqProviderName = "GlobalQuake · 开发者补充";

struct GqClientSettings {
    // "host:port" of the primary and the backup server; attempts alternate, primary first.
    std::vector<std::string> servers;
    std::size_t max_addresses = 4;
    std::chrono::milliseconds connect_timeout{6000};
    std::chrono::milliseconds read_timeout{12000};
    std::chrono::milliseconds write_timeout{6000};
    std::int64_t heartbeat_ms = 5000;
    std::int64_t request_spacing_ms = 5000;
    // One step of the back-off wait; min(attempt, 6) x 20 steps follow an attempt.
    std::chrono::milliseconds backoff_step{100};
};

// The servers of the endpoint table's "globalquake" entry.
GqClientSettings gq_client_settings_from_endpoints();

// The thread body; returns when the client is stopped or idle.
void gq_station_client_loop(const std::shared_ptr<GqStationClient>& client, const GqClientSettings& settings);

// Installs the client thread as the starter of new GQ connections.
void install_gq_station_client(GqClientSettings settings);

// The directory identity of a station packet: mostSigBits then leastSigBits of
// its `stationsIndexing` UUID.
std::optional<std::string> read_stations_indexing(const GqValue& packet);

// Applies one received packet to the state at Unix milliseconds `now`; an error
// text ends the connection.
Status gq_handle_station_packets(GqStationData& state, const GqValue& packet, std::int64_t now);

}  // namespace quorvel::stations
