/*
 * Packs miniSEED records for tests, through libmseed or byte by byte, and runs a small SeedLink
 * server that hands them out. One thread accepts connections and gives each its own session
 * thread, which reads command lines, gathers a subscription and, at END, runs a scripted streamer
 * or follows the shared ring of published records. The ring, the scripted replies and the logs the
 * tests read are guarded by one mutex, and one condition variable wakes both sessions and waiting
 * tests. The destructor raises the stop flag, which the loops poll, and joins the acceptor before
 * the sessions.
 */
#include "fakes/seedlink_server.hpp"

#include <arpa/inet.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <optional>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/descriptors.hpp"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxCommandBytes = 256;
constexpr int kRecordLength = 512;

// The static initialiser runs once even when several threads arrive together, which matters
// because session threads also pack and parse records.
void silence_library() {
    static const bool done = [] {
        ms_loginit([](char*) {}, nullptr, [](char*) {}, nullptr);
        return true;
    }();
    (void)done;
}

// The caller owns the result and has to free it with msr_free. Each copy leaves out the last byte
// of its field, which msr_init has zeroed, so the codes stay terminated and longer ones are cut.
// Byte order 1 is big-endian.
MSRecord* new_record(const std::string& network, const std::string& station, const std::string& location,
                     const std::string& channel, int record_length = kRecordLength) {
    silence_library();
    MSRecord* msr = msr_init(nullptr);
    std::strncpy(msr->network, network.c_str(), sizeof msr->network - 1);
    std::strncpy(msr->station, station.c_str(), sizeof msr->station - 1);
    std::strncpy(msr->location, location.c_str(), sizeof msr->location - 1);
    std::strncpy(msr->channel, channel.c_str(), sizeof msr->channel - 1);
    msr->dataquality = 'D';
    msr->reclen = record_length;
    msr->byteorder = 1;
    return msr;
}

// Packs `msr`'s samples into as many records as they need; `packed` is how
// many samples went in.
std::vector<RecordBytes> pack_all(MSRecord* msr, std::int64_t& packed) {
    std::vector<RecordBytes> records;
    packed = 0;
    // The handler has to be a plain function pointer, so it captures nothing and gets the vector
    // through the user-data argument. The 1 is the flush flag: without it, samples that do not
    // fill a last record would stay unpacked.
    msr_pack(
        msr,
        [](char* record, int length, void* out) {
            static_cast<std::vector<RecordBytes>*>(out)->emplace_back(record, record + length);
        },
        &records, &packed, 1, 0);
    return records;
}

// Packs Steim-2 records of `samples` from `start_ms`; `msr` is freed.
std::vector<RecordBytes> pack_samples(MSRecord* msr, std::int64_t start_ms, double rate_hz,
                                      const std::vector<std::int32_t>& samples) {
    // The library takes a non-const sample pointer, so it works on a copy.
    std::vector<std::int32_t> copy = samples;
    // hptime_t counts microseconds, so 1500 ms becomes 1500000.
    msr->starttime = static_cast<hptime_t>(start_ms) * 1000;
    msr->samprate = rate_hz;
    msr->encoding = DE_STEIM2;
    msr->datasamples = copy.data();
    msr->numsamples = static_cast<std::int64_t>(copy.size());
    msr->sampletype = 'i';
    std::int64_t packed = 0;
    auto records = pack_all(msr, packed);
    // msr_free would also free the sample buffer, which belongs to the vector here, so the pointer
    // is cleared first. Freeing before the check below keeps the throw from leaking the record.
    msr->datasamples = nullptr;
    msr_free(&msr);
    if (packed != static_cast<std::int64_t>(samples.size())) throw std::runtime_error("samples were not all packed");
    return records;
}

// Keeps the low 24 bits so the text is exactly six digits: 26 gives "00001A" and 0x1000001 wraps
// to "000001".
std::string hex6(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", value & 0xFFFFFFu);
    return text;
}

}  // namespace

