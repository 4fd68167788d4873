/*
 * Drives the Wolfx socket as a state machine that does no socket I/O itself: each event method
 * returns the one operation to carry out next, and the caller reports its outcome through another
 * event. While somebody subscribes it connects, then runs passes that send at most one query, ping
 * after silence and read; texts go to the port as catalogue or EEW messages. A connection ends
 * through a close, and a back-off sleep leads back to the subscriber check. An event that does not
 * fit the current phase or pending operation changes nothing and gets the pending operation back.
 */
#include "feeds/wolfx_socket.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "feeds/map_feeds.hpp"
#include "feeds/wolfx_eew.hpp"
#include "support/ascii_case.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;



// Outside text made safe to show in a status: invalid UTF-8 becomes U+FFFD and the
// text is cut to the reason bound on a character boundary.
std::string bounded_text(std::string_view text) {
    std::string valid = json::parse(to_json_text(json(std::string(text)))).get<std::string>();
    if (valid.size() <= kWolfxMaxReasonBytes) return valid;
    std::size_t cut = kWolfxMaxReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
    valid.resize(cut);
    return valid;
}

bool is_list_type(std::string_view type) { return type == "cenc_eqlist" || type == "jma_eqlist"; }

bool has_object_member(const json& message, std::string_view name) {
    if (!message.is_object()) return false;
    auto found = message.find(name);
    return found != message.end() && found->is_object();
}

}  // namespace

// The order is a priority: begin_pass sends the first query that is due, so the EEW queries go out
// before the lists.
std::vector<WolfxQuery> wolfx_queries() {
    return {
        {"jma_eew", "query_jmaeew", std::nullopt, false},
        {"cenc_eew", "query_cenceew", std::nullopt, false},
        {"cenc_eqlist", "query_cenceqlist", std::nullopt, false},
        {"jma_eqlist", "query_jmaeqlist", std::nullopt, false},
    };
}

void mark_wolfx_query_answered(std::vector<WolfxQuery>& queries, std::string_view type) {
    auto found = std::find_if(queries.begin(), queries.end(), [&](const WolfxQuery& q) { return q.type == type; });
    if (found != queries.end()) found->answered = true;
}

// Attempts 1, 2 and 3 have a base of 2, 4 and 8 s, and from 6 on it stays at 64 s, all subject to
// kWolfxMaxBackoffMs. The sample adds up to a fifth: attempt 2 with sample 500 gives 4000 + 4000 *
// 500 / 5000 = 4400 ms, if the cap allows.
std::int64_t wolfx_backoff_delay_ms(std::uint32_t attempts, std::uint64_t jitter_sample) {
    const std::uint32_t doublings = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 5);
    const std::int64_t base = std::min<std::int64_t>(std::int64_t{2000} << doublings, kWolfxMaxBackoffMs);
    const auto spread = static_cast<std::int64_t>(jitter_sample % 1001);
    return std::min(base + base * spread / 5000, kWolfxMaxBackoffMs);
}

WolfxSocketMachine::JitterSource make_wolfx_jitter_source() {
    // Shared, so copies of the callable continue one sequence instead of each repeating the same
    // numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return (*engine)(); };
}

WolfxSocketMachine::WolfxSocketMachine(WolfxFeedPort& port, JitterSource jitter)
    : port_(port), jitter_(std::move(jitter)) {}

WolfxIo WolfxSocketMachine::start(std::int64_t) { return idle_check(); }

WolfxIo WolfxSocketMachine::ask(WolfxIo io) {
    pending_ = io;
    return io;
}

bool WolfxSocketMachine::awaiting(WolfxIoKind kind) const { return pending_.kind == kind; }

bool WolfxSocketMachine::reading() const { return phase_ == WolfxPhase::connected && awaiting(WolfxIoKind::read); }

bool WolfxSocketMachine::wanted() {
    return port_.has_subscribers(kCatalogueSource) || port_.has_subscribers(kEewSource);
}

WolfxIo WolfxSocketMachine::idle_check() {
    if (!wanted()) {
        // Earlier failures are forgotten while nobody subscribes, so the next connection attempts
        // start again from the shortest delay.
        attempts_ = 0;
        phase_ = WolfxPhase::idle;
        return ask({WolfxIoKind::sleep, kWolfxIdleCheckMs, {}});
    }
    phase_ = WolfxPhase::connecting;
    return ask({WolfxIoKind::connect, kWolfxConnectTimeoutMs, {}});
}

WolfxIo WolfxSocketMachine::slept(std::int64_t) {
    if (!awaiting(WolfxIoKind::sleep)) return pending_;
    return idle_check();
}

