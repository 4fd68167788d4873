#pragma once
// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests, as a real forward
// proxy does for HTTPS: it reads the request head, logs "CONNECT <host>:<port>",
// connects to the target, answers "200 Connection established" and relays
// bytes both ways until either side closes. Any other method gets 405.
// Only loopback targets are reached (tests never leave the machine).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class FakeConnectProxy {
public:
    // 0 picks a free port.
    explicit FakeConnectProxy(std::uint16_t port = 0);
    ~FakeConnectProxy();
    FakeConnectProxy(const FakeConnectProxy&) = delete;
    FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string url() const;
    // Every request line received, e.g. "CONNECT tts.quorvel.com:443".
    std::vector<std::string> log() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::test
