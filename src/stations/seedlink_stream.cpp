#include "stations/seedlink_stream.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/file_replace.hpp"
#include "platform/unique_fd.hpp"
#include "stations/miniseed.hpp"
#include "stations/station_measurement.hpp"
#include "support/text_length.hpp"

namespace quorvel::stations {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReaderBytes = 8192;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kRecordBytes = 512;
constexpr milliseconds kWaitSlice{100};

std::string system_text(int error_number) { return platform::os_error_text(error_number); }

// A connected socket read through an 8192-byte buffer. Every wait is cut into
// short slices that check `abandon`; an abandoned wait fails with no text of
// its own (the attempt then ends silently, the generation having moved on).
class Connection {
public:
    Connection(UniqueFd fd, std::function<bool()> abandon, milliseconds timeout)
        : fd_(std::move(fd)), abandon_(std::move(abandon)), timeout_(timeout), buffer_(kReaderBytes) {}

    Status write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            if (auto ready = wait_for(POLLOUT); !ready) return ready;
            const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail(system_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    // One line up to and including its LF, or to the end of the stream; at
    // most `limit` bytes.
    Result<std::string> read_line(std::size_t limit) {
        std::string line;
        for (;;) {
            if (begin_ == end_) {
                auto filled = fill();
                if (!filled) return std::move(filled).take_error();
                if (*filled == 0) return line;
            }
            const char* first = buffer_.data() + begin_;
            const char* last = buffer_.data() + end_;
            const char* newline = std::find(first, last, '\n');
            const char* stop = newline == last ? last : newline + 1;
            if (line.size() + static_cast<std::size_t>(stop - first) > limit) return fail("response line too long");
            line.append(first, stop);
            begin_ += static_cast<std::size_t>(stop - first);
            if (newline != last) return line;
        }
    }

    Status read_exact(std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            if (begin_ == end_) {
                auto filled = fill();
                if (!filled) return std::move(filled).take_error();
                if (*filled == 0) return fail("unexpected end of stream");
            }
            const std::size_t take = std::min(count, end_ - begin_);
            std::copy_n(buffer_.data() + begin_, take, out);
            begin_ += take;
            out += take;
            count -= take;
        }
        return {};
    }

private:
    // Waits for the socket, at most the time-out; the time-out's text is the
    // one a blocking socket with a receive time-out gives.
    Status wait_for(short events) {
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            if (abandon_()) return fail("");
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds::zero()) return fail(system_text(EAGAIN));
            pollfd watch{fd_.get(), events, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
            if (ready < 0 && errno != EINTR) return fail(system_text(errno));
            if (ready > 0) return {};
        }
    }

    Result<std::size_t> fill() {
        for (;;) {
            if (auto ready = wait_for(POLLIN); !ready) return std::move(ready).take_error();
            const ssize_t got = ::recv(fd_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail(system_text(errno));
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            return end_;
        }
    }

    UniqueFd fd_;
    std::function<bool()> abandon_;
    milliseconds timeout_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

Status send_seedlink_command(Connection& connection, const std::string& command) {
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

struct HostPort {
    std::string host;
    std::string port;
};

HostPort split_address(const std::string& address) {
    const auto colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

// One non-blocking connection try; the error is the system's text.
Result<UniqueFd> try_connect(const addrinfo& address, milliseconds limit) {
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address.ai_protocol));
    if (!fd.valid()) return fail(system_text(errno));
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) return fail(system_text(errno));
    pollfd watch{fd.get(), POLLOUT, 0};
    int ready = 0;
    const auto deadline = Clock::now() + limit;
    do {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) return fail(system_text(ETIMEDOUT));
        ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(system_text(errno));
    if (ready == 0) return fail(system_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(system_text(errno));
    if (error != 0) return fail(system_text(error));
    return fd;
}

Result<UniqueFd> connect_station(const std::string& address, const StationStreamTimings& timings) {
    const auto [host, port] = split_address(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        const std::string text = rc == EAI_SYSTEM ? system_text(errno) : std::string(::gai_strerror(rc));
        return fail("failed to connect to station: DNS: " + text);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const auto started = Clock::now();
    std::string last_error = "no resolved addresses";
    std::size_t tried = 0;
    for (const addrinfo* entry = list.get(); entry && tried < timings.max_addresses; entry = entry->ai_next, ++tried) {
        const auto left = timings.connect_budget - std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        if (left <= milliseconds::zero()) break;
        auto connected = try_connect(*entry, std::min(timings.connect_try, left));
        if (connected) return connected;
        last_error = connected.error();
    }
    return fail("failed to connect to station: " + last_error);
}

Status set_socket_timeouts(int fd, milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
            return fail("failed to configure station stream: " + system_text(errno));
        }
    }
    return {};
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
    std::string handshake(Connection& connection, const StationIdentity& identity);
    std::string stream(Connection& connection, const StationIdentity& identity, const SensorResponse& response);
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
    auto fd = connect_station(*address, timings_);
    if (!fd) return fd.error();
    if (auto configured = set_socket_timeouts(fd->get(), timings_.io_timeout); !configured) {
        return configured.error();
    }
    if (abandoned()) return {};
    auto identity = monitor_.identity();
    if (!identity) return "station identity is not configured";
    if (!safe_identity(*identity)) return "invalid station identity";
    Connection connection(std::move(fd).value(), [this] { return abandoned(); }, timings_.io_timeout);
    if (auto failed = handshake(connection, *identity); !failed.empty() || abandoned()) return failed;
    monitor_.set_transport_established(generation_);
    return stream(connection, *identity, *response);
}

std::string Attempt::handshake(Connection& connection, const StationIdentity& identity) {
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

std::string Attempt::stream(Connection& connection, const StationIdentity& identity, const SensorResponse& response) {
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
            // Thread names are limited to 15 bytes here.
            const std::string name = std::string(kStationStreamThreadName).substr(0, 15);
            pthread_setname_np(pthread_self(), name.c_str());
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