WolfxIo WolfxSocketMachine::connected(std::int64_t now) {
    if (phase_ != WolfxPhase::connecting) return pending_;
    phase_ = WolfxPhase::connected;
    // Stands as the reason when the connection ends without a more exact one, as in stream_ended.
    end_reason_ = "disconnected";
    connected_at_ = last_received_at_ = last_ping_at_ = now;
    port_.connection_opened();
    port_.publish_eew_snapshot(true);
    queries_ = wolfx_queries();
    next_query_at_ = now;
    // Taken before the first pass, so only a later change makes begin_pass reopen the JMA query.
    seen_generation_ = port_.dmdata_eew_generation();
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::connect_failed(std::int64_t, std::string_view error) {
    if (phase_ != WolfxPhase::connecting) return pending_;
    // connection_opened was not called for this attempt, so it goes straight to the back-off
    // without a close or connection_closed.
    end_reason_ = "connect: " + bounded_text(error);
    return after_connection();
}

WolfxIo WolfxSocketMachine::connect_timed_out(std::int64_t) {
    if (phase_ != WolfxPhase::connecting) return pending_;
    end_reason_ = "connect_timeout";
    return after_connection();
}

WolfxIo WolfxSocketMachine::begin_pass(std::int64_t now) {
    if (!wanted()) return end_connection();

    const std::uint64_t generation = port_.dmdata_eew_generation();
    if (generation != seen_generation_) {
        seen_generation_ = generation;
        // Only the answer is forgotten: last_sent_at stays, so the query still waits out its
        // repeat interval.
        for (auto& query : queries_) {
            if (query.type == "jma_eew") query.answered = false;
        }
    }

    // next_query_at_ spaces different queries, while last_sent_at spaces repeats of the same
    // unanswered one. After a query the machine goes on to ping_check, not to a new pass, so a
    // read comes before the next query.
    if (now >= next_query_at_) {
        auto due = std::find_if(queries_.begin(), queries_.end(), [&](const WolfxQuery& q) {
            return !q.answered && (!q.last_sent_at || now - *q.last_sent_at >= kWolfxQueryRepeatMs);
        });
        if (due != queries_.end()) {
            due->last_sent_at = now;
            next_query_at_ = now + kWolfxQuerySpacingMs;
            return send(WolfxIoKind::send_text, due->query, AfterSend::ping_check);
        }
    }
    return ping_check(now);
}

WolfxIo WolfxSocketMachine::ping_check(std::int64_t now) {
    // Both times must be old enough: the second keeps a silent connection from being pinged again
    // on every pass.
    if (now - last_received_at_ >= kWolfxPingAfterSilenceMs && now - last_ping_at_ >= kWolfxPingAfterSilenceMs) {
        last_ping_at_ = now;
        return send(WolfxIoKind::send_text, "ping", AfterSend::read);
    }
    return ask({WolfxIoKind::read, kWolfxReadWaitMs, {}});
}

WolfxIo WolfxSocketMachine::send(WolfxIoKind kind, std::string payload, AfterSend after) {
    after_send_ = after;
    return ask({kind, kWolfxSendTimeoutMs, std::move(payload)});
}

WolfxIo WolfxSocketMachine::sent(std::int64_t now) {
    const bool sending = awaiting(WolfxIoKind::send_text) || awaiting(WolfxIoKind::send_pong);
    if (phase_ != WolfxPhase::connected || !sending) return pending_;
    switch (after_send_) {
        case AfterSend::ping_check:
            return ping_check(now);
        case AfterSend::read:
            return ask({WolfxIoKind::read, kWolfxReadWaitMs, {}});
        case AfterSend::next_pass:
            break;
    }
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::send_failed(std::int64_t, std::string_view error) {
    const bool sending = awaiting(WolfxIoKind::send_text) || awaiting(WolfxIoKind::send_pong);
    if (phase_ != WolfxPhase::connected || !sending) return pending_;
    return end_connection("send: " + bounded_text(error));
}

WolfxIo WolfxSocketMachine::send_timed_out(std::int64_t) {
    const bool sending = awaiting(WolfxIoKind::send_text) || awaiting(WolfxIoKind::send_pong);
    if (phase_ != WolfxPhase::connected || !sending) return pending_;
    return end_connection("send_timeout");
}

WolfxIo WolfxSocketMachine::received_text(std::int64_t now, std::string_view text) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    // Set before the text is examined, so even an oversized or unreadable message counts as a sign
    // of life.
    last_received_at_ = now;
    return dispatch_text(now, text);
}

WolfxIo WolfxSocketMachine::dispatch_text(std::int64_t now, std::string_view text) {
    if (text.size() > kWolfxMaxMessageBytes) return begin_pass(now);
    auto parsed = read_wolfx_message(text, kWolfxMaxMessageDepth);
    if (!parsed) return begin_pass(now);
    const json& message = *parsed;

    std::string type;
    if (message.is_object()) {
        auto found = message.find("type");
        if (found != message.end() && found->is_string()) type = support::lower_ascii(found->get_ref<const std::string&>());
    }

    if (type == "heartbeat") {
        // The reply is itself a ping, so the ping after silence is put off as well.
        last_ping_at_ = now;
        return send(WolfxIoKind::send_text, "ping", AfterSend::next_pass);
    }
    if (type == "pong") return begin_pass(now);
    if (is_list_type(type)) {
        // A list without an object "No1" is not published and leaves its query unanswered, so it
        // is asked again after the repeat interval.
        if (has_object_member(message, "No1")) {
            mark_wolfx_query_answered(queries_, type);
            port_.publish_catalogue(message);
        }
        return begin_pass(now);
    }
    // An EEW message answers its query even when the port does not take it; a type without a query
    // marks nothing. The second snapshot goes out only when the port took the message.
    mark_wolfx_query_answered(queries_, type);
    if (port_.ingest_eew_message(message)) port_.publish_eew_snapshot(true);
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::received_binary(std::int64_t now) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    // last_received_at_ stays as it was, so binary frames put off neither the ping nor the
    // heartbeat timeout.
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::received_oversized(std::int64_t now) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    last_received_at_ = now;
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::received_ping(std::int64_t now, std::string_view payload) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    last_received_at_ = now;
    return send(WolfxIoKind::send_pong, std::string(payload), AfterSend::next_pass);
}

WolfxIo WolfxSocketMachine::received_pong(std::int64_t now) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    last_received_at_ = now;
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::received_close(std::int64_t, std::optional<std::uint16_t> code, std::string_view reason) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    if (!code) return end_connection("closed");
    return end_connection("close: " + std::to_string(*code) + " " + bounded_text(reason));
}

