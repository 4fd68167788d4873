// The reaction detector's step: histories and triggers, the neighbour graph,
// founding, joining and merging events, levels, expiry and the answer's groups.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stations/station_reaction_detector.hpp"
#include "support/json_write.hpp"

namespace quorvel::stations {
namespace {

using nlohmann::json;

// Stations on a meridian, `spacing_deg` apart (0.1° is about 11.1 km).
StationReactionSample reaction_station(const std::string& id, double latitude, double intensity) {
    StationReactionSample sample;
    sample.id = id;
    // One shared longitude makes the distance between two stations depend on latitude alone.
    sample.longitude = 135.0;
    sample.latitude = latitude;
    sample.intensity = intensity;
    return sample;
}

// With 0.1° steps the nearest neighbour is about 11.1 km away, which gives a radius of about 26
// km. Each station is thus linked to those one and two steps along, and the whole chain is
// connected.
std::vector<StationReactionSample> reaction_chain(std::size_t count, double intensity, double first_latitude = 35.0,
                                                  const std::string& prefix = "s") {
    std::vector<StationReactionSample> samples;
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(reaction_station(prefix + std::to_string(i), first_latitude + 0.1 * double(i), intensity));
    }
    return samples;
}

// Takes the list by value, so the caller's baseline stays untouched while ids and positions carry
// over. Unchanged ids also mean that the detector keeps its neighbour graph.
std::vector<StationReactionSample> with_intensity(std::vector<StationReactionSample> samples, double intensity) {
    for (auto& sample : samples) sample.intensity = intensity;
    return samples;
}

// "<id>(<count>)" per group, to compare the shape of an answer at a glance.
std::vector<std::string> group_shapes(const std::vector<ReactionGroup>& groups) {
    std::vector<std::string> shapes;
    // A group id already reads "event-number:level:part", so each shape shows the event, its
    // level, the part's index and the part's size.
    for (const auto& group : groups) shapes.push_back(group.id + "(" + std::to_string(group.samples.size()) + ")");
    return shapes;
}

using Shapes = std::vector<std::string>;

// Time is an argument of each batch, so the limits can be met to the millisecond without waiting.
// Pairs are used because a lone station never founds an event, and an empty answer would then say
// nothing about its reaction.
TEST(StationReactionDetector, AStationReactsOnItsSecondBatchAfterHalfASecond) {
    StationReactionDetector detector;
    const auto quiet = reaction_chain(2, 0.1);
    // This quiet batch is the 0.1 baseline that the later rise is measured from.
    EXPECT_TRUE(detector.ingest_reaction_samples(quiet, 1000).empty());
    // The first batch of a station never reacts, however high.
    StationReactionDetector fresh;
    EXPECT_TRUE(fresh.ingest_reaction_samples(with_intensity(quiet, 5.0), 1000).empty());

    // 499 ms later: too soon. The history now spans 499 ms, so a batch at 1500 reacts.
    EXPECT_TRUE(detector.ingest_reaction_samples(with_intensity(quiet, 0.3), 1499).empty());
    const auto groups = detector.ingest_reaction_samples(with_intensity(quiet, 0.3), 1500);
    // 0.3 - 0.1 is 0.2 up to rounding, which the tolerance admits.
    EXPECT_EQ(group_shapes(groups), (Shapes{"event-1:weak:0(2)"}));
}

// A value must reach 0.3 and also stand out from the station's last ten seconds. A high value that
// has been steady for long enough is treated as the station's normal level and does not react.
TEST(StationReactionDetector, ValuesJudgedAgainstTheirHistory) {
    struct Case {
        const char* name;
        double first, second, third;
        double third_at;  // the first batch is at 0, the second at 100
        bool reacts;
    };
    // For the steady cases, 2.6 to 2.8 is a rise of 0.2, enough by itself at 8999 ms, but at 9000
    // ms the history is long enough for the station to count as steadily high. The 2.0 to 3.0 case
    // is as long, yet its range of 1.0 is too wide to be steady. The 0.29 case rises by more than
    // 0.2 and fails on the 0.3 floor alone.
    const Case cases[] = {
        {"rise of exactly 0.2", 0.3, 0.3, 0.5, 500, true},
        {"rise just under 0.2", 0.3, 0.3, 0.4999998, 500, false},
        {"below 0.3", 0.0, 0.0, 0.29, 500, false},
        {"high, steady, long and outside events", 2.6, 2.6, 2.8, 9000, false},
        {"high and steady but short", 2.6, 2.6, 2.8, 8999, true},
        {"high and long but a wide range", 2.0, 2.0, 3.0, 9000, true},
        {"an entry exactly 10 s old still counts", 0.3, 5.0, 5.0, 10000, true},
        {"older entries are gone", 0.3, 5.0, 5.0, 10001, false},
    };
    for (const auto& c : cases) {
        StationReactionDetector detector;
        // When the first two values differ, the second batch is also sent at 0, so both entries
        // age out together. At 10000 the 0.3 still counts and 5.0 is a rise of 4.7; at 10001
        // neither entry is left to compare with.
        auto pair = reaction_chain(2, c.first);
        (void)detector.ingest_reaction_samples(pair, 0);
        (void)detector.ingest_reaction_samples(with_intensity(pair, c.second), c.first == c.second ? 100 : 0);
        const auto groups = detector.ingest_reaction_samples(with_intensity(pair, c.third), c.third_at);
        EXPECT_EQ(!groups.empty(), c.reacts) << c.name;
    }
}

// Two limits of five act separately: one on how many stations found an event together, the other
// on how many samples one answered group holds.
TEST(StationReactionDetector, FoundsEventsInPartsOfFiveAndAnswersGroupsOfFive) {
    struct Case {
        std::size_t stations;
        double intensity;
        Shapes shapes;
    };
    // One leftover station cannot found an event and ends up in the last one: six stations give a
    // single event, answered as 5 + 1. Seven split into events of 5 and 2. Eleven split into 5 and
    // 6, and the second event is answered as 5 + 1. The intensities show the levels too: 0.5 is
    // weak, 2.0 detected and 5.0 strong.
    const Case cases[] = {
        {1, 3.0, {}},
        {2, 5.0, {"event-1:strong:0(2)"}},
        {6, 0.5, {"event-1:weak:0(5)", "event-1:weak:1(1)"}},
        {7, 0.5, {"event-1:weak:0(5)", "event-2:weak:0(2)"}},
        {11, 2.0, {"event-1:detected:0(5)", "event-2:detected:0(5)", "event-2:detected:1(1)"}},
    };
    for (const auto& c : cases) {
        // A new detector for each case, so that numbering starts at event-1 again.
        StationReactionDetector detector;
        const auto chain = reaction_chain(c.stations, 0.0);
        (void)detector.ingest_reaction_samples(chain, 0);
        EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(chain, c.intensity), 1000)), c.shapes)
            << c.stations << " stations";
    }
}