// For tests that need exactly one record: samples that spill into a second one, or no samples at
// all, throw instead of giving a partial result.
RecordBytes pack_steim2_record(const std::string& network, const std::string& station, const std::string& location,
                               const std::string& channel, std::int64_t start_ms, double rate_hz,
                               const std::vector<std::int32_t>& samples, int record_length, bool little_endian) {
    MSRecord* msr = new_record(network, station, location, channel, record_length);
    if (little_endian) msr->byteorder = 0;
    auto records = pack_samples(msr, start_ms, rate_hz, samples);
    if (records.size() != 1) throw std::runtime_error("samples do not fit one record");
    return records.front();
}

std::vector<RecordBytes> pack_steim2_records(const std::string& network, const std::string& station,
                                             const std::string& location, const std::string& channel,
                                             std::int64_t start_ms, double rate_hz,
                                             const std::vector<std::int32_t>& samples, int record_length) {
    return pack_samples(new_record(network, station, location, channel, record_length), start_ms, rate_hz, samples);
}

RecordBytes pack_empty_record(const std::string& network, const std::string& station, const std::string& location,
                              const std::string& channel, std::int64_t start_ms) {
    // The reference library packs no record without samples: one sample is
    // packed and the header then says none, with no data section.
    RecordBytes record = pack_steim2_record(network, station, location, channel, start_ms, 100.0, {0});
    // Zero reads the same in either byte order, so these header fields need no conversion.
    record[30] = record[31] = 0;  // number of samples
    record[44] = record[45] = 0;  // beginning of data
    // The first 64 bytes stay because the fixed header takes 48 of them and the blockettes follow
    // it; only the packed sample goes.
    std::fill(record.begin() + 64, record.end(), std::uint8_t{0});
    return record;
}

