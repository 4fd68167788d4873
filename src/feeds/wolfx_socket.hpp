#pragma once
// The rules of the Wolfx socket task, kept free of I/O and clocks.
//
// The task keeps one WebSocket open to Wolfx's "/all_eew" (wss) while any window or
// the lightweight mode wants hub source "catalogue" or "eew". It asks for the current
// JMA and CENC warnings and earthquake lists, hands EEW messages to the map EEW store,
// publishes the lists as "catalogue", pings after 25 s of silence, gives up on a
// connection after 90 s of silence and reconnects with a capped back-off.
//
// `WolfxSocketMachine` decides; an I/O driver performs. The driver starts with
// `start`, performs the `WolfxIo` it is given, reports the outcome with the matching
// call, and performs the `WolfxIo` that call answers, for ever. Every report takes
// `now` from one monotonic clock in milliseconds. The hub side is reached through
// `WolfxFeedPort`, whose calls take the hub lock themselves; the machine never holds
// anything across an operation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::feeds {

inline constexpr std::string_view kWolfxSocketPath = "/all_eew";
inline constexpr std::string_view kWolfxConnectionKey = "wolfx-eew";

inline constexpr std::int64_t kWolfxIdleCheckMs = 1'000;
inline constexpr std::int64_t kWolfxConnectTimeoutMs = 12'000;
inline constexpr std::int64_t kWolfxSendTimeoutMs = 8'000;
inline constexpr std::int64_t kWolfxReadWaitMs = 500;
inline constexpr std::int64_t kWolfxCloseWaitMs = 1'000;
inline constexpr std::int64_t kWolfxQuerySpacingMs = 1'500;
inline constexpr std::int64_t kWolfxQueryRepeatMs = 15'000;
inline constexpr std::int64_t kWolfxPingAfterSilenceMs = 25'000;
inline constexpr std::int64_t kWolfxHeartbeatTimeoutMs = 90'000;
inline constexpr std::int64_t kWolfxMaxBackoffMs = 60'000;
// A connection that lasted this long, heard something this late and was not silent
// at its end resets the back-off.
inline constexpr std::int64_t kWolfxHealthyLifetimeMs = 90'000;
inline constexpr std::int64_t kWolfxHealthyLastMessageMs = 60'000;
inline constexpr std::int64_t kWolfxHealthySilenceMs = 30'000;

// The largest message taken from the server (earthquake lists are tens of KiB). The
// driver reads a longer message to its end without keeping it and reports it as
// oversized; it is ignored like unreadable text, and the connection stays up.
inline constexpr std::size_t kWolfxMaxMessageBytes = 1u << 20;
inline constexpr std::size_t kWolfxMaxMessageDepth = 64;
// End reasons built from outside text (close reasons, error texts) are cut to this.
inline constexpr std::size_t kWolfxMaxReasonBytes = 256;

// One query of the current state; the server answers it with a message of `type`.
struct WolfxQuery {
    std::string type;
    std::string query;
    std::optional<std::int64_t> last_sent_at;
    bool answered = false;
};

// jma_eew/query_jmaeew, cenc_eew/query_cenceew, cenc_eqlist/query_cenceqlist,
// jma_eqlist/query_jmaeqlist, in the order they are asked.
std::vector<WolfxQuery> wolfx_queries();

// Marks the first query answered by `type`; nothing when none is.
void mark_wolfx_query_answered(std::vector<WolfxQuery>& queries, std::string_view type);

// The wait before reconnecting after the `attempts`-th failure in a row (counted from
// 1): 2000 ms doubled per attempt up to 60 000, plus up to 20 % jitter
// (`jitter_sample` mod 1001, in thousandths of 20 %), never above 60 000 ms.
std::int64_t wolfx_backoff_delay_ms(std::uint32_t attempts, std::uint64_t jitter_sample);

// What the task needs of the hub. Every call takes the hub lock itself, briefly.
class WolfxFeedPort {
public:
    virtual ~WolfxFeedPort() = default;
    // `source_has_subscribers`.
    virtual bool has_subscribers(std::string_view source) = 0;
    // The map EEW store's `dmdata_eew_generation`.
    virtual std::uint64_t dmdata_eew_generation() = 0;
    // The hub's open-connection count of "wolfx-eew", raised and lowered.
    virtual void connection_opened() = 0;
    virtual void connection_closed() = 0;
    // `publish_map_eew_snapshot`.
    virtual void publish_eew_snapshot(bool wolfx_connected) = 0;
    // `parse_wolfx_eew` with the hub's EEW clock under the hub lock; true when the store changed.
    virtual bool ingest_eew_message(const nlohmann::json& message) = 0;
    // Publishes [message] to "catalogue" as a change to merge, status "ready" with
    // the frame time `utc_now_ms`.
    virtual void publish_catalogue(const nlohmann::json& message) = 0;
    // `mark_feed_interrupted` of "catalogue" with the end reason.
    virtual void mark_catalogue_interrupted(const std::string& reason) = 0;
};