// An event's founding level is one that two neighbours share. Both stations reach weak and just
// one reaches strong, so a single extreme sensor cannot raise the alarm by itself.
TEST(StationReactionDetector, AStrongStationBesideAWeakOneFoundsAWeakEvent) {
    StationReactionDetector detector;
    auto pair = reaction_chain(2, 0.0);
    (void)detector.ingest_reaction_samples(pair, 0);
    pair[0].intensity = 5.0;
    pair[1].intensity = 0.4;
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(pair, 1000)), (Shapes{"event-1:weak:0(2)"}));
}

// The hold runs from the last strong reaction: 1000 + 35000 = 36000, the instant at which the
// event is gone.
TEST(StationReactionDetector, StrongStationsHoldThirtyFiveSecondsAndLevelsNeverFall) {
    StationReactionDetector detector;
    const auto pair = reaction_chain(2, 0.0);
    (void)detector.ingest_reaction_samples(pair, 0);
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(pair, 5.0), 1000)),
              (Shapes{"event-1:strong:0(2)"}));
    // Quiet values neither extend nor lower the stations.
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(pair, 0.1), 20000)),
              (Shapes{"event-1:strong:0(2)"}));
    // An empty batch still moves time forward, and the event keeps its last samples although no
    // station reports.
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples({}, 35999)), (Shapes{"event-1:strong:0(2)"}));
    // Expiry at exactly now.
    EXPECT_TRUE(detector.ingest_reaction_samples({}, 36000).empty());
}

// The level belongs to the station within the event, so one event can be answered at several
// levels at once.
TEST(StationReactionDetector, LevelsRiseWhenTwoNeighboursReachThemTogether) {
    StationReactionDetector detector;
    auto chain = reaction_chain(3, 0.0);
    (void)detector.ingest_reaction_samples(chain, 0);
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(chain, 0.5), 1000)),
              (Shapes{"event-1:weak:0(3)"}));
    // s1 and s2 stay at 0.5 here, so s0 finds no neighbour at its new level.
    chain = with_intensity(chain, 0.5);
    chain[0].intensity = 2.0;  // alone at Detected: stays Weak
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(chain, 2000)), (Shapes{"event-1:weak:0(3)"}));
    chain[1].intensity = 2.0;  // its neighbour joins it
    // s2 remains weak while s0 and s1 move up. The weak group is listed first, and the part index
    // starts at 0 again for each level.
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(chain, 3000)),
              (Shapes{"event-1:weak:0(1)", "event-1:detected:0(2)"}));
}