namespace {

// CRC-32C worked out bit by bit with the reflected polynomial, starting from all ones and inverted
// at the end. The text "123456789" gives 0xE3069283.
std::uint32_t crc32c(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Writes the low `bytes` bytes of `value`, lowest first, so 0x0102 in two bytes becomes 02 01. The
// caller has to have sized `out`, since nothing is checked or grown here.
void put_le(RecordBytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Lays out a 40-byte fixed header, the source identifier and then uncompressed 32-bit samples.
// `start_ms` must not be negative, as the date loop only counts forward from 1970, and `channel`
// should have three letters: network XX, station ABC, no location and BHZ give
// "FDSN:XX_ABC__B_H_Z".
RecordBytes pack_version3_record(const std::string& network, const std::string& station, const std::string& location,
                                 const std::string& channel, std::int64_t start_ms, double rate_hz,
                                 const std::vector<std::int32_t>& samples) {
    const std::string identifier = "FDSN:" + network + "_" + station + "_" + location + "_" + channel.substr(0, 1) +
                                   "_" + channel.substr(1, 1) + "_" + channel.substr(2, 1);
    const std::size_t payload = samples.size() * 4;
    RecordBytes record(40 + identifier.size() + payload, 0);
    record[0] = 'M';
    record[1] = 'S';
    record[2] = 3;
    const std::int64_t seconds = start_ms / 1000;
    const std::int64_t days = seconds / 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    std::int64_t year = 1970;
    std::int64_t day = days;
    // Takes whole years off until the rest fits in one, leaving a day of the year counted from 0.
    // With 365 days, 1970 uses them all and the result is 1971, day 0, which is stored below as
    // day 1.
    for (;;) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int length = leap ? 366 : 365;
        if (day < length) break;
        day -= length;
        ++year;
    }
    // The part below a second is stored in nanoseconds: 1500 ms leaves 500 ms, written as
    // 500000000.
    put_le(record, 4, static_cast<std::uint64_t>(start_ms % 1000) * 1'000'000, 4);
    put_le(record, 8, static_cast<std::uint64_t>(year), 2);
    put_le(record, 10, static_cast<std::uint64_t>(day + 1), 2);
    record[12] = static_cast<std::uint8_t>(seconds % 86400 / 3600);
    record[13] = static_cast<std::uint8_t>(seconds % 3600 / 60);
    record[14] = static_cast<std::uint8_t>(seconds % 60);
    record[15] = 3;  // 32-bit integers
    std::uint64_t rate_bits = 0;
    // Copies the bit pattern of the double, so that put_le can write it in a fixed byte order.
    std::memcpy(&rate_bits, &rate_hz, sizeof rate_bits);
    put_le(record, 16, rate_bits, 8);
    put_le(record, 24, samples.size(), 4);
    record[32] = 1;
    record[33] = static_cast<std::uint8_t>(identifier.size());
    put_le(record, 36, payload, 4);
    std::memcpy(record.data() + 40, identifier.data(), identifier.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        put_le(record, 40 + identifier.size() + i * 4, static_cast<std::uint32_t>(samples[i]), 4);
    // This has to be the last write: the checksum covers the whole record, with its own four bytes
    // still zero while it is computed.
    put_le(record, 28, crc32c(record.data(), record.size()), 4);
    return record;
}

// Text goes in as ASCII samples with a rate of zero, in a record of the default 512 bytes; text
// that needs a second record, or is empty, throws.
RecordBytes pack_text_record(const std::string& station, const std::string& text) {
    MSRecord* msr = new_record("", station, "", "");
    std::string copy = text;
    // A fixed start time keeps the record independent of the clock.
    msr->starttime = ms_time2hptime(2026, 348, 0, 0, 0, 0);
    msr->samprate = 0;
    msr->encoding = DE_ASCII;
    msr->datasamples = copy.data();
    msr->numsamples = static_cast<std::int64_t>(copy.size());
    msr->sampletype = 'a';
    std::int64_t packed = 0;
    auto records = pack_all(msr, packed);
    msr->datasamples = nullptr;
    msr_free(&msr);
    if (records.size() != 1) throw std::runtime_error("the text does not fit one record");
    return records.front();
}

// A packet is an 8-byte header, "SL" and six hex digits, with the record right behind it. The
// record goes out at its own length, neither padded nor cut.
bool SeedLinkSession::send_data_packet(std::uint32_t sequence, const RecordBytes& record) {
    std::string packet = "SL" + hex6(sequence);
    packet.append(record.begin(), record.end());
    return send(packet);
}

// Both headers are 8 bytes long; the asterisk tells the client that more INFO packets follow.
bool SeedLinkSession::send_info_packet(const RecordBytes& record, bool last) {
    std::string packet = last ? "SLINFO  " : "SLINFO *";
    packet.append(record.begin(), record.end());
    return send(packet);
}

struct FakeSeedLinkServer::State {
    int listener = -1;
    std::uint16_t port = 0;
    // Atomic because the accept and session loops read it without taking the mutex.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    // Signalled with notify_all, since its waiters look for different things: new records, drops,
    // connections, commands or closes.
    mutable std::condition_variable changed;
    // Keyed by the whole command without its line end, in the exact case the client sends.
    std::map<std::string, std::string> replies;
    std::vector<std::string> endless;
    Streamer streamer;
    // The ring: record i has sequence number i + 1.
    std::vector<RecordBytes> ring;
    // A count and not a flag, so that a drop ends the connections accepted before it and leaves
    // later ones alone.
    std::uint64_t drops = 0;
    // Lines as received, line end included.
    std::vector<std::string> commands;
    std::vector<Clock::time_point> accepted;
    std::size_t client_closes = 0;
    std::vector<std::thread> sessions;

    void accept_loop();
    // `drops_at_accept`: the drop count when the connection was accepted.
    void serve(int fd, std::uint64_t drops_at_accept);

    template <class Predicate>
    bool wait_until(milliseconds timeout, Predicate predicate) const {
        // The predicate runs with the mutex held, so it may read the guarded fields but must not
        // lock again. On a timeout the result is whatever the predicate says at that moment.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }
};

namespace {

// Owns the socket and is used by one session thread, so its two flags need no lock. They are kept
// apart to tell a client that left from a connection the server ended.
class Connection final : public SeedLinkSession {
public:
    Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    ~Connection() override { ::close(fd_); }

    // Sends everything or returns false. It waits for room in 50 ms steps, so a client that stops
    // reading cannot hold the thread past a server stop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the test process.
    bool send(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (ended()) return false;
            pollfd watch{fd_, POLLOUT, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                closed_ = true;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void close() override {
        ::shutdown(fd_, SHUT_RDWR);
        // The descriptor itself stays open until the destructor, so its number cannot be reused
        // while the session still holds it. With this flag set, ended() returns before it can mark
        // the client as the one that closed.
        server_closed_ = true;
    }

    // Looks without blocking. POLLRDHUP shows that the client closed its sending side even when
    // unread bytes are still queued, and that already counts as closed.
    bool ended() override {
        if (stopping_.load() || closed_ || server_closed_) return true;
        pollfd watch{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&watch, 1, 0) > 0) {
            if (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                closed_ = true;
            } else if (watch.revents & POLLIN) {
                // A client says nothing after END; what it sends is read and dropped.
                char scratch[512];
                if (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) == 0) closed_ = true;
            }
        }
        return closed_;
    }

    // Sleeps in 10 ms slices so that a close or a server stop cuts the wait short; false means the
    // session is over.
    bool wait(milliseconds duration) override {
        const auto until = Clock::now() + duration;
        while (Clock::now() < until) {
            if (ended()) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return !ended();
    }

    // One command line ending in LF (CR LF), at most 256 bytes; none at the end
    // of the stream or when the client closes.
    std::optional<std::string> read_line() {
        // Reads one byte at a time so that commands sent together stay in the socket for the next
        // call. A server stop returns nothing without setting `closed_`, so it is not counted as a
        // client close.
        std::string line;
        while (line.size() < kMaxCommandBytes) {
            if (stopping_.load()) return std::nullopt;
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            char c = 0;
            const ssize_t got = ::recv(fd_, &c, 1, 0);
            if (got <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            line.push_back(c);
            if (c == '\n') return line;
        }
        // The limit was reached without an LF: the piece is returned as a line and the rest is
        // read as the next one.
        return line;
    }

    bool client_closed() const { return closed_; }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    bool closed_ = false;
    bool server_closed_ = false;
};

std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // Without a further space, find gives npos and min turns it into the end of the line.
        // Repeated spaces give no empty words.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The casts are needed because a negative char passed to isupper or isdigit is undefined.
bool selector_char(char c) { return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '?'; }

// [LL]CCC[.T]: location and channel with "?" wildcards ("--" an empty location).
bool valid_selector(const std::string& selector) {
    std::string codes = selector;
    if (auto dot = codes.find('.'); dot != std::string::npos) {
        // Just one capital letter may follow the dot: in "BHZ.D" the dot is at 3, and 3 + 2 is the
        // length.
        if (dot + 2 != codes.size() || !std::isupper(static_cast<unsigned char>(codes[dot + 1]))) return false;
        codes.resize(dot);
    }
    // Three characters are a channel alone, five a location and a channel, as in "00BHZ".
    if (codes.size() != 3 && codes.size() != 5) return false;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (!selector_char(codes[i]) && !(i < 2 && codes.size() == 5 && codes[i] == '-')) return false;
    }
    return true;
}

bool wildcard_match(std::string_view pattern, std::string_view code) {
    if (pattern.size() != code.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != code[i]) return false;
    return true;
}

// Removes the padding at the end of a fixed-width header field. The caller has to make sure the
// record reaches `at + size`.
std::string trimmed_field(const RecordBytes& record, std::size_t at, std::size_t size) {
    std::string text(record.begin() + static_cast<std::ptrdiff_t>(at), record.begin() + static_cast<std::ptrdiff_t>(at + size));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct RecordCodes {
    std::string network, station, location, channel;
};

// Reads the codes from either record version. Version 3 carries them in the identifier behind the
// 40-byte header, with its length in byte 33; anything else is read at the fixed offsets of a
// version 2 header. A record too short for that gives empty codes.
RecordCodes codes_of(const RecordBytes& record) {
    if (record.size() >= 40 && record[0] == 'M' && record[1] == 'S' && record[2] == 3) {
        std::string id(record.begin() + 40, record.begin() + 40 + record[33]);
        if (id.starts_with("FDSN:")) id.erase(0, 5);
        std::vector<std::string> parts(1);
        for (char c : id) {
            if (c == '_') {
                parts.emplace_back();
            } else {
                parts.back().push_back(c);
            }
        }
        // Fills up a short identifier with empty parts so that the six indexes below are valid.
        parts.resize(6);
        return {parts[0], parts[1], parts[2], parts[3] + parts[4] + parts[5]};
    }
    if (record.size() < 48) return {};
    return {trimmed_field(record, 18, 2), trimmed_field(record, 8, 5), trimmed_field(record, 13, 2),
            trimmed_field(record, 15, 3)};
}

// Unix ms just after the last sample of a version 2 record; records the
// library cannot read count as reaching into the future.
double record_end_ms(const RecordBytes& record) {
    silence_library();
    MSRecord* msr = nullptr;
    std::vector<char> bytes(record.begin(), record.end());
    // The -1 lets the library detect the record length, and the first 0 leaves the samples packed,
    // since the header alone gives the end time.
    if (msr_parse(bytes.data(), static_cast<int>(bytes.size()), &msr, -1, 0, 0) != MS_NOERROR ||
        msr == nullptr || msr->samprate <= 0) {
        if (msr) msr_free(&msr);
        // An infinite end time is later than any requested time, so TIME does not filter such
        // records out.
        return HUGE_VAL;
    }
    // Microseconds are brought to milliseconds and the duration is added: 100 samples at 100 Hz
    // from 5000 ms end at 6000 ms.
    const double end = static_cast<double>(msr->starttime) / 1000.0 +
                       static_cast<double>(msr->samplecnt) / msr->samprate * 1000.0;
    msr_free(&msr);
    return end;
}

// "YYYY,MM,DD,hh,mm,ss" as Unix ms (UTC).
std::optional<std::int64_t> seedlink_time_ms(const std::string& text) {
    // All six numbers are required and nothing may follow them. "1970,01,02,00,00,01" gives
    // 86401000.
    int fields[6] = {};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), fields[i]);
        if (error != std::errc()) return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
        if (i < 5) {
            if (at >= text.size() || text[at] != ',') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year(fields[0]), month(static_cast<unsigned>(fields[1])),
                              day(static_cast<unsigned>(fields[2]))};
    // from_chars accepts a minus sign, hence the checks below zero. Second 60 is allowed for leap
    // seconds and runs into the next minute.
    if (!date.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 60 || fields[3] < 0 || fields[4] < 0 ||
        fields[5] < 0) {
        return std::nullopt;
    }
    const auto at_time = sys_days(date) + hours(fields[3]) + minutes(fields[4]) + seconds(fields[5]);
    return duration_cast<milliseconds>(at_time.time_since_epoch()).count();
}

// What one connection asked for before END.
struct Subscription {
    // An empty station or network matches every record.
    std::string station, network;
    std::vector<std::string> selectors;
    std::optional<std::uint32_t> from_sequence;
    // TIME: the records of the ring that hold data at or after this time, then the new ones.
    std::optional<std::int64_t> from_time_ms;
    // Where the ring stood when DATA came: without a sequence, only what follows.
    std::size_t ring_size_at_data = 0;

    // Station and network must both fit, while one matching selector is enough; with no selectors,
    // all channels pass.
    bool wants(const RecordBytes& record) const {
        const RecordCodes codes = codes_of(record);
        if (!station.empty() && codes.station != station) return false;
        if (!network.empty() && codes.network != network) return false;
        if (selectors.empty()) return true;
        for (const auto& selector : selectors) {
            // Only the part before the dot is compared; the type letter plays no role in the
            // match.
            std::string pattern = selector.substr(0, selector.find('.'));
            if (pattern.size() == 5) {
                std::string location = pattern.substr(0, 2);
                if (location == "--") location.clear();
                if (location.size() != codes.location.size() || !wildcard_match(location, codes.location)) continue;
                pattern.erase(0, 2);
            }
            if (wildcard_match(pattern, codes.channel)) return true;
        }
        return false;
    }
};

}  // namespace

void FakeSeedLinkServer::State::accept_loop() {
    while (!stopping.load()) {
        pollfd watch{listener, POLLIN, 0};
        if (::poll(&watch, 1, 50) <= 0) continue;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        platform::set_tcp_no_delay(fd);
        // The lock covers the log entry, the drop count handed to the thread and the thread's
        // place in the list, so a drop made once a test has seen the connection is certain to
        // reach it.
        std::lock_guard lock(mutex);
        accepted.push_back(Clock::now());
        sessions.emplace_back([this, fd, at = drops] { serve(fd, at); });
        changed.notify_all();
    }
}

namespace {

// After END without a script: the ring, from where DATA asked, as it grows.
// `my_drops`: the server's drop count when the connection was accepted; a drop
// since then ends it.
void stream_ring(FakeSeedLinkServer::State& state, Connection& connection, const Subscription& subscription,
                 std::uint64_t my_drops) {
    auto& mutex = state.mutex;
    auto& ring = state.ring;
    auto& drops = state.drops;
    auto& stopping = state.stopping;
    std::size_t next = 0;
    {
        std::lock_guard lock(mutex);
        if (subscription.from_time_ms) {
            next = 0;
        } else {
            // Sequence 5 is index 4, so the requested record itself is sent first. A number past
            // the end starts with the next new record. It cannot be 0 here, since serve() refuses
            // that and the subtraction would wrap.
            next = subscription.from_sequence
                       ? std::min<std::size_t>(*subscription.from_sequence - 1, ring.size())
                       : subscription.ring_size_at_data;
        }
    }
    for (;;) {
        // Records are copied under the lock and sent without it, so a slow client does not hold up
        // publish() or other sessions.
        std::vector<std::pair<std::uint32_t, RecordBytes>> batch;
        {
            std::unique_lock lock(mutex);
            // The 50 ms limit brings the loop round to ended() even when nothing is published, so
            // a client that left is noticed.
            state.changed.wait_for(lock, milliseconds(50),
                                   [&] { return ring.size() > next || drops != my_drops || stopping.load(); });
            if (drops != my_drops) {
                connection.close();
                return;
            }
            for (; next < ring.size(); ++next) batch.emplace_back(static_cast<std::uint32_t>(next + 1), ring[next]);
        }
        if (connection.ended()) return;
        for (const auto& [sequence, record] : batch) {
            // A record that ends exactly at the requested time holds no data from then on and is
            // skipped.
            if (subscription.from_time_ms && record_end_ms(record) <= static_cast<double>(*subscription.from_time_ms)) {
                continue;
            }
            // Records that are not wanted still use up their sequence number, so the client can
            // see gaps.
            if (subscription.wants(record) && !connection.send_data_packet(sequence, record)) return;
        }
    }
}

}  // namespace

void FakeSeedLinkServer::State::serve(int fd, std::uint64_t drops_at_accept) {
    Connection connection(fd, stopping);
    Subscription subscription;
    for (;;) {
        auto line = connection.read_line();
        if (!line) break;
        const std::string command = without_line_end(*line);
        std::string word = command.substr(0, command.find(' '));
        // Only the first word is made upper case, so built-in commands work in any case while
        // scripted ones are looked up as sent.
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
        std::optional<std::string> reply;
        bool endless_reply = false;
        Streamer stream;
        {
            // The command is logged before it is answered, so a test that has seen the answer
            // finds it in commands(). The streamer is copied out so that it can run without the
            // lock.
            std::lock_guard lock(mutex);
            commands.push_back(*line);
            changed.notify_all();
            if (auto found = replies.find(command); found != replies.end()) reply = found->second;
            endless_reply = std::find(endless.begin(), endless.end(), command) != endless.end();
            stream = streamer;
        }
        // Checked before everything else, END included; it goes on until the client closes or the
        // server stops.
        if (endless_reply) {
            const std::string filler(1024, 'x');
            while (connection.send(filler)) {
            }
            break;
        }
        if (word == "END") {
            if (stream) {
                stream(connection);
                // Once the script is done, the connection is held open until either side ends it,
                // so the client does not take a finished script for a lost connection.
                while (connection.wait(milliseconds(100))) {
                }
            } else {
                stream_ring(*this, connection, subscription, drops_at_accept);
            }
            break;
        }
        const std::vector<std::string> words = words_of(command);
        if (word == "BYE") break;
        if (word == "HELLO") {
            connection.send("SeedLink v3.1 (2026.348 Quorvel test station) :: SLPROTO:3.1 CAP EXTREPLY\r\n"
                            "Quorvel test station\r\n");
        } else if (word == "INFO") {
            const std::string text = "<?xml version=\"1.0\"?><seedlink software=\"SeedLink v3.1\"/>";
            connection.send_info_packet(pack_text_record("INFO", text), true);
        } else if (reply) {
            // A scripted reply takes the place of the built-in handling of STATION, SELECT, DATA,
            // TIME and FETCH, so the subscription is left as it was.
            connection.send(*reply + "\r\n");
        } else if (word == "STATION" && (words.size() == 2 || words.size() == 3)) {
            subscription.station = words[1];
            subscription.network = words.size() == 3 ? words[2] : "";
            connection.send("OK\r\n");
        } else if (word == "SELECT" && words.size() == 2 && valid_selector(words[1])) {
            subscription.selectors.push_back(words[1]);
            connection.send("OK\r\n");
        } else if (word == "DATA" && words.size() <= 3) {
            if (words.size() >= 2) {
                std::uint32_t sequence = 0;
                // The sequence is hexadecimal and has to use up the whole word: "00001A" is 26,
                // while zero and trailing characters are refused.
                const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), sequence, 16);
                if (error != std::errc() || end != words[1].data() + words[1].size() || sequence == 0) {
                    connection.send("ERROR\r\n");
                    continue;
                }
                subscription.from_sequence = sequence;
            }
            {
                // Taken before the OK goes out, so a record published once the client has its
                // answer is sure to be streamed.
                std::lock_guard lock(mutex);
                subscription.ring_size_at_data = ring.size();
            }
            connection.send("OK\r\n");
        } else if (word == "TIME" && (words.size() == 2 || words.size() == 3)) {
            const auto from = seedlink_time_ms(words[1]);
            if (!from || (words.size() == 3 && !seedlink_time_ms(words[2]))) {
                connection.send("ERROR\r\n");
                continue;
            }
            subscription.from_time_ms = from;
            connection.send("OK\r\n");
        } else if (word == "FETCH") {
            connection.send("OK\r\n");
        } else {
            connection.send("ERROR\r\n");
        }
    }
    std::lock_guard lock(mutex);
    // Counts only connections the client ended, not those closed by BYE, a drop or a server stop.
    if (connection.client_closed()) ++client_closes;
    changed.notify_all();
}

FakeSeedLinkServer::FakeSeedLinkServer() : FakeSeedLinkServer("127.0.0.1", 0) {}

FakeSeedLinkServer::FakeSeedLinkServer(const std::string& ipv4, std::uint16_t port)
    : state_(std::make_shared<State>()) {
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 16) != 0) {
        throw std::runtime_error("fake SeedLink server cannot listen");
    }
    // With port 0 the system picks a free port, which has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);
    // The thread holds a plain pointer, which stays valid because the destructor joins it before
    // the state can go.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

// With the acceptor joined first, no new session can appear. The list is then swapped out and
// joined without the lock, because each session takes the mutex on its way out and would otherwise
// deadlock.
FakeSeedLinkServer::~FakeSeedLinkServer() {
    state_->stopping.store(true);
    state_->acceptor.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(state_->mutex);
        sessions.swap(state_->sessions);
    }
    for (auto& session : sessions) session.join();
    ::close(state_->listener);
}

