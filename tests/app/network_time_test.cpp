/*
 * Checks a clock that turns monotonic readings into corrected Unix time, and the exchanges that
 * feed it. The clock's base pairs a monotonic instant with a Unix time; the first sample steps it
 * and later ones are worked off gradually, so that readings do not run backwards. Samples come
 * from a group of SNTP servers that must agree, then from the other group, then from Wolfx over
 * HTTPS. The first tests use chosen instants and plain functions, the later ones run whole
 * synchronisations against local fake servers.
 */
#include "app/network_time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <thread>

#include "fakes/https_server.hpp"
#include "fakes/sntp_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/clock.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeHttpServer;
using test::FakeResponse;
using test::FakeSntpServer;

constexpr std::int64_t kBaseUnix = 1'700'000'000'000;

// Pins both halves of the base, the monotonic instant and its Unix time, so a test can ask for
// readings at chosen instants and compare exact numbers without waiting.
NetworkTime clock_at(Clock::time_point base) { return NetworkTime(NetworkTimeEndpoints{}, {}, base, kBaseUnix); }

TEST(NetworkTime, FreshClockRunsOnTheSystemFallback) {
    auto t0 = Clock::now();
    auto clock = clock_at(t0);
    auto json = network_time_snapshot_json(clock.snapshot_at(t0 + 1500ms));
    EXPECT_EQ(json.dump(),
              R"({"unixMilliseconds":1700000001500,"source":"system-fallback","synchronized":false,)"
              R"("synchronizedAtUnixMilliseconds":null,"correctionMilliseconds":0,"revision":0,"strategy":"auto"})");
    EXPECT_EQ(clock.corrected_at(t0 - 5s), kBaseUnix);  // a monotonic reading before the base counts as 0

    NetworkTime live(NetworkTimeEndpoints{});
    auto first = live.corrected_now();
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(utc_now_ms()), 1000.0);
    EXPECT_GE(live.corrected_now(), first);
}

TEST(NetworkTime, FirstSampleStepsLaterSamplesSlew) {
    auto t0 = Clock::now();
    auto clock = clock_at(t0);

    // The clock shows base + 1000 here and the network says base + 4000. This being the first
    // sample, the gap of 3000 ms is taken at once and nothing is left to correct.
    clock.apply_sample_at(t0 + 1s, kBaseUnix + 1000 + 3000, "ntp.first");
    auto stepped = clock.snapshot_at(t0 + 1s);
    EXPECT_EQ(stepped.unix_milliseconds, kBaseUnix + 4000);
    EXPECT_EQ(stepped.remaining_correction_ms, 0);
    EXPECT_EQ(stepped.revision, 1u);
    EXPECT_EQ(stepped.source, "ntp.first");
    EXPECT_EQ(stepped.synchronized_at, kBaseUnix + 4000);
    EXPECT_TRUE(stepped.synchronized);

    auto t1 = t0 + 2s;
    // One second after the step to base + 4000, this is what the clock shows just before the
    // second sample.
    std::int64_t shown = kBaseUnix + 5000;
    clock.apply_sample_at(t1, shown + 5000, "ntp.second");
    struct Point {
        std::chrono::milliseconds after;
        std::int64_t unix_ms;
        std::int64_t remaining;
    };
    // A correction is paid at a tenth of the elapsed time, in whole milliseconds. After 9 ms
    // nothing is paid yet; after 10 s the clock has gained 10,000 + 1000 with 4000 left; at 50 s
    // all 5000 is in and the clock returns to its normal rate.
    for (const auto& p : {Point{0ms, shown, 5000}, Point{9ms, shown + 9, 5000}, Point{10s, shown + 11'000, 4000},
                          Point{50s, shown + 55'000, 0}, Point{60s, shown + 65'000, 0}}) {
        auto snapshot = clock.snapshot_at(t1 + p.after);
        EXPECT_EQ(snapshot.unix_milliseconds, p.unix_ms) << p.after.count();
        EXPECT_EQ(snapshot.remaining_correction_ms, p.remaining) << p.after.count();
    }
    EXPECT_EQ(clock.snapshot_at(t1).revision, 2u);
}

TEST(NetworkTime, ANetworkBehindSlowsTheClockWithoutRunningBackwards) {
    auto t0 = Clock::now();
    auto clock = clock_at(t0);
    // Agrees exactly with the clock and uses up the one step. Without it the next sample would
    // come first and set the clock back 5 s at once.
    clock.apply_sample_at(t0, kBaseUnix, "first");
    clock.apply_sample_at(t0 + 1s, kBaseUnix + 1000 - 5000, "behind");

    auto t1 = t0 + 1s;
    EXPECT_EQ(clock.corrected_at(t1 + 10s), kBaseUnix + 1000 + 9000);  // 0.9 of real time
    std::int64_t previous = clock.corrected_at(t1);
    // Steps of 37 ms land at shifting points between the 10 ms marks where a correction changes,
    // and 60 s runs past its end at 50 s, so both the rounding and the change of rate are covered.
    for (auto after = 0ms; after <= 60s; after += 37ms) {
        std::int64_t now = clock.corrected_at(t1 + after);
        ASSERT_GE(now, previous) << after.count();
        previous = now;
    }
    EXPECT_EQ(clock.snapshot_at(t1 + 50s).remaining_correction_ms, 0);

    // A new sample replaces what is left of the old correction.
    clock.apply_sample_at(t1 + 10s, kBaseUnix + 1000 + 9000, "agrees");
    // After 10 s, 1000 of the 5000 ms had been paid. The new sample equals the current reading, so
    // the 4000 still due is dropped.
    EXPECT_EQ(clock.snapshot_at(t1 + 10s).remaining_correction_ms, 0);
}

// Readers never take the clock's lock: a reading racing a new sample must see
// either the old base or the new one whole. A torn base (the new instant with
// the old Unix time) would run the clock backwards.
TEST(NetworkTime, ReadersRacingSamplesNeverSeeATornBase) {
    NetworkTime clock(NetworkTimeEndpoints{});
    std::atomic<bool> writing{true};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::int64_t previous = clock.corrected_now();
            while (writing.load(std::memory_order_relaxed)) {
                std::int64_t now = clock.corrected_now();
                if (now < previous) backwards.fetch_add(1);
                previous = now;
            }
        });
    }
    for (int i = 0; i < 20'000; ++i) {
        // Samples alternate between 60 s ahead and 60 s behind the current reading. The first is
        // ahead, so the single step goes forward; a backward reading seen by a reader is then an
        // error and not a legitimate move.
        clock.apply_sample(clock.corrected_now() + (i % 2 == 0 ? 60'000 : -60'000), "race");
    }
    writing = false;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(clock.snapshot().revision, 20'000u);
}

