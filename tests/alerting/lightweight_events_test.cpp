// Official revisions on the lightweight side: the reference origin, the official
// store with its 64 entries, the alert claim, and the whole handling of one
// revision (notice, store, table, window).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "alerting/eew_notifications.hpp"
#include "alerting/lightweight_events.hpp"
#include "alerting/lightweight_window.hpp"
#include "alerting/self_detected_table.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_feeds.hpp"
#include "lightweight_fixture.hpp"
#include "platform/notification_queue.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

// A fixed instant, so the origin, store and claim tests give the same result at any hour. The
// functions they call take the current time as an argument. The handling tests below cannot use it
// and build their times from the clock.
const std::int64_t kOfficialNow = *parse_rfc3339_ms("2026-12-14T12:01:00Z");

// With the defaults the issue is at 12:00:10, the origin ten seconds earlier at 12:00:00 and the
// receipt half a second later at 12:00:10.500. All three follow `issued`, so a test that moves the
// issue keeps them in a valid order. Number 1 becomes a "new" message and any other number an
// "update".
WarningRevision official(const std::string& event = "20261214120000", std::uint64_t number = 2,
                         std::int64_t issued = kOfficialNow - 50'000) {
    WarningRevision r;
    r.sourceEventId = event;
    r.revision = number;
    r.messageType = number == 1 ? "new" : "update";
    r.severity = "moderate";
    r.rawSourceLabel = "日本气象厅";
    r.epicenter = "石川県能登地方";
    r.magnitude = 5.8;
    r.latitude = 37.5;
    r.longitude = 137.2;
    r.depthKm = 10;
    r.originAt = format_rfc3339_ms(issued - 10'000);
    r.issuedAt = format_rfc3339_ms(issued);
    r.receivedAt = format_rfc3339_ms(issued + 500);
    return r;
}

// Takes a copy, so the caller's revision stays usable. The number goes up by one to make the
// cancel newer than what it ends, while the times are kept: a cancel of revision 2 is revision 3
// with the same issue time.
WarningRevision cancel_of(WarningRevision r) {
    r.revision += 1;
    r.messageType = "cancel";
    return r;
}

TEST(OfficialRevisionOrigin, ReferenceOriginsAndTheirRefusals) {
    auto origin = official_revision_origin(official(), kOfficialNow);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->originAtMs, kOfficialNow - 60'000);
    EXPECT_EQ(origin->issuedAtMs, kOfficialNow - 50'000);
    EXPECT_EQ(origin->receivedAtMs, kOfficialNow - 49'500);
    EXPECT_EQ(origin->depthKm, 10.0);
    // Without a receipt the issue time stands in for it, which gives 50,000 ms before now instead
    // of 49,500.
    auto no_received = official();
    no_received.receivedAt.reset();
    EXPECT_EQ(official_revision_origin(no_received, kOfficialNow)->receivedAtMs, kOfficialNow - 50'000);

    // One refusal: `change` spoils a single thing in a revision that would otherwise be accepted.
    // Only the last two cases move `now`, where the revision is good and the moment of asking is
    // not.
    struct Case {
        const char* what;
        std::function<void(WarningRevision&)> change;
        std::int64_t now = kOfficialNow;
    };
    // The time cases sit right at their limits. An issue at -60,001 is one ms before the origin at
    // -60,000, a receipt at -50,001 is one ms before the issue at -50,000, and a `now` of -49,501
    // is one ms before the receipt at -49,500. An age of exactly 1,200,000 ms is already refused.
    const std::vector<Case> cases = {
        {"test", [](WarningRevision& r) { r.isTest = true; }},
        {"cancel", [](WarningRevision& r) { r.messageType = "cancel"; }},
        {"expire", [](WarningRevision& r) { r.messageType = "expire"; }},
        {"test message", [](WarningRevision& r) { r.messageType = "test"; }},
        {"plum", [](WarningRevision& r) { r.calculationMethod = "plum"; }},
        {"no origin", [](WarningRevision& r) { r.originAt.reset(); }},
        {"unparseable issue", [](WarningRevision& r) { r.issuedAt = "soon"; }},
        {"unparseable receipt", [](WarningRevision& r) { r.receivedAt = "later"; }},
        {"no latitude", [](WarningRevision& r) { r.latitude.reset(); }},
        {"latitude NaN", [](WarningRevision& r) { r.latitude = std::nan(""); }},
        {"longitude out of range", [](WarningRevision& r) { r.longitude = 180.5; }},
        {"issued before origin", [](WarningRevision& r) { r.issuedAt = format_rfc3339_ms(kOfficialNow - 60'001); }},
        {"received before issue", [](WarningRevision& r) { r.receivedAt = format_rfc3339_ms(kOfficialNow - 50'001); }},
        {"received in the future", [](WarningRevision&) {}, kOfficialNow - 49'501},
        {"origin 1,200,000 ms old", [](WarningRevision&) {}, kOfficialNow - 60'000 + 1'200'000},
    };
    for (const auto& c : cases) {
        // A new revision for each case, so that one change cannot hide behind the refusal caused
        // by an earlier one.
        auto r = official();
        c.change(r);
        EXPECT_FALSE(official_revision_origin(r, c.now)) << c.what;
    }
    // The other side of the age limit: one ms less than the refused 1,200,000 is still accepted,
    // so the limit itself is excluded.
    EXPECT_TRUE(official_revision_origin(official(), kOfficialNow - 60'000 + 1'199'999));
}

// The steps share one store and build on each other: each refusal is measured against the entry
// that the last accepted step left behind.
TEST(OfficialStore, KeepsNewerIssuesAndNeverReplacesACancel) {
    OfficialStore store;
    EXPECT_TRUE(store_official_revision(store, official("a", 2), kOfficialNow));
    // The key joins the source label and the event id with a colon, so equal event ids from two
    // sources do not collide.
    EXPECT_EQ(store.begin()->first, "日本气象厅:a");
    EXPECT_FALSE(store_official_revision(store, official("a", 2), kOfficialNow)) << "the same issue";
    EXPECT_FALSE(store_official_revision(store, official("a", 1), kOfficialNow)) << "an older revision";
    // A higher number is not enough. Revision 3 is refused because it was issued one ms before the
    // stored revision 2.
    EXPECT_FALSE(store_official_revision(store, official("a", 3, kOfficialNow - 50'001), kOfficialNow)) << "issued earlier";
    // Here the number is higher and the issue time equal, and the missing receipt alone makes the
    // difference.
    auto no_receipt = official("a", 3);
    no_receipt.receivedAt.reset();
    EXPECT_FALSE(store_official_revision(store, no_receipt, kOfficialNow)) << "the stored receipt parses";
    // Number and times equal the stored ones; only the latitude differs, 37.6 against 37.5. That
    // is enough to replace the entry, unlike the identical revision refused above.
    auto moved = official("a", 2);
    moved.latitude = 37.6;
    EXPECT_TRUE(store_official_revision(store, moved, kOfficialNow)) << "same number, new hypocentre";
    auto test_issue = official("b", 1);
    test_issue.isTest = true;
    EXPECT_FALSE(store_official_revision(store, test_issue, kOfficialNow)) << "no reference origin";

    // This cancel is revision 3 with the times of the entry it replaces. From here on the entry is
    // closed: neither revision 9, issued 49 seconds later, nor a cancel numbered 10 gets in.
    EXPECT_TRUE(store_official_revision(store, cancel_of(official("a", 2)), kOfficialNow));
    EXPECT_FALSE(store_official_revision(store, official("a", 9, kOfficialNow - 1'000), kOfficialNow));
    EXPECT_FALSE(store_official_revision(store, cancel_of(official("a", 9, kOfficialNow - 1'000)), kOfficialNow));
    EXPECT_EQ(store.at("日本气象厅:a").messageType, "cancel");
}

TEST(OfficialStore, TheSixtyFifthRevisionEvictsTheOneWithoutATimeElseTheEarliest) {
    OfficialStore store;
    // Fills the store to its limit with issue times one ms apart, from e0 at 60,000 ms before now
    // to e63 at 59,937, so there is exactly one earliest entry.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(store_official_revision(store, official("e" + std::to_string(i), 2, kOfficialNow - 60'000 + i), kOfficialNow));
    }
    // The 65th entry is issued later than all the others, so the eviction has to fall on e0 and
    // not on the newcomer.
    ASSERT_TRUE(store_official_revision(store, official("late", 2, kOfficialNow - 1'000), kOfficialNow));
    EXPECT_EQ(store.size(), 64u);
    EXPECT_FALSE(store.count("日本气象厅:e0")) << "the earliest issue goes";

    // A stored cancel whose issue time cannot be read goes first.
    auto timeless = cancel_of(official("timeless", 2, kOfficialNow - 1'000));
    timeless.issuedAt = "unknown";
    // The call returns true even though the new entry is the one evicted. A true result therefore
    // means the revision was accepted, not that it can still be found in the store.
    ASSERT_TRUE(store_official_revision(store, timeless, kOfficialNow));
    EXPECT_EQ(store.size(), 64u);
    EXPECT_TRUE(store.count("日本气象厅:e1")) << "nothing else left";
    EXPECT_FALSE(store.count("日本气象厅:timeless"));
}

// The steps run in order against one state, so a row's result depends on the rows before it.
// Inserting or moving a row can change the expectations further down.
TEST(EewAlertClaim, ClaimsEachRevisionOnceAndEndsOnlyAlertedEvents) {
    LightweightModeState state;
    struct Step {
        const char* what;
        WarningRevision revision;
        bool claimed;
    };
    auto expire = official("a", 4);
    expire.messageType = "expire";
    auto test_issue = official("c", 1);
    test_issue.isTest = true;
    auto odd = official("d", 1);
    odd.messageType = "drill";
    // Same event, number and type as the first step. Only the final flag differs, and since the
    // flag is part of the key, this counts as a new claim.
    auto final_issue = official("a", 2);
    final_issue.isFinal = true;
    const std::vector<Step> steps = {
        {"an update never alerted", official("a", 2), true},
        {"the same revision", official("a", 2), false},
        {"the same revision, now final", final_issue, true},
        {"a cancel of an event never alerted", cancel_of(official("b", 1)), false},
        {"a test", test_issue, false},
        {"an unknown message type", odd, false},
        {"the expiry of the alerted event", expire, true},
        {"its cancel after the expiry", cancel_of(official("a", 4)), false},
        {"a new event", official("e", 1), true},
        {"its cancel", cancel_of(official("e", 1)), true},
    };
    // Event "a" shows the life of a label: the update alerts it, the expiry is claimed and ends
    // it, and the later cancel finds nothing left to end. Event "b" was never alerted, so its
    // cancel is refused from the start.
    for (const auto& step : steps) EXPECT_EQ(claim_eew_alert(state, step.revision), step.claimed) << step.what;
    // The key is built from label, event, number, type and final flag. The 2 comes from
    // `cancel_of`, which raised revision 1 by one. Both alerted events have ended by now, so no
    // label may remain.
    EXPECT_EQ(*state.lastAlertKey.lock_even_if_poisoned(), "日本气象厅:e:2:cancel:false");
    EXPECT_TRUE(state.alertedLabels.lock_even_if_poisoned()->empty());
    EXPECT_EQ(eew_alert_key(final_issue), "日本气象厅:a:2:update:true");
}

// Keeps each notice as "title|body". `show` runs on the queue's thread while the test reads from
// its own, so the list is only touched under the mutex.
class ToastRecorder final : public platform::Notifier {
public:
    Status show(const platform::Notification& notification) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(notification.title + "|" + notification.body);
        changed_.notify_all();
        return {};
    }
    // The notices are raised on the notification queue's thread: waits until
    // `count` were shown (or a minute passed), then gives them.
    std::vector<std::string> shown(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The wait ends as soon as `count` is reached, so a surplus notice that arrives later is
        // not seen by that call. After a timeout the shorter list is returned, and the caller's
        // size check fails instead of the test hanging.
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return shown_.size() >= count; });
        return shown_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> shown_;
};

// Adds notices to the lightweight fixture: the notification state with its preferences switched
// on, and a queue that delivers to the recorder. Lightweight mode itself is left as the base
// fixture made it, so a test must turn on the mode or the standby flag before it can expect a
// window.
class LightweightEventHandling : public test::LightweightFixture {
protected:
    LightweightEventHandling() {
        app->manage("EewNotificationState", std::make_shared<EewNotificationState>());
        app->state<EewNotificationState>()->load_prefs(
            nlohmann::json::parse(R"({"ui":{"eewNotifications":{"enabled":true,"sources":["jma"]}}})"));
        // The recorder already exists here, because member initialisers run before the
        // constructor's body. The facility and the queue must share this one object, or the tests
        // would read a recorder that receives nothing.
        app->facilities()->notifier = notifier;
        app->facilities()->notifications = std::make_shared<platform::NotificationQueue>(notifier);
    }

    // The times the EEW window was given a revision (opened or navigated).
    std::vector<std::string> eew_window_actions() {
        // Lets the loop finish what is already queued, so that window operations handed to it are
        // in the record before it is read.
        on_main();
        std::vector<std::string> actions;
        for (const auto& entry : recorded()) {
            // "lightweight-eew" has 15 characters, so position 16 is the start of the action and
            // the next space ends it. "lightweight-eew open <url>" becomes "lightweight-eew open".
            // The url is dropped because it differs from one revision to the next.
            const std::string action = entry.substr(0, entry.find(' ', 16));
            if (action == "lightweight-eew open" || action == "lightweight-eew navigate") actions.push_back(action);
        }
        return actions;
    }

    std::shared_ptr<ToastRecorder> notifier = std::make_shared<ToastRecorder>();
};

TEST_F(LightweightEventHandling, NoticeStoreTableAndWindowOfOneRevision) {
    const std::int64_t now = utc_now_ms();
    auto fresh = official("20261214", 2, now - 1'000);
    {
        // Links the self-detected event "x" to this official event and hides "h". The inner block
        // releases the lock before the handler runs, which has to take the same lock to change the
        // table.
        auto table = state().selfDetected.lock_even_if_poisoned();
        table->links["x"] = {"日本气象厅:20261214"};
        table->hidden = {"h"};
    }
    // Lightweight mode off: the notice and the store, but no window.
    handle_lightweight_eew_event(app, fresh);
    EXPECT_EQ(notifier->shown(1).size(), 1u);
    EXPECT_EQ(state().officialRevisions.lock_even_if_poisoned()->size(), 1u);
    {
        auto table = state().selfDetected.lock_even_if_poisoned();
        // Storing the revision marks both the linked event and the hidden one to be presented
        // again, and empties the hidden set.
        EXPECT_EQ(table->representIds, (std::set<std::string>{"h", "x"}));
        EXPECT_TRUE(table->hidden.empty());
    }
    EXPECT_TRUE(eew_window_actions().empty());

    // On: the claim opens the window once.
    auto config = lightweight_config_snapshot(state());
    config.enabled = true;
    store_lightweight_config(state(), config);
    // A higher number and a later issue, so both the store and the claim take it as new. The
    // second call repeats it and the third carries no revision; neither may add a window action.
    auto next = official("20261214", 3, now - 500);
    handle_lightweight_eew_event(app, next);
    handle_lightweight_eew_event(app, next);
    handle_lightweight_eew_event(app, std::nullopt);
    EXPECT_EQ(eew_window_actions(), std::vector<std::string>{"lightweight-eew open"});
    EXPECT_EQ(notifier->shown(2).size(), 2u) << "the notice applies its own once-per-revision rule";

    // A cancel: remembered in the table and shown (the event was alerted).
    handle_lightweight_eew_event(app, cancel_of(next));
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->cancelledOfficial.count("日本气象厅:20261214"), 1u);
    // Counts actions without naming the second one, because the cancel may open the window or
    // navigate the one already there.
    EXPECT_EQ(eew_window_actions().size(), 2u);
    EXPECT_EQ(state().officialRevisions.lock_even_if_poisoned()->at("日本气象厅:20261214").messageType, "cancel");
}

TEST_F(LightweightEventHandling, AnIssueNotStoredLeavesTheTableAlone) {
    // The issue is 2,000,000 ms old, beyond the 1,200,000 ms an origin may be, so the store
    // refuses it. The hidden set must then survive, since only a stored revision changes the
    // table.
    auto stale = official("old", 2, utc_now_ms() - 2'000'000);
    state().selfDetected.lock_even_if_poisoned()->hidden = {"h"};
    handle_lightweight_eew_event(app, stale);
    EXPECT_TRUE(state().officialRevisions.lock_even_if_poisoned()->empty());
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->hidden, (std::set<std::string>{"h"}));
}

TEST_F(LightweightEventHandling, TheStandbyFlagAlsoShowsTheWindowAndTheStoreIsSweptForThePoller) {
    // The mode's own `enabled` flag stays untouched here, which shows that the standby flag is
    // sufficient by itself.
    state().standbyActive = true;
    const std::int64_t now = utc_now_ms();
    handle_lightweight_eew_event(app, official("s", 1, now - 1'000));
    EXPECT_EQ(eew_window_actions(), std::vector<std::string>{"lightweight-eew open"});

    EXPECT_EQ(usable_official_revisions(state(), now).size(), 1u);
    EXPECT_FALSE(sweep_official_revisions(state(), now));
    // The origin lies 11,000 ms before `now`, so 1,300,000 ms later its age is 1,311,000 and past
    // the limit. Asking for usable revisions only filters: the entry is still stored, and the
    // sweep after it has something to remove and returns true.
    EXPECT_TRUE(usable_official_revisions(state(), now + 1'300'000).empty());
    EXPECT_TRUE(sweep_official_revisions(state(), now + 1'300'000));
    EXPECT_TRUE(state().officialRevisions.lock_even_if_poisoned()->empty());
}

TEST_F(LightweightEventHandling, TheBalancedStandbyClaimsTheCurrentMapWarning) {
    auto hub = std::make_shared<feeds::MapFeedHub>();
    app->manage("MapFeedHub", hub);
    claim_current_eew_alert(app);  // no store yet: nothing to claim
    EXPECT_FALSE(state().lastAlertKey.lock_even_if_poisoned()->has_value());

    // Uses the hub's clock, not the system's, because the claim judges the warning by the hub's
    // time.
    const std::int64_t now = hub->eew_now();
    auto current = official("standby", 1, now - 1'000);
    auto record = warning_revision_json(current);
    record["source"] = {{"id", "wolfx-eew"}};
    hub->with_state([&](feeds::MapFeedHubState& hub_state) {
        hub_state.map_eew.store = std::make_shared<feeds::MapEewStore>();
        return hub_state.map_eew.store->ingest_map_eew_record(nlohmann::json::parse(record.dump()), "fp", now);
    });
    claim_current_eew_alert(app);
    // Equal keys show that the revision survived the way through JSON and the map store with its
    // label, event, number, type and final flag intact.
    EXPECT_EQ(*state().lastAlertKey.lock_even_if_poisoned(), eew_alert_key(current));
    // Handed over later by the lightweight side, the same revision opens no window.
    state().standbyActive = true;
    handle_lightweight_eew_event(app, current);
    EXPECT_TRUE(eew_window_actions().empty());
}

}  // namespace
}  // namespace quorvel::alerting
