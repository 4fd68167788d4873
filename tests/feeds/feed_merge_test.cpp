/*
 * Checks how a newly fetched JSON piece is folded into a stored feed value, how a health status is
 * derived from the merged layers, and how strictly two JSON values are compared. Small helpers
 * build NIED-shaped input, and times are offsets from a fixed instant, so nothing depends on the
 * real clock. Several NIED tests first merge a piece into null to get a stored value, then merge a
 * second piece into that, as successive fetches would.
 */
#include "feeds/feed_merge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// 2024-01-01T00:00:00Z in milliseconds since the epoch. Ages in the tests are subtracted from it.
constexpr std::int64_t kMergeNow = 1'704'067'200'000;

// Only the members that the merge tests look at vary; layer and id together identify a reading.
json reading(const std::string& layer, const std::string& id, double intensity) {
    return {{"id", id}, {"layer", layer}, {"frameTime", nullptr}, {"intensity", intensity}, {"pgaGal", nullptr},
            {"color", nullptr}};
}

// Without frame_ms the frame time is JSON null, which stands for a layer whose time cannot be
// read.
json layer_status(const std::string& layer, std::optional<std::int64_t> frame_ms, bool failed = false) {
    return {{"layer", layer},
            {"receivedNewFrame", true},
            {"failed", failed},
            {"frameTime", frame_ms ? json(format_rfc3339_ms(*frame_ms)) : json(nullptr)},
            {"selectedSource", "lmoni"},
            {"error", nullptr}};
}

// The summary members are fixed at false or null whatever the statuses say, so a test that finds
// other values knows that the merge worked them out from the layers.
json nied_piece(json readings, json statuses) {
    return {{"hasLayerFailures", false},     {"latestFrameTime", nullptr},   {"layerStatuses", std::move(statuses)},
            {"readings", std::move(readings)}, {"receivedNewFrame", true}, {"requiresBrowserFallback", false}};
}

// With the merge flag off the stored value does not matter, even when its shape differs from the
// piece, and the NIED feed gets no special treatment.
TEST(FeedMerge, WithoutMergeThePieceReplacesTheStoredValue) {
    json stored = json::array({{{"type", "jma_eqlist"}}});
    json piece = {{"anything", 1}};
    EXPECT_EQ(build_feed_payload("catalogue", stored, piece, false), piece);
    EXPECT_EQ(build_feed_payload("nied", stored, piece, false), piece);
}

TEST(FeedMerge, ListMergeKeepsOneMessagePerTypeInTypeOrder) {
    json stored = json::array({{{"type", "jma_eqlist"}, {"n", 1}}});
    // The new type comes out first although it was added last, because "cenc_eqlist" sorts before
    // "jma_eqlist".
    json merged = build_feed_payload("catalogue", stored, json::array({{{"type", "cenc_eqlist"}, {"n", 2}}}), true);
    EXPECT_EQ(merged, json::parse(R"([{"type":"cenc_eqlist","n":2},{"type":"jma_eqlist","n":1}])"));

    // A type that is already present is replaced rather than added: n goes from 1 to 3 and the
    // list stays at two items.
    json replaced = build_feed_payload("catalogue", merged, json::array({{{"type", "jma_eqlist"}, {"n", 3}}}), true);
    EXPECT_EQ(replaced, json::parse(R"([{"type":"cenc_eqlist","n":2},{"type":"jma_eqlist","n":3}])"));

    // Items without a text "type" are dropped; a piece that is not an array adds nothing.
    json noisy = json::array({{{"type", 5}}, "text", {{"no", "type"}}, {{"type", "b"}}});
    // The piece has a valid type "c" but is an object, not an array, so only the stored "b" is
    // left.
    EXPECT_EQ(build_feed_payload("catalogue", noisy, json{{"type", "c"}}, true), json::parse(R"([{"type":"b"}])"));
}

// Feeds in 10,005 types, five over the limit, from the highest down. The survivors are 100000 to
// 109999, so the cut follows the sorted order and not the order of arrival, which would have kept
// 110004. Starting at 100,000 gives every type six digits, so that text order matches numeric
// order.
TEST(FeedMerge, ListMergeKeepsTheFirstTenThousandTypes) {
    json piece = json::array();
    for (int i = 10'004; i >= 0; --i) piece.push_back({{"type", std::to_string(100'000 + i)}});
    json merged = build_feed_payload("catalogue", nullptr, piece, true);
    ASSERT_EQ(merged.size(), kMaxMergedListItems);
    EXPECT_EQ(merged.front()["type"], "100000");
    EXPECT_EQ(merged.back()["type"], "109999");
}

