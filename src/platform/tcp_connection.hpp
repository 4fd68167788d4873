#pragma once
// A blocking-style TCP connection for line-and-record protocols: connecting to a
// host:port with a per-address limit and an overall budget, reads through a
// buffer, and waits cut into short slices that ask whether to give up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

struct TcpConnectLimits {
    std::chrono::milliseconds per_address{2000};
    std::chrono::milliseconds budget{4000};
    std::size_t max_addresses = 8;
    // Asked while the name is looked up, before each address and while a
    // connection try waits (every 100 ms at most); when it answers true the
    // connect gives up with an empty error text (the caller's attempt then ends
    // silently).
    std::function<bool()> abandon{};
};

// Resolves "host:port" ("[v6]:port" too) and connects to the first address that
// answers. Errors are the system's text; resolver failures start with "DNS: ".
Result<UniqueFd> connect_tcp(const std::string& address, const TcpConnectLimits& limits);

// Sets the socket's receive and send time-outs.
Status set_socket_timeouts(const UniqueFd& fd, std::chrono::milliseconds timeout);

// A connected socket read through an 8192-byte buffer. Every wait is cut into
// short slices that check `abandon`; an abandoned wait fails with no text of
// its own (the caller's attempt then ends silently).
class TcpConnection {
public:
    TcpConnection(UniqueFd fd, std::function<bool()> abandon, std::chrono::milliseconds timeout);

    // The longest wait of the reads and writes that follow.
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    Status write_all(std::string_view bytes);
    // One line up to and including its LF, or to the end of the stream; at
    // most `limit` bytes ("response line too long" beyond).
    Result<std::string> read_line(std::size_t limit);
    // Exactly `count` bytes ("unexpected end of stream" when the peer ends first).
    Status read_exact(std::uint8_t* out, std::size_t count);

private:
    Status wait_for(short events);
    Result<std::size_t> fill();

    UniqueFd fd_;
    std::function<bool()> abandon_;
    std::chrono::milliseconds timeout_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// A numeric IP address in its canonical text ("[v6]" in brackets, as in an
// address with a port), or nothing when `host` is not one.
std::optional<std::string> canonical_ip_literal(const std::string& host);

// Names the calling thread (cut to the 15 bytes the system keeps).
void name_current_thread(std::string_view name);

}  // namespace quorvel::platform
