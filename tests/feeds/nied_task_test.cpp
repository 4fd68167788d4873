/*
 * Runs the map feed workers against a local HTTP server and checks which pictures they ask for and
 * what they store. The server notes the path and arrival time of each picture request, answers the
 * surface layer with a prepared GIF and the other layers with 404. A test installs the handler,
 * spawns the workers, subscribes stations and then polls the stored "nied" entry until the
 * expected state appears. The request list is filled by the handler while the test reads it, so
 * both sides take the mutex.
 */
#include "feeds/nied_task.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "feeds/feed_task_fixture.hpp"
#include "feeds/image_fixtures.hpp"
#include "feeds/map_feed_worker_task.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

const std::string kPicturePrefix = "/data/map_img/RealTimeImg/";

// The UTC instant of a "%Y%m%d%H%M%S" stamp written in Japan Standard Time.
std::int64_t jst_stamp_ms(const std::string& stamp) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so 2026 becomes 126 and May becomes 4.
    fields.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    fields.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    fields.tm_mday = std::stoi(stamp.substr(6, 2));
    fields.tm_hour = std::stoi(stamp.substr(8, 2));
    fields.tm_min = std::stoi(stamp.substr(10, 2));
    fields.tm_sec = std::stoi(stamp.substr(12, 2));
    // timegm reads the fields as UTC whatever the machine's time zone, so the nine hours Japan is
    // ahead are taken off afterwards: 20260501000000 gives 2026-04-30T15:00:00Z.
    return (static_cast<std::int64_t>(timegm(&fields)) - 9 * 3600) * 1000;
}

// The arrival time is kept beside the path so that the stamp in the path can be compared with the
// clock.
struct PictureRequest {
    std::string path;
    std::int64_t received_ms = 0;
};

class NiedTaskTest : public test::FeedTaskTest {
protected:
    // Just the kmoni base leads to the test's server; the other feeds point at a local port for
    // which the fixture starts no server. The tests call serve first, so the first request already
    // finds its handler.
    void spawn() {
        MapFeedWorkerSettings settings;
        settings.nied_kmoni_base = kmoni.origin();
        settings.nied_lmoni_base = "https://127.0.0.1:9/img_svr";
        settings.palert_url = "https://127.0.0.1:9/graphql/";
        settings.snet_tile_host = "https://127.0.0.1:9";
        keep(spawn_map_feed_workers(hub, http, std::move(settings)));
    }

    // Serves `surface` for the surface layer and 404 for every other picture.
    void serve(std::vector<std::uint8_t> surface) {
        // The picture is captured by value because the handler runs long after serve has returned.
        kmoni.route_prefix(kPicturePrefix, [this, surface](const test::FakeRequest& request) {
            {
                std::lock_guard lock(mutex);
                // The time is taken before the answer is built, so it stays close to the moment
                // the worker asked.
                pictures.push_back({request.path, utc_now_ms()});
            }
            if (request.path.find("/jma_s/") == std::string::npos) return test::FakeResponse{.status = 404};
            return test::FakeResponse{.headers = {{"Content-Type", "image/gif"}},
                                      .body = std::string(surface.begin(), surface.end())};
        });
    }

    void subscribe_nied(std::vector<NiedStationSpec> stations) {
        auto request = request_for({"nied"}, "https://127.0.0.1:9/");
        // "kmoni" rules out the lmoni route, whose base address has no server behind it here.
        request.nied_source = "kmoni";
        request.nied_stations = std::move(stations);
        subscribe(request);
    }

    // Returns null until the entry exists and holds the reading. The pointer leads to one static
    // object that the next successful call overwrites, so a caller must copy the reading before
    // looking up another.
    const json* stored_reading(const std::string& layer, const std::string& id) {
        static json found;
        auto stored = entry("nied");
        if (!stored || !stored->json_data().is_object()) return nullptr;
        for (const auto& reading : stored->json_data().value("readings", json::array())) {
            if (reading.value("layer", "") == layer && reading.value("id", "") == id) {
                found = reading;
                return &found;
            }
        }
        return nullptr;
    }

    json layer_status(const std::string& layer) {
        auto stored = entry("nied");
        if (!stored || !stored->json_data().is_object()) return json::object();
        for (const auto& status : stored->json_data().value("layerStatuses", json::array())) {
            if (status.value("layer", "") == layer) return status;
        }
        // An empty object lets callers poll with value() and a default before the first status is
        // stored.
        return json::object();
    }

    // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
    std::vector<PictureRequest> requests_of(const std::string& kind) {
        std::lock_guard lock(mutex);
        std::vector<PictureRequest> matching;
        for (const auto& request : pictures)
            if (request.path.find("/" + kind + "/") != std::string::npos) matching.push_back(request);
        return matching;
    }

