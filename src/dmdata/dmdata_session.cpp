// The socket session task. It runs as one coroutine on a strand of the process
// runtime. A listener on the restart signal posts an interruption to the strand,
// which cancels whatever the task is waiting for (the socket request's transfer,
// the WebSocket connection attempt, the wake timer of a read, a back-off or idle
// wait); after every wait the task compares the signal's version with the one it
// acted on, so a raise that comes between two waits is never lost.

#include "dmdata/dmdata_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_decode.hpp"
#include "dmdata/dmdata_handoff.hpp"
#include "dmdata/dmdata_rest.hpp"
#include "platform/http_client.hpp"
#include "platform/websocket_client.hpp"
#include "support/deadline.hpp"
#include "support/logger.hpp"
#include "support/rfc3339.hpp"
#include "support/runtime.hpp"

namespace quorvel::dmdata {
namespace {

constexpr Logger kSessionLog{"dmdata"};

namespace asio = boost::asio;
using boost::system::error_code;
using nlohmann::json;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kHttpConnectTimeout = std::chrono::seconds(8);
constexpr auto kHttpRequestTimeout = std::chrono::seconds(20);
constexpr auto kWebSocketConnectTimeout = std::chrono::seconds(15);
constexpr auto kPongSendTimeout = std::chrono::seconds(5);
constexpr auto kCloseFrameTimeout = std::chrono::seconds(2);
// A failure inside the task itself (never a network error) starts it over after this.
constexpr auto kFaultRestartDelay = std::chrono::seconds(5);

// Makes a cancelled timer wait return normally instead of throwing out of the coroutine. The loops
// that use it find out why they woke from their own conditions, so `ec` is never read.
auto ignoring_errors(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// What the outstanding read gave.
struct ReadOutcome {
    // `failure` is the default, so a read that ends in an exception counts as a lost connection.
    // `other` is a binary message, which the session skips.
    enum class Kind { text, other, close, failure } kind = Kind::failure;
    std::string data;
};

// One WebSocket connection and the state that read_messages and read_one share. Both run on the
// strand, so no lock is needed: `reading` holds from the spawn until the read ends, `outcome` from
// then until read_messages takes it.
struct SocketConnection {
    explicit SocketConnection(const Strand& strand) : client(strand), wake(strand) {}

    WebSocketClient client;
    asio::steady_timer wake;  // cancelled when the read completes
    bool reading = false;
    std::optional<ReadOutcome> outcome;
};

// Runs one read as a coroutine of its own, so that read_messages can stop waiting while the read
// is still outstanding. The shared pointer in its frame keeps the connection alive until the read
// ends, even when the task has already let go of it.
asio::awaitable<void> read_one(std::shared_ptr<SocketConnection> connection) {
    ReadOutcome outcome;
    try {
        auto message = co_await connection->client.read(std::chrono::milliseconds(0));
        if (message) {
            outcome.kind = message->binary ? ReadOutcome::Kind::other : ReadOutcome::Kind::text;
            outcome.data = std::move(message->data);
        } else if (connection->client.peer_close()) {
            outcome.kind = ReadOutcome::Kind::close;
        } else {
            outcome.data = message.error();
        }
    } catch (const std::exception& error) {
        outcome.data = error.what();
    }
    // The outcome is stored before the wake, so the waiter finds it when it checks its loop again.
    // If nobody waits yet, the cancel has no effect and the stored outcome keeps the next wait
    // from starting.
    connection->reading = false;
    connection->outcome = std::move(outcome);
    connection->wake.cancel();
}

// How one attempt ended: with no error only when the restart signal was raised.
using AttemptOutcome = std::optional<AttemptFailure>;

// Retried unless the caller says otherwise, unlike AttemptFailure's own default; passing false
// makes the task wait for a raised signal instead of a back-off.
AttemptFailure failure(std::string code, bool retried = true, std::uint64_t least = 0) {
    return AttemptFailure{std::move(code), retried, least};
}

// Runs the socket as a loop: run() calls cycle(), which reads the settings, lets attempt() take
// one socket from request to deletion, and then waits out the back-off. The coroutine's state
// stays on the strand; other threads reach it through the signal's listener, stop() and
// wait_stopped(), which post or lock.
class DmdataSessionTask final : public DmdataSession, public std::enable_shared_from_this<DmdataSessionTask> {
public:
    // api_host_ is computed from the member settings_, as the parameter has been moved from by
    // then. This relies on settings_ being declared before api_host_, and strand_ before timer_.
    DmdataSessionTask(std::shared_ptr<Dmdata> state, DmdataHost host, DmdataSessionSettings settings)
        : strand_(asio::make_strand(Runtime::instance().io())),
          state_(std::move(state)),
          host_(std::move(host)),
          settings_(std::move(settings)),
          api_host_(dmdata_api_host(settings_.rest_base)),
          timer_(strand_) {}

    // The completion handler made in start() owns the task while the coroutine runs, so no wait of
    // the session is pending here. A send() callback may still come later; it holds the gate by
    // its own shared pointer.
    ~DmdataSessionTask() override {
        state_->restart_signal.remove_listener(listener_);
        // At process exit the runtime may be tearing down the task's strand; a
        // transfer that the HTTP client ends from here on must not post to it.
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }

    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object.
    void start() {
        // Subscribing takes the signal's current version as the one acted on.
        seen_version_ = state_->restart_signal.version();
        std::weak_ptr<DmdataSessionTask> weak = shared_from_this();
        // A raise can come from outside the strand, so the listener only posts. It holds the task
        // weakly: a strong pointer stored in the signal would keep the task alive, and the
        // destructor that removes the listener would never run.
        listener_ = state_->restart_signal.add_listener([weak] {
            if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->interrupt(); });
        });
        // run() holds just `this`, so the `self` in this handler is what keeps the object alive
        // while the coroutine is suspended. The handler runs after a return and after an exception
        // alike, so wait_stopped() is released in both cases.
        asio::co_spawn(strand_, run(), [self = shared_from_this()](std::exception_ptr) { self->mark_finished(); });
    }