TEST(StationReactionDetector, ReactingNeighboursJoinAndMergeIntoTheOldestEvent) {
    StationReactionDetector detector;
    // Two pairs 50 km apart, with a station between them that links both.
    auto north = reaction_chain(2, 0.0, 35.0, "n");
    auto south = reaction_chain(2, 0.0, 35.6, "s");
    // 0.25° or about 28 km from either pair, so its own radius of about 65 km reaches both. The
    // pairs have radii of about 26 km and do not reach it, so a link needs just one of the two
    // stations to reach the other.
    auto middle = reaction_station("m", 35.35, 0.0);
    // The order matters below: indexes 0 and 1 are the north pair, 2 and 3 the south pair, and 4
    // the middle station.
    std::vector<StationReactionSample> all = north;
    all.insert(all.end(), south.begin(), south.end());
    all.push_back(middle);
    (void)detector.ingest_reaction_samples(all, 0);

    // The north pair reacts first, the south pair a second later.
    for (std::size_t i = 0; i < 2; ++i) all[i].intensity = 1.0;
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(all, 1000)), (Shapes{"event-1:weak:0(2)"}));
    for (std::size_t i = 2; i < 4; ++i) all[i].intensity = 1.0;
    // The pairs lie too far apart to be linked, so the south pair founds its own event instead of
    // joining the first.
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(all, 2000)),
              (Shapes{"event-1:weak:0(2)", "event-2:weak:0(2)"}));
    // The middle station neighbours both: the younger event is merged away.
    all[4].intensity = 1.0;
    const auto groups = detector.ingest_reaction_samples(all, 3000);
    // Five samples just fill one group, so a single shape proves that all the stations now belong
    // to event-1.
    EXPECT_EQ(group_shapes(groups), (Shapes{"event-1:weak:0(5)"}));
}

TEST(StationReactionDetector, TheGraphIsRebuiltOnlyWhenTheIdsChange) {
    StationReactionDetector detector;
    auto pair = reaction_chain(2, 0.0);
    (void)detector.ingest_reaction_samples(pair, 0);
    // Same ids, now 200 km apart: the old links hold.
    auto moved = pair;
    // Two degrees are about 222 km, far beyond the 80 km cap, so only links kept from the first
    // batch can explain the event.
    moved[1].latitude = 37.0;
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(moved, 1.0), 1000)),
              (Shapes{"event-1:weak:0(2)"}));

    // A new id set rebuilds: 200 km apart, the pair has no neighbours.
    StationReactionDetector other;
    auto far = moved;
    // The new id, together with a detector that has seen nothing, makes the first batch build its
    // graph from the distant positions.
    far[1].id = "far";
    (void)other.ingest_reaction_samples(far, 0);
    EXPECT_TRUE(other.ingest_reaction_samples(with_intensity(far, 1.0), 1000).empty());
}

TEST(StationReactionDetector, NeighbourRadiusFollowsTheNearestStation) {
    struct Case {
        const char* name;
        std::vector<double> latitudes;  // a reacting pair is stations 0 and the last
        bool linked;
    };
    // 0.1° ≈ 11.12 km: radius 2.35 × nearest, clamped to 18..80 km.
    const Case cases[] = {
        {"same place", {35.0, 35.0}, true},
        {"within 18 km", {35.0, 35.16}, true},
        {"nearest within 80 km is always linked", {35.0, 35.7}, true},
        {"beyond 80 km", {35.0, 35.75}, false},
    };
    for (const auto& c : cases) {
        StationReactionDetector detector;
        std::vector<StationReactionSample> samples;
        for (std::size_t i = 0; i < c.latitudes.size(); ++i) {
            samples.push_back(reaction_station("x" + std::to_string(i), c.latitudes[i], 0.0));
        }
        (void)detector.ingest_reaction_samples(samples, 0);
        EXPECT_EQ(!detector.ingest_reaction_samples(with_intensity(samples, 1.0), 1000).empty(), c.linked) << c.name;
    }
    // Near neighbours narrow the radius to 26 km: a and c, 44 km apart, are not linked.
    StationReactionDetector detector;
    // b and d never react; they are there to give a and c a neighbour 11 km away. Without them a
    // and c would be each other's nearest at 44 km, and so linked.
    auto samples = std::vector{reaction_station("a", 35.0, 0), reaction_station("b", 35.1, 0),
                               reaction_station("c", 35.4, 0), reaction_station("d", 35.5, 0)};
    (void)detector.ingest_reaction_samples(samples, 0);
    samples[0].intensity = 1.0;
    samples[2].intensity = 1.0;
    EXPECT_TRUE(detector.ingest_reaction_samples(samples, 1000).empty());
}

