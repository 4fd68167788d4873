/*
 * Checks the time client at three levels: the pure functions that build a request and convert a
 * timestamp, the evaluation of a reply held in memory, and a full query over UDP. The in-memory
 * tests share one fixed nonce: it goes into the request, the fake server's reply carries it back,
 * and the evaluation compares the two. The socket tests start a fake server of their own and
 * change its responder between queries, expecting an exact error text for each kind of failure.
 */
#include "app/sntp.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/sntp_server.hpp"
#include "support/clock.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::FakeSntpServer;

// The eight bytes all differ and none is zero, so a field that was shifted or left blank cannot
// match by accident.
const NtpNonce kNonce{1, 2, 3, 4, 5, 6, 7, 8};

std::string request_with_nonce() {
    auto packet = build_ntp_request(kNonce);
    return std::string(packet.begin(), packet.end());
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Writes both words most significant byte first, as NTP puts them on the wire: seconds in bytes 0
// to 3, fraction in bytes 4 to 7. For 2'208'988'800, which is 0x83AA7E80, the shifts by 24, 16, 8
// and 0 give 83 AA 7E 80.
std::vector<std::uint8_t> timestamp_bytes(std::uint32_t seconds, std::uint32_t fraction) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
    }
    return out;
}

TEST(Sntp, RequestCarriesOnlyVersionModeAndNonce) {
    auto packet = build_ntp_request(kNonce);
    // 0x23 is 00 100 011 in binary: leap indicator 0, version 4, mode 3 (client).
    EXPECT_EQ(packet[0], 0x23);
    for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(packet[i], 0) << i;
    // Bytes 40 to 47 are the transmit timestamp, which an NTP server copies into the originate
    // field of its reply. That is what lets the nonce come back.
    EXPECT_TRUE(std::equal(kNonce.begin(), kNonce.end(), packet.begin() + 40));
}

