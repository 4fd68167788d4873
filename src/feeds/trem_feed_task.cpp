/*
 * Runs two coroutines for the "trem" source: one follows the event stream and publishes its
 * frames, the other refreshes the station list that is attached to them. The HTTP client's
 * callbacks fill a TremInbox under its mutex and wake the stream task, which empties it, parses on
 * the blocking pool through TremStream and publishes to the hub. The station list passes between
 * the tasks through TremStationMetadata, also under a mutex. Both tasks poll for subscribers about
 * once a second while idle and end when their TaskControl is stopped.
 */
#include "feeds/trem_feed_task.hpp"

#include <limits>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/clock.hpp"
#include "support/endpoints.hpp"

namespace quorvel::feeds {

namespace asio = boost::asio;
using nlohmann::json;

// Fails as a whole if an entry of either table gives no valid URL, so a caller never gets settings
// with only one of the two lists.
Result<TremFeedSettings> TremFeedSettings::from_endpoints() {
    const auto& table = endpoints();
    auto sse = trem_sse_urls(table.hosts("trem-sse"));
    if (!sse) return std::move(sse).take_error();
    auto stations = trem_station_urls(table.hosts("trem-resource"));
    if (!stations) return std::move(stations).take_error();
    TremFeedSettings settings;
    settings.sse_urls = std::move(*sse);
    settings.station_urls = std::move(*stations);
    return settings;
}

namespace {

const std::string kTrem = "trem";

// Bytes received but not yet handed to the parser. The parser itself refuses
// a block beyond kTremMaxBytes; this bounds what may wait for it meanwhile.
constexpr std::size_t kTremInboxLimit = 2 * kTremMaxBytes + 64 * 1024;

// The last accepted station list, shared by the two tasks.
struct TremStationMetadata {
    std::mutex mutex;
    // Empty until a first list is accepted. Later failures leave the previous list in place.
    std::optional<std::string> text;
};

// What the HTTP client's thread hands to the stream task.
struct TremInbox {
    std::mutex mutex;
    std::optional<HttpResponseHead> head;
    // Bytes received since the stream task last took them; read_stream swaps the whole string out.
    std::string data;
    // Never cleared, since an inbox serves a single connection.
    bool overflow = false;
    // The final outcome of the request, set by the completion callback. Bytes may still wait in
    // `data` when it is set.
    std::optional<Result<HttpResponseHead>> done;
};

// The callbacks share ownership of the inbox and the control, so one that runs after run_stream
// has returned still writes to live memory.
HttpStreamHandler inbox_handler(const std::shared_ptr<TremInbox>& inbox, const std::shared_ptr<TaskControl>& control) {
    HttpStreamHandler handler;
    handler.on_head = [inbox, control](const HttpResponseHead& head) {
        {
            std::lock_guard lock(inbox->mutex);
            inbox->head = head;
        }
        // Called after the lock is released, so the woken task does not at once block on the same
        // mutex.
        control->wake();
        return true;
    };
    handler.on_data = [inbox, control](std::string_view chunk) {
        bool accepted = true;
        {
            std::lock_guard lock(inbox->mutex);
            // A chunk that does not fit is refused whole, and the client gets false. The bytes
            // already in the inbox stay there for the parser.
            if (inbox->data.size() + chunk.size() > kTremInboxLimit) {
                inbox->overflow = true;
                accepted = false;
            } else {
                inbox->data.append(chunk);
            }
        }
        control->wake();
        return accepted;
    };
    return handler;
}

// Owns the stream side: one connection at a time, with a TremStream that lives across connections,
// so the endpoint choice, the back-off and the newest frame time survive a reconnection.
class TremFeedTask {
public:
    TremFeedTask(std::shared_ptr<MapFeedHub> hub, std::shared_ptr<HttpClient> http, TremFeedSettings settings,
                 std::shared_ptr<TremStationMetadata> metadata, std::shared_ptr<TaskControl> control)
        : hub_(std::move(hub)),
          http_(std::move(http)),
          settings_(std::move(settings)),
          metadata_(std::move(metadata)),
          control_(std::move(control)),
          stream_(settings_.sse_urls.size()) {}

