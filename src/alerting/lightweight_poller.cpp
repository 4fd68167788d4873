/*
 * Polls the EEW service for self-detected events in a loop, reconciles them with the stored
 * official revisions and brings the results to the lightweight window and the notices. Each pass
 * first checks the mode and hands a changed hub record to the event handling, then, when a poll is
 * due, fetches without locks, applies the reply to the shared table and presents what is left. The
 * generation read before the requests is compared again under the table lock, so a reply that
 * belongs to an earlier generation is dropped. Passes share the loop's client, poll time and last
 * handed record, none of which is locked, so passes on one poller must not overlap.
 */
#include "alerting/lightweight_poller.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_events.hpp"
#include "alerting/lightweight_mode.hpp"
#include "alerting/lightweight_state.hpp"
#include "alerting/lightweight_window.hpp"
#include "alerting/official_evidence.hpp"
#include "alerting/self_detected_events.hpp"
#include "alerting/self_detected_table.hpp"
#include "app/lifecycle.hpp"
#include "core/app.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/http_client.hpp"
#include "support/clock.hpp"
#include "support/digits.hpp"
#include "support/endpoints.hpp"
#include "support/json_read.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

using Monotonic = std::chrono::steady_clock;

constexpr std::uint32_t kAssociationLayoutVersion = 2;
constexpr std::uint32_t kEvidenceEntryLayoutVersion = 1;
// The two bounds are uneven: a server clock may run 2 s ahead of ours, while evidence may be up to
// 30 s old. With now at 1,000,000 the accepted times run from 970,000 to 1,002,000, both ends
// included.
constexpr double kAssociationFutureMs = 2000;
constexpr double kAssociationAgeMs = 30'000;
constexpr std::chrono::milliseconds kPollConnectTimeout{2000};
constexpr std::chrono::milliseconds kCurrentRequestTimeout{3000};
constexpr std::chrono::milliseconds kAssociationRequestTimeout{2000};
constexpr std::string_view kQuorvelCloud = "quorvel-cloud";
constexpr std::string_view kManualCloud = "manual-cloud";

bool starts_with_self_prefix(std::string_view text) { return text.starts_with(kSelfEventIdPrefix); }

