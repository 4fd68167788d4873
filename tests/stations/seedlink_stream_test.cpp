/*
 * Runs a StationStream worker against a fake SeedLink server on the loopback address and reads the
 * outcome from the StationMonitor handed to the worker. A test scripts or publishes packets on the
 * server, gives the monitor an address, a sensor response and an identity, and calls start(); the
 * worker then connects, sends its handshake and feeds records into the monitor as blocks and
 * status. The worker runs alongside the test, so checks come after a wait on a server event or
 * after polling the monitor. Shortened timings bring silence, retries and resumption within
 * seconds. Separate tests cover the fake itself over a plain socket, the packet header check, and
 * stopping during a name look-up.
 */
#include "stations/seedlink_stream.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fakes/seedlink_server.hpp"
#include "fakes/silent_name_server.hpp"
#include "fakes/station_inventory.hpp"
#include "stations/station_metadata.hpp"

namespace quorvel::stations {
namespace {

using namespace std::chrono_literals;
using test::FakeSeedLinkServer;
using test::SeedLinkSession;

const std::vector<std::string> kAllChannels = {"EHE", "EHZ", "EHN", "ENZ", "ENE", "ENN"};

// Milliseconds since the Unix epoch. The monitor gets this as its clock and the tests date their
// records with it, so a record's age comes out the same on both sides.
std::int64_t system_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A monitor for the inventory's station at the fake's address, on the system clock.
std::shared_ptr<StationMonitor> monitor_for(const FakeSeedLinkServer& server) {
    auto monitor = std::make_shared<StationMonitor>(system_ms);
    EXPECT_TRUE(monitor->set_address("127.0.0.1:" + std::to_string(server.port())));
    auto record = parse_station_metadata(test::StationInventory{}.xml());
    // EXPECT rather than ASSERT, here and in the other helpers that return a value: a failed
    // ASSERT is a bare return, which such a function cannot contain. The streamed error text is
    // evaluated only when the check fails.
    EXPECT_TRUE(record) << record.error();
    monitor->set_metadata(record->sensor_response);
    monitor->set_identity(station_identity_of(*record));
    return monitor;
}

// Polls the monitor's reading until `wanted` holds (a generous bound for a
// loaded machine); answers the last reading.
StationStatus wait_for_status(const StationMonitor& monitor, const std::function<bool(const StationStatus&)>& wanted,
                              std::chrono::milliseconds timeout = 20s) {
    // The deadline uses the steady clock, so an adjustment of the system clock can neither cut the
    // wait short nor stretch it.
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto status = monitor.snapshot();
    // The condition is tried before the first sleep, so a status that already fits is returned at
    // once. On time-out the last reading comes back unfit and without any failure reported, which
    // is why callers check the returned status again.
    while (!wanted(status) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        status = monitor.snapshot();
    }
    return status;
}

auto error_is(const std::string& text) {
    // The text is captured by copy because the predicate outlives the parameter. A status without
    // an error never matches, since an empty optional is unequal to any string.
    return [text](const StationStatus& status) { return status.error_message == text; };
}

test::RecordBytes record_of(const std::string& station, const std::string& channel, std::int64_t start_ms) {
    // 100 equal samples at 100 Hz make exactly one second, so the record ends at start_ms + 1000.
    return test::pack_steim2_record("AM", station, "00", channel, start_ms, 100.0, std::vector<std::int32_t>(100, 7));
}

TEST(SeedLinkStream, SelectsTheStationAndStreamsItsRecords) {
    FakeSeedLinkServer server;
    // The reply is keyed by the command without its line ending, while commands() returns lines
    // with it.
    server.set_reply("SELECT 00ENE", "ERROR");  // an accelerometer channel the server lacks is skipped
    server.set_streamer(test::live_station_streamer("AM", "R1234", "00", {"EHZ", "EHE", "EHN"}));
    auto monitor = monitor_for(server);
    auto stream = StationStream::start(monitor);
    ASSERT_TRUE(stream) << stream.error();

    // start() answers with the state it has just set; connecting and the handshake happen later on
    // the worker.
    EXPECT_EQ(monitor->start().connection_state, ConnectionState::connecting);
    // END closes the handshake. Comparing the command list before it arrives could catch the list
    // half filled.
    ASSERT_TRUE(server.wait_for_command("END\r\n", 1, 20s));
    // The order matters: the station first, then its channels, then DATA, then END. The refused
    // 00ENE is still listed and 00ENN follows it, which shows that the refusal did not stop the
    // handshake.
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"STATION R1234 AM\r\n", "SELECT 00EHE\r\n", "SELECT 00EHZ\r\n",
                                        "SELECT 00EHN\r\n", "SELECT 00ENZ\r\n", "SELECT 00ENE\r\n",
                                        "SELECT 00ENN\r\n", "DATA\r\n", "END\r\n"}));

    auto status = wait_for_status(*monitor, [](const StationStatus& s) {
        return s.connection_state == ConnectionState::online;
    });
    ASSERT_EQ(status.connection_state, ConnectionState::online) << status.error_message.value_or("");
    EXPECT_TRUE(status.transport_connected);
    EXPECT_EQ(status.sample_rate_hz, 100u);
    ASSERT_TRUE(status.measurement);
    // The first records hold far less than the analysis window needs, so a measurement exists but
    // is not ready yet.
    EXPECT_EQ(status.measurement->state, OverallState::warming_up);
    EXPECT_EQ(status.error_message, std::nullopt);

    // Asking for blocks after 0 returns what the ring holds from its start. At least three are
    // needed for the comparison of neighbours below to say anything.
    auto blocks = monitor->blocks_after(0);
    ASSERT_GE(blocks.blocks.size(), 3u);
    for (std::size_t i = 1; i < blocks.blocks.size(); ++i) {
        EXPECT_EQ(blocks.blocks[i].sequence, blocks.blocks[i - 1].sequence + 1);
    }
    EXPECT_EQ(blocks.blocks.front().station_code, "R1234");
    EXPECT_EQ(blocks.blocks.front().samples.size(), 100u);
    EXPECT_GT(monitor->waveform().vertical.size(), 0u);
    // Still one connection: neither the refused channel nor the streaming made the worker
    // reconnect.
    EXPECT_EQ(server.connection_times().size(), 1u);
}

