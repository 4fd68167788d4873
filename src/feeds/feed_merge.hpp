#pragma once
// How a published piece is folded into a source's stored value, the overall
// NIED health derived from the folded value, and the strict JSON equality the
// hub uses to drop unchanged publications.

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "feeds/map_feeds.hpp"
#include "feeds/nied.hpp"

namespace quorvel::feeds {

// At most this many list messages are kept by the list merge.
inline constexpr std::size_t kMaxMergedListItems = 10'000;

// A NIED value older than this is stale.
inline constexpr std::int64_t kNiedStaleAfterMs = 30'001;

// Merge off: a copy of `piece`. Merge on: the list merge by "type" (every source
// but "nied") or the NIED layer merge. Neither argument is changed.
nlohmann::json build_feed_payload(std::string_view source, const nlohmann::json& stored, const nlohmann::json& piece,
                                  bool merge);

// The status of the merged "nied" value.
FeedStatus derive_nied_status(const nlohmann::json& merged, bool pga_enabled, std::int64_t now);

// Equality that tells number kinds apart: an integer never equals a float
// (1 is not 1.0), while signed and unsigned integers of the same value are equal.
bool json_strictly_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quorvel::feeds
