// The cost of one command call's road before the command's own work: reading the
// page's argument text strictly, the permission check and the name match.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"
#include "shell/permissions.hpp"
#include "support/json_read.hpp"

namespace {

using namespace quorvel;

// Three independent benchmarks, each of which prepares its input before the timed loop. Two parse
// the same argument text, once with the strict reader and once with plain nlohmann::json, so the
// gap between their times is the price of strictness. The third times lookups in a permission
// table that is built once and then only read.
void StrictParseOfSubscriptionArguments(benchmark::State& state) {
    std::string text =
        R"({"request":{"consumerId":"map-main","sources":["nied","snet","kma","trem","palert","catalogue","eew"],)"
        R"("niedSource":"lmoni","apiBaseUrl":"https://api.example/","niedPgaEnabled":true,"niedStations":[],)"
        R"("snetStations":[]},"onUpdate":"__CHANNEL__:12"})";
    for (auto _ : state) benchmark::DoNotOptimize(json_read::parse_strict(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictParseOfSubscriptionArguments);

void PlainParseOfSubscriptionArguments(benchmark::State& state) {
    // Keep this text byte for byte equal to the strict benchmark's, or the two times and byte
    // rates no longer compare.
    std::string text =
        R"({"request":{"consumerId":"map-main","sources":["nied","snet","kma","trem","palert","catalogue","eew"],)"
        R"("niedSource":"lmoni","apiBaseUrl":"https://api.example/","niedPgaEnabled":true,"niedStations":[],)"
        R"("snetStations":[]},"onUpdate":"__CHANNEL__:12"})";
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PlainParseOfSubscriptionArguments);

void PermissionCheckAndNameMatch(benchmark::State& state) {
    auto table = shell::PermissionTable::build(app::registered_command_names(), {});
    const std::string command = "save_app_preferences";
    // One iteration makes two lookups, one per window label, so the reported time covers both;
    // building the table stays outside.
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.allows_command(command, "settings"));
        benchmark::DoNotOptimize(table.allows_command(command, "main"));
    }
}
BENCHMARK(PermissionCheckAndNameMatch);

}  // namespace