// Names the samples server0, server1 and so on, all received at one instant. round_trips_ms is
// indexed by position in network_ms, so it must be at least as long.
std::vector<NtpSample> samples_at(Clock::time_point at, const std::vector<std::int64_t>& network_ms,
                                  const std::vector<int>& round_trips_ms) {
    std::vector<NtpSample> samples;
    for (std::size_t i = 0; i < network_ms.size(); ++i) {
        samples.push_back({"server" + std::to_string(i), network_ms[i], at,
                           std::chrono::milliseconds(round_trips_ms[i])});
    }
    return samples;
}

TEST(NetworkTime, ConsensusPicksOneAgreeingSampleNotAnAverage) {
    auto t = Clock::now();
    struct Case {
        std::vector<std::int64_t> network_ms;
        std::vector<int> round_trips;
        std::optional<std::size_t> chosen;
    };
    std::int64_t b = kBaseUnix;
    // A sample's support counts itself and those up to 250 ms later, and the anchor needs more
    // than half of the samples. Among its supporters the shortest round trip wins: in the first
    // case b, b + 100 and b + 200 agree with delays 30, 10 and 20, so index 1 is chosen, although
    // b + 900 answered faster.
    for (const auto& c : {
             Case{{b, b + 100, b + 200, b + 900}, {30, 10, 20, 5}, 1},  // anchor b, support 3 of 4
             Case{{b, b + 100, b + 600, b + 700}, {1, 1, 1, 1}, std::nullopt},  // supports 2,1,2,1
             Case{{b, b + 250}, {20, 10}, 1},                                   // 250 ms apart agree
             Case{{b, b + 251}, {20, 10}, std::nullopt},
             Case{{b + 900}, {40}, 0},                                          // one answer suffices
             Case{{b + 10, b + 20, b + 30}, {15, 15, 15}, 0},                   // equal delays: earlier server
             Case{{b + 900, b, b + 100}, {1, 50, 60}, 1},  // anchor b: the lone +900 is left out
         }) {
        auto chosen = choose_consensus_sample(samples_at(t, c.network_ms, c.round_trips), t);
        if (c.chosen) {
            ASSERT_TRUE(chosen.ok()) << chosen.error();
            EXPECT_EQ(*chosen, *c.chosen);
        } else {
            EXPECT_EQ(chosen.error(), "NTP responses did not reach consensus");
        }
    }
    // Estimates are read at one instant: an older receipt has aged since.
    auto aged = samples_at(t, {b + 1000, b + 1300}, {10, 20});
    // By t this receipt is 300 ms old, so b + 1000 counts as b + 1300 and equals the other sample.
    // Compared unaged they would be 300 ms apart and disagree. The shorter delay then picks index
    // 0.
    aged[0].received_at = t - 300ms;
    EXPECT_EQ(*choose_consensus_sample(aged, t), 0u);
}