    asio::awaitable<void> run() {
        while (!control_->stopped()) {
            while (!hub_->source_has_subscribers(kTrem)) {
                // A false answer from sleep ends the task, here and after a failure below.
                if (!co_await control_->sleep(kTremIdleSleep)) co_return;
            }
            hub_->count_request(kTrem);
            auto failure = co_await run_stream();
            if (control_->stopped()) co_return;
            // No failure means the subscribers left: back to the idle loop without a wait, an
            // endpoint switch or an interruption mark.
            if (!failure) continue;
            // Subscribers are asked again because they may have left while the stream was failing;
            // stream_failed then answers none and the hub is not marked.
            if (auto delay = stream_.stream_failed(hub_->source_has_subscribers(kTrem))) {
                hub_->mark_feed_interrupted(kTrem, *failure);
                if (!co_await control_->sleep(*delay)) co_return;
            }
        }
    }

private:
    // One connection; the failure that ended it, or none when it ended
    // because nobody subscribes any more (or the task was stopped).
    asio::awaitable<std::optional<std::string>> run_stream() {
        // Keeps the modulo below from dividing by zero. It counts as a connection failure, so an
        // empty list is retried with the usual back-off rather than in a tight loop.
        if (settings_.sse_urls.empty()) co_return std::string(kTremConnectionFailed);
        HttpRequest request;
        request.url = settings_.sse_urls[stream_.endpoint_index() % settings_.sse_urls.size()];
        request.headers.push_back({"Accept", "text/event-stream"});
        // The deadlines of a stream are kept by await_head and TremStream::frame_timeout instead.
        request.timeout = std::chrono::milliseconds(0);
        request.connect_timeout = kTremConnectTimeout;
        // A live stream has no natural total size, so the body is not capped here. Memory is
        // bounded by kTremInboxLimit and by the parser's block cap.
        request.max_body_bytes = std::numeric_limits<std::size_t>::max();

        // A new inbox for each connection: bytes that arrive late from a cancelled request cannot
        // mix with those of the next one.
        auto inbox = std::make_shared<TremInbox>();
        CancelToken cancel;
        http_->stream_async(request, inbox_handler(inbox, control_), cancel,
                            [inbox, control = control_](Result<HttpResponseHead> outcome) {
                                {
                                    std::lock_guard lock(inbox->mutex);
                                    inbox->done.emplace(std::move(outcome));
                                }
                                control->wake();
                            });
        auto outcome = co_await follow_stream(*inbox);
        // Reached after each outcome of follow_stream, so a request that is still running is
        // cancelled before the next one starts.
        cancel.cancel();
        co_return outcome;
    }

    // The order matters: the connection is counted only once its head is accepted, and
    // stream_accepted clears the old block and restarts the progress clock before the first byte
    // is parsed.
    asio::awaitable<std::optional<std::string>> follow_stream(TremInbox& inbox) {
        auto accepted = co_await await_head(inbox);
        if (!accepted) co_return std::move(accepted).take_error().message;
        if (!*accepted) co_return std::nullopt;
        hub_->count_connection_opened(kTrem);
        stream_.stream_accepted(monotonic_ms());
        co_return co_await read_stream(inbox);
    }

