/*
 * Runs one S-Net pass and the background stream that feeds it. A pass makes sure a push stream
 * exists for its API base, takes a snapshot of the pushed state, then tries each attempt in turn
 * until a frame passes the time check. A frame comes from the cache or from tiles fetched together
 * and decoded on the blocking pool. The stream loop runs on its own strand and meets the passes
 * only in the mutex-guarded push state. Each mutex in the client state covers one part of it, and
 * data is copied out so that no lock is held while a coroutine is suspended.
 */
#include "feeds/snet_task.hpp"

#include <nlohmann/json.hpp>

#include "feeds/map_feeds.hpp"
#include "feeds/trem_feed.hpp"
#include "platform/websocket_client.hpp"
#include "support/clock.hpp"
#include "support/http_reason.hpp"

namespace quorvel::feeds {

namespace asio = boost::asio;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Client state

void SnetClientState::stop_push_stream() {
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the handle's destructor stops the task with `push_mutex` already released. A pass that still
    // holds the handle delays the stop until it ends.
    std::shared_ptr<SnetPushHandle> released;
    std::lock_guard lock(push_mutex);
    released.swap(push);
}

bool SnetClientState::take_push_notice() {
    // Holding the slot lock keeps the handle in place while its state is read. The slot mutex is
    // taken first and the stream's own mutex second; code that ever needs both must keep this
    // order.
    std::lock_guard slot_lock(push_mutex);
    if (!push) return false;
    std::lock_guard state_lock(push->push()->mutex);
    return push->push()->state.take_new_times_flag();
}

std::shared_ptr<SnetClientState> new_snet_client_state(std::vector<SnetStationSpec> stations) {
    auto state = std::make_shared<SnetClientState>();
    state->stations = std::move(stations);
    return state;
}

// ---------------------------------------------------------------------------
// Push stream

namespace {

// Reads the relay until the connection ends; answers why it ended.
asio::awaitable<std::string> read_snet_push_messages(WebSocketClient& client, SnetPushShared& push,
                                                     const SnetTaskContext& context, const TaskControl& control) {
    for (;;) {
        // The time-out applies to each read anew, so any text message that is accepted, a
        // heartbeat included, gives the relay a full new period.
        auto message = co_await client.read(context.push_read_timeout);
        if (!message || message->binary || control.stopped()) co_return std::string(kSnetPushClosed);
        std::optional<std::string> end;
        {
            // The inner block ends the lock before the loop comes back to the next `co_await`.
            std::lock_guard lock(push.mutex);
            end = apply_snet_push_text(push.state, message->data);
        }
        if (end) co_return std::move(*end);
    }
}

}  // namespace

asio::awaitable<void> run_snet_push_stream(std::string url, std::shared_ptr<SnetPushShared> push,
                                           std::shared_ptr<const SnetTaskContext> context,
                                           std::shared_ptr<TaskControl> control) {
    // One client serves every reconnection, so the stop callback needs registering only once. The
    // callback holds it weakly, and so does not keep the client alive after the loop has returned.
    auto client = std::make_shared<WebSocketClient>(control->executor());
    control->on_stop([weak = std::weak_ptr<WebSocketClient>(client)] {
        if (auto alive = weak.lock()) alive->cancel();
    });
    while (!control->stopped()) {
        WebSocketOptions options;
        options.extra_ca_file = context->ca_file;
        options.connect_timeout = context->push_connect_timeout;
        // The same limit that `apply_snet_push_text` checks, so the two have to change together.
        options.max_message_bytes = kSnetPushMessageByteLimit;
        auto connected = co_await client->connect(url, options);
        // A stop during the connect leaves here, before the outcome is recorded as a disconnect.
        if (control->stopped()) break;

        std::string reason;
        if (!connected) {
            // The time-out is recognised by the client's exact error text. If that wording
            // changes, a time-out is reported with the general "connection failed" text instead.
            reason = connected.error() == "WebSocket connection timed out"
                         ? std::string(kSnetPushConnectTimedOut)
                         : snet_push_connect_failed(connected.error());
        } else {
            reason = co_await read_snet_push_messages(*client, *push, *context, *control);
            // Reading may end because of a message's content while the peer is still connected, so
            // the client is cancelled before the reconnect delay starts.
            client->cancel();
        }
        {
            // From here on passes skip the server attempt. A new connection alone does not change
            // that; it takes a message with valid times.
            std::lock_guard lock(push->mutex);
            push->state.record_disconnect(std::move(reason));
        }
        if (!co_await control->sleep(context->push_reconnect_delay)) break;
    }
    client->cancel();
}

// ---------------------------------------------------------------------------
// Frames

namespace {

HttpRequest snet_get(std::string url, std::size_t max_body_bytes) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = kSnetRequestTimeout;
    // Equal to the total time-out, so a slow connect may use up the whole 8 seconds.
    request.connect_timeout = kSnetRequestTimeout;
    request.max_body_bytes = max_body_bytes;
    return request;
}

asio::awaitable<Result<std::vector<SnetTargetTime>>> fetch_snet_times(const std::string& base, SnetMode mode,
                                                                      const SnetTaskContext& context,
                                                                      TaskControl& control) {
    auto url = snet_times_url(base, mode);
    if (!url) co_return std::move(url).take_error();
    // One byte over the cap reaches the reader, which names the oversize itself.
    auto response = co_await async_send(*context.http, snet_get(std::move(*url), kSnetTimesByteLimit + 1),
                                        control.cancel_token());
    if (!response) co_return fail("S-Net times request failed: " + response.error());
    if (!response->success()) {
        std::string status = std::to_string(response->status);
        // A status with a known phrase reads like "404 Not Found"; without one only the number is
        // given.
        if (auto phrase = http_reason_phrase(response->status); !phrase.empty()) status += " " + std::string(phrase);
        co_return fail("S-Net times returned " + status);
    }
    co_return parse_snet_times_body(response->body);
}

using TileBodies = std::vector<std::pair<SnetTileKey, std::string>>;

// Decodes the tiles that came back and samples every station (blocking pool).
std::optional<SnetBuiltFrame> build_frame_from_tiles(const SnetTargetTime& time,
                                                     const std::vector<SnetStationSpec>& stations,
                                                     const TileBodies& bodies, std::size_t needed, SnetMode mode) {
    SnetTileSet tiles;
    for (const auto& [key, body] : bodies) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        // A tile that cannot be decoded is left out rather than failing the frame. `needed` still
        // counts it, so the builder is told how many tiles were wanted.
        if (auto picture = decode_snet_tile(bytes)) tiles.emplace(key, std::move(*picture));
    }
    return build_snet_frame(time, stations, tiles, needed, mode);
}

}  // namespace

