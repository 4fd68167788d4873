#include "feeds/wolfx_socket_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/wolfx_eew.hpp"
#include "platform/websocket_client.hpp"
#include "support/clock.hpp"
#include "support/deadline.hpp"
#include "support/endpoints.hpp"
#include "support/logger.hpp"
#include "support/runtime.hpp"

namespace quorvel::feeds {
namespace {

constexpr Logger kWolfxLog{"feeds"};

namespace asio = boost::asio;
using boost::system::error_code;
using nlohmann::json;
using Strand = asio::strand<asio::io_context::executor_type>;

std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

auto ignoring_errors(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

class HubWolfxFeedPort final : public WolfxFeedPort {
public:
    explicit HubWolfxFeedPort(std::shared_ptr<MapFeedHub> hub) : hub_(std::move(hub)) {}

    bool has_subscribers(std::string_view source) override { return hub_->source_has_subscribers(std::string(source)); }

    std::uint64_t dmdata_eew_generation() override {
        std::uint64_t generation = 0;
        with_map_eew_store(*hub_, [&](MapEewStore& store) { generation = store.dmdata_eew_generation(); });
        return generation;
    }

    void connection_opened() override {
        hub_->count_connection_opened(std::string(kWolfxConnectionKey));
        counted_open_ = true;
    }
    void connection_closed() override {
        hub_->count_connection_closed(std::string(kWolfxConnectionKey));
        counted_open_ = false;
    }
    // Whether the hub counts a connection of this task as open.
    bool counted_open() const { return counted_open_; }

    void publish_eew_snapshot(bool wolfx_connected) override { publish_map_eew_snapshot(*hub_, wolfx_connected); }

    bool ingest_eew_message(const json& message) override {
        // Warnings are judged by the EEW clock: the system clock may be far off.
        const std::int64_t now = hub_->eew_now();
        bool changed = false;
        with_map_eew_store(*hub_, [&](MapEewStore& store) { changed = parse_wolfx_eew(store, message, now); });
        return changed;
    }

    void publish_catalogue(const json& message) override {
        json payload = json::array();
        payload.push_back(message);
        const std::int64_t now = utc_now_ms();
        hub_->publish_feed_update(std::string(kCatalogueSource), std::move(payload),
                                  new_feed_status(FeedHealth::ready, std::nullopt, now), PublishMode{.merge = true, .expected_generation = std::nullopt}, now);
    }

    void mark_catalogue_interrupted(const std::string& reason) override {
        hub_->mark_feed_interrupted(std::string(kCatalogueSource), reason);
    }

private:
    std::shared_ptr<MapFeedHub> hub_;
    bool counted_open_ = false;
};

// What the outstanding read gave.
struct ReadOutcome {
    enum class Kind { text, binary, oversized, close, failure } kind = Kind::failure;
    std::string data;  // the message, the close reason or the error text
    std::optional<std::uint16_t> close_code;
};

// One WebSocket connection and what has arrived on it and not been taken yet.
// Everything here is touched on the task's strand only.
struct WolfxConnection {
    explicit WolfxConnection(const Strand& strand) : client(strand), wake(strand), close_wait(strand) {}

    bool has_news() const { return outcome || ping || pong; }
    // The read has seen the connection end (close frame or error) and that is not reported yet.
    bool ended() const { return outcome && (outcome->kind == ReadOutcome::Kind::close ||
                                            outcome->kind == ReadOutcome::Kind::failure); }

    void note_control(WebSocketControl kind, std::string_view payload) {
        // A burst of protocol pings (each already answered) counts as one.
        if (kind == WebSocketControl::ping) {
            ping.emplace(payload);
        } else {
            pong = true;
        }
        wake.cancel();
    }

    // The peer's close frame ends the connection now: the read that saw it still
    // answers it and tears the connection down, and a send may be waiting behind
    // that; neither is waited for longer than the close wait.
    void note_close(const WebSocketCloseReason& frame) {
        ReadOutcome close{ReadOutcome::Kind::close, frame.reason, std::nullopt};
        if (frame.code != 0) close.close_code = frame.code;
        outcome = std::move(close);
        wake.cancel();
        close_wait.expires_after(std::chrono::milliseconds(kWolfxCloseWaitMs));
        close_wait.async_wait([this](const error_code& ec) {
            if (!ec) client.cancel();
        });
    }

    WebSocketClient client;
    asio::steady_timer wake;  // cancelled when something arrives
    asio::steady_timer close_wait;  // after a close frame: ends the teardown
    bool reading = false;
    std::optional<ReadOutcome> outcome;
    std::optional<std::string> ping;  // payload of the latest protocol ping not yet reported
    bool pong = false;
};

asio::awaitable<void> read_one(std::shared_ptr<WolfxConnection> connection) {
    ReadOutcome outcome;
    try {
        auto message = co_await connection->client.read(std::chrono::milliseconds(0));
        if (message && message->oversized) {
            outcome.kind = ReadOutcome::Kind::oversized;
        } else if (message) {
            outcome.kind = message->binary ? ReadOutcome::Kind::binary : ReadOutcome::Kind::text;
            outcome.data = std::move(message->data);
        } else if (const auto& peer = connection->client.peer_close()) {
            outcome.kind = ReadOutcome::Kind::close;
            outcome.data = peer->reason;
            // A close frame without a status carries code 0 here.
            if (peer->code != 0) outcome.close_code = peer->code;
        } else {
            outcome.data = message.error();
        }
    } catch (const std::exception& error) {
        outcome = ReadOutcome{ReadOutcome::Kind::failure, error.what(), std::nullopt};
    }
    connection->reading = false;
    // A close frame is reported when it arrives; what the read makes of it later is the same close.
    if (connection->ended()) co_return;
    connection->outcome = std::move(outcome);
    connection->wake.cancel();
}

class WolfxSocketTaskImpl final : public WolfxSocketTask, public std::enable_shared_from_this<WolfxSocketTaskImpl> {
public:
    WolfxSocketTaskImpl(std::shared_ptr<MapFeedHub> hub, WolfxSocketSettings settings)
        : strand_(asio::make_strand(Runtime::instance().alert_io())),
          port_(std::move(hub)),
          url_(wolfx_socket_url(settings.url)),
          ca_file_(std::move(settings.ca_file)),
          timer_(strand_) {}

    void start() {
        asio::co_spawn(strand_, run(), [self = shared_from_this()](std::exception_ptr) { self->mark_finished(); });
    }

    void stop() override {
        asio::post(strand_, [self = shared_from_this()] {
            self->stopped_ = true;
            self->timer_.cancel();
            if (self->connection_) {
                self->connection_->client.cancel();
                self->connection_->wake.cancel();
            }
        });
    }

    bool wait_stopped(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(finished_mutex_);
        return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
    }

private:
    asio::awaitable<void> run() {
        while (!stopped_) {
            std::string failure;
            try {
                co_await drive();
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
            if (stopped_) break;
            kWolfxLog.line("failed to run the Wolfx socket: " + std::string(failure));
            recover();
            co_await pause(kWolfxRestartDelayMs);
        }
        drop_connection();
    }

    asio::awaitable<void> drive() {
        WolfxSocketMachine machine(port_, make_wolfx_jitter_source());
        WolfxIo io = machine.start(monotonic_ms());
        while (!stopped_) {
            switch (io.kind) {
                case WolfxIoKind::sleep:
                    co_await pause(io.timeout_ms);
                    io = machine.slept(monotonic_ms());
                    break;
                case WolfxIoKind::connect:
                    io = co_await open(machine, io.timeout_ms);
                    break;
                case WolfxIoKind::send_text:
                    io = co_await send(machine, io);
                    break;
                case WolfxIoKind::send_pong:
                    // The WebSocket read answered the ping with its payload already.
                    io = machine.sent(monotonic_ms());
                    break;
                case WolfxIoKind::read:
                    io = co_await wait_for_news(machine, io.timeout_ms);
                    break;
                case WolfxIoKind::close:
                    co_await close(io.timeout_ms);
                    io = machine.closed(monotonic_ms());
                    break;
            }
        }
    }

    asio::awaitable<void> pause(std::int64_t ms) {
        if (stopped_) co_return;
        timer_.expires_after(std::chrono::milliseconds(ms));
        error_code ec;
        co_await timer_.async_wait(ignoring_errors(ec));
    }

    asio::awaitable<WolfxIo> open(WolfxSocketMachine& machine, std::int64_t timeout_ms) {
        auto connection = std::make_shared<WolfxConnection>(strand_);
        WebSocketOptions options;
        options.extra_ca_file = ca_file_;
        options.max_message_bytes = kWolfxMaxMessageBytes;
        options.skip_oversized_messages = true;
        options.on_close = [raw = connection.get()](const WebSocketCloseReason& frame) { raw->note_close(frame); };
        options.connect_timeout = std::chrono::milliseconds(timeout_ms);
        options.on_control = [raw = connection.get()](WebSocketControl kind, std::string_view payload) {
            raw->note_control(kind, payload);
        };
        connection_ = connection;
        const std::int64_t started = monotonic_ms();
        Status status = co_await connection->client.connect(url_, options);
        const std::int64_t now = monotonic_ms();
        if (!status) {
            connection_.reset();
            // The client's own deadline covers name resolution, TCP, TLS and the upgrade.
            if (now - started >= timeout_ms) co_return machine.connect_timed_out(now);
            co_return machine.connect_failed(now, status.error());
        }
        co_return machine.connected(now);
    }

    asio::awaitable<WolfxIo> send(WolfxSocketMachine& machine, const WolfxIo& io) {
        auto connection = connection_;
        if (!connection) co_return machine.send_failed(monotonic_ms(), "WebSocket is not connected");
        // The peer has already ended the connection: skip the write, so that the next
        // read reports the real end (its close code, or the read error) rather than a
        // write failing on a socket that is gone.
        if (connection->ended()) co_return machine.sent(monotonic_ms());
        Status status;
        bool timed_out = false;
        {
            Deadline deadline(strand_, std::chrono::milliseconds(io.timeout_ms), [connection] { connection->client.cancel(); });
            status = co_await connection->client.write_text(io.payload);
            timed_out = deadline.fired();
        }
        const std::int64_t now = monotonic_ms();
        // The peer closed meanwhile, which is what stopped the send: the next read reports the close.
        if ((timed_out || !status) && connection->ended()) co_return machine.sent(now);
        if (timed_out) co_return machine.send_timed_out(now);
        if (!status) co_return machine.send_failed(now, status.error());
        co_return machine.sent(now);
    }

    asio::awaitable<WolfxIo> wait_for_news(WolfxSocketMachine& machine, std::int64_t timeout_ms) {
        auto connection = connection_;
        if (!connection) co_return machine.stream_ended(monotonic_ms());
        if (!connection->reading && !connection->outcome) {
            connection->reading = true;
            asio::co_spawn(strand_, read_one(connection), asio::detached);
        }
        if (!connection->has_news() && !stopped_) {
            connection->wake.expires_after(std::chrono::milliseconds(timeout_ms));
            error_code ec;
            co_await connection->wake.async_wait(ignoring_errors(ec));
        }
        const std::int64_t now = monotonic_ms();
        if (connection->ping) {
            std::string payload = std::move(*connection->ping);
            connection->ping.reset();
            co_return machine.received_ping(now, payload);
        }
        if (connection->pong) {
            connection->pong = false;
            co_return machine.received_pong(now);
        }
        if (auto outcome = std::exchange(connection->outcome, std::nullopt)) {
            switch (outcome->kind) {
                case ReadOutcome::Kind::text:
                    co_return machine.received_text(now, outcome->data);
                case ReadOutcome::Kind::binary:
                    co_return machine.received_binary(now);
                case ReadOutcome::Kind::oversized:
                    co_return machine.received_oversized(now);
                case ReadOutcome::Kind::close:
                    co_return machine.received_close(now, outcome->close_code, outcome->data);
                case ReadOutcome::Kind::failure:
                    co_return machine.read_failed(now, outcome->data);
            }
        }
        co_return machine.read_timed_out(now);
    }

    // Sends a close frame without a status and waits for the answer, at most
    // `timeout_ms`; the outcome does not matter, the connection goes either way.
    asio::awaitable<void> close(std::int64_t timeout_ms) {
        auto connection = std::exchange(connection_, nullptr);
        if (!connection) co_return;
        {
            Deadline deadline(strand_, std::chrono::milliseconds(timeout_ms), [connection] { connection->client.cancel(); });
            Status ignored = co_await connection->client.close(0);
            (void)ignored;
        }
        connection->client.cancel();  // ends the outstanding read, if any
    }

    void drop_connection() {
        if (auto connection = std::exchange(connection_, nullptr)) connection->client.cancel();
    }

    // After a fault: the connection goes, and the hub learns that Wolfx is down.
    void recover() {
        drop_connection();
        try {
            if (port_.counted_open()) port_.connection_closed();
            port_.publish_eew_snapshot(false);
            port_.mark_catalogue_interrupted("disconnected");
        } catch (const std::exception& error) {
            kWolfxLog.line(std::string("failed to mark the Wolfx socket down: ") + error.what());
        }
    }

    void mark_finished() {
        {
            std::lock_guard lock(finished_mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
    }

    Strand strand_;
    HubWolfxFeedPort port_;
    std::string url_;
    std::optional<std::filesystem::path> ca_file_;
    asio::steady_timer timer_;
    // Strand only.
    bool stopped_ = false;
    std::shared_ptr<WolfxConnection> connection_;

    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
};

}  // namespace

WolfxSocketSettings wolfx_socket_settings(const EndpointTable& table) {
    return {table.url(kWolfxSocketEndpoint), table.ca_file()};
}

std::string wolfx_socket_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + std::string(kWolfxSocketPath);
}

std::unique_ptr<WolfxFeedPort> make_hub_wolfx_feed_port(std::shared_ptr<MapFeedHub> hub) {
    return std::make_unique<HubWolfxFeedPort>(std::move(hub));
}

std::shared_ptr<WolfxSocketTask> spawn_wolfx_eew_socket(std::shared_ptr<MapFeedHub> hub,
                                                        WolfxSocketSettings settings) {
    auto task = std::make_shared<WolfxSocketTaskImpl>(std::move(hub), std::move(settings));
    task->start();
    return task;
}

}  // namespace quorvel::feeds
