// The station search's loop over a scripted service browser: which addresses
// are kept, names, ports, order, the deadlines and the probe budget.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "stations/station_discovery.hpp"
#include "support/json_write.hpp"

namespace quorvel::stations {
namespace {

using namespace std::chrono_literals;
using DiscoveryTestClock = std::chrono::steady_clock;

// Runs browse_seedlink_services against a scripted browser and a scripted reachability probe, and
// checks the stations, errors and timing that result. ScriptedBrowser hands out prepared events at
// set times after browse(), while ProbeLog records the probed addresses and decides which answer.
// Both run on the real steady clock, so the tests take real time and their time bounds leave some
// slack. A browser's events are used up as they are delivered, so each search gets a browser of
// its own. Addresses are held as numbers in host byte order, converted from dotted text here.
std::uint32_t discovery_ipv4(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

// Builds the answer as a browser would report it, with the service type appended to the instance
// name and a trailing dot on the host. The expected JSON below shows both without these endings.
platform::ResolvedService resolved(const std::string& instance, std::uint16_t port,
                                   const std::vector<const char*>& addresses, const std::string& host = "st.local.") {
    platform::ResolvedService service;
    service.full_name = instance + "._seedlink._tcp.local.";
    service.host_name = host;
    service.port = port;
    for (const auto* text : addresses) service.ipv4_addresses.push_back(discovery_ipv4(text));
    return service;
}

// Events due at given times after browsing started.
class ScriptedBrowser final : public platform::ServiceBrowser {
public:
    // The time counts from browse(). Steps must be listed in ascending time, because next_event
    // looks at the front one alone.
    struct Step {
        std::chrono::milliseconds at;
        platform::ServiceEvent event;
    };
    explicit ScriptedBrowser(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    // A test makes this step fail by filling start_error beforehand; browse_error does the same
    // for browse().
    Status start() override { return start_error.empty() ? Status{} : fail(start_error); }
    Status browse(const std::string& type) override {
        browsed = type;
        // Restarts the clock of the script, so time spent before browsing does not make events due
        // early.
        started_ = DiscoveryTestClock::now();
        return browse_error.empty() ? Status{} : fail(browse_error);
    }
    // Waits in real time for the next step or the timeout, whichever comes first. With a step due
    // at 200 ms, a call at 100 ms with a timeout of 50 ms sleeps until 150 and returns nothing;
    // with 150 ms it returns the event at 200. An overdue step is returned at once, since sleeping
    // until a past time does not wait.
    std::optional<platform::ServiceEvent> next_event(std::chrono::milliseconds timeout) override {
        // Kept so that tests can check that the search waits in short slices.
        longest_wait = std::max(longest_wait, timeout);
        const auto until = DiscoveryTestClock::now() + timeout;
        if (steps_.empty() || started_ + steps_.front().at > until) {
            std::this_thread::sleep_until(until);
            return std::nullopt;
        }
        std::this_thread::sleep_until(started_ + steps_.front().at);
        auto event = std::move(steps_.front().event);
        steps_.pop_front();
        return event;
    }
    Status stop_browse(const std::string&) override {
        stopped = true;
        // Stopping and shutting down both report failure, yet the tests expect a successful
        // search: errors from this cleanup must not replace the stations found.
        return fail("ignored");
    }
    Status shutdown() override {
        shut_down = true;
        return fail("ignored");
    }

    std::string start_error, browse_error, browsed;
    bool stopped = false, shut_down = false;
    std::chrono::milliseconds longest_wait{0};

private:
    std::deque<Step> steps_;
    DiscoveryTestClock::time_point started_ = DiscoveryTestClock::now();
};

struct ProbeLog {
    std::vector<std::string> probed;
    std::chrono::milliseconds delay{0};
    std::set<std::string> reachable;

    // The returned function holds a pointer to this log, so the log must outlive the search that
    // uses it.
    ReachabilityProbe probe() {
        return [this](const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
            EXPECT_EQ(timeout, 500ms);
            // Recorded before the delay, so a probe counts as soon as it starts.
            probed.push_back(address + ":" + std::to_string(port));
            std::this_thread::sleep_for(delay);
            return reachable.count(address) > 0;
        };
    }
};

// Short limits keep the tests quick: at most 1500 ms without a station, and 300 ms more once the
// first one is found.
DiscoveryTiming quick_timing() {
    DiscoveryTiming timing;
    timing.search_limit = 1500ms;
    timing.settle_time = 300ms;
    return timing;
}

std::string discovery_text(const std::vector<DiscoveredStation>& stations) {
    return to_json_text(discovered_stations_json(stations));
}

TEST(StationDiscovery, KeepsPrivateAddressesWithTheirPortAndNames) {
    ScriptedBrowser browser({
        {0ms, platform::OtherServiceEvent{"found"}},
        {10ms, resolved("test", 0, {"192.168.1.20", "169.254.3.4", "192.168.1.20"}, "station.local.")},
        {20ms, resolved("two", 18001, {"10.0.0.5", "192.168.0.5"})},
        {30ms, resolved("edges", 18002, {"172.15.0.1", "172.32.0.1", "172.16.0.1", "172.31.255.254", "8.8.8.8",
                                         "127.0.0.1"})},
        {40ms, resolved("nine", 1, {"192.168.1.9"})},
        {50ms, resolved("ten-first", 2, {"192.168.1.10"})},
        {60ms, resolved("ten-last", 3, {"192.168.1.10"})},
    });
    ProbeLog log;
    log.reachable = {"192.168.1.20"};
    auto stations = browse_seedlink_services(browser, log.probe(), quick_timing());
    ASSERT_TRUE(stations) << stations.error();
    EXPECT_EQ(browser.browsed, "_seedlink._tcp.local.");
    EXPECT_TRUE(browser.stopped);
    EXPECT_TRUE(browser.shut_down);
    EXPECT_EQ(discovery_text(*stations),
              R"([{"instanceName":"two","hostName":"st.local","ipAddress":"10.0.0.5","seedlinkPort":18001,"seedlinkReachable":false},)"
              R"({"instanceName":"edges","hostName":"st.local","ipAddress":"172.16.0.1","seedlinkPort":18002,"seedlinkReachable":false},)"
              R"({"instanceName":"edges","hostName":"st.local","ipAddress":"172.31.255.254","seedlinkPort":18002,"seedlinkReachable":false},)"
              R"({"instanceName":"two","hostName":"st.local","ipAddress":"192.168.0.5","seedlinkPort":18001,"seedlinkReachable":false},)"
              R"({"instanceName":"ten-last","hostName":"st.local","ipAddress":"192.168.1.10","seedlinkPort":3,"seedlinkReachable":false},)"
              R"({"instanceName":"test","hostName":"station.local","ipAddress":"192.168.1.20","seedlinkPort":18000,"seedlinkReachable":true},)"
              R"({"instanceName":"nine","hostName":"st.local","ipAddress":"192.168.1.9","seedlinkPort":1,"seedlinkReachable":false}])");
    // Probing follows the arrival of the answers, not the sorted output, and already uses the
    // replaced port.
    EXPECT_EQ(log.probed.front(), "192.168.1.20:18000");
}

TEST(StationDiscovery, EndsOneSettleTimeAfterTheFirstStation) {
    // The first station at 200 ms sets the end to 200 + 300 = 500 ms. The one at 400 is still
    // taken but does not extend the time; if it did, the end would move to 700 and "late" at 600
    // would be found too.
    ScriptedBrowser browser({
        {200ms, resolved("first", 18000, {"192.168.1.20"})},
        {400ms, resolved("within", 18000, {"192.168.1.21"})},
        {600ms, resolved("late", 18000, {"192.168.1.22"})},
    });
    ProbeLog log;
    const auto started = DiscoveryTestClock::now();
    auto stations = browse_seedlink_services(browser, log.probe(), quick_timing());
    const auto took = DiscoveryTestClock::now() - started;
    ASSERT_TRUE(stations) << stations.error();
    ASSERT_EQ(stations->size(), 2u);
    EXPECT_EQ((*stations)[1].instance_name, "within");
    EXPECT_GE(took, 499ms);  // the scripted waits round to milliseconds
    // Below the search limit of 1500 ms, which shows that the settle time ended the search.
    EXPECT_LT(took, 1400ms);
    EXPECT_LE(browser.longest_wait, 500ms);
}

// An event that is no resolved service must not start the settle time, so the search runs its full
// 1500 ms. Finding nothing is a success with an empty list, not an error.
TEST(StationDiscovery, WithoutAnswersEndsEmptyAtTheLimit) {
    ScriptedBrowser browser({{0ms, platform::OtherServiceEvent{"started"}}});
    ProbeLog log;
    const auto started = DiscoveryTestClock::now();
    auto stations = browse_seedlink_services(browser, log.probe(), quick_timing());
    ASSERT_TRUE(stations) << stations.error();
    EXPECT_EQ(discovery_text(*stations), "[]");
    EXPECT_GE(DiscoveryTestClock::now() - started, 1500ms);
    EXPECT_LE(browser.longest_wait, 500ms);
}

TEST(StationDiscovery, ABurstOfAnswersIsProbedWithinTheDeadlineAndBudget) {
    std::vector<const char*> many;
    static std::vector<std::string> texts;
    texts.clear();
    for (int i = 0; i < 100; ++i) texts.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    for (const auto& text : texts) many.push_back(text.c_str());
    {
        ScriptedBrowser browser({{0ms, resolved("burst", 18000, many)}});
        ProbeLog log;
        auto stations = browse_seedlink_services(browser, log.probe(), quick_timing());
        ASSERT_TRUE(stations);
        // With instant probes the budget is what ends the burst: addresses beyond it are neither
        // probed nor listed.
        EXPECT_EQ(log.probed.size(), kMaxProbedAddresses);
        EXPECT_EQ(stations->size(), kMaxProbedAddresses);
    }
    {
        // Probes of 100 ms: the settle time of 300 ms after the first station ends the burst.
        ScriptedBrowser browser({{0ms, resolved("burst", 18000, many)}});
        ProbeLog log;
        log.delay = 100ms;
        const auto started = DiscoveryTestClock::now();
        auto stations = browse_seedlink_services(browser, log.probe(), quick_timing());
        ASSERT_TRUE(stations);
        // About three probes of 100 ms fit into the 300 ms, and five leaves room for scheduling.
        // The 100 addresses come in one event, so the deadline has to be checked between probes
        // and not just between events.
        EXPECT_LE(log.probed.size(), 5u);
        EXPECT_LT(DiscoveryTestClock::now() - started, 700ms);
    }
}

TEST(StationDiscovery, FacilityFailuresCarryTheirText) {
    ProbeLog log;
    ScriptedBrowser no_daemon({});
    no_daemon.start_error = "no socket";
    auto failed = browse_seedlink_services(no_daemon, log.probe(), quick_timing());
    ASSERT_FALSE(failed);
    // The failing stage chooses the prefix, one for start() and another for browse(), and the
    // browser's own text follows it unchanged.
    EXPECT_EQ(failed.error(), "mDNS 初始化失败：no socket");
    ScriptedBrowser no_browse({});
    no_browse.browse_error = "stopped";
    failed = browse_seedlink_services(no_browse, log.probe(), quick_timing());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "mDNS 查询失败：stopped");
}

TEST(StationDiscovery, InstanceNamesLoseTheServiceTypeAndDots) {
    EXPECT_EQ(instance_name_of("test._seedlink._tcp.local."), "test");
    // A service type that appears twice is removed completely, and spaces within the name are
    // kept.
    EXPECT_EQ(instance_name_of("a b._seedlink._tcp.local._seedlink._tcp.local."), "a b");
    EXPECT_EQ(instance_name_of("plain.."), "plain");
    // With no instance in front of the type, the name is empty.
    EXPECT_EQ(instance_name_of("_seedlink._tcp.local."), "");
}

}  // namespace
}  // namespace quorvel::stations
