/*
 * Checks the S-Net steps from a times list to a published frame without any network. Times are
 * parsed and cut down to a fetch plan, URLs and cache keys are built for server or direct mode,
 * and tiles are decoded to RGBA. Each station is then looked up in the decoded tiles, and the
 * readings found form a frame whose time is checked against the clock. The current time is passed
 * in as a number, so the age limits can be tested to the millisecond.
 */
#include "feeds/snet.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feeds/image_fixtures.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using test::PngTile;
using test::Rgb;

// Takes validtime first, the reverse of the struct's order, so a call with one argument sets
// validtime and leaves basetime at its default.
SnetTargetTime target(std::string validtime, std::string basetime = "20260501030000") {
    return SnetTargetTime{std::move(basetime), std::move(validtime)};
}

SnetStationSpec snet_station(std::string code, std::uint32_t tile_x, std::uint32_t tile_y, std::uint32_t pixel_x,
                             std::uint32_t pixel_y) {
    return SnetStationSpec{std::move(code), tile_x, tile_y, pixel_x, pixel_y};
}

// The key defaults to tile 28/12, on which the sampling stations lie. EXPECT_TRUE records a failed
// decode but does not stop the helper, so the tile passed in must be decodable.
SnetTileSet one_tile(const PngTile& tile, SnetTileKey key = {28, 12}) {
    auto decoded = decode_snet_tile(tile.encode());
    EXPECT_TRUE(decoded) << decoded.error();
    SnetTileSet tiles;
    tiles.emplace(key, std::move(decoded).value());
    return tiles;
}

// ---------------------------------------------------------------------------
// Frame times

TEST(SnetTargetTimes, UsableOnlyAsFourteenDigitsOfARealDateAndTime) {
    struct Case {
        std::string text;
        bool usable;
    };
    // 29 February passes in 2024 and fails in 2023, so the calendar is applied and not just digit
    // ranges. Hour 24, minute 60 and second 60 are each one past the last value. Full-width digits
    // fail because the digits must be ASCII.
    const Case cases[] = {
        {"20260501030405", true},  {"20240229235959", true},  {"2026050103040", false}, {"202605010304050", false},
        {"20261301030405", false}, {"20230229000000", false}, {"20260501240000", false}, {"20260501036000", false},
        {"20260501030460", false}, {"2026050103040a", false}, {"２０２６０５０１０３０４", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_snet_target_time(target(c.text)), c.usable) << c.text;
        EXPECT_EQ(is_valid_snet_target_time(target("20260501030405", c.text)), c.usable) << c.text;
    }
}

TEST(SnetTargetTimes, ReadsObjectsAndPairsAndNamesTheFault) {
    // Both entry forms may stand in one list; a pair is read as basetime, then validtime, and the
    // unknown key is ignored.
    auto times = parse_snet_times_body(
        R"([{"basetime":"20260501030000","validtime":"20260501030405","extra":1},["20260501030000","20260501030406"]])");
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(*times, (std::vector<SnetTargetTime>{target("20260501030405"), target("20260501030406")}));

    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {R"({"basetime":"1"})", "S-Net times JSON is invalid: invalid type: map, expected a sequence"},
        {R"([{"basetime":"1"}])", "S-Net times JSON is invalid: missing field `validtime`"},
        {R"([{"basetime":1,"validtime":"2"}])",
         "S-Net times JSON is invalid: invalid type: integer `1`, expected a string"},
        {R"([["1"]])", "S-Net times JSON is invalid: invalid length 1, expected struct SnetTargetTime with 2 elements"},
        {R"([)", "S-Net times JSON is invalid: EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto failed = parse_snet_times_body(c.body);
        ASSERT_FALSE(failed) << c.body;
        EXPECT_EQ(failed.error(), c.error);
    }

    // Blanks inside brackets are valid JSON for an empty list, so size is the one thing wrong: the
    // brackets put it 2 bytes over the limit.
    std::string huge = "[" + std::string(kSnetTimesByteLimit, ' ') + "]";
    auto too_large = parse_snet_times_body(huge);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "S-Net times response too large");
}

