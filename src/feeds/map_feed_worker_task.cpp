/*
 * Runs the feed workers as coroutines, each polling one source or one NIED layer and publishing
 * into a shared hub. spawn_map_feed_workers builds the shared contexts and starts one
 * MapFeedWorker per entry of kMapFeedWorkers. In each cycle a worker asks its MapFeedSchedule for
 * a plan, applies it, runs the matching pass if one is due, and hands the resulting publication to
 * the blocking pool. The hub and HTTP client are common to the workers, while the schedule, NIED
 * cache and S-Net state belong to one worker.
 */
#include "feeds/map_feed_worker_task.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "feeds/feed_async.hpp"
#include "feeds/nied_task.hpp"
#include "feeds/observation_feeds.hpp"
#include "feeds/snet_push.hpp"
#include "feeds/snet_task.hpp"
#include "support/clock.hpp"
#include "support/endpoints.hpp"
#include "support/logger.hpp"

namespace quorvel::feeds {

namespace asio = boost::asio;
using nlohmann::json;

// The S-Net push stream address and reconnect delay are not taken from the table; they keep the
// defaults of the settings type.
MapFeedWorkerSettings MapFeedWorkerSettings::from_endpoints() {
    const auto& table = endpoints();
    MapFeedWorkerSettings settings;
    settings.palert_url = table.url("palert");
    settings.nied_lmoni_base = table.url("nied-lmoni");
    settings.nied_kmoni_base = table.url("nied-kmoni");
    settings.snet_tile_host = table.url("snet-tiles");
    settings.ca_file = table.ca_file();
    return settings;
}

namespace {

constexpr Logger kWorkerLog{"feeds"};

// The payload matters only for PassOutcome::payload; the other outcomes carry null.
struct PassResult {
    PassOutcome outcome = PassOutcome::failure;
    json payload;
};

PassResult pass_failure() { return PassResult{PassOutcome::failure, nullptr}; }

// What every worker shares.
struct WorkerShared {
    std::shared_ptr<MapFeedHub> hub;
    std::shared_ptr<HttpClient> http;
    std::string palert_url;
    NiedTaskContext nied;
    std::shared_ptr<const SnetTaskContext> snet;
};

HttpRequest to_http_request(ObservationRequest request) {
    HttpRequest http;
    http.method = std::move(request.method);
    http.url = std::move(request.url);
    for (auto& header : request.headers) http.headers.push_back({std::move(header.name), std::move(header.value)});
    http.body = std::move(request.body);
    http.timeout = request.timeout;
    // Connecting may not outlast the whole request: if the client default were 10 s and the
    // request allowed 4 s, the connect limit becomes 4 s.
    http.connect_timeout = std::min(http.connect_timeout, request.timeout);
    http.max_body_bytes = request.max_body_bytes;
    return http;
}

// ---------------------------------------------------------------------------
// KMA PEWS and P-Alert passes

asio::awaitable<PassResult> fetch_kma_pews_snapshot(HttpClient& http, const std::string& api_base_url,
                                                    const std::optional<std::string>& validator,
                                                    TaskControl& control) {
    // An unusable base address ends as an ordinary failure outcome, so the schedule still sets a
    // retry time.
    auto base = validate_observation_api_base(api_base_url);
    if (!base) co_return pass_failure();
    auto request = kma_pews_request(*base, validator);
    if (!request) co_return pass_failure();
    auto response = co_await async_send(http, to_http_request(std::move(*request)), control.cancel_token());
    if (!response) co_return pass_failure();
    // The shared pointer keeps the body alive for the pool thread and lets the closure be copied
    // without copying the body.
    auto shared = std::make_shared<HttpResponse>(std::move(*response));
    auto read = [shared] { return read_kma_pews_answer(shared->status, shared->body); };
    auto answer = co_await on_blocking_pool<Result<std::optional<json>>>(read);
    // The answer is nested: the outer level is empty when the pool gave no value, the next when
    // reading failed, and the innermost when the upstream had nothing new. Only that last case is
    // "unchanged"; mixing up the levels would report a failure as unchanged.
    if (!answer || !*answer) co_return pass_failure();
    if (!**answer) co_return PassResult{PassOutcome::unchanged, nullptr};
    co_return PassResult{PassOutcome::payload, std::move(***answer)};
}

// Unlike the KMA pass this one sends no validator and has no unchanged outcome, so it ends in a
// payload or a failure.
asio::awaitable<PassResult> fetch_palert_frame(HttpClient& http, const std::string& endpoint_url, TaskControl& control) {
    auto request = palert_request(endpoint_url);
    if (!request) co_return pass_failure();
    auto response = co_await async_send(http, to_http_request(std::move(*request)), control.cancel_token());
    if (!response) co_return pass_failure();
    auto shared = std::make_shared<HttpResponse>(std::move(*response));
    // The clock is read on the pool thread when the body is parsed, not when the request was sent.
    auto read = [shared] { return read_palert_answer(shared->status, shared->body, utc_now_ms()); };
    auto answer = co_await on_blocking_pool<Result<json>>(read);
    if (!answer || !*answer) co_return pass_failure();
    co_return PassResult{PassOutcome::payload, std::move(**answer)};
}

// ---------------------------------------------------------------------------
// One worker

class MapFeedWorker {
public:
    // The cache and S-Net state start without station lists; the first plan that reports
    // options_changed replaces both.
    MapFeedWorker(std::shared_ptr<WorkerShared> shared, MapFeedWorkerSpec spec, std::shared_ptr<TaskControl> control)
        : shared_(std::move(shared)),
          control_(std::move(control)),
          source_(spec.source),
          schedule_(std::string(spec.source), std::string(spec.layer)),
          nied_cache_(new_nied_worker_cache()),
          snet_state_(new_snet_client_state()) {}

