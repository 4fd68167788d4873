/*
 * Checks when a notice becomes a notification, how preferences and notices are read from JSON, and
 * how the state behaves while a notifier is slow or fails. A notice built by a helper goes through
 * EewNotificationState::show together with a fake notifier and an explicit time, so no test
 * depends on the real clock. The answer has three forms: true for shown, false for suppressed, and
 * an error when the notifier failed. The state remembers what it showed per event, so the order of
 * calls within a test matters. Preferences must be loaded first, because a fresh state shows
 * nothing.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/eew_notifications.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// Stands in for the desktop service and answers at once. While failure is empty a call succeeds
// and is recorded as "title|body"; otherwise the call returns that text as its error and records
// nothing, so shown holds successful calls only.
class RecordingNotifier final : public platform::Notifier {
public:
    Status show(const platform::Notification& notification) override {
        std::lock_guard lock(mutex);
        if (!failure.empty()) return fail(failure);
        shown.push_back(notification.title + "|" + notification.body);
        return {};
    }
    std::mutex mutex;
    std::string failure;
    std::vector<std::string> shown;
};

// Milliseconds, as the age cases show: 180'000 is subtracted for 180 s. Tests pass this as the
// current time and also use it as the default issue time, so a default notice has age zero.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Builds a notice that passes the gates under the fixture's preferences, so a test changes just
// the member it is about. Expiry and the test flag are left at their defaults. Calls that keep the
// default event id compete for the same remembered entry.
Notice notice(std::string status = "new", std::uint64_t revision = 1, std::string event = "ev-1") {
    Notice n;
    n.source = "jma";
    n.eventId = std::move(event);
    n.revision = revision;
    n.issuedAt = kNow;
    n.status = std::move(status);
    n.title = "緊急地震速報";
    n.body = "石川県能登地方";
    return n;
}

// Wraps the section at the place load_prefs looks for it, ui.eewNotifications, so each test writes
// just the part it varies.
json prefs(json section) { return {{"ui", {{"eewNotifications", std::move(section)}}}}; }

class EewNotificationsTest : public ::testing::Test {
protected:
    // No sources are given, so the default list of jma and cenc applies, which is why the helper's
    // jma notices pass.
    void SetUp() override { state.load_prefs(prefs({{"enabled", true}})); }
    Result<bool> show(const Notice& n, std::int64_t now = kNow) { return state.show(n, notifier, now); }

    EewNotificationState state;
    RecordingNotifier notifier;
};

// Each row changes one member of a good notice, and limits come in pairs on both sides of the
// bound. A suppressed notice must answer false rather than an error, hence the ASSERT before the
// value is compared.
TEST_F(EewNotificationsTest, GatesSuppressInTheirOrderAndTheBoundsAreInclusive) {
    struct Case {
        const char* name;
        void (*change)(Notice&);
        bool shown;
    };
    const std::vector<Case> cases = {
        {"plain", [](Notice&) {}, true},
        {"test notice", [](Notice& n) { n.isTest = true; }, false},
        {"source off", [](Notice& n) { n.source = "hyp"; }, false},
        {"source case", [](Notice& n) { n.source = "JMA"; }, false},
        {"empty event id", [](Notice& n) { n.eventId.clear(); }, false},
        {"event id 256 bytes", [](Notice& n) { n.eventId = std::string(256, 'e'); }, true},
        {"event id 257 bytes", [](Notice& n) { n.eventId = std::string(257, 'e'); }, false},
        {"title 512 bytes", [](Notice& n) { n.title = std::string(512, 't'); }, true},
        {"title 171 CJK = 513 bytes",
         [](Notice& n) {
             // The default title has to go first, or the length would not be exact. Each character
             // takes 3 bytes in UTF-8, so 171 of them make 513, one over the limit, although the
             // character count is far below 512. The limit is therefore in bytes.
             n.title.clear();
             for (int i = 0; i < 171; ++i) n.title += "震";
         },
         false},
        {"body 4096 bytes", [](Notice& n) { n.body = std::string(4096, 'b'); }, true},
        {"body 4097 bytes", [](Notice& n) { n.body = std::string(4097, 'b'); }, false},
        {"issued 180 s ago", [](Notice& n) { n.issuedAt = kNow - 180'000; }, true},
        {"issued 180.001 s ago", [](Notice& n) { n.issuedAt = kNow - 180'001; }, false},
        {"issued 10 s ahead", [](Notice& n) { n.issuedAt = kNow + 10'000; }, true},
        {"issued 10.001 s ahead", [](Notice& n) { n.issuedAt = kNow + 10'001; }, false},
        {"expires now", [](Notice& n) { n.expiresAt = kNow; }, false},
        {"expires later", [](Notice& n) { n.expiresAt = kNow + 1; }, true},
        {"status expire", [](Notice& n) { n.status = "expire"; }, false},
        {"status New", [](Notice& n) { n.status = "New"; }, false},
    };
    int event = 0;
    for (const auto& c : cases) {
        // A separate event id per row keeps an entry stored by an earlier shown row from
        // suppressing a later one. The change runs afterwards, so rows about the id can still
        // replace it.
        Notice n = notice("new", 1, "case-" + std::to_string(++event));
        c.change(n);
        auto answer = show(n);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.shown) << c.name;
    }
}

TEST_F(EewNotificationsTest, DisabledOrBeforeAnyPreferencesNothingIsShown) {
    // This state has had no load_prefs call, unlike the fixture's, and must act as disabled.
    EewNotificationState fresh;
    EXPECT_FALSE(*fresh.show(notice(), notifier, kNow));
    state.load_prefs(prefs({{"enabled", false}}));
    EXPECT_FALSE(*show(notice()));
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(EewNotificationsTest, WithinARevisionOnlyAMoveUpTheStatusOrderIsShown) {
    std::vector<bool> answers;
    // One event and one revision throughout, so only the status decides. An update does not
    // outrank new, final outranks new, cancel outranks final, and the last final is below the
    // stored cancel. That gives true, false, true, true, false.
    for (const char* status : {"new", "update", "final", "cancel", "final"}) answers.push_back(*show(notice(status)));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, true, false}));
    // Three true answers must match three calls that reached the notifier.
    EXPECT_EQ(notifier.shown.size(), 3u);

    // The revision is compared before the status: revision 2 passes with a low status, and
    // revision 1 then fails even with cancel, the highest one.
    EXPECT_TRUE(*show(notice("update", 2)));  // a higher revision after a cancel
    EXPECT_FALSE(*show(notice("cancel", 1)));  // a lower revision never
    EXPECT_FALSE(*show(notice("new", 1, "ev-1")));
}

TEST_F(EewNotificationsTest, AnEntryOneDayOldNoLongerBlocks) {
    ASSERT_TRUE(*show(notice()));
    // The issue time has to move along with the clock; otherwise the 180 s age gate would suppress
    // the notice and the test would say nothing about the stored entry.
    auto a_day_later = [](std::int64_t now) {
        Notice n = notice();
        n.issuedAt = now;
        return n;
    };
    // One millisecond short of a day, the entry still blocks. This refused call must not renew the
    // entry either: if it did, the next call, 1 ms later, would meet a fresh entry and be refused
    // too.
    EXPECT_FALSE(*show(a_day_later(kNow + 86'399'999), kNow + 86'399'999));
    EXPECT_TRUE(*show(a_day_later(kNow + 86'400'000), kNow + 86'400'000));
}

// Fills the map to its limit with times one millisecond apart, which makes the oldest entry
// unambiguous, then tells apart replacing a stored key and adding a new one.
TEST_F(EewNotificationsTest, AFullMapEvictsTheOldestOnlyForANewKey) {
    for (std::size_t i = 0; i < kMaxNotifiedEntries; ++i) {
        Notice n = notice("new", 1, "ev-" + std::to_string(i));
        n.issuedAt = kNow + static_cast<std::int64_t>(i);
        ASSERT_TRUE(*show(n, kNow + static_cast<std::int64_t>(i)));
    }
    const std::int64_t later = kNow + 5000;
    // A stored key evicts nothing.
    Notice again = notice("final", 1, "ev-7");
    again.issuedAt = later;
    ASSERT_TRUE(*show(again, later));
    EXPECT_EQ(state.notified_count(), kMaxNotifiedEntries);
    // A new key evicts the smallest time: "ev-0".
    Notice fresh = notice("new", 1, "fresh");
    fresh.issuedAt = later;
    ASSERT_TRUE(*show(fresh, later));
    EXPECT_EQ(state.notified_count(), kMaxNotifiedEntries);
    // Showing ev-0 again is itself an insertion into a full map, so it pushes out ev-1. That is
    // why the next check uses ev-2, the oldest of the numbered entries still stored.
    Notice first = notice("new", 1, "ev-0");
    first.issuedAt = later;
    EXPECT_TRUE(*show(first, later)) << "the evicted key is shown again";
    Notice second = notice("new", 1, "ev-2");
    second.issuedAt = later;
    EXPECT_FALSE(*show(second, later)) << "ev-1 was evicted, ev-2 still blocks";
}

TEST_F(EewNotificationsTest, AFailedToastPutsThePreviousEntryBack) {
    ASSERT_TRUE(*show(notice("new")));
    // The text itself does not matter to the test; it has to come back unchanged as the error of
    // show.
    notifier.failure = "The name org.freedesktop.Notifications was not provided";
    auto failed = show(notice("final"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), notifier.failure);
    // Nothing stored for a key that had no entry either.
    ASSERT_FALSE(show(notice("new", 1, "other")));
    EXPECT_EQ(state.notified_count(), 1u);

    notifier.failure.clear();
    // The two calls together pin the rollback. If the entry had been dropped, update would be
    // shown; if the failed final had stayed, the repeated final would be refused.
    EXPECT_FALSE(*show(notice("update"))) << "the previous entry (1 new) is back";
    EXPECT_TRUE(*show(notice("final")));
    EXPECT_TRUE(*show(notice("new", 1, "other")));
}

// Wrong types are not converted: "true" and 1 do not enable. Within a sources array, unknown names
// and non-strings are dropped, while duplicates and an empty list are kept. Anything but an array
// gives the default pair.
TEST(EewNotificationPrefs, SourcesAndEnabledAreReadStrictly) {
    struct Case {
        json document;
        bool enabled;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {prefs({{"enabled", true}, {"sources", {"cenc", "usgs", 5}}}), true, {"cenc"}},
        {prefs({{"enabled", true}, {"sources", json::array()}}), true, {}},
        {prefs({{"enabled", true}, {"sources", {"hyp", "hyp", "self-detected"}}}), true, {"hyp", "hyp", "self-detected"}},
        {prefs({{"enabled", "true"}}), false, {"jma", "cenc"}},
        {prefs({{"enabled", 1}, {"sources", "jma"}}), false, {"jma", "cenc"}},
        {json{{"ui", {{"eewNotifications", json::array()}}}}, false, {"jma", "cenc"}},
        {json::array(), false, {"jma", "cenc"}},
    };
    for (const auto& c : cases) {
        EewNotificationState state;
        state.load_prefs(c.document);
        EXPECT_EQ(state.enabled(), c.enabled) << c.document.dump();
        EXPECT_EQ(state.sources(), c.sources) << c.document.dump();
    }
}

TEST(NoticeReader, TakesObjectsOrNineFieldArraysAndIntegersOnly) {
    // Expiry and the test flag are left out and must read as unset and false, while the extra key
    // is ignored rather than refused.
    const json object = {{"source", "jma"},     {"eventId", "e"}, {"revision", 3},    {"issuedAt", 5},
                         {"status", "new"},     {"title", "t"},   {"body", "b"},      {"extra", true}};
    auto read = read_notice(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->revision, 3u);
    EXPECT_FALSE(read->expiresAt);
    EXPECT_FALSE(read->isTest);

    // Positions follow the record's own order, in which expiry (9) precedes the status and the
    // test flag precedes the title.
    auto array = read_notice(json::array({"jma", "e", 3, 5, 9, "cancel", true, "t", "b"}));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->expiresAt, 9);
    EXPECT_TRUE(array->isTest);

    struct Case {
        json value;
        std::string error;
    };
    json fractional = object;
    fractional["revision"] = 1.5;
    json negative = object;
    negative["revision"] = -1;
    json huge = object;
    // The largest unsigned 64-bit value, above the signed limit of 9223372036854775807. It must be
    // refused instead of wrapping to -1.
    huge["issuedAt"] = 18446744073709551615ull;
    json missing = object;
    missing.erase("title");
    const std::vector<Case> cases = {
        {fractional, "invalid type: floating point `1.5`, expected u64"},
        {negative, "invalid value: integer `-1`, expected u64"},
        {huge, "invalid value: integer `18446744073709551615`, expected i64"},
        {missing, "missing field `title`"},
        {json::array({"jma", "e", 3, 5, nullptr, "new", false, "t"}),
         "invalid length 8, expected struct Notice with 9 elements"},
        {"notice", "invalid type: string \"notice\", expected struct Notice"},
    };
    for (const auto& c : cases) {
        auto failed = read_notice(c.value);
        ASSERT_FALSE(failed) << c.value.dump();
        EXPECT_EQ(failed.error(), c.error);
    }
}

// A notifier whose service takes the call and answers only when the test says so.
class SilentNotifier final : public platform::Notifier {
public:
    // The call is noted before waiting, so a test can tell that it has arrived. Waiting releases
    // the mutex, which lets answer take it and set the result.
    Status show(const platform::Notification& notification) override {
        std::unique_lock lock(mutex);
        entered.push_back(notification.title);
        changed.notify_all();
        changed.wait(lock, [&] { return answering; });
        return failure.empty() ? Status{} : Status(fail(failure));
    }
    // The predicate also covers a call that arrived before this wait began, so no wake-up can be
    // missed.
    void wait_for_calls(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered.size() >= count; });
    }
    // The error is set under the same lock as the flag, so a woken call sees both. The flag stays
    // set, and later calls return without waiting.
    void answer(std::string error = {}) {
        std::lock_guard lock(mutex);
        failure = std::move(error);
        answering = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entered;
    std::string failure;
    bool answering = false;
};

TEST(EewNotificationsSilentService, TheStateStaysUsableWhileAToastWaitsAndAFailureRollsBackOnlyItsOwnEntry) {
    EewNotificationState state;
    state.load_prefs(prefs({{"enabled", true}}));
    SilentNotifier silent;
    // The async policy is needed: a deferred task would start only at get, and wait_for_calls
    // below would block forever.
    auto waiting = std::async(std::launch::async, [&] { return state.show(notice("new", 1), silent, kNow); });
    silent.wait_for_calls(1);

    // The preferences, the views and a second notice do not wait for the toast.
    state.load_prefs(prefs({{"enabled", true}, {"sources", {"jma", "cenc"}}}));
    // The entry is stored before the notifier answers; that is what lets it block a duplicate in
    // the meantime.
    EXPECT_EQ(state.notified_count(), 1u);
    RecordingNotifier other;
    EXPECT_FALSE(*state.show(notice("new", 1), other, kNow)) << "the waiting notice already holds its revision";
    EXPECT_TRUE(*state.show(notice("update", 2), other, kNow));

    silent.answer("the service did not answer");
    // Joins the waiting call, so its rollback has finished before the entry is examined below.
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the service did not answer");
    // Revision 2 replaced the failed one's entry meanwhile and is kept.
    EXPECT_FALSE(*state.show(notice("update", 2), other, kNow));
    // Final outranks the stored update, so revision 2 is still tracked with its own status.
    EXPECT_TRUE(*state.show(notice("final", 2), other, kNow));
}

}  // namespace
}  // namespace quorvel::alerting
