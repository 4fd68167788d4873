#pragma once
// A DMDATA service for tests: the REST host (socket requests and deletions,
// Basic authentication, error bodies as the service writes them) and the
// WebSocket host that hands out telegrams over "dmdata.v2" (greets with `start`,
// closes with a close handshake and then the TCP connection). Both listen on
// port 443 of their own loopback address, which needs a private network
// namespace (see `run_in_private_network`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/wss_server.hpp"

namespace quorvel::test {

struct FakeDmdataOptions {
    std::string api_host = "api.dmdata.test";
    std::string api_address = "127.0.0.1";
    // The socket host the service hands out, and further names its certificate covers (region hosts).
    std::string socket_host = "ws.api.dmdata.test";
    std::vector<std::string> other_socket_hosts = {"ws-osaka.dmdata.test"};
    std::string socket_address = "127.0.0.2";
    std::string api_key = "abcdefgh";
    bool send_start = true;
};

class FakeDmdataServer {
public:
    explicit FakeDmdataServer(FakeDmdataOptions options = {});

    // When set, the next socket requests get this answer instead of a socket.
    void answer_socket_requests_with(std::optional<FakeResponse> response);
    // When set, the socket address handed out (default wss://<socket host>/v2/websocket?ticket=...).
    void hand_out_url(std::optional<std::string> url);

    FakeHttpServer& rest() { return rest_; }
    FakeWebSocketServer& socket() { return socket_; }
    std::vector<FakeRequest> socket_requests() const;  // POST /v2/socket
    std::vector<FakeRequest> deletions() const;        // DELETE /v2/socket/<id>
    bool wait_for_socket_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_deletions(std::size_t count, std::chrono::milliseconds timeout) const;

    // The lines of a hosts file that name the fake's hosts.
    std::string hosts_file() const;

private:
    FakeResponse answer_socket_request(const FakeRequest& request);

    FakeDmdataOptions options_;
    mutable std::mutex mutex_;
    std::optional<FakeResponse> scripted_;
    std::optional<std::string> url_;
    std::uint64_t next_socket_id_ = 12345;
    FakeHttpServer rest_;
    FakeWebSocketServer socket_;
};

// An error body as the service writes it.
std::string dmdata_error_body(int code, const std::string& message);

// Runs the current test again in a child process inside a private user, network
// and mount namespace (loopback up, /etc/hosts replaced by `hosts`, and
// /etc/resolv.conf by `resolver` when given). Answers true in the child, where
// the test body runs; in the parent it waits for the child and fails the test
// unless the child passed, then answers false.
bool run_in_private_network(const std::string& hosts, const std::optional<std::string>& resolver = std::nullopt);

}  // namespace quorvel::test
