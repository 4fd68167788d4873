// The evidence check of self-detected events: station picks laid out round a
// hypocentre at the linked-in table's travel times, judged against official
// revisions of the same or another origin.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <numbers>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "alerting/official_evidence.hpp"
#include "alerting/travel_time.hpp"
#include "fakes/eew_scenario.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {


// The tests lay synthetic picks out round a known hypocentre, build an event, its evidence and an
// official revision from them, and ask whether the evidence links the two. The fixture starts from
// a combination that is accepted, so a test changes one thing and reads the new answer; a second
// fixture shifts the origins so that rival solutions come into play. Geometry and median helpers
// are then tested by themselves. At the end a plain step-by-step version of the check supplies the
// expected answers for a pass over many events and revisions at once.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Twelve stations 20-140 km from a shallow source off Chiba, picked at their P
// times; the official revision names the same origin.
class EvidenceCheck : public ::testing::Test {
protected:
    // The order matters: the event takes its origin from the source, and the evidence is made from
    // the finished event, whose id and revision it has to match. The origin is set a minute back
    // so that the picks lie in the past.
    EvidenceCheck() {
        source.originAtMs = now - 60'000;
        event = test::self_event(test::scenario_event_id(1), 3, source, now);
        evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
        official = test::official_revision(source);
    }

    // Reads the members as they stand at the call, so a test can change one of them and ask again
    // without further set-up.
    bool check() const { return evaluate_self_eew_evidence(event, &evidence, now, official); }

    // Read once per test, so that limits of a single millisecond can be hit exactly however long
    // the test takes.
    std::int64_t now = utc_now_ms();
    test::ScenarioHypocentre source;
    Event event;
    Evidence evidence;
    WarningRevision official;
};

