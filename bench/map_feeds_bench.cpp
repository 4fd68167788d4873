// Feed hub publication cost with a NIED-sized payload (4 layers x 2,000 readings)
// for 1, 2, 6 and 12 subscribed windows:
// - time: the producer's whole publish call (manual time);
// - lock_max_us / lock_mean_us: how long other holders had to wait for the hub
//   lock per publication, measured by a probe thread that takes the lock in a loop;
// - vs_one_dump: the publish call against one plain serialisation of the payload;
// - lock_max_vs_dump / lock_mean_vs_dump: the lock waits against that serialisation;
// - envelope_bytes / payload_bytes: one envelope as sent, and the plain payload.
//
//   ./build/bench/quorvel_bench --benchmark_filter=Hub
//
// With several windows, glibc's heap trimming (returning freed megabytes and
// faulting them back in) can dominate the call time; run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 to see the hub's own cost.
// one_lock:1 runs the same publication inside a single locked section, for comparison.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/feed_merge.hpp"
#include "feeds/map_feeds.hpp"
#include "support/rfc3339.hpp"

namespace {

using nlohmann::json;
using namespace quorvel;
using namespace quorvel::feeds;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'704'067'200'000;
constexpr int kReadingsPerLayer = 2'000;

// Queues messages like the real shell does (the shared text, not a copy: the
// desktop shell writes each window's script on its main thread); they are
// dropped outside the timed part.
class QueueShell : public shell::Shell {
public:
    void post_to_channel(const std::string&, shell::ChannelId, std::string message_json) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::make_shared<const std::string>(std::move(message_json)));
    }
    void post_shared_numbered_to_channel(const std::string&, shell::ChannelId, std::uint64_t,
                                         shell::SharedText message_json) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(message_json));
    }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {}; }
    void drain() {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<shell::SharedText> queue_;
};

json layer_piece(const std::string& layer, int seed) {
    json readings = json::array();
    for (int i = 0; i < kReadingsPerLayer; ++i) {
        readings.push_back({{"color", "#3fa7ff"},
                            {"frameTime", format_rfc3339_ms(kNow)},
                            {"id", "N.STA" + std::to_string(i)},
                            {"intensity", 0.1 * ((i + seed) % 70)},
                            {"layer", layer},
                            {"pgaGal", 0.37 * ((i * 7 + seed) % 113)}});
    }
    json status = {{"error", nullptr},
                   {"failed", false},
                   {"frameTime", format_rfc3339_ms(kNow)},
                   {"layer", layer},
                   {"receivedNewFrame", true},
                   {"selectedSource", "lmoni"}};
    return {{"hasLayerFailures", false},
            {"latestFrameTime", format_rfc3339_ms(kNow)},
            {"layerStatuses", json::array({status})},
            {"readings", std::move(readings)},
            {"receivedNewFrame", true},
            {"requiresBrowserFallback", false}};
}

json full_payload(int seed) {
    json merged;
    for (auto layer : kNiedLayers) {
        merged = build_feed_payload("nied", merged, layer_piece(std::string(layer), seed), true);
    }
    return merged;
}

// Takes the hub lock in a loop and keeps the longest and the total wait.
class LockProbe {
public:
    explicit LockProbe(MapFeedHub& hub) : hub_(hub), thread_([this] { run(); }) {}
    ~LockProbe() {
        stop_ = true;
        thread_.join();
    }
    void reset() {
        max_ns_ = 0;
        total_ns_ = 0;
    }
    // Waits until a wait in progress has been recorded.
    void settle() {
        const auto seen = cycles_.load();
        while (cycles_.load() < seen + 2) std::this_thread::yield();
    }
    double max_us() const { return static_cast<double>(max_ns_.load()) / 1000.0; }
    double total_us() const { return static_cast<double>(total_ns_.load()) / 1000.0; }

private:
    void run() {
        while (!stop_) {
            auto start = Clock::now();
            hub_.with_state([](MapFeedHubState&) {});
            auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            if (waited > 2'000) {  // ignore the probe's own uncontended lock
                total_ns_ += waited;
                if (waited > max_ns_) max_ns_ = waited;
            }
            ++cycles_;
            std::this_thread::yield();
        }
    }
    MapFeedHub& hub_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> max_ns_{0};
    std::atomic<std::int64_t> total_ns_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::thread thread_;
};

struct Setup {
    std::shared_ptr<QueueShell> shell = std::make_shared<QueueShell>();
    MapFeedHub hub;
    // The reference: the whole publication inside one locked section.
    bool fully_locked = false;

    explicit Setup(int windows, bool fully_locked_publication = false) : fully_locked(fully_locked_publication) {
        hub.with_state([](MapFeedHubState& state) { state.options.nied_pga_enabled = true; });
        for (int w = 0; w < windows; ++w) {
            const std::string label = "window-" + std::to_string(w);
            FeedRequest request{"map", {"nied"}, {}, {}, true, {}, {}};
            (void)subscribe_map_feeds(hub, label, request, "__CHANNEL__:1", shell::Channel(shell, label, 1), kNow);
        }
    }

    void publish(json payload, bool merge) {
        if (fully_locked) {
            hub.with_state([&](MapFeedHubState& state) {
                publish_feed_update_locked(state, "nied", std::move(payload), new_feed_status(FeedHealth::ready),
                                           PublishMode{merge, {}}, kNow);
            });
            return;
        }
        hub.publish_feed_update("nied", std::move(payload), new_feed_status(FeedHealth::ready), PublishMode{merge, {}}, kNow);
    }

