#pragma once
// The shared state of the user's own station: where it is (address), what it is
// (sensor response and identity), whether it should be connected (enabled), what
// it last measured (status), and the recent samples the pages draw (waveform and
// block ring).
//
// Contract:
// - One monitor lives for the whole run; the command handlers and the stream
//   worker share it by reference counting.
// - Each of its parts has its own reader-writer lock and no operation holds two of
//   them at once. `enabled` and `generation` are atomics read without a lock.
// - Every change of configuration and every connect or disconnect advances the
//   generation before anything else, so a worker that remembers the generation it
//   connected under writes nothing once it moved on (see the `*_if_current`
//   operations, which check before and again after taking their lock).
// - Readers get copies; no lock is held while JSON is written.
// - Nothing here fails except the address checks, which answer an error text.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "stations/miniseed.hpp"
#include "stations/sensor_response.hpp"
#include "stations/station_analysis.hpp"
#include "stations/station_measurement.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

enum class ConnectionState { offline, connecting, online };

// "offline", "connecting", "online".
const char* connection_state_text(ConnectionState state);

struct StationStatus {
    ConnectionState connection_state = ConnectionState::connecting;
    bool transport_connected = false;
    std::optional<double> pga_gal;
    std::optional<double> intensity;
    std::optional<std::uint32_t> sample_rate_hz;
    std::optional<double> last_seen_at_ms;
    std::optional<std::string> error_message;
    std::optional<StationMeasurement> measurement;
};

// A fresh status: "connecting", no transport, nothing measured.
StationStatus new_station_status();

struct StationIdentity {
    std::string network;
    std::string station;
    std::string location;
    std::vector<std::string> channels;
};

// The last 30 s of the geophone's three axes in raw counts.
struct StationWaveform {
    std::uint32_t sample_rate_hz = 0;
    double captured_at_ms = 0;
    std::vector<double> vertical;
    std::vector<double> east_west;
    std::vector<double> north_south;
};

// One decoded geophone record as the pages receive it; the ring numbers it.
using WaveformBlock = MiniseedRecord;

inline constexpr std::size_t kRingMaxBlocks = 512;
inline constexpr std::uint64_t kRingMaxSamples = 450'000;
inline constexpr std::uint32_t kWaveformSeconds = 30;

struct WaveformBlockRing {
    std::deque<WaveformBlock> blocks;  // oldest first
    std::uint64_t next_sequence = 0;   // the last sequence handed out
    std::uint64_t total_samples = 0;
    std::uint64_t dropped_before_sequence = 0;  // newest sequence that left the ring
};

// Numbers the block and appends it, then drops the oldest blocks beyond the
// ring's limits (512 blocks, 450,000 samples).
void push_waveform_block(WaveformBlockRing& ring, WaveformBlock block);

// The blocks after `after_sequence`, oldest first, with the ring's counters.
struct WaveformBlocks {
    std::uint64_t next_sequence = 0;
    std::uint64_t dropped_before_sequence = 0;
    std::vector<WaveformBlock> blocks;
};

// Host and port checked and written in canonical form ("192.0.2.1:18000",
// "[::1]:18000", "station.local:18000"); errors "invalid station address: ...".
Result<std::string> validate_station_address(std::string_view host, std::uint16_t port);

// Writes one measurement output into a status: "online", the rate, the peak and
// the intensity 2 log10(pga) + 0.94.
void apply_station_measurement(StationStatus& status, const MeasurementOutput& output, std::int64_t received_at_ms);

// A status as the pages read it after ageing against `now` (corrected Unix ms):
// a measurement that ended more than 5 s before or 1 s after `now` loses its
// peak and reads as stale.
StationStatus aged_station_status(StationStatus status, std::int64_t now);

// A value with its own reader-writer lock.
template <class T>
class SharedPart {
public:
    template <class Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(value_);
    }
    template <class Fn>
    auto write(Fn&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

class StationMonitor {
public:
    // `corrected_now`: the network-corrected clock in Unix ms.
    explicit StationMonitor(std::function<std::int64_t()> corrected_now);

    std::int64_t corrected_now() const { return clock_(); }

    // Commands.
    StationStatus snapshot() const;
    StationStatus start();
    StationStatus disconnect();
    StationWaveform waveform() const;
    WaveformBlocks blocks_after(double after_sequence) const;
    // "host:port" split at its last colon, validated, stored.
    Status set_address(std::string_view address_text);

    // Configuration; each advances the generation first.
    void set_metadata(SensorResponse response);
    void set_identity(StationIdentity identity);

    // What the worker copies at the start of a connection.
    std::optional<std::string> address() const;
    std::optional<SensorResponse> metadata() const;
    std::optional<StationIdentity> identity() const;

    bool enabled() const { return enabled_.load(); }
    std::uint64_t generation() const { return generation_.load(); }
    bool is_current(std::uint64_t generation) const { return enabled() && this->generation() == generation; }

    void reset_samples();
    void clear_waveform();

    // The worker's writes, each guarded by `is_current(generation)` before and
    // after taking its lock; false when nothing was written.
    bool set_connecting(std::uint64_t generation, std::optional<std::string> message);
    bool set_transport_established(std::uint64_t generation);
    bool flag_freshness(std::uint64_t generation);
    bool apply_measurement(std::uint64_t generation, const MeasurementOutput& output, std::int64_t received_at_ms);
    bool push_block(std::uint64_t generation, WaveformBlock block);
    // The waveform rule for one chunk of a measurement output.
    void apply_waveform_chunk(std::uint64_t generation, const WaveformChunk& chunk);

private:
    void advance_generation() { generation_.fetch_add(1); }
    void set_idle_status(ConnectionState state, std::optional<std::string> message);
    template <class Fn>
    bool write_status_if_current(std::uint64_t generation, Fn&& fn);

    std::function<std::int64_t()> clock_;
    SharedPart<StationStatus> status_;
    SharedPart<StationWaveform> waveform_;
    SharedPart<WaveformBlockRing> blocks_;
    SharedPart<std::optional<std::string>> address_;
    SharedPart<std::optional<SensorResponse>> metadata_;
    SharedPart<std::optional<StationIdentity>> identity_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace quorvel::stations
