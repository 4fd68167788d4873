#pragma once
// Service discovery on the local network (DNS-SD over multicast DNS): a daemon
// that browses a service type and delivers events through a channel read with a
// time-out.
//
// The Linux implementation is the program's own mDNS querier (RFC 6762/6763). It
// asks from an ephemeral port (a "legacy unicast" querier, so it runs beside a
// system mDNS daemon that owns port 5353), on every IPv4 interface that can
// multicast: PTR queries for the type, repeated with growing gaps, then SRV/TXT
// and A queries for what the answers left open. A service is reported resolved
// once its port, its host and at least one address are known, and again when its
// addresses grow.
//
// Threads: `start` runs the daemon on a thread of its own; `next_event` may be
// called from one other thread; `shutdown` ends the daemon without waiting for it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

struct ResolvedService {
    std::string full_name;  // "<instance>._seedlink._tcp.local."
    std::string host_name;  // "station.local."
    std::uint16_t port = 0;
    std::vector<std::uint32_t> ipv4_addresses;  // host order
    std::vector<std::string> ipv6_addresses;    // texts; reported, never resolved on purpose
};

// Any other happening of the daemon (search started, a service found but not yet
// resolved, a service removed); the caller may ignore it.
struct OtherServiceEvent {
    std::string description;
};

using ServiceEvent = std::variant<ResolvedService, OtherServiceEvent>;

class ServiceBrowser {
public:
    virtual ~ServiceBrowser() = default;

    // Starts the daemon. Errors are the system's text.
    virtual Status start() = 0;
    // Starts browsing `service_type` ("_seedlink._tcp.local."). Errors are texts.
    virtual Status browse(const std::string& service_type) = 0;
    // The next event, or nothing after `timeout` (or once the daemon has ended).
    virtual std::optional<ServiceEvent> next_event(std::chrono::milliseconds timeout) = 0;
    // Stops browsing; errors are ignored by callers.
    virtual Status stop_browse(const std::string& service_type) = 0;
    // Asks the daemon to end; does not wait for it.
    virtual Status shutdown() = 0;
};

struct MdnsQuerierOptions {
    // Where queries go: the mDNS group and port.
    std::string group = "224.0.0.251";
    std::uint16_t port = 5353;
};

std::unique_ptr<ServiceBrowser> make_mdns_service_browser(MdnsQuerierOptions options = {});

}  // namespace quorvel::platform