TEST(SnetFetchPlan, TriesTheNewestUsableTimesFirstAtMostEight) {
    std::vector<SnetTargetTime> times;
    // Ten usable times, seconds 10 to 19 in rising order. The newest eight run from 19 down to 12,
    // so 11 and 10 are cut.
    for (int second = 10; second < 20; ++second) times.push_back(target("202605010304" + std::to_string(second)));
    times.push_back(target("2026050103045"));   // 13 digits: dropped
    times.push_back(target("20261301030459"));  // month 13: dropped
    std::vector<SnetStationSpec> stations = {snet_station("A", 28, 12, 1, 1), snet_station("B", 29, 12, 1, 1),
                                             snet_station("C", 28, 12, 5, 5)};
    auto plan = plan_snet_fetch(stations, times);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->candidates.size(), 8u);
    EXPECT_EQ(plan->candidates.front().validtime, "20260501030419");
    EXPECT_EQ(plan->candidates.back().validtime, "20260501030412");
    // Stations A and C share tile 28/12, so three stations need two tiles.
    EXPECT_EQ(plan->needed_tiles, (std::vector<SnetTileKey>{{28, 12}, {29, 12}}));

    // Equal validtime: the entry later in the list is tried first.
    auto tie = plan_snet_fetch(stations, {target("20260501030405", "20260501030000"),
                                          target("20260501030405", "20260501030100")});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->candidates.front().basetime, "20260501030100");

    auto none = plan_snet_fetch({}, times);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "S-Net native processor has no stations");
}

TEST(SnetUrls, ResolveAgainstTheBaseOfEachMode) {
    auto time = target("20260501030405");
    EXPECT_EQ(*snet_times_url("https://api.test/base/", SnetMode::server),
              "https://api.test/base/v1/observations/snet/intensity/times");
    EXPECT_EQ(*snet_times_url("https://tiles.test/data/tiles/smoni/", SnetMode::direct),
              "https://tiles.test/data/tiles/smoni/targetTimes.json");
    // The query of the base is dropped before the path is added. The path has basetime before
    // validtime, then a fixed 5 and the two numbers of the tile key.
    EXPECT_EQ(*snet_tile_url("https://api.test/base/?token=1", SnetMode::server, time, {28, 12}),
              "https://api.test/base/v1/observations/snet/intensity/20260501030000/20260501030405/5/28/12.png");
    EXPECT_EQ(*snet_tile_url("https://tiles.test/data/tiles/smoni/", SnetMode::direct, time, {3, 4}),
              "https://tiles.test/data/tiles/smoni/tileimage/20260501030000/20260501030405/5/3/4.png");
    auto broken = snet_tile_url("no scheme", SnetMode::server, time, {1, 1});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("invalid S-Net tile URL: ")) << broken.error();

    // The part after the base is false for server and true for direct, so the two modes get
    // distinct keys even for the same base and time.
    EXPECT_EQ(snet_cache_key("https://api.test/", SnetMode::server, time),
              "https://api.test/:false:20260501030000:20260501030405");
    EXPECT_EQ(snet_cache_key("https://tiles.test/", SnetMode::direct, time),
              "https://tiles.test/:true:20260501030000:20260501030405");
}

// ---------------------------------------------------------------------------
// Tiles

TEST(SnetTiles, DecodeEveryPngLayoutToRgba) {
    // An off-diagonal pixel in a 4 by 3 picture would expose swapped coordinates or swapped sizes.
    // Unpainted pixels have alpha 0, so sampling skips them as too faint.
    auto rgba = decode_snet_tile(PngTile(4, 3).paint(2, 1, Rgb{255, 255, 0}, 200).encode());
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(rgba->width, 4u);
    EXPECT_EQ(rgba->height, 3u);
    const std::uint8_t* pixel = rgba->pixel(2, 1);
    EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{255, 255, 0, 200}));
    EXPECT_EQ(rgba->pixel(0, 0)[3], 0);

    // A picture without alpha gets 255, so its pixels count as fully opaque when a station is
    // sampled.
    auto grey = decode_snet_tile(test::encode_png(2, 1, PNG_FORMAT_GRAY, {10, 250}));
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ((std::vector<int>{grey->pixel(1, 0)[0], grey->pixel(1, 0)[1], grey->pixel(1, 0)[3]}),
              (std::vector<int>{250, 250, 255}));

    // A palette with a transparent entry.
    auto palette = decode_snet_tile(test::encode_png(2, 1, PNG_FORMAT_RGBA_COLORMAP, {0, 1},
                                                     {0, 0, 0, 0, 245, 0, 0, 255}));
    ASSERT_TRUE(palette) << palette.error();
    EXPECT_EQ(palette->pixel(0, 0)[3], 0);
    EXPECT_EQ((std::vector<int>{palette->pixel(1, 0)[0], palette->pixel(1, 0)[3]}), (std::vector<int>{245, 255}));
}