// Drives one fault per case, from the handshake to the decoding of a record, and expects the exact
// text in the monitor. In each case the state stays connecting, not offline, because the worker
// goes on to retry.
TEST(SeedLinkStream, FaultsEndTheConnectionWithTheirText) {
    struct Case {
        const char* name;
        // Runs on the fresh server before the worker exists, so the fault is in place for the
        // first connection.
        std::function<void(FakeSeedLinkServer&)> script;
        std::string message;
    };
    // A refused geophone channel is a fault, unlike the refused accelerometer channel in the test
    // above. The generic lambdas take the server as their parameter when they are converted to the
    // std::function.
    const std::vector<Case> cases = {
        {"refused geophone channel", [](auto& s) { s.set_reply("SELECT 00EHZ", "ERROR"); },
         "SeedLink rejected SELECT 00EHZ: ERROR"},
        {"refused station", [](auto& s) { s.set_reply("STATION R1234 AM", "ERROR no such station"); },
         "SeedLink rejected STATION R1234 AM: ERROR no such station"},
        {"endless reply line", [](auto& s) { s.set_endless_reply("DATA"); },
         "failed to read SeedLink DATA response: response line too long"},
        {"INFO packet in the stream",
         [](auto& s) {
             s.set_streamer([](SeedLinkSession& session) {
                 session.send_info_packet(test::pack_text_record("R1234", "<seedlink/>"), false);
             });
         },
         "invalid SeedLink v3 packet header"},
        {"silence", [](auto&) {}, "failed to read SeedLink packet header: Resource temporarily unavailable (os error 11)"},
        {"stream closed mid-record",
         [](auto& s) {
             s.set_streamer([](SeedLinkSession& session) {
                 session.send("SL000001" + std::string(100, 'x'));
                 session.close();
             });
         },
         "failed to read miniSEED record: unexpected end of stream"},
        {"record that does not decode",
         [](auto& s) {
             s.set_streamer([](SeedLinkSession& session) { session.send("SL000001" + std::string(512, 'x')); });
         },
         "unsupported or invalid miniSEED v2 header byte order/year"},
    };
    StationStreamTimings timings;
    // With no assumed record span added, the case that sends nothing fails after about 600 ms. The
    // default span would keep the worker waiting far longer before the first record.
    timings.io_timeout = 600ms;
    timings.assumed_record_span = 0ms;  // silence beyond what the stream allows
    for (const auto& c : cases) {
        // A new server, monitor and worker for each case, so an error left over from the case
        // before cannot satisfy the wait.
        FakeSeedLinkServer server;
        c.script(server);
        auto monitor = monitor_for(server);
        auto stream = StationStream::start(monitor, timings);
        monitor->start();
        // The message has to be seen before a retry changes the status. The retry delay is left at
        // its default of two seconds, against a poll every 10 ms.
        auto status = wait_for_status(*monitor, error_is(c.message));
        EXPECT_EQ(status.error_message, c.message) << c.name;
        EXPECT_EQ(status.connection_state, ConnectionState::connecting) << c.name;
        EXPECT_FALSE(status.transport_connected) << c.name;
    }
}