    void stop() override {
        asio::post(strand_, [self = shared_from_this()] {
            // Set before interrupt(), so that whatever wakes up finds signal_raised() true and
            // does not wait again.
            self->stopped_ = true;
            self->interrupt();
        });
    }

    // Gives false when the time runs out with the task still going. It blocks the calling thread,
    // so a call made on the strand would hold up the very coroutine it waits for.
    bool wait_stopped(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(finished_mutex_);
        return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
    }

private:
    // ---- interruption (strand only)

    void interrupt() {
        // Cancels each kind of wait without asking which one is current. It decides nothing
        // itself: the woken code calls signal_raised() and unwinds from there.
        timer_.cancel();
        request_cancel_.cancel();
        if (connecting_) connecting_->client.cancel();
        if (connection_) connection_->wake.cancel();
    }

    // Stays true until cycle() takes the new version, so read_messages, attempt and cycle each see
    // the same raise on the way out. After a stop it stays true for good.
    bool signal_raised() const { return stopped_ || state_->restart_signal.version() != seen_version_; }

    // With the default second of 1000 ms a count of 15 gives 15000 ms; with a second of 10 ms it
    // gives 150 ms.
    std::chrono::milliseconds seconds(std::uint64_t count) const {
        return std::chrono::milliseconds(settings_.second.count() * static_cast<std::int64_t>(count));
    }

    // Waits for `duration` (none: without end) unless the signal is raised first.
    asio::awaitable<void> wait_unless_raised(std::optional<std::chrono::milliseconds> duration) {
        // The end is fixed once, so an early wake does not lengthen the wait. The coroutine does
        // not suspend between the check of the signal and async_wait, so an interruption on the
        // strand runs either before the check, which sees it, or during the wait, which it
        // cancels.
        const auto until = duration ? SteadyClock::now() + *duration : SteadyClock::time_point::max();
        while (!signal_raised() && SteadyClock::now() < until) {
            timer_.expires_at(until);
            error_code ec;
            co_await timer_.async_wait(ignoring_errors(ec));
        }
    }

    // ---- the task

