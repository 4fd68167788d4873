/*
 * Takes an official warning revision from arrival to the screen: it is kept in the store if it can
 * serve as a reference origin, self-detected events linked to its label are released, and the
 * window opens if the alert claim succeeds. One origin test serves storing, sweeping and listing,
 * so an entry that passed when stored stops counting once `now` has moved past its age limit. The
 * store and the claim are independent: a revision the store refuses can still raise the window.
 */
#include "alerting/lightweight_events.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_state.hpp"
#include "alerting/lightweight_window.hpp"
#include "alerting/self_detected_events.hpp"
#include "core/app.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

bool is_cancel(const WarningRevision& revision) { return revision.messageType == "cancel"; }

bool ends_live_warning(const std::string& message_type) {
    return message_type == "cancel" || message_type == "expire" || message_type == "test";
}

// Absent and unparseable text both give none. A caller that must tell them apart looks at the
// field itself, as `official_revision_origin` does for `receivedAt`.
std::optional<std::int64_t> optional_time(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_rfc3339_ms(*text);
}

// The stored time parses and the new one is absent, unparseable or earlier.
bool goes_back_in_time(const std::optional<std::string>& stored, const std::optional<std::string>& incoming) {
    const auto stored_ms = optional_time(stored);
    // Without a readable stored time there is nothing to go back from, so even an unreadable
    // incoming time passes.
    if (!stored_ms) return false;
    const auto incoming_ms = optional_time(incoming);
    return !incoming_ms || *incoming_ms < *stored_ms;
}

// Message type and the final flag are not compared, so a repeat that differs only in those counts
// as the same issue.
bool same_issue(const WarningRevision& a, const WarningRevision& b) {
    return a.revision == b.revision && a.issuedAt == b.issuedAt && a.receivedAt == b.receivedAt &&
           a.originAt == b.originAt && a.latitude == b.latitude && a.longitude == b.longitude &&
           a.depthKm == b.depthKm;
}

bool replaces_stored(const WarningRevision& stored, const WarningRevision& incoming) {
    if (is_cancel(stored)) return false;
    // Equal numbers go on: with 3 stored, an incoming 2 is refused here, while another 3 may still
    // replace it if its times or hypocentre differ.
    if (incoming.revision < stored.revision) return false;
    if (goes_back_in_time(stored.issuedAt, incoming.issuedAt)) return false;
    if (goes_back_in_time(stored.receivedAt, incoming.receivedAt)) return false;
    // A cancel skips the sameness test, as it may carry the same number, times and hypocentre as
    // the issue it ends.
    return is_cancel(incoming) || !same_issue(stored, incoming);
}

// The entry to evict: one without a readable `issuedAt`, else the earliest.
OfficialStore::iterator eviction_candidate(OfficialStore& store) {
    auto candidate = store.end();
    std::int64_t earliest = 0;
    for (auto it = store.begin(); it != store.end(); ++it) {
        const auto issued = optional_time(it->second.issuedAt);
        if (!issued) return it;
        // The first readable entry sets `earliest`, whose starting 0 is only a placeholder. On
        // equal times the strict comparison keeps the entry that comes first in label order.
        if (candidate == store.end() || *issued < earliest) {
            candidate = it;
            earliest = *issued;
        }
    }
    // This is `end()` only for an empty store, which the caller's loop rules out by evicting only
    // above the limit.
    return candidate;
}

}  // namespace

std::optional<OfficialOrigin> official_revision_origin(const WarningRevision& revision, std::int64_t now) {
    if (revision.isTest || ends_live_warning(revision.messageType)) return std::nullopt;
    if (revision.calculationMethod == "plum") return std::nullopt;
    const auto origin = optional_time(revision.originAt);
    const auto issued = optional_time(revision.issuedAt);
    if (!origin || !issued) return std::nullopt;
    const auto received = optional_time(revision.receivedAt);
    // A missing receive time is allowed and replaced by the issue time below; one that is present
    // but unreadable rejects the revision.
    if (revision.receivedAt && !received) return std::nullopt;
    if (!revision.latitude || !revision.longitude) return std::nullopt;
    // Written as a negation so that NaN, for which the comparison is false, is rejected too.
    if (!(std::abs(*revision.latitude) <= 90.0)) return std::nullopt;
    // An age of 1,199,999 ms still passes and 1,200,000 does not. An origin in the future gives a
    // negative age and passes here, but the order origin, issue, receipt, `now` required below
    // rejects it.
    if (now - *origin > kOfficialOriginMaxAgeMs) return std::nullopt;
    if (*issued < *origin) return std::nullopt;
    if (!(std::abs(*revision.longitude) <= 180.0)) return std::nullopt;
    const std::int64_t received_ms = received.value_or(*issued);
    if (received_ms < *issued || now < received_ms) return std::nullopt;
    return OfficialOrigin{received_ms, revision.depthKm, *revision.latitude, *revision.longitude, *origin, *issued};
}