TEST(SeedLinkStream, AFaultIsRetriedTwoSecondsLater) {
    FakeSeedLinkServer server;
    // Steady-clock ticks of the first fault, with zero meaning none yet. It is shared and atomic
    // because the streamer, which also runs for the second connection, writes it while the test
    // keeps its own handle.
    auto fault_sent = std::make_shared<std::atomic<std::int64_t>>(0);
    server.set_streamer([fault_sent](SeedLinkSession& session) {
        auto packet = test::pack_text_record("R1234", "<seedlink/>");
        // This has to be a variable: a failed exchange writes the value it found back into it.
        std::int64_t unset = 0;
        // Only the first session stores its time; the second finds a non-zero value and leaves it.
        // The time is taken before the packet goes out, so the measured gap can only be longer
        // than the worker's delay, never shorter.
        fault_sent->compare_exchange_strong(unset, std::chrono::steady_clock::now().time_since_epoch().count());
        session.send_info_packet(packet, true);
    });
    auto monitor = monitor_for(server);
    auto stream = StationStream::start(monitor);
    monitor->start();
    ASSERT_TRUE(server.wait_for_connections(2, 20s));
    const auto times = server.connection_times();
    // Rebuilds the time point from the raw count, in the same clock duration that the count was
    // taken in.
    const auto sent = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(fault_sent->load()));
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - sent);
    // The cast to milliseconds truncates, so 1999.9 ms becomes 1999 and fails. The 500 ms above
    // the delay leaves room for the fault to arrive and for the new connection.
    EXPECT_GE(gap, 2000ms);
    EXPECT_LE(gap, 2500ms);
}

TEST(SeedLinkStream, RecordsOfOtherStationsOrChannelsAreDropped) {
    FakeSeedLinkServer server;
    server.set_streamer([](SeedLinkSession& session) {
        // Starting a second ago, the one-second records end about now, so their age cannot be what
        // keeps them out.
        const std::int64_t now = system_ms() - 1000;
        session.send_data_packet(1, record_of("R9999", "EHZ", now));
        session.send_data_packet(2, record_of("R1234", "BHZ", now));
        // ENZ is among the channels the handshake asks for, yet its record is expected to leave no
        // block either.
        session.send_data_packet(3, record_of("R1234", "ENZ", now));
        // The sentinel: a malformed header ends the connection after them.
        session.send_info_packet(test::pack_text_record("R1234", "<seedlink/>"), true);
    });
    auto monitor = monitor_for(server);
    auto stream = StationStream::start(monitor);
    monitor->start();
    // Packets arrive in order on one connection, so once the sentinel's error shows, the three
    // records before it have been handled. Without that, an empty ring could just mean that they
    // had not arrived yet.
    auto status = wait_for_status(*monitor, error_is("invalid SeedLink v3 packet header"));
    ASSERT_EQ(status.error_message, "invalid SeedLink v3 packet header");
    EXPECT_TRUE(monitor->blocks_after(0).blocks.empty());
    // Dropped records use up no block sequence number.
    EXPECT_EQ(monitor->blocks_after(0).next_sequence, 0u);
}

TEST(SeedLinkStream, AStaleRecordIsFlaggedButStillKept) {
    FakeSeedLinkServer server;
    server.set_streamer([](SeedLinkSession& session) {
        // The record starts 7 s ago and lasts 1 s, so its newest sample is already 6 s old on
        // arrival.
        session.send_data_packet(1, record_of("R1234", "EHZ", system_ms() - 7000));
    });
    auto monitor = monitor_for(server);
    auto stream = StationStream::start(monitor);
    monitor->start();
    auto status = wait_for_status(*monitor, error_is("station sample time is outside freshness window"));
    EXPECT_EQ(status.error_message, "station sample time is outside freshness window");
    // Unlike the faults above, a stale record leaves the connection open: the error is set, the
    // measurement is absent, and the samples still enter the ring.
    EXPECT_TRUE(status.transport_connected);
    EXPECT_FALSE(status.measurement);
    EXPECT_EQ(monitor->blocks_after(0).blocks.size(), 1u);
}

