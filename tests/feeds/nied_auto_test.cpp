/*
 * Checks how sampled station values become emitted readings and layer payloads. Pictures go one
 * after another into a reading table, which answers with the readings that changed and holds a
 * station's old value through two misses. A pass state then gathers the outcome of each layer into
 * an immediate payload with readings and a final payload that carries statuses. The last cases fix
 * the age at which a payload turns stale and the inputs a pass refuses. The table cases depend on
 * the order of their pictures, because each one is compared with what the earlier ones left
 * behind.
 */
#include "feeds/nied_auto.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

NiedSample with_value(std::string id, double value, std::string color) {
    return NiedSample{std::move(id), value, std::move(color)};
}
// Stands for a miss: both optionals are empty, just as sampling reports a pixel that matches no
// scale colour.
NiedSample without_value(std::string id) { return NiedSample{std::move(id), std::nullopt, std::nullopt}; }

std::vector<std::string> ids_of(const std::vector<NiedReading>& readings) {
    std::vector<std::string> ids;
    for (const auto& reading : readings) ids.push_back(reading.id);
    return ids;
}

// One table lives through a whole test, so readings, miss counts and route entries carry over from
// picture to picture.
class NiedReadingTablesTest : public ::testing::Test {
protected:
    // Feeds one picture to the table under the setting "auto" and returns what it emits; the
    // source names the route that delivered the picture.
    std::vector<NiedReading> picture(std::vector<NiedSample> samples, std::string source = "lmoni",
                                     std::string layer = "surface") {
        // The counter becomes the last digit of the seconds, so each picture is newer than the one
        // before, whatever its layer. The tenth would give "03:04:010", which is no valid time, so
        // a test can feed at most nine.
        ++frame_;
        return tables.process_samples("auto", layer, "2026-05-01T03:04:0" + std::to_string(frame_) + "+00:00",
                                      source, samples);
    }
    NiedReadingTables tables;
    int frame_ = 0;
};

TEST_F(NiedReadingTablesTest, FirstPictureEmitsEveryStationThenOnlyChanges) {
    // B is emitted although it has no value: with no earlier reading to compare against, even an
    // empty one is news.
    auto first = picture({with_value("A", 1.0, "#bdff0c"), without_value("B")});
    EXPECT_EQ(ids_of(first), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(first[0].frame_time, "2026-05-01T03:04:01+00:00");
    EXPECT_DOUBLE_EQ(*first[0].intensity, 1.0);
    EXPECT_FALSE(first[0].pga_gal);
    EXPECT_FALSE(first[1].intensity);

    // The frame time has moved on but value and colour have not, so a newer stamp alone is no
    // change.
    EXPECT_TRUE(picture({with_value("A", 1.0, "#bdff0c"), without_value("B")}).empty());

    auto changed = picture({with_value("A", 1.1, "#c3fe0a"), with_value("B", -3.0, "#0000cd")});
    EXPECT_EQ(ids_of(changed), (std::vector<std::string>{"A", "B"}));
    // Same value, other colour: still a change.
    EXPECT_EQ(ids_of(picture({with_value("A", 1.1, "#000000"), with_value("B", -3.0, "#0000cd")})),
              (std::vector<std::string>{"A"}));
    // A NaN value always differs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // B is unchanged, so the single reading is A. The second picture repeats the first and A is
    // emitted again, because NaN compares unequal to itself.
    EXPECT_EQ(picture({with_value("A", nan, "#000000"), with_value("B", -3.0, "#0000cd")}).size(), 1u);
    EXPECT_EQ(picture({with_value("A", nan, "#000000"), with_value("B", -3.0, "#0000cd")}).size(), 1u);

    const auto* route = tables.route_entry("auto", "surface");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->selected_source, "lmoni");
    // Six pictures were fed, so the entry holds the stamp of the sixth.
    EXPECT_EQ(route->frame_time, "2026-05-01T03:04:06+00:00");
}

TEST_F(NiedReadingTablesTest, AStationMissingTwiceKeepsItsReadingAndTheThirdMissEmitsNull) {
    picture({with_value("A", 2.0, "#ffff00")});
    EXPECT_TRUE(picture({without_value("A")}).empty());
    EXPECT_EQ(tables.miss_count("surface", "A"), 1);
    EXPECT_TRUE(picture({without_value("A")}).empty());
    EXPECT_EQ(tables.miss_count("surface", "A"), 2);
    // While misses are being counted the stored reading still holds the old value.
    EXPECT_TRUE(tables.last_reading("surface", "A")->has_value);

    // The third miss in a row gives up the old value: the null reading goes out once and the count
    // returns to 0.
    auto third = picture({without_value("A")});
    ASSERT_EQ(third.size(), 1u);
    EXPECT_FALSE(third[0].intensity);
    EXPECT_FALSE(third[0].color);
    EXPECT_EQ(tables.miss_count("surface", "A"), 0);
    // The stored reading is already null, so one more miss changes nothing.
    EXPECT_TRUE(picture({without_value("A")}).empty());

    // A value in between restarts the count.
    picture({with_value("A", 2.0, "#ffff00")});
    picture({without_value("A")});
    picture({with_value("A", 2.0, "#ffff00")});
    // The count has to be read directly: without the restart the next miss would be the second,
    // which is silent as well.
    EXPECT_EQ(tables.miss_count("surface", "A"), 0);
    EXPECT_TRUE(picture({without_value("A")}).empty());
}