TEST(SnetTiles, AreBoundedBeforeDecoding) {
    // A header claiming 100000 x 100000 pixels, with no image data behind it.
    auto header = PngTile(1, 1).encode();
    // Bytes 16 to 23 of a PNG hold width and height, high byte first: 0x000186a0 is 100,000. The
    // header's checksum no longer matches after this, yet the size is the fault reported, so the
    // limit is applied before that mismatch can matter.
    header[16] = 0x00, header[17] = 0x01, header[18] = 0x86, header[19] = 0xa0;
    header[20] = 0x00, header[21] = 0x01, header[22] = 0x86, header[23] = 0xa0;
    auto refused = decode_snet_tile(header);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "PNG picture 100000x100000 exceeds the limit of 1024x1024");

    EXPECT_FALSE(decode_snet_tile(PngTile(1025, 1).encode()));
    EXPECT_TRUE(decode_snet_tile(PngTile(1024, 1).encode()));

    // Zero bytes are no PNG either; the error text shows that the length is tested first.
    std::vector<std::uint8_t> oversize(kSnetTileByteLimit + 1, 0);
    auto big = decode_snet_tile(oversize);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "S-Net tile too large");

    auto cut = PngTile(64, 64).paint(3, 3, Rgb{1, 2, 3}).encode();
    // The closing IEND chunk is 12 bytes, so taking off 20 also cuts into the chunk before it.
    cut.resize(cut.size() - 20);
    EXPECT_FALSE(decode_snet_tile(cut));
    EXPECT_FALSE(decode_snet_tile(std::vector<std::uint8_t>{'G', 'I', 'F'}));
}

// ---------------------------------------------------------------------------
// Finding a station's dot

TEST(SnetSampling, TakesTheFirstRingWithAMatchAndItsNearestPixel) {
    const Rgb yellow{255, 255, 0};  // 2.0
    const Rgb red{245, 0, 0};       // 6.0
    auto station = snet_station("N.S1N01", 28, 12, 10, 10);

    // (-2, 0) wins over (1, 2): both in ring 2, 4 < 5.
    auto reading = sample_snet_station(one_tile(PngTile(32, 32).paint(8, 10, yellow).paint(11, 12, red)), station);
    // A ring is the square outline of pixels whose larger offset equals its number, so (1, 2) lies
    // in ring 2. Within a ring the smaller squared distance decides: 4 for (-2, 0) against 1 + 4 =
    // 5 for (1, 2).
    ASSERT_TRUE(reading);
    EXPECT_EQ(*reading, (SnetReading{"N.S1N01", 2.0, "#ffff00"}));

    // Equal distance: (-1, 0) is visited before (1, 0).
    EXPECT_EQ(sample_snet_station(one_tile(PngTile(32, 32).paint(11, 10, red).paint(9, 10, yellow)), station)->color,
              "#ffff00");

    // The centre itself, and a ring-1 pixel beating a closer-looking ring-2 one.
    EXPECT_EQ(sample_snet_station(one_tile(PngTile(32, 32).paint(10, 10, red)), station)->intensity, 6.0);
    EXPECT_EQ(sample_snet_station(one_tile(PngTile(32, 32).paint(11, 11, red).paint(10, 8, yellow)), station)->color,
              "#f50000");

    // Radius 4 is the limit; faint (alpha < 128) and non-scale pixels are skipped.
    EXPECT_TRUE(sample_snet_station(one_tile(PngTile(32, 32).paint(14, 6, red)), station));
    // Rings, not distance, set the limit. The dot at (14, 6) is offset by 4 both ways, squared
    // distance 32, and is found in ring 4; (15, 10) has a squared distance of 25 but lies in ring
    // 5.
    EXPECT_FALSE(sample_snet_station(one_tile(PngTile(32, 32).paint(15, 10, red)), station));
    EXPECT_FALSE(sample_snet_station(one_tile(PngTile(32, 32).paint(10, 10, red, 127)), station));
    EXPECT_TRUE(sample_snet_station(one_tile(PngTile(32, 32).paint(10, 10, red, 128)), station));
    EXPECT_FALSE(sample_snet_station(one_tile(PngTile(32, 32).paint(10, 10, Rgb{128, 128, 128})), station));

    // Pixels off the tile are skipped; another tile gives nothing.
    auto corner = snet_station("C", 28, 12, 0, 0);
    EXPECT_TRUE(sample_snet_station(one_tile(PngTile(8, 8).paint(2, 1, red)), corner));
    EXPECT_FALSE(sample_snet_station(one_tile(PngTile(8, 8).paint(2, 1, red), {1, 1}), corner));
}

