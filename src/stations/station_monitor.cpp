/*
 * Keeps the state of one station connection and decides which writes still count for it.
 * Configuration arrives through set_address(), set_metadata() and set_identity(); start() refuses
 * until all three are present, then opens a new generation under which measurements, numbered
 * blocks and waveform chunks flow in. apply_measurement() is what turns the status online, while
 * start() and disconnect() wipe samples and readings. Ageing touches just the copy that snapshot()
 * hands out, so the stored status keeps its measurement until another write replaces it. The free
 * functions hold the rules without locking; the methods add the locks.
 */
#include "stations/station_monitor.hpp"
#include "platform/tcp_connection.hpp"
#include "support/ascii_case.hpp"
#include "support/text_trim.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::stations {
namespace {

// The DNS limits for a whole name and for one label.
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

const char* const kNotUrlError = "invalid station address: enter a domain or IP without a URL or credentials";

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (!is_ascii_alnum(label.front()) || !is_ascii_alnum(label.back())) return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Walks the name label by label. An empty label fails, so "a..b", ".a" and the trailing dot of
// "a." are all rejected, while a single label without a dot passes.
bool valid_domain(std::string_view host) {
    for (;;) {
        auto dot = host.find('.');
        if (!valid_label(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        host.remove_prefix(dot + 1);
    }
}

// Truncated to whole ms; not a number gives 0, the signed 64-bit range saturates.
double whole_ms(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The signed 64-bit maximum has no exact double and rounds up to 2^63, which no longer fits
    // the integer type. The comparison with it must therefore be >=, or the cast below would be
    // undefined for that value.
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (value <= lowest) return lowest;
    if (value >= highest) return highest;
    return static_cast<double>(static_cast<std::int64_t>(value));
}

// Leaves connection_state and error_message alone; callers set both under the same lock.
void clear_readings(StationStatus& status) {
    status.transport_connected = false;
    status.pga_gal.reset();
    status.intensity.reset();
    status.last_seen_at_ms.reset();
    status.sample_rate_hz.reset();
    status.measurement.reset();
}

void keep_last(std::vector<double>& samples, std::size_t count) {
    // The size check also keeps end() - count from pointing before begin().
    if (samples.size() > count) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(count));
}

}  // namespace

const char* connection_state_text(ConnectionState state) {
    switch (state) {
        case ConnectionState::offline: return "offline";
        case ConnectionState::connecting: return "connecting";
        case ConnectionState::online: return "online";
    }
    return "offline";
}

StationStatus new_station_status() { return StationStatus{}; }

void push_waveform_block(WaveformBlockRing& ring, WaveformBlock block) {
    // Numbers start at 1, so an `after_sequence` of 0 asks for every block still held.
    ring.next_sequence += 1;
    block.sequence = static_cast<double>(ring.next_sequence);
    ring.total_samples += block.samples.size();
    ring.blocks.push_back(std::move(block));
    // Both limits apply, so several blocks may go at once; the 513th block pushes out sequence 1
    // and sets dropped_before_sequence to 1. A block that alone exceeds the sample limit is
    // dropped too, which leaves the ring empty and total_samples at 0, so the loop ends before
    // front() could meet an empty deque.
    while (ring.blocks.size() > kRingMaxBlocks || ring.total_samples > kRingMaxSamples) {
        const auto& front = ring.blocks.front();
        ring.total_samples -= front.samples.size();
        ring.dropped_before_sequence = static_cast<std::uint64_t>(front.sequence);
        ring.blocks.pop_front();
    }
}

Result<std::string> validate_station_address(std::string_view host_text, std::uint16_t port) {
    std::string_view host = support::trim_ascii_space(host_text);
    // Brackets come off so that "[::1]" reaches the literal check as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (port == 0 || host.empty() || host.size() > kMaxHostBytes) {
        return fail("invalid station address: invalid host or port");
    }
    const std::string port_text = ":" + std::to_string(port);
    if (auto ip = platform::canonical_ip_literal(std::string(host))) return *ip + port_text;
    if (std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return fail(kNotUrlError);
    }
    if (!valid_domain(host)) return fail(kNotUrlError);
    return support::lower_ascii(host) + port_text;
}

void apply_station_measurement(StationStatus& status, const MeasurementOutput& output,
                               std::int64_t received_at_ms) {
    status.connection_state = ConnectionState::online;
    status.transport_connected = true;
    status.sample_rate_hz = output.sample_rate_hz;
    // Every output of the engine carries its measurement.
    status.last_seen_at_ms = output.measurement.sample_end_ms;
    (void)received_at_ms;
    status.error_message.reset();
    status.pga_gal = output.pga_gal;
    // The logarithm needs a positive peak; 10 gal gives 2 * 1 + 0.94 = 2.94. A missing, zero or
    // negative peak leaves no intensity rather than that of the previous measurement.
    if (output.pga_gal && *output.pga_gal > 0) {
        status.intensity = 2.0 * std::log10(*output.pga_gal) + 0.94;
    } else {
        status.intensity.reset();
    }
    status.measurement = output.measurement;
}