TEST(SeedLinkStream, DisconnectWhileWaitingLeavesTheMonitorOffline) {
    FakeSeedLinkServer server;
    auto monitor = monitor_for(server);
    auto stream = StationStream::start(monitor);
    monitor->start();
    // Past END the worker has nothing left to send and is waiting for packets, which is the state
    // the disconnect has to interrupt.
    ASSERT_TRUE(server.wait_for_command("END\r\n", 1, 20s));
    monitor->disconnect();
    // The worker closes the connection at once; nothing it does afterwards shows.
    ASSERT_TRUE(server.wait_for_client_closes(1, 10s));
    auto status = monitor->snapshot();
    EXPECT_EQ(status.connection_state, ConnectionState::offline);
    // A disconnect that was asked for leaves no error, although the connection closes just as it
    // does after a fault.
    EXPECT_EQ(status.error_message, std::nullopt);
    EXPECT_FALSE(status.transport_connected);
    EXPECT_EQ(server.connection_times().size(), 1u);
}

TEST(SeedLinkStream, UnreachableOrUnsafeStationsAreReported) {
    // A port nobody listens on: a server that was there and is gone.
    std::uint16_t closed_port = 0;
    { closed_port = FakeSeedLinkServer().port(); }
    auto monitor = std::make_shared<StationMonitor>(system_ms);
    ASSERT_TRUE(monitor->set_address("127.0.0.1:" + std::to_string(closed_port)));
    // An empty response is enough to let the worker start, because no record is ever received
    // here.
    monitor->set_metadata(SensorResponse{});
    monitor->set_identity({"AM", "R1234", "00", {"EHE", "EHZ", "EHN"}});
    auto stream = StationStream::start(monitor);
    monitor->start();
    // The number is the Linux value of ECONNREFUSED, so the expected text is tied to that
    // platform.
    auto status = wait_for_status(*monitor, error_is("failed to connect to station: Connection refused (os error 111)"));
    EXPECT_EQ(status.error_message, "failed to connect to station: Connection refused (os error 111)");

    // Codes that would smuggle commands into the handshake are never sent.
    FakeSeedLinkServer server;
    // The same monitor and worker are used again: a new address and identity followed by start()
    // replace the attempt that failed.
    ASSERT_TRUE(monitor->set_address("127.0.0.1:" + std::to_string(server.port())));
    // Sent as it stands, the code would give the server two lines, STATION R1234 and then DATA AM.
    // The identity has to be refused as a whole before anything is written.
    monitor->set_identity({"AM", "R1234\r\nDATA", "00", {"EHE", "EHZ", "EHN"}});
    monitor->start();
    status = wait_for_status(*monitor, error_is("invalid station identity"));
    EXPECT_EQ(status.error_message, "invalid station identity");
    EXPECT_TRUE(server.commands().empty());
}

// Waits until the block ring holds `count` blocks (a generous bound).
std::vector<WaveformBlock> wait_for_blocks(const StationMonitor& monitor, std::size_t count,
                                           std::chrono::milliseconds timeout = 30s) {
    // The ring is read from its start at each poll, so the result holds earlier blocks too and
    // counts add up over a test. It may hold fewer than asked after a time-out, or more, so
    // callers check the size.
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto blocks = monitor.blocks_after(0).blocks;
    while (blocks.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        blocks = monitor.blocks_after(0).blocks;
    }
    return blocks;
}

// The worker connected to `server` and past its handshake.
struct Streaming {
    std::shared_ptr<StationMonitor> monitor;
    // Declared after the monitor and therefore destroyed before it. Tests declare the server
    // earlier still, so the worker goes first and the server last.
    std::unique_ptr<StationStream> stream;
};

// Returns once the server has received END, so what a test does next meets a completed handshake.
// The stream stays null if the worker could not be started.
Streaming start_streaming(FakeSeedLinkServer& server, StationStreamTimings timings = {}) {
    Streaming streaming{monitor_for(server), nullptr};
    auto started = StationStream::start(streaming.monitor, timings);
    EXPECT_TRUE(started) << started.error();
    if (started) streaming.stream = std::move(started).value();
    streaming.monitor->start();
    EXPECT_TRUE(server.wait_for_command("END\r\n", 1, 20s));
    return streaming;
}

// 664 samples at 40 Hz (16.6 s) in one 512-byte record, the way servers pack a
// quiet station's records.
test::RecordBytes long_record(const std::string& channel, std::int64_t start_ms) {
    std::vector<std::int32_t> samples(664);
    // The values climb from 0 to 4 and fall back, so neighbours differ by 1 or -4. Such
    // differences fit in four bits, and Steim2 packs seven of them into a 32-bit word: 664 samples
    // need about 95 words, or 380 bytes.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(i % 5);
    return test::pack_steim2_record("AM", "R1234", "00", channel, start_ms, 40.0, samples);
}