std::uint16_t FakeSeedLinkServer::port() const { return state_->port; }

void FakeSeedLinkServer::set_reply(const std::string& command, const std::string& reply) {
    std::lock_guard lock(state_->mutex);
    state_->replies[command] = reply;
}

void FakeSeedLinkServer::set_endless_reply(const std::string& command) {
    std::lock_guard lock(state_->mutex);
    state_->endless.push_back(command);
}

void FakeSeedLinkServer::set_streamer(Streamer streamer) {
    std::lock_guard lock(state_->mutex);
    state_->streamer = std::move(streamer);
}

// Returns the sequence number of the record, which is the ring size after adding it, so the first
// one is 1.
std::uint32_t FakeSeedLinkServer::publish(const RecordBytes& record) {
    std::lock_guard lock(state_->mutex);
    state_->ring.push_back(record);
    state_->changed.notify_all();
    return static_cast<std::uint32_t>(state_->ring.size());
}

// Sessions following the ring close at once; one still exchanging commands closes when it gets to
// the ring after END. Scripted streamers do not look at the count.
void FakeSeedLinkServer::drop_connections() {
    std::lock_guard lock(state_->mutex);
    ++state_->drops;
    state_->changed.notify_all();
}

std::vector<std::string> FakeSeedLinkServer::commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
}

