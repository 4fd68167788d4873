/*
 * Checks the building blocks of the NIED picture feed one at a time, with clock values passed in,
 * so nothing here waits or touches the network. They follow a picture's path: a fetch turn picks
 * the second to ask for, the GIF check accepts or refuses the bytes, and the route state scores
 * both routes and chooses one. The chosen picture becomes a frame unless the stored one is as
 * recent, and sampling then reads one pixel per station. The last cases fix the colour scale and
 * the two matchers, which turn a pixel into an intensity or a PGA value.
 */
#include "feeds/nied.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "feeds/image_fixtures.hpp"
#include "support/image_decode.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using test::GifCanvas;
using test::GifFrameSpec;
using test::GifSpec;
using test::Rgb;

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time.
std::int64_t at(const char* rfc3339) { return *parse_rfc3339_ms(rfc3339); }

NiedStationSpec station(std::string id, std::string network, std::uint32_t x, std::uint32_t y) {
    return NiedStationSpec{std::move(id), std::move(network), x, y};
}

NiedPictureBytes bytes_of(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// ---------------------------------------------------------------------------
// URLs and the fetch turn

TEST(NiedPictureUrl, WritesKindDepthAndTheJapaneseDateOfEachLayer) {
    // 15:00:01.400 UTC: the turn asks for 15:00:00 UTC, which is midnight of the next day in Japan.
    NiedFetchTurn turn(at("2026-04-30T15:00:01.400Z"));
    // One second is taken off and the remaining 400 ms are dropped, which gives a whole second.
    ASSERT_EQ(turn.picture_time_ms(), at("2026-04-30T15:00:00Z"));
    struct Case {
        std::string_view layer;
        std::string_view base;
        std::string expected;
    };
    const Case cases[] = {
        {"surface", "https://lm.test/img_svr",
         "https://lm.test/img_svr/data/map_img/RealTimeImg/jma_s/20260501/20260501000000.jma_s.gif"},
        {"underground", "http://km.test",
         "http://km.test/data/map_img/RealTimeImg/jma_b/20260501/20260501000000.jma_b.gif"},
        {"pga-surface", "http://km.test",
         "http://km.test/data/map_img/RealTimeImg/acmap_s/20260501/20260501000000.acmap_s.gif"},
        {"pga-underground", "http://km.test",
         "http://km.test/data/map_img/RealTimeImg/acmap_b/20260501/20260501000000.acmap_b.gif"},
    };
    for (const auto& c : cases) EXPECT_EQ(nied_picture_url(c.base, c.layer, turn.picture_time_ms()), c.expected);
    // The milliseconds are cut off and not rounded: 03:04:05.999 UTC becomes 12:04:05 in Japan,
    // not 12:04:06.
    EXPECT_EQ(nied_picture_url("http://km.test", "surface", at("2026-05-01T03:04:05.999Z")),
              "http://km.test/data/map_img/RealTimeImg/jma_s/20260501/20260501120405.jma_s.gif");
}

TEST(NiedFetchTurn, StepsBackOnNotFoundDownToNowMinusFourSeconds) {
    const std::int64_t now = at("2026-05-01T03:04:05.700Z");
    NiedFetchTurn turn(now);
    std::vector<std::int64_t> asked{turn.picture_time_ms()};
    // Three steps back make four tries, from 03:04:04 down to 03:04:01. The 700 ms of the clock
    // are dropped once, at the start.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(turn.on_status(404), NiedFetchTurn::Next::step_back);
        asked.push_back(turn.picture_time_ms());
    }
    EXPECT_EQ(asked, (std::vector<std::int64_t>{at("2026-05-01T03:04:04Z"), at("2026-05-01T03:04:03Z"),
                                                at("2026-05-01T03:04:02Z"), at("2026-05-01T03:04:01Z")}));
    EXPECT_EQ(turn.on_status(200), NiedFetchTurn::Next::read_body);

    NiedFetchTurn failing(now);
    for (int i = 0; i < 3; ++i) failing.on_status(404);
    // The fourth 404 ends the turn, so a picture five seconds back is not asked for.
    EXPECT_EQ(failing.on_status(404), NiedFetchTurn::Next::failed);

    // Just 404 means "try an older second". The other statuses tested between 400 and 599 end a
    // new turn at once.
    for (int status : {400, 403, 500, 503, 599}) EXPECT_EQ(NiedFetchTurn(now).on_status(status), NiedFetchTurn::Next::failed);
    // Statuses outside 400 to 599 go on to the body, even 204 and 302, so the status alone does
    // not prove that a picture came.
    for (int status : {200, 204, 302, 600}) EXPECT_EQ(NiedFetchTurn(now).on_status(status), NiedFetchTurn::Next::read_body);
}

