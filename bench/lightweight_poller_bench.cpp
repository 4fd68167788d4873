// The evidence work of one worst-case poll pass against the pass period of 1 s:
// 132 active self-detected events, each with 2,048 station picks and a source
// history of 16 branches holding 4,096 picks, judged against 64 usable official
// revisions. Every official revision names the picks' own origin, and each
// event's competing source (12 s earlier) fits the picks as well, so every
// check runs through all its steps, branches included, and answers no at the
// last one: no search stops early at a second match.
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

const WorstPass& worst_pass() {
    static const WorstPass pass = [] {
        WorstPass p;
        p.now = utc_now_ms();
        test::ScenarioHypocentre source{35, 139, 10, p.now - 60'000};
        // 80-105 km: P times spread by more than 3 s, and S - P close to the 12 s
        // by which the competing source is earlier.
        const auto sites = test::picks_around(source, 2048, 80, 105);
        for (unsigned i = 0; i < 132; ++i) {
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
    }();
    return pass;
}

void BM_WorstCasePollPassEvidence(benchmark::State& state) {
    const auto& pass = worst_pass();
    std::size_t linked = 0;
    std::size_t checks = 0;
    for (auto _ : state) {
        linked = 0;
        checks = 0;
        for (std::size_t e = 0; e < pass.events.size(); ++e) {
            int matches = 0;
            for (const auto& official : pass.officials) {
                ++checks;
                if (!alerting::evaluate_self_eew_evidence(pass.events[e], &pass.evidence[e], pass.now, official))
                    continue;
                if (++matches == 2) break;
            }
            linked += matches == 1;
        }
        benchmark::DoNotOptimize(linked);
    }
    state.counters["linked"] = static_cast<double>(linked);
    state.counters["checks"] = static_cast<double>(checks);
    // 1 when the checks fail only at their last step: without its competing
    // source the first event links.
    auto without_competing = pass.evidence.front();
    without_competing.competingSource.reset();
    state.counters["fullPath"] = alerting::evaluate_self_eew_evidence(pass.events.front(), &without_competing,
                                                                     pass.now, pass.officials.front());
}
BENCHMARK(BM_WorstCasePollPassEvidence)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the pass period the work has to fit in.
void BM_WorstCasePollPassReference_PassPeriod(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1.0);
}
BENCHMARK(BM_WorstCasePollPassReference_PassPeriod)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
