#pragma once
// An mDNS responder for tests (RFC 6762/6763) on UDP port 5353 of the loopback
// interface, as a station's own responder answers: it joins 224.0.0.251 on
// "lo", and answers queries from a querier's own port the "legacy unicast" way
// (straight back to that port, the query's id and question repeated, names
// compressed). A PTR query for "_seedlink._tcp.local." gets one PTR answer per
// announced service with its SRV, TXT and A records as additional records
// (unless a service leaves them out, so that the querier must ask for them);
// SRV, TXT and A questions are answered from the same table. A service can be
// held back until some time after the responder started.
//
// Needs a private network namespace (port 5353 and multicast on "lo"); the
// constructor throws when the socket cannot be set up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

struct MdnsAnnouncement {
    std::string instance;   // "test"
    std::string host;       // "station.local."
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // dotted IPv4
    std::chrono::milliseconds delay{0};  // answered only this long after start
    bool with_additionals = true;
};

class FakeMdnsResponder {
public:
    explicit FakeMdnsResponder(std::vector<MdnsAnnouncement> services);
    ~FakeMdnsResponder();
    FakeMdnsResponder(const FakeMdnsResponder&) = delete;
    FakeMdnsResponder& operator=(const FakeMdnsResponder&) = delete;

    // "<name> <type>" of every question received, in order.
    std::vector<std::string> questions() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::test
