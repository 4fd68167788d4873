// The hypocentre command through the headless host: argument errors, a
// synthetic event from the generated travel times, and inputs that give no estimate.

#include <gtest/gtest.h>

#include <cmath>

#include "hypocentre/synthetic_event.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

// dump() without an indent writes no line break, so each request stays on one line of the list
// given to run(). The id is what the answers are later looked up by.
std::string call_line(int id, const json& input) {
    return json{{"id", id}, {"command", "compute_srev_hyp"}, {"args", {{"input", input}}}}.dump();
}

// Each call of run() gives one host a list of request lines and returns what it wrote. Requests
// that must be compared under the same conditions therefore belong in one call, where they also
// share whatever state the host keeps between commands.
class SrevHypThroughHost : public ::testing::Test {
protected:
    test::HostRun run(const std::vector<std::string>& lines) {
        // The endpoints file is written into the test's own home and must exist before the host
        // starts, since the host learns its path from the environment.
        auto file = test::offline_endpoints_file(home_.path());
        auto result = test::run_ipc_host(lines, home_.path(), {{"QUORVEL_ENDPOINTS", file.string()}});
        // A refused request must still leave the exit code at 0. EXPECT is used so that a failing
        // host's output still reaches the caller's checks.
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return result;
    }

    test::TempDir home_;
};

TEST_F(SrevHypThroughHost, ArgumentsAreReadStrictlyAndInvalidInputsAnswerNull) {
    const json stations = {{140.0, 35.0, 1000, nullptr}, {140.1, 35.1, 1100, nullptr}, {140.2, 35.2, 1200, nullptr}};
    // A detectedCount of 2 here and an extent of 4.99 below have valid types, so both calls
    // succeed with a null value instead of an error.
    const json two_detected = {{"stations", stations}, {"detectedCount", 2}, {"extent", 10}, {"frameAt", 5000}};
    const json small_extent = {{"stations", stations}, {"detectedCount", 3}, {"extent", 4.99}, {"frameAt", 5000}};
    // The literal 3.0 is kept as a floating point number and is sent as "3.0". The reader goes by
    // the type and refuses it, although its value is whole.
    const json fractional = {{"stations", stations}, {"detectedCount", 3.0}, {"extent", 10}, {"frameAt", 5000}};
    // Written as text because a json object holds a key once, so building it the usual way would
    // lose the second detectedCount before it was sent.
    const std::string duplicate =
        R"({"id":5,"command":"compute_srev_hyp","args":{"input":{"stations":[],"detectedCount":3,"detectedCount":4,"extent":10,"frameAt":1}}})";
    auto result = run({call_line(1, two_detected), call_line(2, small_extent), call_line(3, fractional),
                       R"({"id":4,"command":"compute_srev_hyp","args":{}})", duplicate});
    EXPECT_EQ(test::answer_text_for(result, 1), R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(test::answer_text_for(result, 2), R"({"id":2,"ok":true,"value":null})");
    EXPECT_EQ(test::answer_for(result, 3)["error"],
              "invalid args `input` for command `compute_srev_hyp`: invalid type: floating point `3.0`, expected u64");
    EXPECT_EQ(test::answer_for(result, 4)["error"],
              "invalid args `input` for command `compute_srev_hyp`: command compute_srev_hyp missing required key input");
    // A key given twice is refused before any command runs.
    EXPECT_TRUE(test::answer_for(result, 5).is_null());
    // No answer carries id 5, so the refusal is looked for by its wording in all texts of the run.
    bool refused = false;
    for (const auto& text : result.texts) refused = refused || text.find("duplicate field `detectedCount`") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST_F(SrevHypThroughHost, ASyntheticEventIsLocatedAndAnsweredAlikeEveryTime) {
    test::GeneratedPTimes times(std::string(QUORVEL_SOURCE_DIR) + "/web/data/jma2001-travel-times.txt", 40);
    // The event below is computed from this table, so without it no later check would mean
    // anything.
    ASSERT_TRUE(times.loaded());
    const auto event = test::make_synthetic_event(times);
    const json input = event.input_json();

    // One onset 2001 after the frame voids the whole input: call 3 answers null instead of
    // locating the event from the other stations.
    json late_onset = input;
    late_onset["stations"][5]["onsetAt"] = event.frame_at + 2001;
    json far_station = input;
    far_station["stations"][30]["longitude"] = 155.1;

    // Calls 1 and 2 send the same input to the same host, so anything the first calculation left
    // behind would show as a difference in the second answer.
    auto result = run({call_line(1, input), call_line(2, input), call_line(3, late_onset), call_line(4, far_station)});
    const auto first = test::answer_for(result, 1);
    ASSERT_TRUE(first.value("ok", false)) << first.dump() << result.standard_error;
    const json estimate = first["value"];
    ASSERT_TRUE(estimate.is_object()) << first.dump();
    EXPECT_EQ(estimate["method"], "srev-hyp");
    EXPECT_NEAR(estimate["longitude"].get<double>(), event.longitude, 0.2);
    EXPECT_NEAR(estimate["latitude"].get<double>(), event.latitude, 0.2);
    EXPECT_NEAR(estimate["originAt"].get<double>(), event.origin_at, 3000);
    // The position must lie on whole arc minutes: 139.75 degrees gives 8385, while 139.76 would
    // give 8385.6 and fail. The tolerance of 1e-9 absorbs the rounding of minutes stored as
    // degrees.
    const double minutes_east = estimate["longitude"].get<double>() * 60;
    const double minutes_north = estimate["latitude"].get<double>() * 60;
    EXPECT_NEAR(minutes_east, std::round(minutes_east), 1e-9);
    EXPECT_NEAR(minutes_north, std::round(minutes_north), 1e-9);
    EXPECT_EQ(estimate["depthKm"].get<double>(), std::round(estimate["depthKm"].get<double>()));
    EXPECT_EQ(estimate["stationCount"], 25);
    EXPECT_EQ(estimate["quietStationCount"], 40);

    // Member order and numbers exactly as written, and the same answer twice.
    const std::string first_text = test::answer_text_for(result, 1);
    EXPECT_TRUE(first_text.starts_with(R"({"id":1,"ok":true,"value":{"method":"srev-hyp","longitude":)")) << first_text;
    const auto order = {"\"latitude\"", "\"depthKm\"", "\"originAt\"", "\"calculatedAt\"", "\"firstOnsetAt\"",
                        "\"stationCount\"", "\"quietStationCount\"", "\"score\"", "\"bestScore\"", "\"sLikeStationCount\""};
    // Each search starts at the previous hit, so a member that comes too early is not found. A
    // miss sets the position to npos, which makes the later searches miss too. The raw text is
    // needed because parsing into json sorts the members by name.
    std::size_t at = 0;
    for (const auto* key : order) {
        const auto found = first_text.find(key, at);
        EXPECT_NE(found, std::string::npos) << key;
        at = found;
    }
    // The first seven characters are {"id":1 or {"id":2, the one part in which the two answers may
    // differ.
    EXPECT_EQ(test::answer_text_for(result, 2).substr(7), first_text.substr(7));

    EXPECT_EQ(test::answer_text_for(result, 3), R"({"id":3,"ok":true,"value":null})");
    EXPECT_EQ(test::answer_text_for(result, 4), R"({"id":4,"ok":true,"value":null})");
}

}  // namespace
}  // namespace quorvel
