#include "stations/seedlink_stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/file_replace.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/unique_fd.hpp"
#include "stations/miniseed.hpp"
#include "stations/station_measurement.hpp"
#include "support/text_length.hpp"

namespace quorvel::stations {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kRecordBytes = 512;


Status send_seedlink_command(platform::TcpConnection& connection, const std::string& command) {
    if (auto sent = connection.write_all(command + "\r\n"); !sent) {
        if (sent.error().empty()) return sent;
        return fail("failed to send SeedLink " + command + ": " + sent.error());
    }
    auto line = connection.read_line(kSeedLinkMaxReplyBytes);
    if (line && !is_valid_utf8(*line)) line = fail("stream did not contain valid UTF-8");
    if (!line) {
        if (line.error().empty()) return std::move(line).take_error();
        return fail("failed to read SeedLink " + command + " response: " + line.error());
    }
    std::string_view reply = *line;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!reply.empty() && space(reply.front())) reply.remove_prefix(1);
    while (!reply.empty() && space(reply.back())) reply.remove_suffix(1);
    if (reply == "OK") return {};
    return fail("SeedLink rejected " + command + ": " + std::string(reply));
}

bool is_geophone(std::string_view channel) { return channel == "EHZ" || channel == "EHE" || channel == "EHN"; }
bool is_accelerometer(std::string_view channel) {
    return channel == "ENZ" || channel == "ENE" || channel == "ENN";
}

// Codes are sent inside command lines: nothing but printable ASCII without blanks.
bool safe_command_word(std::string_view word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool safe_identity(const StationIdentity& identity) {
    return safe_command_word(identity.network) && safe_command_word(identity.station) &&
           safe_command_word(identity.location) &&
           std::all_of(identity.channels.begin(), identity.channels.end(), safe_command_word);
}

std::int64_t saturating_ms(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

class Attempt {
public:
    Attempt(StationMonitor& monitor, const std::atomic<bool>& stop, const StationStreamTimings& timings)
        : monitor_(monitor), stop_(stop), timings_(timings), generation_(monitor.generation()) {}

    // The attempt's message; empty when it ended without one.
    std::string run();
    std::uint64_t generation() const { return generation_; }

private:
    bool abandoned() const { return stop_.load() || !monitor_.is_current(generation_); }
    std::string handshake(platform::TcpConnection& connection, const StationIdentity& identity);
    std::string stream(platform::TcpConnection& connection, const StationIdentity& identity, const SensorResponse& response);
    // Keeps a geophone record in the ring, measures every matching record and
    // writes the outputs; records of other stations or channels are dropped.
    void take_record(MiniseedRecord record, const StationIdentity& identity, MeasurementEngineState& engine);

    StationMonitor& monitor_;
    const std::atomic<bool>& stop_;
    const StationStreamTimings& timings_;
    const std::uint64_t generation_;
};

std::string Attempt::run() {
    monitor_.set_connecting(generation_, std::nullopt);
    auto address = monitor_.address();
    if (!address) return "station address is not configured";
    auto response = monitor_.metadata();
    if (!response) return "station metadata is not configured";
    // A stop or a new station ends the look-up and the connect at once.
    auto fd = platform::connect_tcp(*address, {.per_address = timings_.connect_try,
                                               .budget = timings_.connect_budget,
                                               .max_addresses = timings_.max_addresses,
                                               .abandon = [this] { return abandoned(); }});
    if (!fd) return fd.error().empty() ? std::string() : "failed to connect to station: " + fd.error();
    if (auto configured = platform::set_socket_timeouts(*fd, timings_.io_timeout); !configured) {
        return "failed to configure station stream: " + configured.error();
    }
    if (abandoned()) return {};
    auto identity = monitor_.identity();
    if (!identity) return "station identity is not configured";
    if (!safe_identity(*identity)) return "invalid station identity";
    platform::TcpConnection connection(std::move(fd).value(), [this] { return abandoned(); }, timings_.io_timeout);
    if (auto failed = handshake(connection, *identity); !failed.empty() || abandoned()) return failed;
    monitor_.set_transport_established(generation_);
    return stream(connection, *identity, *response);
}

std::string Attempt::handshake(platform::TcpConnection& connection, const StationIdentity& identity) {
    if (auto sent = send_seedlink_command(connection, "STATION " + identity.station + " " + identity.network); !sent) {
        return sent.error();
    }
    for (const auto& channel : identity.channels) {
        auto selected = send_seedlink_command(connection, "SELECT " + identity.location + channel);
        if (!selected && (!is_accelerometer(channel) || selected.error().empty())) return selected.error();
    }
    if (auto data = send_seedlink_command(connection, "DATA"); !data) return data.error();
    if (auto end = connection.write_all("END\r\n"); !end) {
        return end.error().empty() ? std::string() : "failed to start SeedLink stream: " + end.error();
    }
    return {};
}

std::string Attempt::stream(platform::TcpConnection& connection, const StationIdentity& identity, const SensorResponse& response) {
    MeasurementEngineState engine(response);
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::array<std::uint8_t, kRecordBytes> record{};
    for (;;) {
        if (abandoned()) return {};
        header.fill(0);
        if (auto read = connection.read_exact(header.data(), header.size()); !read) {
            return read.error().empty() ? std::string() : "failed to read SeedLink packet header: " + read.error();
        }
        if (!is_seedlink_data_header({reinterpret_cast<const char*>(header.data()), header.size()})) {
            return "invalid SeedLink v3 packet header";
        }
        record.fill(0);
        if (auto read = connection.read_exact(record.data(), record.size()); !read) {
            return read.error().empty() ? std::string() : "failed to read miniSEED record: " + read.error();
        }
        auto decoded = decode_miniseed_record(record, static_cast<double>(monitor_.corrected_now()));
        if (!decoded) return decoded.error();
        if (abandoned()) return {};
        take_record(std::move(decoded).value(), identity, engine);
    }
}

void Attempt::take_record(MiniseedRecord record, const StationIdentity& identity, MeasurementEngineState& engine) {
    if (record.network_code != identity.network || record.station_code != identity.station ||
        record.location_code != identity.location || record.channel.size() != 3) {
        return;
    }
    if (is_geophone(record.channel)) {
        monitor_.push_block(generation_, record);
    } else if (!is_accelerometer(record.channel)) {
        return;
    }
    const std::int64_t t = saturating_ms(record.received_at_ms);
    const double now = static_cast<double>(t);
    const double end =
        record.sample_start_ms + static_cast<double>(record.samples.size()) / record.sample_rate_hz * 1000.0;
    if (!is_fresh_end(end, now)) {
        monitor_.flag_freshness(generation_);
    }
    for (const auto& output : ingest_station_samples(engine, std::move(record), now)) {
        if (output.waveform) monitor_.apply_waveform_chunk(generation_, *output.waveform);
        monitor_.apply_measurement(generation_, output, t);
    }
}

// Sleeps in short slices so that a stop request (or `cut_short`) is seen at once.
void sleep_unless_stopped(milliseconds duration, const std::atomic<bool>& stop,
                          const std::function<bool()>& cut_short = {}) {
    const auto until = Clock::now() + duration;
    while (!stop.load() && !(cut_short && cut_short())) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, milliseconds(20)));
    }
}

}  // namespace

