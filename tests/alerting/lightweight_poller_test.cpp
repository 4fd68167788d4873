// The background EEW poller: its requests against the fake EEW service (caps,
// statuses, redirects, the Accept header), the reading of combined replies, and
// whole passes run one at a time in an application with the headless shell.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_config.hpp"
#include "alerting/lightweight_poller.hpp"
#include "alerting/lightweight_state.hpp"
#include "fakes/eew_scenario.hpp"
#include "fakes/eew_service.hpp"
#include "feeds/map_feeds.hpp"
#include "lightweight_fixture.hpp"
#include "platform/http_client.hpp"
#include "support/clock.hpp"
#include "support/json_read.hpp"

namespace quorvel::alerting {
namespace {

using namespace std::chrono_literals;
using test::FakeEewService;
using test::FakeResponse;

// The client gets the test CA's file as an extra CA, so that it can accept the fake service's
// certificate. Each call builds a fresh client, which is why a test that sends several requests
// keeps one in a local.
std::shared_ptr<HttpClient> trusting_client() {
    return std::make_shared<HttpClient>(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
}

// The boolean selects the Accept header that asks for events together with their evidence. The
// association requests in these tests pass false there and carry no such header.
EewRequest current_request(const FakeEewService& eew) {
    return {eew.origin() + std::string(kEewCurrentPath), true, 3000ms, kEewCurrentBodyCap};
}

TEST(EewServiceRequest, BodiesUpToTheCapAreReadAndLargerOnesRefused) {
    FakeEewService eew;
    auto client = trusting_client();
    // The padding brings the two-byte document to exactly the wanted size, so the pair sits on
    // both sides of the boundary: the cap itself is still accepted, one byte more is not.
    const auto at_cap = std::make_shared<const std::string>(test::padded_json("{}", kEewCurrentBodyCap));
    const auto over_cap = std::make_shared<const std::string>(test::padded_json("{}", kEewCurrentBodyCap + 1));

    eew.queue_current(test::eew_json_answer(at_cap));
    auto read = fetch_eew_body(*client, current_request(eew));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), kEewCurrentBodyCap);

    eew.queue_current(test::eew_json_answer(over_cap));
    EXPECT_EQ(fetch_eew_body(*client, current_request(eew)).error(), kHttpBodyTooLarge);
    // Without an announced length the read stops one byte past the cap all the same.
    auto chunked = test::eew_json_answer(over_cap);
    chunked.chunked = true;
    eew.queue_current(chunked);
    EXPECT_EQ(fetch_eew_body(*client, current_request(eew)).error(), kHttpBodyTooLarge);
    // A larger announced length is refused before the body is read.
    auto announced = test::eew_json_answer("{}");
    // The body is two bytes long, far below the cap, so the announced length alone can cause this
    // refusal.
    announced.content_length = kEewCurrentBodyCap + 1;
    eew.queue_current(announced);
    EXPECT_EQ(fetch_eew_body(*client, current_request(eew)).error(), kHttpBodyTooLarge);

