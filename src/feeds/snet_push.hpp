#pragma once
// The S-Net push stream without its socket: the state shared between the
// stream task and the S-Net pass, the reading of the relay's messages, the
// stream's timing, and the order in which a pass tries the server and the
// public tile host.
//
// How the stream task uses it (the state is shared and guarded by one mutex):
//   url = snet_push_stream_url(api base)
//   loop:
//     connect within snet_push_connect_timeout_ms; failure ->
//       reason = snet_push_connect_failed(error text) / snet_push_connect_timed_out
//     connected: reason = snet_push_closed; read, each read within snet_push_read_timeout_ms:
//       ping -> pong with the same payload; pong -> read on;
//       text -> under the lock: end = apply_snet_push_text(state, text); end -> reason = *end, close
//       anything else, a time-out or an error -> close
//     under the lock: state.record_disconnect(reason); sleep snet_push_reconnect_delay_ms.
// and the S-Net pass:
//   snapshot = state.take_for_pass() (under the lock)
//   for attempt in snet_pass_attempts(snapshot): fetch the frame in attempt.mode (with
//     attempt.pushed_times in server mode) and check its time; the first accepted frame
//     wins; a failure of the last attempt fails the pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/snet.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

inline constexpr std::size_t kSnetPushMessageByteLimit = 8'192;
inline constexpr std::size_t kSnetPushMaxTimes = 8;
inline constexpr std::int64_t kSnetPushConnectTimeoutMs = 5'000;
inline constexpr std::int64_t kSnetPushReadTimeoutMs = 35'000;
inline constexpr std::int64_t kSnetPushReconnectDelayMs = 15'000;

inline constexpr std::string_view kSnetPushClosed = "S-Net stream closed or timed out";
inline constexpr std::string_view kSnetPushConnectTimedOut = "S-Net stream connection timed out";
inline constexpr std::string_view kSnetPushInvalidTimes = "Invalid S-Net push timestamps";
inline constexpr std::string_view kSnetPushUnknownMessage = "Unknown S-Net push message";
inline constexpr std::string_view kSnetPushRelayUnavailable = "S-Net relay upstream unavailable";

// "S-Net stream connection failed: <error>".
std::string snet_push_connect_failed(std::string_view error);

// The API base resolved with "v1/observations/snet/intensity/stream", with the
// scheme "wss" for an "https" base and "ws" otherwise.
Result<std::string> snet_push_stream_url(std::string_view api_base);

enum class SnetRelayState { not_reported, available, unavailable };

struct SnetPushSnapshot {
    SnetRelayState relay = SnetRelayState::not_reported;
    std::optional<std::vector<SnetTargetTime>> times;
};

// Written by the stream task, read and cleared by the S-Net pass and the
// worker's wait; the owner guards it with one mutex.
class SnetPushState {
public:
    void mark_unavailable();
    void accept_times(std::vector<SnetTargetTime> times);
    // The end of a connection or a failed attempt: unavailable, with the reason as last error.
    void record_disconnect(std::string reason);
    void set_last_error(std::string error) { last_error_ = std::move(error); }

    // Reads and clears the new-times flag (the worker's early wake-up).
    bool take_new_times_flag();
    // What a pass starts from; clears the new-times flag.
    SnetPushSnapshot take_for_pass();

    SnetRelayState relay() const { return relay_; }
    const std::optional<std::vector<SnetTargetTime>>& times() const { return times_; }
    const std::optional<std::string>& last_error() const { return last_error_; }
    bool new_times() const { return new_times_; }

private:
    std::optional<std::vector<SnetTargetTime>> times_;
    std::optional<std::string> last_error_;
    bool new_times_ = false;
    SnetRelayState relay_ = SnetRelayState::not_reported;
};

// Handles one text message of the relay. None: read on. Otherwise the
// connection ends with that reason: the current "S-Net stream closed or timed
// out" for a message over 8,192 bytes, the JSON reader's message, "Invalid
// S-Net push timestamps" (no times, more than 8, or one unusable) or "Unknown
// S-Net push message".
std::optional<std::string> apply_snet_push_text(SnetPushState& state, std::string_view text);

// Read time-out and reconnection of the stream in plain times (monotonic ms).
class SnetPushTimer {
public:
    void connected(std::int64_t now_ms) { last_heard_ms_ = now_ms; }
    void heard(std::int64_t now_ms) { last_heard_ms_ = now_ms; }
    std::int64_t read_deadline_ms() const { return last_heard_ms_ + kSnetPushReadTimeoutMs; }
    bool read_timed_out(std::int64_t now_ms) const { return now_ms >= read_deadline_ms(); }
    static std::int64_t reconnect_at_ms(std::int64_t disconnected_at_ms) {
        return disconnected_at_ms + kSnetPushReconnectDelayMs;
    }

private:
    std::int64_t last_heard_ms_ = 0;
};

struct SnetPassAttempt {
    SnetMode mode = SnetMode::direct;
    std::optional<std::vector<SnetTargetTime>> pushed_times;  // server mode: replaces the times request
};

// The server first (with the pushed times, when any) unless the relay is known
// to be unavailable, then the public tile host.
std::vector<SnetPassAttempt> snet_pass_attempts(const SnetPushSnapshot& push);

}  // namespace quorvel::feeds
