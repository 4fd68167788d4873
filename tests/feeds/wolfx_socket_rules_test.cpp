/*
 * Drives the Wolfx socket's state machine without a network or a real clock. A test reports what
 * happened and at which millisecond, and the machine answers with the next operation to carry out:
 * sleep, connect, send, read or close. The fixture holds the machine, a port that records the
 * calls made to it, and a log of sent texts, so a test can check both the returned operations and
 * their effects on the hub side. A report has to fit the pending operation to have an effect,
 * which is why the returned operation is carried from call to call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/wolfx_socket.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// The hub side, recording what the task asks of it.
class FakePort : public WolfxFeedPort {
public:
    bool has_subscribers(std::string_view source) override { return subscribed.count(std::string(source)) > 0; }
    std::uint64_t dmdata_eew_generation() override { return generation; }
    void connection_opened() override { ++open_connections; }
    void connection_closed() override { --open_connections; }
    void publish_eew_snapshot(bool wolfx_connected) override {
        ++(wolfx_connected ? live_publications : down_publications);
    }
    // The return value tells the machine whether the message changed anything. With
    // `ingest_changes` set, each ingested message causes one extra snapshot publication, which the
    // routing test counts.
    bool ingest_eew_message(const json& message) override {
        ingested.push_back(type_of(message));
        return ingest_changes;
    }
    void publish_catalogue(const json& message) override { catalogue.push_back(type_of(message)); }
    void mark_catalogue_interrupted(const std::string& reason) override { interruptions.push_back(reason); }

    // value() throws on anything but an object, so an array such as [1,2] is recorded as an empty
    // type instead.
    static std::string type_of(const json& message) {
        return message.is_object() ? message.value("type", "") : "";
    }

    std::set<std::string> subscribed{"eew"};
    std::uint64_t generation = 0;
    // Signed, so a close without a matching open would show as -1 rather than wrap round.
    int open_connections = 0;
    int live_publications = 0;
    int down_publications = 0;
    bool ingest_changes = false;
    std::vector<std::string> ingested;
    std::vector<std::string> catalogue;
    std::vector<std::string> interruptions;
};

class WolfxRules : public ::testing::Test {
protected:
    // The lambda reads `jitter` at each call, so a test can set it after the machine has been
    // built.
    WolfxRules() : machine(port, [this] { return jitter; }) {}

    // Connects at `at`; answers the first operation of the connection.
    WolfxIo connect(std::int64_t at) {
        // Checks with EXPECT because the ASSERT macros return without a value and cannot be used
        // in a function that returns a WolfxIo.
        WolfxIo io = machine.start(at);
        EXPECT_EQ(io.kind, WolfxIoKind::connect);
        EXPECT_EQ(io.timeout_ms, kWolfxConnectTimeoutMs);
        return machine.connected(at);
    }

    // Completes sends at once and lets every read time out, in steps of the read
    // wait, until `until`; records each text sent with its time.
    WolfxIo run_quiet(WolfxIo io, std::int64_t& now, std::int64_t until) {
        // `now` is the caller's clock and moves on timed-out reads alone; sends take no time. The
        // loop also ends at a close, sleep or connect, so a test can see where the machine
        // stopped. An operation returned just as `until` is reached is handed back undone, which
        // may be a send that still needs flush_sends().
        while (now < until) {
            if (io.kind == WolfxIoKind::send_text || io.kind == WolfxIoKind::send_pong) {
                sent.push_back({now, io.payload});
                io = machine.sent(now);
            } else if (io.kind == WolfxIoKind::read) {
                now += io.timeout_ms;
                io = machine.read_timed_out(now);
            } else {
                break;
            }
        }
        return io;
    }

    std::vector<std::string> sent_words() const {
        std::vector<std::string> words;
        for (const auto& [at, word] : sent) words.push_back(word);
        return words;
    }

    // Takes whatever sends are pending, then returns the read.
    WolfxIo flush_sends(WolfxIo io, std::int64_t now) {
        // The time stands still here, so a query that is spaced later than `now` stays unsent and
        // the machine returns to reading.
        while (io.kind == WolfxIoKind::send_text || io.kind == WolfxIoKind::send_pong) {
            sent.push_back({now, io.payload});
            io = machine.sent(now);
        }
        return io;
    }

    // `port` and `jitter` stay above `machine`: members are initialised in declaration order and
    // destroyed in reverse, and the machine uses both.
    FakePort port;
    std::uint64_t jitter = 0;
    WolfxSocketMachine machine;
    std::vector<std::pair<std::int64_t, std::string>> sent;
};

// The subscription is looked at again after each sleep. A subscriber to the catalogue alone is
// enough to make the check at 4000 ms ask for a connection.
TEST_F(WolfxRules, WithoutSubscribersNoConnectionIsTriedAndTheCheckRepeatsEverySecond) {
    port.subscribed.clear();
    WolfxIo io = machine.start(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(io.kind, WolfxIoKind::sleep);
        EXPECT_EQ(io.timeout_ms, 1000);
        io = machine.slept((i + 1) * 1000);
    }
    port.subscribed = {"catalogue"};
    EXPECT_EQ(machine.slept(4000).kind, WolfxIoKind::connect);
}

TEST_F(WolfxRules, QueriesGoOutInOrderSpacedAndRepeatWhileUnanswered) {
    std::int64_t now = 0;
    WolfxIo io = connect(now);
    EXPECT_EQ(port.open_connections, 1);
    EXPECT_EQ(port.live_publications, 1);
    io = run_quiet(io, now, 6'000);
    // One query leaves at once and the others follow 1500 ms apart, so the fourth goes out at 4500
    // ms.
    const std::vector<std::pair<std::int64_t, std::string>> first_round = {
        {0, "query_jmaeew"}, {1500, "query_cenceew"}, {3000, "query_cenceqlist"}, {4500, "query_jmaeqlist"}};
    EXPECT_EQ(sent, first_round);

    // The CENC warning is answered; the others go out again 15 s after their last sending.
    io = machine.received_text(now, R"({"type":"cenc_eew","ID":"1"})");
    io = run_quiet(io, now, 22'000);
    EXPECT_EQ(sent_words(), (std::vector<std::string>{"query_jmaeew", "query_cenceew", "query_cenceqlist",
                                                      "query_jmaeqlist", "query_jmaeew", "query_cenceqlist",
                                                      "query_jmaeqlist"}));
    // Each query repeats on its own schedule: 0 + 15000, 3000 + 15000 and 4500 + 15000. The
    // answered CENC warning would have been due at 1500 + 15000 = 16500 ms, hence the gap between
    // the first two.
    EXPECT_EQ(sent[4].first, 15'000);
    EXPECT_EQ(sent[5].first, 18'000);
    EXPECT_EQ(sent[6].first, 19'500);
    EXPECT_EQ(port.ingested, std::vector<std::string>{"cenc_eew"});
}

TEST_F(WolfxRules, ADmdataStateChangeAsksForTheJmaWarningAgain) {
    std::int64_t now = 0;
    WolfxIo io = connect(now);
    io = flush_sends(io, now);  // query_jmaeew
    io = machine.received_text(now, R"({"type":"jma_eew"})");
    io = run_quiet(io, now, 10'000);
    // One message shape serves all three types. The earthquake lists need `No1` to be an object,
    // or their queries would stay unanswered and repeat.
    for (const char* answer : {"cenc_eew", "cenc_eqlist", "jma_eqlist"}) {
        io = machine.received_text(now, json{{"type", answer}, {"No1", json::object()}}.dump());
    }
    sent.clear();
    io = run_quiet(io, now, 14'000);
    // The new generation reopens the answered JMA query but does not override its spacing. The
    // change comes at about 14000 ms, yet the query waits until 15000 ms, 15 s after it was last
    // sent at 0.
    port.generation = 1;
    io = run_quiet(io, now, 20'000);
    // Stops the test on a mismatch, because the next line reads the first entry.
    ASSERT_EQ(sent_words(), std::vector<std::string>{"query_jmaeew"});
    EXPECT_EQ(sent[0].first, 15'000);
}

TEST_F(WolfxRules, HeartbeatsPingsAndSilence) {
    std::int64_t now = 0;
    WolfxIo io = flush_sends(connect(now), now);
    // All four are answered at time 0, before the last three have even been sent, so no query goes
    // out during the silence measured below.
    for (const char* answer : {"jma_eew", "cenc_eew", "cenc_eqlist", "jma_eqlist"}) {
        io = machine.received_text(now, json{{"type", answer}, {"No1", json::object()}}.dump());
    }
    io = run_quiet(io, now, 5'000);
    sent.clear();

    // A server heartbeat is answered with "ping" at once.
    io = machine.received_text(now, R"({"type":"HeartBeat","ver":18})");
    EXPECT_EQ(io.kind, WolfxIoKind::send_text);
    EXPECT_EQ(io.payload, "ping");
    EXPECT_EQ(io.timeout_ms, kWolfxSendTimeoutMs);
    io = flush_sends(io, now);
    const std::int64_t heard = now;

    // 25 s of silence: the task pings; its own pings do not count as traffic.
    io = run_quiet(io, now, heard + 60'000);
    // Offsets from the heartbeat: 0 is the immediate reply, and the next two follow at 25 s
    // intervals while the server stays silent.
    std::vector<std::int64_t> pings;
    for (const auto& [at, word] : sent) {
        if (word == "ping") pings.push_back(at - heard);
    }
    EXPECT_EQ(pings, (std::vector<std::int64_t>{0, 25'000, 50'000}));

    // A protocol pong is traffic; 90 s without any ends the connection.
    io = machine.received_pong(now);
    const std::int64_t last = now;
    // Sends due at this moment are completed first, so the check sees the read behind them. At
    // 89.5 s the connection still stands; the limit takes effect when exactly 90 s are reached.
    io = flush_sends(run_quiet(io, now, last + 89'500), now);
    EXPECT_EQ(io.kind, WolfxIoKind::read);
    io = run_quiet(io, now, last + 90'000);
    EXPECT_EQ(now, last + 90'000);
    EXPECT_EQ(io.kind, WolfxIoKind::close);
    EXPECT_EQ(io.timeout_ms, kWolfxCloseWaitMs);
    EXPECT_EQ(machine.end_reason(), "heartbeat_timeout");

    // The connection is settled once the close is reported: the open count returns to zero, a
    // disconnected snapshot goes out, and the end reason arrives at the catalogue as its
    // interruption.
    io = machine.closed(now);
    EXPECT_EQ(io.kind, WolfxIoKind::sleep);
    EXPECT_EQ(port.open_connections, 0);
    EXPECT_EQ(port.down_publications, 1);
    EXPECT_EQ(port.interruptions, std::vector<std::string>{"heartbeat_timeout"});
}

// A binary frame ends a wait just as a timeout does, so these two waits give two publications.
TEST_F(WolfxRules, EverySilentWaitRepublishesTheSnapshot) {
    std::int64_t now = 0;
    WolfxIo io = flush_sends(connect(now), now);
    const int before = port.live_publications;
    io = machine.read_timed_out(now += 500);
    io = flush_sends(io, now);
    io = machine.received_binary(now += 10);
    EXPECT_EQ(port.live_publications, before + 2);
}

// The base is 2000 ms doubled per further attempt, and the jitter adds up to a fifth: attempt 5
// gives 32000 to 38400 ms. Attempt 6 would be 64000 and is held at 60000, with no jitter above the
// cap. The largest 32-bit count checks that the doubling does not overflow.
TEST(WolfxBackoff, DoublesFromTwoSecondsWithJitterAndCapsAtOneMinute) {
    struct Case {
        std::uint32_t attempts;
        std::int64_t least;
        std::int64_t most;
    };
    const Case cases[] = {{1, 2000, 2400},     {2, 4000, 4800},     {3, 8000, 9600},
                          {4, 16000, 19200},   {5, 32000, 38400},   {6, 60000, 60000},
                          {7, 60000, 60000},   {4294967295u, 60000, 60000}};
    for (const auto& c : cases) {
        EXPECT_EQ(wolfx_backoff_delay_ms(c.attempts, 0), c.least) << c.attempts;
        EXPECT_EQ(wolfx_backoff_delay_ms(c.attempts, 1000), c.most) << c.attempts;
    }
    // The jitter value is in thousandths of the largest addition, so 500 adds half of 400 ms. 1001
    // gives the same delay as 0.
    EXPECT_EQ(wolfx_backoff_delay_ms(1, 1001), 2000);
    EXPECT_EQ(wolfx_backoff_delay_ms(1, 500), 2200);
}

TEST_F(WolfxRules, FailedConnectsBackOffFurtherEachTime) {
    jitter = 1000;
    std::int64_t now = 0;
    WolfxIo io = machine.start(now);
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 6; ++i) {
        // Refusals and timeouts take turns but share one count, so the second attempt, a timeout,
        // waits 4000 + 800 ms.
        io = i % 2 == 0 ? machine.connect_failed(now, "Connection refused") : machine.connect_timed_out(now);
        ASSERT_EQ(io.kind, WolfxIoKind::sleep);
        delays.push_back(io.timeout_ms);
        now += io.timeout_ms;
        io = machine.slept(now);
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{2400, 4800, 9600, 19200, 38400, 60000}));
    EXPECT_EQ(port.interruptions[0], "connect: Connection refused");
    EXPECT_EQ(port.interruptions[1], "connect_timeout");
    EXPECT_EQ(port.down_publications, 6);
    EXPECT_EQ(port.open_connections, 0);

    // Nobody subscribing resets the count.
    io = machine.connect_failed(now, "refused");
    EXPECT_EQ(machine.attempts(), 7u);
    port.subscribed.clear();
    // The wait ends with no subscriber left, so the machine goes back to its idle sleep and a
    // later subscriber starts from the first back-off step.
    EXPECT_EQ(machine.slept(now + io.timeout_ms).kind, WolfxIoKind::sleep);
    EXPECT_EQ(machine.attempts(), 0u);
}

// Two failed connects come first, so the end of the connection is the third failure and costs 8000
// ms. If the connection counted as healthy, the count starts over and the wait is 2000 ms. That
// takes both a long enough life and recent traffic at the end.
TEST_F(WolfxRules, OnlyAHealthyConnectionResetsTheBackoff) {
    struct Case {
        std::int64_t lifetime;
        std::int64_t last_message;
        std::int64_t delay;
    };
    const Case cases[] = {
        {120'000, 119'000, 2000},  // two minutes with traffic to the end
        {80'000, 79'000, 8000},    // dropped after 80 s
        {120'000, 59'000, 8000},   // went quiet early
        {120'000, 90'000, 8000},   // silent for its last 30 s
    };
    for (const auto& c : cases) {
        FakePort fresh_port;
        // Each row needs its own machine, since the attempt count would otherwise carry over from
        // the row before.
        WolfxSocketMachine fresh(fresh_port, [] { return 0u; });
        std::int64_t now = 0;
        WolfxIo io = fresh.start(now);
        for (int i = 0; i < 2; ++i) {  // two failures in a row
            io = fresh.connect_failed(now, "refused");
            now += io.timeout_ms;
            io = fresh.slept(now);
        }
        // With no jitter the two waits are 2000 and 4000 ms, so the connection opens at 6000 ms
        // and the times in the table count from there.
        const std::int64_t opened = now;
        io = fresh.connected(opened);
        while (io.kind != WolfxIoKind::read) io = fresh.sent(opened);
        io = fresh.received_pong(opened + c.last_message);
        while (io.kind != WolfxIoKind::read) io = fresh.sent(opened + c.last_message);
        io = fresh.stream_ended(opened + c.lifetime);
        EXPECT_EQ(fresh.end_reason(), "disconnected");
        io = fresh.closed(opened + c.lifetime);
        EXPECT_EQ(io.timeout_ms, c.delay) << c.lifetime << " " << c.last_message;
    }
}

// `now` stays at 0 throughout, so no further query falls due and each flush leads straight back to
// a read.
TEST_F(WolfxRules, MessagesAreRoutedByType) {
    std::int64_t now = 0;
    WolfxIo io = flush_sends(connect(now), now);
    port.ingest_changes = true;
    const int before = port.live_publications;

    // A list without a `No1` object is not published and does not count as an answer, which the
    // check of the fourth query confirms.
    io = flush_sends(machine.received_text(now, R"({"type":"jma_eqlist","md5":"x"})"), now);
    io = flush_sends(machine.received_text(now, R"({"type":"jma_eqlist","No1":"not an object"})"), now);
    EXPECT_TRUE(port.catalogue.empty());
    // Types are matched without regard to case, while the message is passed on with its type as
    // received.
    io = flush_sends(machine.received_text(now, R"({"type":"CENC_EQLIST","No1":{"location":"x"}})"), now);
    EXPECT_EQ(port.catalogue, std::vector<std::string>{"CENC_EQLIST"});
    EXPECT_TRUE(machine.queries()[2].answered);
    EXPECT_FALSE(machine.queries()[3].answered);

    io = flush_sends(machine.received_text(now, R"({"type":"pong"})"), now);
    io = flush_sends(machine.received_text(now, "not json"), now);
    // A repeated key makes the whole message unacceptable, even though its type is a known one.
    io = flush_sends(machine.received_text(now, R"({"type":"jma_eew","a":1,"a":2})"), now);
    io = flush_sends(machine.received_text(now, std::string(kWolfxMaxMessageBytes + 1, ' ')), now);
    EXPECT_TRUE(port.ingested.empty());

    io = flush_sends(machine.received_text(now, R"({"type":"jma_eew","EventID":"1"})"), now);
    // JSON that is not an object still reaches the ingest call, recorded here with an empty type.
    io = flush_sends(machine.received_text(now, R"([1,2])"), now);
    EXPECT_EQ(port.ingested, (std::vector<std::string>{"jma_eew", ""}));
    EXPECT_TRUE(machine.queries()[0].answered);
    // One publication after each of the nine waits, one more for each change.
    EXPECT_EQ(port.live_publications, before + 9 + 2);

    io = machine.received_ping(now, "payload");
    EXPECT_EQ(io.kind, WolfxIoKind::send_pong);
    EXPECT_EQ(io.payload, "payload");
    EXPECT_EQ(machine.sent(now).kind, WolfxIoKind::read);
}

TEST_F(WolfxRules, TrafficOfAnyKindButBinaryKeepsTheConnection) {
    for (int kind = 0; kind < 4; ++kind) {
        FakePort fresh_port;
        fresh_port.subscribed = {"eew"};
        WolfxSocketMachine fresh(fresh_port, [] { return 0u; });
        std::int64_t now = 0;
        WolfxIo io = fresh.start(now);
        io = fresh.connected(now);
        while (io.kind != WolfxIoKind::read) io = fresh.sent(now);
        // At 90000 ms the connection is 90 s old, but a frame that counts as traffic leaves just
        // 30 s of silence. The binary frame does not count, so that case alone has to close.
        now = 60'000;
        switch (kind) {
            case 0: io = fresh.received_text(now, "garbage"); break;
            case 1: io = fresh.received_pong(now); break;
            case 2: io = fresh.received_ping(now, ""); break;
            case 3: io = fresh.received_binary(now); break;
        }
        while (io.kind != WolfxIoKind::read) io = fresh.sent(now);
        io = fresh.read_timed_out(90'000);
        while (io.kind == WolfxIoKind::send_text) io = fresh.sent(90'000);
        EXPECT_EQ(io.kind == WolfxIoKind::close, kind == 3) << kind;
    }
}

// Each row ends a connection that is waiting in a read, and its reason must arrive at the port
// exactly once. A close without a code drops its text, and one with a code but no text keeps the
// trailing space. An invalid UTF-8 byte becomes U+FFFD, as nlohmann's dump() throws on such bytes
// by default.
TEST_F(WolfxRules, EndReasonsReachTheCatalogueStatus) {
    struct Case {
        std::function<WolfxIo(WolfxSocketMachine&)> end;
        std::string reason;
    };
    // Longer than the 256 bytes that are kept; the "stream: " prefix is not counted in them.
    const std::string long_reason(300, 'x');
    const Case cases[] = {
        {[](WolfxSocketMachine& m) { return m.received_close(1, 1001, "going away"); }, "close: 1001 going away"},
        {[](WolfxSocketMachine& m) { return m.received_close(1, 1000, ""); }, "close: 1000 "},
        {[](WolfxSocketMachine& m) { return m.received_close(1, std::nullopt, "ignored"); }, "closed"},
        {[](WolfxSocketMachine& m) { return m.received_close(1, 4000, "bad \xFF byte"); },
         "close: 4000 bad \xEF\xBF\xBD byte"},
        {[&](WolfxSocketMachine& m) { return m.read_failed(1, long_reason); }, "stream: " + std::string(256, 'x')},
        {[](WolfxSocketMachine& m) { return m.read_failed(1, "Connection reset by peer"); },
         "stream: Connection reset by peer"},
        {[](WolfxSocketMachine& m) { return m.stream_ended(1); }, "disconnected"},
        {[](WolfxSocketMachine& m) {
             // The heartbeat leaves a "ping" waiting to be sent, and the loop below then reports
             // that send as failed.
             m.read_timed_out(1);
             return m.received_text(2, R"({"type":"heartbeat"})");
         },
         "send: Broken pipe"},
    };
    for (const auto& c : cases) {
        FakePort fresh_port;
        WolfxSocketMachine fresh(fresh_port, [] { return 0u; });
        WolfxIo io = fresh.start(0);
        io = fresh.connected(0);
        while (io.kind != WolfxIoKind::read) io = fresh.sent(0);
        io = c.end(fresh);
        if (io.kind == WolfxIoKind::send_text) io = fresh.send_failed(2, "Broken pipe");
        ASSERT_EQ(io.kind, WolfxIoKind::close) << c.reason;
        io = fresh.closed(3);
        EXPECT_EQ(fresh_port.interruptions, std::vector<std::string>{c.reason});
        EXPECT_EQ(fresh_port.open_connections, 0);
    }
}

// connected() returns with the first query still to be sent, so that send is the one that times
// out.
TEST_F(WolfxRules, ASendThatTimesOutEndsTheConnection) {
    WolfxIo io = connect(0);
    ASSERT_EQ(io.kind, WolfxIoKind::send_text);
    io = machine.send_timed_out(8000);
    EXPECT_EQ(io.kind, WolfxIoKind::close);
    EXPECT_EQ(machine.end_reason(), "send_timeout");
}

TEST_F(WolfxRules, TheLastConsumerLeavingClosesTheSocket) {
    std::int64_t now = 0;
    WolfxIo io = flush_sends(connect(now), now);
    port.subscribed.clear();
    // The missing subscriber is noticed when the read wait ends. The reason is the same
    // "disconnected" as for a stream the server ended.
    io = machine.read_timed_out(now += 500);
    EXPECT_EQ(io.kind, WolfxIoKind::close);
    io = machine.closed(now);
    EXPECT_EQ(port.interruptions, std::vector<std::string>{"disconnected"});
    EXPECT_EQ(io.kind, WolfxIoKind::sleep);
    // The first sleep is the wait after a lost connection; the one after it is the one-second
    // subscriber check.
    io = machine.slept(now + io.timeout_ms);
    EXPECT_EQ(io.kind, WolfxIoKind::sleep);
    EXPECT_EQ(io.timeout_ms, 1000);
}

// A report that does not fit returns the pending connect again and leaves the port untouched, so a
// stray call cannot move the machine on.
TEST_F(WolfxRules, AReportThatDoesNotFitThePendingOperationIsIgnored) {
    WolfxIo io = machine.start(0);
    ASSERT_EQ(io.kind, WolfxIoKind::connect);
    EXPECT_EQ(machine.received_text(0, R"({"type":"jma_eew"})").kind, WolfxIoKind::connect);
    EXPECT_EQ(machine.sent(0).kind, WolfxIoKind::connect);
    EXPECT_EQ(machine.closed(0).kind, WolfxIoKind::connect);
    EXPECT_TRUE(port.ingested.empty());
    EXPECT_EQ(port.open_connections, 0);
}

TEST(WolfxQueries, AnsweredMarksTheFirstMatchOnly) {
    auto queries = wolfx_queries();
    ASSERT_EQ(queries.size(), 4u);
    mark_wolfx_query_answered(queries, "jma_eqlist");
    // A type that no query expects leaves the list as it was.
    mark_wolfx_query_answered(queries, "unknown");
    EXPECT_FALSE(queries[0].answered);
    EXPECT_TRUE(queries[3].answered);
    EXPECT_EQ(queries[3].query, "query_jmaeqlist");
}

}  // namespace
}  // namespace quorvel::feeds
