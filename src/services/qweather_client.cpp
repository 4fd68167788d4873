/*
 * Sends signed weather calls at a paced rate and feeds rate-limit answers back into the pacing.
 * qweather_request does everything that can fail locally first (key, token, URL, client), then
 * take_pacing_slot lets calls through one by one, and a SignedExchange carries the call from
 * sending to `done`. The shared state is `qweather_pacing`: its `next_send` is read and written
 * only while its lock is held. The work is asynchronous, so shared pointers captured in the
 * callbacks keep each exchange and timer alive.
 */
#include "services/qweather_client.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "services/local_config.hpp"
#include "services/weather_provider.hpp"
#include "support/ascii_case.hpp"
#include "support/base64.hpp"
#include "support/digits.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"
#include "support/runtime.hpp"
#include "support/form_encoding.hpp"
#include "support/percent_encoding.hpp"

namespace quorvel::services {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTokenLifetimeSeconds = 900;
constexpr std::int64_t kTokenBackdateSeconds = 30;
constexpr std::uint64_t kDefaultRate = 5;
constexpr std::uint64_t kMaxRate = 10;
constexpr std::uint64_t kDefaultTimeLimitMs = 10'000;
constexpr std::uint64_t kMinTimeLimitMs = 1'000;
constexpr std::uint64_t kMaxTimeLimitMs = 30'000;
constexpr std::uint64_t kMaxRetryAfterSeconds = 60;
// Added to every interval: the service counts arrivals, and a request that
// finds its connection already open, or a thread scheduled sooner, arrives
// sooner than the one before it.
constexpr std::chrono::milliseconds kPacingMargin{25};

// A value such as 5.0 is a float in JSON and is not accepted, nor is a negative integer; both give
// none, and the callers put their default in its place.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& configuration, const char* key) {
    if (!configuration.is_object()) return std::nullopt;
    auto found = configuration.find(key);
    if (found == configuration.end() || !found->is_number_integer()) return std::nullopt;
    // Read as unsigned first, since a value above the signed 64-bit maximum would not survive the
    // signed read below.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The result refers into `configuration` or to a static null, so `configuration` must outlive its
// use.
const nlohmann::json& member_or_null(const nlohmann::json& configuration, const char* key) {
    static const nlohmann::json null_value;
    if (!configuration.is_object()) return null_value;
    auto found = configuration.find(key);
    return found == configuration.end() ? null_value : *found;
}

// Waits until `when` on the runtime, or until `cancel` fires; `done(true)` when
// the time came.
void wait_until(Clock::time_point when, const CancelToken& cancel, std::function<void(bool)> done) {
    // Shared by the timer's handler and the cancel callback. The timer is not safe for concurrent
    // use, so every operation on it goes through the strand.
    struct TimedWait {
        explicit TimedWait(boost::asio::strand<boost::asio::io_context::executor_type> strand) : timer(strand) {}
        boost::asio::steady_timer timer;
        CancelToken::Registration registration;
    };
    auto strand = boost::asio::make_strand(Runtime::instance().io());
    auto wait = std::make_shared<TimedWait>(strand);
    // Arming happens on the strand too, so a cancel posted from the callback runs only after the
    // wait has been started and finds something to cancel.
    boost::asio::post(strand, [wait, when, cancel, done = std::move(done)]() mutable {
        wait->timer.expires_at(when);
        wait->timer.async_wait([wait, cancel, done = std::move(done)](boost::system::error_code error) {
            // The cancel callback captures `wait`, and `wait` stores its registration; resetting
            // it here ends that mutual hold.
            wait->registration = {};
            // The timer may expire just as the token fires and then completes without an error, so
            // the token is asked as well.
            done(!error && !cancel.cancelled());
        });
        wait->registration = cancel.on_cancel([wait] {
            // Posted instead of called directly, because the token may fire on a thread outside
            // the strand.
            boost::asio::post(wait->timer.get_executor(), [wait] { wait->timer.cancel(); });
        });
    });
}

// Sets the pacing instant under the lock; `then` runs once it is stored.
void store_pacing(const std::shared_ptr<LocalServices>& services,
                  std::function<Clock::time_point(std::optional<Clock::time_point>)> next, std::function<void()> then) {
    // An empty token, not the call's own: a rate limit learned from an answer must be stored even
    // if that call has been cancelled meanwhile.
    services->qweather_pacing.lock.acquire(
        CancelToken(), [services, next = std::move(next), then = std::move(then)](auto guard) {
            if (guard) services->qweather_pacing.next_send = next(services->qweather_pacing.next_send);
            // Released before `then`, because read_answer() may come back to store_pacing() and
            // queue for the same lock.
            guard.reset();
            then();
        });
}

// Takes the pacing slot: in arrival order, waiting for the stored instant while
// holding the lock. `done(false)` when cancelled on the way (nothing stored).
void take_pacing_slot(const std::shared_ptr<LocalServices>& services, std::chrono::milliseconds interval,
                      const CancelToken& cancel, std::function<void(bool)> done) {
    services->qweather_pacing.lock.acquire(cancel, [services, interval, cancel, done = std::move(done)](
                                                       std::optional<AsyncFifoLock::Guard> guard) mutable {
        if (!guard) return done(false);
        // std::function needs copyable callables, so the guard sits behind a shared pointer; that
        // also keeps the lock held through the timed wait, with later calls queued behind it.
        auto held = std::make_shared<AsyncFifoLock::Guard>(std::move(*guard));
        auto store = [services, interval, held, done](bool reached) mutable {
            // Counted from the moment the slot is taken, not from the old instant, so idle time
            // does not build up a burst. At 5 requests per second the next slot opens 200 + 25 =
            // 225 ms from now.
            if (reached) services->qweather_pacing.next_send = Clock::now() + interval + kPacingMargin;
            held.reset();  // released before the caller goes on
            done(reached);
        };
        const auto stored = services->qweather_pacing.next_send;
        // A stored instant already past needs no timer, but a call cancelled while it queued still
        // must not take the slot.
        if (!stored || *stored <= Clock::now()) return store(!cancel.cancelled());
        wait_until(*stored, cancel, std::move(store));
    });
}

// Only the string "429" counts; a numeric code, a body that is not JSON or one that is not an
// object is no rate limit.
bool is_rate_limit_body(const std::string& body) {
    auto parsed = json_read::parse_strict(body);
    if (!parsed || !parsed->is_object()) return false;
    auto code = parsed->find("code");
    return code != parsed->end() && code->is_string() && code->get_ref<const std::string&>() == "429";
}

// One call from the pacing slot to the answer.
struct SignedExchange : std::enable_shared_from_this<SignedExchange> {
    std::shared_ptr<LocalServices> services;
    CancelToken cancel;
    std::function<void(Result<LocalResponse>)> done;
    HttpRequest request;
    LocalResponseReader reader{kWeatherBodyLimit};
    // Stays 0 when no head arrives, which ended() treats like any status other than 429.
    long status = 0;
    std::optional<std::string> retry_after;

