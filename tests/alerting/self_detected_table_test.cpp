// The self-detected table: the admission test, "current" and "active", how an
// event list is merged (marks, alerts, carried events), hiding and re-presenting,
// and the 24-hour sweeps.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/self_detected_table.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// Builds events around one fixed issue time and passes a made-up clock into each call, so the
// results never depend on when the tests run. Admission and currency are checked on single events;
// the merge tests then call the update function repeatedly on one table, because what a call does
// depends on the marks, links and hidden ids left by the calls before it. The update returns the
// events to alert on, while its other effects are read from the table's fields. The hiding tests
// work on tables filled by hand, without a merge.
const std::int64_t kSelfIssued = *parse_rfc3339_ms("2026-12-14T12:00:00Z");
constexpr const char* kSelfId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherSelfId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Returns an event that passes admission, so a test changes just the part it is about. It occurred
// 3 s before its issue and expires 240 s after it. Every revision gets the same times unless the
// test overwrites them, which matters wherever an age is measured.
Event self_event(const std::string& id = kSelfId, std::uint64_t revision = 1, const std::string& status = "active") {
    Event e;
    e.id = id;
    e.revision = revision;
    e.status = status;
    e.occurredAt = format_rfc3339_ms(kSelfIssued - 3'000);
    e.issuedAt = format_rfc3339_ms(kSelfIssued);
    e.expiresAt = format_rfc3339_ms(kSelfIssued + 240'000);
    e.latitude = 35.5;
    e.longitude = 139.25;
    e.depthKm = 10;
    e.magnitude = 5.1;
    e.epicenter = "東京湾";
    e.maxIntensity = 4.5;
    e.intensityScale = "jma";
    e.provenance = "quorvel-cloud";
    e.qualityGrade = "B";
    return e;
}

// Joins id and revision as "id#2", so one comparison checks the count, order, ids and revisions of
// the alerts together.
std::vector<std::string> alert_ids(const std::vector<Event>& alerts) {
    std::vector<std::string> ids;
    for (const auto& e : alerts) ids.push_back(e.id + "#" + std::to_string(e.revision));
    return ids;
}

TEST(SelfDetectedAdmission, EachRuleRefusesOnItsOwn) {
    // The unspoiled event has to pass first; otherwise every refusal below could come from a
    // shared fault rather than from the rule named in the case.
    ASSERT_TRUE(eew_event_is_valid(self_event()));
    struct Case {
        const char* rule;
        std::function<void(Event&)> spoil;
    };
    // Each entry breaks a single rule and leaves the others intact. The misplaced hyphen, for
    // instance, keeps the id at 36 characters, so the length rule cannot be what refuses it. The
    // time cases miss by as little as they can: issue 1 ms after expiry, or a life of 300,001 ms.
    const std::vector<Case> cases = {
        {"occurredAt parses", [](Event& e) { e.occurredAt = "yesterday"; }},
        {"issuedAt parses", [](Event& e) { e.issuedAt = ""; }},
        {"expiresAt parses", [](Event& e) { e.expiresAt = "2026-12-14"; }},
        {"provenance", [](Event& e) { e.provenance = "cloud"; }},
        {"quality grade one of five", [](Event& e) { e.qualityGrade = "E"; }},
        {"quality grade one byte", [](Event& e) { e.qualityGrade = "AB"; }},
        {"revision at least 1", [](Event& e) { e.revision = 0; }},
        {"upper-case id", [](Event& e) { e.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }},
        {"hyphen in place", [](Event& e) { e.id = "0f8fad5bd-9cb-469f-a165-70867728950e"; }},
        {"id length", [](Event& e) { e.id += "0"; }},
        {"status", [](Event& e) { e.status = "Active"; }},
        {"latitude", [](Event& e) { e.latitude = 90.5; }},
        {"latitude NaN", [](Event& e) { e.latitude = std::nan(""); }},
        {"longitude", [](Event& e) { e.longitude = -180.01; }},
        {"depth below 0", [](Event& e) { e.depthKm = -0.1; }},
        {"depth above 1000", [](Event& e) { e.depthKm = 1000.5; }},
        {"magnitude", [](Event& e) { e.magnitude = 100; }},
        {"intensity finite", [](Event& e) { e.maxIntensity = INFINITY; }},
        {"intensity scale", [](Event& e) { e.intensityScale = "cwa"; }},
        {"blank epicentre", [](Event& e) { e.epicenter = " \t\u3000 "; }},
        {"epicentre of 201 characters", [](Event& e) {
             e.epicenter.clear();
             for (int i = 0; i < 201; ++i) e.epicenter += "震";
         }},
        {"cancel reason of 501 characters", [](Event& e) { e.cancelReason = std::string(501, 'x'); }},
        {"issued after expiry", [](Event& e) { e.issuedAt = format_rfc3339_ms(kSelfIssued + 240'001); }},
        {"occurred at expiry", [](Event& e) { e.occurredAt = e.expiresAt; }},
        {"life over 300,000 ms", [](Event& e) { e.expiresAt = format_rfc3339_ms(kSelfIssued + 300'001); }},
        {"manual life counts from the origin", [](Event& e) {
             // Expiry falls 297,001 ms after issue, which would be allowed if life were counted
             // from there. Counted from the origin 3,000 ms earlier it is 300,001 ms, one too
             // many, so the refusal shows which start time this provenance uses.
             e.provenance = "manual-cloud";
             e.expiresAt = format_rfc3339_ms(kSelfIssued - 3'000 + 300'001);
         }},
    };
    for (const auto& c : cases) {
        // A fresh event for each case keeps one case's damage out of the next.
        Event e = self_event();
        c.spoil(e);
        EXPECT_FALSE(eew_event_is_valid(e)) << c.rule;
    }

    // The accepting side of the same limits, all in one event: 198 letters plus two three-byte
    // characters make 200 characters but 204 bytes, so the epicentre limit counts characters. A
    // life of exactly 300,000 ms and a depth of exactly 1000 pass, and the quality grade may be
    // absent.
    Event edge = self_event();
    edge.epicenter = std::string(200 - 2, 'a') + "震震";
    edge.cancelReason = std::string(500, 'x');
    edge.expiresAt = format_rfc3339_ms(kSelfIssued + 300'000);
    edge.qualityGrade.reset();
    edge.magnitude = -99.9;
    edge.depthKm = 1000;
    EXPECT_TRUE(eew_event_is_valid(edge));
}

TEST(SelfDetectedCurrency, ActiveUntilExpiryEndedForFiveSeconds) {
    Event active = self_event();
    // Expiry is exclusive: the last current millisecond is 239,999 after issue, and at 240,000 the
    // event is over.
    EXPECT_TRUE(eew_event_is_current(active, kSelfIssued + 239'999));
    EXPECT_FALSE(eew_event_is_current(active, kSelfIssued + 240'000));
    Event ended = self_event(kSelfId, 2, "ended");
    // The five seconds run from issuedAt and include the end: 5,000 ms is still current, 5,001 is
    // not. The event's expiry, still minutes away, does not prolong it.
    EXPECT_TRUE(eew_event_is_current(ended, kSelfIssued + 5'000));
    EXPECT_FALSE(eew_event_is_current(ended, kSelfIssued + 5'001));
    // A cancelled event gets no such grace, not even at the moment of its issue.
    EXPECT_FALSE(eew_event_is_current(self_event(kSelfId, 2, "cancelled"), kSelfIssued));
}

TEST(SelfDetectedTableUpdate, AlertsOncePerRevisionWithinTheAgeLimit) {
    struct Case {
        std::int64_t age;
        bool alerts;
    };
    // Age counts from the issue, not the origin: at 15,000 ms the event occurred 18,000 ms ago and
    // still alerts. One millisecond more suppresses the alert.
    for (const Case c : {Case{15'000, true}, Case{15'001, false}, Case{-2'000, true}}) {
        SelfDetectedTable table;
        const auto now = kSelfIssued + c.age;
        Event e = self_event();
        // Moves the origin up to the issue time, so that both lie exactly 2,000 ms ahead of the
        // clock, the furthest that is accepted.
        if (c.age < 0) e.occurredAt = e.issuedAt;
        EXPECT_EQ(update_active_eew_events(table, {e}, now, true).size(), c.alerts ? 1u : 0u) << c.age;
        // Being too old to alert does not keep an event out of the table; it still becomes active.
        EXPECT_TRUE(table.active.count(kSelfId)) << c.age;
        EXPECT_TRUE(update_active_eew_events(table, {e}, now, true).empty()) << "same revision again";
    }
    // More than 2 s ahead of the clock is skipped.
    SelfDetectedTable ahead;
    EXPECT_TRUE(update_active_eew_events(ahead, {self_event()}, kSelfIssued - 2'001, true).empty());
    EXPECT_TRUE(ahead.marks.empty());
    // The page's lists never alert.
    SelfDetectedTable quiet;
    // The last argument decides whether alerts are returned. The event is merged and becomes
    // active either way.
    EXPECT_TRUE(update_active_eew_events(quiet, {self_event()}, kSelfIssued, false).empty());
    EXPECT_TRUE(quiet.active.count(kSelfId));
}

TEST(SelfDetectedTableUpdate, AnEndedEventIsCarriedOnlyWhenItWasPresented) {
    SelfDetectedTable table;
    // Presents revision 1 while active. Without this call the ended revision below would be
    // treated as in the second half of the test, where the event is first seen ended.
    update_active_eew_events(table, {self_event(kSelfId, 1)}, kSelfIssued + 1'000, true);
    Event ended = self_event(kSelfId, 2, "ended");
    ended.issuedAt = format_rfc3339_ms(kSelfIssued + 2'000);
    // Two seconds after the ended revision's own issue, so it is inside its five-second span. It
    // alerts once as revision 2 and stays in the active map although its status is "ended".
    auto alerts = update_active_eew_events(table, {ended}, kSelfIssued + 4'000, true);
    EXPECT_EQ(alert_ids(alerts), std::vector<std::string>{std::string(kSelfId) + "#2"});
    EXPECT_TRUE(table.active.count(kSelfId));
    // The mark moves to the new revision and takes the clock of this call, 4,000, not the issue
    // time of 2,000.
    EXPECT_EQ(table.marks[kSelfId], (SelfDetectedMark{2, true, true, kSelfIssued + 4'000}));
    // Five seconds after its issue it is no longer current and leaves `active`.
    update_active_eew_events(table, {ended}, kSelfIssued + 7'001, true);
    EXPECT_FALSE(table.active.count(kSelfId));

    // First seen ended: marked inactive, never active, and a later "active" is skipped.
    SelfDetectedTable fresh;
    EXPECT_TRUE(update_active_eew_events(fresh, {self_event(kSelfId, 1, "ended")}, kSelfIssued + 1'000, true).empty());
    EXPECT_FALSE(fresh.active.count(kSelfId));
    EXPECT_EQ(fresh.marks[kSelfId], (SelfDetectedMark{1, true, false, kSelfIssued + 1'000}));
    // The higher revision number does not help: an event first met as ended is not revived, and
    // its mark stays at revision 1.
    EXPECT_TRUE(update_active_eew_events(fresh, {self_event(kSelfId, 2)}, kSelfIssued + 1'500, true).empty());
    EXPECT_EQ(fresh.marks[kSelfId].revision, 1u);
    EXPECT_FALSE(fresh.active.count(kSelfId));
}

TEST(SelfDetectedTableUpdate, OlderRevisionsInvalidAndUnlistedEventsLeave) {
    SelfDetectedTable table;
    // Starts one event at revision 3, so that revision 2 in the next list is older than its mark.
    update_active_eew_events(table, {self_event(kSelfId, 3), self_event(kOtherSelfId, 1)}, kSelfIssued, true);
    EXPECT_EQ(table.active.size(), 2u);
    Event invalid = self_event(kOtherSelfId, 2);
    // Same id in upper case, which admission refuses. The entry therefore does not count as a
    // listing of the other event, and that event leaves the active map.
    invalid.id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    EXPECT_TRUE(update_active_eew_events(table, {self_event(kSelfId, 2), invalid}, kSelfIssued + 100, true).empty());
    EXPECT_EQ(table.marks[kSelfId].revision, 3u);
    EXPECT_EQ(table.active.count(kOtherSelfId), 0u) << "no longer listed";
    // The stored list still holds both the outdated and the refused entry; filtering affects marks
    // and active events, not this copy.
    EXPECT_EQ(table.events.size(), 2u) << "the list is kept as given";
}

TEST(SelfDetectedTableUpdate, ANewRevisionDropsItsLinkAndHidingAndIsShownAgain) {
    SelfDetectedTable table;
    update_active_eew_events(table, {self_event(kSelfId, 1), self_event(kOtherSelfId, 1)}, kSelfIssued, true);
    // A non-empty link set and membership in the hidden set each hold an event back by themselves,
    // so the two ids cover one cause each.
    table.links[kSelfId] = {"日本气象厅:20261214120000"};
    table.hidden = {kOtherSelfId};
    EXPECT_FALSE(self_detected_event_is_active(table, kSelfId, kSelfIssued));
    EXPECT_FALSE(self_detected_event_is_active(table, kOtherSelfId, kSelfIssued));

    // Revision 2 of both events clears the link of one and the hiding of the other. Both ids land
    // in representIds, whichever cause had held them back.
    update_active_eew_events(table, {self_event(kSelfId, 2), self_event(kOtherSelfId, 2)}, kSelfIssued + 500, true);
    EXPECT_FALSE(table.links.count(kSelfId));
    EXPECT_TRUE(table.hidden.empty());
    EXPECT_EQ(table.representIds, (std::set<std::string>{kSelfId, kOtherSelfId}));
    EXPECT_TRUE(self_detected_event_is_active(table, kSelfId, kSelfIssued + 500));
    ASSERT_TRUE(cloned_active_event(table, kSelfId));
    EXPECT_EQ(cloned_active_event(table, kSelfId)->revision, 2u);
    EXPECT_FALSE(cloned_active_event(table, "missing"));
    // An empty link set does not hold an event back.
    table.links[kSelfId] = {};
    EXPECT_TRUE(self_detected_event_is_active(table, kSelfId, kSelfIssued + 500));
}

TEST(SelfDetectedTableUpdate, EntriesOlderThanADayAreSwept) {
    SelfDetectedTable table;
    update_active_eew_events(table, {self_event(kSelfId)}, kSelfIssued, true);
    table.links[kSelfId] = {"a"};
    table.representIds.insert(kSelfId);
    // The two entries lie 1 ms apart, so at the second sweep "old" is a day and 1 ms old and goes,
    // while "new" is exactly a day old and stays.
    table.cancelledOfficial["old"] = kSelfIssued;
    table.cancelledOfficial["new"] = kSelfIssued + 1;
    table.hidden.insert(kSelfId);

    // An empty list still runs the sweep. It must not refresh the mark's time either, or the mark
    // would survive the next call 1 ms later.
    update_active_eew_events(table, {}, kSelfIssued + kSelfDetectedMemoryMs, true);
    EXPECT_EQ(table.marks.size(), 1u) << "exactly a day old stays";
    update_active_eew_events(table, {}, kSelfIssued + kSelfDetectedMemoryMs + 1, true);
    EXPECT_TRUE(table.marks.empty());
    EXPECT_TRUE(table.links.empty());
    EXPECT_TRUE(table.representIds.empty());
    EXPECT_EQ(table.cancelledOfficial.size(), 1u);
    EXPECT_EQ(table.hidden.size(), 1u) << "the hidden set is the page's, not swept";
}

TEST(SelfDetectedHiding, ReplacedIdsAreShownAgainAndLinksCanBeTaken) {
    SelfDetectedTable table;
    table.hidden = {"a", "b"};
    // Only "a" leaves the hidden set, so only it is queued for re-presenting; "b" stays hidden and
    // "c" is new. The repeated "c" collapses into one.
    replace_hidden_ids(table, {"b", "c", "c"});
    EXPECT_EQ(table.hidden, (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(table.representIds, (std::set<std::string>{"a"}));

    table.links["x"] = {"label"};
    // Taking returns the set and removes the entry, so a second take finds nothing.
    EXPECT_EQ(take_link_entry(table, "x"), (std::set<std::string>{"label"}));
    EXPECT_FALSE(take_link_entry(table, "x"));

    table.links = {{"x", {"jma:1", "cenc:2"}}, {"y", {"jma:1"}}};
    table.hidden = {"z"};
    table.representIds.clear();
    // Removes one official id from every link set. "x" keeps another link and stays held back,
    // while "y" has none left and is queued to be shown again, together with the hidden "z". The
    // last argument is stored as the cancellation's time.
    release_official_links(table, "jma:1", true, 42);
    EXPECT_EQ(table.links["x"], (std::set<std::string>{"cenc:2"}));
    EXPECT_TRUE(table.links["y"].empty());
    EXPECT_EQ(table.representIds, (std::set<std::string>{"y", "z"}));
    EXPECT_TRUE(table.hidden.empty());
    EXPECT_EQ(table.cancelledOfficial["jma:1"], 42);
}

TEST(SelfDetectedHiding, HiddenRevisionElements) {
    EXPECT_EQ(read_hidden_revision(json{{"id", "a"}, {"revision", 3}}), (std::pair<std::string, std::uint64_t>{"a", 3}));
    // Extra members are ignored, and revision 0 is read here although admission refuses an event
    // with it.
    EXPECT_EQ(read_hidden_revision(json{{"id", "a"}, {"revision", 0}, {"more", 1}}),
              (std::pair<std::string, std::uint64_t>{"a", 0}));
    // No value is converted: a negative, fractional or quoted revision, a numeric id, a missing id
    // and the array form all give no result.
    for (const json& bad : {json{{"id", "a"}, {"revision", -1}}, json{{"id", "a"}, {"revision", 1.5}},
                            json{{"id", "a"}, {"revision", "1"}}, json{{"id", 1}, {"revision", 1}},
                            json{{"revision", 1}}, json::array({"a", 1}), json("a")}) {
        EXPECT_FALSE(read_hidden_revision(bad)) << bad.dump();
    }
}

TEST(SelfDetectedAdmission, CancelReasonLimitCountsCharacters) {
    EXPECT_TRUE(cancel_reason_within_limit(std::nullopt));
    std::string reason;
    // 500 three-byte characters are 1,500 bytes and still pass. One more character of any width is
    // refused, and an absent reason is always within the limit.
    for (int i = 0; i < 500; ++i) reason += "误";
    EXPECT_TRUE(cancel_reason_within_limit(reason));
    EXPECT_FALSE(cancel_reason_within_limit(reason + "x"));
}

}  // namespace
}  // namespace quorvel::alerting
