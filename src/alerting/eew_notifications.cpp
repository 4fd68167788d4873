/*
 * Decides whether an early-warning notice may become a native toast, and raises it. load_prefs
 * turns the preferences document into an on/off flag and a source list. show then tests a notice
 * against both, against size and age limits, and against a map of what was already notified per
 * (source, eventId). The map entry is claimed under the mutex before the toast goes out and rolled
 * back if the toast fails. The current time comes from the caller; no clock is read here.
 */
#include "alerting/eew_notifications.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace quorvel::alerting {
namespace {

constexpr std::array<std::string_view, 4> kKnownSources = {"jma", "cenc", "self-detected", "hyp"};
constexpr std::size_t kMaxEventIdBytes = 256;
constexpr std::size_t kMaxTitleBytes = 512;
constexpr std::size_t kMaxBodyBytes = 4096;
constexpr std::int64_t kMaxAgeMs = 180'000;
constexpr std::int64_t kMaxLeadMs = 10'000;

bool is_known_source(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::find(kKnownSources.begin(), kKnownSources.end(), text) != kKnownSources.end();
}

// The section ui.eewNotifications, or null where any step is not an object.
const nlohmann::json* notification_section(const nlohmann::json& preferences) {
    if (!preferences.is_object()) return nullptr;
    auto ui = preferences.find("ui");
    if (ui == preferences.end() || !ui->is_object()) return nullptr;
    auto section = ui->find("eewNotifications");
    if (section == ui->end() || !section->is_object()) return nullptr;
    return &*section;
}

// Gates 1-9 of a notice, in their order; true when the notice may go on.
bool passes_gates(const Notice& notice, bool enabled, const std::vector<std::string>& sources, std::int64_t now) {
    if (notice.isTest || !enabled) return false;
    if (std::find(sources.begin(), sources.end(), notice.source) == sources.end()) return false;
    // An empty eventId would put unrelated notices of one source under the same key in the dedupe
    // map.
    if (notice.eventId.empty() || notice.eventId.size() > kMaxEventIdBytes) return false;
    if (notice.title.size() > kMaxTitleBytes || notice.body.size() > kMaxBodyBytes) return false;
    // Both ends are inclusive: with now at 1,000,000, an issuedAt from 820,000 to 1,010,000
    // passes. An expiry on the next line is stricter, since one equal to now already counts as
    // over.
    if (notice.issuedAt < now - kMaxAgeMs || notice.issuedAt > now + kMaxLeadMs) return false;
    if (notice.expiresAt && *notice.expiresAt <= now) return false;
    return notice_status_rank(notice.status).has_value();
}

}  // namespace

std::optional<std::uint8_t> notice_status_rank(const std::string& status) {
    // "new" and "update" share rank 0, so within one revision the second of them is a duplicate,
    // while "final" and then "cancel" can still follow.
    if (status == "new" || status == "update") return 0;
    if (status == "final") return 1;
    if (status == "cancel") return 2;
    return std::nullopt;
}

Result<Notice> read_notice(const nlohmann::json& value) {
    json_read::RecordReader record(value, "Notice",
                                   {"source", "eventId", "revision", "issuedAt", "expiresAt", "status", "isTest",
                                    "title", "body"});
    Notice notice;
    notice.source = record.required<std::string>("source");
    notice.eventId = record.required<std::string>("eventId");
    notice.revision = record.required<std::uint64_t>("revision");
    notice.issuedAt = record.required<std::int64_t>("issuedAt");
    notice.expiresAt = record.optional<std::int64_t>("expiresAt");
    notice.status = record.required<std::string>("status");
    notice.isTest = record.optional<bool>("isTest").value_or(false);
    notice.title = record.required<std::string>("title");
    notice.body = record.required<std::string>("body");
    if (record.failed()) return fail(record.error());
    return notice;
}

void EewNotificationState::load_prefs(const nlohmann::json& preferences) {
    const nlohmann::json* section = notification_section(preferences);
    bool enabled = false;
    std::vector<std::string> sources;
    const nlohmann::json* listed = nullptr;
    if (section) {
        auto flag = section->find("enabled");
        enabled = flag != section->end() && flag->is_boolean() && flag->get<bool>();
        auto found = section->find("sources");
        if (found != section->end() && found->is_array()) listed = &*found;
    }
    // A list that is present counts even when filtering leaves it empty, and then no source
    // passes. The default pair applies only where no array was found.
    if (listed) {
        for (const auto& element : *listed) {
            if (is_known_source(element)) sources.push_back(element.get<std::string>());
        }
    } else {
        sources = {"jma", "cenc"};
    }
    // The new values are built before locking, so the mutex covers just the two assignments and
    // show sees either both old or both new ones.
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    sources_ = std::move(sources);
}

Result<bool> EewNotificationState::show(const Notice& notice, platform::Notifier& notifier, std::int64_t now) {
    Key key{notice.source, notice.eventId};
    std::optional<NotifiedRevision> previous;
    NotifiedRevision claimed;
    {
        std::lock_guard lock(mutex_);
        if (auto found = notified_.find(key); found != notified_.end()) previous = found->second;

        std::erase_if(notified_,
                      [now](const auto& entry) { return now - entry.second.notifiedAtMs >= kNotifiedLifetimeMs; });

        if (!passes_gates(notice, enabled_, sources_, now)) return false;
        const std::uint8_t rank = *notice_status_rank(notice.status);

        auto stored = notified_.find(key);
        if (stored != notified_.end()) {
            // After revision 3 was notified as "update", revision 2 is refused, and so is revision
            // 3 as "new" or "update". Revision 3 as "final" passes because its rank is higher, and
            // revision 4 passes with any known status, even after a cancel.
            if (stored->second.revision > notice.revision) return false;
            if (stored->second.revision == notice.revision && stored->second.statusRank >= rank) return false;
        }
        // Only a new key makes the map grow, so room is made only then: at 2048 entries the one
        // with the smallest notifiedAtMs goes.
        if (stored == notified_.end() && notified_.size() >= kMaxNotifiedEntries) {
            auto oldest = std::min_element(notified_.begin(), notified_.end(), [](const auto& a, const auto& b) {
                return a.second.notifiedAtMs < b.second.notifiedAtMs;
            });
            notified_.erase(oldest);
        }
        claimed = NotifiedRevision{notice.revision, rank, now};
        notified_[key] = claimed;
    }

    auto shown = notifier.show({notice.title, notice.body});
    if (shown) return true;

    std::lock_guard lock(mutex_);
    // The lock was free during the toast, so the entry may have changed or gone. Comparing
    // revision, rank and time with claimed limits the rollback to this call's own claim.
    if (auto stored = notified_.find(key); stored != notified_.end() && stored->second == claimed) {
        if (previous) {
            stored->second = *previous;
        } else {
            notified_.erase(stored);
        }
    }
    return std::move(shown).take_error();
}

bool EewNotificationState::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::vector<std::string> EewNotificationState::sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

std::size_t EewNotificationState::notified_count() const {
    std::lock_guard lock(mutex_);
    return notified_.size();
}

}  // namespace quorvel::alerting