std::vector<Clock::time_point> FakeSeedLinkServer::connection_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// Counts every connection accepted so far, including those already closed.
bool FakeSeedLinkServer::wait_for_connections(std::size_t count, milliseconds timeout) const {
    return state_->wait_until(timeout, [&] { return state_->accepted.size() >= count; });
}

bool FakeSeedLinkServer::wait_for_client_closes(std::size_t count, milliseconds timeout) const {
    return state_->wait_until(timeout, [&] { return state_->client_closes >= count; });
}

// `line` is compared with the raw log, so it needs its line end, as in "END\r\n".
bool FakeSeedLinkServer::wait_for_command(const std::string& line, std::size_t count, milliseconds timeout) const {
    return state_->wait_until(timeout, [&] {
        return static_cast<std::size_t>(std::count(state_->commands.begin(), state_->commands.end(), line)) >= count;
    });
}

FakeSeedLinkServer::Streamer live_station_streamer(const std::string& network, const std::string& station,
                                                   const std::string& location,
                                                   const std::vector<std::string>& channels) {
    // Captures by copy, because it runs later on a session thread when the arguments may be gone.
    return [=](SeedLinkSession& session) {
        constexpr double rate = 100.0;
        auto unix_ms = [] {
            return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        // Starts four whole seconds back: at 10500 ms it begins with 6000, sends the seconds 6 to
        // 9 at once and then waits until 11000 for second 10.
        std::int64_t second = (unix_ms() / 1000 - 4) * 1000;
        std::uint32_t sequence = 0;
        while (!session.ended()) {
            // A second is sent once it is complete.
            const std::int64_t wait_ms = second + 1000 - unix_ms();
            if (wait_ms > 0 && !session.wait(milliseconds(wait_ms))) return;
            for (std::size_t c = 0; c < channels.size(); ++c) {
                std::vector<std::int32_t> samples(static_cast<std::size_t>(rate));
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    const double t = static_cast<double>(second) / 1000.0 + static_cast<double>(i) / rate;
                    // A 2 Hz sine of amplitude 20, computed from absolute time so that the wave
                    // runs on across records; the channel index shifts its phase.
                    samples[i] = static_cast<std::int32_t>(std::lround(20.0 * std::sin(2.0 * M_PI * 2.0 * t + static_cast<double>(c))));
                }
                auto record = pack_steim2_record(network, station, location, channels[c], second, rate, samples);
                if (!session.send_data_packet(++sequence, record)) return;
            }
            // Steps by exactly one second instead of reading the clock, so late sending leaves no
            // gap or overlap.
            second += 1000;
        }
    };
}

}  // namespace quorvel::test