enum class WolfxIoKind {
    sleep,      // wait timeout_ms
    connect,    // open wss "/all_eew" within timeout_ms
    send_text,  // send payload as a text message within timeout_ms
    send_pong,  // answer a protocol ping with payload within timeout_ms
    read,       // wait up to timeout_ms for the next message or event
    close,      // send a close frame without a code, waiting up to timeout_ms; then drop the socket
};

struct WolfxIo {
    WolfxIoKind kind = WolfxIoKind::sleep;
    std::int64_t timeout_ms = 0;
    std::string payload;
};

enum class WolfxPhase { idle, connecting, connected, closing, backing_off };

class WolfxSocketMachine {
public:
    // Any number; the machine takes it mod 1001 for the back-off jitter.
    using JitterSource = std::function<std::uint64_t()>;

    WolfxSocketMachine(WolfxFeedPort& port, JitterSource jitter);

    WolfxIo start(std::int64_t now);

    // Outcomes of the operation asked last. A report that does not match it is
    // ignored and the pending operation is answered again.
    WolfxIo slept(std::int64_t now);
    WolfxIo connected(std::int64_t now);
    WolfxIo connect_failed(std::int64_t now, std::string_view error);
    WolfxIo connect_timed_out(std::int64_t now);
    WolfxIo sent(std::int64_t now);
    WolfxIo send_failed(std::int64_t now, std::string_view error);
    WolfxIo send_timed_out(std::int64_t now);
    WolfxIo received_text(std::int64_t now, std::string_view text);
    WolfxIo received_binary(std::int64_t now);
    // A text or binary message over `kWolfxMaxMessageBytes`, skipped by the driver.
    WolfxIo received_oversized(std::int64_t now);
    WolfxIo received_ping(std::int64_t now, std::string_view payload);
    WolfxIo received_pong(std::int64_t now);
    WolfxIo received_close(std::int64_t now, std::optional<std::uint16_t> code, std::string_view reason);
    WolfxIo read_failed(std::int64_t now, std::string_view error);
    WolfxIo stream_ended(std::int64_t now);
    WolfxIo read_timed_out(std::int64_t now);
    WolfxIo closed(std::int64_t now);

    WolfxPhase phase() const { return phase_; }
    std::uint32_t attempts() const { return attempts_; }
    const std::string& end_reason() const { return end_reason_; }
    const std::vector<WolfxQuery>& queries() const { return queries_; }

private:
    // Where a pass goes on once a send has gone out.
    enum class AfterSend { ping_check, read, next_pass };

    WolfxIo ask(WolfxIo io);
    WolfxIo idle_check();
    WolfxIo begin_pass(std::int64_t now);
    WolfxIo ping_check(std::int64_t now);
    WolfxIo send(WolfxIoKind kind, std::string payload, AfterSend after);
    WolfxIo end_connection(std::string reason);
    WolfxIo end_connection();
    WolfxIo after_connection();
    WolfxIo dispatch_text(std::int64_t now, std::string_view text);
    bool awaiting(WolfxIoKind kind) const;
    bool reading() const;
    bool wanted();

    WolfxFeedPort& port_;
    JitterSource jitter_;
    WolfxPhase phase_ = WolfxPhase::idle;
    WolfxIo pending_;
    AfterSend after_send_ = AfterSend::next_pass;
    std::uint32_t attempts_ = 0;
    std::string end_reason_;
    std::int64_t connected_at_ = 0;
    std::int64_t last_received_at_ = 0;
    std::int64_t last_ping_at_ = 0;
    std::int64_t next_query_at_ = 0;
    std::uint64_t seen_generation_ = 0;
    std::vector<WolfxQuery> queries_;
};

// A jitter source for the real task, seeded from the system random source.
WolfxSocketMachine::JitterSource make_wolfx_jitter_source();

}  // namespace quorvel::feeds