TEST_F(EvidenceCheck, PicksAtTheOfficialPTimesLinkTheEvent) {
    EXPECT_TRUE(check());
    // The same picks against an origin 15 s later are not explained.
    official = test::official_revision({source.latitude, source.longitude, source.depthKm, source.originAtMs + 15'000});
    // Each pick now comes 15 s before its predicted P time, more than the 12 s a consistent pick
    // may be off. S arrives later than P, so that phase fits even worse.
    EXPECT_FALSE(check());
    // A fresh matching revision is passed here because the member still holds the shifted one; the
    // null evidence is then the only reason to refuse.
    EXPECT_FALSE(evaluate_self_eew_evidence(event, nullptr, now, test::official_revision(source)));
}

TEST_F(EvidenceCheck, OfficialRevisionsThatGiveNoReference) {
    // Each entry breaks one property of a revision that would otherwise link. The text is printed
    // when the expectation fails.
    const std::vector<std::pair<const char*, std::function<void(WarningRevision&)>>> cases = {
        {"plum", [](WarningRevision& r) { r.calculationMethod = "plum"; }},
        {"no depth", [](WarningRevision& r) { r.depthKm.reset(); }},
        {"depth 700.5", [](WarningRevision& r) { r.depthKm = 700.5; }},
        {"negative depth", [](WarningRevision& r) { r.depthKm = -1; }},
        {"test issue", [](WarningRevision& r) { r.isTest = true; }},
        {"cancel", [](WarningRevision& r) { r.messageType = "cancel"; }},
        {"no epicentre", [](WarningRevision& r) { r.latitude.reset(); }},
        {"origin unreadable", [](WarningRevision& r) { r.originAt = "yesterday"; }},
    };
    for (const auto& [name, change] : cases) {
        // Built anew for each case, so that an earlier change cannot be what causes the refusal.
        official = test::official_revision(source);
        change(official);
        EXPECT_FALSE(check()) << name;
    }
}

TEST_F(EvidenceCheck, EvidenceThatDoesNotMatchTheEvent) {
    // The two generation cases count from a stamp one second before now: moved back 29,001 ms it
    // is 30,001 ms old, and moved on 3,001 ms it is 2,001 ms ahead. Both are one millisecond past
    // their limit.
    const std::vector<std::pair<const char*, std::function<void(Evidence&, Event&)>>> cases = {
        {"three sites", [](Evidence& e, Event&) { e.sites.resize(3), e.totalPhysicalStations = 3; }},
        {"no history", [](Evidence& e, Event&) { e.sourceHistory.reset(); }},
        {"history incomplete", [](Evidence& e, Event&) { e.sourceHistory->complete = false; }},
        {"incomplete", [](Evidence& e, Event&) { e.complete = false; }},
        {"10 counted, 9 given", [](Evidence& e, Event&) { e.sites.resize(9), e.totalPhysicalStations = 10; }},
        {"layout 2", [](Evidence& e, Event&) { e.schemaVersion = 2; }},
        {"other revision", [](Evidence& e, Event&) { e.revision = 4; }},
        {"prefix in upper case", [](Evidence& e, Event& v) { e.eventId = "QUORVEL-SELF:" + v.id; }},
        {"bare id", [](Evidence& e, Event& v) { e.eventId = v.id; }},
        {"generated 30,001 ms ago", [](Evidence& e, Event&) { e.generatedAt -= 29'001; }},
        {"generated 2,001 ms ahead", [](Evidence& e, Event&) { e.generatedAt += 3'001; }},
        {"uncertainty 30.5", [](Evidence& e, Event&) { e.sites[5].uncertaintySeconds = 30.5; }},
        {"negative uncertainty", [](Evidence& e, Event&) { e.sites[5].uncertaintySeconds = -0.1; }},
        {"a station twice", [](Evidence& e, Event&) { e.sites[5].physicalId = e.sites[4].physicalId; }},
        {"empty station id", [](Evidence& e, Event&) { e.sites[5].physicalId.clear(); }},
        {"latitude 90.5", [](Evidence& e, Event&) { e.sites[5].latitude = 90.5; }},
        {"pick NaN", [](Evidence& e, Event&) { e.sites[5].observedAt = std::nan(""); }},
        {"pick after generation", [](Evidence& e, Event&) { e.sites[5].observedAt = e.generatedAt + 2001; }},
        {"event origin unreadable", [](Evidence&, Event& v) { v.occurredAt = "soon"; }},
        {"event deeper than 700 km", [](Evidence&, Event& v) { v.depthKm = 701; }},
        {"competing source in the future",
         [this](Evidence& e, Event&) {
             // One millisecond after now is enough, since a hypocentre may not lie in the future.
             e.competingSource = CompetingSource{35, 139, static_cast<double>(now + 1), 10};
         }},
    };
    for (const auto& [name, change] : cases) {
        evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
        // The evidence is made from the untouched event and the change goes into a copy, so a
        // damaged event neither shapes the evidence nor reaches the next case.
        Event changed_event = event;
        change(evidence, changed_event);
        EXPECT_FALSE(evaluate_self_eew_evidence(changed_event, &evidence, now, official)) << name;
    }
}

TEST_F(EvidenceCheck, AStationTwiceInABranchSpoilsTheHistory) {
    // A branch at the official origin is never tested against it, so only its
    // validity matters.
    SourceBranch branch{"branch-1", 1,
                        CompetingSource{source.latitude, source.longitude, static_cast<double>(source.originAtMs),
                                        source.depthKm},
                        evidence.sites};
    // The branch is copied into the history, which is why it has to be assigned again after its
    // sites are changed below.
    evidence.sourceHistory->branches = {branch};
    EXPECT_TRUE(check());
    // The evidence's own sites stay distinct; the repeated station exists in the branch alone, and
    // that is enough to refuse the whole evidence.
    branch.sites[7].physicalId = branch.sites[2].physicalId;
    evidence.sourceHistory->branches = {branch};
    EXPECT_FALSE(check());
}

TEST_F(EvidenceCheck, FreshnessLimitsAreInclusive) {
    // The stamp is still 30 s after the origin, late enough for the P picks out to 140 km to have
    // been made before it.
    evidence.generatedAt = static_cast<double>(now - 30'000);
    EXPECT_TRUE(check());
    evidence.generatedAt = static_cast<double>(now + 2'000);
    EXPECT_TRUE(check());
    // One millisecond past the older limit. The newer limit is passed in the table of mismatches
    // above, at 2,001 ms ahead.
    evidence.generatedAt = static_cast<double>(now - 30'001);
    EXPECT_FALSE(check());
}

TEST_F(EvidenceCheck, IdsAreCountedInUtf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units each
    // The limit is 192 units with the prefix: 179 + 13 = 192 is accepted and 180 + 13 = 193 is
    // not. 89 emoji and one letter are 179 units but 357 bytes, so counting bytes would refuse
    // them; 90 emoji are only 90 code points, so counting those would accept them.
    const struct {
        std::string id;  // the event id; the evidence id adds 13 units of prefix
        bool accepted;
    } cases[] = {
        {std::string(179, 'a'), true},
        {std::string(180, 'a'), false},
        {[&] { std::string s; for (int i = 0; i < 89; ++i) s += emoji; return s + "a"; }(), true},
        {[&] { std::string s; for (int i = 0; i < 90; ++i) s += emoji; return s; }(), false},
    };
    for (const auto& c : cases) {
        event.id = c.id;
        // The evidence id is derived from the event id, so it is rebuilt for every case; otherwise
        // the ids would differ and the length would not be what is tested.
        evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
        EXPECT_EQ(check(), c.accepted) << c.id.size();
    }
    // The last case left an id that is too long. Both objects are restored so that the station id
    // alone decides what follows.
    event = test::self_event(test::scenario_event_id(1), 3, source, now);
    evidence = test::evidence_for(event, test::picks_around(source, 12, 20, 140), now);
    // A station id carries no prefix, so here the limit of 192 applies to the text itself.
    evidence.sites[0].physicalId = std::string(192, 's');
    EXPECT_TRUE(check());
    evidence.sites[0].physicalId = std::string(193, 's');
    EXPECT_FALSE(check());
}

TEST_F(EvidenceCheck, AFifthOfThePicksMayBeUnexplainedWhenFewerThanFour) {
    // 10 sites, 8 consistent (⌈0.8 × 10⌉), 2 far off: step 10 is skipped.
    evidence = test::evidence_for(event, test::picks_around(source, 10, 20, 140), now);
    // Both shifts are well over the 12 s window, so these two picks cannot count as consistent
    // with P.
    evidence.sites[3].observedAt += 25'000;
    evidence.sites[7].observedAt += 30'000;
    EXPECT_TRUE(check());
    // A third one far off leaves 7 of 10.
    evidence.sites[5].observedAt += 28'000;
    // The count needed for 10 sites is (4 × 10 + 4) / 5 = 8 in whole numbers, so 7 is one short.
    EXPECT_FALSE(check());
}

TEST_F(EvidenceCheck, FourOrMoreOutliersMustBeExplainedWithinTheirUncertainty) {
    // 40 sites, 36 at their P times and 4 (all beyond 100 km) 14 s early: not
    // consistent (beyond 12 s) but explained when min(u, 6) + 12 >= 14.
    const auto make = [&](double outlier_uncertainty) {
        auto sites = test::picks_around(source, 40, 20, 140);
        // Distant stations are used because a pick moved 14 s early must still fall after the
        // origin; a negative delay would be refused before the tolerance is looked at.
        for (std::size_t i : {33u, 35u, 37u, 39u}) {
            sites[i].observedAt -= 14'000;
            sites[i].uncertaintySeconds = outlier_uncertainty;
        }
        return test::evidence_for(event, std::move(sites), now);
    };
    // The tolerance is 4 + 12 = 16 s, which covers the 14 s. 36 of 40 is also exactly the nine
    // tenths required once four picks are left over.
    evidence = make(4);
    EXPECT_TRUE(check());
    evidence = make(10);  // the tolerance stops at 6 + 12
    EXPECT_TRUE(check());
    evidence = make(1.5);  // 13.5 s
    EXPECT_FALSE(check());
    // An uncertainty above 12 s rules a pick out before any tolerance is worked out, so a larger
    // value does not help.
    evidence = make(12.5);  // not usable at all
    EXPECT_FALSE(check());
    // The event's own solution must then be the official one.
    evidence = make(4);
    // Half a degree is about 55 km. The outliers are explained as in the first case, so the
    // refusal comes from the event's own position. The evidence names no competing source, so that
    // position is taken from the event.
    event.latitude += 0.5;
    EXPECT_FALSE(check());
}

TEST_F(EvidenceCheck, ConsistentPicksMustSpreadInTimeAndSpace) {
    // All picks 10 s after the origin, 40-100 km away: consistent, no time spread.
    auto same_time = test::picks_around(source, 12, 40, 100);
    // One common delay of 10 s is close enough to the P times over this range of distances for the
    // picks to stay consistent.
    for (auto& site : same_time) site.observedAt = static_cast<double>(source.originAtMs + 10'000);
    evidence = test::evidence_for(event, same_time, now);
    EXPECT_FALSE(check());
    // Spreads the picks evenly from 0 to 2,999 ms, one millisecond short of the 3,000 ms required.
    for (std::size_t i = 0; i < same_time.size(); ++i) same_time[i].observedAt += std::round(i * 2999.0 / 11);
    evidence = test::evidence_for(event, same_time, now);
    EXPECT_FALSE(check());
    // Adds 0 ms to the first six picks and 1 ms to the last six, as the fraction rounds up from
    // 6/11 on. The first pick stays and the last moves to 3,000 ms, which is just enough.
    for (std::size_t i = 0; i < same_time.size(); ++i) same_time[i].observedAt += std::round(i * 1.0 / 11);
    evidence = test::evidence_for(event, same_time, now);
    EXPECT_TRUE(check());

    // Stations on one line away from the epicentre: 25 km apart at most, then 32.
    const auto on_a_line = [&](double far_km) {
        std::vector<Site> sites;
        for (int i = 0; i < 8; ++i) {
            // Dividing by 7 puts the eighth station exactly at the far end: the line runs from 30
            // km to 55 km in one case and to 62 km in the other.
            const double km = 30 + (far_km - 30) * i / 7;
            const auto [lat, lon] = test::destination_point(source.latitude, source.longitude, 45, km);
            const double deg = great_circle_distance_deg(source.latitude, source.longitude, lat, lon);
            // Every pick is set at the P time for its own distance, rounded to a whole
            // millisecond, so the timing fits in both cases and the answer turns on the length of
            // the line. The looked-up time is used unchecked, which holds because these distances
            // lie well inside the table.
            sites.push_back({"L" + std::to_string(i), lat, lon,
                             source.originAtMs + std::round(*lookup_travel_time("P", source.depthKm, deg) * 1000),
                             0.5});
        }
        return test::evidence_for(event, std::move(sites), now);
    };
    evidence = on_a_line(55);
    EXPECT_FALSE(check());
    evidence = on_a_line(62);
    EXPECT_TRUE(check());
}

// Picks of a source at T; the official origin is 6 s later (every residual 6 s),
// so an earlier solution at T - 6 s, 12 s before the official origin, explains
// them as well.
class CompetingSolutions : public EvidenceCheck {
protected:
    // The base constructor has already filled the members, and all but the source and the time are
    // replaced here. The event gets the official origin, so its own solution does not compete. The
    // picks remain those of the unshifted source, and the evidence is built after the event it has
    // to match.
    CompetingSolutions() {
        official = test::official_revision({source.latitude, source.longitude, source.depthKm, source.originAtMs + 6000});
        event = test::self_event(test::scenario_event_id(1), 3,
                           {source.latitude, source.longitude, source.depthKm, source.originAtMs + 6000}, now);
        evidence = test::evidence_for(event, test::picks_around(source, 12, 50, 140), now);
    }

    // The offset counts from the official origin, so -12,000 means T - 6 s. The sites are copied
    // from the evidence at the time of the call, which makes every pick shared; after rebuilding
    // the evidence a new branch has to be made.
    SourceBranch branch_at(double origin_offset_ms) const {
        return SourceBranch{"branch-1", 1,
                            CompetingSource{source.latitude, source.longitude,
                                            static_cast<double>(source.originAtMs + 6000) + origin_offset_ms,
                                            source.depthKm},
                            evidence.sites};
    }
};

TEST_F(CompetingSolutions, ABranchIsTestedFromTwelveSecondsOn) {
    ASSERT_TRUE(check());
    // At 11,999 ms from the official origin the branch counts as the same solution and is passed
    // over.
    evidence.sourceHistory->branches = {branch_at(-11'999)};
    EXPECT_TRUE(check());
    // Now the branch is compared. It misses the picks by no more than about 6 s and the official
    // origin misses them by 6 s, so it is within the margin of 6 + 2 and refutes the link.
    evidence.sourceHistory->branches = {branch_at(-12'000)};
    EXPECT_FALSE(check());
}

TEST_F(CompetingSolutions, ABranchCountsOnlyWithSharedWellPlacedPicks) {
    auto branch = branch_at(-12'000);
    // Different pick times: nothing is shared.
    for (auto& site : branch.sites) site.observedAt += 1;
    evidence.sourceHistory->branches = {branch};
    EXPECT_TRUE(check());
    // Stations moved by 1.2 km are other stations.
    branch = branch_at(-12'000);
    // The limit is 1 km. With no site left in common the branch falls below the four shared picks
    // it needs.
    for (auto& site : branch.sites) site.latitude += 0.011;
    evidence.sourceHistory->branches = {branch};
    EXPECT_TRUE(check());
    // Picks in one quadrant only: the gap is over 220°.
    evidence = test::evidence_for(event, test::picks_around(source, 24, 50, 140), now);
    ASSERT_TRUE(check());
    branch = branch_at(-12'000);
    evidence.sourceHistory->branches = {branch};
    // The full branch refutes the link, which shows that the smaller one below fails to do so only
    // because of its geometry.
    EXPECT_FALSE(check());
    // From 7° to 82° is 75°, which leaves a gap of 285°.
    branch.sites.resize(6);  // bearings 7° to 82°
    evidence.sourceHistory->branches = {branch};
    EXPECT_TRUE(check());
}

TEST_F(CompetingSolutions, ACompetingSourceThatFitsAsWellRefutesTheLink) {
    // T - 6 s against an official origin at T + 6 s makes exactly 12,000 ms, the first distance at
    // which the source counts as distinct.
    evidence.competingSource = CompetingSource{source.latitude, source.longitude,
                                               static_cast<double>(source.originAtMs - 6000), source.depthKm};
    EXPECT_FALSE(check());
    // 11,999 ms from the official origin it is not a distinct solution.
    evidence.competingSource->originAt += 1;
    EXPECT_TRUE(check());
}

TEST(EvidenceGeometry, AzimuthalGap) {
    const GeoPoint centre{35, 139};
    std::vector<GeoPoint> round;
    for (double bearing : {0.0, 90.0, 180.0, 270.0}) {
        const auto [lat, lon] = test::destination_point(35, 139, bearing, 50);
        round.push_back({lat, lon});
    }
    EXPECT_NEAR(azimuthal_gap_deg(centre, round), 90, 0.01);
    // A single station leaves the full circle open.
    EXPECT_EQ(azimuthal_gap_deg(centre, {round[1]}), 360);
    EXPECT_NEAR(azimuthal_gap_deg(centre, {round[0], round[1]}), 270, 0.01);
    // Bearings either side of north wrap round.
    std::vector<GeoPoint> north;
    for (double bearing : {350.0, 10.0, 20.0, 340.0}) {
        const auto [lat, lon] = test::destination_point(35, 139, bearing, 50);
        north.push_back({lat, lon});
    }
    // In order the bearings are 10, 20, 340 and 350. The step from 350 to 10 is only 20°, and the
    // widest gap runs from 20 to 340.
    EXPECT_NEAR(azimuthal_gap_deg(centre, north), 320, 0.01);
}

TEST(EvidenceGeometry, MediansAndSpreads) {
    EXPECT_EQ(median_of({3, 1, 2}), 2);
    EXPECT_EQ(median_of({4, 1, 3, 2}), 2.5);
    // The two middle values are 2 and infinity, and their mean is infinite. In the next line the
    // only infinity lies outside the middle pair and has no effect.
    EXPECT_EQ(median_of({1, kInfinity, 2, kInfinity}), kInfinity);
    EXPECT_EQ(median_of({1, 2, 3, kInfinity}), 2.5);
    // The pick is 11.9 s after the S time and within the 12 s allowed. With P alone, as in the
    // next line, it is further off by the whole S-P time.
    EXPECT_TRUE(pick_residual_ok({"P", "S"}, 10, 1.0, *lookup_travel_time("S", 10, 1.0) + 11.9, 12));
    EXPECT_FALSE(pick_residual_ok({"P"}, 10, 1.0, *lookup_travel_time("S", 10, 1.0) + 11.9, 12));
    EXPECT_FALSE(pick_residual_ok({"P", "S"}, 10, 96, 500, 1000));  // beyond the table
}

TEST(EvidenceGeometry, MedianMarginTestAgreesWithTheSortedMedian) {
    // Ties at the threshold, infinities and both parities, against median_of.
    const std::vector<std::pair<double, std::vector<double>>> cases = {
        {5, {3, 3, 3, 3}},         {5, {2.9, 3, 3.1, 3.2}}, {5, {1, 2.9, 3.1, 9}},  {5, {1, 2, 4, 9}},
        {5, {0, 6, kInfinity, 2}}, {5, {1, 2.9, 3.1}},      {5, {kInfinity}},       {5, {2.9999999999999996}},
        {kInfinity, {1, kInfinity, kInfinity, 2}},          {kInfinity, {1, 2, 3, kInfinity}},
        {4, {1, 2.5, 3}},          {4, {}},
    };
    for (const auto& [value, values] : cases) {
        MedianMarginTest test(value, 2);
        for (double x : values) test.add(x);
        // An empty set must not hold. The emptiness is tested first so that the median is never
        // asked of no values.
        EXPECT_EQ(test.holds(), !values.empty() && value <= median_of(values) + 2) << value << " " << values.size();
    }
    // A fixed seed, so a failing round comes up again on the next run.
    std::mt19937_64 random(33);
    std::uniform_int_distribution<int> count(1, 40);
    std::uniform_int_distribution<int> grain(0, 24);
    for (int round = 0; round < 3000; ++round) {
        // Values on a coarse grid, so that ties and medians on the threshold are common.
        std::vector<double> values(static_cast<std::size_t>(count(random)));
        // The generator is drawn twice: the first draw makes about one value in 25 infinite, the
        // second gives a finite value from 0 to 6 in steps of 0.25.
        for (double& x : values) x = grain(random) == 24 ? kInfinity : grain(random) * 0.25;
        // Odd rounds are moved by half a step, because the median of an even number of values can
        // lie between two grid points: 0.25 and 0.5 give 0.375.
        const double value = grain(random) * 0.25 + 0.125 * (round % 2);
        MedianMarginTest test(value, 2);
        for (double x : values) test.add(x);
        ASSERT_EQ(test.holds(), value <= median_of(values) + 2) << round;
    }
}

// The check written out step by step from the public helpers, one pair at a
// time with nothing shared: the answers the shared pass has to reproduce.
bool reference_check(const Event& event, const Evidence* evidence, std::int64_t now_ms,
                     const WarningRevision& official) {
    const double now = static_cast<double>(now_ms);
    const auto origin = official_revision_origin(official, now_ms);
    if (!origin || !evidence) return false;
    // Id, revision and freshness are settled before anything is read from the picks.
    if (!evidence_matches_event(*evidence, "quorvel-self:" + event.id, event.revision, now)) return false;
    CompetingSource h;
    // A competing source named by the evidence takes the place of the event's own solution; the
    // event's origin time is parsed only when there is none.
    if (evidence->competingSource) {
        h = *evidence->competingSource;
    } else {
        const auto occurred = parse_rfc3339_ms(event.occurredAt);
        if (!occurred) return false;
        h = {event.latitude, event.longitude, static_cast<double>(*occurred), event.depthKm};
    }
    // This applies even when no later step uses the hypocentre, so an impossible solution is
    // refused whatever the picks say.
    if (!hypocentre_is_plausible(h, now)) return false;
    const double origin_at = static_cast<double>(origin->originAtMs);
    // The official times must run origin, issue, receipt, now, with equality allowed, and the
    // origin must be less than 1,200,000 ms, or 20 minutes, old.
    if (std::abs(origin->latitude) > 90 || std::abs(origin->longitude) > 180 || origin->receivedAtMs > now_ms ||
        origin->issuedAtMs > origin->receivedAtMs || origin->originAtMs > origin->issuedAtMs ||
        now - origin_at >= 1'200'000)
        return false;
    // Written as a negated range so that a NaN depth is refused too.
    if (!origin->depthKm || !(*origin->depthKm >= 0 && *origin->depthKm <= 700)) return false;
    const double depth = *origin->depthKm;
    const auto& sites = evidence->sites;
    const std::size_t n = sites.size();
    if (n < 4 || !evidence->sourceHistory || !evidence->sourceHistory->complete) return false;
    const auto p = consistent_picks(sites, *origin, "P", depth);
    const auto s = consistent_picks(sites, *origin, "S", depth);
    // The phase that explains more picks is used from here on, and a tie goes to P.
    const char* phase = s.size() > p.size() ? "S" : "P";
    const auto& picks = s.size() > p.size() ? s : p;
    // Four fifths rounded up in whole numbers, but at least 4: 12 sites need 52 / 5 = 10 and 4
    // sites need all 4.
    const std::size_t needed = std::max<std::size_t>(4, (4 * n + 4) / 5);
    if (picks.size() < needed) return false;
    const auto delay = [&](const Site& site) { return (site.observedAt - origin_at) / 1000; };
    const auto distance = [&](const Site& site) {
        return great_circle_distance_deg(origin->latitude, origin->longitude, site.latitude, site.longitude);
    };
    // Four or more unexplained picks call for a closer look. Together with the nine tenths below,
    // this can pass only from 40 sites on: 36 of 40 gives 360 >= 360, but 35 of 39 gives 350 <
    // 351.
    if (n - picks.size() >= 4) {
        if (!source_matches_official(h, now, *origin, depth) || 10 * picks.size() < 9 * n) return false;
        for (const Site& site : sites) {
            if (std::any_of(picks.begin(), picks.end(), [&](const auto& c) { return c.site->physicalId == site.physicalId; }))
                continue;
            if (!(site.uncertaintySeconds <= 12) || !(delay(site) >= 0)) return false;
            // An outlier may fit either phase here, whichever one was chosen for the rest. The
            // tolerance is at most 6 + 12 = 18 s.
            if (!pick_residual_ok({"P", "S"}, depth, distance(site), delay(site), std::min(site.uncertaintySeconds, 6.0) + 12))
                return false;
        }
    }
    const auto stations_of = [](const std::vector<SourceFit>& fits) {
        std::vector<GeoPoint> out;
        for (const auto& fit : fits) out.push_back({fit.site->latitude, fit.site->longitude});
        return out;
    };
    const auto values_of = [](const std::vector<SourceFit>& fits) {
        std::vector<double> out;
        for (const auto& fit : fits) out.push_back(fit.fitSeconds);
        return out;
    };
    for (const auto& branch : evidence->sourceHistory->branches) {
        if (std::abs(branch.source.originAt - origin_at) < 12'000) continue;
        std::vector<const Site*> shared;
        for (const Site& b : branch.sites) {
            for (const Site& e : sites) {
                if (e.physicalId == b.physicalId && e.observedAt == b.observedAt && e.uncertaintySeconds <= 12 &&
                    great_circle_distance_deg(b.latitude, b.longitude, e.latitude, e.longitude) * std::numbers::pi /
                            180 * 6371 <= 1)
                    shared.push_back(&b);
            }
        }
        if (shared.size() < 4) continue;
        const auto fits = picks_fitting_source(shared, branch.source, PickForm::Branch);
        // The same four-fifths rule, but counted over the shared picks and not over all sites.
        if (fits.size() < std::max<std::size_t>(4, (4 * shared.size() + 4) / 5)) continue;
        if (azimuthal_gap_deg({branch.source.latitude, branch.source.longitude}, stations_of(fits)) > 220) continue;
        std::vector<double> residuals;
        for (const auto& fit : fits) {
            const auto time = lookup_travel_time(phase, depth, distance(*fit.site));
            // A distance without a table time counts as an infinite miss, so the official origin
            // gains nothing from a pick it cannot predict.
            residuals.push_back(time ? std::abs(delay(*fit.site) - *time) : kInfinity);
        }
        // The rival needs only to come within 2 s of the official fit to refute the link. With
        // official residuals of 6 s, a branch median of 8 s refutes it and 8.1 s does not.
        if (median_of(values_of(fits)) <= median_of(residuals) + 2) return false;
    }
    // The units differ: pick times are spread in milliseconds and predicted times in seconds, so
    // both limits are 3 s.
    if (!(pick_spread(picks, SpreadOf::PickTime) >= 3000) || !(pick_spread(picks, SpreadOf::PredictedTime) >= 3))
        return false;
    if (!station_separation_ok(picks)) return false;
    // The event's own or competing solution is tried on all sites, not just the consistent ones,
    // and only when it is distinct from the official origin.
    if (competing_source_differs(h, origin_at, now)) {
        std::vector<const Site*> all;
        for (const Site& site : sites) all.push_back(&site);
        const auto fits = picks_fitting_source(all, h, PickForm::Evidence);
        std::vector<double> residuals;
        for (const auto& pick : picks) residuals.push_back(std::abs(pick.residualSeconds));
        if (fits.size() >= needed && azimuthal_gap_deg({h.latitude, h.longitude}, stations_of(fits)) <= 220 &&
            median_of(values_of(fits)) <= median_of(residuals) + 2)
            return false;
    }
    return true;
}

// A whole pass of varied events against varied official revisions: events share
// station positions, branch picks stand at or beside their evidence picks,
// competing sources and branches sit at the edges of the 12 s and 2 s rules, and
// official revisions differ in origin time, epicentre and depth (one twice).
TEST(EvidencePass, SharedWorkGivesTheAnswersOfSingleChecks) {
    const std::int64_t now = utc_now_ms();
    const test::ScenarioHypocentre source{35, 139, 10, now - 60'000};
    std::mt19937_64 random(3313);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Event> events;
    std::vector<Evidence> evidence;
    const auto common = test::picks_around(source, 40, 20, 140);
    for (unsigned i = 0; i < 48; ++i) {
        const double shift_s = (i % 4) * 3.0;  // the event's own origin, 0-9 s late
        test::ScenarioHypocentre own{source.latitude, source.longitude, source.depthKm,
                                     source.originAtMs + static_cast<std::int64_t>(shift_s * 1000)};
        auto event = test::self_event(test::scenario_event_id(i + 1), 1 + i % 3, own, now);
        // Every third event uses the same forty positions, which gives the pass work to share. Of
        // the others, those whose index is a multiple of five are picked at S times.
        auto sites = i % 3 == 0 ? common : test::picks_around(source, 12 + i % 29, 15 + i % 20, 150, 0, i % 5 ? "P" : "S");
        for (std::size_t j = 0; j < sites.size(); ++j) {
            // Shifts of up to 15 s either way put picks on both sides of the 12 s window, and the
            // uncertainties of 5 to 15 s below cross the limits at 6 and 12.
            if (unit(random) < 0.08) sites[j].observedAt += std::round(unit(random) * 30'000 - 15'000);
            if (unit(random) < 0.05) sites[j].uncertaintySeconds = 5 + unit(random) * 10;
        }
        auto entry = test::evidence_for(event, sites, now);
        if (i % 5 == 1)
            entry.competingSource = CompetingSource{source.latitude + 0.05 * (i % 3), source.longitude,
                                                    static_cast<double>(source.originAtMs) - 6000 - (i % 7) * 1000.0,
                                                    source.depthKm};
        for (unsigned b = 0; b < i % 4; ++b) {
            std::vector<Site> branch_sites = sites;
            for (auto& site : branch_sites) {
                if (b % 2) site.latitude += 0.008;  // 0.9 km beside the evidence pick
            }
            entry.sourceHistory->branches.push_back(
                {"branch-" + std::to_string(b), b + 1,
                 CompetingSource{source.latitude + 0.1 * b, source.longitude,
                                 static_cast<double>(source.originAtMs) - 6000.0 * (b + 1) -
                                     std::round(unit(random) * 4000),
                                 source.depthKm},
                 std::move(branch_sites)});
        }
        events.push_back(std::move(event));
        evidence.push_back(std::move(entry));
    }
    std::vector<WarningRevision> officials;
    for (const auto& [offset_ms, lat, depth] : std::vector<std::tuple<std::int64_t, double, double>>{
             {0, 35, 10}, {6000, 35, 10}, {15'000, 35, 10}, {3000, 35.1, 10}, {0, 35, 40}, {9000, 35, 10},
             {0, 35, 10}, {2000, 34.95, 0}}) {
        officials.push_back(test::official_revision({lat, source.longitude, depth, source.originAtMs + offset_ms},
                                                    "2026010112" + std::to_string(officials.size())));
    }
    officials.push_back(test::official_revision(source));
    officials.back().depthKm.reset();  // no reference at all

    std::vector<EvidenceCase> cases;
    // The cases hold pointers into both vectors, so these have to be complete by now: a later push
    // could move the elements. Events 10, 21, 32 and 43 go in without evidence.
    for (std::size_t e = 0; e < events.size(); ++e) cases.push_back({&events[e], e % 11 == 10 ? nullptr : &evidence[e]});
    std::vector<const WarningRevision*> revisions;
    for (const auto& official : officials) revisions.push_back(&official);

    // The limit equals the number of revisions, so no match is cut off.
    const auto matches = matching_official_revisions(cases, revisions, now, officials.size());
    std::size_t linked = 0;
    for (std::size_t e = 0; e < cases.size(); ++e) {
        std::vector<std::size_t> expected;
        for (std::size_t k = 0; k < officials.size(); ++k) {
            if (reference_check(events[e], cases[e].evidence, now, officials[k])) expected.push_back(k);
            ASSERT_EQ(evaluate_self_eew_evidence(events[e], cases[e].evidence, now, officials[k]),
                      reference_check(events[e], cases[e].evidence, now, officials[k]))
                << "event " << e << " official " << k;
        }
        EXPECT_EQ(matches[e], expected) << "event " << e;
        linked += expected.size();
        // A limit keeps the first matches in list order.
        const auto first_two = matching_official_revisions({&cases[e], 1}, revisions, now, 2).front();
        // The expected list may hold fewer than two matches, so the end is capped at its size.
        EXPECT_EQ(first_two, std::vector<std::size_t>(expected.begin(), expected.begin() + std::min<std::size_t>(2, expected.size())));
    }
    // Neither answer is vacuous.
    EXPECT_GT(linked, 10u);
    // With 48 events and 9 revisions the links must stay under 216 of 432, so a check that answers
    // the same way every time would fail one of the two bounds.
    EXPECT_LT(linked, cases.size() * officials.size() / 2);
}

TEST_F(CompetingSolutions, BranchPicksBesideTheirEvidencePicksAreJudgedAtTheirOwnPosition) {
    // 0.45 km north of their evidence picks: still shared, and their residuals
    // against the official origin are worked out from where they stand.
    auto branch = branch_at(-12'000);
    for (auto& site : branch.sites) site.latitude += 0.004;
    evidence.sourceHistory->branches = {branch};
    EXPECT_FALSE(check());
    // Ties this single case to the written-out version, which takes the distance from the branch
    // site.
    EXPECT_EQ(check(), reference_check(event, &evidence, now, official));
}

TEST(EvidenceGeometry, PlausibleHypocentres) {
    // A fixed time is enough, as nothing here reads the clock, and at this size a double still
    // holds single milliseconds exactly. The age limit of 20 minutes is exclusive, while 0 km and
    // 700 km are both allowed.
    const double now = 1.8e12;
    const struct {
        CompetingSource source;
        bool plausible;
    } cases[] = {
        {{35, 139, now - 1000, 10}, true},
        {{35, 139, now, 0}, true},
        {{35, 139, now - 1'199'999, 700}, true},
        {{35, 139, now - 1'200'000, 10}, false},
        {{35, 139, now + 1, 10}, false},
        {{35, 139, now - 1000, 700.001}, false},
        {{90.001, 139, now - 1000, 10}, false},
        {{35, -180.001, now - 1000, 10}, false},
        {{35, 139, std::nan(""), 10}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hypocentre_is_plausible(c.source, now), c.plausible)
            << c.source.latitude << " " << c.source.longitude << " " << c.source.originAt << " " << c.source.depthKm;
    }
}

}  // namespace
}  // namespace quorvel::alerting
