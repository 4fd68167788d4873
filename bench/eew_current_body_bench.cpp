// One current-events reply of the maker's EEW service at its cap: a combined
// body of 3,500,000 bytes at most (132 self-detected events, each with the
// station picks of its evidence), fetched over TLS from the fake service on
// 127.0.0.1, read within the cap, parsed strictly and taken apart into the
// snapshot and the checked association, as the background poller does once
// per pass. Against it: nlohmann::json::parse of the same text alone, in
// memory. Numbers, not assertions; the counters give the body's size, the
// events and evidence sites it holds and whether the reply read whole.
//   ./build/bench/quorvel_bench --benchmark_filter=EewCurrentBody
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_poller.hpp"
#include "fakes/eew_scenario.hpp"
#include "fakes/eew_service.hpp"
#include "fakes/test_ca.hpp"
#include "platform/http_client.hpp"
#include "support/clock.hpp"
#include "support/json_read.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

struct LargestReply {
    std::int64_t now = 0;
    std::shared_ptr<const std::string> text;
    std::size_t sites = 0;
};

std::string reply_with_sites(const test::ScenarioHypocentre& source, std::size_t per_event, std::int64_t now) {
    const auto picks = test::picks_around(source, per_event, 40, 300);
    std::vector<alerting::Event> events;
    std::vector<alerting::Evidence> evidence;
    for (unsigned i = 0; i < alerting::kEewSnapshotEventLimit; ++i) {
        events.push_back(test::self_event(test::scenario_event_id(i + 1), 3, source, now));
        evidence.push_back(test::evidence_for(events.back(), picks, now));
    }
    return test::combined_reply_text(events, evidence, now);
}

// The most evidence sites per event whose combined reply still fits the cap.
LargestReply largest_reply() {
    LargestReply reply;
    reply.now = utc_now_ms();
    const test::ScenarioHypocentre source{38.2, 142.0, 40, reply.now - 9'000};
    const auto fits = [&](std::size_t per_event) {
        return reply_with_sites(source, per_event, reply.now).size() <= alerting::kEewCurrentBodyCap;
    };
    std::size_t per_event = 1;
    while (fits(per_event * 2)) per_event *= 2;
    for (std::size_t step = per_event / 2; step >= 1; step /= 2) {
        if (fits(per_event + step)) per_event += step;
    }
    reply.text = std::make_shared<const std::string>(reply_with_sites(source, per_event, reply.now));
    reply.sites = per_event * alerting::kEewSnapshotEventLimit;
    return reply;
}

const LargestReply& shared_reply() {
    static const LargestReply reply = largest_reply();
    return reply;
}

void count_reply(benchmark::State& state, const LargestReply& reply) {
    state.counters["body_bytes"] = static_cast<double>(reply.text->size());
    state.counters["events"] = static_cast<double>(alerting::kEewSnapshotEventLimit);
    state.counters["sites"] = static_cast<double>(reply.sites);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.text->size()));
}

void BM_EewCurrentBody_FetchReadAndCheck(benchmark::State& state) {
    const auto& reply = shared_reply();
    test::FakeEewService eew;
    eew.serve_current(test::eew_json_answer(reply.text));
    HttpClient client(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
    const alerting::EewRequest request{eew.origin() + std::string(alerting::kEewCurrentPath), true, 30'000ms,
                                       alerting::kEewCurrentBodyCap};
    bool whole = true;
    for (auto _ : state) {
        auto body = alerting::fetch_eew_body(client, request);
        if (!body) {
            state.SkipWithError(body.error().c_str());
            return;
        }
        auto parsed = json_read::parse_strict(*body);
        if (!parsed) {
            state.SkipWithError("the reply is not one strict JSON document");
            return;
        }
        auto taken = alerting::read_eew_current_reply(std::move(parsed).value(), static_cast<double>(reply.now));
        whole = whole && taken.combined && taken.snapshot && taken.association &&
                taken.snapshot->events.size() == alerting::kEewSnapshotEventLimit;
        benchmark::DoNotOptimize(taken);
    }
    count_reply(state, reply);
    state.counters["read_whole"] = whole ? 1 : 0;
}
BENCHMARK(BM_EewCurrentBody_FetchReadAndCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EewCurrentBody_ReferenceJsonParse(benchmark::State& state) {
    const auto& reply = shared_reply();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(*reply.text);
        benchmark::DoNotOptimize(parsed);
    }
    count_reply(state, reply);
}
BENCHMARK(BM_EewCurrentBody_ReferenceJsonParse)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