TEST(NetworkTime, ReadsTheWolfxRecords) {
    struct TimeCase {
        std::string body;
        // How long the HTTP exchange took. Half of it is added for the way back: 0.2 s turns
        // 1700000000000 into 1700000000100.
        double seconds;
        Result<std::int64_t> expected;
    };
    std::vector<TimeCase> cases;
    // The unit follows from the size: 1700000000 is read as seconds and multiplied by 1000, while
    // 1700000000000 below is already in milliseconds. Too large a value, such as 1e300, is capped
    // at the 64-bit maximum.
    cases.push_back({R"({"timestamp":1700000000})", 0.0, std::int64_t{1'700'000'000'000}});
    cases.push_back({R"({"timestamp":1700000000.1234,"other":1})", 0.0, std::int64_t{1'700'000'000'123}});
    cases.push_back({R"({"timestamp":1700000000000})", 0.2, std::int64_t{1'700'000'000'100}});
    cases.push_back({R"({"timestamp":1e300})", 0.0, std::numeric_limits<std::int64_t>::max()});
    cases.push_back({R"({"timestamp":0})", 0.0, fail("invalid Wolfx timestamp")});
    cases.push_back({R"({"timestamp":-5})", 0.0, fail("invalid Wolfx timestamp")});
    cases.push_back({R"({"time":1})", 0.0, fail("invalid Wolfx time response: missing timestamp")});
    cases.push_back({R"({"timestamp":"1"})", 0.0, fail("invalid Wolfx time response: timestamp is not a number")});
    cases.push_back({"<html>", 0.0, fail("invalid Wolfx time response")});
    for (const auto& c : cases) {
        auto result = wolfx_time_to_network_ms(c.body, c.seconds);
        ASSERT_EQ(result.ok(), c.expected.ok()) << c.body;
        if (result) {
            EXPECT_EQ(*result, *c.expected) << c.body;
        } else {
            EXPECT_EQ(result.error(), c.expected.error()) << c.body;
        }
    }

    EXPECT_EQ(*parse_wolfx_country_code(R"({"country_code":"JP","ip":"x"})"), "JP");
    // The outer result is a success that holds no country: null and a missing field mean unknown,
    // whereas a code of the wrong type, such as 86, is an error.
    EXPECT_EQ(*parse_wolfx_country_code(R"({"country_code":null})"), std::nullopt);
    EXPECT_EQ(*parse_wolfx_country_code(R"({})"), std::nullopt);
    EXPECT_FALSE(parse_wolfx_country_code(R"({"country_code":86})").ok());

    // An unknown or blank country puts the china group first, as does CN after trimming and
    // ignoring case. A space inside, as in "C N", is not removed.
    for (auto code : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t"),
                      std::optional<std::string>(" cn \n"), std::optional<std::string>("CN")}) {
        EXPECT_TRUE(china_group_first(code)) << code.value_or("(none)");
    }
    for (std::string code : {"HK", "JP", "CNX", "C N"}) EXPECT_FALSE(china_group_first(code)) << code;

    EXPECT_EQ(parse_network_time_strategy("international"), NetworkTimeStrategy::international);
    EXPECT_EQ(parse_network_time_strategy("Auto"), std::nullopt);
}

// Four SNTP servers per group and a Wolfx HTTPS service, all local.
class NetworkTimeSync : public ::testing::Test {
protected:
    // Starts with the sources failing, SNTP by silence and HTTPS by status 503 and 404, so that a
    // test switches on just what it needs.
    NetworkTimeSync() : wolfx_() {
        for (auto& server : china_) server.set_silent();
        for (auto& server : international_) server.set_silent();
        wolfx_.route("/ntp.json", FakeResponse{.status = 503});
        wolfx_.route("/geoip.php", FakeResponse{.status = 404});
    }

    // The base URL ends in a slash because the path is appended to it, giving origin +
    // "/ntp.json". The test CA file lets the client accept the local HTTPS server's certificate.
    NetworkTimeEndpoints endpoints() {
        NetworkTimeEndpoints result;
        for (auto& server : china_) result.china_servers.push_back(server.address());
        for (auto& server : international_) result.international_servers.push_back(server.address());
        result.wolfx_base_url = wolfx_.origin() + "/";
        result.extra_ca_file = test::TestCa::instance().ca_file();
        return result;
    }

