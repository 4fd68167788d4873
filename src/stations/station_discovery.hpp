#pragma once
// Discovery of SeedLink stations on the home network: browses the mDNS service
// type "_seedlink._tcp.local." for at most 15 s (ending 1 s after the first
// station), keeps the private IPv4 addresses of every resolved service, tests
// each for a SeedLink port that accepts a TCP connection within 500 ms, and
// answers the stations sorted by address text.
//
// Blocking: the whole search runs on the caller's thread (the blocking pool).
// Each search runs its own browser and ends it before answering.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/service_browser.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kSeedLinkServiceType = "_seedlink._tcp.local.";
inline constexpr std::uint16_t kDefaultSeedLinkPort = 18000;
// A burst of answers must not hold a search far past its limit.
inline constexpr std::size_t kMaxProbedAddresses = 64;

struct DiscoveredStation {
    std::string instance_name;
    std::string host_name;
    std::string ip_address;
    std::uint16_t seedlink_port = 0;
    bool seedlink_reachable = false;
};

struct DiscoveryTiming {
    std::chrono::milliseconds search_limit{15'000};
    std::chrono::milliseconds settle_time{1'000};
    std::chrono::milliseconds longest_wait{500};
    std::chrono::milliseconds reachability_timeout{500};
};

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 (host-order address).
bool is_private_ipv4(std::uint32_t address);

// The full name without its trailing copies of the service type and dots.
std::string instance_name_of(std::string_view full_name);

// Whether a TCP connection to address:port opens within `timeout`.
using ReachabilityProbe = std::function<bool(const std::string& address, std::uint16_t port,
                                             std::chrono::milliseconds timeout)>;
bool probe_tcp_reachable(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout);

// The search. Errors: "mDNS 初始化失败：<error>", "mDNS 查询失败：<error>".
Result<std::vector<DiscoveredStation>> browse_seedlink_services(platform::ServiceBrowser& browser,
                                                                const ReachabilityProbe& probe,
                                                                const DiscoveryTiming& timing = {});

nlohmann::ordered_json discovered_stations_json(const std::vector<DiscoveredStation>& stations);

}  // namespace quorvel::stations