TEST_F(NiedReadingTablesTest, ASwitchOfRouteRestartsTheLayersMissCounters) {
    picture({with_value("A", 2.0, "#ffff00")}, "lmoni");
    picture({with_value("A", 2.0, "#ffff00")}, "lmoni", "underground");
    picture({without_value("A")}, "lmoni");
    picture({without_value("A")}, "lmoni", "underground");
    picture({without_value("A")}, "lmoni");
    // Pictures three and five were surface misses, so one more on the same route would emit null.
    ASSERT_EQ(tables.miss_count("surface", "A"), 2);

    // The route switch clears the count, so this miss is the first again.
    EXPECT_TRUE(picture({without_value("A")}, "kmoni").empty());
    EXPECT_EQ(tables.miss_count("surface", "A"), 1);
    // The other layer's counter is kept: its route entry is its own.
    EXPECT_EQ(tables.miss_count("underground", "A"), 1);
}

// The layer name decides which field the sample's value fills: the same number would be an
// intensity on "surface".
TEST_F(NiedReadingTablesTest, PgaLayersEmitPgaGal) {
    auto readings = picture({NiedSample{"A", 3.2, std::nullopt}}, "kmoni", "pga-surface");
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].layer, "pga-surface");
    EXPECT_DOUBLE_EQ(*readings[0].pga_gal, 3.2);
    EXPECT_FALSE(readings[0].intensity);
    EXPECT_FALSE(readings[0].color);
}

TEST(NiedPassState, BuildsTheImmediateAndTheFinalPayloads) {
    NiedPassState pass;
    NiedReading reading{"A", "surface", "2026-05-01T03:04:05+00:00", 2.0, std::nullopt, "#ffff00"};
    auto immediate = pass.add_new_frame("surface", "2026-05-01T03:04:05+00:00", "lmoni", {reading});
    auto immediate_json = nied_layer_payload_json(immediate);
    // The whole text can be compared because nlohmann::json writes object keys in alphabetical
    // order by default.
    EXPECT_EQ(immediate_json.dump(),
              R"({"hasLayerFailures":false,"latestFrameTime":"2026-05-01T03:04:05+00:00",)"
              R"("layerStatuses":[{"error":null,"failed":false,"frameTime":"2026-05-01T03:04:05+00:00",)"
              R"("layer":"surface","receivedNewFrame":true,"selectedSource":"lmoni"}],)"
              R"("readings":[{"color":"#ffff00","frameTime":"2026-05-01T03:04:05+00:00","id":"A",)"
              R"("intensity":2.0,"layer":"surface","pgaGal":null}],"receivedNewFrame":true,)"
              R"("requiresBrowserFallback":false})");

    // A failure on a layer that already succeeded adds a second status and leaves the first in
    // place, so the pass reports a new frame and a failure together.
    pass.add_failure("surface", std::nullopt, std::nullopt, nied_request_task_error("surface", "cancelled"));
    auto final_json = nied_layer_payload_json(pass.final_payload());
    EXPECT_TRUE(final_json["hasLayerFailures"].get<bool>());
    EXPECT_TRUE(final_json["receivedNewFrame"].get<bool>());
    // The readings went out with the immediate payload and are not repeated in the final one.
    EXPECT_TRUE(final_json["readings"].empty());
    EXPECT_EQ(final_json["layerStatuses"].size(), 2u);
    EXPECT_EQ(final_json["layerStatuses"][1]["error"], "NIED surface 图层请求任务异常结束：cancelled");
    EXPECT_EQ(nied_sampling_task_error("pga-surface", "panic"), "NIED pga-surface 计算任务异常结束：panic");

    NiedPassState not_new;
    // An unchanged frame is neither a failure nor news: the status names the stored source, but
    // latestFrameTime stays null.
    not_new.add_not_new("underground", NiedNotNew{"2026-05-01T03:04:05+00:00", "kmoni"});
    auto quiet = nied_layer_payload_json(not_new.final_payload());
    EXPECT_FALSE(quiet["hasLayerFailures"].get<bool>());
    EXPECT_FALSE(quiet["receivedNewFrame"].get<bool>());
    EXPECT_TRUE(quiet["latestFrameTime"].is_null());
    EXPECT_EQ(quiet["layerStatuses"][0]["selectedSource"], "kmoni");

    NiedReading not_finite{"B", "pga-surface", std::nullopt, std::nullopt,
                           std::numeric_limits<double>::infinity(), std::nullopt};
    // JSON has no infinity, and nlohmann::json would keep it as a number until written out, so the
    // null must be set when the object is built.
    EXPECT_TRUE(nied_reading_json(not_finite)["pgaGal"].is_null());
}

TEST(NiedPassState, HealthTurnsStaleFrom30001Milliseconds) {
    const std::string frame = "2026-05-01T03:04:05+00:00";
    const std::int64_t frame_ms = *parse_rfc3339_ms(frame);
    EXPECT_FALSE(nied_payload_health(frame, frame_ms + 30'000).stale);
    EXPECT_TRUE(nied_payload_health(frame, frame_ms + 30'001).stale);
    EXPECT_EQ(nied_payload_health(frame, frame_ms).frame_time_ms, frame_ms);
    // Without a frame time, or with one that cannot be parsed, no age can be computed and the
    // payload counts as stale.
    EXPECT_TRUE(nied_payload_health(std::nullopt, frame_ms).stale);
    EXPECT_TRUE(nied_payload_health(std::string("soon"), frame_ms).stale);
}

TEST(NiedPassChecks, RefuseUnknownSourcesLayersAndAnEmptyStationList) {
    EXPECT_TRUE(check_nied_pass_inputs("auto", "pga-underground", 1));
    // Source names are compared with their case, so "AUTO" is unknown.
    EXPECT_FALSE(check_nied_pass_inputs("AUTO", "surface", 1));
    EXPECT_FALSE(check_nied_pass_inputs("auto", "deep", 1));
    auto empty = check_nied_pass_inputs("kmoni", "surface", 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "NIED station list is empty");
}

}  // namespace
}  // namespace quorvel::feeds