TEST(StationReactionDetector, ResetStartsNumberingAndHistoriesAfresh) {
    StationReactionDetector detector;
    // Captures the detector by reference, so events and numbering carry over from one call to the
    // next.
    auto run_pair = [&](const std::string& prefix, double at) {
        const auto pair = reaction_chain(2, 0.0, 35.0, prefix);
        (void)detector.ingest_reaction_samples(pair, at);
        return group_shapes(detector.ingest_reaction_samples(with_intensity(pair, 1.0), at + 1000));
    };
    EXPECT_EQ(run_pair("a", 0), (Shapes{"event-1:weak:0(2)"}));
    // Event-1 is still being held at 3000. The b pair stands at the same coordinates as the a
    // pair, but the a stations are missing from this batch, so there is no link to them and a
    // second event is founded.
    EXPECT_EQ(run_pair("b", 2000), (Shapes{"event-1:weak:0(2)", "event-2:weak:0(2)"}));
    detector.reset();
    const auto pair = reaction_chain(2, 0.0, 35.0, "b");
    // No history survives the reset: the first batch after it cannot react.
    EXPECT_TRUE(detector.ingest_reaction_samples(with_intensity(pair, 1.0), 5000).empty());
    // The rise from 1.0 to 2.0 is measured from the one batch since the reset. The number is 1
    // again and nothing is left of the earlier events.
    EXPECT_EQ(group_shapes(detector.ingest_reaction_samples(with_intensity(pair, 2.0), 6000)),
              (Shapes{"event-1:detected:0(2)"}));
}

TEST(StationReactionDetector, AnswersItsGroupsAsJsonInDeclaredOrder) {
    StationReactionDetector detector;
    auto pair = reaction_chain(2, 0.0);
    // Multi-byte text must come out as it went in, not as escape sequences. The other station has
    // no label and no peak, which shows that absent values are written as null and not left out.
    pair[0].label = "東京";
    pair[0].pga_gal = 12.5;
    // Set outright, so the text compared below does not hang on how 35.0 + 0.1 rounds.
    pair[1].latitude = 35.1;
    (void)detector.ingest_reaction_samples(pair, 0);
    const auto groups = detector.ingest_reaction_samples(with_intensity(pair, 1.0), 1000);
    EXPECT_EQ(to_json_text(reaction_groups_json(groups)),
              R"([{"id":"event-1:weak:0","level":"weak","samples":[)"
              R"({"id":"s0","label":"東京","region":null,"longitude":135.0,"latitude":35.0,"intensity":1.0,"pgaGal":12.5},)"
              R"({"id":"s1","label":null,"region":null,"longitude":135.0,"latitude":35.1,"intensity":1.0,"pgaGal":null}]}])");
}

TEST(StationReactionSampleReader, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
    struct Case {
        const char* input;
        const char* error;  // "" when it reads
    };
    // The array form is positional: id, label, region, longitude, latitude, intensity, peak. The
    // peak may be left off, so six elements read; five lack the intensity and eight are too many.
    // The object form ignores unknown keys and lets label, region and peak be absent. Integers are
    // accepted for the numeric fields, but a number is not accepted as an id.
    const Case cases[] = {
        {R"({"id":"a","longitude":1,"latitude":2.5,"intensity":3,"extra":true})", ""},
        {R"(["a",null,"r",1,2,3])", ""},
        {R"(["a","l","r",1,2,3,null])", ""},
        {R"(["a","l","r",1,2])", "invalid length 5, expected struct StationReactionSample with 7 elements"},
        {R"(["a","l","r",1,2,3,4,5])", "invalid length 8, expected fewer elements in array"},
        {R"({"id":"a","longitude":1,"latitude":2})", "missing field `intensity`"},
        {R"({"id":5,"longitude":1,"latitude":2,"intensity":3})", "invalid type: integer `5`, expected a string"},
        {R"("a")", "invalid type: string \"a\", expected struct StationReactionSample"},
    };
    for (const auto& c : cases) {
        auto read = read_station_reaction_sample(json::parse(c.input));
        EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.input;
    }
}

}  // namespace
}  // namespace quorvel::stations