    NetworkTimeSettings fast() {
        NetworkTimeSettings settings;
        settings.ntp_timeout = 100ms;
        settings.retry_interval = 100ms;
        return settings;
    }

    // Counts both groups together; comparing it before and after a call tells whether servers were
    // asked or a kept answer was used.
    std::size_t sntp_requests() {
        std::size_t total = 0;
        for (auto& server : china_) total += server.request_count();
        for (auto& server : international_) total += server.request_count();
        return total;
    }

    static bool in_group(FakeSntpServer (&group)[4], const std::string& source) {
        for (auto& server : group) {
            if (server.address() == source) return true;
        }
        return false;
    }

    // Builds one group's failure text, "address: error" joined by "; " in server order, so the
    // expected message does not depend on which server timed out first.
    std::string addresses(FakeSntpServer (&group)[4], const std::string& error) {
        std::string out;
        for (auto& server : group) out += (out.empty() ? "" : "; ") + server.address() + ": " + error;
        return out;
    }

    FakeSntpServer china_[4];
    FakeSntpServer international_[4];
    FakeHttpServer wolfx_;
};

TEST_F(NetworkTimeSync, TakesTheConsensusOfTheFirstGroupAndThenShortcuts) {
    for (int i = 0; i < 3; ++i) international_[i].set_offset(5000ms);  // the fourth stays silent
    NetworkTime clock(endpoints(), fast());

    auto started = utc_now_ms();
    auto answer = sync_network_time(clock, std::string("international"), std::nullopt);
    auto exchange_ms = static_cast<double>(utc_now_ms() - started);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["synchronized"], true);
    EXPECT_EQ((*answer)["revision"], 1);
    EXPECT_EQ((*answer)["strategy"], "international");
    std::string source = (*answer)["source"];
    EXPECT_TRUE(in_group(international_, source) && source != international_[3].address()) << source;
    EXPECT_NEAR(static_cast<double>(clock.corrected_now()), static_cast<double>(utc_now_ms() + 5000), exchange_ms + 100.0);
    for (auto& server : china_) EXPECT_EQ(server.request_count(), 0u);

    std::size_t before = sntp_requests();
    // Not forced and already synchronised: the current state is returned without traffic, so the
    // revision and the request count stay as they were.
    auto shortcut = sync_network_time(clock, std::nullopt, false);
    ASSERT_TRUE(shortcut.ok()) << shortcut.error();
    EXPECT_EQ((*shortcut)["revision"], 1);
    EXPECT_EQ(sntp_requests(), before);

    auto forced = sync_network_time(clock, std::nullopt, std::nullopt);  // force defaults to true
    ASSERT_TRUE(forced.ok()) << forced.error();
    EXPECT_EQ((*forced)["revision"], 2);
    EXPECT_GT(sntp_requests(), before);

    // The name is checked even though force is false and a synchronised clock could answer at
    // once. A refused name leaves the strategy and revision unchanged.
    auto refused = sync_network_time(clock, std::string("Auto"), false);
    EXPECT_EQ(refused.error(), "network time strategy must be auto, china, or international");
    EXPECT_EQ(get_network_time(clock)["strategy"], "international");
    EXPECT_EQ(get_network_time(clock)["revision"], 2);
}

TEST_F(NetworkTimeSync, AGroupWithoutConsensusFallsToTheNextGroup) {
    for (int i = 0; i < 4; ++i) {
        china_[i].set_offset(std::chrono::milliseconds(3000 * i));  // no two agree
        international_[i].set_offset(-2000ms);
    }
    NetworkTime clock(endpoints(), fast());

    // The strategy sets which group comes first, not which may be used: china fails to agree, so
    // the international group answers.
    auto answer = sync_network_time(clock, std::string("china"), std::nullopt);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(in_group(international_, (*answer)["source"])) << (*answer)["source"];
}

