/*
 * Keeps fetch tasks running in the background for each source and layer, and lets a pass take the
 * best picture they have gathered. Fetchers write into the shared route state, while
 * run_nied_route_client polls it and compares its pick with the reading tables. run_nied_pass then
 * samples a new frame off the coroutine, updates the tables and publishes before it returns its
 * summary. One mutex guards the cache and another the route state; this code locks them one after
 * the other, never nested, and releases both before it awaits.
 */
#include "feeds/nied_task.hpp"

#include <nlohmann/json.hpp>

#include "support/clock.hpp"
#include "support/image_decode.hpp"

namespace quorvel::feeds {

namespace asio = boost::asio;
using nlohmann::json;

// Stopping does not wait for the tasks. They own the shared state through their own pointers, so a
// turn still in progress can end after the client is gone.
NiedRouteClient::~NiedRouteClient() {
    for (const auto& fetcher : fetchers_) fetcher->stop();
}

// The swapped-out map is declared outside the locked block, so the clients are destroyed, and
// their fetchers stopped, only after the mutex is released.
void NiedWorkerCache::clear_route_clients() {
    std::unordered_map<std::string, std::shared_ptr<NiedRouteClient>> released;
    {
        std::lock_guard lock(mutex);
        released.swap(route_clients);
    }
}

std::shared_ptr<NiedWorkerCache> new_nied_worker_cache(std::vector<NiedStationSpec> stations) {
    auto cache = std::make_shared<NiedWorkerCache>();
    cache->stations = std::move(stations);
    return cache;
}

// ---------------------------------------------------------------------------
// Route fetch task

namespace {

HttpRequest nied_picture_request(const std::string& base_url, const std::string& layer, std::int64_t picture_time_ms) {
    HttpRequest request;
    request.url = nied_picture_url(base_url, layer, picture_time_ms);
    request.headers.push_back({"accept", "image/gif"});
    request.timeout = std::chrono::milliseconds(kNiedRequestTimeoutMs);
    request.connect_timeout = std::chrono::milliseconds(kNiedRequestTimeoutMs);
    // A redirect is not followed, so its status reaches the turn logic instead of a picture from
    // another address.
    request.follow_redirects = false;
    request.max_body_bytes = kNiedPictureByteLimit;
    return request;
}

// The bytes and the decoded form come from the same checked response, so they always describe the
// same picture.
struct FetchedPicture {
    NiedPictureBytes bytes;
    std::int64_t picture_time_ms = 0;
    NiedDecodedPicture decoded;
};

// One turn: the picture of the newest second the route serves (stepping back
// on 404 down to now-4 s), fresh and checked; none when the turn failed.
asio::awaitable<std::optional<FetchedPicture>> fetch_nied_turn(const std::string& layer, const std::string& base_url,
                                                               HttpClient& http, TaskControl& control) {
    // The start time is read once, so stepping back counts from a fixed second even when the
    // requests take long.
    NiedFetchTurn turn(utc_now_ms());
    for (;;) {
        auto response = co_await async_send(http, nied_picture_request(base_url, layer, turn.picture_time_ms()),
                                            control.cancel_token());
        // A stop can arrive during the request, so it is checked again before the response is
        // used.
        if (!response || control.stopped()) co_return std::nullopt;
        // Inside the switch, continue restarts the request loop with the earlier second, while
        // break only leaves the switch and goes on to the body.
        switch (turn.on_status(static_cast<int>(response->status))) {
            case NiedFetchTurn::Next::step_back: continue;
            case NiedFetchTurn::Next::failed: co_return std::nullopt;
            case NiedFetchTurn::Next::read_body: break;
        }
        if (!nied_body_within_limit(response->body.size())) co_return std::nullopt;
        const std::int64_t picture_time = turn.picture_time_ms();
        // The clock is read again because stepping back and downloading take time, and the picture
        // may have aged past the limit meanwhile.
        if (!nied_picture_fresh(picture_time, utc_now_ms())) co_return std::nullopt;
        // The body moves into a shared buffer so that the pool job can hold it by pointer, and the
        // same bytes can be returned without another copy.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(response->body.begin(), response->body.end());
        // The check's decoding is kept: sampling the frame later decodes nothing.
        auto check = [bytes]() -> NiedDecodedPicture {
            auto checked = check_nied_gif(*bytes);
            return checked ? std::move(*checked) : nullptr;
        };
        auto checked = co_await on_blocking_pool<NiedDecodedPicture>(check);
        // The outer result is empty when the pool job itself failed, the inner one when the
        // picture did not pass the check. Both end the turn as a failure.
        if (!checked || !*checked) co_return std::nullopt;
        co_return FetchedPicture{std::move(bytes), picture_time, std::move(*checked)};
    }
}

}  // namespace

// The arguments are taken by value so the coroutine owns them across its awaits; the references it
// passes to fetch_nied_turn stay valid for the same reason.
asio::awaitable<void> run_nied_route_fetcher(std::string layer, std::size_t route_index, std::string base_url,
                                             std::shared_ptr<HttpClient> http, std::shared_ptr<NiedRouteShared> shared,
                                             std::shared_ptr<TaskControl> control) {
    while (!control->stopped()) {
        // Turn length uses the monotonic clock, so a change of the system time cannot distort the
        // pause.
        const std::int64_t turn_start = monotonic_ms();
        auto picture = co_await fetch_nied_turn(layer, base_url, *http, *control);
        // A turn cut short by a stop also yields no picture. Leaving here keeps it from being
        // recorded as a failure of the route.
        if (control->stopped()) break;
        {
            std::lock_guard lock(shared->mutex);
            if (picture) {
                shared->state.record_picture(route_index, std::move(picture->bytes), picture->picture_time_ms,
                                             utc_now_ms(), std::move(picture->decoded));
            } else {
                shared->state.record_failure(route_index);
            }
        }
        // The time spent fetching goes into the pause calculation. Without a positive pause the
        // next turn starts at once, and a sleep that reports false ends the task.
        const std::int64_t pause = nied_turn_sleep_ms(monotonic_ms() - turn_start);
        if (pause > 0 && !co_await control->sleep(std::chrono::milliseconds(pause))) break;
    }
}

// ---------------------------------------------------------------------------
// Route client

namespace {

// A skipped route does not shift the numbering: each fetcher keeps its route's own index, which
// selects its base URL and its slot in the shared state. Each fetcher also gets its own strand and
// control.
std::shared_ptr<NiedRouteClient> start_nied_route_client(const std::string& nied_source, const std::string& layer,
                                                          const NiedTaskContext& context) {
    auto shared = std::make_shared<NiedRouteShared>();
    std::vector<std::shared_ptr<TaskControl>> fetchers;
    for (std::size_t index = 0; index < kNiedRouteCount; ++index) {
        if (!nied_route_allowed(nied_source, index)) continue;
        auto strand = new_task_strand();
        auto control = TaskControl::create(strand);
        fetchers.push_back(control);
        // The task copies what it needs and holds no reference to the context, since it outlives
        // the call that starts it.
        spawn_feed_task(strand, context.tracker, "fetch NIED pictures",
                        [layer, index, base = context.route_bases[index], http = context.http, shared, control] {
                            return run_nied_route_fetcher(layer, index, base, http, shared, control);
                        });
    }
    return std::make_shared<NiedRouteClient>(std::move(shared), std::move(fetchers));
}

}  // namespace

asio::awaitable<NiedRouteAnswer> run_nied_route_client(std::string nied_source, std::shared_ptr<NiedWorkerCache> cache,
                                                       std::string layer, const NiedTaskContext& context,
                                                       std::shared_ptr<TaskControl> control) {
    const std::string key = nied_source + ":" + layer;
    std::shared_ptr<NiedRouteShared> shared;
    {
        std::lock_guard lock(cache->mutex);
        // A missing key inserts a null pointer, which is filled under the same lock, so two passes
        // for one key cannot both start fetchers.
        auto& client = cache->route_clients[key];
        if (!client) client = start_nied_route_client(nied_source, layer, context);
        // This copy keeps the route state alive during the wait even if the cache releases the
        // client.
        shared = client->shared();
    }

    NiedFreshWait wait(monotonic_ms());
    std::optional<NiedRoutePick> pick;
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            // Picking uses wall-clock time because picture ages depend on it, while the waiting
            // limit uses the monotonic clock. A client that already has a usable picture answers
            // without sleeping.
            pick = shared->state.choose(utc_now_ms());
        }
        if (pick) break;
        // Running out of time and being stopped during the sleep give the same error, so the
        // caller cannot tell them apart.
        if (!wait.keep_waiting(monotonic_ms())) co_return fail(std::string(kNiedNoFreshImage));
        if (!co_await control->sleep(std::chrono::milliseconds(kNiedFreshPollMs)))
            co_return fail(std::string(kNiedNoFreshImage));
    }

    // The lock must cover both the lookup and the comparison, because route_entry points into the
    // table. There is no await after it, and the guard is gone before the caller resumes.
    std::lock_guard lock(cache->mutex);
    auto answer = nied_route_answer(*pick, cache->tables.route_entry(nied_source, layer));
    if (auto* frame = std::get_if<NiedFrame>(&answer)) co_return std::move(*frame);
    co_return std::get<NiedNotNew>(std::move(answer));
}