    // True once an event stream was accepted; false when the task was stopped.
    asio::awaitable<Result<bool>> await_head(TremInbox& inbox) {
        const std::int64_t deadline = monotonic_ms() + kTremHeadTimeout.count();
        for (;;) {
            if (control_->stopped()) co_return false;
            {
                std::lock_guard lock(inbox.mutex);
                // The head is looked at before `done`. A short stream may have finished by now,
                // and its waiting bytes should still be read.
                if (inbox.head) {
                    auto checked = check_trem_sse_head(inbox.head->status, inbox.head->header("content-type"));
                    if (!checked) co_return std::move(checked).take_error();
                    co_return true;
                }
                if (inbox.done) co_return fail(std::string(kTremConnectionFailed));
            }
            const std::int64_t left = deadline - monotonic_ms();
            if (left <= 0) co_return fail(std::string(kTremConnectionFailed));
            // Waits at most a second at a time and then looks at everything again, so a wake-up
            // for another reason does no harm and a stop is noticed soon.
            co_await control_->wait(std::chrono::milliseconds(std::min<std::int64_t>(left, 1'000)));
        }
    }

    asio::awaitable<std::optional<std::string>> read_stream(TremInbox& inbox) {
        for (;;) {
            if (control_->stopped() || !hub_->source_has_subscribers(kTrem)) co_return std::nullopt;
            if (auto timeout = stream_.frame_timeout(monotonic_ms())) co_return timeout;

            std::string chunk;
            bool overflow = false;
            std::optional<Result<HttpResponseHead>> done;
            {
                // The lock covers only the swap and two copies. No co_await may happen under it,
                // as the coroutine could resume on another thread, and the client can go on
                // appending while the chunk is parsed.
                std::lock_guard lock(inbox.mutex);
                chunk.swap(inbox.data);
                overflow = inbox.overflow;
                done = inbox.done;
            }
            if (!chunk.empty()) {
                if (auto failure = co_await take_chunk(std::move(chunk))) co_return failure;
                // Goes round again before looking at overflow or `done`, so the bytes received
                // before the end are parsed first and their frames still published.
                continue;
            }
            if (overflow) co_return std::string(kOversizedTremBlock);
            // A request that completed without an error is still a failure here, because a live
            // stream is not expected to end.
            if (done) co_return *done ? std::string(kTremStreamEnded) : done->error();
            // The callbacks wake this early when something arrives. The limit of one second makes
            // the subscriber and time-out checks run on a silent stream too.
            co_await control_->wait(kTremReadWait);
        }
    }

    // Parses and publishes on the blocking pool; the stream state is this
    // task's alone, and the task waits meanwhile.
    asio::awaitable<std::optional<std::string>> take_chunk(std::string chunk) {
        // The lambda owns the chunk because the parser works on views into it.
        auto take = [this, chunk = std::move(chunk)] {
            // Read once per chunk, so the frames in one chunk are checked against the same receipt
            // time.
            const TremClocks now{utc_now_ms(), monotonic_ms()};
            return stream_.take_chunk(chunk, now, [this](std::int64_t ts, json& frame) { publish(ts, frame); });
        };
        auto handled = co_await on_blocking_pool<Status>(take);
        // Two layers of failure: the outer one means the pool did not deliver a result, the inner
        // one is the stream's own error. Either ends the connection.
        if (!handled) co_return handled.error();
        if (!*handled) co_return handled->error();
        co_return std::nullopt;
    }

    // Called from the parser on the blocking pool, while the station task may be storing a new
    // list. The list is therefore copied under the lock, and the record is built after the lock is
    // released.
    void publish(std::int64_t ts, json& frame) {
        std::optional<std::string> stations;
        {
            std::lock_guard lock(metadata_->mutex);
            stations = metadata_->text;
        }
        hub_->publish_feed_update(kTrem, trem_frame_record(ts, std::move(frame), stations),
                                  new_feed_status(FeedHealth::ready, std::nullopt, ts), PublishMode{}, utc_now_ms());
    }

    std::shared_ptr<MapFeedHub> hub_;
    std::shared_ptr<HttpClient> http_;
    // Must stay declared before stream_, whose initialiser reads the number of URLs from this
    // member; the constructor's parameter has been moved from by then.
    TremFeedSettings settings_;
    std::shared_ptr<TremStationMetadata> metadata_;
    std::shared_ptr<TaskControl> control_;
    TremStream stream_;
};

// The station-list task: a round a second, a fetch at most once per interval
// while "trem" is subscribed; failures are not reported.
asio::awaitable<void> run_trem_station_metadata(std::shared_ptr<MapFeedHub> hub, std::shared_ptr<HttpClient> http,
                                                TremFeedSettings settings,
                                                std::shared_ptr<TremStationMetadata> metadata,
                                                std::shared_ptr<TaskControl> control) {
    TremStationListSchedule schedule(settings.station_list_interval.count());
    while (!control->stopped()) {
        if (schedule.due(hub->source_has_subscribers(kTrem), monotonic_ms())) {
            // Noted before the requests, so a round in which each URL fails also waits the whole
            // interval instead of retrying every second.
            schedule.started(monotonic_ms());
            // The URLs are tried in order until one gives an acceptable list. A failed request, a
            // non-success status or a refused body moves on to the next.
            for (const auto& url : settings.station_urls) {
                HttpRequest request;
                request.url = url;
                request.timeout = kTremStationRequestTimeout;
                request.connect_timeout = kTremConnectTimeout;
                request.max_body_bytes = kTremMaxBytes;
                auto response = co_await async_send(*http, request, control->cancel_token());
                if (control->stopped()) co_return;
                if (!response || !response->success()) continue;
                // The shared pointer keeps the body alive while the pool works on it, and copying
                // the lambda does not copy the text.
                auto body = std::make_shared<std::string>(std::move(response->body));
                auto accept = [body] { return accept_trem_station_list(*body); };
                auto accepted = co_await on_blocking_pool<std::optional<std::string>>(accept);
                if (!accepted || !*accepted) continue;
                // Taken only after the last co_await of the round and released by the break, so
                // the lock is never held across a suspension.
                std::lock_guard lock(metadata->mutex);
                metadata->text = std::move(**accepted);
                break;
            }
        }
        if (!co_await control->sleep(kTremStationRoundSleep)) co_return;
    }
}

}  // namespace

// Each task gets its own strand and control, so a slow station request does not hold up the
// stream. Both controls and the tracker belong to the returned group.
std::shared_ptr<FeedTaskGroup> spawn_trem_feed(std::shared_ptr<MapFeedHub> hub, std::shared_ptr<HttpClient> http,
                                               TremFeedSettings settings) {
    auto group = std::make_shared<FeedTaskGroup>();
    auto metadata = std::make_shared<TremStationMetadata>();

    auto stream_strand = new_task_strand();
    auto stream_control = TaskControl::create(stream_strand);
    group->add(stream_control);
    auto task = std::make_shared<TremFeedTask>(hub, http, settings, metadata, stream_control);
    // The lambda holds a shared pointer to the task because run() works on its members.
    spawn_feed_task(stream_strand, group->tracker(), "run the TREM stream", [task] { return task->run(); });

    auto station_strand = new_task_strand();
    auto station_control = TaskControl::create(station_strand);
    group->add(station_control);
    spawn_feed_task(station_strand, group->tracker(), "fetch the TREM station list",
                    [hub, http, settings, metadata, station_control] {
                        // The arguments are taken by value, so the coroutine owns its copies for
                        // as long as it runs.
                        return run_trem_station_metadata(hub, http, settings, metadata, station_control);
                    });
    return group;
}

}  // namespace quorvel::feeds