    asio::awaitable<void> run() {
        try {
            // Built once and used for every transfer of the task. Without it no attempt is
            // possible, so a failure ends the task before the loop.
            http_ = std::make_unique<HttpClient>(HttpClientOptions{settings_.ca_file});
        } catch (const std::exception& error) {
            kSessionLog.line(std::string("failed to build the DMDATA HTTP client: ") + error.what());
            update_status("error", "network", std::nullopt);
            co_return;
        }
        attempts_ = 0;
        while (!stopped_) {
            // co_await is not allowed inside a catch block, so the handler only notes the fault
            // and the wait comes after it.
            bool faulted = false;
            try {
                co_await cycle();
            } catch (const std::exception& error) {
                kSessionLog.line(std::string("failed to run the DMDATA socket: ") + error.what());
                faulted = true;
            }
            if (faulted) {
                // An exception skips the closing steps of attempt(), so connection_ may still be
                // set; it is dropped before another cycle can make a new one.
                drop_connection();
                co_await wait_unless_raised(kFaultRestartDelay);
            }
        }
        drop_connection();
    }

    asio::awaitable<void> cycle() {
        // The version is read before the settings. A change after this line makes signal_raised()
        // true and leads to another cycle; in the reverse order, a change between the two reads
        // would count as acted on while the old settings were in use.
        seen_version_ = state_->restart_signal.version();
        DmdataConfig config;
        {
            // The settings are copied so that the lock is not held across a co_await, after which
            // the coroutine may resume on another thread.
            std::lock_guard lock(state_->lock);
            config = state_->inner.config;
        }
        if (!config.enabled) {
            // No timer ends this wait, only a raise or a stop; the next cycle then reads the
            // settings afresh and counts as a first attempt.
            co_await wait_unless_raised(std::nullopt);
            attempts_ = 0;
            co_return;
        }
        auto key = load_dmdata_api_key();
        // A failed read of the key and a missing key are reported alike, and both wait for the
        // signal.
        if (!key || !key->has_value()) {
            update_status("error", "credential_store", std::nullopt);
            co_await wait_unless_raised(std::nullopt);
            attempts_ = 0;
            co_return;
        }
        update_status(attempts_ == 0 ? "connecting" : "reconnecting", std::nullopt, std::nullopt);
        const auto attempt_start = SteadyClock::now();
        AttemptOutcome outcome = co_await attempt(config, **key);
        // Checked before the outcome, because a failure that comes with a raise may be no more
        // than the cancelled wait. It is neither reported nor followed by a back-off, and the next
        // cycle begins at once.
        if (signal_raised()) {
            attempts_ = 0;
            co_return;
        }
        if (!outcome) co_return;  // only a raised signal ends an attempt without an error
        // A code such as "http_401" or "invalid_endpoint" stays in the status until the signal is
        // raised, as repeating the attempt on a timer is ruled out.
        if (!outcome->retried) {
            update_status("error", outcome->code, std::nullopt);
            co_await wait_unless_raised(std::nullopt);
            attempts_ = 0;
            co_return;
        }
        update_status("reconnecting", outcome->code, std::nullopt);
        // This call also advances attempts_. Quick failures in a row give n = 0, 1, 2 and waits of
        // 2, 4 and 8 s, reaching 120 s at n = 6; a least delay of 300 s would replace any of
        // these. An attempt that began 60 s or more before it failed goes back to n = 0.
        const std::uint32_t n = next_backoff_attempt(attempts_, attempt_start, SteadyClock::now());
        co_await wait_unless_raised(seconds(dmdata_backoff_seconds(n, outcome->least_delay_s)));
        if (signal_raised()) attempts_ = 0;
    }

