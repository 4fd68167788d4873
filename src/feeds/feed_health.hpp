#pragma once
// The health a map-feed source reports beside its data, and its text on the wire.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::feeds {

enum class FeedHealth { pending, ready, interrupted };

// "pending", "ready" or "interrupted": what the windows read as `health.status`.
constexpr std::string_view feed_health_text(FeedHealth health) {
    switch (health) {
        case FeedHealth::pending: return "pending";
        case FeedHealth::ready: return "ready";
        case FeedHealth::interrupted: return "interrupted";
    }
    return "pending";
}

// A health goes into JSON as its text only (`feed_health_text`), never as the
// enum's number.
void to_json(nlohmann::json& json, FeedHealth health) = delete;

}  // namespace quorvel::feeds