WolfxIo WolfxSocketMachine::read_failed(std::int64_t, std::string_view error) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    return end_connection("stream: " + bounded_text(error));
}

WolfxIo WolfxSocketMachine::stream_ended(std::int64_t) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    return end_connection();
}

// Also the clock tick of a quiet connection: below the heartbeat limit it starts another pass,
// where due queries, pings and lost subscribers are noticed.
WolfxIo WolfxSocketMachine::read_timed_out(std::int64_t now) {
    if (!reading()) return pending_;
    port_.publish_eew_snapshot(true);
    if (now - last_received_at_ >= kWolfxHeartbeatTimeoutMs) return end_connection("heartbeat_timeout");
    return begin_pass(now);
}

WolfxIo WolfxSocketMachine::end_connection(std::string reason) {
    end_reason_ = std::move(reason);
    return end_connection();
}

// Only asks for the close. The port is told in closed(), so the machine stays in this phase until
// the caller reports that event.
WolfxIo WolfxSocketMachine::end_connection() {
    phase_ = WolfxPhase::closing;
    return ask({WolfxIoKind::close, kWolfxCloseWaitMs, {}});
}

WolfxIo WolfxSocketMachine::closed(std::int64_t now) {
    if (phase_ != WolfxPhase::closing) return pending_;
    // The connection must have lasted, have received something well into its life and not have
    // been silent at the end. A healthy one resets attempts_ to 0, which after_connection raises
    // to 1, the 2 s base; otherwise the delay keeps growing towards its cap.
    const bool healthy = now - connected_at_ >= kWolfxHealthyLifetimeMs &&
                         last_received_at_ - connected_at_ >= kWolfxHealthyLastMessageMs &&
                         now - last_received_at_ < kWolfxHealthySilenceMs;
    if (healthy) attempts_ = 0;
    port_.connection_closed();
    queries_.clear();
    return after_connection();
}

WolfxIo WolfxSocketMachine::after_connection() {
    port_.publish_eew_snapshot(false);
    port_.mark_catalogue_interrupted(end_reason_);
    // Stops at the maximum, as wrapping to 0 would bring back the shortest delay. It is raised
    // before the delay is worked out, so a first failure counts as attempt 1.
    if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
    phase_ = WolfxPhase::backing_off;
    return ask({WolfxIoKind::sleep, wolfx_backoff_delay_ms(attempts_, jitter_ ? jitter_() : 0), {}});
}

}  // namespace quorvel::feeds