TEST(NiedFetchTurn, FreshnessSizeCapAndPacing) {
    const std::int64_t now = 1'000'000;
    // Both ends of the window belong to it: a picture may be up to 1,000 ms ahead of the clock and
    // up to 6,000 ms behind it.
    EXPECT_TRUE(nied_picture_fresh(now + 1'000, now));
    EXPECT_FALSE(nied_picture_fresh(now + 1'001, now));
    EXPECT_TRUE(nied_picture_fresh(now - 6'000, now));
    EXPECT_FALSE(nied_picture_fresh(now - 6'001, now));

    // The cap is 512 KiB, and a body of exactly that size still passes.
    EXPECT_TRUE(nied_body_within_limit(524'288));
    EXPECT_FALSE(nied_body_within_limit(524'289));

    // Turns are paced to one per second: 300 ms of work leave 700 ms of sleep, and a turn that
    // overran sleeps 0 instead of a negative time.
    EXPECT_EQ(nied_turn_sleep_ms(300), 700);
    EXPECT_EQ(nied_turn_sleep_ms(1'000), 0);
    EXPECT_EQ(nied_turn_sleep_ms(4'200), 0);
}

TEST(NiedRoutes, SourceDecidesWhichRoutesRun) {
    EXPECT_TRUE(nied_route_allowed("auto", 0));
    EXPECT_TRUE(nied_route_allowed("auto", 1));
    EXPECT_TRUE(nied_route_allowed("lmoni", 0));
    EXPECT_FALSE(nied_route_allowed("lmoni", 1));
    EXPECT_FALSE(nied_route_allowed("kmoni", 0));
    EXPECT_TRUE(nied_route_allowed("kmoni", 1));
    EXPECT_FALSE(nied_route_allowed("Auto", 0));
    // An index past the two routes is answered with false, even for "auto".
    EXPECT_FALSE(nied_route_allowed("auto", 2));
    EXPECT_EQ(kNiedRoutes[0].endpoint_key, "nied-lmoni");
    EXPECT_EQ(kNiedRoutes[1].endpoint_key, "nied-kmoni");
}

// ---------------------------------------------------------------------------
// Route state

TEST(NiedRouteState, FailedTurnsMoveTheScoreTowardsTwelveSeconds) {
    NiedRouteState state;
    state.record_failure(1);
    // Each failure moves the score 30 percent of the way to 12,000: 0 + 0.3 * 12,000 = 3,600, then
    // 3,600 + 0.3 * 8,400 = 6,120.
    EXPECT_DOUBLE_EQ(state.record(1).score, 3'600.0);
    state.record_failure(1);
    EXPECT_DOUBLE_EQ(state.record(1).score, 6'120.0);

    // A picture that is no longer fresh when recorded counts as a failure and is dropped.
    state.record_picture(0, bytes_of({1}), 0, 10'000);
    // The picture was 10,000 ms old, beyond the 6,000 allowed. Route 0 starts from its own score
    // of 0, untouched by the failures of route 1.
    EXPECT_DOUBLE_EQ(state.record(0).score, 3'600.0);
    EXPECT_FALSE(state.record(0).picture);
    EXPECT_FALSE(state.record(0).route_name);
}

TEST(NiedRouteState, KeepsTheNewestPictureAndScoresItsLatency) {
    NiedRouteState state;
    state.record_picture(1, bytes_of({2}), 10'000, 11'000);
    // The latency is the clock minus the picture time, 1,000 ms, and 30 percent of it is added to
    // a score of 0.
    EXPECT_DOUBLE_EQ(state.record(1).score, 300.0);
    EXPECT_EQ(state.record(1).route_name, "kmoni");
    state.record_picture(1, bytes_of({1}), 9'000, 11'500);  // older: kept picture stays, score still moves
    EXPECT_EQ(state.record(1).picture_time_ms, 10'000);
    EXPECT_EQ((*state.record(1).picture)[0], 2);
    // The older picture came 2,500 ms after its own time, and that latency counts although its
    // bytes are dropped: 300 + 0.3 * 2,200 = 960.
    EXPECT_DOUBLE_EQ(state.record(1).score, 300.0 + 0.3 * (2'500.0 - 300.0));
    state.record_picture(1, bytes_of({3}), 12'000, 11'500);  // ahead of the clock: latency 0
    EXPECT_EQ(state.record(1).picture_time_ms, 12'000);
}

TEST(NiedRouteState, ChoosesTheCheapestFreshRouteWithAPenaltyForSwitching) {
    NiedRouteState state;
    // Without a picture on either route there is nothing to choose and the selection stays empty.
    EXPECT_FALSE(state.choose(10'000));
    EXPECT_FALSE(state.selected());

    // Both fresh, same age, score 0, nothing selected: the lower index wins.
    state.record_picture(0, bytes_of({0}), 8'000, 8'000);
    state.record_picture(1, bytes_of({1}), 8'000, 8'000);
    auto pick = state.choose(10'000);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->route, 0u);
    EXPECT_EQ(pick->route_name, "lmoni");
    EXPECT_EQ(pick->picture_time_ms, 8'000);

    // With "kmoni" selected, "lmoni" must make up the 350 ms penalty; on equal
    // cost the lower index wins.
    NiedRouteState sticky;
    // A picture recorded at its own time has latency 0 and keeps the score at 0, so the costs
    // below differ just by age and by the 350 ms added to a route that is not selected.
    sticky.record_picture(1, bytes_of({1}), 8'000, 8'000);
    ASSERT_EQ(sticky.choose(8'000)->route, 1u);
    sticky.record_picture(0, bytes_of({0}), 8'349, 8'349);  // 349 ms newer: the selected route holds
    // At 9,000 the selected route costs 1,000, while "lmoni" costs 651 of age plus 350, which is
    // 1,001.
    EXPECT_EQ(sticky.choose(9'000)->route, 1u);
    sticky.record_picture(0, bytes_of({0}), 8'350, 8'350);  // 350 ms newer: equal cost, index 0 takes over
    // Now "lmoni" costs 650 + 350 = 1,000, the same as the selected route, and the tie goes to
    // index 0.
    EXPECT_EQ(sticky.choose(9'000)->route, 0u);
    EXPECT_EQ(sticky.selected(), 0u);

    // Stale pictures are no candidates; the selection stays.
    EXPECT_FALSE(sticky.choose(8'350 + 6'001));
    // Keeping the selection means a short gap in the pictures does not cancel the switching
    // penalty.
    EXPECT_EQ(sticky.selected(), 0u);
}

TEST(NiedRouteAnswer, IsNotNewWhenTheStoredFrameIsAsRecent) {
    NiedRoutePick pick{0, "lmoni", bytes_of({7, 8}), at("2026-05-01T03:04:05Z")};
    NiedRouteTableEntry same{"2026-05-01T03:04:05+00:00", "kmoni"};
    auto answer = nied_route_answer(pick, &same);
    ASSERT_TRUE(std::holds_alternative<NiedNotNew>(answer));
    EXPECT_EQ(std::get<NiedNotNew>(answer).frame_time, "2026-05-01T03:04:05+00:00");
    // The answer names the source of the stored entry and not the route just picked, since the
    // stored frame is the one that stays.
    EXPECT_EQ(std::get<NiedNotNew>(answer).selected_source, "kmoni");

    NiedRouteTableEntry older{"2026-05-01T03:04:04+00:00", "lmoni"};
    // A stored time that cannot be parsed cannot hold back a new picture, so it is treated like no
    // entry at all.
    NiedRouteTableEntry unreadable{"yesterday", "lmoni"};
    const NiedRouteTableEntry* entries[] = {&older, &unreadable, nullptr};
    for (const NiedRouteTableEntry* stored : entries) {
        auto frame = nied_route_answer(pick, stored);
        ASSERT_TRUE(std::holds_alternative<NiedFrame>(frame));
        EXPECT_EQ(std::get<NiedFrame>(frame).frame_time, "2026-05-01T03:04:05+00:00");
        EXPECT_EQ(std::get<NiedFrame>(frame).selected_source, "lmoni");
        EXPECT_EQ(std::get<NiedFrame>(frame).picture, (std::vector<std::uint8_t>{7, 8}));
    }

    // The wait starts at 100 and lasts 4,000 ms: 3,999 ms in it still waits, at 4,000 it stops.
    NiedFreshWait wait(100);
    EXPECT_TRUE(wait.keep_waiting(4'099));
    EXPECT_FALSE(wait.keep_waiting(4'100));
    EXPECT_EQ(kNiedNoFreshImage, "NIED 暂时没有新鲜图像");
}

// ---------------------------------------------------------------------------
// Picture check

TEST(NiedGifCheck, AcceptsOneFrameOfTheExpectedSize) {
    // These two sizes are the largest and the smallest allowed, so both limits belong to the
    // accepted range.
    EXPECT_TRUE(validate_nied_gif(GifCanvas(352, 400).encode()));
    EXPECT_TRUE(validate_nied_gif(GifCanvas(351, 394).encode()));
}

TEST(NiedGifCheck, RefusesTheWrongSizeFromTheHeaderBeforeDecoding) {
    // Only a header and garbage: the size alone refuses it, no decoder error appears.
    std::vector<std::uint8_t> header_only = {'G', 'I', 'F', '8', '9', 'a', 350 & 0xff, 350 >> 8, 400 & 0xff, 400 >> 8,
                                             0xde, 0xad};
    // Width and height follow the six signature bytes with the low byte first, so 350 is stored as
    // 0x5e, 0x01.
    auto refused = validate_nied_gif(header_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "NIED GIF logical screen 350x400 is not 351-352 by 394-400");

    EXPECT_FALSE(validate_nied_gif(GifCanvas(350, 400).encode()));
    EXPECT_FALSE(validate_nied_gif(GifCanvas(352, 401).encode()));
    EXPECT_FALSE(validate_nied_gif(GifCanvas(352, 393).encode()));
    // The data ends after the low byte of the height, so the check must look at the length before
    // it reads the size.
    EXPECT_FALSE(validate_nied_gif(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0x60, 1, 0x90}));
    EXPECT_FALSE(validate_nied_gif(std::vector<std::uint8_t>(20, 'x')));
}

TEST(NiedGifCheck, RefusesTwoFramesAndBrokenData) {
    auto spec = GifCanvas(352, 400).spec();
    spec.frames.push_back(spec.frames.front());
    auto two = validate_nied_gif(test::encode_gif(spec));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "NIED GIF has more than one frame");

    auto cut = GifCanvas(352, 400).paint(5, 5, Rgb{255, 0, 0}).encode();
    // Half the file still holds the complete size at its start, so the size check passes and the
    // refusal has to come from the damaged data.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(validate_nied_gif(cut));

    // A frame reaching past the logical screen is refused, not decoded.
    GifSpec outside{352, 400, 0, {Rgb{1, 2, 3}}, {}};
    // The frame starts at x 300 and is 100 wide, so it would end at 400 on a screen 352 wide.
    outside.frames.push_back(GifFrameSpec{300, 0, 100, 10, false, std::nullopt, std::vector<std::uint8_t>(1000, 0)});
    auto refused = validate_nied_gif(test::encode_gif(outside));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "GIF frame lies outside the logical screen");
}

// ---------------------------------------------------------------------------
// Sampling

TEST(NiedSampling, ReadsIntensityAndColourAtEachStation) {
    auto picture = GifCanvas(352, 400)
                       .paint(10, 20, Rgb{255, 255, 0})   // 2.0
                       .paint(351, 399, Rgb{1, 1, 206})   // nearest to -3.0 (0,0,205)
                       .paint(30, 40, Rgb{128, 128, 128}) // no scale colour
                       .paint_transparent(50, 60)
                       .encode();
    std::vector<NiedStationSpec> stations = {station("A", "K_NET", 10, 20), station("B", "kiK_net", 351, 399),
                                             station("C", "K_NET", 30, 40), station("D", "K_NET", 50, 60)};
    // Each station yields a sample in the order given, also when its pixel is transparent or
    // matches no scale colour. The empty optionals matter downstream, because a missing sample
    // could not be counted as a miss.
    auto samples = sample_nied_image(picture, "surface", stations);
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_EQ(samples->size(), 4u);
    EXPECT_EQ((*samples)[0].id, "A");
    EXPECT_DOUBLE_EQ(*(*samples)[0].value, 2.0);
    EXPECT_EQ((*samples)[0].color, "#ffff00");
    EXPECT_DOUBLE_EQ(*(*samples)[1].value, -3.0);
    // The colour reported is that of the matched scale entry, not the pixel's own (1,1,206).
    EXPECT_EQ((*samples)[1].color, "#0000cd");
    EXPECT_FALSE((*samples)[2].value);
    EXPECT_FALSE((*samples)[2].color);
    EXPECT_EQ((*samples)[3].id, "D");
    EXPECT_FALSE((*samples)[3].value);
    EXPECT_FALSE((*samples)[3].color);
}

// A picture is decoded once, by the check when it arrives: the route keeps the
// decoding beside the bytes and hands it to the frame, and sampling it gives
// what sampling the bytes gives, on every kind of layer.
TEST(NiedSampling, TheCheckedDecodingTravelsToTheFrameAndSamplesLikeTheBytes) {
    auto picture = GifCanvas(352, 400)
                       .paint(10, 20, Rgb{255, 255, 0})
                       .paint(11, 20, Rgb{170, 0, 0})
                       .paint(351, 399, Rgb{1, 1, 206})
                       .encode();
    auto checked = check_nied_gif(picture);
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_TRUE(*checked);

    NiedRouteState state;
    const std::int64_t now = at("2026-05-01T03:04:05Z");
    state.record_picture(0, std::make_shared<const std::vector<std::uint8_t>>(picture), now, now, *checked);
    auto pick = state.choose(now);
    ASSERT_TRUE(pick);
    auto answer = nied_route_answer(*pick, nullptr);
    ASSERT_TRUE(std::holds_alternative<NiedFrame>(answer));
    const NiedFrame& frame = std::get<NiedFrame>(answer);
    // The decoding passes through record_picture, choose and nied_route_answer, and each of them
    // must hand it on for the frame to hold it.
    ASSERT_EQ(frame.decoded, *checked);

    std::vector<NiedStationSpec> stations = {station("A", "K_NET", 10, 20), station("B", "kiK_net", 11, 20),
                                             station("C", "KiK_net", 351, 399), station("D", "K_NET", 0, 0)};
    // Sampling the bytes decodes them again, while sampling the pixels uses the kept decoding;
    // ids, values and colours must agree on intensity and PGA layers alike.
    for (std::string_view layer : {"surface", "underground", "pga-surface", "pga-underground"}) {
        auto from_bytes = sample_nied_image(frame.picture, layer, stations);
        auto from_pixels = sample_nied_pixels(*frame.decoded, layer, stations);
        ASSERT_TRUE(from_bytes && from_pixels) << layer;
        ASSERT_EQ(from_bytes->size(), from_pixels->size()) << layer;
        for (std::size_t i = 0; i < from_bytes->size(); ++i) {
            EXPECT_EQ((*from_bytes)[i].id, (*from_pixels)[i].id) << layer;
            EXPECT_EQ((*from_bytes)[i].value, (*from_pixels)[i].value) << layer;
            EXPECT_EQ((*from_bytes)[i].color, (*from_pixels)[i].color) << layer;
        }
    }

    // The size check holds on a kept decoding too.
    auto narrow = check_nied_gif(GifCanvas(351, 394).encode());
    ASSERT_TRUE(narrow);
    // A width of 351 passes the GIF check, but a station at x 351 needs column 351 and thus a
    // width of 352. The required size is the largest coordinate plus one in each direction.
    auto refused = sample_nied_pixels(**narrow, "surface", {station("E", "K_NET", 351, 10)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "NIED surface GIF 尺寸异常：351x394，至少需要 352x11");
}

TEST(NiedSampling, PgaLayersGiveGalWithoutColourAndUndergroundTakesKikNetOnly) {
    auto picture = GifCanvas(352, 400).paint(10, 20, Rgb{255, 255, 0}).paint(11, 20, Rgb{170, 0, 0}).encode();
    // The network name is matched with its case: "KiK_net" is not "kiK_net", so B is left out
    // although its pixel has a scale colour.
    std::vector<NiedStationSpec> stations = {station("A", "kiK_net", 10, 20), station("B", "KiK_net", 11, 20),
                                             station("C", "kiK_net", 11, 20)};
    auto samples = sample_nied_image(picture, "pga-underground", stations);
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ((*samples)[0].id, "A");
    // Intensity and PGA are tied by 10 ^ (intensity / 2 - 0.5): yellow is 2.0 and gives 10 ^ 0.5,
    // the red of 7.0 gives 10 ^ 3 = 1,000 gal.
    EXPECT_NEAR(*(*samples)[0].value, std::sqrt(10.0), 1e-9);
    EXPECT_FALSE((*samples)[0].color);
    EXPECT_EQ((*samples)[1].id, "C");
    EXPECT_NEAR(*(*samples)[1].value, 1'000.0, 1e-9);

    auto none = sample_nied_image(picture, "pga-underground", {station("B", "KiK_net", 0, 0)});
    ASSERT_TRUE(none);
    // A list from which the network filter removes each station is a success with no samples, not
    // an error.
    EXPECT_TRUE(none->empty());
}

TEST(NiedSampling, FailsWhenThePictureIsSmallerThanTheStationsNeed) {
    auto picture = GifCanvas(351, 400).encode();
    // The K_NET station is filtered out before the required size is worked out; otherwise the
    // message would ask for 401x501. The text also names the layer without its "pga-" prefix.
    auto small = sample_nied_image(picture, "pga-underground",
                                   {station("A", "kiK_net", 351, 10), station("B", "K_NET", 400, 500)});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "NIED underground GIF 尺寸异常：351x400，至少需要 352x11");

    // The largest 32-bit value plus one would wrap to 0 and let the size check pass. The required
    // width stays at 4294967295 instead, and the picture is refused.
    auto overflow = sample_nied_image(picture, "surface", {station("A", "K_NET", 4294967295u, 0)});
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "NIED surface GIF 尺寸异常：351x400，至少需要 4294967295x1");

    auto broken = sample_nied_image(std::vector<std::uint8_t>{'n', 'o'}, "surface", {station("A", "K_NET", 0, 0)});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "NIED GIF 解码失败：not a GIF file");
}

TEST(NiedSampling, PixelsTheFrameDoesNotCoverAreTransparentWhateverTheBackground) {
    // A 100x50 interlaced frame at (200, 300) on a screen whose background colour is opaque red.
    GifFrameSpec frame{200, 300, 100, 50, true, std::nullopt, std::vector<std::uint8_t>(100 * 50, 1)};
    // Row 7 belongs to the last pass of an interlaced GIF, so the dot is found at (203, 307) only
    // when the rows are put back in order.
    frame.indexes[7 * 100 + 3] = 2;  // (203, 307)
    GifSpec spec{352, 400, 3, {Rgb{0, 0, 0}, Rgb{255, 255, 0}, Rgb{245, 0, 0}, Rgb{255, 68, 0}}, {frame}};
    auto picture = test::encode_gif(spec);

    auto decoded = image::decode_gif_first_frame(picture, {352, 400});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->image.pixel(0, 0)[3], 0);
    // The frame covers x 200 to 299 and y 300 to 349, so (199, 300) lies just left of it and (200,
    // 350) just below. Index 3 of a pixel is its alpha.
    EXPECT_EQ(decoded->image.pixel(199, 300)[3], 0);
    EXPECT_EQ(decoded->image.pixel(200, 350)[3], 0);
    EXPECT_EQ(decoded->image.pixel(200, 300)[3], 255);

    auto samples = sample_nied_image(picture, "surface",
                                     {station("out", "K_NET", 5, 5), station("in", "K_NET", 210, 310),
                                      station("dot", "K_NET", 203, 307)});
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_FALSE((*samples)[0].value);
    EXPECT_DOUBLE_EQ(*(*samples)[1].value, 2.0);
    EXPECT_DOUBLE_EQ(*(*samples)[2].value, 6.0);
    EXPECT_EQ((*samples)[2].color, "#f50000");
}

TEST(NiedGifDecode, RefusesAScreenBeyondTheLimitBeforeAllocating) {
    // The four 0xff bytes give a screen of 65535 by 65535, which would take about 17 GB at four
    // bytes a pixel, so the limit has to apply before memory is reserved.
    std::vector<std::uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0};
    auto refused = image::decode_gif_first_frame(huge, {352, 400});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "GIF logical screen 65535x65535 exceeds the limit of 352x400");
}

// ---------------------------------------------------------------------------
// Colour scale and matchers

TEST(NiedColorScale, HoldsOneHundredAndOneStepsFromMinusThreeToSeven) {
    const auto& scale = load_nied_color_scale();
    ASSERT_EQ(scale.size(), 101u);
    EXPECT_DOUBLE_EQ(scale.front().intensity, -3.0);
    EXPECT_DOUBLE_EQ(scale.back().intensity, 7.0);
    // Compared with a tolerance because 0.1 has no exact binary form.
    for (std::size_t i = 0; i < scale.size(); ++i) EXPECT_NEAR(scale[i].intensity, -3.0 + 0.1 * i, 1e-9);
    // Entry 30 is intensity 0.0, since -3.0 + 30 * 0.1 = 0. The matcher cases below use the same
    // colour.
    EXPECT_EQ(scale[30].r, 63);
    EXPECT_EQ(scale[30].g, 250);
    EXPECT_EQ(scale[30].b, 54);
}

// The distance is the sum of the squared channel differences and must stay below 325. From
// (0,0,205), blue 187 is 18 away and gives 324, a match; blue 186 is 19 away and gives 361, none.
TEST(NiedColorMatch, MatchesTheNearestEntryBelowDistance325) {
    struct Case {
        int r, g, b;
        std::optional<double> intensity;
        std::string color;
    };
    const Case cases[] = {
        {0, 0, 205, -3.0, "#0000cd"},   {1, 1, 206, -3.0, "#0000cd"}, {0, 0, 187, -3.0, "#0000cd"},  // distance 324
        {0, 0, 186, std::nullopt, ""},                                                                // distance 361
        {63, 250, 54, 0.0, "#3ffa36"},  {170, 0, 0, 7.0, "#aa0000"},  {255, 255, 0, 2.0, "#ffff00"},
        {128, 128, 128, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto match = match_intensity_color(c.r, c.g, c.b);
        // Checked before the values are read, because dereferencing an empty match would be
        // undefined behaviour.
        ASSERT_EQ(match.has_value(), c.intensity.has_value()) << c.r << "," << c.g << "," << c.b;
        if (!match) continue;
        EXPECT_NEAR(match->intensity, *c.intensity, 1e-12);
        EXPECT_EQ(match->color, c.color);
    }
}

// Unlike the intensity match, which snaps to an entry, the PGA value can fall between two
// neighbouring entries. At the entries themselves it follows the exponent intensity / 2 - 0.5, so
// -3.0 gives 10 ^ -2 = 0.01.
TEST(NiedColorMatch, ProjectsPgaOntoTheScaleSegments) {
    EXPECT_NEAR(*pga_from_color(0, 0, 205), 0.01, 1e-12);
    EXPECT_NEAR(*pga_from_color(63, 250, 54), 0.316227766, 1e-8);
    EXPECT_NEAR(*pga_from_color(255, 255, 0), 3.16227766, 1e-7);
    EXPECT_NEAR(*pga_from_color(170, 0, 0), 1'000.0, 1e-9);
    EXPECT_FALSE(pga_from_color(128, 128, 128));
    // On the segment from 2.0 (255,255,0) to 2.1 (254,251,0), about half way.
    auto between = pga_from_color(254, 253, 0);
    ASSERT_TRUE(between);
    // The bounds are the values at the ends of the segment, about 3.16 gal for 2.0 and 3.55 gal
    // for 2.1. A matcher that snapped to an entry would return one of them and fail the strict
    // comparisons.
    EXPECT_GT(*between, std::pow(10.0, 0.5));
    EXPECT_LT(*between, std::pow(10.0, 0.55));
}

TEST(NiedColorMatch, TheCacheAnswersWhatTheMatchersAnswer) {
    NiedColorCache cache;
    // Steps of 17, 15 and 51 each divide 255, so both ends of every channel are covered with 16 *
    // 18 * 6 = 1,728 colours.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 51) {
                auto direct = match_intensity_color(r, g, b);
                // The same colour is asked twice in a row, so a remembered answer is compared with
                // the matcher as well as a first one. That includes colours without a match.
                for (int repeat = 0; repeat < 2; ++repeat) {
                    const auto& cached = cache.intensity(r, g, b);
                    ASSERT_EQ(cached.has_value(), direct.has_value());
                    if (direct) {
                        EXPECT_EQ(cached->color, direct->color);
                    }
                    // Intensity and PGA are asked for the same colour in turn, so an answer of one
                    // kind must not stand in for the other.
                    EXPECT_EQ(cache.pga(r, g, b), pga_from_color(r, g, b));
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::feeds
