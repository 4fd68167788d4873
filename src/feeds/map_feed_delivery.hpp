#pragma once
// The hub's delivery of updates to the windows, as its publication uses it:
// envelope texts written once for every window, the changes folded ahead of the
// lock, and handing one update to every window that wants it. Internal to the
// feeds; callers hold the hub's lock where a state is passed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/map_feeds.hpp"

namespace quorvel::feeds {

// An envelope's text around its version, so that one serialisation of the data
// serves every window and the version is filled in under the lock.
struct EnvelopeText {
    std::string head;  // {"source":...,"version":
    std::string tail;  // ,"data":...,"health":{...},"partial":...}

    std::string with_version(std::uint64_t version) const { return head + std::to_string(version) + tail; }
};

// The envelope text of `meta` around `data`, still without its version.
EnvelopeText make_envelope_text(const FeedEntry& meta, const nlohmann::json& data);

// A change folded, before the lock was taken, into the data of a held-back
// change. Stored data is never changed in place, so the fold is right for every
// held-back change whose data is still `base`.
struct PreparedFold {
    FeedData base;
    FeedData folded;
};
using PreparedFolds = std::vector<PreparedFold>;

// The envelope text built before the lock was taken, still without its version,
// and how many windows were ready to take it at once then (none: not built).
struct PrebuiltEnvelopes {
    std::optional<EnvelopeText> text;
    std::size_t remaining = 0;

    bool empty() const { return remaining == 0 || !text; }
    void clear() { remaining = 0; }
};

// Whether the window has a live consumer of `source`.
bool window_wants(const MapFeedHubState& state, const std::string& window_label, const std::string& source,
                  std::int64_t now);

// Hands `update` to every window that wants it: at once where the window's slot
// of its class is free, held back (folded into what is held) otherwise.
// `full_data` is the stored data at the update's version.
void deliver_update(MapFeedHubState& state, const FeedEntry& update, const FeedData& full_data, std::int64_t now,
                    PrebuiltEnvelopes* prebuilt, const PreparedFolds* folds);

}  // namespace quorvel::feeds