TEST(Sntp, ConvertsTimestampsFromTheNtpEra) {
    struct Case {
        std::uint32_t seconds;
        std::uint32_t fraction;
        std::optional<std::int64_t> unix_ms;
    };
    // NTP counts from 1900 and Unix from 1970, 2'208'988'800 seconds later. The fraction counts
    // units of 1/2^32 second and is cut, not rounded: 0x80000000 gives 500 ms and 0xFFFFFFFF gives
    // 999 ms, so one second plus that is 1999 and not 2000.
    for (const auto& c : {Case{2'208'988'800u, 0, 0}, Case{2'208'988'800u, 0x80000000u, 500},
                          Case{2'208'988'801u, 0xFFFFFFFFu, 1999}, Case{2'208'988'799u, 0xFFFFFFFFu, std::nullopt},
                          Case{0, 0, std::nullopt},  // the era that starts in February 2036
                          Case{0xFFFFFFFFu, 0, std::int64_t{4'294'967'295} * 1000 - 2'208'988'800'000}}) {
        auto converted = ntp_timestamp_to_unix_ms(timestamp_bytes(c.seconds, c.fraction), 0);
        if (c.unix_ms) {
            ASSERT_TRUE(converted.ok()) << c.seconds;
            EXPECT_EQ(*converted, *c.unix_ms) << c.seconds;
        } else {
            EXPECT_EQ(converted.error(), "NTP timestamp predates Unix epoch") << c.seconds;
        }
    }
}

TEST(Sntp, ChecksRepliesInOrder) {
    std::string request = request_with_nonce();
    auto good = FakeSntpServer::reply_to(request, 1'000'000, 1'000'010);
    // Works on a copy, so each case differs from the good reply in one byte and the cases do not
    // affect each other.
    auto with_byte = [&](std::size_t index, char value) {
        auto copy = good;
        copy[index] = value;
        return copy;
    };
    struct Case {
        std::string reply;
        std::string error;
    };
    // Byte 0 packs leap indicator, version and mode, byte 1 is the stratum, and bytes 24 to 31
    // hold the echoed nonce, which ends in 8 when it matches. The last two entries claim a
    // processing time of -10 ms and of 50 ms, the second longer than the 30 ms the whole exchange
    // took.
    std::vector<Case> cases = {
        {good.substr(0, 47), "short NTP response"},
        {with_byte(1, 0), "invalid NTP response mode=4 stratum=0"},
        {with_byte(1, 16), "invalid NTP response mode=4 stratum=16"},
        {with_byte(0, 0x23), "invalid NTP response mode=3 stratum=2"},
        {with_byte(0, 0x14), "invalid NTP response mode=4 stratum=2"},  // version 2
        {with_byte(0, static_cast<char>(0xE4)), "invalid NTP response mode=4 stratum=2"},  // leap indicator 3
        {with_byte(0, 0), "invalid NTP response mode=0 stratum=2"},
        {with_byte(31, 9), "NTP response does not match request"},  // a stale reply to another request
        {FakeSntpServer::reply_to(request, 1'000'010, 1'000'000), "invalid NTP server processing time"},
        {FakeSntpServer::reply_to(request, 1'000'000, 1'000'050), "invalid NTP server processing time"},
    };
    {
        // Zeroes the transmit timestamp. That also puts it before the receive time, so the
        // expected text shows that the conversion error wins over the processing time error.
        auto too_old = good;
        too_old.replace(40, 8, std::string(8, '\0'));
        cases.push_back({too_old, "NTP timestamp predates Unix epoch"});
    }
    for (const auto& c : cases) {
        auto result = evaluate_ntp_reply(bytes(c.reply), kNonce, 30.0);
        ASSERT_FALSE(result.ok()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(evaluate_ntp_reply(bytes(with_byte(0, 0x1C)), kNonce, 30.0).ok());  // version 3
}

TEST(Sntp, ServerTimeAtReceiptAddsHalfTheNetworkDelay) {
    std::string request = request_with_nonce();
    struct Case {
        std::int64_t receive, transmit;
        double elapsed;
        std::int64_t network_ms;
        double delay;
    };
    // The delay is the elapsed time minus the server's processing time, but not below zero, and
    // half of it is added to the transmit time. First case: 30 - 10 = 20, half is 10, so 1'000'010
    // becomes 1'000'020. Last case: 9.5 - 10 = -0.5 is raised to 0.
    for (const auto& c : {Case{1'000'000, 1'000'010, 30.0, 1'000'020, 20.0},
                          Case{1'000'000, 1'000'000, 3.0, 1'000'002, 3.0},   // 1.5 rounds away from zero
                          Case{1'000'000, 1'000'010, 10.0, 1'000'010, 0.0},  // processing is the whole trip
                          Case{1'000'000, 1'000'010, 9.5, 1'000'010, 0.0}}) {  // within the 1 ms allowance
        auto result = evaluate_ntp_reply(bytes(FakeSntpServer::reply_to(request, c.receive, c.transmit)), kNonce,
                                         c.elapsed);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->network_ms, c.network_ms);
        EXPECT_DOUBLE_EQ(result->delay_ms, c.delay);
    }
}

TEST(Sntp, SaturatingArithmetic) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturating_add(max, 1), max);
    EXPECT_EQ(saturating_add(min, -1), min);
    EXPECT_EQ(saturating_sub(min, 1), min);
    EXPECT_EQ(saturating_sub(max, -1), max);
    EXPECT_EQ(round_to_int64_saturating(2.5), 3);
    EXPECT_EQ(round_to_int64_saturating(-2.5), -3);
    // NaN has no nearest integer, so it maps to 0, while values beyond the range stop at its ends.
    EXPECT_EQ(round_to_int64_saturating(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(round_to_int64_saturating(1e300), max);
    EXPECT_EQ(round_to_int64_saturating(-1e300), min);
}

TEST(Sntp, QueriesARealUdpServer) {
    FakeSntpServer server;
    server.set_offset(5000ms);
    // The server answers between this reading and the one after the query, so the result must lie
    // between the two readings plus the 5000 ms offset.
    std::int64_t before = utc_now_ms();
    auto sample = query_ntp_server(server.address());
    std::int64_t after = utc_now_ms();

    ASSERT_TRUE(sample.ok()) << sample.error();
    EXPECT_EQ(sample->server, server.address());
    // NTP timestamps and the offset arithmetic each round to whole milliseconds.
    EXPECT_GE(sample->network_ms, before + 4995);
    EXPECT_LE(sample->network_ms, after + 5005);
    EXPECT_LE(sample->received_at, std::chrono::steady_clock::now());
    EXPECT_LT(sample->round_trip, 1s);
}

TEST(Sntp, ReportsBadDatagramsSilenceAndRefusal) {
    FakeSntpServer server;
    // Sends 68 bytes where a reply has 48. An oversized datagram must be an error and not be cut
    // down to a valid one.
    server.set_responder([](std::string_view request) {
        return std::vector<std::string>{FakeSntpServer::reply_to(request, utc_now_ms(), utc_now_ms()) +
                                        std::string(20, '\0')};
    });
    EXPECT_EQ(query_ntp_server(server.address()).error(), "Message too long");

    server.set_responder([](std::string_view) { return std::vector<std::string>{std::string(47, '\x24')}; });
    EXPECT_EQ(query_ntp_server(server.address()).error(), "short NTP response");

    server.set_responder([](std::string_view request) {
        auto reply = FakeSntpServer::reply_to(request, utc_now_ms(), utc_now_ms());
        // The test does not know the nonce the query used, but flipping one bit of the echoed copy
        // makes it differ whatever its value.
        reply[24] ^= 1;
        return std::vector<std::string>{reply};
    });
    EXPECT_EQ(query_ntp_server(server.address()).error(), "NTP response does not match request");

    server.set_silent();
    EXPECT_EQ(query_ntp_server(server.address(), 100ms).error(), "Connection timed out");

    // The inner server is destroyed at the end of the block, so its address then names a port
    // where nothing listens.
    std::string closed_port;
    {
        FakeSntpServer gone;
        closed_port = gone.address();
    }
    EXPECT_EQ(query_ntp_server(closed_port, 1000ms).error(), "Connection refused");

    EXPECT_EQ(query_ntp_server("127.0.0.1:99999").error(), "invalid NTP server address 127.0.0.1:99999");
    EXPECT_EQ(query_ntp_server("[::1").error(), "invalid NTP server address [::1");
}

}  // namespace
}  // namespace quorvel
