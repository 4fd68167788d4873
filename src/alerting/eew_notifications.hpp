#pragma once
// Native toasts for early warnings: at most once per event revision, only for
// the sources the user switched on, and only while the notice is fresh.
//
// One lock guards the whole state. A notice that passes is stored before its
// toast is raised, so two notices for one (source, eventId) can never both pass
// the dedupe rule; the lock is not held across the toast itself (a notification
// service that never answers must not hold up the preferences or the next
// notice's caller). A toast that fails puts the key's previous entry back, unless
// a later notice replaced it meanwhile, so the same notice may try again.
// The map lives only in memory.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/notifier.hpp"
#include "support/result.hpp"

namespace quorvel::alerting {

// A request for a toast: the argument `notice` of notify_eew.
struct Notice {
    std::string source;
    std::string eventId;
    std::uint64_t revision = 0;
    std::int64_t issuedAt = 0;
    std::optional<std::int64_t> expiresAt;
    std::string status;
    bool isTest = false;
    std::string title;
    std::string body;
};

// Reads a Notice given as an object or as an array of its nine fields in order;
// keys other than the nine are ignored. Errors are the JSON reader's texts.
Result<Notice> read_notice(const nlohmann::json& value);

struct NotifiedRevision {
    std::uint64_t revision = 0;
    std::uint8_t statusRank = 0;  // 0 new/update, 1 final, 2 cancel
    std::int64_t notifiedAtMs = 0;
    bool operator==(const NotifiedRevision&) const = default;
};

inline constexpr std::size_t kMaxNotifiedEntries = 2048;
inline constexpr std::int64_t kNotifiedLifetimeMs = 86'400'000;

class EewNotificationState {
public:
    // Replaces `enabled` and `sources` from a preferences document
    // (ui.eewNotifications); the dedupe map is left alone.
    void load_prefs(const nlohmann::json& preferences);

    // Runs the gates and the dedupe rule at `now_ms` (plain system clock) and
    // raises the toast through `notifier`. True when shown, false when
    // suppressed, the notifier's error text when the toast failed.
    Result<bool> show(const Notice& notice, platform::Notifier& notifier, std::int64_t now_ms);

    // Read-only views for tests and diagnostics.
    bool enabled() const;
    std::vector<std::string> sources() const;
    std::size_t notified_count() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::vector<std::string> sources_;
    std::map<Key, NotifiedRevision> notified_;
};

// The status's rank in the order new/update -> final -> cancel; none for any other text.
std::optional<std::uint8_t> notice_status_rank(const std::string& status);

}  // namespace quorvel::alerting