bool is_seedlink_data_header(std::string_view header) {
    if (header.size() != kHeaderBytes || header[0] != 'S' || header[1] != 'L') return false;
    return std::all_of(header.begin() + 2, header.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

void run_station_stream(StationMonitor& monitor, const std::atomic<bool>& stop, const StationStreamTimings& timings) {
    while (!stop.load()) {
        if (!monitor.enabled()) {
            sleep_unless_stopped(timings.idle_poll, stop);
            continue;
        }
        Attempt attempt(monitor, stop, timings);
        std::string message = attempt.run();
        if (stop.load()) return;
        if (!monitor.is_current(attempt.generation())) continue;
        monitor.set_connecting(attempt.generation(), message.empty() ? "station stream closed" : message);
        // A new address, station or connect during the pause starts afresh at once.
        sleep_unless_stopped(timings.retry_after_fault, stop,
                             [&] { return !monitor.is_current(attempt.generation()); });
    }
}

Result<std::unique_ptr<StationStream>> StationStream::start(std::shared_ptr<StationMonitor> monitor,
                                                            StationStreamTimings timings) {
    std::unique_ptr<StationStream> stream(new StationStream());
    try {
        stream->thread_ = std::thread([monitor = std::move(monitor), timings, stop = &stream->stop_] {
            platform::name_current_thread(kStationStreamThreadName);
            run_station_stream(*monitor, *stop, timings);
        });
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return stream;
}

StationStream::~StationStream() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel::stations