TEST(SnetFrames, AssembleFromTheTilesThatCameBack) {
    auto tiles = one_tile(PngTile(16, 16).paint(4, 4, Rgb{255, 255, 0}));
    // B's tile 29/12 was not received, and C's tile has no dot within 4 pixels of (15, 15). Both
    // stations are left out of the readings without an error.
    std::vector<SnetStationSpec> stations = {snet_station("A", 28, 12, 4, 4), snet_station("B", 29, 12, 4, 4),
                                             snet_station("C", 28, 12, 15, 15)};
    auto partial = build_snet_frame(target("20260501030405"), stations, tiles, 2, SnetMode::direct);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->complete);
    EXPECT_EQ(partial->frame.frame_time, "2026-05-01T03:04:05.000Z");
    EXPECT_EQ(partial->frame.readings, (std::vector<SnetReading>{{"A", 2.0, "#ffff00"}}));
    // nlohmann::json sorts object keys, so the text is stable whatever order the payload was built
    // in.
    EXPECT_EQ(nlohmann::json(snet_frame_payload(partial->frame)).dump(),
              R"({"frameTime":"2026-05-01T03:04:05.000Z","readings":[{"code":"A","color":"#ffff00","intensity":2.0}],)"
              R"("route":"direct"})");

    // Completeness compares the tiles held with the number asked for: 1 of 2 is partial, 1 of 1 is
    // complete, though B still has no reading. With no tiles there is no frame at all.
    EXPECT_TRUE(build_snet_frame(target("20260501030405"), stations, tiles, 1, SnetMode::server)->complete);
    EXPECT_FALSE(build_snet_frame(target("20260501030405"), stations, {}, 2, SnetMode::server));

    SnetFrameCache cache;
    EXPECT_FALSE(cache.find("k"));
    cache.store("k", partial->frame);
    ASSERT_TRUE(cache.find("k"));
    EXPECT_FALSE(cache.find("other"));

    EXPECT_EQ(format_snet_frame_time("19991231235959"), "1999-12-31T23:59:59.000Z");
    // A stamp that is not 14 digits is passed on unchanged, and the frame-time check then fails to
    // parse it.
    EXPECT_EQ(format_snet_frame_time("2026050103040"), "2026050103040");
}

// ---------------------------------------------------------------------------
// Frame-time check

TEST(SnetFrameTimeCheck, AcceptsAtMost180SecondsOldAndOneSecondAhead) {
    SnetFrame frame{"2026-05-01T03:04:05.000Z", {}, SnetMode::server};
    const std::int64_t frame_ms = *parse_rfc3339_ms(frame.frame_time);
    struct Case {
        std::int64_t now;
        bool accepted;
    };
    const Case cases[] = {{frame_ms + 180'000, true},
                          {frame_ms + 180'001, false},
                          {frame_ms - 1'000, true},
                          {frame_ms - 1'001, false}};
    for (const auto& c : cases) {
        // Each case needs its own record, since an accepted frame is held and could change later
        // answers.
        SnetFrameTimeRecord record;
        auto checked = record.check(frame, c.now);
        EXPECT_EQ(checked.ok(), c.accepted) << c.now - frame_ms;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error(), "S-Net frame is stale or in the future");
            EXPECT_FALSE(record.held());
        }
    }
}

TEST(SnetFrameTimeCheck, AnOlderFrameGivesTheRecordedOneAgain) {
    SnetFrameTimeRecord record;
    SnetFrame newer{"2026-05-01T03:04:05.000Z", {{"A", 1.0, "#bdff0c"}}, SnetMode::server};
    SnetFrame older{"2026-05-01T03:04:00.000Z", {}, SnetMode::direct};
    // The newer frame is 1 second old and the older one 6 seconds, so both are fresh. The held
    // frame is therefore returned because of the order of the two times, not because of age.
    const std::int64_t now = *parse_rfc3339_ms(newer.frame_time) + 1'000;
    ASSERT_TRUE(record.check(newer, now));
    auto again = record.check(older, now);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, newer);

    // The recorded frame is held to the same age test.
    auto late = record.check(older, now + 180'000);
    // By now the recorded frame is 1 + 180 = 181 seconds old, over the limit. The check fails, but
    // the record stays in place.
    ASSERT_FALSE(late);
    EXPECT_EQ(*record.held(), newer);

    SnetFrameTimeRecord unreadable;
    auto bad = unreadable.check(SnetFrame{"2026050103040", {}, SnetMode::direct}, now);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "input contains invalid characters");
}

}  // namespace
}  // namespace quorvel::feeds