    std::shared_ptr<HttpClient> client;

    void send() {
        HttpStreamHandler handler = reader.stream_handler();
        // The exchange outlives its handlers: the completion below holds it.
        handler.on_head = [this, on_head = std::move(handler.on_head)](const HttpResponseHead& head) {
            // Noted before the reader's own handler decides, so ended() can apply a 429 even if
            // the reader turns the body down.
            status = head.status;
            retry_after = visible_header_value(head, "retry-after");
            return on_head(head);
        };
        run_local_exchange(*client, request, cancel, std::move(handler),
                           [self = shared_from_this()](ExchangeEnd end, std::string detail) mutable {
                               // Leave the client's thread before parsing a body of up to 4 MiB; the
                               // client's thread must never drop the last hold on the exchange.
                               Runtime::instance().spawn([self = std::move(self), end, detail = std::move(detail)] {
                                   self->ended(end, detail);
                               });
                           });
    }

    void ended(ExchangeEnd end, const std::string& detail) {
        switch (end) {
            case ExchangeEnd::cancelled: return done(fail(kRequestCancelled));
            case ExchangeEnd::unreachable:
                return done(fail(is_time_out_failure(detail) ? kQWeatherTimedOut : kQWeatherUnreachable));
            // Does not return: the reader learns that the body failed, and a 429 seen in the head
            // still sets the pacing.
            case ExchangeEnd::interrupted: reader.body_failed(); break;
            case ExchangeEnd::completed: break;
        }
        if (status != 429) return read_answer();
        const auto wait = retry_after_wait(retry_after);
        // The hold replaces the stored instant, and the answer is handed over only after that, so
        // a caller that retries at once queues behind it.
        store_pacing(
            services, [wait](auto) { return Clock::now() + wait; },
            [self = shared_from_this()] { self->read_answer(); });
    }

    void read_answer() {
        auto response = reader.finish();
        if (!response || !is_rate_limit_body(response->body)) return done(std::move(response));
        auto answer = std::make_shared<Result<LocalResponse>>(std::move(response));
        store_pacing(
            services,
            [](std::optional<Clock::time_point> stored) {
                const auto pushed = Clock::now() + std::chrono::seconds(1);
                // Never shortens a longer hold: after a 429 with Retry-After 30 whose body also
                // says "429", the 30 seconds stay in force.
                return stored ? std::max(*stored, pushed) : pushed;
            },
            [self = shared_from_this(), answer] { self->done(std::move(*answer)); });
    }
};

}  // namespace