namespace {

// The frame of one candidate time: from the cache, or from its tiles. None
// when no tile came back (the caller tries the next older time).
asio::awaitable<Result<std::optional<SnetFrame>>> fetch_snet_candidate(const std::string& base, SnetMode mode,
                                                                       const SnetTargetTime& candidate,
                                                                       const SnetFetchPlan& plan,
                                                                       const std::vector<SnetStationSpec>& stations,
                                                                       SnetClientState& state,
                                                                       const SnetTaskContext& context,
                                                                       TaskControl& control) {
    // The key includes base and mode as well as the time, so the server and the tile host do not
    // share entries.
    const std::string key = snet_cache_key(base, mode, candidate);
    {
        std::shared_lock lock(state.cache_mutex);
        // The frame is copied while the shared lock is held, because the pointer leads into the
        // cache, which another pass may change once the lock is gone.
        if (const SnetFrame* cached = state.cache.find(key)) co_return std::optional<SnetFrame>(*cached);
    }
    std::vector<HttpRequest> requests;
    for (const auto& tile : plan.needed_tiles) {
        auto url = snet_tile_url(base, mode, candidate, tile);
        // A URL that cannot be built fails the whole fetch; it does not move on to an older time.
        if (!url) co_return std::move(url).take_error();
        requests.push_back(snet_get(std::move(*url), kSnetTileByteLimit));
    }
    auto answers = co_await async_send_all(*context.http, std::move(requests), control.cancel_token());
    // Checked before the answers are counted: a cancelled batch could otherwise look like a time
    // without tiles and send the caller on to the next candidate.
    if (control.stopped()) co_return fail(std::string(kHttpCancelled));

    auto bodies = std::make_shared<TileBodies>();
    // Answers are matched to tiles by index, so requests must be added in the order of
    // `needed_tiles`, with none skipped. If one of four requests fails, three bodies go on while
    // the needed count stays 4.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i] && answers[i]->success())
            bodies->emplace_back(plan.needed_tiles[i], std::move(answers[i]->body));
    }
    if (bodies->empty()) co_return std::optional<SnetFrame>();
    // The job owns copies of the time and stations and a share of the bodies, so it does not
    // depend on references held by this coroutine while it runs on another thread.
    auto build = [candidate, stations, bodies, needed = plan.needed_tiles.size(), mode] {
        return build_frame_from_tiles(candidate, stations, *bodies, needed, mode);
    };
    auto built = co_await on_blocking_pool<std::optional<SnetBuiltFrame>>(build);
    if (!built) co_return fail("S-Net sampling worker stopped: " + built.error());
    if (!*built) co_return std::optional<SnetFrame>();
    // Only complete frames are cached. A partial one is still returned, but a later pass asks for
    // its tiles again and may get the missing ones. The store comes before the return because the
    // return moves the frame away.
    if ((*built)->complete) {
        std::unique_lock lock(state.cache_mutex);
        state.cache.store(key, (*built)->frame);
    }
    co_return std::optional<SnetFrame>(std::move((*built)->frame));
}

}  // namespace

