// The estimation driver: reading and checking the input, seeding the script's
// state, the read-back and acceptance, and the permits that bound concurrent runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "build_paths.hpp"
#include "hypocentre/srev_hyp.hpp"
#include "hypocentre/srev_hyp_generated.hpp"
#include "hypocentre/synthetic_event.hpp"
#include "support/fifo_semaphore.hpp"

namespace quorvel::hypocentre {
namespace {

using nlohmann::json;

// Three detected stations come first and one quiet station last, with the frame at 100 s and
// onsets at 95, 96 and 97 s. The validation cases rely on this order: index 3 is the quiet station
// and index 2 the last detected one.
NativeHypInput basic_input() {
    NativeHypInput input;
    input.detected_count = 3;
    input.extent = 5;
    input.frame_at = 100'000;
    input.stations = {{140.0, 35.0, 95'000.0, std::nullopt},
                      {140.1, 35.1, 96'000.0, std::nullopt},
                      {140.2, 35.2, 97'000.0, std::nullopt},
                      {141.5, 36.5, std::nullopt, std::nullopt}};
    return input;
}

// Each case breaks or touches one rule on an otherwise valid input. Where a change would break a
// second rule, the case repairs it: with a detected count of 2 the third station also loses its
// onset, so the count alone is at fault.
TEST(SrevHypDriver, ValidationRules) {
    struct Case {
        const char* name;
        std::function<void(NativeHypInput&)> change;
        bool valid;
    };
    // Limits are tested on both sides. Longitudes 115 to 155 and latitudes 15 to 55 are valid with
    // their ends included, and an onset may lie up to 2000 ms after the frame. The first onset
    // must be less than 120 s old: with the frame at 100,000 ms, -19,999 gives an age of 119,999
    // ms and passes, while -20,000 gives 120,000 and fails.
    const Case cases[] = {
        {"as is", [](NativeHypInput&) {}, true},
        {"2 detected", [](NativeHypInput& in) { in.detected_count = 2; in.stations[2].onset_at.reset(); }, false},
        {"2001 detected", [](NativeHypInput& in) { in.detected_count = 2001; }, false},
        {"more detected than stations", [](NativeHypInput& in) { in.detected_count = 5; }, false},
        {"2001 stations", [](NativeHypInput& in) { in.stations.resize(2001, in.stations[3]); }, false},
        {"2000 stations", [](NativeHypInput& in) { in.stations.resize(2000, in.stations[3]); }, true},
        {"longitude 114.9", [](NativeHypInput& in) { in.stations[3].longitude = 114.9; }, false},
        {"latitude 55.1", [](NativeHypInput& in) { in.stations[1].latitude = 55.1; }, false},
        {"at 115 and 55", [](NativeHypInput& in) { in.stations[3].longitude = 115; in.stations[3].latitude = 55; }, true},
        {"at 155 and 15", [](NativeHypInput& in) { in.stations[3].longitude = 155; in.stations[3].latitude = 15; }, true},
        {"NaN latitude", [](NativeHypInput& in) { in.stations[3].latitude = std::nan(""); }, false},
        {"quiet with onset", [](NativeHypInput& in) { in.stations[3].onset_at = 99'000; }, false},
        {"detected without onset", [](NativeHypInput& in) { in.stations[2].onset_at.reset(); }, false},
        {"onset at frame + 2000", [](NativeHypInput& in) { in.stations[2].onset_at = 102'000; }, true},
        {"onset at frame + 2001", [](NativeHypInput& in) { in.stations[2].onset_at = 102'001; }, false},
        {"infinite onset", [](NativeHypInput& in) { in.stations[2].onset_at = -INFINITY; }, false},
        {"first onset after frame", [](NativeHypInput& in) { in.stations[0].onset_at = 100'001; }, false},
        {"first onset 120 s before", [](NativeHypInput& in) { in.stations[0].onset_at = -20'000; }, false},
        {"first onset 119.999 s before", [](NativeHypInput& in) { in.stations[0].onset_at = -19'999; }, true},
        {"extent 4.99", [](NativeHypInput& in) { in.extent = 4.99; }, false},
        {"infinite extent", [](NativeHypInput& in) { in.extent = INFINITY; }, false},
        {"NaN frame", [](NativeHypInput& in) { in.frame_at = std::nan(""); }, false},
    };
    for (const auto& c : cases) {
        // A fresh input for each case keeps one change from leaking into the next.
        auto input = basic_input();
        c.change(input);
        EXPECT_EQ(valid_srev_hyp_input(input), c.valid) << c.name;
        if (!c.valid) {
            // An invalid input is not an error for the driver: the call succeeds and holds an
            // empty optional. Callers therefore have to check two levels, the result and then the
            // estimate inside it.
            auto result = run_srev_hyp(input);
            ASSERT_TRUE(result) << c.name;
            EXPECT_FALSE(result->has_value()) << c.name;
        }
    }
}

TEST(SrevHypDriver, SeedsWeightsCellsAndGrids) {
    NativeHypInput input;
    input.detected_count = 3;
    input.extent = 20;
    input.frame_at = 10'000;
    for (int i = 0; i < 3; ++i) input.stations.push_back({140.5, 35.5, 5'000.0 + i, std::nullopt});
    // Weights are brought into a range on seeding: 0 is stored as 0.1 and 7 as 1.0. A station
    // without a weight, or with NaN, gets no entry at all, as stations 3 and 71 show. Station
    // numbers in the map start at 1.
    input.stations[0].weight = 0;
    input.stations[1].weight = 7;
    // These 67 quiet stations share the one-degree cell centred on 140.5, 35.5 with the three
    // detected ones. The 70 stations do not fit in one grid, so the cell spills into a second grid
    // with the same centre.
    for (int i = 0; i < 67; ++i) input.stations.push_back({140.2, 35.9, std::nullopt, 0.5});  // 70 in the cell
    input.stations.push_back({150.5, 40.5, std::nullopt, std::nan("")});                      // a quiet cell
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->station_weights.at(1), 0.1);
    EXPECT_EQ(state->station_weights.at(2), 1.0);
    EXPECT_FALSE(state->station_weights.contains(3));
    EXPECT_EQ(state->station_weights.at(4), 0.5);
    EXPECT_FALSE(state->station_weights.contains(71));

    auto texts = [](const std::vector<SrevValue>& values) {
        std::string joined;
        for (const auto& value : values) joined += srev_to_text(value) + ",";
        return joined;
    };
    EXPECT_EQ(texts(state->lists[list::kGridNumbers]), "1,2,3,");
    // Grid 2 holds just station 70, which is quiet, and is still marked as detected. The mark
    // follows the whole cell, not the stations that landed in that grid.
    EXPECT_EQ(texts(state->lists[list::kGridDetected]), "1,1,0,");
    // Each grid takes a row of 70 slots, so three grids need 210. Grid 1 fills 69 slots and leaves
    // its last one blank, station 70 opens grid 2 at index 70, and station 71 opens grid 3 at
    // index 140.
    ASSERT_EQ(state->lists[list::kGridStations].size(), 210u);
    EXPECT_EQ(srev_to_text(state->lists[list::kGridStations][68]), "69");
    EXPECT_EQ(srev_to_text(state->lists[list::kGridStations][69]), "");
    EXPECT_EQ(srev_to_text(state->lists[list::kGridStations][70]), "70");
    EXPECT_EQ(srev_to_text(state->lists[list::kGridStations][71]), "");
    EXPECT_EQ(srev_to_text(state->lists[list::kGridStations][140]), "71");
    EXPECT_EQ(state->grid_centres.at(1), state->grid_centres.at(2));
    EXPECT_EQ(state->grid_centres.at(1), (std::pair{140.5, 35.5}));
    EXPECT_EQ(state->grid_centres.at(3), (std::pair{150.5, 40.5}));
    EXPECT_EQ(srev_to_text(state->lists[list::kStationGrid][69]), "2");

    // Each station has ten consecutive slots, so 71 stations need 710 and station 3 begins at
    // index 20.
    const auto& records = state->lists[list::kStationRecords];
    ASSERT_EQ(records.size(), 710u);
    // Onsets are stored in seconds: 5002 ms becomes 5.002.
    EXPECT_EQ(srev_to_text(records[20]), "5.002");
    // The third slot is 1 for detected station 3 and blank for quiet station 4, whose record
    // begins at index 30.
    EXPECT_EQ(srev_to_text(records[22]), "1");
    EXPECT_EQ(srev_to_text(records[32]), "");
    EXPECT_EQ(srev_to_text(records[26]), "");  // no set-up without a previous estimate

    // Items are read by their 1-based position, as the script does. Item 3 is the first onset in
    // seconds, item 4 the detected count and item 5 the extent.
    const auto detection = [&](double item) { return srev_to_text(srev_item_of(*state, list::kDetection, SrevValue::number(item))); };
    EXPECT_EQ(detection(1), "1");
    EXPECT_EQ(detection(2), "true");
    EXPECT_EQ(detection(3), "5");
    EXPECT_EQ(detection(4), "3");
    EXPECT_EQ(detection(5), "20");
    EXPECT_EQ(detection(8), "10");
    // Without a previous estimate these items start at 1e30, so high that a real score falls below
    // it. The text form has no exponent and spells out all thirty zeros.
    EXPECT_EQ(detection(11), "1" + std::string(30, '0'));
    EXPECT_EQ(detection(19), "1" + std::string(30, '0'));
    // The frame time is also held in seconds, so 10,000 ms reads as 10.
    EXPECT_EQ(srev_to_text(state->lists[list::kCloud][0]), "10");
    EXPECT_EQ(state->lists[list::kHypocentre].size(), 10u);
    EXPECT_EQ(srev_to_text(state->lists[list::kHypocentre][1]), "");
}

// An object may carry unknown members such as "x" and may leave out optional ones, while a record
// given as an array must have its full length. Whole JSON numbers are accepted where a double is
// wanted, and null stands for an absent optional value.
TEST(SrevHypDriver, ReadsRecordsAsObjectsOrFullArrays) {
    const json station = {{"longitude", 140}, {"latitude", 35}, {"onsetAt", 1000}, {"weight", nullptr}, {"x", 1}};
    const json input = {{"stations", {station, {141, 36, 1200, 0.5}, {142, 37, 1300, nullptr}}},
                        {"detectedCount", 3},
                        {"extent", 10},
                        {"frameAt", 2000}};
    auto read = read_native_hyp_input(input);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->stations.size(), 3u);
    EXPECT_EQ(read->stations[1].weight, 0.5);
    EXPECT_FALSE(read->stations[0].weight);
    EXPECT_FALSE(read->previous);

    // In array form the previous estimate cannot be left out, so a null fills the fifth place.
    auto as_array = read_native_hyp_input(json::array({input["stations"], 3, 10, 2000, nullptr}));
    ASSERT_TRUE(as_array) << as_array.error();

    struct Case {
        json value;
        std::string error;
    };
    // The twelve elements follow the member order of the estimate, so the 3 in eighth place is the
    // station count that is read back below.
    const json previous = json::array({"anything", 140, 35, 10, 0, 0, 0, 3, 0, 1, 1, 0});
    // The messages are compared word for word, so rewording one in the reader breaks this test.
    // Counts are stricter than coordinates: 3.0 is refused as a detected count because it is a
    // floating point literal, though a coordinate may be written as 140 or 140.0.
    const Case cases[] = {
        {{{"stations", input["stations"]}, {"detectedCount", 3.0}, {"extent", 10}, {"frameAt", 2000}},
         "invalid type: floating point `3.0`, expected u64"},
        {{{"stations", input["stations"]}, {"detectedCount", -3}, {"extent", 10}, {"frameAt", 2000}},
         "invalid value: integer `-3`, expected u64"},
        {{{"stations", {{140, 35, 1000}}}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000}},
         "invalid length 3, expected struct NativeHypStation with 4 elements"},
        {{{"stations", {{{"longitude", 140}}}}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000}},
         "missing field `latitude`"},
        {{{"stations", {{140, "35", 1, 1}}}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000}},
         "invalid type: string \"35\", expected f64"},
        {{{"stations", 5}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000}},
         "invalid type: integer `5`, expected a sequence"},
        {json::array({input["stations"], 3, 10, 2000}), "invalid length 4, expected struct NativeHypInput with 5 elements"},
        {{{"stations", json::array()}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000},
          {"previous", json::array({"m", 140})}},
         "invalid length 2, expected struct NativeHypEstimate with 12 elements"},
        {{{"stations", json::array()}, {"detectedCount", 3}, {"extent", 10}, {"frameAt", 2000},
          {"previous", {{"method", "x"}}}},
         "missing field `longitude`"},
    };
    for (const auto& c : cases) {
        auto result = read_native_hyp_input(c.value);
        ASSERT_FALSE(result) << c.value.dump();
        EXPECT_EQ(result.error(), c.error) << c.value.dump();
    }
    json with_previous = input;
    with_previous["previous"] = previous;
    auto previous_read = read_native_hyp_input(with_previous);
    ASSERT_TRUE(previous_read) << previous_read.error();
    // The method is free text on input; it is not checked against the name the driver itself
    // gives.
    EXPECT_EQ(previous_read->previous->method, "anything");
    EXPECT_EQ(previous_read->previous->station_count, 3u);
}

// Clients see the text itself, so member order and number form both matter. Doubles keep a decimal
// part even when whole, as in 40.0, while counts are written as plain integers. JSON has no
// infinity, so an infinite best score becomes null.
TEST(SrevHypDriver, AnswersKeepTheirMemberOrder) {
    NativeHypEstimate estimate{"srev-hyp", 139.7, 35.6, 40, 1000, 21000, 5000.5, 25, 40, 12.5, INFINITY, 2};
    EXPECT_EQ(native_hyp_answer_text(estimate),
              "{\"method\":\"srev-hyp\",\"longitude\":139.7,\"latitude\":35.6,\"depthKm\":40.0,\"originAt\":1000.0,"
              "\"calculatedAt\":21000.0,\"firstOnsetAt\":5000.5,\"stationCount\":25,\"quietStationCount\":40,"
              "\"score\":12.5,\"bestScore\":null,\"sLikeStationCount\":2}");
    EXPECT_EQ(native_hyp_answer_text(std::nullopt), "null");
}

class SyntheticEventRun : public ::testing::Test {
protected:
    // This runs anew before each test of the fixture. If the travel times fail to load, the ASSERT
    // returns before the event is built, and a fatal failure here also keeps the test body from
    // running.
    void SetUp() override {
        times_ = std::make_unique<test::GeneratedPTimes>(std::string(QUORVEL_SOURCE_DIR) +
                                                          "/web/data/jma2001-travel-times.txt", 40);
        ASSERT_TRUE(times_->loaded());
        event_ = test::make_synthetic_event(*times_);
    }
    // Each call parses the event again and returns its own copy, so a test can change the frame or
    // the previous estimate freely. It also sends the event through the same JSON reader that is
    // tested above.
    NativeHypInput input() const { return read_native_hyp_input(event_.input_json()).value(); }

    std::unique_ptr<test::GeneratedPTimes> times_;
    test::SyntheticEvent event_;
};

TEST_F(SyntheticEventRun, FindsTheEpicentreAndAnswersAlikeEveryTime) {
    auto first = run_srev_hyp(input());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    const auto& estimate = **first;
    EXPECT_EQ(estimate.method, "srev-hyp");
    EXPECT_NEAR(estimate.longitude, event_.longitude, 0.2);
    EXPECT_NEAR(estimate.latitude, event_.latitude, 0.2);
    EXPECT_NEAR(estimate.origin_at, event_.origin_at, 3000);
    // The answer lies on whole arc minutes, so sixty times a coordinate is a whole number up to
    // rounding. Longitude 139.7, for example, is 8382 minutes. Depth is likewise a whole number of
    // kilometres.
    EXPECT_NEAR(estimate.longitude * 60, std::round(estimate.longitude * 60), 1e-9);
    EXPECT_NEAR(estimate.latitude * 60, std::round(estimate.latitude * 60), 1e-9);
    EXPECT_EQ(estimate.depth_km, std::round(estimate.depth_km));
    // The calculation time is the frame time of the input, not the clock. A clock reading would
    // make the repeated run below differ.
    EXPECT_EQ(estimate.calculated_at, event_.frame_at);
    EXPECT_EQ(estimate.first_onset_at, event_.stations.front().onset_at);
    EXPECT_EQ(estimate.station_count, 25u);
    EXPECT_EQ(estimate.quiet_station_count, 40u);
    EXPECT_LE(estimate.score, 3000);
    // With no previous estimate there is no earlier best to carry over, so the two scores are
    // equal.
    EXPECT_EQ(estimate.best_score, estimate.score);

    // The script draws random numbers, but each run seeds its own state with the same generator
    // start. Equal input therefore gives the same text down to the last digit.
    auto second = run_srev_hyp(input());
    ASSERT_TRUE(second);
    EXPECT_EQ(native_hyp_answer_text(*second), native_hyp_answer_text(*first));
}

TEST_F(SyntheticEventRun, ANextFrameStartsFromThePreviousEstimate) {
    auto first = run_srev_hyp(input());
    ASSERT_TRUE(first && first->has_value());
    auto next = input();
    // The next frame is one second later, and the earlier answer is handed back as the previous
    // estimate. State passes between frames through this input, not through the driver.
    next.frame_at += 1000;
    next.previous = **first;
    auto second = run_srev_hyp(next);
    ASSERT_TRUE(second && second->has_value());
    EXPECT_NEAR((*second)->longitude, event_.longitude, 0.2);
    EXPECT_NEAR((*second)->latitude, event_.latitude, 0.2);
    // The best score carries over from frame to frame, so it can stay or fall but must not rise.
    EXPECT_LE((*second)->best_score, (*first)->best_score);
}

TEST_F(SyntheticEventRun, AResultThatFailsAcceptanceIsNoEstimate) {
    auto unbeatable = input();
    // A previous estimate with a tiny best score: a later frame's search cannot
    // beat 1.7 times it, so nothing is accepted.
    unbeatable.previous = NativeHypEstimate{"srev-hyp", 139.7, 35.6, 40, event_.origin_at, 0, 0, 25, 40, 1e-9, 1e-9, 0};
    auto result = run_srev_hyp(unbeatable);
    // A rejected result looks the same to the caller as an invalid input: a successful call
    // without an estimate.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
}

// 2000 detected stations whose onsets point far from the reference station: a
// long walk in which every candidate visits all 2000 stations.
NativeHypInput heavy_input() {
    NativeHypInput input;
    input.detected_count = 2000;
    input.extent = 100;
    input.frame_at = 100'000;
    // The stations form a lattice of 50 columns and 40 rows, 0.08 degrees apart. The integer
    // division i / 50 picks the row, so longitude runs from 138.0 to 141.92 and latitude from 34.0
    // to 37.12.
    for (int i = 0; i < 2000; ++i) {
        const double longitude = 138.0 + (i % 50) * 0.08;
        const double latitude = 34.0 + (i / 50) * 0.08;
        // A flat-earth distance to 141.5, 36.5 is enough here, with fixed kilometres per degree
        // along each axis. Station 0 is about 421 km away, which at 6 km/s gives an onset near
        // 71.2 s. That is before the frame at 100 s and less than 120 s old, so the input stays
        // valid.
        const double km = std::hypot((longitude - 141.5) * 90.6, (latitude - 36.5) * 111.0);
        input.stations.push_back({longitude, latitude, 1'000.0 + km / 6.0 * 1000, std::nullopt});
    }
    return input;
}

TEST(SrevHypBudget, ARunBeyondTheOperationBudgetAnswersNothing) {
    const auto input = heavy_input();
    // This guards the meaning of the test: an invalid input would also answer nothing, and the
    // last check would then pass without any budget being spent.
    ASSERT_TRUE(valid_srev_hyp_input(input));
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    // The whole run needs far more than the last 200,000 operations; the driver's
    // run below spends the full budget.
    state->operation_counter = kSrevOperationBudget - 200'000;
    auto status = estimate_hypocentre(*state, {SrevValue::number(1), SrevValue::number(0)});
    ASSERT_FALSE(status) << state->operation_counter;
    EXPECT_EQ(status.error(), "SREV HYP operation budget exceeded");
    // The counter goes up before it is compared, so the tick that fails is counted too and the
    // value ends one above the budget.
    EXPECT_EQ(state->operation_counter, kSrevOperationBudget + 1);
    // A finished estimation writes the frame time here; the 0 shows that the run stopped before
    // publishing anything.
    EXPECT_EQ(srev_number_list_item_1(*state, 18), 0);
    // The driver does not pass the budget error on. Its caller gets a successful call without an
    // estimate.
    auto result = run_srev_hyp(input);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
}

TEST(FifoSemaphore, TwoPermitsAndWaitersServedInArrivalOrder) {
    FifoSemaphore permits(2);
    std::vector<FifoSemaphore::Permit> held;
    std::vector<int> started;
    for (int i = 0; i < 5; ++i) {
        // The callback runs inside acquire when a permit is free, and otherwise inside the release
        // of another permit. It stores its permit in the held vector, because a permit that is
        // destroyed goes back to the semaphore at once.
        permits.acquire([&, i](FifoSemaphore::Permit permit) {
            started.push_back(i);
            held.push_back(std::move(permit));
        });
    }
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    EXPECT_EQ(permits.waiting(), 3u);
    // The permit is moved out and its slot erased before it is released. The release calls the
    // next waiter's callback, which pushes onto the held vector, so the vector must not be in the
    // middle of a change at that moment.
    auto first = std::move(held.front());
    held.erase(held.begin());
    first.reset();  // the first run ends
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    // The same care is needed for two permits. They are destroyed through a separate vector while
    // callbacks 3 and 4 push their new permits onto the emptied one.
    auto running = std::move(held);
    held.clear();
    running.clear();  // both end
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    // This releases the permits of 3 and 4, so both are free for the last part.
    held.clear();
    int later = -1;
    // The unnamed parameter owns the permit and is destroyed as the call ends, so nothing stays
    // held. Both callbacks run before acquire returns, which leaves 6 as the final value.
    permits.acquire([&](FifoSemaphore::Permit) { later = 5; });  // permit dropped at once
    permits.acquire([&](FifoSemaphore::Permit) { later = 6; });
    EXPECT_EQ(later, 6);
    EXPECT_EQ(permits.waiting(), 0u);
}

}  // namespace
}  // namespace quorvel::hypocentre