// The signature covers the exact encoded text that is sent, so header and claims are serialised
// once and reused. For now_ms 1700000000999, t is 1700000000, exp 1700000900 and iat 1699999970.
Result<std::string> qweather_token(const Ed25519KeyPair& key, const nlohmann::json& credential_id,
                                   const nlohmann::json& project_id, std::int64_t now_ms) {
    const std::int64_t t = now_ms / 1000;
    // ordered_json keeps the insertion order; the plain json type would sort the keys.
    nlohmann::ordered_json header;
    header["alg"] = "EdDSA";
    header["kid"] = credential_id;
    nlohmann::ordered_json claims;
    claims["exp"] = t + kTokenLifetimeSeconds;
    // Dated back so that a local clock slightly ahead of the service's does not make the token
    // look issued in the future.
    claims["iat"] = t - kTokenBackdateSeconds;
    claims["sub"] = project_id;
    const std::string signing_input =
        base64_encode_url_unpadded(to_json_text(header)) + "." + base64_encode_url_unpadded(to_json_text(claims));
    auto signature = key.sign(signing_input);
    if (!signature) return std::move(signature).take_error();
    return signing_input + "." + base64_encode_url_unpadded(*signature);
}

std::chrono::milliseconds pacing_interval(const nlohmann::json& configuration) {
    const std::uint64_t rate = std::min(non_negative_integer(configuration, "maxRequestsPerSecond").value_or(kDefaultRate), kMaxRate);
    // Also keeps a rate of 0 out of the division below. A rate of 3 gives 333 ms, and 50 is capped
    // to 10 and gives 100 ms.
    if (rate <= 1) return std::chrono::milliseconds(1000);
    return std::chrono::milliseconds(1000 / rate);
}

std::chrono::milliseconds request_time_limit(const nlohmann::json& configuration) {
    auto limit = non_negative_integer(configuration, "requestTimeoutMs");
    if (!limit) return std::chrono::milliseconds(kDefaultTimeLimitMs);
    return std::chrono::milliseconds(std::clamp(*limit, kMinTimeLimitMs, kMaxTimeLimitMs));
}

std::chrono::seconds retry_after_wait(const std::optional<std::string>& retry_after) {
    constexpr std::chrono::seconds fallback{1};
    if (!retry_after) return fallback;
    const auto value = support::read_unsigned<std::uint64_t>(*retry_after, support::LeadingPlus::allowed);
    // The date form that HTTP allows for Retry-After is not plain digits and ends here with 1 s;
    // "120" passes and is cut to 60 s.
    if (!value || *value == 0) return fallback;
    return std::chrono::seconds(std::min(*value, kMaxRetryAfterSeconds));
}

std::string form_urlencoded(const QueryParameters& query) { return support::form_encoded_pairs(query); }

std::string qweather_url(const WebUrl& base, std::string_view path, const QueryParameters& query) {
    // The copy keeps scheme, user information, host and port of the base; its path, query and
    // fragment do not carry over.
    WebUrl url = base;
    url.path.clear();
    if (!path.starts_with('/')) url.path.push_back('/');
    support::append_percent_encoded(url.path, path, support::PercentSet::path);
    url.query = form_urlencoded(query);
    url.fragment.reset();
    return url.href();
}

bool is_time_out_failure(std::string_view detail) {
    const std::string lowered = support::lower_ascii(detail);
    return lowered.find("timed out") != std::string::npos || lowered.find("timeout") != std::string::npos;
}

void qweather_request(const std::shared_ptr<LocalServices>& services, QWeatherCall call,
                      std::function<void(Result<LocalResponse>)> done) {
    auto key = load_qweather_private_key(call.config_dir);
    if (!key) return done(std::move(key).take_error());
    // Two layers: the outer result fails when loading went wrong, while an empty inner value means
    // there is no key yet.
    if (!*key) return done(fail(kQWeatherKeyMissing));
    auto token = qweather_token(**key, member_or_null(call.configuration, "credentialId"),
                                member_or_null(call.configuration, "projectId"), call.now_ms);
    if (!token) return done(std::move(token).take_error());
    const auto& host = member_or_null(call.configuration, "apiHost");
    if (!host.is_string()) return done(fail(kQWeatherHostInvalid));
    auto base = validate_api_base_url(host.get_ref<const std::string&>(), true);
    if (!base) return done(std::move(base).take_error());

    auto exchange = std::make_shared<SignedExchange>();
    exchange->services = services;
    exchange->cancel = call.cancel;
    // `done` has moved into the exchange, so failures from here on must be reported through
    // `exchange->done`.
    exchange->done = std::move(done);
    exchange->request = make_local_request("GET", qweather_url(*base, call.path, call.query));
    exchange->request.headers = {
        {"accept", "application/json"},
        {"accept-encoding", "gzip"},
        {"authorization", "Bearer " + *token},
    };
    // The limit belongs to the request, which is sent only once the slot is taken, so time spent
    // queueing is not counted against it.
    exchange->request.timeout = request_time_limit(call.configuration);
    // Built (on first use) before the slot is taken, so the build does not eat into it.
    auto client = local_http_client(*services);
    if (!client) return exchange->done(std::move(client).take_error());
    exchange->client = std::move(client).value();

    take_pacing_slot(services, pacing_interval(call.configuration), call.cancel, [exchange](bool taken) {
        if (!taken) return exchange->done(fail(kRequestCancelled));
        exchange->send();
    });
}

}  // namespace quorvel::services
