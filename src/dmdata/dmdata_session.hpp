#pragma once
// The DMDATA socket session: one task for the whole run that, while the client
// is switched on and a key is stored, asks the REST interface for a socket,
// checks the address it is given, connects with the sub-protocol "dmdata.v2",
// answers pings, hands every telegram to the decoder and the hand-off, and
// reconnects after failures with a bounded exponential back-off. Every change of
// the settings reaches it through the state's restart signal, which interrupts
// the socket request, the connection and every read at once.
//
// The rules that depend on time (back-off, attempt counter, read deadlines) are
// plain functions of their inputs; the task only reads the clocks.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dmdata/dmdata.hpp"
#include "support/result.hpp"

namespace quorvel {
class EndpointTable;
}

namespace quorvel::dmdata {

inline constexpr std::string_view kDmdataSocketHostsEndpoint = "dmdata-socket-hosts";
inline constexpr std::string_view kDmdataSubprotocol = "dmdata.v2";
inline constexpr std::string_view kDmdataAppName = "QuorvelWeather";
inline constexpr std::size_t kMaxSocketMessageBytes = 25'165'824;
inline constexpr std::size_t kMaxSocketAnswerBytes = 1'048'576;
// The six fixed socket regions, in the order of the endpoint table's host list.
inline constexpr std::array<std::string_view, 6> kDmdataSocketRegions = {"tokyo", "osaka", "ws001",
                                                                         "ws002", "ws003", "ws004"};

// ---------------------------------------------------------------------------
// Rules

// min(2 * 2^min(n, 6), 120) seconds, or the error's least delay when longer.
std::uint64_t dmdata_backoff_seconds(std::uint32_t attempt, std::uint64_t least_delay_s);

// Chooses n for the back-off after a failed attempt and advances the counter:
// an attempt that began at least 60 s before it failed gives n = 0 and counter 1;
// otherwise n = counter and the counter grows by one (saturating).
std::uint32_t next_backoff_attempt(std::uint32_t& counter, std::chrono::steady_clock::time_point attempt_start,
                                   std::chrono::steady_clock::time_point now);

// 15 s before the service's `start`, 90 s after.
std::chrono::seconds dmdata_read_deadline(bool started);

// The least delay of a closing `error` code: 120 s for 4409, else 0.
std::uint64_t service_error_least_delay(std::uint64_t code);
// 4400, 4641 and 4808 are not retried.
bool service_error_retried(std::uint64_t code);

// {"classifications": [...], "test": "no", "appName": "QuorvelWeather", "formatMode": "raw"}.
std::string dmdata_socket_request_body(const std::vector<std::string>& classifications);

struct AttemptFailure {
    std::string code;
    bool retried = false;
    std::uint64_t least_delay_s = 0;
};

struct SocketGrant {
    std::string socket_id;
    std::string url;  // possibly empty: the endpoint check refuses it
};
// A 2xx answer body of POST /socket: the grant, or the attempt's failure.
struct SocketAnswer {
    std::optional<AttemptFailure> failure;
    SocketGrant grant;
};
SocketAnswer read_socket_answer(std::string_view body);

// The address check: wss, a host below the API host, no user or password, port
// absent or 443, path "/v2/websocket", exactly one non-empty "ticket".
bool is_acceptable_socket_endpoint(std::string_view url, std::string_view api_host);

// With a region other than "auto", the address's host becomes the region's
// socket host (which may carry ":port"). Gives the address and its host.
struct SocketTarget {
    std::string url;
    std::string host;
};
Result<SocketTarget> apply_region_host(std::string_view url, std::string_view region,
                                       const std::vector<std::string>& region_hosts);

// A text message of the service, as far as the session reads it.
struct ServiceMessage {
    enum class Kind { ignored, ping, start, data, error } kind = Kind::ignored;
    std::shared_ptr<nlohmann::json> value;  // the whole message (ping, data)
    std::uint64_t error_code = 0;
    bool closes = false;
};
ServiceMessage read_service_message(std::string_view text);
// {"type":"pong","pingId":<copy>} compact.
std::string dmdata_pong_text(const nlohmann::json& ping);

// ---------------------------------------------------------------------------
// The task

struct DmdataSessionSettings {
    std::string rest_base;                   // "<origin>/v2"
    std::vector<std::string> region_hosts;   // tokyo, osaka, ws001..ws004
    std::optional<std::filesystem::path> ca_file;
    // One second of the session's waits (back-off delays, least delays and the
    // 15/90-second read deadlines); tests shorten it. Network time-outs and the
    // 60-second rule of the attempt counter stay in real seconds.
    std::chrono::milliseconds second{1'000};
};

DmdataSessionSettings dmdata_session_settings(const EndpointTable& table);

class DmdataSession {
public:
    virtual ~DmdataSession() = default;
    // Ends the task at its next step (tests and benchmarks).
    virtual void stop() = 0;
    virtual bool wait_stopped(std::chrono::milliseconds timeout) = 0;
};

// Starts the task on the process runtime and returns at once. The state keeps
// the session for stop_dmdata_socket.
std::shared_ptr<DmdataSession> spawn_dmdata_socket(std::shared_ptr<Dmdata> state, DmdataHost host,
                                                   DmdataSessionSettings settings);

// How long exit waits for the socket to close: the close frame and the socket's
// deletion, each answered at once by a live service.
inline constexpr std::chrono::milliseconds kExitCloseBudget{1'500};

// Stops the state's session, if one runs, and waits up to `budget` for it to
// close its socket; a service that does not answer in time is left behind.
void stop_dmdata_socket(Dmdata& state, std::chrono::milliseconds budget);

}  // namespace quorvel::dmdata
