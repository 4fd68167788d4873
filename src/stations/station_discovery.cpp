/*
 * Collects stations from a service browser's events on the caller's thread.
 * browse_seedlink_services starts the browser and hands it to a DiscoverySearch, which waits in
 * short slices, filters and probes the addresses of each resolved service, and keeps one station
 * per address text. Time is checked between events and before each probe, so a probe already
 * running can carry the search past its deadline by about its own timeout. The browser is stopped
 * and shut down before the stations are moved out.
 */
#include "stations/station_discovery.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/tcp_connection.hpp"

namespace quorvel::stations {

namespace {

using DiscoveryClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string strip_trailing_dots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string dotted_ipv4(std::uint32_t address) {
    // The shift binds tighter than the mask, so each part is shifted first and then cut to 8 bits;
    // the top part needs no mask.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// One search: the browser's events until the limit, the settle time after the
// first station, or the probe budget ends it.
class DiscoverySearch {
public:
    // Starts the clock. Only references are kept, so browser, probe and timing must outlive the
    // search.
    DiscoverySearch(platform::ServiceBrowser& browser, const ReachabilityProbe& probe, const DiscoveryTiming& timing)
        : browser_(browser), probe_(probe), timing_(timing), started_(DiscoveryClock::now()) {}

    void run() {
        for (;;) {
            const auto left = time_left();
            if (left <= milliseconds::zero()) return;
            // Waiting no longer than longest_wait returns control regularly, so the time left is
            // worked out afresh.
            auto event = browser_.next_event(std::min(left, timing_.longest_wait));
            if (!event) continue;
            if (const auto* service = std::get_if<platform::ResolvedService>(&*event)) take(*service);
        }
    }

    // Callable only on an expiring search, because it moves the stations out of the map. The order
    // is that of text, so an address ending in .10 comes before the same one ending in .9.
    std::vector<DiscoveredStation> stations() && {
        std::vector<DiscoveredStation> list;
        for (auto& [address, station] : by_address_) list.push_back(std::move(station));
        return list;  // the map keeps its keys in byte order
    }

private:
    // Until the earlier of the two deadlines; zero or less when one has passed.
    milliseconds time_left() const {
        auto deadline = started_ + timing_.search_limit;
        // A first station at 3000 ms ends the search at 4000; one at 14500 still ends it at 15000.
        if (first_at_) deadline = std::min(deadline, *first_at_ + timing_.settle_time);
        // Rounding up keeps a last fraction of a millisecond from reading as zero and ending the
        // search early.
        return std::chrono::ceil<milliseconds>(deadline - DiscoveryClock::now());
    }

    void take(const platform::ResolvedService& service) {
        // The set drops addresses repeated within one service, so they use up no probes.
        const std::set<std::uint32_t> addresses(service.ipv4_addresses.begin(), service.ipv4_addresses.end());
        for (auto address : addresses) {
            if (!is_private_ipv4(address)) continue;
            // The count runs over the whole search, and addresses skipped as not private do not
            // add to it.
            if (probed_ >= kMaxProbedAddresses || time_left() <= milliseconds::zero()) return;
            ++probed_;
            DiscoveredStation station;
            station.instance_name = instance_name_of(service.full_name);
            station.host_name = strip_trailing_dots(service.host_name);
            station.ip_address = dotted_ipv4(address);
            station.seedlink_port = service.port == 0 ? kDefaultSeedLinkPort : service.port;
            // Blocks for the probe. A station that does not answer is still listed, with the flag
            // false.
            station.seedlink_reachable = probe_(station.ip_address, station.seedlink_port, timing_.reachability_timeout);
            // The map copies the key before the assignment moves the station. A later answer for
            // the same address replaces the earlier one.
            by_address_[station.ip_address] = std::move(station);
            // Set once, after the first probe and whatever its outcome, so the settle time does
            // not include that probe.
            if (!first_at_) first_at_ = DiscoveryClock::now();
        }
    }

    platform::ServiceBrowser& browser_;
    const ReachabilityProbe& probe_;
    const DiscoveryTiming& timing_;
    const DiscoveryClock::time_point started_;
    std::optional<DiscoveryClock::time_point> first_at_;
    std::map<std::string, DiscoveredStation> by_address_;
    std::size_t probed_ = 0;
};

}  // namespace

bool is_private_ipv4(std::uint32_t address) {
    // The middle test compares the top 12 bits with 172 followed by 0001, which covers second
    // bytes 16 to 31.
    return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1u) || (address >> 16) == ((192u << 8) | 168u);
}

std::string instance_name_of(std::string_view full_name) {
    const std::string_view type = kSeedLinkServiceType;
    // Repeats because the type may be appended more than once. "Lab._seedlink._tcp.local." leaves
    // "Lab.", and the dot goes in the last step; dots inside the name stay.
    while (full_name.size() >= type.size() && full_name.substr(full_name.size() - type.size()) == type) {
        full_name.remove_suffix(type.size());
    }
    return strip_trailing_dots(std::string(full_name));
}

bool probe_tcp_reachable(const std::string& address, std::uint16_t port, milliseconds timeout) {
    platform::TcpConnectLimits limits{timeout, timeout, 1};
    // Only the success of the connect counts; the connection is dropped at once and nothing is
    // sent over it.
    return platform::connect_tcp(address + ":" + std::to_string(port), limits).ok();
}

Result<std::vector<DiscoveredStation>> browse_seedlink_services(platform::ServiceBrowser& browser,
                                                                const ReachabilityProbe& probe,
                                                                const DiscoveryTiming& timing) {
    if (auto started = browser.start(); !started) return fail("mDNS 初始化失败：" + started.error());
    // From here on the browser is running, so this failure has to shut it down, unlike a failed
    // start.
    if (auto browsing = browser.browse(kSeedLinkServiceType); !browsing) {
        (void)browser.shutdown();
        return fail("mDNS 查询失败：" + browsing.error());
    }
    DiscoverySearch search(browser, probe, timing);
    search.run();
    (void)browser.stop_browse(kSeedLinkServiceType);
    (void)browser.shutdown();
    return std::move(search).stations();
}

nlohmann::ordered_json discovered_stations_json(const std::vector<DiscoveredStation>& stations) {
    // Starting from an array makes an empty search answer an empty list rather than null. The keys
    // must match those the select-station command requires, since it reads the same record back.
    auto list = nlohmann::ordered_json::array();
    for (const auto& station : stations) {
        nlohmann::ordered_json object;
        object["instanceName"] = station.instance_name;
        object["hostName"] = station.host_name;
        object["ipAddress"] = station.ip_address;
        object["seedlinkPort"] = station.seedlink_port;
        object["seedlinkReachable"] = station.seedlink_reachable;
        list.push_back(std::move(object));
    }
    return list;
}

}  // namespace quorvel::stations
