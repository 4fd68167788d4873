/*
 * Feeds hand-written relay messages to apply_snet_push_text and checks what they leave in an
 * SnetPushState, with no socket involved. A false result lets the connection go on; otherwise the
 * result holds the reason for ending it, which is then given to record_disconnect. The state keeps
 * the relay's standing, the held times, the last error and a flag that asks for a new pass.
 * take_for_pass clears that flag, and snet_pass_attempts turns what it returns into the routes to
 * try.
 */
#include "feeds/snet_push.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::feeds {
namespace {

// Entry i ends in the digit i, so for counts up to 10 the times differ and have 14 digits; a count
// of 3 gives seconds 00, 01 and 02. A bad first_validtime spoils the first entry and leaves the
// rest valid.
std::string frame_message(std::string_view type, int count, std::string_view first_validtime = "20260501030400") {
    std::string times;
    for (int i = 0; i < count; ++i) {
        if (i) times += ",";
        std::string validtime = i == 0 ? std::string(first_validtime) : "2026050103040" + std::to_string(i);
        times += R"({"basetime":"20260501030000","validtime":")" + validtime + R"("})";
    }
    return R"({"type":")" + std::string(type) + R"(","times":[)" + times + "]}";
}

TEST(SnetPushMessages, AcceptedTimesRaiseTheFlagOnlyWhenSomethingChanged) {
    SnetPushState state;
    // The first snapshot after the start: the relay was not available before.
    EXPECT_FALSE(apply_snet_push_text(state, frame_message("snapshot", 2)));
    EXPECT_EQ(state.relay(), SnetRelayState::available);
    ASSERT_TRUE(state.times());
    EXPECT_EQ(state.times()->size(), 2u);
    EXPECT_TRUE(state.take_new_times_flag());
    EXPECT_FALSE(state.take_new_times_flag());

    // The same times again: nothing new.
    EXPECT_FALSE(apply_snet_push_text(state, frame_message("frame", 2)));
    EXPECT_FALSE(state.new_times());
    // Other times: new.
    EXPECT_FALSE(apply_snet_push_text(state, frame_message("frame", 3)));
    // The flag goes up because the list differs from the held one: three entries now against two
    // before.
    EXPECT_TRUE(state.new_times());

    // Pairs are accepted as well; 8 entries is the most.
    EXPECT_FALSE(apply_snet_push_text(state, R"({"type":"frame","times":[["20260501030000","20260501030409"]]})"));
    EXPECT_FALSE(apply_snet_push_text(state, frame_message("frame", 8)));
    EXPECT_EQ(state.times()->size(), 8u);
}

TEST(SnetPushMessages, HeartbeatsAndUnavailability) {
    SnetPushState state;
    apply_snet_push_text(state, frame_message("frame", 1));
    // Accepting the first frame raised the flag. It has to be taken here, or the checks for false
    // in the loop would fail.
    state.take_for_pass();

    // "available": true (or anything but false) changes nothing.
    for (const char* text : {R"({"type":"heartbeat","available":true})", R"({"type":"heartbeat"})",
                             R"({"type":"heartbeat","available":"false"})"}) {
        EXPECT_FALSE(apply_snet_push_text(state, text));
        EXPECT_EQ(state.relay(), SnetRelayState::available);
        EXPECT_FALSE(state.new_times());
    }

    EXPECT_FALSE(apply_snet_push_text(state, R"({"type":"unavailable"})"));
    EXPECT_EQ(state.relay(), SnetRelayState::unavailable);
    EXPECT_FALSE(state.times());
    EXPECT_EQ(state.last_error(), "S-Net relay upstream unavailable");
    // Losing the relay drops the held times and also raises the flag, because the next pass has to
    // choose another route.
    EXPECT_TRUE(state.take_new_times_flag());

    // Already unavailable: no new flag; a true heartbeat does not bring it back.
    EXPECT_FALSE(apply_snet_push_text(state, R"({"type":"heartbeat","available":false})"));
    EXPECT_FALSE(state.new_times());
    EXPECT_FALSE(apply_snet_push_text(state, R"({"type":"heartbeat","available":true})"));
    EXPECT_EQ(state.relay(), SnetRelayState::unavailable);

    // Only accepted times make it available again, and clear the last error.
    EXPECT_FALSE(apply_snet_push_text(state, frame_message("frame", 1)));
    EXPECT_EQ(state.relay(), SnetRelayState::available);
    EXPECT_FALSE(state.last_error());
    EXPECT_TRUE(state.new_times());
}

TEST(SnetPushMessages, EndTheConnectionWithTheirReason) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // A message is judged as a whole: in the third case a 13-digit first time rejects the frame
    // though its second entry is good. The type is case-sensitive, so Frame is unknown. Columns in
    // the parser errors count from 1: the cut-off object is 15 characters long, and in the
    // duplicate case the second key closes at column 18.
    const Case cases[] = {
        {frame_message("frame", 9), "Invalid S-Net push timestamps"},
        {frame_message("frame", 0), "Invalid S-Net push timestamps"},
        {frame_message("frame", 2, "2026050103040"), "Invalid S-Net push timestamps"},
        {R"({"type":"frame"})", "missing field `times`"},
        {R"({"type":"frame","times":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"Frame","times":[]})", "Unknown S-Net push message"},
        {R"({"type":7})", "Unknown S-Net push message"},
        {R"(["frame"])", "Unknown S-Net push message"},
        {R"({"type":"frame")", "EOF while parsing an object at line 1 column 15"},
        {R"({"type":"a","type":"b"})", "duplicate field `type` at line 1 column 18"},
        {R"({"type":"heartbeat","pad":")" + std::string(8'192, 'x') + R"("})", "S-Net stream closed or timed out"},
    };
    for (const auto& c : cases) {
        SnetPushState state;
        // One accepted time beforehand gives the rejected message something it could damage.
        apply_snet_push_text(state, frame_message("frame", 1));
        auto reason = apply_snet_push_text(state, c.text);
        ASSERT_TRUE(reason) << c.text.substr(0, 80);
        EXPECT_EQ(*reason, c.reason);
        EXPECT_EQ(state.times()->size(), 1u);  // the message itself changes nothing

        // Clears the flag left by the accepted frame, so the last check proves that
        // record_disconnect raised it.
        state.take_for_pass();
        state.record_disconnect(*reason);
        EXPECT_EQ(state.relay(), SnetRelayState::unavailable);
        EXPECT_FALSE(state.times());
        EXPECT_EQ(state.last_error(), c.reason);
        EXPECT_TRUE(state.new_times());
    }
    // Exactly 8,192 bytes is still read.
    std::string padded = R"({"type":"heartbeat","pad":")";
    // The opening text has 27 characters and the closing quote and brace take 2, so the fill is
    // 8,192 - 27 - 2 = 8,163.
    padded += std::string(8'192 - padded.size() - 2, 'x') + R"("})";
    ASSERT_EQ(padded.size(), 8'192u);
    SnetPushState state;
    EXPECT_FALSE(apply_snet_push_text(state, padded));
}

TEST(SnetPushStream, TimingAndUrls) {
    SnetPushTimer timer;
    timer.connected(1'000);
    // The read limit is 35 seconds after the last sign of life: 1,000 + 35,000 = 36,000, and the
    // deadline itself already counts as timed out. Hearing something at 30,000 moves it to 65,000.
    // A reconnect is due 15 seconds after the moment passed in.
    EXPECT_FALSE(timer.read_timed_out(35'999));
    EXPECT_TRUE(timer.read_timed_out(36'000));
    timer.heard(30'000);
    EXPECT_FALSE(timer.read_timed_out(64'999));
    EXPECT_EQ(timer.read_deadline_ms(), 65'000);
    EXPECT_EQ(SnetPushTimer::reconnect_at_ms(65'000), 80'000);

    // The scheme follows the base, https to wss and http to ws, and the base's port and path are
    // kept in front of the stream path.
    EXPECT_EQ(*snet_push_stream_url("https://api.test/base/"), "wss://api.test/base/v1/observations/snet/intensity/stream");
    EXPECT_EQ(*snet_push_stream_url("http://127.0.0.1:8080/"), "ws://127.0.0.1:8080/v1/observations/snet/intensity/stream");
    EXPECT_EQ(snet_push_connect_failed("refused"), "S-Net stream connection failed: refused");
}

TEST(SnetPassAttempts, PreferTheServerWithPushedTimesThenTheTileHost) {
    SnetPushState state;
    // Not reported yet: the server first, with no pushed times (it asks for its list).
    auto first = snet_pass_attempts(state.take_for_pass());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].mode, SnetMode::server);
    EXPECT_FALSE(first[0].pushed_times);
    EXPECT_EQ(first[1].mode, SnetMode::direct);
    EXPECT_EQ(snet_route_name(first[0].mode), "server");
    EXPECT_EQ(snet_route_name(first[1].mode), "direct");

    apply_snet_push_text(state, frame_message("frame", 2));
    EXPECT_TRUE(state.new_times());
    auto pushed = snet_pass_attempts(state.take_for_pass());
    EXPECT_FALSE(state.new_times());  // the pass clears the flag before it fetches
    ASSERT_EQ(pushed.size(), 2u);
    ASSERT_TRUE(pushed[0].pushed_times);
    EXPECT_EQ(pushed[0].pushed_times->size(), 2u);
    EXPECT_FALSE(pushed[1].pushed_times);

    state.record_disconnect(std::string(kSnetPushClosed));
    auto direct = snet_pass_attempts(state.take_for_pass());
    // A disconnect marks the relay unavailable, which removes the server attempt instead of moving
    // it behind the direct one.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].mode, SnetMode::direct);
}

}  // namespace
}  // namespace quorvel::feeds