    // `config` and `key` refer to locals of cycle(), which stays suspended until this ends. Each
    // return that follows a readable grant deletes the granted socket first; a new early return
    // must do the same.
    asio::awaitable<AttemptOutcome> attempt(const DmdataConfig& config, const std::string& key) {
        // 1. Socket request
        HttpRequest request = build_dmdata_request(settings_.rest_base, key, "POST", "/socket");
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = dmdata_socket_request_body(config.classifications);
        request.connect_timeout = kHttpConnectTimeout;
        request.timeout = kHttpRequestTimeout;
        request.max_body_bytes = kMaxSocketAnswerBytes;
        // A fresh token, as interrupt() may have cancelled the last one. A raise that came before
        // this line reached only the old token, so the check that follows has to catch it.
        request_cancel_ = CancelToken();
        if (signal_raised()) co_return std::nullopt;
        Result<HttpResponse> response = co_await send(request, request_cancel_);
        if (signal_raised()) {
            // An answer that came in before the signal was seen still opened a socket.
            if (response && response->success()) {
                SocketAnswer granted = read_socket_answer(response->body);
                if (!granted.failure) co_await delete_socket(key, granted.grant.socket_id);
            }
            co_return std::nullopt;
        }
        if (!response) {
            // An answer past the size bound is not one the service would send.
            if (response.error() == kHttpBodyTooLarge) co_return failure("invalid_response");
            co_return failure("network");
        }
        if (!response->success()) {
            RefusedSocketRequest refused = read_refused_socket_request(response->status, response->headers);
            co_return failure(refused.code, refused.retried, refused.least_delay_s);
        }

        // 2. and 3. The grant and its address
        SocketAnswer answer = read_socket_answer(response->body);
        if (answer.failure) co_return answer.failure;
        const std::string socket_id = answer.grant.socket_id;
        if (!is_acceptable_socket_endpoint(answer.grant.url, api_host_)) {
            // The service has opened the socket for us; it counts against the
            // contract's connections until deleted, so it is deleted at once.
            co_await delete_socket(key, socket_id);
            co_return failure("invalid_endpoint", false);
        }
        auto target = apply_region_host(answer.grant.url, config.region, settings_.region_hosts);
        if (!target) {
            co_await delete_socket(key, socket_id);
            co_return failure("invalid_endpoint", false);
        }

        // 4. and 5. Connect
        auto connection = std::make_shared<SocketConnection>(strand_);
        WebSocketOptions options;
        options.headers.push_back({"Sec-WebSocket-Protocol", std::string(kDmdataSubprotocol)});
        options.extra_ca_file = settings_.ca_file;
        options.max_message_bytes = kMaxSocketMessageBytes;
        options.connect_timeout = kWebSocketConnectTimeout;
        // Lets interrupt() abort the connection attempt, which is not yet in connection_.
        connecting_ = connection;
        Status connected = co_await connection->client.connect(target->url, options);
        connecting_.reset();
        // Looked at before `connected`, because a raise may come just as the connection succeeds
        // or may itself have made it fail. Either way the socket is given up without an error.
        if (signal_raised()) {
            connection->client.cancel();
            co_await delete_socket(key, socket_id);
            co_return std::nullopt;
        }
        if (!connected) {
            co_await delete_socket(key, socket_id);
            co_return failure("network");
        }

        // 6. Read
        connection_ = connection;
        AttemptOutcome outcome = co_await read_messages(*connection, socket_id, target->host);

        // 7. Close
        connection_.reset();
        co_await close_connection(connection);
        co_await delete_socket(key, socket_id);
        co_return outcome;
    }