    test::FakeHttpServer kmoni{{.tls = false}};
    std::mutex mutex;
    std::vector<PictureRequest> pictures;
};

TEST_F(NiedTaskTest, AsksForTheJapaneseStampOfRecentSecondsAndSamplesTheStations) {
    // S1's pixel is not a scale colour itself: the reading carries the nearest entry's colour.
    serve(test::GifCanvas(352, 400).paint(10, 20, {1, 1, 206}).paint(30, 40, {255, 255, 0}).encode());
    spawn();
    subscribe_nied({{"S1", "K-NET", 10, 20}, {"S2", "kiK_net", 30, 40}});

    // Both calls may return the same pointer; here it matters just that neither is null.
    ASSERT_TRUE(eventually([&] { return stored_reading("surface", "S1") && stored_reading("surface", "S2"); }));
    const json s1 = *stored_reading("surface", "S1");
    EXPECT_EQ(s1["intensity"], -3.0);
    EXPECT_EQ(s1["color"], "#0000cd");
    EXPECT_EQ(s1["pgaGal"], nullptr);
    const json s2 = *stored_reading("surface", "S2");
    EXPECT_EQ(s2["intensity"], 2.0);
    EXPECT_EQ(s2["color"], "#ffff00");
    EXPECT_EQ(layer_status("surface")["selectedSource"], "kmoni");
    EXPECT_EQ(layer_status("surface")["failed"], false);

    // The underground pictures all answer 404: every turn walks back four seconds.
    ASSERT_TRUE(eventually([&] { return requests_of("jma_b").size() >= 8; }));
    // Groups 1 and 4 are the layer kind in folder and file name, group 2 the date folder and group
    // 3 the full stamp.
    const std::regex shape(R"(/data/map_img/RealTimeImg/(jma_[sb])/(\d{8})/(\d{14})\.(jma_[sb])\.gif)");
    std::vector<std::int64_t> underground_times;
    for (const auto& request : requests_of("jma_s")) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(request.path, parts, shape)) << request.path;
    }
    for (const auto& request : requests_of("jma_b")) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(request.path, parts, shape)) << request.path;
        EXPECT_EQ(parts[1], parts[4]);
        EXPECT_EQ(parts[2], parts[3].str().substr(0, 8)) << "the date folder is the stamp's Japanese date";
        const std::int64_t picture_ms = jst_stamp_ms(parts[3]);
        const std::int64_t ahead_of_picture = request.received_ms - picture_ms;
        // A turn starts from its clock minus one second, cut to the whole second, which lies 1,000
        // to 1,999 ms back. Three steps back make that at most 4,999 ms, and the upper bound
        // leaves about 250 ms more for the request to arrive.
        EXPECT_GE(ahead_of_picture, 1'000) << request.path;
        EXPECT_LT(ahead_of_picture, 5'250) << request.path;
        underground_times.push_back(picture_ms);
    }
    // The first turn: now-1 s, then one second further back each time, four tries.
    ASSERT_GE(underground_times.size(), 5u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(underground_times[i], underground_times[i - 1] - 1'000);
    // The fifth request opens the next turn, which starts again one second behind the clock and so
    // lies after the last step of the first turn.
    EXPECT_GT(underground_times[4], underground_times[3]);
}

TEST_F(NiedTaskTest, APictureOfTheWrongWidthLeavesTheLayerWithoutAFreshImage) {
    // A width of 350 is one pixel below the accepted 351 to 352, so the picture arrives with
    // status 200 but is refused.
    serve(test::GifCanvas(350, 400).paint(10, 20, {255, 255, 0}).encode());
    spawn();
    subscribe_nied({{"S1", "K-NET", 10, 20}});

    // The failure appears once the wait for a fresh picture runs out, and NiedFreshWait holds out
    // for four seconds, so the limit here is longer.
    ASSERT_TRUE(eventually([&] { return layer_status("surface").value("failed", false); }, 8s));
    EXPECT_EQ(layer_status("surface")["error"], "NIED 暂时没有新鲜图像");
    EXPECT_EQ(entry("nied")->status, FeedHealth::interrupted);
    EXPECT_EQ(entry("nied")->reason, "request-failed");
    EXPECT_EQ(stored_reading("surface", "S1"), nullptr);
    // Requests were made, so the failure comes from the refused picture and not from a worker that
    // never asked.
    EXPECT_FALSE(requests_of("jma_s").empty());
}

}  // namespace
}  // namespace quorvel::feeds