// The stored value has surface readings A and B; the piece brings a new layer for A and a new
// value for surface B. Two plus two readings with one shared key make three.
TEST(FeedMerge, NiedMergeFoldsOneLayerIntoTheOthers) {
    json stored = build_feed_payload(
        "nied", nullptr,
        nied_piece(json::array({reading("surface", "A", 1.0), reading("surface", "B", 2.0)}),
                   json::array({layer_status("surface", kMergeNow - 1000)})),
        true);
    json piece = nied_piece(json::array({reading("pga-surface", "A", 9.0), reading("surface", "B", 3.0)}),
                            json::array({layer_status("pga-surface", kMergeNow)}));
    json merged = build_feed_payload("nied", stored, piece, true);

    ASSERT_EQ(merged["readings"].size(), 3u);
    // Sorted by the JSON texts of layer and id: "\"pga-surface\":\"A\"" < "\"surface\":\"A\"".
    EXPECT_EQ(merged["readings"][0]["layer"], "pga-surface");
    EXPECT_EQ(merged["readings"][1]["id"], "A");
    EXPECT_EQ(merged["readings"][2]["intensity"], 3.0);  // same layer and station: replaced
    ASSERT_EQ(merged["layerStatuses"].size(), 2u);
    EXPECT_EQ(merged["layerStatuses"][0]["layer"], "pga-surface");
    EXPECT_EQ(merged["layerStatuses"][1]["layer"], "surface");
    // The latest frame time is the newer of the two layers' times, kMergeNow rather than the
    // stored layer's kMergeNow - 1000.
    EXPECT_EQ(merged["latestFrameTime"], format_rfc3339_ms(kMergeNow));
    EXPECT_EQ(merged["hasLayerFailures"], false);
    EXPECT_EQ(merged["requiresBrowserFallback"], false);

    // Neither argument is changed.
    EXPECT_EQ(piece["readings"].size(), 2u);
    // Had the merge worked in place, the stored value would now hold three readings.
    EXPECT_EQ(stored["readings"].size(), 2u);
}

// The summary flags must describe the merged result, not the last piece: an old failure clears
// once the same layer reports success, and an empty piece does not hide readings that are still
// stored.
TEST(FeedMerge, NiedMergeFlagsFollowTheMergedLayers) {
    json stored = build_feed_payload(
        "nied", nullptr,
        nied_piece(json::array({reading("surface", "A", 1.0)}), json::array({layer_status("surface", kMergeNow, true)})),
        true);
    EXPECT_EQ(stored["hasLayerFailures"], true);

    json empty_piece = nied_piece(json::array(), json::array({layer_status("surface", kMergeNow, false)}));
    // The piece says that nothing new came, yet the merged flag below is expected to be true.
    empty_piece["receivedNewFrame"] = false;
    json merged = build_feed_payload("nied", stored, empty_piece, true);
    EXPECT_EQ(merged["receivedNewFrame"], true);  // stored readings remain
    EXPECT_EQ(merged["hasLayerFailures"], false);
    EXPECT_EQ(merged["readings"].size(), 1u);

    // Readings without members key as null and are kept; statuses without a text layer are dropped.
    json odd = nied_piece(json::array({json::object(), 7}), json::array({{{"layer", 3}}}));
    json folded = build_feed_payload("nied", nullptr, odd, true);
    EXPECT_EQ(folded["readings"].size(), 1u);
    EXPECT_EQ(folded["layerStatuses"].size(), 0u);
    // With the only status dropped, there is no layer left to give a frame time.
    EXPECT_EQ(folded["latestFrameTime"], nullptr);
}

// Frame times are compared as text. The first is a prefix of the second, so the one with the
// trailing Z has to win.
TEST(FeedMerge, LatestFrameTimePrefersTheLongerTextOverItsPrefix) {
    json piece = nied_piece(json::array(), json::array({{{"layer", "surface"}, {"frameTime", "2024-01-01T00:00:00"}},
                                                        {{"layer", "underground"},
                                                         {"frameTime", "2024-01-01T00:00:00Z"}}}));
    EXPECT_EQ(build_feed_payload("nied", nullptr, piece, true)["latestFrameTime"], "2024-01-01T00:00:00Z");
}

// One row of the table below. pga tells whether the two pga layers are required as well; reason is
// empty when the feed is ready, and frame_time is empty when no layer has a readable time.
struct NiedStatusCase {
    const char* name;
    std::vector<json> statuses;
    bool pga;
    FeedHealth status;
    std::optional<std::string> reason;
    std::optional<std::int64_t> frame_time;
};