// ---------------------------------------------------------------------------
// The pass

namespace {

std::uint64_t options_generation(MapFeedHub& hub) {
    return hub.with_state([](MapFeedHubState& state) { return state.options.generation; });
}

void publish_new_frame(const NiedPassInputs& inputs, const NiedLayerPayload& payload,
                       const std::optional<std::string>& latest_frame_time) {
    // One clock reading serves both the health check and the publication, so they cannot disagree.
    // A stale frame is still published, but with an interrupted status.
    const std::int64_t now = utc_now_ms();
    const auto health = nied_payload_health(latest_frame_time, now);
    FeedStatus status = health.stale ? new_feed_status(FeedHealth::interrupted, "stale", health.frame_time_ms)
                                     : new_feed_status(FeedHealth::ready, std::nullopt, health.frame_time_ms);
    inputs.hub->publish_feed_update("nied", nied_layer_payload_json(payload), std::move(status),
                                    PublishMode{true, inputs.seen_generation}, now);
}

// Samples a new frame and publishes the stations that changed.
asio::awaitable<void> take_nied_frame(const NiedPassInputs& inputs, const std::vector<NiedStationSpec>& stations,
                                      NiedFrame frame, NiedPassState& pass) {
    const std::string& layer = inputs.layer;
    // This empties frame.picture; the frame's time and source remain usable below.
    auto picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame.picture));
    // The job runs on another thread, so it captures copies, including the station list, instead
    // of references to the caller's data.
    auto sample = [picture, decoded = frame.decoded, layer, stations] {
        // Pixels decoded during fetching are reused; the GIF bytes are decoded only when there are
        // none.
        return decoded ? sample_nied_pixels(*decoded, layer, stations) : sample_nied_image(*picture, layer, stations);
    };
    auto samples = co_await on_blocking_pool<Result<std::vector<NiedSample>>>(sample);
    // First the job as a whole failed, then below the sampling itself reported an error. Both
    // statuses carry the frame's time and source, which are known by now, unlike in a failed
    // request.
    if (!samples) {
        pass.add_failure(layer, frame.frame_time, frame.selected_source,
                         nied_sampling_task_error(layer, samples.error()));
        co_return;
    }
    if (!*samples) {
        pass.add_failure(layer, frame.frame_time, frame.selected_source, samples->error());
        co_return;
    }
    std::vector<NiedReading> readings;
    {
        std::lock_guard lock(inputs.cache->mutex);
        // Updates the last readings and the route table, so the next pass compares with this
        // frame. The lock ends before publishing.
        readings = inputs.cache->tables.process_samples(inputs.nied_source, layer, frame.frame_time,
                                                         frame.selected_source, **samples);
    }
    // The payload goes out even when no station changed, since it also carries the new frame time
    // and the layer status.
    auto payload = pass.add_new_frame(layer, frame.frame_time, frame.selected_source, std::move(readings));
    publish_new_frame(inputs, payload, pass.latest_frame_time());
}

}  // namespace