TEST_F(NetworkTimeSync, FallsBackToWolfxOverHttps) {
    // A handler and not a fixed response, so the timestamp is taken when the request arrives,
    // after both silent SNTP groups have timed out.
    wolfx_.route("/ntp.json", [](const test::FakeRequest&) {
        return FakeResponse{.body = "{\"timestamp\":" + std::to_string(utc_now_ms() + 7000) + "}"};
    });
    NetworkTime clock(endpoints(), fast());

    // The correction can be off by at most the exchange's own round trip, which a loaded machine stretches.
    auto started = utc_now_ms();
    auto answer = sync_network_time(clock, std::string("china"), std::nullopt);
    auto exchange_ms = static_cast<double>(utc_now_ms() - started);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["source"], wolfx_.origin() + "/ntp.json");
    EXPECT_NEAR(static_cast<double>(clock.corrected_now()), static_cast<double>(utc_now_ms() + 7000), exchange_ms + 100.0);
}

TEST_F(NetworkTimeSync, ReportsEveryFailureAndReusesItForThirtySeconds) {
    NetworkTime clock(endpoints(), fast());
    auto failed = sync_network_time(clock, std::nullopt, std::nullopt);  // auto: region lookup first

    // The parts follow the order of the attempts. A failed region lookup leaves the country
    // unknown, which puts the china group first.
    std::string expected = "all network time sources failed (IP region detection: HTTP status 404; "
                           "NTP source group failed (" + addresses(china_, "Connection timed out") + "); "
                           "NTP source group failed (" + addresses(international_, "Connection timed out") + "); "
                           "Wolfx: HTTP status 503)";
    EXPECT_EQ(failed.error(), expected);
    auto unchanged = clock.snapshot();
    EXPECT_EQ(unchanged.source, "system-fallback");
    EXPECT_EQ(unchanged.revision, 0u);

    std::size_t requests = sntp_requests();
    std::size_t http_requests = wolfx_.requests().size();
    // Without force a recent failure is repeated word for word, and the unchanged counters show
    // that no server was contacted.
    EXPECT_EQ(sync_network_time(clock, std::nullopt, false).error(), expected);
    EXPECT_EQ(sntp_requests(), requests);
    EXPECT_EQ(wolfx_.requests().size(), http_requests);

    // Another strategy is not answered from the cache.
    auto china = sync_network_time(clock, std::string("china"), false);
    EXPECT_NE(china.error(), expected);
    EXPECT_GT(sntp_requests(), requests);
}

TEST_F(NetworkTimeSync, AutoAsksTheIpRegionForTheGroupOrder) {
    for (int i = 0; i < 4; ++i) {
        // Both groups carry the same offset, so either would succeed and the source alone shows
        // which was asked first.
        china_[i].set_offset(1000ms);
        international_[i].set_offset(1000ms);
    }
    NetworkTime clock(endpoints(), fast());

    wolfx_.route("/geoip.php", FakeResponse{.body = R"({"country_code":" cn "})"});
    auto china_first = sync_network_time(clock, std::string("auto"), std::nullopt);
    ASSERT_TRUE(china_first.ok()) << china_first.error();
    EXPECT_TRUE(in_group(china_, (*china_first)["source"])) << (*china_first)["source"];

    wolfx_.route("/geoip.php", FakeResponse{.body = R"({"country_code":"HK"})"});
    // Forced by default, so the region is looked up again; without force the earlier success would
    // be returned and HK would have no effect.
    auto international_first = sync_network_time(clock, std::string("auto"), std::nullopt);
    ASSERT_TRUE(international_first.ok()) << international_first.error();
    EXPECT_TRUE(in_group(international_, (*international_first)["source"])) << (*international_first)["source"];
}

TEST_F(NetworkTimeSync, StartUpThreadRetriesUntilTheFirstSuccess) {
    auto settings = fast();
    // If a failure were reused for longer than the 100 ms retry interval, a retry would be
    // answered with the kept error and ask no server.
    settings.failure_reuse = 50ms;  // shorter than the retry interval, as in a real run
    NetworkTime clock(endpoints(), settings);
    EXPECT_TRUE(start_network_time_sync(clock).ok());
    EXPECT_TRUE(start_network_time_sync(clock).ok());  // only the first call starts a thread
    // Wolfx is the last source tried, so a second request for /ntp.json means one full round has
    // failed and another has got that far.
    ASSERT_TRUE(wolfx_.wait_for_requests("/ntp.json", 2, 10s));
    EXPECT_FALSE(clock.snapshot().synchronized);

    for (auto& server : international_) server.set_offset(2000ms);
    for (auto& server : china_) server.set_offset(2000ms);
    auto deadline = Clock::now() + 10s;
    while (!clock.snapshot().synchronized && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(clock.snapshot().synchronized);
    // Revision 1 means a single sample was applied: the second start call added no synchronisation
    // of its own, and the retries ended with the success.
    EXPECT_EQ(clock.snapshot().revision, 1u);
}

}  // namespace
}  // namespace quorvel