    // Loops until the control's sleep returns false, then releases the push stream and route
    // clients. An exception from one cycle is logged and does not end the worker.
    asio::awaitable<void> run() {
        while (co_await control_->sleep(kMapFeedCycleSleep)) {
            bool failed = false;
            try {
                co_await run_cycle();
            } catch (const std::exception& error) {
                kWorkerLog.line("failed to run the map feed worker " + source_ + ": " + error.what());
                failed = true;
            }
            // co_await is not allowed inside a catch handler, so the handler only sets a flag and
            // the extra pause happens here. With the cycle sleep, a failing worker retries after
            // about 1.1 s.
            if (failed && !co_await control_->sleep(kMapFeedIdleSleep)) break;
        }
        snet_state_->stop_push_stream();
        nied_cache_->clear_route_clients();
    }

private:
    asio::awaitable<void> run_cycle() {
        MapFeedHub& hub = *shared_->hub;
        if (!hub.source_has_subscribers(source_)) {
            // No options are needed, because an idle plan never sets options_changed.
            apply(schedule_.idle(), nullptr);
            co_await control_->sleep(kMapFeedIdleSleep);
            co_return;
        }
        // This local copy lives in the coroutine frame, so the reference passed to run_pass stays
        // valid across its suspensions.
        const FeedOptions options = hub.read_feed_options();
        const WorkerOptionsView view{!options.api_base_url.empty(), options.nied_pga_enabled, options.generation};
        std::function<bool()> push_notice;
        // The closure shares ownership of the current S-Net state instead of reaching it through
        // the member.
        if (source_ == "snet") push_notice = [state = snet_state_] { return state->take_push_notice(); };
        const CyclePlan plan = schedule_.plan_cycle(view, utc_now_ms(), push_notice);
        // The plan is applied before the action is tested, since a gated plan also has to empty
        // the route-client table.
        apply(plan, &options);
        if (plan.action != CycleAction::fetch) co_return;

        hub.count_request(source_);
        // The clock is read again right before the pass, because successful S-Net and NIED passes
        // are spaced from this moment.
        schedule_.pass_started(utc_now_ms());
        PassResult result = co_await run_pass(options);
        // A pass cut short by a stop must not be published as a request failure.
        if (control_->stopped()) co_return;
        auto publication = publication_of(std::move(result));
        if (!publication) co_return;
        // Merging a NIED piece into the stored value takes milliseconds: not on the I/O threads.
        auto publish = [hub = shared_->hub, source = source_, publication = std::move(*publication)]() mutable {
            // The moves empty the captured publication, so the closure works for one call only.
            // run_cycle awaits it, which keeps this worker's updates in order.
            hub->publish_feed_update(source, std::move(publication.payload), std::move(publication.status),
                                     publication.mode);
            return true;
        };
        (void)co_await on_blocking_pool<bool>(publish);
    }

    struct Publication {
        json payload;
        FeedStatus status;
        PublishMode mode;
    };

    // Clearing comes before replacing, so both act on the old objects. The options pointer may be
    // null when the plan does not rebuild state.
    void apply(const CyclePlan& plan, const FeedOptions* options) {
        if (plan.clear_route_table) nied_cache_->clear_route_clients();
        if (plan.stop_push_stream) snet_state_->stop_push_stream();
        if (plan.options_changed && options) {
            // The old states go with their route clients and push stream.
            nied_cache_ = new_nied_worker_cache(options->nied_stations);
            snet_state_ = new_snet_client_state(options->snet_stations);
        }
    }

    // Picks the pass by source name; anything other than "palert", "nied" or "snet" falls through
    // to the KMA pass.
    asio::awaitable<PassResult> run_pass(const FeedOptions& options) {
        if (source_ == "palert") co_return co_await fetch_palert_frame(*shared_->http, shared_->palert_url, *control_);
        if (source_ == "nied") {
            // On a fetch, plan_cycle has just recorded the generation of these options, so the
            // pass receives matching values.
            NiedPassInputs inputs{options.api_base_url, options.nied_source, schedule_.layer(), nied_cache_,
                                  shared_->hub, schedule_.seen_generation()};
            co_return to_pass_result(co_await run_nied_pass(std::move(inputs), shared_->nied, control_));
        }
        if (source_ == "snet") {
            co_return to_pass_result(
                co_await run_snet_pass(options.api_base_url, snet_state_, shared_->snet, control_));
        }
        co_return co_await fetch_kma_pews_snapshot(*shared_->http, options.api_base_url, schedule_.kma_validator(),
                                                   *control_);
    }