    // Frees every window's slot so the next publication is sent, not held back.
    void acknowledge_all() {
        hub.with_state([](MapFeedHubState& state) {
            for (auto& [label, channel] : state.channels) {
                if (channel.pending_feed_version) {
                    acknowledge_feed_locked(state, label, 1, *channel.pending_feed_version, 0);
                }
            }
        });
        shell->drain();
    }
};

double seconds_of_plain_dump(const json& payload) {
    constexpr int kRuns = 10;
    auto start = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i) bytes += payload.dump().size();
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(Clock::now() - start).count() / kRuns;
}

// Publishes `payloads` in turn, timing each call and the lock waits it causes.
// `ack_every`: the windows acknowledge after every n-th publication only, so that
// the publications between are held back and folded together.
void run_publications(benchmark::State& state, Setup& setup, const std::vector<json>& payloads, bool merge,
                      const json& reference, const FeedEntry& sample_envelope, int ack_every = 1) {
    const double dump_seconds = seconds_of_plain_dump(reference);
    LockProbe probe(setup.hub);
    double total_seconds = 0;
    double max_wait_us = 0;
    double total_wait_us = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        json payload = payloads[turn++ % payloads.size()];
        probe.reset();
        auto start = Clock::now();
        setup.publish(std::move(payload), merge);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        total_seconds += elapsed;
        probe.settle();
        max_wait_us = std::max(max_wait_us, probe.max_us());
        total_wait_us += probe.max_us();
        if (turn % static_cast<std::size_t>(ack_every) == 0) setup.acknowledge_all();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["lock_max_us"] = max_wait_us;
    state.counters["lock_mean_us"] = total_wait_us / iterations;
    state.counters["vs_one_dump"] = total_seconds / iterations / dump_seconds;
    state.counters["lock_max_vs_dump"] = max_wait_us / 1e6 / dump_seconds;
    state.counters["lock_mean_vs_dump"] = total_wait_us / iterations / 1e6 / dump_seconds;
    state.counters["envelope_bytes"] = static_cast<double>(write_feed_envelope(sample_envelope).size());
    state.counters["payload_bytes"] = static_cast<double>(reference.dump().size());
}

// A whole NIED value replacing the stored one; every window receives all of it.
void BM_HubPublishWholeNied(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)), state.range(1) == 1);
    const std::vector<json> payloads = {full_payload(1), full_payload(2)};
    FeedEntry sample{kNow, FeedHealth::ready, std::nullopt, "nied", make_feed_data(payloads[0]), 1, false};
    run_publications(state, setup, payloads, false, payloads[0], sample);
}
// windows: subscribed windows; one_lock: 1 = the whole publication in one locked section (reference).
BENCHMARK(BM_HubPublishWholeNied)
    ->ArgNames({"windows", "one_lock"})
    ->ArgsProduct({{1, 2, 6, 12}, {0, 1}})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

// One layer's 2,000 readings folded into the stored 8,000, as the NIED workers
// publish; windows receive the layer as a change.
void BM_HubPublishNiedLayer(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)), state.range(1) == 1);
    setup.publish(full_payload(0), true);
    setup.acknowledge_all();
    const std::vector<json> pieces = {layer_piece("surface", 1), layer_piece("surface", 2)};
    const json reference = full_payload(0);
    FeedEntry sample{kNow, FeedHealth::ready, std::nullopt, "nied", make_feed_data(pieces[0]), 1, true};
    run_publications(state, setup, pieces, true, reference, sample, state.range(2) == 1 ? 4 : 1);
}
// delayed_ack: 1 = windows acknowledge every fourth publication, so changes are folded while held back.
BENCHMARK(BM_HubPublishNiedLayer)
    ->ArgNames({"windows", "one_lock", "delayed_ack"})
    ->ArgsProduct({{1, 2, 6}, {0, 1}, {0, 1}})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same value again, six windows subscribed: compared, dropped, nothing sent.
void BM_HubPublishUnchanged(benchmark::State& state) {
    const bool merge = state.range(0) == 1;
    Setup setup(6);
    setup.publish(full_payload(1), merge);
    setup.acknowledge_all();
    const std::uint64_t version = setup.hub.copy_feed_entry("nied")->version;
    const std::vector<json> payloads = {merge ? layer_piece("surface", 1) : full_payload(1)};
    const json reference = full_payload(1);
    FeedEntry sample{kNow, FeedHealth::ready, std::nullopt, "nied", make_feed_data(payloads[0]), 1, merge};
    run_publications(state, setup, payloads, merge, reference, sample);
    if (setup.hub.copy_feed_entry("nied")->version != version) state.SkipWithError("an unchanged value was stored");
}
BENCHMARK(BM_HubPublishUnchanged)->ArgName("layer")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The reference: one compact serialisation of the whole NIED value.
void BM_HubPlainSerialisation(benchmark::State& state) {
    const json payload = full_payload(1);
    for (auto _ : state) benchmark::DoNotOptimize(payload.dump());
    state.counters["payload_bytes"] = static_cast<double>(payload.dump().size());
}
BENCHMARK(BM_HubPlainSerialisation)->Unit(benchmark::kMicrosecond);

}  // namespace