// Works on its own copy, and a status without a measurement comes back unchanged. The connection
// state, last_seen_at_ms and the sample rate survive ageing, so a station can read as online and
// stale together.
StationStatus aged_station_status(StationStatus status, std::int64_t now) {
    if (!status.measurement) return status;
    const double end = status.measurement->sample_end_ms;
    const double current = static_cast<double>(now);
    if (is_fresh_end(end, current)) return status;
    status.pga_gal.reset();
    status.intensity.reset();
    auto& measurement = *status.measurement;
    measurement.source.reset();
    measurement.state = OverallState::limited;
    measurement.geophone_state = SensorState::stale;
    // Uncalibrated outranks stale, since the age of the data does not change it.
    if (measurement.accelerometer_state != SensorState::uncalibrated) {
        measurement.accelerometer_state = SensorState::stale;
    }
    return status;
}

StationMonitor::StationMonitor(std::function<std::int64_t()> corrected_now) : clock_(std::move(corrected_now)) {
    // A default StationStatus says "connecting", which would be untrue before the first start().
    status_.write([](StationStatus& status) { status.connection_state = ConnectionState::offline; });
}

StationStatus StationMonitor::snapshot() const {
    auto copy = status_.read([](const StationStatus& status) { return status; });
    return aged_station_status(std::move(copy), corrected_now());
}

// Writes without a generation check, because the commands that call it must win over the worker.
void StationMonitor::set_idle_status(ConnectionState state, std::optional<std::string> message) {
    status_.write([&](StationStatus& status) {
        status.connection_state = state;
        clear_readings(status);
        status.error_message = std::move(message);
    });
}

// Reports the first missing item in the order address, metadata, identity. A refused start turns
// `enabled` off, which by itself makes is_current() false for every generation.
StationStatus StationMonitor::start() {
    std::optional<std::string> missing;
    if (!address_.read([](const auto& value) { return value.has_value(); })) {
        missing = "station address is not configured";
    } else if (!metadata_.read([](const auto& value) { return value.has_value(); })) {
        missing = "station metadata is not configured";
    } else if (!identity_.read([](const auto& value) { return value.has_value(); })) {
        missing = "station identity is not configured";
    }
    if (missing) {
        enabled_.store(false);
        set_idle_status(ConnectionState::offline, std::move(missing));
        return snapshot();
    }
    // Advanced before enabling, so the flag does not come on while the previous number is still
    // the current one.
    advance_generation();
    enabled_.store(true);
    reset_samples();
    set_idle_status(ConnectionState::connecting, std::nullopt);
    return snapshot();
}

// The address, response and identity stay stored, so start() can follow directly.
StationStatus StationMonitor::disconnect() {
    advance_generation();
    enabled_.store(false);
    reset_samples();
    set_idle_status(ConnectionState::offline, std::nullopt);
    return snapshot();
}

StationWaveform StationMonitor::waveform() const {
    return waveform_.read([](const StationWaveform& waveform) { return waveform; });
}

// Blocks and counters are copied under one lock and so agree with each other. If
// dropped_before_sequence exceeds the caller's `after_sequence`, blocks were missed: asking after
// 5 with 8 dropped means 6 to 8 are gone.
WaveformBlocks StationMonitor::blocks_after(double after_sequence) const {
    return blocks_.read([&](const WaveformBlockRing& ring) {
        WaveformBlocks answer{ring.next_sequence, ring.dropped_before_sequence, {}};
        for (const auto& block : ring.blocks) {
            if (block.sequence > after_sequence) answer.blocks.push_back(block);
        }
        return answer;
    });
}

Status StationMonitor::set_address(std::string_view text) {
    // The last colon separates the port, so the colons inside "[::1]:18000" stay with the host.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid station address: host and port are required");
    std::string_view digits = text.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t port = 0;
    bool port_ok = !digits.empty();
    for (char c : digits) {
        // The bound is tested at every digit and a failure stops further arithmetic, so long input
        // cannot overflow `port`: "65536" fails on its last digit. Port 0 passes here and is
        // refused by validate_station_address().
        port_ok = port_ok && c >= '0' && c <= '9' && (port = port * 10 + static_cast<std::uint32_t>(c - '0')) <= 65535;
    }
    if (!port_ok) return fail("invalid station address: invalid port");
    auto canonical = validate_station_address(text.substr(0, colon), static_cast<std::uint16_t>(port));
    if (!canonical) return std::move(canonical).take_error();
    // Reached only with a valid address, so a rejected text leaves the running connection current.
    advance_generation();
    address_.write([&](std::optional<std::string>& address) { address = std::move(canonical).value(); });
    return {};
}

