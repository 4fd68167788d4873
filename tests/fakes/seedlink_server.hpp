#pragma once
// A SeedLink v3 server on 127.0.0.1 (TCP, a free port) for tests. It speaks the
// handshake as a server does: HELLO answers the two identification lines;
// STATION, SELECT (a valid [LL]CCC[.T] selector with "?" wildcards), DATA (with
// an optional hexadecimal sequence number), TIME (a begin time, and an optional
// end time, "YYYY,MM,DD,hh,mm,ss") and FETCH answer "OK" (or a scripted reply),
// anything malformed "ERROR"; INFO answers "SLINFO" packets; BYE closes. Every
// command line is logged exactly as received.
//
// After END a connection streams either what a test scripts for it (data
// packets "SL" + six hex digits + a record, INFO packets, raw bytes, silence),
// or, without a script, the server's ring as a real server does: every
// published record gets the next sequence number; a connection gets the
// records of its STATION and SELECTs published after its END, or, when DATA
// named a sequence number, those from that number on that the ring holds,
// then the new ones; after TIME, those of the ring that hold data at or after
// its begin time, then the new ones. Records go out as they are, whatever their
// size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

using RecordBytes = std::vector<std::uint8_t>;

// One Steim-2 record of `record_length` bytes (512 unless given; a power of
// two), packed by the reference library, of the given integer samples starting
// at `start_ms` (Unix ms). `little_endian` writes the header in that byte order.
RecordBytes pack_steim2_record(const std::string& network, const std::string& station, const std::string& location,
                               const std::string& channel, std::int64_t start_ms, double rate_hz,
                               const std::vector<std::int32_t>& samples, int record_length = 512,
                               bool little_endian = false);

// The samples packed into as many Steim-2 records of `record_length` bytes as
// they need, each starting where the one before ended, as a station's packer
// writes a continuous channel.
std::vector<RecordBytes> pack_steim2_records(const std::string& network, const std::string& station,
                                             const std::string& location, const std::string& channel,
                                             std::int64_t start_ms, double rate_hz,
                                             const std::vector<std::int32_t>& samples, int record_length = 512);

// A 512-byte record without samples on a data channel, as detection and event
// records come.
RecordBytes pack_empty_record(const std::string& network, const std::string& station, const std::string& location,
                              const std::string& channel, std::int64_t start_ms);

// A miniSEED 3 record of 32-bit integer samples (as long as it needs to be).
RecordBytes pack_version3_record(const std::string& network, const std::string& station, const std::string& location,
                                 const std::string& channel, std::int64_t start_ms, double rate_hz,
                                 const std::vector<std::int32_t>& samples);

// One 512-byte record of ASCII text, as a server's INFO answer carries.
RecordBytes pack_text_record(const std::string& station, const std::string& text);

// One side of a connection after END, for the scripted stream.
class SeedLinkSession {
public:
    virtual ~SeedLinkSession() = default;
    virtual bool send(std::string_view bytes) = 0;
    // "SL" + sequence as six upper-case hex digits + the record.
    bool send_data_packet(std::uint32_t sequence, const RecordBytes& record);
    // "SLINFO *" (more follow) or "SLINFO  " (the last) + the record.
    bool send_info_packet(const RecordBytes& record, bool last);
    // Closes the connection from the server's side (a TCP close).
    virtual void close() = 0;
    // True once the server stops or either side closed the connection.
    virtual bool ended() = 0;
    // Waits, returning early (false) when the session ended.
    virtual bool wait(std::chrono::milliseconds duration) = 0;
};

class FakeSeedLinkServer {
public:
    using Streamer = std::function<void(SeedLinkSession&)>;

    FakeSeedLinkServer();
    // Listening on a given IPv4 address and port (0: a free one).
    FakeSeedLinkServer(const std::string& ipv4, std::uint16_t port);
    ~FakeSeedLinkServer();
    FakeSeedLinkServer(const FakeSeedLinkServer&) = delete;
    FakeSeedLinkServer& operator=(const FakeSeedLinkServer&) = delete;

    std::uint16_t port() const;

    // The reply line (without its line end) to a command line (without its line end).
    void set_reply(const std::string& command, const std::string& reply);
    // The reply to `command` is bytes without a line feed, sent until the client goes.
    void set_endless_reply(const std::string& command);
    // What follows END on each connection (default: the ring).
    void set_streamer(Streamer streamer);
    // Appends a record to the ring; answers its sequence number (from 1 on).
    std::uint32_t publish(const RecordBytes& record);
    // Ends every open connection from the server's side, as a restart does.
    void drop_connections();

    // Every command line received, as received (line end included), in order.
    std::vector<std::string> commands() const;
    // When each connection was accepted (steady clock), in order.
    std::vector<std::chrono::steady_clock::time_point> connection_times() const;
    // Waits until at least `count` connections were accepted.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` connections were closed by the client.
    bool wait_for_client_closes(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until `line` was received at least `count` times.
    bool wait_for_command(const std::string& line, std::size_t count, std::chrono::milliseconds timeout) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A streamer that sends the three geophone axes (and the given other channels)
// of a station as live 100 Hz records, one record per channel and second,
// starting 5 s in the past so that the stream is fresh at once. A quiet sine
// of a few counts, so the measurement is ready once ten seconds arrived.
FakeSeedLinkServer::Streamer live_station_streamer(const std::string& network, const std::string& station,
                                                   const std::string& location,
                                                   const std::vector<std::string>& channels);

}  // namespace quorvel::test