// Keeps the order of the ring, so comparing the result with a list checks order, gaps and
// duplicates together.
std::vector<double> start_times_of(const std::vector<WaveformBlock>& blocks, const std::string& channel) {
    std::vector<double> starts;
    for (const auto& block : blocks)
        if (block.channel == channel) starts.push_back(block.sample_start_ms);
    return starts;
}

TEST(SeedLinkStream, AReconnectGoesOnAfterTheLastPacketAndLosesNoRecord) {
    FakeSeedLinkServer server;
    StationStreamTimings timings;
    // Shortens the default two-second pause, as the test goes through two reconnects.
    timings.retry_after_fault = 100ms;
    // The stream is not used again by name, but holding it keeps the worker running until the test
    // ends.
    auto [monitor, stream] = start_streaming(server, timings);

    // Four rounds of 16.6 s cover 66.4 s, so a start 200 s back keeps them all in the past.
    // Records this old are flagged as stale but still become blocks.
    const std::int64_t first = system_ms() - 200'000;
    std::int64_t start = first;
    // Captures by reference, so each call moves start on by one record length and the rounds join
    // without a gap.
    auto publish_round = [&] {
        for (const char* channel : {"EHZ", "EHE", "EHN"}) server.publish(long_record(channel, start));
        start += 16'600;
    };
    publish_round();
    // The worker must have taken packet 3 before the connection drops; otherwise it would resume
    // from an earlier number and the DATA 000003 expected below would not appear.
    ASSERT_EQ(wait_for_blocks(*monitor, 3).size(), 3u);
    // The server goes away; what it receives meanwhile is asked for by sequence.
    server.drop_connections();
    publish_round();
    publish_round();
    // Two more rounds of three channels are packets 4 to 9, so the next resumption names packet 9.
    ASSERT_EQ(wait_for_blocks(*monitor, 9).size(), 9u);
    server.drop_connections();
    publish_round();
    const auto blocks = wait_for_blocks(*monitor, 12);
    ASSERT_EQ(blocks.size(), 12u);
    for (const char* channel : {"EHZ", "EHE", "EHN"}) {
        // Whole milliseconds of this size are exact in a double, so the starts can be compared for
        // equality.
        EXPECT_EQ(start_times_of(blocks, channel),
                  (std::vector<double>{double(first), double(first + 16'600), double(first + 33'200),
                                       double(first + 49'800)}))
            << channel;
    }
    const auto commands = server.commands();
    // The server starts with the packet named again; it is not taken twice.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA\r\n"), 1);
    // The sequence number is written as six hexadecimal digits. One round of three channels gives
    // 000003, three rounds give 000009.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA 000003\r\n"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA 000009\r\n"), 1);
}

TEST(SeedLinkStream, SilenceIsJudgedAgainstTheStreamsOwnRecords) {
    FakeSeedLinkServer server;
    StationStreamTimings timings;
    // Short enough that the pause of 1500 ms below is three read time-outs long.
    timings.io_timeout = 500ms;
    auto [monitor, stream] = start_streaming(server, timings);
    const std::int64_t start = system_ms() - 100'000;
    server.publish(long_record("EHZ", start));
    // The first record has to be taken before the pause, since its span is what the silence is
    // then measured against.
    ASSERT_EQ(wait_for_blocks(*monitor, 1).size(), 1u);
    // Longer than the read time-out, far shorter than one record's 16.6 s.
    std::this_thread::sleep_for(1500ms);
    server.publish(long_record("EHZ", start + 16'600));
    ASSERT_EQ(wait_for_blocks(*monitor, 2).size(), 2u);
    // A second connection would mean that the worker had taken the pause for a fault, even if no
    // record was lost.
    EXPECT_EQ(server.connection_times().size(), 1u);
    EXPECT_NE(monitor->snapshot().error_message, std::optional<std::string>("station stream closed"));
}

// A quiet station on a time scale of its own, a twentieth of the real one: its
// records each hold 800 ms (16 s) of 40 Hz data and come as often, the first one
// 1 s after the subscription, two and a half read time-outs as 10 s are to 4 s.
// The worker's waits follow: 60 s assumed per record before the first (3 s),
// 2 s before a retry (100 ms); its read time-out, 400 ms, is the margin a late
// record has once the span is known.
struct QuietStation {
    static constexpr std::int64_t kRecordMs = 800;
    static constexpr std::int64_t kFirstAfterMs = 1000;
    // 32 samples at 40 Hz last 0.8 s. This has to change together with kRecordMs, or the records
    // would overlap or leave gaps.
    static constexpr std::size_t kSamples = 32;  // 40 Hz over kRecordMs

    static StationStreamTimings timings() {
        StationStreamTimings scaled;
        scaled.io_timeout = 400ms;
        scaled.assumed_record_span = 3000ms;
        scaled.retry_after_fault = 100ms;
        return scaled;
    }

    // Not owned: the server has to outlive this object.
    FakeSeedLinkServer& server;
    std::int64_t first_start_ms = 0;
    std::size_t published = 0;

    std::int64_t start_of(std::size_t round) const {
        // Later starts are counted from the first and not read from the clock, so a late call
        // opens no gap: round 3 starts 2400 ms after the first.
        return first_start_ms + static_cast<std::int64_t>(round) * kRecordMs;
    }
    // One record of each geophone axis, ending now.
    void publish_round() {
        // Only the first round reads the clock. Later ones end at the present only if the caller
        // keeps to the 800 ms schedule.
        if (published == 0) first_start_ms = system_ms() - kRecordMs;
        std::vector<std::int32_t> samples(kSamples);
        // Shifting the pattern by the round number gives successive rounds different samples.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>((i + published) % 7);
        for (const char* channel : {"EHZ", "EHE", "EHN"}) {
            server.publish(test::pack_steim2_record("AM", "R1234", "00", channel, start_of(published), 40.0, samples));
        }
        ++published;
    }
    // The starts expected for one channel, as each round publishes one record per channel.
    std::vector<double> expected_starts() const {
        std::vector<double> starts;
        for (std::size_t round = 0; round < published; ++round) starts.push_back(double(start_of(round)));
        return starts;
    }
};

TEST(SeedLinkStream, AQuietStreamLosesNoRecordAndKeepsItsConnection) {
    FakeSeedLinkServer server;
    auto [monitor, stream] = start_streaming(server, QuietStation::timings());
    QuietStation station{server};
    // Taken once the handshake is complete, as the origin of the schedule: rounds go out at 1000,
    // 1800 and so on up to 5000 ms. Each gap is longer than the 400 ms read time-out.
    const auto subscribed = std::chrono::steady_clock::now();
    for (std::size_t round = 0; round < 6; ++round) {
        // The station's own schedule, not a wait for the worker.
        std::this_thread::sleep_until(subscribed + std::chrono::milliseconds(QuietStation::kFirstAfterMs +
                                                                             round * QuietStation::kRecordMs));
        if (round == 0) {
            // Silent for longer than a read may wait, before any record: still connecting, no fault.
            const auto waiting = monitor->snapshot();
            EXPECT_EQ(waiting.connection_state, ConnectionState::connecting);
            EXPECT_TRUE(waiting.transport_connected);
            EXPECT_EQ(waiting.error_message, std::nullopt);
        }
        station.publish_round();
    }
    // Six rounds of three channels. The wait is needed because the last round may still be on its
    // way.
    const auto blocks = wait_for_blocks(*monitor, 18);
    ASSERT_EQ(blocks.size(), 18u) << monitor->snapshot().error_message.value_or("");
    for (const char* channel : {"EHZ", "EHE", "EHN"}) {
        EXPECT_EQ(start_times_of(blocks, channel), station.expected_starts()) << channel;
    }
    EXPECT_EQ(server.connection_times().size(), 1u);
    const auto status = monitor->snapshot();
    EXPECT_EQ(status.connection_state, ConnectionState::online);
    EXPECT_EQ(status.error_message, std::nullopt);
}

TEST(SeedLinkStream, AConnectionLostBeforeAnyPacketResumesFromTheSelection) {
    FakeSeedLinkServer server;
    auto timings = QuietStation::timings();
    // Longer than in the scaled timings, to leave time for the round below to be published before
    // the worker comes back.
    timings.retry_after_fault = 300ms;
    auto [monitor, stream] = start_streaming(server, timings);
    QuietStation station{server};
    // The server goes away before any record; the record it takes in meanwhile
    // is written before the worker is back.
    server.drop_connections();
    station.publish_round();
    ASSERT_EQ(wait_for_blocks(*monitor, 3).size(), 3u) << monitor->snapshot().error_message.value_or("");
    // A second round shows that the resumed connection also delivers new records, not just the one
    // it had missed.
    station.publish_round();
    const auto blocks = wait_for_blocks(*monitor, 6);
    ASSERT_EQ(blocks.size(), 6u);
    for (const char* channel : {"EHZ", "EHE", "EHN"}) {
        EXPECT_EQ(start_times_of(blocks, channel), station.expected_starts()) << channel;
    }
    const auto commands = server.commands();
    // Only the first handshake uses a plain DATA. With no packet received there is no sequence
    // number to resume from, so the second one asks by time.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA\r\n"), 1);
    const auto resumed = std::find_if(commands.begin(), commands.end(),
                                      [](const std::string& line) { return line.starts_with("TIME "); });
    ASSERT_NE(resumed, commands.end());
    // The time itself depends on when the test runs, so only the length is compared: a four-digit
    // year and five two-digit fields, 26 characters with the command and line ending.
    EXPECT_EQ(resumed->size(), std::string("TIME 2026,03,11,06,15,00\r\n").size()) << *resumed;
    EXPECT_EQ(server.connection_times().size(), 2u);
}

// Seven packets give five blocks, as the two empty records at t + 500 and t + 3500 add none. The
// sizes vary because a worker that read a fixed 512 bytes per record would look for the next
// header in the wrong place.
TEST(SeedLinkStream, RecordsWithoutSamplesOrOfAnySizeKeepThePacketsInStep) {
    FakeSeedLinkServer server;
    auto [monitor, stream] = start_streaming(server);
    const std::int64_t t = system_ms() - 100'000;
    const std::vector<std::int32_t> second(100, 3);
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t, 100.0, second));
    server.publish(test::pack_empty_record("AM", "R1234", "00", "EHZ", t + 500));
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t + 1000, 100.0, second, 4096));
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t + 2000, 100.0, second, 256));
    server.publish(test::pack_version3_record("AM", "R1234", "00", "EHZ", t + 3000, 100.0, second));
    server.publish(test::pack_empty_record("AM", "R1234", "00", "EHZ", t + 3500));
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t + 4000, 100.0, second));
    const auto blocks = wait_for_blocks(*monitor, 5);
    ASSERT_EQ(blocks.size(), 5u) << monitor->snapshot().error_message.value_or("");
    // The starts are a second apart with none missing, so the record after each unusual one was
    // read correctly too.
    EXPECT_EQ(start_times_of(blocks, "EHZ"),
              (std::vector<double>{double(t), double(t + 1000), double(t + 2000), double(t + 3000), double(t + 4000)}));
    for (const auto& block : blocks) EXPECT_EQ(block.samples.size(), 100u);
    EXPECT_EQ(server.connection_times().size(), 1u);
}