    // Waits for one read at a time against a deadline and the signal, and acts on what arrives.
    // connection_ must already hold this same connection, since the spawn and answer_ping() use
    // the member. On a raise or a missed deadline the read is still outstanding, and
    // close_connection() waits for it.
    asio::awaitable<AttemptOutcome> read_messages(SocketConnection& connection, const std::string& socket_id,
                                                  const std::string& host) {
        bool started = false;
        auto self = shared_from_this();
        while (true) {
            if (signal_raised()) co_return std::nullopt;
            if (!connection.reading && !connection.outcome) {
                // Set here and not in read_one, which may not have begun when the wait below
                // checks its conditions.
                connection.reading = true;
                asio::co_spawn(strand_, read_one(connection_), asio::detached);
            }
            // Each pass sets a new deadline, so a message of any kind, binary and ignored ones
            // included, counts as a sign of life. Before `start` 15 s of silence end the attempt,
            // afterwards 90 s.
            const auto deadline = SteadyClock::now() + seconds(dmdata_read_deadline(started).count());
            while (!connection.outcome && !signal_raised() && SteadyClock::now() < deadline) {
                connection.wake.expires_at(deadline);
                error_code ec;
                co_await connection.wake.async_wait(ignoring_errors(ec));
            }
            if (signal_raised()) co_return std::nullopt;
            if (!connection.outcome) co_return failure("heartbeat_timeout");
            ReadOutcome outcome = std::move(*connection.outcome);
            // A moved-from optional still counts as filled; without the reset no further read
            // would be spawned.
            connection.outcome.reset();
            switch (outcome.kind) {
                case ReadOutcome::Kind::failure:
                    co_return failure("heartbeat_timeout");
                case ReadOutcome::Kind::close:
                    co_return failure("disconnected");
                case ReadOutcome::Kind::other:
                    continue;
                case ReadOutcome::Kind::text:
                    break;
            }
            ServiceMessage message = read_service_message(outcome.data);
            outcome.data.clear();
            switch (message.kind) {
                case ServiceMessage::Kind::ignored:
                    break;
                case ServiceMessage::Kind::ping:
                    if (!co_await answer_ping(connection, *message.value)) co_return failure("network");
                    break;
                case ServiceMessage::Kind::start:
                    // From here on telegrams are accepted and the longer deadline applies. The
                    // socket id and the time are stored before the "connected" status goes out.
                    started = true;
                    {
                        std::lock_guard lock(state_->lock);
                        state_->inner.socket_id = socket_id;
                        state_->inner.connected_at = format_rfc3339_ms(corrected_now());
                    }
                    update_status("connected", std::nullopt, host);
                    break;
                case ServiceMessage::Kind::data:
                    if (started) take_telegram(std::move(*message.value));
                    break;
                case ServiceMessage::Kind::error:
                    // An error that does not close the socket is passed over. A closing 4409 gives
                    // "ws_4409", retried after at least 120 s, where the first back-off alone
                    // would be 2 s.
                    if (message.closes) {
                        co_return failure("ws_" + std::to_string(message.error_code),
                                          service_error_retried(message.error_code),
                                          service_error_least_delay(message.error_code));
                    }
                    break;
            }
        }
    }

    asio::awaitable<bool> answer_ping(SocketConnection& connection, const json& ping) {
        Status sent;
        {
            auto client = connection_;
            // Cancelling the client frees a write that hangs, so the task cannot be held here past
            // 5 s. The handler shares ownership of the connection, so the client exists whenever
            // it fires.
            Deadline deadline(strand_, kPongSendTimeout, [client] { client->client.cancel(); });
            sent = co_await connection.client.write_text(dmdata_pong_text(ping));
            // Once the deadline has fired the client is cancelled, so the answer counts as failed
            // even if the write itself reported success.
            if (deadline.fired()) sent = fail("timed out");
        }
        if (!sent) co_return false;
        {
            std::lock_guard lock(state_->lock);
            state_->inner.last_heartbeat_at = format_rfc3339_ms(corrected_now());
        }
        json payload = json::object();
        payload["kind"] = "status";
        payload["state"] = dmdata_status_snapshot(*state_, false);
        emit_dmdata_event(host_, payload);
        co_return true;
    }

    void take_telegram(json message) {
        auto report = decode_dmdata_data_message(std::move(message));
        // A telegram that cannot be decoded is reported as an event, and the connection carries
        // on.
        if (!report) {
            json payload = json::object();
            payload["kind"] = "decodeError";
            payload["error"] = report.error();
            emit_dmdata_event(host_, payload);
            return;
        }
        dmdata_telegram_to_eew_record(*state_, host_, std::move(report).value());
    }

    // A close frame without a code, answered or not within 2 s; then the connection goes.
    asio::awaitable<void> close_connection(std::shared_ptr<SocketConnection> connection) {
        if (connection->client.is_open()) {
            Deadline deadline(strand_, kCloseFrameTimeout, [connection] { connection->client.cancel(); });
            Status ignored = co_await connection->client.close(0);
            (void)ignored;
        }
        connection->client.cancel();
        // The outstanding read ends with the connection; wait for it so that it
        // never outlives the connection's timers.
        while (connection->reading) {
            connection->wake.expires_after(kCloseFrameTimeout);
            error_code ec;
            co_await connection->wake.async_wait(ignoring_errors(ec));
        }
    }

    asio::awaitable<void> delete_socket(const std::string& key, const std::string& socket_id) {
        HttpRequest request = dmdata_socket_deletion(settings_.rest_base, key, socket_id);
        // A new token and not request_cancel_, because this also runs after an interruption that
        // has cancelled that one. The result is dropped: the attempt's outcome is already settled.
        Result<HttpResponse> ignored = co_await send(request, CancelToken());
        (void)ignored;
    }