    // The association path has a cap of its own, so its boundary is tested separately, with one
    // body at the cap and one a byte above it.
    EewRequest association{eew.origin() + std::string(kEewAssociationPath), false, 2000ms, kEewAssociationBodyCap};
    eew.queue_association(test::eew_json_answer(test::padded_json("{}", kEewAssociationBodyCap)));
    EXPECT_TRUE(fetch_eew_body(*client, association));
    eew.queue_association(test::eew_json_answer(test::padded_json("{}", kEewAssociationBodyCap + 1)));
    EXPECT_FALSE(fetch_eew_body(*client, association));
}

TEST(EewServiceRequest, HeadersStatusesAndRedirects) {
    FakeEewService eew;
    auto client = trusting_client();
    eew.serve_current(R"({"a":1})");
    eew.serve_association(R"({"b":2})");
    EXPECT_EQ(fetch_eew_body(*client, current_request(eew)).value(), R"({"a":1})");
    EXPECT_EQ(fetch_eew_body(*client, {eew.origin() + std::string(kEewAssociationPath), false, 2000ms,
                                       kEewAssociationBodyCap})
                  .value(),
              R"({"b":2})");
    const auto requests = eew.requests();
    // This must be an ASSERT, because the lines below index the list and would read past its end
    // if a request were missing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, kEewCurrentPath);
    ASSERT_NE(requests[0].header("Accept"), nullptr);
    EXPECT_EQ(*requests[0].header("Accept"), "application/vnd.quorvel.eew-with-evidence+json");
    EXPECT_EQ(requests[1].target, kEewAssociationPath);
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_TRUE(requests[1].header("Accept") == nullptr || *requests[1].header("Accept") == "*/*");

    // Each of these answers carries the same readable JSON as the successful one, so the status
    // alone makes the fetch fail. The queued answers go out ahead of the standing one set by
    // serve_current.
    for (int status : {400, 404, 500, 503, 599}) {
        eew.queue_current(FakeResponse{.status = status, .body = R"({"a":1})"});
        EXPECT_FALSE(fetch_eew_body(*client, current_request(eew))) << status;
    }
    // The Location is relative and has to be resolved against the service's origin. The body that
    // comes back is that of the second answer, which proves that the redirect was followed.
    eew.queue_current(FakeResponse{.status = 302, .headers = {{"Location", "/moved"}}});
    eew.http().route("/moved", test::eew_json_answer(R"({"moved":true})"));
    EXPECT_EQ(fetch_eew_body(*client, current_request(eew)).value(), R"({"moved":true})");
}

// The parsed reply of the current-events path.
EewCurrentReply reply_of(const std::string& text, std::int64_t now) {
    // Age checks are measured against the `now` passed in, not the clock, so a test can place a
    // reply at an exact age. The text must be valid JSON, since value() is called on the parse
    // result without a check.
    return read_eew_current_reply(json_read::parse_strict(text).value(), static_cast<double>(now));
}

TEST(EewCurrentReplyReading, CombinedRepliesMarkEventsWithoutEvidence) {
    const std::int64_t now = utc_now_ms();
    test::ScenarioHypocentre source{35, 139, 10, now - 60'000};
    // The three events have different roles. The first gets evidence and keeps its provenance; the
    // second comes from the cloud without evidence and should be marked "manual-cloud"; the third
    // already carries that mark and must keep it.
    auto a = test::self_event(test::scenario_event_id(1), 1, source, now);
    auto b = test::self_event(test::scenario_event_id(2), 4, source, now);
    auto c = test::self_event(test::scenario_event_id(3), 1, source, now);
    c.provenance = "manual-cloud";
    const auto evidence_a = test::evidence_for(a, test::picks_around(source, 6, 20, 80), now);

    auto reply = reply_of(test::combined_reply_text({a, b, c}, {evidence_a}, now), now);
    EXPECT_TRUE(reply.combined);
    ASSERT_TRUE(reply.snapshot && reply.association);
    EXPECT_EQ(reply.snapshot->events[0].provenance, "quorvel-cloud");
    EXPECT_EQ(reply.snapshot->events[1].provenance, "manual-cloud");
    EXPECT_EQ(reply.snapshot->events[2].provenance, "manual-cloud");

    // An entry that does not fit the snapshot leaves every event as it came.
    const std::vector<std::pair<const char*, std::function<void(Evidence&)>>> misfits = {
        {"other revision", [](Evidence& e) { e.revision = 2; }},
        {"no prefix", [&](Evidence& e) { e.eventId = a.id; }},
        {"layout 2", [](Evidence& e) { e.schemaVersion = 2; }},
        {"unknown event", [](Evidence& e) { e.eventId = "quorvel-self:" + test::scenario_event_id(9); }},
        {"manual event", [&](Evidence& e) { e.eventId = "quorvel-self:" + c.id, e.revision = 1; }},
    };
    // Each case changes one copy of the good entry, so a single mismatch is at work at a time. The
    // association itself still reads as valid. The second event is the probe: had marking gone
    // ahead, it would have turned into "manual-cloud", as it did above.
    for (const auto& [name, change] : misfits) {
        auto entry = evidence_a;
        change(entry);
        auto kept = reply_of(test::combined_reply_text({a, b, c}, {entry}, now), now);
        ASSERT_TRUE(kept.snapshot && kept.association) << name;
        EXPECT_EQ(kept.snapshot->events[1].provenance, "quorvel-cloud") << name;
    }
    // Two entries for one event: not a valid association at all.
    auto twice = reply_of(test::combined_reply_text({a, b}, {evidence_a, evidence_a}, now), now);
    EXPECT_FALSE(twice.association);  // the same eventId twice is not a valid association
    EXPECT_EQ(twice.snapshot->events[1].provenance, "quorvel-cloud");
    // More entries than events.
    auto b_evidence = test::evidence_for(b, test::picks_around(source, 6, 20, 80), now);
    // Two entries against a snapshot of one event: the surplus does not invalidate the association
    // as a repeated eventId does.
    auto more = reply_of(test::combined_reply_text({a}, {evidence_a, b_evidence}, now), now);
    ASSERT_TRUE(more.association);
    EXPECT_EQ(more.snapshot->events[0].provenance, "quorvel-cloud");
}

TEST(EewCurrentReplyReading, StaleAssociationsAndBareSnapshots) {
    const std::int64_t now = utc_now_ms();
    test::ScenarioHypocentre source{35, 139, 10, now - 60'000};
    auto a = test::self_event(test::scenario_event_id(1), 1, source, now);
    auto b = test::self_event(test::scenario_event_id(2), 1, source, now);
    const auto evidence_a = test::evidence_for(a, test::picks_around(source, 6, 20, 80), now);

    // An association from 30,001 ms ago is dropped, and nothing is marked.
    auto stale = reply_of(test::combined_reply_text({a, b}, {evidence_a}, now - 30'001), now);
    // `combined` tells what form the reply had, not whether its parts were usable, so it stays
    // true after the association is dropped. The second event has no evidence, yet it keeps
    // "quorvel-cloud" because marking needs a usable association.
    EXPECT_TRUE(stale.combined);
    EXPECT_FALSE(stale.association);
    EXPECT_EQ(stale.snapshot->events[1].provenance, "quorvel-cloud");
    // A broken association still makes the reply combined.
    auto broken = reply_of(R"({"current":)" + test::current_snapshot_text({a}, now) + R"(,"association":7})", now);
    EXPECT_TRUE(broken.combined && broken.snapshot && !broken.association);

    // Here the snapshot is the whole document, without the "current" wrapper. It is still read in
    // full, but the reply does not count as combined.
    auto bare = reply_of(test::current_snapshot_text({a, b}, now), now);
    EXPECT_FALSE(bare.combined || bare.association);
    ASSERT_TRUE(bare.snapshot);
    EXPECT_EQ(bare.snapshot->events.size(), 2u);
    // A server time given as text makes the snapshot unusable, and a root that is an array yields
    // no snapshot either. Both come back as an empty result, not as an exception.
    EXPECT_FALSE(reply_of(R"({"current":{"serverTime":"x","events":[]}})", now).snapshot);
    EXPECT_FALSE(reply_of("[1,2]", now).snapshot);
}

TEST(EewAssociationValidity, LayoutTimeCountAndUniqueness) {
    // A fixed time keeps the limits exact: at this size a double still represents whole
    // milliseconds, so steps of 1 ms such as 2000 against 2001 are not lost to rounding.
    const double now = 1.8e12;
    AssociationSnapshot base{2, now, {}};
    EXPECT_TRUE(association_snapshot_is_valid(base, now));
    // Each check starts from a copy of the valid base and changes one thing, so a refusal can be
    // traced to that change.
    const auto with = [&](auto change) {
        auto copy = base;
        change(copy);
        return association_snapshot_is_valid(copy, now);
    };
    EXPECT_FALSE(with([](AssociationSnapshot& s) { s.schemaVersion = 1; }));
    // The accepted window is lopsided and includes both ends: up to 2000 ms ahead of `now`, for
    // clocks that differ a little, and up to 30,000 ms behind it.
    EXPECT_TRUE(with([&](AssociationSnapshot& s) { s.serverTime = now + 2000; }));
    EXPECT_FALSE(with([&](AssociationSnapshot& s) { s.serverTime = now + 2001; }));
    EXPECT_TRUE(with([&](AssociationSnapshot& s) { s.serverTime = now - 30'000; }));
    EXPECT_FALSE(with([&](AssociationSnapshot& s) { s.serverTime = now - 30'001; }));
    // Comparisons such as < and > are false for NaN, so a check that asks just "too old?" or "too
    // new?" would let it through. It has to be refused explicitly.
    EXPECT_FALSE(with([](AssociationSnapshot& s) { s.serverTime = std::nan(""); }));
    // The ids differ within the list, so the count checks below cannot fail because of a
    // duplicate.
    const auto entries = [](std::size_t count) {
        std::vector<Evidence> list(count);
        for (std::size_t i = 0; i < count; ++i) list[i].eventId = "quorvel-self:" + std::to_string(i);
        return list;
    };
    EXPECT_TRUE(with([&](AssociationSnapshot& s) { s.events = entries(132); }));
    EXPECT_FALSE(with([&](AssociationSnapshot& s) { s.events = entries(133); }));
    // The equal ids are the first and third of three entries. A check that compares just
    // neighbours would miss them.
    EXPECT_FALSE(with([&](AssociationSnapshot& s) {
        s.events = entries(3);
        s.events[2].eventId = s.events[0].eventId;
    }));
}

// An application in lightweight mode with the hub, the fake service and a poller
// whose passes the test runs one at a time.
class PollerPasses : public test::LightweightFixture {
protected:
    // The hub is handed to the application and the mode is stored as enabled before a test body
    // runs. Self-detected events are not switched on here; each test does that itself with
    // present_self_detected.
    PollerPasses() {
        app->manage("MapFeedHub", hub);
        LightweightConfig config;
        config.enabled = true;
        store_lightweight_config(state(), config);
    }

    // The poller calls the factory when it needs a client, so a test can pass one that fails at
    // first. The default one succeeds at once.
    std::unique_ptr<LightweightEewPoller> make_poller(
        std::function<Result<std::shared_ptr<HttpClient>>()> factory = [] { return trusting_client(); }) {
        return std::make_unique<LightweightEewPoller>(app, LightweightPollerOptions{eew.origin(), factory, 1000ms});
    }

    // The generation goes up on each call, even when the flag gets the value it already had. That
    // lets a poll notice a switch off and on again that happened while it was waiting.
    void present_self_detected(bool enabled) {
        state().selfDetectedEnabled = enabled;
        state().selfDetectedGeneration += 1;
    }

    // The record covers the whole test, so true means the window was opened at some point, not
    // that it is open now. on_main() comes before the record is read so that window work for the
    // main thread is in it. The space after the label keeps a longer label with the same beginning
    // from matching.
    bool window_opened(const std::string& label) {
        on_main();
        for (const auto& entry : recorded()) {
            if (entry.starts_with(label + " open ")) return true;
        }
        return false;
    }
    bool window_closed(const std::string& label) {
        on_main();
        for (const auto& entry : recorded()) {
            if (entry.starts_with(label + " close")) return true;
        }
        return false;
    }

    // This must stay declared before `source`, whose initialiser reads it: members are initialised
    // in the order of their declaration.
    std::int64_t now = utc_now_ms();
    test::ScenarioHypocentre source{35, 139, 10, now - 60'000};
    std::shared_ptr<feeds::MapFeedHub> hub = std::make_shared<feeds::MapFeedHub>();
    FakeEewService eew;
};

TEST_F(PollerPasses, AClientThatCannotBeBuiltIsReportedAndBuiltAgainLater) {
    int attempts = 0;
    auto poller = make_poller([&]() -> Result<std::shared_ptr<HttpClient>> {
        if (++attempts <= 2) return fail("no TLS backend");
        return trusting_client();
    });
    present_self_detected(true);
    eew.serve_current(test::current_snapshot_text({}, now));
    // The factory fails on attempts 1 and 2 and succeeds on attempt 3, so the first request
    // reaches the service in pass 3. run_pass() returns true in the failing passes too. The 1000
    // ms between passes equals the duration given to the options in make_poller.
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(poller->run_pass());
        EXPECT_EQ(eew.current_count(), pass == 3 ? 1u : 0u) << pass;
        if (pass < 3) std::this_thread::sleep_for(1000ms);
    }
    // Three attempts in three passes mean one build per pass. Two of them failed with the same
    // text, but the line is recorded once, so a repeated failure does not fill the log.
    EXPECT_EQ(attempts, 3);
    const auto lines = recorded();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "line: failed to start lightweight EEW poller: no TLS backend"),
              1);
}

TEST_F(PollerPasses, NoRequestWhileSelfDetectedEventsAreNotPresented) {
    auto poller = make_poller();
    // The service has an answer ready, so a request sent by mistake would succeed and show up in
    // the count.
    eew.serve_current(test::current_snapshot_text({}, now));
    ASSERT_TRUE(poller->run_pass());
    // The flag follows the mode, not the requests: it is already set although nothing has been
    // asked of the service.
    EXPECT_TRUE(hub->with_state([](feeds::MapFeedHubState& s) { return s.lightweight_eew_active; }));
    EXPECT_EQ(eew.current_count(), 0u);
    // The sentinel: the same poller asks as soon as the page presents them.
    present_self_detected(true);
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    EXPECT_EQ(eew.current_count(), 1u);

    // Leaving the mode clears the hub flag on the next pass.
    store_lightweight_config(state(), LightweightConfig{});
    // There is no wait before this pass, in contrast to the one above: clearing the flag does not
    // depend on the next poll being due.
    ASSERT_TRUE(poller->run_pass());
    EXPECT_FALSE(hub->with_state([](feeds::MapFeedHubState& s) { return s.lightweight_eew_active; }));
}

TEST_F(PollerPasses, AnOversizedReplyClosesTheSelfDetectedWindowInTheSamePass) {
    auto poller = make_poller();
    present_self_detected(true);
    const auto event = test::self_event(test::scenario_event_id(1), 1, source, now);
    eew.serve_current(test::current_snapshot_text({event}, now));
    ASSERT_TRUE(poller->run_pass());
    ASSERT_TRUE(window_opened("lightweight-eew"));
    EXPECT_FALSE(window_closed("lightweight-eew"));

    // The oversized body is the same valid snapshot with padding, so size is the sole difference
    // from the reply that opened the window. It is queued for one request, ahead of the standing
    // answer.
    eew.queue_current(test::eew_json_answer(
        test::padded_json(test::current_snapshot_text({event}, now), kEewCurrentBodyCap + 1)));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    // Two requests in two passes: the refused reply is not asked for again within its pass.
    EXPECT_EQ(eew.current_count(), 2u);
    EXPECT_TRUE(window_closed("lightweight-eew"));
}

TEST_F(PollerPasses, ASnapshotOf133EventsIsDiscardedWhole) {
    auto poller = make_poller();
    present_self_detected(true);
    const auto event = test::self_event(test::scenario_event_id(1), 1, source, now);
    eew.serve_current(test::current_snapshot_text({event}, now));
    ASSERT_TRUE(poller->run_pass());
    ASSERT_TRUE(window_opened("lightweight-eew"));

    std::vector<Event> many;
    // Number 1 of the 133 is the event whose window is already open. If the list were cut to a
    // limit instead of discarded, that event could stay and the window with it.
    for (unsigned i = 1; i <= 133; ++i) many.push_back(test::self_event(test::scenario_event_id(i), 1, source, now));
    eew.serve_current(test::current_snapshot_text(many, now));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    EXPECT_TRUE(window_closed("lightweight-eew"));
    EXPECT_TRUE(state().selfDetected.lock_even_if_poisoned()->active.empty());
}

TEST_F(PollerPasses, AssociationIsAskedOnlyForCloudEventsWithAnOfficialToCompare) {
    auto poller = make_poller();
    present_self_detected(true);
    const auto event = test::self_event(test::scenario_event_id(1), 1, source, now);
    const auto evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
    eew.serve_current(test::current_snapshot_text({event}, now));
    // The evidence is available from the start, so the zero count after the first pass comes from
    // the poller's decision and not from an empty service.
    eew.serve_association(test::association_text({evidence}, static_cast<double>(now)));

    // The official store is empty: no association request.
    ASSERT_TRUE(poller->run_pass());
    EXPECT_EQ(eew.current_count(), 1u);
    EXPECT_EQ(eew.association_count(), 0u);

    // With an official revision of the same origin stored, the evidence is asked
    // for and links the event.
    state().officialRevisions.lock_even_if_poisoned()->emplace("日本气象厅:20260101120000",
                                                               test::official_revision(source));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    EXPECT_EQ(eew.association_count(), 1u);
    {
        // The block ends the lock on the table before the next run_pass(), which has to work on
        // the same table.
        auto table = state().selfDetected.lock_even_if_poisoned();
        ASSERT_TRUE(table->links.contains(event.id));
        EXPECT_EQ(table->links.at(event.id), std::set<std::string>{"日本气象厅:20260101120000"});
    }
    // A combined reply is never followed by the association request.
    eew.serve_current(test::combined_reply_text({event}, {evidence}, now));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    // Three passes gave three current requests, while the association count stays at 1. The link
    // is still there because this reply brings the evidence along.
    EXPECT_EQ(eew.current_count(), 3u);
    EXPECT_EQ(eew.association_count(), 1u);
    EXPECT_TRUE(state().selfDetected.lock_even_if_poisoned()->links.contains(event.id));
}

TEST_F(PollerPasses, EvidenceThatTwoOfficialRevisionsExplainUnlinksAndShowsTheEventAgain) {
    auto poller = make_poller();
    present_self_detected(true);
    const auto event = test::self_event(test::scenario_event_id(1), 1, source, now);
    const auto evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
    eew.serve_current(test::current_snapshot_text({event}, now));
    eew.serve_association(test::association_text({evidence}, static_cast<double>(now)));
    state().officialRevisions.lock_even_if_poisoned()->emplace("日本气象厅:20260101120000",
                                                               test::official_revision(source));
    ASSERT_TRUE(poller->run_pass());
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->links.at(event.id),
              std::set<std::string>{"日本气象厅:20260101120000"});
    // Linking takes effect before the windows are handled in the same pass, so an event that an
    // official warning already explains does not flash up first.
    EXPECT_FALSE(window_opened("lightweight-eew"));

    // A second warning of the same origin explains the picks as well: no link,
    // and the event that was hidden is shown again.
    state().officialRevisions.lock_even_if_poisoned()->emplace(
        "中国地震台网:20260101120000", test::official_revision(source, "20260101120001"));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(poller->run_pass());
    // The count of 2 shows that the evidence is fetched again in the second pass although the
    // event was already linked. Without that, the newly stored official revision could not change
    // the outcome.
    EXPECT_EQ(eew.association_count(), 2u);
    EXPECT_FALSE(state().selfDetected.lock_even_if_poisoned()->links.contains(event.id));
    EXPECT_TRUE(window_opened("lightweight-eew"));
}

TEST_F(PollerPasses, AToggleDuringThePollDropsItsResults) {
    auto poller = make_poller();
    present_self_detected(true);
    const auto event = test::self_event(test::scenario_event_id(1), 1, source, now);
    auto slow = test::eew_json_answer(test::current_snapshot_text({event}, now));
    slow.delay = 800ms;
    eew.serve_current(slow);
    // The thread waits until the service has counted the request, and the 800 ms delay leaves room
    // to switch before the reply arrives. The flag ends as it began, so the generation, now two
    // higher, is what tells the poll that its result is outdated.
    std::thread toggle([&] {
        ASSERT_TRUE(eew.wait_for_current(1, 5000ms));
        present_self_detected(false);
        present_self_detected(true);
    });
    ASSERT_TRUE(poller->run_pass());
    // The join has to come before the end of the test, since the lambda uses locals by reference
    // and destroying a joinable std::thread ends the program.
    toggle.join();
    EXPECT_TRUE(state().selfDetected.lock_even_if_poisoned()->active.empty());
    EXPECT_FALSE(window_opened("lightweight-eew"));
    // The next poll applies its reply.
    std::this_thread::sleep_for(2000ms);
    // This reply is just as slow, as the delayed answer is still the standing one. It is applied
    // because nothing was switched while it was on its way.
    ASSERT_TRUE(poller->run_pass());
    EXPECT_TRUE(window_opened("lightweight-eew"));
}

}  // namespace
}  // namespace quorvel::alerting