void StationMonitor::set_metadata(SensorResponse response) {
    // Retires the number the worker holds before the new response becomes readable. `enabled` is
    // untouched, so a running station stays enabled under the new generation.
    advance_generation();
    metadata_.write([&](std::optional<SensorResponse>& stored) { stored = std::move(response); });
}

void StationMonitor::set_identity(StationIdentity identity) {
    advance_generation();
    identity_.write([&](std::optional<StationIdentity>& stored) { stored = std::move(identity); });
}

std::optional<std::string> StationMonitor::address() const {
    return address_.read([](const auto& value) { return value; });
}

std::optional<SensorResponse> StationMonitor::metadata() const {
    return metadata_.read([](const auto& value) { return value; });
}

std::optional<StationIdentity> StationMonitor::identity() const {
    return identity_.read([](const auto& value) { return value; });
}

void StationMonitor::reset_samples() {
    blocks_.write([](WaveformBlockRing& ring) {
        ring.blocks.clear();
        ring.total_samples = 0;
        // next_sequence keeps counting across a reset, so numbers are not reused and a reader's
        // old position stays meaningful. Marking everything up to it as dropped tells that reader
        // of the gap.
        ring.dropped_before_sequence = ring.next_sequence;
    });
    clear_waveform();
}

void StationMonitor::clear_waveform() {
    waveform_.write([](StationWaveform& waveform) {
        waveform.vertical.clear();
        waveform.east_west.clear();
        waveform.north_south.clear();
        waveform.captured_at_ms = 0;
        waveform.sample_rate_hz = 0;
    });
}

template <class Fn>
bool StationMonitor::write_status_if_current(std::uint64_t generation, Fn&& fn) {
    if (!is_current(generation)) return false;
    return status_.write([&](StationStatus& status) {
        if (!is_current(generation)) return false;
        fn(status);
        return true;
    });
}

bool StationMonitor::set_connecting(std::uint64_t generation, std::optional<std::string> message) {
    return write_status_if_current(generation, [&](StationStatus& status) {
        status.connection_state = ConnectionState::connecting;
        clear_readings(status);
        status.error_message = std::move(message);
    });
}

// An open transport is not yet "online"; that takes a measurement.
bool StationMonitor::set_transport_established(std::uint64_t generation) {
    return write_status_if_current(generation, [](StationStatus& status) {
        status.connection_state = ConnectionState::connecting;
        status.transport_connected = true;
        status.error_message.reset();
    });
}

// Once online, the message is left alone. The result is true whenever the generation is current,
// even if no message was set.
bool StationMonitor::flag_freshness(std::uint64_t generation) {
    return write_status_if_current(generation, [](StationStatus& status) {
        if (status.connection_state == ConnectionState::connecting) {
            status.error_message = "station sample time is outside freshness window";
        }
    });
}

bool StationMonitor::apply_measurement(std::uint64_t generation, const MeasurementOutput& output,
                                       std::int64_t received_at_ms) {
    return write_status_if_current(generation, [&](StationStatus& status) {
        apply_station_measurement(status, output, received_at_ms);
    });
}

bool StationMonitor::push_block(std::uint64_t generation, WaveformBlock block) {
    return blocks_.write([&](WaveformBlockRing& ring) {
        // Checked under the ring's lock, so a refused block uses up no sequence number.
        if (!is_current(generation)) return false;
        push_waveform_block(ring, std::move(block));
        return true;
    });
}

void StationMonitor::apply_waveform_chunk(std::uint64_t generation, const WaveformChunk& chunk) {
    if (chunk.reset) clear_waveform();
    if (!is_current(generation)) return;
    waveform_.write([&](StationWaveform& waveform) {
        // Samples of different rates cannot share one time axis, so a new rate starts the traces
        // afresh. After clear_waveform() the stored rate is 0, and the next chunk sets it here.
        if (chunk.sample_rate_hz != waveform.sample_rate_hz) {
            waveform.vertical.clear();
            waveform.east_west.clear();
            waveform.north_south.clear();
            waveform.sample_rate_hz = chunk.sample_rate_hz;
        }
        // Always 1000 ms past the start of the newest chunk, whatever its length: a start of
        // 1500.7 gives 2500.
        waveform.captured_at_ms = whole_ms(chunk.start_ms) + 1000.0;
        waveform.vertical.insert(waveform.vertical.end(), chunk.vertical.begin(), chunk.vertical.end());
        waveform.east_west.insert(waveform.east_west.end(), chunk.east_west.begin(), chunk.east_west.end());
        waveform.north_south.insert(waveform.north_south.end(), chunk.north_south.begin(), chunk.north_south.end());
        // Counted per axis: at 100 Hz, 30 s keeps 3000 samples. The multiplication is done in
        // size_t.
        const std::size_t bound = static_cast<std::size_t>(kWaveformSeconds) * chunk.sample_rate_hz;
        keep_last(waveform.vertical, bound);
        keep_last(waveform.east_west, bound);
        keep_last(waveform.north_south, bound);
    });
}

}  // namespace quorvel::stations