// No header means no announced length, and then just the cap on the received bytes limits the
// body.
std::optional<std::uint64_t> announced_length(const HttpResponseHead& head) {
    const std::string* text = head.header("Content-Length");
    if (!text) return std::nullopt;
    return support::read_unsigned<std::uint64_t>(*text);
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// Every association entry names a distinct "quorvel-cloud" event of the snapshot
// at its revision; only then may the others be taken as entered by hand.
bool association_matches_snapshot(const CurrentSnapshot& snapshot, const AssociationSnapshot& association) {
    // The set holds views into the association's own strings, so the association must outlive it.
    std::set<std::string_view> named;
    for (const Evidence& entry : association.events) {
        // The prefix is tested before the substr below, which would throw on an id shorter than
        // the prefix.
        if (!starts_with_self_prefix(entry.eventId) || entry.schemaVersion != kEvidenceEntryLayoutVersion)
            return false;
        const std::string_view id = std::string_view(entry.eventId).substr(kSelfEventIdPrefix.size());
        bool found = false;
        for (const Event& event : snapshot.events) {
            if (event.id == id && event.revision == entry.revision && event.provenance == kQuorvelCloud) {
                found = true;
                break;
            }
        }
        // An event named twice fails the whole check, as does an entry whose revision or
        // provenance differs from the snapshot's. One doubtful entry is enough, because the
        // relabelling rests on who is left out.
        if (!found || !named.insert(id).second) return false;
    }
    return true;
}

// Relabels in place the events that the association does not name. With events A, B and C and an
// association naming just A, B and C become "manual-cloud"; a valid association without entries
// relabels them all. If any check fails the snapshot stays untouched, never half marked.
void mark_unassociated_events(CurrentSnapshot& snapshot, const AssociationSnapshot& association) {
    if (snapshot.events.empty() || snapshot.events.size() > kEewSnapshotEventLimit ||
        association.events.size() > snapshot.events.size())
        return;
    if (!association_matches_snapshot(snapshot, association)) return;
    std::set<std::string_view> named;
    // These views point into the association and not into the snapshot, so changing the events
    // below cannot invalidate them. The prefix was already confirmed for each entry by the match
    // check.
    for (const Evidence& entry : association.events)
        named.insert(std::string_view(entry.eventId).substr(kSelfEventIdPrefix.size()));
    for (Event& event : snapshot.events) {
        if (!named.contains(event.id)) event.provenance = std::string(kManualCloud);
    }
}

// Drops the reading error and keeps just the fact that there is no snapshot, which is how later
// steps treat a failed request too.
std::optional<CurrentSnapshot> read_snapshot_value(const nlohmann::json& value) {
    auto snapshot = read_current_snapshot(value);
    if (!snapshot) return std::nullopt;
    return std::move(snapshot).value();
}

// The table may take the snapshot only when the whole of it is sound.
bool snapshot_is_usable(const CurrentSnapshot& snapshot) {
    if (!parse_rfc3339_ms(snapshot.serverTime)) return false;
    if (snapshot.events.size() > kEewSnapshotEventLimit) return false;
    // A repeated id makes the snapshot unusable as a whole, since the table and the matches are
    // keyed by event id.
    std::set<std::string_view> ids;
    for (const Event& event : snapshot.events) {
        if (!eew_event_is_valid(event) || !ids.insert(event.id).second) return false;
    }
    return true;
}

// The result points into the association passed in and is valid only while that object lives
// unchanged. Null means no association at all or none for this event; the match then runs without
// evidence for it.
const Evidence* evidence_for(const std::optional<AssociationSnapshot>& association, const std::string& id) {
    if (!association) return nullptr;
    const std::string expected = std::string(kSelfEventIdPrefix) + id;
    for (const Evidence& entry : association->events) {
        if (entry.eventId == expected) return &entry;
    }
    return nullptr;
}

using OfficialList = std::vector<std::pair<std::string, WarningRevision>>;
using ActiveEvents = std::map<std::string, Event>;
using Matches = std::vector<std::vector<std::size_t>>;

// The evidence check of a pass: for each active event (in the map's order), the
// official revisions that explain it. All checks run together so that they
// share their work; the search for each event stops at its second match.
Matches match_active_events(const ActiveEvents& active, const std::optional<AssociationSnapshot>& association,
                            const OfficialList& officials, std::int64_t now) {
    // Cases and revisions are pointers into the caller's containers, so these must stay unchanged
    // during the call. The answer is positional: its first index follows the map's order, and the
    // inner numbers are positions in `officials`.
    std::vector<EvidenceCase> cases;
    cases.reserve(active.size());
    for (const auto& [id, event] : active) cases.push_back({&event, evidence_for(association, id)});
    std::vector<const WarningRevision*> revisions;
    revisions.reserve(officials.size());
    for (const auto& entry : officials) revisions.push_back(&entry.second);
    // The limit of 2 is enough to tell a single explanation from an ambiguous one, which is all
    // that the linking step needs.
    return matching_official_revisions(cases, revisions, now, 2);
}

// Step of the pass that links each active event to the one official revision
// that explains it; an event that loses its link is shown again. `matches` are
// those of `match_active_events` for exactly the table's active events.
void apply_links(SelfDetectedTable& table, const Matches& matches, const OfficialList& officials) {
    // The index advances once per active event, whatever the outcome, to stay in step with the
    // map's order. A skipped step would give an event its neighbour's matches.
    std::size_t index = 0;
    for (const auto& entry : table.active) {
        const std::string& id = entry.first;
        const auto& matched = matches[index++];
        // The old link is fetched before a new one may be written, because the else branch must
        // know whether the event had one.
        const auto previous = take_link_entry(table, id);
        // Exactly one match that is not cancelled makes a link. With no match, two matches or a
        // cancelled one the event stays unlinked, and if it was linked before, its id is queued in
        // `representIds`, which the window step drains later in the pass.
        if (matched.size() == 1 && !table.cancelledOfficial.contains(officials[matched.front()].first)) {
            table.links[id] = {officials[matched.front()].first};
        } else if (previous && !previous->empty()) {
            table.representIds.insert(id);
        }
    }
}

// The same, with the evidence check run while the caller holds the table lock.
void link_active_events(SelfDetectedTable& table, const std::optional<AssociationSnapshot>& association,
                        const OfficialList& officials, std::int64_t now) {
    apply_links(table, match_active_events(table.active, association, officials, now), officials);
}

// Turns an exception from the endpoint table or the client's constructor into a failed result, so
// that it is reported and retried and does not end the polling thread.
Result<std::shared_ptr<HttpClient>> default_poller_client() {
    try {
        return std::make_shared<HttpClient>(HttpClientOptions{.extra_ca_file = endpoints().ca_file()});
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

// Runs for a combined reply when it is read and again when the poll is applied, because time
// passes in between and a separately fetched association has not been checked before.
bool association_snapshot_is_valid(const AssociationSnapshot& association, double now) {
    if (association.schemaVersion != kAssociationLayoutVersion) return false;
    // The finite test is needed on its own: comparisons with NaN are false, so NaN would slip past
    // both range bounds.
    if (!std::isfinite(association.serverTime) || association.serverTime > now + kAssociationFutureMs ||
        association.serverTime < now - kAssociationAgeMs)
        return false;
    if (association.events.size() > kEewSnapshotEventLimit) return false;
    std::set<std::string_view> ids;
    for (const Evidence& entry : association.events) {
        if (!ids.insert(entry.eventId).second) return false;
    }
    return true;
}

// Needs both keys for the combined form; an object with only one of them is read as a bare
// snapshot.
EewCurrentReply read_eew_current_reply(nlohmann::json body, double now) {
    EewCurrentReply reply;
    if (!(body.is_object() && body.contains("current") && body.contains("association"))) {
        reply.snapshot = read_snapshot_value(body);
        return reply;
    }
    // Set before the association is judged, so a combined reply with a bad association still
    // prevents the separate request, and the pass goes on without evidence.
    reply.combined = true;
    if (auto association = read_association_snapshot(body["association"]);
        association && association_snapshot_is_valid(*association, now))
        reply.association = std::move(association).value();
    reply.snapshot = read_snapshot_value(body["current"]);
    // Comes after both parts are read, since the marking compares one against the other. Without a
    // valid association the provenance stays as the service sent it.
    if (reply.snapshot && reply.association) mark_unassociated_events(*reply.snapshot, *reply.association);
    return reply;
}

// Fetches one body and gives either the complete text or an error, never a partial body. The
// handlers capture locals by reference and so must not be used after this function returns.
Result<std::string> fetch_eew_body(HttpClient& client, const EewRequest& request) {
    HttpRequest http;
    http.url = request.url;
    if (request.accept_evidence) http.headers.push_back({"Accept", std::string(kEewEvidenceMediaType)});
    http.timeout = request.timeout;
    http.connect_timeout = kPollConnectTimeout;
    http.follow_redirects = true;
    // The client stops at the first byte past the cap, so an oversized body
    // costs at most the cap in memory.
    http.max_body_bytes = request.cap;

    std::string body;
    std::optional<std::string> refused;
    HttpStreamHandler handler;
    // Judges the reply by its head, so that a refused body need not be read. The reason is kept in
    // `refused`, because the return value can only say whether to go on.
    handler.on_head = [&](const HttpResponseHead& head) {
        if (is_error_status(head.status)) {
            refused = "HTTP status " + std::to_string(head.status);
        } else if (const auto length = announced_length(head); length && *length > request.cap) {
            refused = std::string(kHttpBodyTooLarge);
        }
        return !refused;
    };
    handler.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto head = client.stream(http, std::move(handler));
    if (!head) return std::move(head).take_error();
    // Covers a refusal after which the stream still returns a head; otherwise an empty body would
    // pass as a success.
    if (refused) return fail(*refused);
    if (is_error_status(head->status)) return fail("HTTP status " + std::to_string(head->status));
    return body;
}

// State that lasts from pass to pass and belongs to the thread running them.
struct LightweightEewPoller::Loop {
    std::weak_ptr<app::App> app;
    LightweightPollerOptions options;
    std::shared_ptr<HttpClient> client;
    std::optional<std::string> client_error;  // the last reported build failure
    // Taken from the steady clock, so setting the system time neither delays nor hastens a poll.
    Monotonic::time_point last_poll;
    bool was_active = false;
    std::uint64_t eew_version = 0;  // of the hub's stored "eew" entry at the last active pass
    // Kept beside the version because a new version may carry the same record, which must not be
    // handled twice.
    nlohmann::json handed_record;   // the snapshot's record last handed to the event handling

    // What the network part of a pass brought.
    struct Fetched {
        std::optional<CurrentSnapshot> snapshot;
        std::optional<AssociationSnapshot> association;
        bool combined = false;
    };

    bool ensure_client(app::App& app);
    std::string service_url(std::string_view path) const;
    Fetched fetch_current();
    std::optional<AssociationSnapshot> fetch_association();
    void apply_poll(const std::shared_ptr<app::App>& app, LightweightModeState& state, std::uint64_t generation,
                    Fetched fetched);
    void present(const std::shared_ptr<app::App>& app, LightweightModeState& state, std::uint64_t generation,
                 const std::vector<Event>& alerts, const std::optional<WarningRevision>& last_overlay);
    void present_windows(const std::shared_ptr<app::App>& app, LightweightModeState& state,
                         const std::vector<Event>& alerts, const std::optional<WarningRevision>& last_overlay);
};

// Builds the client on first need and keeps it for later passes. A factory that succeeds with a
// null pointer counts as a failure, so `client` is never dereferenced while null.
bool LightweightEewPoller::Loop::ensure_client(app::App& app) {
    if (client) return true;
    auto built = options.make_client ? options.make_client() : default_poller_client();
    if (built && *built) {
        client = std::move(built).value();
        client_error.reset();
        return true;
    }
    const std::string error = built ? std::string("no client") : built.error();
    // One line per failure, not one per pass while it lasts.
    if (client_error != error) app::report_error_line(app, "failed to start lightweight EEW poller: " + error);
    // Remembered until a client is built, so a different error is reported again while a repeated
    // one stays quiet.
    client_error = error;
    return false;
}

// Trailing slashes are cut because the service paths begin with one; an origin ending in two
// slashes still yields a single slash at the join.
std::string LightweightEewPoller::Loop::service_url(std::string_view path) const {
    std::string origin =
        options.service_origin.empty() ? endpoints().url(kEewServiceEndpoint) : options.service_origin;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin + std::string(path);
}

// Each failure returns the empty value: no snapshot, and `combined` false. The caller then also
// skips the association request, because that needs a snapshot.
LightweightEewPoller::Loop::Fetched LightweightEewPoller::Loop::fetch_current() {
    Fetched fetched;
    auto body = fetch_eew_body(*client, {service_url(kEewCurrentPath), true, kCurrentRequestTimeout,
                                         kEewCurrentBodyCap});
    if (!body) return fetched;
    auto parsed = json_read::parse_strict(*body);
    if (!parsed) return fetched;
    auto reply = read_eew_current_reply(std::move(parsed).value(), static_cast<double>(utc_now_ms()));
    fetched.snapshot = std::move(reply.snapshot);
    fetched.association = std::move(reply.association);
    fetched.combined = reply.combined;
    return fetched;
}

// Only reads the association; its age, size and duplicates are checked when the poll is applied.
std::optional<AssociationSnapshot> LightweightEewPoller::Loop::fetch_association() {
    auto body = fetch_eew_body(*client, {service_url(kEewAssociationPath), false, kAssociationRequestTimeout,
                                         kEewAssociationBodyCap});
    if (!body) return std::nullopt;
    auto association = read_association_snapshot_text(*body);
    if (!association) return std::nullopt;
    return std::move(association).value();
}

LightweightEewPoller::LightweightEewPoller(std::weak_ptr<app::App> app, LightweightPollerOptions options)
    : loop_(std::make_unique<Loop>()) {
    loop_->app = std::move(app);
    loop_->options = std::move(options);
    // So that the first active pass polls at once.
    loop_->last_poll = Monotonic::now() - std::chrono::seconds(3);
}

// Defined here because `Loop` is incomplete in the header, and the unique pointer needs the full
// type to delete it.
LightweightEewPoller::~LightweightEewPoller() = default;

// False ends the loop, also when the mode state or the hub is not registered. An inactive pass or
// one before the next poll is due returns true, so polling resumes by itself.
bool LightweightEewPoller::run_pass() {
    Loop& loop = *loop_;
    std::shared_ptr<LightweightModeState> state;
    std::shared_ptr<feeds::MapFeedHub> hub;
    bool active = false;
    std::uint64_t generation = 0;
    bool fetch = false;
    {
        auto app = loop.app.lock();
        if (!app) return false;
        state = app->state<LightweightModeState>();
        hub = app->state<feeds::MapFeedHub>();
        if (!state || !hub) return false;
        const bool has_client = loop.ensure_client(*app);
        // Either the stored mode or the balanced standby is enough to keep polling.
        active = lightweight_config_snapshot(*state).enabled || state->standbyActive.load();
        hub->set_lightweight_eew_active(active);
        if (!active) {
            // Makes the next activation hand over the stored record even if it has not changed
            // meanwhile.
            loop.was_active = false;
            return true;
        }
        // No page runs in the mode to forward the warnings that arrive later, so
        // the snapshot is read again whenever the hub stored a new one. The same
        // record republished (only the feed's health changed) is not handed again.
        const std::uint64_t eew_version = hub->stored_version(std::string(feeds::kEewSource));
        // The version was read before the snapshot. A record stored between the two reads shows up
        // as a new version on the next pass, where the comparison below keeps it from being handed
        // over twice.
        if (!loop.was_active || eew_version != loop.eew_version) {
            nlohmann::json snapshot = feeds::map_eew_snapshot(*hub);
            nlohmann::json record = snapshot.is_object() ? snapshot.value("data", nlohmann::json()) : nlohmann::json();
            if (!loop.was_active || record != loop.handed_record) {
                // A section without a revision is handed over too; a read error is dropped.
                if (auto section = read_warning_section(snapshot)) handle_lightweight_eew_event(app, section->data);
                // Stored even when the section could not be read, so an unreadable record is not
                // tried again until it changes or the mode is activated anew.
                loop.handed_record = std::move(record);
            }
        }
        loop.eew_version = eew_version;
        loop.was_active = true;
        // The cast cuts off fractions: 1,999 ms counts as 1 and waits for the next pass.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Monotonic::now() - loop.last_poll);
        if (elapsed.count() < 2) return true;
        // Stamped before the requests, so their duration counts towards the interval and slow
        // replies do not stretch it further.
        loop.last_poll = Monotonic::now();
        // Read before the requests so that a change during them can be noticed when the reply is
        // applied.
        generation = state->selfDetectedGeneration.load();
        // Without a client the poll goes on as a failed request would.
        fetch = state->selfDetectedEnabled.load() && has_client;
    }

    // No lock and no application reference across the requests.
    Loop::Fetched fetched;
    if (fetch) fetched = loop.fetch_current();

    const bool store_empty = sweep_official_revisions(*state, utc_now_ms());
    // The association request is spared when it could not matter: the reply was combined,
    // presenting was switched off or restarted meanwhile, no official revision is stored to link
    // to, or there is no snapshot.
    if (fetch && !fetched.combined && state->selfDetectedEnabled.load() && state->selfDetectedGeneration.load() == generation &&
        !store_empty && fetched.snapshot) {
        // Evidence is worth asking for only if at least one event carries the "quorvel-cloud"
        // provenance.
        const bool wants_evidence = std::any_of(fetched.snapshot->events.begin(), fetched.snapshot->events.end(),
                                                [](const Event& event) { return event.provenance == kQuorvelCloud; });
        if (wants_evidence) fetched.association = loop.fetch_association();
    }

    // Locked afresh, as the application may have gone during the requests.
    auto app = loop.app.lock();
    if (!app) return false;
    // Also reached when nothing was fetched, so a pass without a snapshot still updates the table.
    loop.apply_poll(app, *state, generation, std::move(fetched));
    return true;
}

// Works in two locked steps with the slow match between them. The first stores the events and
// copies the active ones; the second links them and filters the alerts.
void LightweightEewPoller::Loop::apply_poll(const std::shared_ptr<app::App>& app, LightweightModeState& state,
                                            std::uint64_t generation, Fetched fetched) {
    const std::int64_t now = utc_now_ms();
    if (fetched.association && !association_snapshot_is_valid(*fetched.association, static_cast<double>(now)))
        fetched.association.reset();
    // Read before the list, so a revision stored while it is taken counts as a change.
    const std::uint64_t officials_version = state.officialRevisionsVersion.load();
    const OfficialList officials = usable_official_revisions(state, now);

    std::vector<Event> alerts;
    std::optional<WarningRevision> last_overlay;
    bool close_windows = false;
    ActiveEvents active;
    {
        auto table = state.selfDetected.lock_even_if_poisoned();
        // Checked under the lock, before anything is written, so a stale reply leaves the table as
        // it is.
        if (state.selfDetectedGeneration.load() != generation) return;
        if (fetched.snapshot && state.selfDetectedEnabled.load() && snapshot_is_usable(*fetched.snapshot)) {
            alerts = update_active_eew_events(*table, fetched.snapshot->events, now, true);
        } else {
            // A failed request, an unusable snapshot and switched-off presenting all end here:
            // events from an earlier poll are not carried over.
            clear_active_events(*table);
        }
        replace_hidden_ids(*table, {});
        active = table->active;
    }
    // The evidence check (up to seconds at the largest inputs) runs on copies,
    // without the table lock, so an official warning's hand-off never waits for
    // it. Its result is applied only when neither the active events nor the
    // official revisions changed meanwhile; otherwise the check runs again under
    // the lock, as it would have without the copy.
    const Matches matches = match_active_events(active, fetched.association, officials, now);
    {
        auto table = state.selfDetected.lock_even_if_poisoned();
        // The lock was released during the match, so the generation may have moved on and must be
        // compared again.
        if (state.selfDetectedGeneration.load() != generation) return;
        // The matches are positions, valid only for the same events in the same order; hence the
        // full comparison of the maps and not just of their sizes.
        if (table->active == active && state.officialRevisionsVersion.load() == officials_version) {
            apply_links(*table, matches, officials);
        } else {
            link_active_events(*table, fetched.association, officials, now);
        }
        // Drops alerts that are no longer active after linking, before a window or notice can be
        // raised for them.
        std::erase_if(alerts, [&](const Event& alert) { return !self_detected_event_is_active(*table, alert.id, now); });
        // Takes the overlay lock inside the table lock. Code needing both must keep this order, or
        // two threads could block each other.
        last_overlay = *state.lastOverlay.lock_even_if_poisoned();
        if (last_overlay && starts_with_self_prefix(last_overlay->sourceEventId)) {
            const std::string id = last_overlay->sourceEventId.substr(kSelfEventIdPrefix.size());
            // Only decided here; the window is closed after the table lock is released.
            close_windows = !self_detected_event_is_active(*table, id, now);
        }
    }
    // The window shows an event that is no longer active.
    if (close_windows) close_lightweight_windows(*app);
    present(app, state, generation, alerts, last_overlay);
}

void LightweightEewPoller::Loop::present(const std::shared_ptr<app::App>& app, LightweightModeState& state,
                                         std::uint64_t generation, const std::vector<Event>& alerts,
                                         const std::optional<WarningRevision>& last_overlay) {
    // Reads the two atomics without the table lock, as a last check that presenting was not
    // switched off or restarted after the table was updated.
    const auto still_presenting = [&] {
        return state.selfDetectedEnabled.load() && state.selfDetectedGeneration.load() == generation;
    };
    if (!still_presenting()) return;
    present_windows(app, state, alerts, last_overlay);
    // The notices only queue behind the windows: a warning's window never waits
    // for the notification service.
    for (const Event& alert : alerts) raise_lightweight_eew_notice(app, build_self_detected_event(alert));
}

// Shows events that lost their official link first and new alerts after them.
void LightweightEewPoller::Loop::present_windows(const std::shared_ptr<app::App>& app, LightweightModeState& state,
                                                 const std::vector<Event>& alerts,
                                                 const std::optional<WarningRevision>& last_overlay) {
    // An official warning in the window keeps it.
    if (last_overlay && !starts_with_self_prefix(last_overlay->sourceEventId) &&
        app::window_exists(app->shell(), kLightweightEewLabel))
        return;
    const auto mode_on = [&] { return lightweight_config_snapshot(state).enabled || state.standbyActive.load(); };
    if (!mode_on()) return;

    // Copies are collected under the lock and shown after it, so opening windows does not hold up
    // other users of the table.
    std::vector<Event> again;
    {
        auto table = state.selfDetected.lock_even_if_poisoned();
        const std::int64_t now = utc_now_ms();
        // An id that is not active stays queued for a later pass. An active one is erased whether
        // or not a copy was obtained, so it is shown again once per lost link. The iterator comes
        // from `erase` because the erased one is invalid.
        for (auto it = table->representIds.begin(); it != table->representIds.end();) {
            if (!self_detected_event_is_active(*table, *it, now)) {
                ++it;
                continue;
            }
            if (auto event = cloned_active_event(*table, *it)) again.push_back(std::move(*event));
            it = table->representIds.erase(it);
        }
    }
    for (const Event& event : again) {
        // An event can be a new alert and also be queued to be shown again; it is left to the loop
        // over alerts, which avoids opening the window twice.
        const bool is_new_alert = std::any_of(alerts.begin(), alerts.end(),
                                              [&](const Event& alert) { return alert.id == event.id; });
        if (is_new_alert) continue;
        WarningRevision record = build_self_detected_event(event);
        // Read anew for each event, so a change of configuration in between applies to the next
        // window.
        const LightweightConfig config = lightweight_config_snapshot(state);
        const auto payload = format_eew_overlay_text(record, config, "", config.enabled);
        *state.lastOverlay.lock_even_if_poisoned() = record;
        // The record was stored as the last overlay before this call, so a later pass can tell
        // which event the window shows and close it when that event ends.
        open_eew_overlay_window(app, payload);
    }
    for (const Event& alert : alerts) show_lightweight_eew_overlay(app, build_self_detected_event(alert));
}

void LightweightEewPoller::run() {
    while (run_pass()) std::this_thread::sleep_for(loop_->options.pass_sleep);
}

// The poller lives on this thread's stack, so its client and state are released when the loop
// ends.
void run_lightweight_eew_poller(std::weak_ptr<app::App> app, LightweightPollerOptions options) {
    LightweightEewPoller(std::move(app), std::move(options)).run();
}

Status start_lightweight_eew_poller(const std::shared_ptr<app::App>& app) {
    try {
        // The thread gets only a weak reference, so it does not keep the application alive; being
        // detached, it ends by itself at the first pass that finds the application gone.
        std::thread(run_lightweight_eew_poller, std::weak_ptr<app::App>(app), LightweightPollerOptions{}).detach();
    } catch (const std::system_error& error) {
        // Thrown when the system cannot start a thread; the caller gets a failed status and no
        // poller runs.
        return fail(std::string("failed to start lightweight EEW poller: ") + error.what());
    }
    return {};
}

}  // namespace quorvel::alerting
