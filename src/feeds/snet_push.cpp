/*
 * Turns the relay's text messages into a small state record that a fetch pass later reads. A
 * message is parsed, dispatched on its `type`, and either changes the state or yields a reason
 * that ends the connection. The state raises its new-times flag only on a real change and keeps it
 * raised until someone takes it. Nothing here locks, so callers hold the mutex around each use of
 * the state.
 */
#include "feeds/snet_push.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace quorvel::feeds {
namespace {

std::optional<std::string> accept_pushed_times(SnetPushState& state, const nlohmann::json& message) {
    auto field = message.find("times");
    if (field == message.end()) return "missing field `times`";
    auto times = read_snet_target_times(*field);
    if (!times) return times.error();
    // The list is taken whole or not at all: with three times of which one is invalid, the state
    // keeps its former times and the connection ends.
    if (times->empty() || times->size() > kSnetPushMaxTimes ||
        !std::all_of(times->begin(), times->end(), is_valid_snet_target_time))
        return std::string(kSnetPushInvalidTimes);
    state.accept_times(std::move(times).value());
    return std::nullopt;
}

}  // namespace

std::string snet_push_connect_failed(std::string_view error) {
    return "S-Net stream connection failed: " + std::string(error);
}

Result<std::string> snet_push_stream_url(std::string_view api_base) {
    auto url = resolve_snet_url(api_base, "v1/observations/snet/intensity/stream");
    if (!url) return url;
    std::string text = std::move(url).value();
    auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return fail("URL has no scheme");
    bool secure = text.compare(0, scheme_end, "https") == 0;
    return text.replace(0, scheme_end, secure ? "wss" : "ws");
}

void SnetPushState::mark_unavailable() {
    // Must run before `relay_` is overwritten, since it compares with the old value. A second
    // "unavailable" in a row therefore raises no new flag.
    new_times_ = new_times_ || relay_ != SnetRelayState::unavailable;
    relay_ = SnetRelayState::unavailable;
    times_.reset();
}

void SnetPushState::accept_times(std::vector<SnetTargetTime> times) {
    // Resending the same list while available leaves the flag as it was.
    new_times_ = new_times_ || relay_ != SnetRelayState::available || !times_ || *times_ != times;
    relay_ = SnetRelayState::available;
    last_error_.reset();
    times_ = std::move(times);
}

void SnetPushState::record_disconnect(std::string reason) {
    mark_unavailable();
    last_error_ = std::move(reason);
}

bool SnetPushState::take_new_times_flag() { return std::exchange(new_times_, false); }

SnetPushSnapshot SnetPushState::take_for_pass() {
    new_times_ = false;
    return SnetPushSnapshot{relay_, times_};
}

std::optional<std::string> apply_snet_push_text(SnetPushState& state, std::string_view text) {
    if (text.size() > kSnetPushMessageByteLimit) return std::string(kSnetPushClosed);
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return parsed.error();
    const nlohmann::json& message = *parsed;
    const nlohmann::json* type = nullptr;
    if (message.is_object()) {
        auto found = message.find("type");
        if (found != message.end() && found->is_string()) type = &*found;
    }
    if (!type) return std::string(kSnetPushUnknownMessage);

    const auto& name = type->get_ref<const std::string&>();
    if (name == "frame" || name == "snapshot") return accept_pushed_times(state, message);
    if (name == "heartbeat") {
        auto available = message.find("available");
        // A heartbeat can only withdraw availability; with true, a non-boolean or no field, the
        // state stays unchanged.
        if (available != message.end() && available->is_boolean() && !available->get<bool>()) state.mark_unavailable();
        return std::nullopt;
    }
    if (name == "unavailable") {
        state.mark_unavailable();
        state.set_last_error(std::string(kSnetPushRelayUnavailable));
        return std::nullopt;
    }
    return std::string(kSnetPushUnknownMessage);
}

std::vector<SnetPassAttempt> snet_pass_attempts(const SnetPushSnapshot& push) {
    std::vector<SnetPassAttempt> attempts;
    // A relay that has not reported yet still gets a server attempt, with no pushed times.
    if (push.relay != SnetRelayState::unavailable) attempts.push_back(SnetPassAttempt{SnetMode::server, push.times});
    attempts.push_back(SnetPassAttempt{SnetMode::direct, std::nullopt});
    return attempts;
}

}  // namespace quorvel::feeds