    // The error detail is dropped here, and an unchanged outcome cannot arise for NIED or S-Net.
    static PassResult to_pass_result(Result<json> payload) {
        if (!payload) return pass_failure();
        return PassResult{PassOutcome::payload, std::move(*payload)};
    }

    // What the pass gives the hub; none when it is dropped.
    std::optional<Publication> publication_of(PassResult result) {
        MapFeedHub& hub = *shared_->hub;
        // The generation is read again after the pass. If it went from 4 to 5 meanwhile,
        // pass_finished refuses the result and the next plan_cycle that reaches its generation
        // check starts afresh with 5.
        const std::uint64_t generation =
            hub.with_state([](MapFeedHubState& state) { return state.options.generation; });
        const bool layer_failures = payload_has_layer_failures(result.payload);
        if (!schedule_.pass_finished(result.outcome, layer_failures, generation, utc_now_ms())) return std::nullopt;

        const PublishFlags flags = schedule_.publish_flags(result.outcome);
        // The generation travels with the publication, so the hub can also notice a change between
        // this point and the publish on the pool.
        const PublishMode mode{flags.merge, flags.generation};
        WorkerStatus status;
        switch (result.outcome) {
            case PassOutcome::unchanged: {
                auto entry = hub.copy_feed_entry(source_);
                // Nothing is published without an entry, yet the due time has already moved, so
                // the worker still waits its normal interval.
                if (!entry) return std::nullopt;
                status = schedule_.unchanged_status(entry->frame_time, utc_now_ms());
                result.payload = nullptr;
                break;
            }
            case PassOutcome::failure:
                status = MapFeedSchedule::failure_status(hub.stored_frame_time(source_));
                result.payload = nullptr;
                break;
            // take_payload edits the JSON in place, so it has to run before the payload is moved
            // into the publication.
            case PassOutcome::payload: status = schedule_.take_payload(result.payload, utc_now_ms()); break;
        }
        return Publication{std::move(result.payload),
                           new_feed_status(status.status, std::move(status.reason), status.frame_time),
                           mode};
    }

    std::shared_ptr<WorkerShared> shared_;
    std::shared_ptr<TaskControl> control_;
    std::string source_;
    MapFeedSchedule schedule_;
    // Passes receive their own shared pointers to this cache and the S-Net state, so replacing the
    // members does not destroy an object a pass still holds.
    std::shared_ptr<NiedWorkerCache> nied_cache_;
    std::shared_ptr<SnetClientState> snet_state_;
};

}  // namespace

std::shared_ptr<FeedTaskGroup> spawn_map_feed_workers(std::shared_ptr<MapFeedHub> hub,
                                                      std::shared_ptr<HttpClient> http,
                                                      MapFeedWorkerSettings settings) {
    auto group = std::make_shared<FeedTaskGroup>();

    auto snet = std::make_shared<SnetTaskContext>();
    snet->http = http;
    snet->tile_host = settings.snet_tile_host;
    snet->ca_file = settings.ca_file;
    snet->push_reconnect_delay = settings.snet_push_reconnect_delay;
    // When no address is set, the context keeps its own default.
    if (settings.snet_push_stream_url) snet->push_stream_url = settings.snet_push_stream_url;
    snet->tracker = group->tracker();

    auto shared = std::make_shared<WorkerShared>();
    shared->hub = std::move(hub);
    shared->http = std::move(http);
    shared->palert_url = settings.palert_url;
    // Taken from shared->http because the http parameter has just been moved from; the S-Net
    // context copied it earlier for the same reason.
    shared->nied.http = shared->http;
    shared->nied.route_bases = {settings.nied_lmoni_base, settings.nied_kmoni_base};
    shared->nied.tracker = group->tracker();
    shared->snet = std::move(snet);

    for (const auto& spec : kMapFeedWorkers) {
        // Each worker gets its own strand, so its coroutine steps do not overlap and the schedule
        // needs no lock, while different workers can still run in parallel.
        auto strand = new_task_strand();
        auto control = TaskControl::create(strand);
        // The control joins the group before the task starts, so the group already knows it when
        // the worker first runs.
        group->add(control);
        auto worker = std::make_shared<MapFeedWorker>(shared, spec, control);
        const std::string action = "run the map feed worker " + std::string(spec.source);
        // The closure owns the worker, because run uses its members after every suspension and the
        // local pointer is gone once this iteration ends.
        spawn_feed_task(strand, group->tracker(), action, [worker] { return worker->run(); });
    }
    return group;
}

}  // namespace quorvel::feeds