// The rows fix the rules: a failed required layer gives interrupted, a missing one gives pending,
// and an age above 30,000 ms gives stale. The limit itself still passes, so 30,000 is ready and
// 30,001 is not. The expected frame time is the oldest among the required layers: with ages of 10
// s and 20 s it is the one 20 s back.
TEST(FeedMerge, DeriveNiedStatus) {
    const std::vector<NiedStatusCase> cases = {
        {"both intensity layers fresh",
         {layer_status("surface", kMergeNow - 10'000), layer_status("underground", kMergeNow - 20'000)},
         false, FeedHealth::ready, std::nullopt, kMergeNow - 20'000},
        {"one layer 40 s old",
         {layer_status("surface", kMergeNow - 10'000), layer_status("underground", kMergeNow - 40'000)},
         false, FeedHealth::interrupted, "stale", kMergeNow - 40'000},
        {"30 000 ms is not stale",
         {layer_status("surface", kMergeNow - 30'000), layer_status("underground", kMergeNow)},
         false, FeedHealth::ready, std::nullopt, kMergeNow - 30'000},
        {"30 001 ms is stale",
         {layer_status("surface", kMergeNow - 30'001), layer_status("underground", kMergeNow)},
         false, FeedHealth::interrupted, "stale", kMergeNow - 30'001},
        {"pga enabled, pga-underground missing",
         {layer_status("surface", kMergeNow), layer_status("underground", kMergeNow), layer_status("pga-surface", kMergeNow)},
         true, FeedHealth::pending, "connecting", kMergeNow},
        {"pga layers ignored while disabled",
         {layer_status("surface", kMergeNow), layer_status("underground", kMergeNow), layer_status("pga-surface", kMergeNow, true)},
         false, FeedHealth::ready, std::nullopt, kMergeNow},
        {"failure wins over missing and stale",
         {layer_status("surface", kMergeNow - 90'000, true)},
         false, FeedHealth::interrupted, "request-failed", kMergeNow - 90'000},
        {"unreadable frame time counts as missing",
         {layer_status("surface", kMergeNow), layer_status("underground", std::nullopt)},
         false, FeedHealth::pending, "connecting", kMergeNow},
        {"no statuses at all", {}, false, FeedHealth::pending, "connecting", std::nullopt},
    };
    for (const auto& c : cases) {
        // Holds nothing but the statuses, so the result has to come from them alone, without the
        // merge's summary members.
        json merged = {{"layerStatuses", json(c.statuses)}};
        FeedStatus status = derive_nied_status(merged, c.pga, kMergeNow);
        EXPECT_EQ(status.status, c.status) << c.name;
        EXPECT_EQ(status.reason, c.reason) << c.name;
        EXPECT_EQ(status.frame_time, c.frame_time) << c.name;
    }
    // Input that is not an object is treated like a feed without data instead of raising an error.
    EXPECT_EQ(derive_nied_status(json("not an object"), false, kMergeNow).status, FeedHealth::pending);
}

// The library's own == takes 1 and 1.0 as equal, so a change from one to the other would go
// unnoticed; the strict comparison must see it, at any depth.
TEST(FeedMerge, StrictEqualityTellsNumberKindsApart) {
    EXPECT_FALSE(json_strictly_equal(json::parse("1"), json::parse("1.0")));
    EXPECT_FALSE(json_strictly_equal(json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})")));
    // An int is stored as signed while the parser stores a non-negative number as unsigned. That
    // difference in storage must not count.
    EXPECT_TRUE(json_strictly_equal(json(1), json::parse("1")));  // signed and unsigned storage of one integer
    // 18446744073709551615 is 2^64 - 1, which has the same 64 bits as -1. Comparing after a cast
    // to signed would call them equal.
    EXPECT_FALSE(json_strictly_equal(json(-1), json::parse("18446744073709551615")));
    EXPECT_TRUE(json_strictly_equal(json::parse(R"({"a":[1,"x",null,true,2.5]})"),
                                    json::parse(R"({"a":[1,"x",null,true,2.5]})")));
    EXPECT_FALSE(json_strictly_equal(json::parse(R"({"a":1})"), json::parse(R"({"b":1})")));
    EXPECT_FALSE(json_strictly_equal(json::parse("[1,2]"), json::parse("[2,1]")));
    EXPECT_FALSE(json_strictly_equal(json::parse("null"), json::parse("false")));
    EXPECT_FALSE(json_strictly_equal(json::parse(R"("1")"), json::parse("1")));
}

}  // namespace
}  // namespace quorvel::feeds