TEST(SeedLinkStream, ALittleEndianRecordIsRefusedWithWhyAndTheStreamGoesOnAfterIt) {
    FakeSeedLinkServer server;
    StationStreamTimings timings;
    timings.retry_after_fault = 100ms;
    auto [monitor, stream] = start_streaming(server, timings);
    const std::int64_t t = system_ms() - 100'000;
    const std::vector<std::int32_t> second(100, 3);
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t, 100.0, second, 512, true));
    // Waiting for the error before publishing again makes sure that the fault came from the first
    // record.
    auto status = wait_for_status(*monitor, error_is("unsupported or invalid miniSEED v2 header byte order/year"));
    EXPECT_EQ(status.error_message, "unsupported or invalid miniSEED v2 header byte order/year");
    server.publish(test::pack_steim2_record("AM", "R1234", "00", "EHZ", t + 1000, 100.0, second));
    const auto blocks = wait_for_blocks(*monitor, 1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sample_start_ms, double(t + 1000));
    // The reconnect names packet 1, the refused one, as already received. If the position stayed
    // before it, each new connection would fetch the same record and fail again.
    ASSERT_TRUE(server.wait_for_command("DATA 000001\r\n", 1, 10s));
}

// A plain client session with the fake, to show it answers as a station does.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Receives give up after ten seconds, so a server that does not answer makes a check fail
        // instead of hanging the test.
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor has no return value, so the outcome is kept for the test to check through
        // connected().
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Without MSG_NOSIGNAL, writing to a connection the server has closed could raise SIGPIPE and
    // end the whole test program.
    void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Up to and including the `lines`-th line feed.
    std::string receive_lines(int lines) {
        std::string bytes;
        while (lines > 0) {
            // Reading one byte at a time takes nothing beyond the last line feed, so the next
            // receive starts exactly at the following reply.
            auto byte = receive(1);
            if (byte.empty()) break;
            bytes += byte;
            if (byte == "\n") --lines;
        }
        return bytes;
    }
    // Exactly `count` bytes, or fewer when the server closed the connection.
    std::string receive(std::size_t count) {
        std::string bytes;
        char buffer[1024];
        while (bytes.size() < count) {
            // Never asks for more than is still wanted: 2000 bytes are read as at most 1024 and
            // then the rest, and later replies stay in the socket.
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            // Zero means that the server closed the connection; a negative result covers errors
            // and the receive time-out. Both return what has been gathered so far.
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST(FakeSeedLinkStation, AnswersLikeAStation) {
    FakeSeedLinkServer server;
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.send("HELLO\r\n");
    const std::string hello = client.receive_lines(2);
    EXPECT_TRUE(hello.starts_with("SeedLink v3.1 ")) << hello;
    EXPECT_EQ(std::count(hello.begin(), hello.end(), '\n'), 2);

    client.send("INFO ID\r\n");
    // An eight-byte packet header followed by a 512-byte record.
    const std::string info = client.receive(520);
    ASSERT_EQ(info.size(), 520u);
    EXPECT_EQ(info.substr(0, 8), "SLINFO  ");
    // The worker's own header check must refuse what the fake sends for INFO, as such a packet
    // carries no station data.
    EXPECT_FALSE(is_seedlink_data_header(info.substr(0, 8)));

    client.send("BOGUS\r\n");
    EXPECT_EQ(client.receive(7), "ERROR\r\n");
    // Selectors and sequence numbers are checked as a server checks them.
    for (const char* command : {"SELECT 00EHZ\r\n", "SELECT EH?\r\n", "SELECT --EHZ.D\r\n", "DATA 00001F\r\n"}) {
        client.send(command);
        // The replies are read by exact length, four bytes for OK and seven for ERROR with their
        // line endings. A wrong reply would also shift the ones read after it.
        EXPECT_EQ(client.receive(4), "OK\r\n") << command;
    }
    for (const char* command : {"SELECT E\r\n", "SELECT 00 EHZ\r\n", "SELECT 00EHZ.DD\r\n", "DATA 1G\r\n"}) {
        client.send(command);
        EXPECT_EQ(client.receive(7), "ERROR\r\n") << command;
    }
    client.send("BYE\r\n");
    EXPECT_EQ(client.receive(1), "");  // the server closes the connection
    // HELLO, INFO, BOGUS, four accepted commands, four refused ones and BYE make twelve, so
    // refused commands are recorded as well.
    EXPECT_EQ(server.commands().size(), 12u);
    EXPECT_EQ(server.commands().back(), "BYE\r\n");
}

TEST(SeedLinkStream, HeadersAreSlAndSixHexDigits) {
    // Hex digits may be of either case, while the letters SL may not. The refused headers below
    // fail in turn on non-hex characters, on lower-case letters and on a length of seven.
    EXPECT_TRUE(is_seedlink_data_header("SL00A1fF"));
    EXPECT_FALSE(is_seedlink_data_header("SLINFO *"));
    EXPECT_FALSE(is_seedlink_data_header("sl000001"));
    EXPECT_FALSE(is_seedlink_data_header("SL00001"));
}

// Stopping the worker (as exit does) ends a name look-up that the name server
// never answers; the look-up would otherwise hold exit for minutes.
TEST(SeedLinkStream, StoppingEndsALookUpTheNameServerNeverAnswers) {
    if (!test::run_with_silent_name_server()) return;
    auto server = test::silent_name_server();
    ASSERT_TRUE(server.valid());
    auto monitor = std::make_shared<StationMonitor>(system_ms);
    // A name instead of an address forces a look-up, and names under .test are reserved, so no
    // public server resolves it.
    ASSERT_TRUE(monitor->set_address("station.unanswered.test:18000"));
    auto record = parse_station_metadata(test::StationInventory{}.xml());
    ASSERT_TRUE(record) << record.error();
    monitor->set_metadata(record->sensor_response);
    monitor->set_identity(station_identity_of(*record));
    // Here start() comes before the worker exists, so the worker has to pick up a connection that
    // was already requested.
    monitor->start();
    auto stream = StationStream::start(monitor);
    ASSERT_TRUE(stream);
    // The stop has to fall within the look-up. Stopping before the query was sent would pass
    // without testing anything.
    ASSERT_TRUE(test::query_arrives(server, 30s)) << "the worker never looked the name up";

    // The resolver would wait 30 s per try; a minute is far beyond a stop that
    // works and far below one that waits for the resolver.
    auto stopped = std::async(std::launch::async, [stream = std::move(stream).value()]() mutable { stream.reset(); });
    // The future of std::async waits in its destructor, so a stop that hangs is reported after a
    // minute but the test still ends only when the stop does.
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace quorvel::stations
