#pragma once
// A GQ station server for tests: the Java program in fakes/gq_server, which
// writes its packets with a real ObjectOutputStream and reads the client's with
// a real ObjectInputStream, on 127.0.0.1. Its event lines (HANDSHAKE, REQUEST,
// HEARTBEAT, PACKET <class>, CLOSED) are kept for the test to wait on.
// Modes: "stations", "quiet", "hashmap", "batch257", "terminate" (see
// FakeGqServer.java).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_spawner.hpp"

namespace quorvel::test {

class FakeGqServer {
public:
    explicit FakeGqServer(const std::string& mode);
    ~FakeGqServer();
    FakeGqServer(const FakeGqServer&) = delete;
    FakeGqServer& operator=(const FakeGqServer&) = delete;

    // False when Java is not installed or the server did not start.
    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits until an event line satisfying `wanted` arrived; answers it ("" after `timeout`).
    std::string wait_for_line(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout);
    std::vector<std::string> lines();
    std::size_t count(const std::string& line);
    // When each event line equal to `line` was read from the server, in order.
    std::vector<std::chrono::steady_clock::time_point> arrival_times(const std::string& line);

private:
    void read_output(int pipe);

    std::unique_ptr<platform::ChildProcess> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> line_times_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvel::test