std::string eew_alert_key(const WarningRevision& revision) {
    // Message type and final flag are part of the key, so the final issue of a revision number can
    // be claimed after its non-final one.
    return revision.rawSourceLabel.value_or("unknown") + ":" + revision.sourceEventId + ":" +
           std::to_string(revision.revision) + ":" + revision.messageType + ":" + (revision.isFinal ? "true" : "false");
}

bool store_official_revision(OfficialStore& store, const WarningRevision& revision, std::int64_t now) {
    // A cancel has no origin by the test's own rules, so it is let in separately. It then blocks
    // late updates under its label until a sweep, which uses the same test, drops it.
    if (!is_cancel(revision) && !official_revision_origin(revision, now)) return false;
    const std::string label = eew_event_label(revision);
    if (auto stored = store.find(label); stored != store.end() && !replaces_stored(stored->second, revision)) {
        return false;
    }
    // The new entry takes part in the eviction as well: a 65th label with the earliest `issuedAt`
    // goes straight out again, and the result is still true.
    store.insert_or_assign(label, revision);
    while (store.size() > kOfficialStoreLimit) store.erase(eviction_candidate(store));
    return true;
}

bool claim_eew_alert(LightweightModeState& state, const WarningRevision& revision) {
    if (revision.isTest) return false;
    const std::string key = eew_alert_key(revision);
    auto last_key = state.lastAlertKey.lock_even_if_poisoned();
    // Only one key is remembered. Updates arriving as A, A, B, A are claimed, refused, claimed and
    // claimed again.
    if (*last_key == key) return false;
    auto alerted = state.alertedLabels.lock_even_if_poisoned();
    const std::string label = eew_event_label(revision);
    if (revision.messageType == "new" || revision.messageType == "update") {
        alerted->insert(label);
        *last_key = key;
        return true;
    }
    if (revision.messageType == "cancel" || revision.messageType == "expire") {
        // The erase is both test and record: the first ending removes the label, so a second one
        // finds nothing and is refused, leaving the last key as it was.
        if (alerted->erase(label) == 0) return false;
        *last_key = key;
        return true;
    }
    return false;
}

void handle_lightweight_eew_event(const std::shared_ptr<app::App>& app,
                                  const std::optional<WarningRevision>& revision) {
    if (!revision) return;
    auto state = app->state<LightweightModeState>();
    // Without the state there is neither store nor claim, but the notice still goes out.
    if (!state) return raise_lightweight_eew_notice(app, *revision);

    const std::int64_t now = utc_now_ms();
    bool stored = false;
    {
        auto store = state->officialRevisions.lock_even_if_poisoned();
        stored = store_official_revision(*store, *revision, now);
        // Raised before the lock is let go, so whoever takes the lock next finds the new entry and
        // its version together.
        if (stored) state->officialRevisionsVersion.fetch_add(1);
    }
    if (stored) {
        auto table = state->selfDetected.lock_even_if_poisoned();
        release_official_links(*table, eew_event_label(*revision), is_cancel(*revision), now);
    }

    const bool presenting = lightweight_config_snapshot(*state).enabled || state->standbyActive.load();
    // The claim is tried only while presenting, so revisions that arrive with the mode off use up
    // no key and mark no label.
    if (presenting && claim_eew_alert(*state, *revision)) show_lightweight_eew_overlay(app, *revision);
    // The notice is queued after the window opened: the window never waits for it.
    raise_lightweight_eew_notice(app, *revision);
}

void claim_current_eew_alert(const std::shared_ptr<app::App>& app) {
    auto hub = app->state<feeds::MapFeedHub>();
    auto state = app->state<LightweightModeState>();
    if (!hub || !state) return;
    auto section = read_warning_section(feeds::map_eew_snapshot_if_stored(*hub));
    // Nothing opens here. The claim leaves the key and label behind, so the handler refuses the
    // same revision later, while a cancel of that event can still be claimed.
    if (section && section->data) (void)claim_eew_alert(*state, *section->data);
}

bool sweep_official_revisions(LightweightModeState& state, std::int64_t now) {
    auto store = state.officialRevisions.lock_even_if_poisoned();
    for (auto it = store->begin(); it != store->end();) {
        // `erase` returns the entry after the removed one, so the loop must not step the iterator
        // itself.
        it = official_revision_origin(it->second, now) ? std::next(it) : store->erase(it);
    }
    return store->empty();
}

// Gives copies, which the caller can use after the lock is released. Entries that no longer
// qualify are skipped but stay stored until a sweep.
std::vector<std::pair<std::string, WarningRevision>> usable_official_revisions(LightweightModeState& state,
                                                                              std::int64_t now) {
    std::vector<std::pair<std::string, WarningRevision>> usable;
    auto store = state.officialRevisions.lock_even_if_poisoned();
    for (const auto& [label, revision] : *store) {
        if (official_revision_origin(revision, now)) usable.emplace_back(label, revision);
    }
    return usable;
}

}  // namespace quorvel::alerting
