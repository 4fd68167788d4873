// The station commands that run on the blocking pool: the miniSEED replay, the
// search for stations on the home network and the reaction detector's step,
// with the detector's reset beside its step.

#include <exception>

#include <nlohmann/json.hpp>

#include "core/command_handlers.hpp"
#include "platform/service_browser.hpp"
#include "stations/station_discovery.hpp"
#include "stations/station_reaction_detector.hpp"
#include "stations/station_replay.hpp"
#include "support/json_read.hpp"

namespace quorvel::stations {
namespace {

// Stops at the first argument that fails, files first and then the four texts in the order listed,
// so the caller sees one error at a time.
Result<ReplayInput> read_replay_input(const app::Call& call) {
    ReplayInput input;
    auto files = call.record_arg("files", read_replay_files);
    if (!files) return std::move(files).take_error();
    input.files = std::move(files).value();
    // Pairs each argument name with the field it fills. The list compiles only while all four
    // fields share one type, so a field of another type needs its own read.
    for (auto [key, into] : {std::pair{"xml", &input.xml}, std::pair{"network", &input.network},
                             std::pair{"station", &input.station}, std::pair{"location", &input.location}}) {
        auto text = call.arg<std::string>(key);
        if (!text) return std::move(text).take_error();
        *into = std::move(text).value();
    }
    return input;
}

// All or nothing: the first bad sample rejects the whole batch, while an empty array gives an
// empty batch.
Result<std::vector<StationReactionSample>> read_reaction_samples(const app::Call& call) {
    auto value = call.arg<nlohmann::json>("samples");
    if (!value) return std::move(value).take_error();
    if (!value->is_array()) return fail(call.invalid_args("samples", json_read::invalid_type(*value, "a sequence")));
    // Checked before the reserve and the loop, so an oversized batch costs no per-sample work.
    if (value->size() > kMaxReactionBatch) return fail("station reaction batch too large");
    std::vector<StationReactionSample> samples;
    samples.reserve(value->size());
    for (const auto& item : *value) {
        auto sample = read_station_reaction_sample(item);
        if (!sample) return fail(call.invalid_args("samples", sample.error()));
        samples.push_back(std::move(sample).value());
    }
    return samples;
}

}  // namespace

app::Answer handle_decode_qwr_miniseed(app::Call& call) {
    auto input = read_replay_input(call);
    if (!input) return std::move(input).take_error();
    // Exceptions derived from std::exception become a failed answer here instead of leaving the
    // handler; ordinary failures come back through the Result.
    try {
        auto readings = run_qwr_replay(std::move(input).value());
        if (!readings) return std::move(readings).take_error();
        return app::AnswerValue::from_text(replay_answer_text(*readings));
    } catch (const std::exception& error) {
        return fail(std::string("offline miniSEED worker failed: ") + error.what());
    }
}

// Takes no arguments. Each call makes its own browser, which lives until the handler returns, and
// the real TCP probe is passed in to test each address.
app::Answer handle_discover_stations(app::Call&) {
    try {
        auto browser = platform::make_mdns_service_browser();
        auto stations = browse_seedlink_services(*browser, probe_tcp_reachable);
        if (!stations) return std::move(stations).take_error();
        return app::AnswerValue(discovered_stations_json(*stations));
    } catch (const std::exception& error) {
        return fail(std::string("mDNS 查找任务异常结束：") + error.what());
    }
}

app::Answer handle_ingest_station_reactions(app::Call& call) {
    // Both arguments are read in full before the detector is touched, so a malformed call leaves
    // its state as it was. When both are wrong, the samples error is the one reported.
    auto samples = read_reaction_samples(call);
    if (!samples) return std::move(samples).take_error();
    auto observed_at = call.arg<double>("observedAt");
    if (!observed_at) return std::move(observed_at).take_error();
    try {
        auto groups = call.state<StationReactionDetector>().ingest_reaction_samples(std::move(samples).value(),
                                                                                   *observed_at);
        return app::AnswerValue(reaction_groups_json(groups));
    } catch (const std::exception& error) {
        return fail(std::string("station reaction worker stopped: ") + error.what());
    }
}

app::Answer handle_reset_station_reactions(app::Call& call) {
    // Acts on the same detector that the ingest command feeds, and answers null since there is
    // nothing to report.
    call.state<StationReactionDetector>().reset();
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::stations
