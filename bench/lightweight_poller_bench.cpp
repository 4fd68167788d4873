// The evidence work of one worst-case poll pass against the pass period of 1 s:
// 132 active self-detected events, each with 2,048 station picks and a source
// history of 16 branches holding 4,096 picks, judged against 64 usable official
// revisions. Every official revision names the picks' own origin, and each
// event's competing source (12 s earlier) fits the picks as well, so every
// check runs through all its steps, branches included, and answers no at the
// last one: no search stops early at a second match.
//
// The pass runs its checks together (`matching_official_revisions`), which
// works out each official revision's distances and travel times once per
// station position. The 132 events here share their 2,048 stations, as events of
// one station network do; the second benchmark gives every event stations of
// its own (270,336 positions), the case where nothing is shared between events.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "alerting/official_evidence.hpp"
#include "fakes/eew_scenario.hpp"
#include "support/clock.hpp"

namespace {

using namespace quorvel;

struct WorstPass {
    std::int64_t now = 0;
    std::vector<alerting::Event> events;
    std::vector<alerting::Evidence> evidence;
    std::vector<alerting::WarningRevision> officials;
};

WorstPass build_worst_pass(bool stations_per_event) {
    WorstPass p;
    p.now = utc_now_ms();
    test::ScenarioHypocentre source{35, 139, 10, p.now - 60'000};
    // 80-105 km: P times spread by more than 3 s, and S - P close to the 12 s
    // by which the competing source is earlier.
    const auto shared_sites = test::picks_around(source, 2048, 80, 105);
    for (unsigned i = 0; i < 132; ++i) {
        auto sites = shared_sites;
        if (stations_per_event) {
            // Positions of its own (about a metre from one event to the next), picked at the
            // same times: the checks' answers stay those of the shared layout.
            for (auto& site : sites) site.longitude += 1e-5 * (i + 1);
        }
        auto event = test::self_event(test::scenario_event_id(i + 1), 1, source, p.now);
        auto evidence = test::evidence_for(event, sites, p.now);
        evidence.competingSource = alerting::CompetingSource{
            source.latitude, source.longitude, static_cast<double>(source.originAtMs - 12'000), source.depthKm};
        for (unsigned b = 0; b < 16; ++b) {
            // Every 8th station: all round the epicentre, so that each branch is
            // judged to its end (it fits worse than the official origin).
            std::vector<alerting::Site> branch_sites;
            for (unsigned j = 0; j < 256; ++j) branch_sites.push_back(sites[b % 8 + 8 * j]);
            evidence.sourceHistory->branches.push_back(
                {"branch-" + std::to_string(b), b + 1,
                 alerting::CompetingSource{source.latitude + 0.2, source.longitude,
                                           static_cast<double>(source.originAtMs - 20'000), source.depthKm},
                 std::move(branch_sites)});
        }
        p.events.push_back(std::move(event));
        p.evidence.push_back(std::move(evidence));
    }
    for (unsigned k = 0; k < 64; ++k)
        p.officials.push_back(test::official_revision(source, "202601011200" + std::to_string(10 + k)));
    return p;
}

// What the pass's link step does: every active event against the official list,
// each search stopping at its second match.
void run_worst_pass(benchmark::State& state, const WorstPass& pass) {
    std::vector<alerting::EvidenceCase> cases;
    for (std::size_t e = 0; e < pass.events.size(); ++e) cases.push_back({&pass.events[e], &pass.evidence[e]});
    std::vector<const alerting::WarningRevision*> officials;
    for (const auto& official : pass.officials) officials.push_back(&official);
    std::size_t linked = 0;
    for (auto _ : state) {
        const auto matches = alerting::matching_official_revisions(cases, officials, pass.now, 2);
        linked = 0;
        for (const auto& matched : matches) linked += matched.size() == 1;
        benchmark::DoNotOptimize(linked);
    }
    state.counters["linked"] = static_cast<double>(linked);
    state.counters["checks"] = static_cast<double>(cases.size() * officials.size());
    // 1 when the checks fail only at their last step: without its competing
    // source the first event links.
    auto without_competing = pass.evidence.front();
    without_competing.competingSource.reset();
    state.counters["fullPath"] = alerting::evaluate_self_eew_evidence(pass.events.front(), &without_competing,
                                                                     pass.now, pass.officials.front());
}

void BM_WorstCasePollPassEvidence(benchmark::State& state) {
    static const WorstPass pass = build_worst_pass(false);
    run_worst_pass(state, pass);
}
BENCHMARK(BM_WorstCasePollPassEvidence)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WorstCasePollPassEvidence_StationsPerEvent(benchmark::State& state) {
    static const WorstPass pass = build_worst_pass(true);
    run_worst_pass(state, pass);
}
BENCHMARK(BM_WorstCasePollPassEvidence_StationsPerEvent)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the pass period the work has to fit in.
void BM_WorstCasePollPassReference_PassPeriod(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1.0);
}
BENCHMARK(BM_WorstCasePollPassReference_PassPeriod)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