asio::awaitable<Result<json>> run_nied_pass(NiedPassInputs inputs, const NiedTaskContext& context,
                                            std::shared_ptr<TaskControl> control) {
    if (!is_nied_source(inputs.nied_source) || !is_nied_layer(inputs.layer)) {
        // The count of 1 only satisfies the station check, so the error can concern just the
        // source or the layer. Errors thus come in the order names, API base, empty station list.
        co_return check_nied_pass_inputs(inputs.nied_source, inputs.layer, 1).take_error();
    }
    if (auto base = validate_observation_api_base(inputs.api_base_url); !base) co_return std::move(base).take_error();
    std::vector<NiedStationSpec> stations;
    {
        std::lock_guard lock(inputs.cache->mutex);
        // The pass works on its own copy, because the lock cannot be held across the awaits that
        // follow.
        stations = inputs.cache->stations;
    }
    if (auto checked = check_nied_pass_inputs(inputs.nied_source, inputs.layer, stations.size()); !checked) {
        co_return std::move(checked).take_error();
    }

    NiedPassState pass;
    // Stays empty when the request throws; the failure is then already recorded and the block
    // below is skipped.
    std::optional<NiedRouteAnswer> answer;
    try {
        answer = co_await run_nied_route_client(inputs.nied_source, inputs.cache, inputs.layer, context, control);
    } catch (const std::exception& error) {
        pass.add_failure(inputs.layer, std::nullopt, std::nullopt, nied_request_task_error(inputs.layer, error.what()));
    }
    // If the options generation has moved on, a new frame is dropped without sampling or status:
    // the tables stay untouched and the final payload has no layer statuses.
    if (answer) {
        if (auto* failure = std::get_if<Error>(&*answer)) {
            pass.add_failure(inputs.layer, std::nullopt, std::nullopt, failure->message);
        } else if (auto* not_new = std::get_if<NiedNotNew>(&*answer)) {
            pass.add_not_new(inputs.layer, *not_new);
        } else if (options_generation(*inputs.hub) == inputs.seen_generation) {
            co_await take_nied_frame(inputs, stations, std::get<NiedFrame>(std::move(*answer)), pass);
        }
    }
    // Failures inside the pass are reported in the payload; the error result is kept for inputs
    // rejected before any request.
    co_return nied_layer_payload_json(pass.final_payload());
}

}  // namespace quorvel::feeds
