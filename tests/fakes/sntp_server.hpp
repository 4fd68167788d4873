#pragma once
// A scripted SNTP server on 127.0.0.1 (UDP, a free port) for tests. By default
// it answers like a good server whose clock is the system clock plus an offset;
// a responder can answer anything, several datagrams or nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

class FakeSntpServer {
public:
    // The datagrams to send back for one request (empty: stay silent).
    using Responder = std::function<std::vector<std::string>(std::string_view request)>;

    FakeSntpServer();
    ~FakeSntpServer();
    FakeSntpServer(const FakeSntpServer&) = delete;
    FakeSntpServer& operator=(const FakeSntpServer&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>", the form the network clock's server lists take.
    std::string address() const;

    // A good server whose clock is this far from the system clock.
    void set_offset(std::chrono::milliseconds offset);
    void set_responder(Responder responder);
    void set_silent();
    std::size_t request_count() const;

    // A well-formed server reply to `request` (echoing its transmit timestamp)
    // with the given receive and transmit times.
    static std::string reply_to(std::string_view request, std::int64_t receive_unix_ms,
                                std::int64_t transmit_unix_ms, std::uint8_t stratum = 2,
                                std::uint8_t leap_version_mode = 0x24);
    // An NTP timestamp (big-endian seconds since 1900 and fraction).
    static std::string ntp_timestamp(std::int64_t unix_ms);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::test