    // One transfer on the session's client, awaited on the strand.
    asio::awaitable<Result<HttpResponse>> send(const HttpRequest& request, const CancelToken& cancel) {
        struct Pending {
            explicit Pending(const Strand& strand) : done(strand) {}
            asio::steady_timer done;
            std::optional<Result<HttpResponse>> result;
        };
        // The timer serves as an event: it never expires by itself and is cancelled when the
        // result is there. The callback shares ownership of Pending and hands the result over on
        // the strand, so `result` is never touched by two threads at once.
        auto pending = std::make_shared<Pending>(strand_);
        pending->done.expires_at(SteadyClock::time_point::max());
        http_->send_async(request, cancel, [pending, gate = gate_, strand = strand_](Result<HttpResponse> result) mutable {
            // Held until the post is done, so the destructor waits for a callback under way, and a
            // later one finds the gate closed.
            std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
            asio::post(strand, [pending, result = std::move(result)]() mutable {
                pending->result = std::move(result);
                pending->done.cancel();
            });
        });
        while (!pending->result) {
            error_code ec;
            co_await pending->done.async_wait(ignoring_errors(ec));
        }
        co_return std::move(*pending->result);
    }

    void update_status(std::string status, std::optional<std::string> error, std::optional<std::string> host) {
        update_dmdata_status(*state_, host_, std::move(status), std::move(error), std::move(host));
    }

    // The host may supply no clock; the times are then formatted from 0.
    std::int64_t corrected_now() const { return host_.corrected_now ? host_.corrected_now() : 0; }

    void drop_connection() {
        // Does not wait for the outstanding read, which holds its own share of the connection and
        // ends by itself.
        if (auto connection = std::exchange(connection_, nullptr)) connection->client.cancel();
    }

    void mark_finished() {
        {
            // The flag changes under the lock so that a waiter between its check and its sleep
            // cannot miss the notification.
            std::lock_guard lock(finished_mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
    }

    // Tells a late HTTP callback whether it may still post to the strand. Held by shared pointer,
    // as a callback can outlive the task.
    struct CallbackGate {
        std::mutex mutex;
        bool open = true;
    };

    Strand strand_;
    std::shared_ptr<CallbackGate> gate_ = std::make_shared<CallbackGate>();
    std::shared_ptr<Dmdata> state_;
    DmdataHost host_;
    DmdataSessionSettings settings_;
    std::string api_host_;
    RestartSignal::ListenerId listener_ = 0;
    // Strand only.
    asio::steady_timer timer_;
    std::unique_ptr<HttpClient> http_;
    std::uint64_t seen_version_ = 0;
    std::uint32_t attempts_ = 0;
    bool stopped_ = false;
    CancelToken request_cancel_;
    std::shared_ptr<SocketConnection> connecting_;
    std::shared_ptr<SocketConnection> connection_;

    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
};

}  // namespace

std::shared_ptr<DmdataSession> spawn_dmdata_socket(std::shared_ptr<Dmdata> state, DmdataHost host,
                                                   DmdataSessionSettings settings) {
    // Taken before `state` is moved from; the task's own pointer keeps the object alive.
    Dmdata& owner = *state;
    auto task = std::make_shared<DmdataSessionTask>(std::move(state), std::move(host), std::move(settings));
    {
        // Registered before start(), so stop_dmdata_socket can find the task from its first step.
        // The state holds it weakly, because the task owns the state and two strong pointers would
        // keep each other alive.
        std::lock_guard lock(owner.session_lock);
        owner.session = task;
    }
    task->start();
    return task;
}

void stop_dmdata_socket(Dmdata& state, std::chrono::milliseconds budget) {
    std::shared_ptr<DmdataSession> session;
    {
        std::lock_guard lock(state.session_lock);
        // The lock covers only this step, not the wait below; the local pointer keeps the session
        // alive meanwhile.
        session = state.session.lock();
    }
    if (!session) return;
    session->stop();
    (void)session->wait_stopped(budget);
}

}  // namespace quorvel::dmdata