asio::awaitable<Result<SnetFrame>> fetch_snet_frame(std::string base, SnetMode mode,
                                                    std::optional<std::vector<SnetTargetTime>> pushed_times,
                                                    std::shared_ptr<SnetClientState> state,
                                                    const SnetTaskContext& context, TaskControl& control) {
    // Works on a copy so that the lock is not held across the requests, and so that one station
    // list serves both the plan and the sampling even if the shared list changes meanwhile.
    std::vector<SnetStationSpec> stations;
    {
        std::shared_lock lock(state->stations_mutex);
        stations = state->stations;
    }
    if (stations.empty()) co_return fail(std::string(kSnetNoStations));

    std::vector<SnetTargetTime> times;
    if (pushed_times) {
        times = std::move(*pushed_times);
    } else {
        auto fetched = co_await fetch_snet_times(base, mode, context, control);
        if (!fetched) co_return std::move(fetched).take_error();
        times = std::move(*fetched);
    }
    auto plan = plan_snet_fetch(stations, times);
    if (!plan) co_return std::move(plan).take_error();

    // An error ends the search, while an empty result moves on to the next candidate. If the first
    // time has no tiles and the second yields a partial frame, the second is returned and the
    // third is not requested.
    for (const auto& candidate : plan->candidates) {
        auto frame = co_await fetch_snet_candidate(base, mode, candidate, *plan, stations, *state, context, control);
        if (!frame) co_return std::move(frame).take_error();
        if (*frame) co_return std::move(**frame);
    }
    co_return fail(std::string(kSnetNoRecentTile));
}

// ---------------------------------------------------------------------------
// The pass

namespace {

std::string tile_base_of(std::string_view tile_host) {
    while (tile_host.ends_with('/')) tile_host.remove_suffix(1);
    return std::string(tile_host) + std::string(kSnetTilePath);
}

// The push stream of `api_base`: the running one, or a new one in its place.
Result<std::shared_ptr<SnetPushHandle>> push_stream_for(SnetClientState& state, const std::string& api_base,
                                                        const std::shared_ptr<const SnetTaskContext>& context) {
    // Outlives the lock below, so a replaced handle is released, and its task possibly stopped,
    // after `push_mutex` is free.
    std::shared_ptr<SnetPushHandle> replaced;
    std::lock_guard lock(state.push_mutex);
    if (state.push && state.push->api_base() == api_base) return state.push;

    // Resolved before anything is spawned or swapped, so a failure leaves the former stream in its
    // slot.
    auto url = context->push_stream_url(api_base);
    if (!url) return std::move(url).take_error();
    // A new base starts with fresh state, so times pushed for the former base cannot reach its
    // passes.
    auto push = std::make_shared<SnetPushShared>();
    auto strand = new_task_strand();
    auto control = TaskControl::create(strand);
    // The stream coroutine takes its arguments by value and so owns them. It holds the shared
    // state and the control but not the handle, which would otherwise never be released.
    spawn_feed_task(strand, context->tracker, "run the S-Net push stream",
                    [url = *url, push, context, control] { return run_snet_push_stream(url, push, context, control); });
    replaced = std::exchange(state.push, std::make_shared<SnetPushHandle>(api_base, push, control));
    return state.push;
}

}  // namespace

asio::awaitable<Result<json>> run_snet_pass(std::string api_base_url, std::shared_ptr<SnetClientState> state,
                                            std::shared_ptr<const SnetTaskContext> context,
                                            std::shared_ptr<TaskControl> control) {
    auto api_base = validate_observation_api_base(api_base_url);
    if (!api_base) co_return std::move(api_base).take_error();
    const std::string tile_base = tile_base_of(context->tile_host);

    // This local reference keeps the stream running until the pass ends, even if the slot is
    // cleared or replaced in the meantime.
    auto handle = push_stream_for(*state, *api_base, context);
    if (!handle) co_return std::move(handle).take_error();
    SnetPushSnapshot snapshot;
    {
        std::lock_guard lock((*handle)->push()->mutex);
        snapshot = (*handle)->push()->state.take_for_pass();
    }

    // Holds the latest failure only. The direct attempt comes last, so when both fail its error is
    // reported and the server's is dropped.
    std::string last_error;
    for (auto& attempt : snet_pass_attempts(snapshot)) {
        const std::string& base = attempt.mode == SnetMode::server ? *api_base : tile_base;
        auto frame =
            co_await fetch_snet_frame(base, attempt.mode, std::move(attempt.pushed_times), state, *context, *control);
        if (!frame) {
            last_error = frame.error();
            continue;
        }
        // The lambda limits the lock to the check itself. A frame that was fetched but is refused
        // here counts as a failed attempt, so a refused server frame still leads to the tile host.
        Result<SnetFrame> checked = [&] {
            std::lock_guard lock(state->record_mutex);
            return state->record.check(*frame, utc_now_ms());
        }();
        if (!checked) {
            last_error = checked.error();
            continue;
        }
        co_return snet_frame_payload(*checked);
    }
    co_return fail(last_error);
}

}  // namespace quorvel::feeds
