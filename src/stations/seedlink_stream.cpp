#include "stations/seedlink_stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_replace.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/unique_fd.hpp"
#include "stations/miniseed.hpp"
#include "stations/record_slices.hpp"
#include "stations/station_measurement.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"
#include "support/digits.hpp"

namespace quorvel::stations {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kHeaderBytes = 8;
// The record size of SeedLink 3. A record whose own header cannot say how long
// it is counts as this long (and then fails to decode with the decoder's text).
constexpr std::size_t kRecordBytes = 512;
constexpr std::uint32_t kSequenceMask = 0xFFFFFF;
// Silence is judged against the stream's own records: a station that packs many
// seconds into each record sends nothing for as long between them. The span
// that counts is capped, so a dead server is still noticed within minutes.
constexpr double kMaxCountedRecordSpanMs = 120'000;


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
    const std::string_view reply = support::trim_ascii_space(*line);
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

std::string hex6(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(6, '0');
    for (int i = 5; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

// SeedLink's time form, "YYYY,MM,DD,hh,mm,ss" (UTC), of a Unix time in ms,
// rounded down to the second.
std::string seedlink_time_text(std::int64_t unix_ms) {
    using namespace std::chrono;
    const sys_seconds at = floor<seconds>(sys_time<milliseconds>(milliseconds(unix_ms)));
    const auto day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss time(at - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d,%02u,%02u,%02d,%02d,%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::uint32_t sequence_of(std::string_view header) {
    std::uint32_t value = 0;
    for (char c : header.substr(2, 6)) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// What one connection leaves to the next of the same station, so that the next
// asks the server to go on where it stopped instead of from whatever arrives
// next: the last packet read or, before any, when the station was selected; and
// the longest span one record covered.
struct StreamResume {
    std::uint64_t generation = 0;
    std::optional<std::uint32_t> last_sequence;
    std::optional<std::int64_t> selected_at_ms;
    bool subscribed = false;
    double record_span_ms = 0;
};

class Attempt {
public:
    Attempt(StationMonitor& monitor, const std::atomic<bool>& stop, const StationStreamTimings& timings,
            StreamResume& resume)
        : monitor_(monitor), stop_(stop), timings_(timings), generation_(monitor.generation()), resume_(resume) {
        if (resume_.generation != generation_) {
            resume_ = StreamResume{};
            resume_.generation = generation_;
        }
    }

    // The attempt's message; empty when it ended without one.
    std::string run();
    std::uint64_t generation() const { return generation_; }

private:
    bool abandoned() const { return stop_.load() || !monitor_.is_current(generation_); }
    std::string handshake(platform::TcpConnection& connection, const StationIdentity& identity);
    std::string stream(platform::TcpConnection& connection, const StationIdentity& identity, const SensorResponse& response);
    // Reads the record after a packet header: as long as its own header says, so
    // that records of any size, and miniSEED 3, keep the packets in step.
    std::string read_record(platform::TcpConnection& connection, std::vector<std::uint8_t>& record,
                            std::optional<MiniseedFraming>& framing);
    std::chrono::milliseconds silence_limit() const;
    std::string start_data(platform::TcpConnection& connection);
    // Keeps a geophone record in the ring, measures every matching record and
    // writes the outputs; records of other stations or channels are dropped.
    void take_record(const MiniseedRecord& record, const StationIdentity& identity, MeasurementEngineState& engine);

    StationMonitor& monitor_;
    const std::atomic<bool>& stop_;
    const StationStreamTimings& timings_;
    const std::uint64_t generation_;
    StreamResume& resume_;
    // The packet a "DATA <sequence>" resume named: read before, so when the
    // server starts with it again, it is passed over.
    std::optional<std::uint32_t> repeat_of_;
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
    if (!resume_.selected_at_ms) resume_.selected_at_ms = monitor_.corrected_now();
    if (auto started = start_data(connection); !started.empty()) return started;
    if (auto end = connection.write_all("END\r\n"); !end) {
        return end.error().empty() ? std::string() : "failed to start SeedLink stream: " + end.error();
    }
    return {};
}

std::string Attempt::start_data(platform::TcpConnection& connection) {
    // Going on from the last packet read (a server sends from that one on, which
    // the worker drops, or after it) loses nothing across a reconnect; before
    // any packet came, the records since the station was first selected are
    // asked for. A server that refuses (it no longer holds them, or knows no
    // time windows) sends what comes next.
    std::optional<std::string> resume;
    if (resume_.last_sequence) {
        resume = "DATA " + hex6(*resume_.last_sequence & kSequenceMask);
    } else if (resume_.subscribed && resume_.selected_at_ms) {
        resume = "TIME " + seedlink_time_text(*resume_.selected_at_ms);
    }
    if (resume) {
        auto resumed = send_seedlink_command(connection, *resume);
        if (resumed) {
            repeat_of_ = resume_.last_sequence;
            return {};
        }
        if (!resumed.error().starts_with("SeedLink rejected ")) return resumed.error();
    }
    auto data = send_seedlink_command(connection, "DATA");
    if (!data) return data.error();
    resume_.subscribed = true;
    return {};
}

std::string Attempt::stream(platform::TcpConnection& connection, const StationIdentity& identity, const SensorResponse& response) {
    MeasurementEngineState engine(response);
    std::array<char, kHeaderBytes> header{};
    std::vector<std::uint8_t> record;
    for (;;) {
        if (abandoned()) return {};
        header.fill(0);
        connection.set_timeout(silence_limit());
        auto read = connection.read_exact(reinterpret_cast<std::uint8_t*>(header.data()), header.size());
        connection.set_timeout(timings_.io_timeout);
        if (!read) return read.error().empty() ? std::string() : "failed to read SeedLink packet header: " + read.error();
        const std::string_view header_text(header.data(), header.size());
        if (!is_seedlink_data_header(header_text)) return "invalid SeedLink v3 packet header";
        std::optional<MiniseedFraming> framing;
        if (auto failed = read_record(connection, record, framing); !failed.empty() || abandoned()) return failed;
        // The packet is read whole: a reconnect goes on from it, whatever it held.
        const std::uint32_t sequence = sequence_of(header_text);
        const bool repeat = repeat_of_ == sequence;
        repeat_of_.reset();
        resume_.last_sequence = sequence;
        if (repeat) continue;
        // Detection, log and other records without samples share the data
        // channels; they carry nothing to measure.
        if (framing && (framing->samples == 0 || framing->encoding == 0)) continue;
        auto decoded = decode_miniseed_record(record, static_cast<double>(monitor_.corrected_now()));
        if (!decoded) return decoded.error();
        if (abandoned()) return {};
        const double span = static_cast<double>(decoded->samples.size()) / decoded->sample_rate_hz * 1000.0;
        resume_.record_span_ms = std::max(resume_.record_span_ms, std::min(span, kMaxCountedRecordSpanMs));
        take_record(*decoded, identity, engine);
    }
}

std::string Attempt::read_record(platform::TcpConnection& connection, std::vector<std::uint8_t>& record,
                                 std::optional<MiniseedFraming>& framing) {
    const auto read_up_to = [&](std::size_t size) -> std::string {
        const std::size_t have = record.size();
        if (size <= have) return {};
        record.resize(size, 0);
        if (auto read = connection.read_exact(record.data() + have, size - have); !read) {
            return read.error().empty() ? std::string() : "failed to read miniSEED record: " + read.error();
        }
        return {};
    };
    record.clear();
    if (auto failed = read_up_to(kMiniseedMinBytes); !failed.empty()) return failed;
    auto framed = read_miniseed_framing(record);
    // A blockette chain that runs on is followed as far as a standard record reaches.
    while (framed && framed->needed > record.size() && framed->needed <= kRecordBytes) {
        if (auto failed = read_up_to(framed->needed); !failed.empty()) return failed;
        framed = read_miniseed_framing(record);
    }
    std::size_t length = kRecordBytes;
    if (framed && framed->needed <= record.size() && framed->length >= record.size() &&
        framed->length <= kMiniseedMaxBytes) {
        length = static_cast<std::size_t>(framed->length);
        framing = *framed;
    }
    return read_up_to(length);
}

std::chrono::milliseconds Attempt::silence_limit() const {
    if (resume_.record_span_ms <= 0) return timings_.io_timeout + timings_.assumed_record_span;
    return timings_.io_timeout + std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(resume_.record_span_ms)));
}

void Attempt::take_record(const MiniseedRecord& record, const StationIdentity& identity,
                          MeasurementEngineState& engine) {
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
    if (!is_fresh_end(miniseed_record_end_ms(record), now)) {
        monitor_.flag_freshness(generation_);
    }
    for (const auto& output : ingest_live_record(engine, record, now)) {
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
    return std::all_of(header.begin() + 2, header.end(), support::is_ascii_hex_digit);
}

void run_station_stream(StationMonitor& monitor, const std::atomic<bool>& stop, const StationStreamTimings& timings) {
    StreamResume resume;
    while (!stop.load()) {
        if (!monitor.enabled()) {
            sleep_unless_stopped(timings.idle_poll, stop);
            continue;
        }
        Attempt attempt(monitor, stop, timings, resume);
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
