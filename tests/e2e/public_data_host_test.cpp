// The public-data commands through the headless host, against fake services on
// 127.0.0.1: JMA files, the shaking-level feed, EEW history and site amplification.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Lets one fake server play all the remote services of a test and checks both sides of each
// command: the answer the host writes and the request targets the server received. A test sets the
// routes, sends its command lines through run() and then compares. Routes left out on purpose
// answer 404. Refused input must leave no trace at the server, so the received targets or their
// number are compared as well. Most size limits are tried at the exact limit and one byte above
// it.
const std::string kFourteen = "20240101123456";

// dump() without an indent writes everything on one line, which the line-based session needs, and
// it escapes whatever the arguments contain.
std::string call_line(int id, std::string_view command, const json& args) {
    return json{{"id", id}, {"command", command}, {"args", args}}.dump();
}

// The answer line with that id exactly as the host wrote it.
std::string answer_text(const test::HostRun& run, int id) {
    // The comma belongs to the prefix: without it, a search for id 1 would also accept the line of
    // id 10. The raw line is needed because a parsed answer no longer shows member order or how a
    // number was written.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& text : run.texts) {
        if (text.starts_with(prefix)) return text;
    }
    return "(no answer " + std::to_string(id) + ")";
}

using test::error_of;

// The targets include the query string and stand in the order the server recorded them. Commands
// of one run may overlap, so callers sort before comparing.
std::vector<std::string> request_targets(const test::FakeHttpServer& server) {
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) targets.push_back(request.target);
    return targets;
}

class PublicDataThroughHost : public ::testing::Test {
protected:
    // Adds the test certificate authority to the given endpoints, writes them to a file in the
    // home folder and runs all lines in one host. A wrong exit code is recorded as a failure, but
    // the result is still returned so that the answers can be checked too.
    test::HostRun run(const std::vector<std::string>& lines, const json& endpoints) {
        json overrides = endpoints;
        overrides["caFile"] = test::TestCa::instance().ca_file().string();
        auto file = test::offline_endpoints_file(home_.path(), overrides);
        auto result = test::run_ipc_host(lines, home_.path(), {{"QUORVEL_ENDPOINTS", file.string()}});
        EXPECT_EQ(result.exit_code, 0) << result.standard_error;
        return result;
    }

    test::TempDir home_;
    test::FakeHttpServer server_;
};

TEST_F(PublicDataThroughHost, JmaEarthquakeFilesAreCheckedCappedAndReturnedAsText) {
    // 4 MiB is 4,194,304 bytes. The list is exactly that long and must come back whole, while the
    // file with cap + 1 bytes is refused.
    const std::size_t cap = 4 * 1024 * 1024;
    const std::string over_cap = kFourteen + "_0_VXSE53_000001.xml";
    const std::string not_utf8 = kFourteen + "_0_VXSE53_000002.xml";
    // This name is valid but gets no route, so the server answers 404.
    const std::string missing = kFourteen + "_0_VXSE53_000003.xml";
    const std::string moved = kFourteen + "_1_VXSE61_000004.xml";
    server_.route("/bosai/quake/data/list.json", test::FakeResponse{.body = std::string(cap, 'l')});
    server_.route("/developer/xml/feed/eqvol_l.xml", test::FakeResponse{.body = "<feed>震源 \"x\"</feed>"});
    server_.route("/developer/xml/data/" + over_cap, test::FakeResponse{.body = std::string(cap + 1, 'o')});
    // The body is cut off inside a three-byte character. "<a>" fills the indexes 0 to 2, so the
    // error names 2 bad bytes from index 3.
    server_.route("/developer/xml/data/" + not_utf8, test::FakeResponse{.body = "<a>\xE6\x97</a>"});
    server_.route("/developer/xml/data/" + moved,
                  test::FakeResponse{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "moved"});

    auto result = run({call_line(1, "get_jma_earthquake_file", {{"file", "LIST.JSON"}}),
                       call_line(2, "get_jma_earthquake_file", {{"file", kFourteen + "5_0_VXSE53_010000.xml"}}),
                       call_line(3, "get_jma_earthquake_file", {{"file", "list.json"}}),
                       call_line(4, "get_jma_earthquake_file", {{"file", over_cap}}),
                       call_line(5, "get_jma_earthquake_file", {{"file", missing}}),
                       call_line(6, "get_jma_earthquake_file", {{"file", "eqvol_l.xml"}}),
                       call_line(7, "get_jma_earthquake_file", {{"file", not_utf8}}),
                       call_line(8, "get_jma_earthquake_file", {{"file", moved}}),
                       call_line(9, "get_jma_earthquake_file", {{"file", 5}})},
                      {{"jma-www", server_.origin()}, {"jma-data", server_.origin()}});

    // The names are matched exactly: capitals are refused, and so is the second name, whose time
    // has 15 digits instead of 14.
    EXPECT_EQ(error_of(result, 1), "Invalid JMA earthquake filename");
    EXPECT_EQ(error_of(result, 2), "Invalid JMA earthquake filename");
    EXPECT_EQ(test::answer_for(result, 3)["value"], std::string(cap, 'l'));
    EXPECT_EQ(error_of(result, 4), "JMA response too large");
    EXPECT_EQ(error_of(result, 5), "HTTP status client error (404 Not Found)");
    // The text comes back as one JSON string, with the quotes escaped and the Japanese characters
    // left as they are.
    EXPECT_EQ(answer_text(result, 6), R"({"id":6,"ok":true,"value":"<feed>震源 \"x\"</feed>"})");
    EXPECT_EQ(error_of(result, 7), "invalid utf-8 sequence of 2 bytes from index 3");
    EXPECT_EQ(test::answer_for(result, 8)["value"], "moved");  // a redirect is not followed
    EXPECT_EQ(error_of(result, 9),
              "invalid args `file` for command `get_jma_earthquake_file`: invalid type: integer `5`, expected a string");

    // Refused names never reach the network; the others are asked once each.
    auto targets = request_targets(server_);
    std::sort(targets.begin(), targets.end());
    // Nine calls give six requests. Missing are the two invalid names and the call whose file is a
    // number, which fails while its arguments are read.
    std::vector<std::string> expected = {"/bosai/quake/data/list.json", "/developer/xml/data/" + missing,
                                         "/developer/xml/data/" + moved, "/developer/xml/data/" + not_utf8,
                                         "/developer/xml/data/" + over_cap, "/developer/xml/feed/eqvol_l.xml"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
}

TEST_F(PublicDataThroughHost, JmaTsunamiFilesAreParsedAndWrittenAgainInKeyOrder) {
    const std::size_t cap = 2 * 1024 * 1024;
    const std::string report = kFourteen + "_" + kFourteen + "_VTSE41_1.json.json";
    const std::string exact = kFourteen + "_" + kFourteen + "_VTSE41_2.json";
    const std::string over = kFourteen + "_" + kFourteen + "_VTSE41_3.json";
    const std::string broken = kFourteen + "_" + kFourteen + "_VTSE41_4.json";
    server_.route("/bosai/tsunami/data/" + report, test::FakeResponse{.body = "{\"b\":1,\n \"a\":2.50}"});
    // The two quotes count towards the limit: cap - 2 letters plus 2 make exactly 2 MiB. The next
    // route has one letter more and is one byte over.
    server_.route("/bosai/tsunami/data/" + exact, test::FakeResponse{.body = '"' + std::string(cap - 2, 't') + '"'});
    server_.route("/bosai/tsunami/data/" + over, test::FakeResponse{.body = '"' + std::string(cap - 1, 't') + '"'});
    server_.route("/bosai/tsunami/data/" + broken, test::FakeResponse{.body = "{\"a\":1,\n\"a\":2}"});
    server_.route("/bosai/tsunami/data/list.json", test::FakeResponse{.status = 302, .body = ""});

    auto result = run({call_line(1, "get_jma_tsunami", {{"file", report}}),
                       call_line(2, "get_jma_tsunami", {{"file", exact}}),
                       call_line(3, "get_jma_tsunami", {{"file", over}}),
                       call_line(4, "get_jma_tsunami", {{"file", broken}}),
                       call_line(5, "get_jma_tsunami", {{"file", "list.json"}}),
                       call_line(6, "get_jma_tsunami", {{"file", kFourteen + "_" + kFourteen + "_VTSE41_1234567.json"}}),
                       call_line(7, "get_jma_tsunami", {{"file", kFourteen + "_" + kFourteen + "_VTSE41_5.json"}})},
                      {{"jma-www", server_.origin()}});

    // The body is parsed and written anew: the keys are sorted, the line break is gone and 2.50
    // has become 2.5.
    EXPECT_EQ(answer_text(result, 1), R"({"id":1,"ok":true,"value":{"a":2.5,"b":1}})");
    EXPECT_EQ(test::answer_for(result, 2)["value"], std::string(cap - 2, 't'));
    EXPECT_EQ(error_of(result, 3), "JMA response too large");
    EXPECT_EQ(error_of(result, 4), "duplicate field `a` at line 2 column 3");
    // The 302 is not reported as an error; its empty body goes to the parser, which stops before
    // the first character. Only the position at the end of the message is compared.
    EXPECT_TRUE(error_of(result, 5).ends_with(" at line 1 column 0")) << error_of(result, 5);
    // Seven digits after VTSE41 are refused, whereas the names with one digit pass.
    EXPECT_EQ(error_of(result, 6), "Invalid JMA tsunami filename");
    EXPECT_EQ(error_of(result, 7), "HTTP status client error (404 Not Found)");
    EXPECT_EQ(server_.request_count("/bosai/tsunami/data/" + report), 1u);
    // Seven calls less the one invalid name.
    EXPECT_EQ(server_.requests().size(), 6u);
}

TEST_F(PublicDataThroughHost, EqLevelSendsTheTimeAndNoCacheAndKeepsItsMemberOrder) {
    // The Last-Modified value contains a no-break space, two bytes outside ASCII. The host reports
    // such a header as null, while the plain Date value is passed on.
    server_.route("/EQLevel.json", test::FakeResponse{.headers = {{"Date", "Mon, 14 Dec 2026 12:00:00 GMT"},
                                                                   {"Last-Modified", "Mon, 14 Dec 2026 11:59:58 \xC2\xA0GMT"}},
                                                      .body = R"({"z":[1.50,2],"a":{"y":true,"b":null}})"});
    // The clock is read before the host starts and again after it has ended, so the time in each
    // request must lie between the two.
    const std::int64_t before = utc_now_ms();
    // Three first calls at once race to fill the process-wide client; each is answered.
    auto result = run({call_line(1, "get_eq_level", json::object()), call_line(2, "get_eq_level", json::object()),
                       call_line(3, "get_eq_level", json::object())},
                      {{"eq-level", server_.origin()}});
    const std::int64_t after = utc_now_ms();

    for (int id = 1; id <= 3; ++id) {
        // Two orders meet here: the outer members keep data, serverDate, lastModified, while the
        // members inside data are sorted, a before z and b before y.
        EXPECT_EQ(answer_text(result, id),
                  "{\"id\":" + std::to_string(id) +
                      R"(,"ok":true,"value":{"data":{"a":{"b":null,"y":true},"z":[1.5,2]},)"
                      R"("serverDate":"Mon, 14 Dec 2026 12:00:00 GMT","lastModified":null}})");
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        ASSERT_NE(request.header("Cache-Control"), nullptr);
        EXPECT_EQ(*request.header("Cache-Control"), "no-cache");
        ASSERT_TRUE(request.target.starts_with("/EQLevel.json?time=")) << request.target;
        // What follows the prefix is read as milliseconds, the unit of utc_now_ms().
        const std::int64_t sent = std::stoll(request.target.substr(std::string("/EQLevel.json?time=").size()));
        EXPECT_GE(sent, before);
        EXPECT_LE(sent, after);
    }
}

TEST_F(PublicDataThroughHost, EqLevelBodiesAreCappedAndStatusErrorsPassThrough) {
    // The reply is chosen by the order in which requests arrive, so the calls must not overlap.
    // That is why this test keeps a session open and waits for each answer instead of handing all
    // lines to run().
    std::atomic<int> calls{0};
    server_.route("/EQLevel.json", [&calls](const test::FakeRequest&) {
        switch (calls++) {
            // 65,534 letters and two quotes make exactly 65,536 bytes, which is accepted. The next
            // case is one byte longer and refused.
            case 0: return test::FakeResponse{.body = '"' + std::string(65536 - 2, 'e') + '"'};
            case 1: return test::FakeResponse{.body = '"' + std::string(65536 - 1, 'e') + '"'};
            default: return test::FakeResponse{.status = 503, .body = "{}"};
        }
    });
    // run() is not used here, so the certificate file has to be added by hand.
    json endpoints = {{"eq-level", server_.origin()}, {"caFile", test::TestCa::instance().ca_file().string()}};
    test::IpcHostSession host(home_.path(),
                              {{"QUORVEL_ENDPOINTS", test::offline_endpoints_file(home_.path(), endpoints).string()}});
    auto ask = [&](int id) {
        host.send(call_line(id, "get_eq_level", json::object()));
        return host.wait_for([id](const json& line) { return line.value("id", 0) == id; }, 30s);
    };
    auto exact = ask(1);
    EXPECT_EQ(exact["value"]["data"], std::string(65536 - 2, 'e'));
    EXPECT_EQ(exact["value"]["serverDate"], nullptr);  // the fake sends no Date
    EXPECT_EQ(ask(2)["error"], "EQLevel response too large");
    EXPECT_EQ(ask(3)["error"], "HTTP status server error (503 Service Unavailable)");
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(PublicDataThroughHost, EewHistorySendsOnlyTheArchivesShapes) {
    // The event id in the path is 32 hex digits in capitals.
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
    server_.route("/api/v1/events/" + hex, test::FakeResponse{.body = "{\"事件\": [1]}"});
    server_.route("/", test::FakeResponse{.body = "root"});
    server_.route("/api/v1/deliveries/12/raw", test::FakeResponse{.status = 301, .headers = {{"Location", "/x"}}});
    // The first two bytes are fine and the third can never occur in UTF-8, so the error points to
    // index 2.
    server_.route("/api/v1/events", test::FakeResponse{.body = "ab\xFF"});
    server_.route("/20240101123456", test::FakeResponse{.status = 204});

    auto history = [](int id, std::string provider, std::string path, std::string query) {
        return call_line(id, "get_eew_history", {{"provider", provider}, {"path", path}, {"query", query}});
    };
    auto result = run({history(1, "china", "events/" + hex, "page=2&size=20"),
                       history(2, "china", "events", std::string(2001, 'q')),
                       history(3, "china", "events/", std::string(2001, 'q')),
                       history(4, "japan", "", ""),
                       history(5, "japan", "202401", "a b"),
                       history(6, "china", "deliveries/12/raw", ""),
                       history(7, "China", "events", ""),
                       history(8, "china", "events", std::string(2000, 'q')),
                       history(9, "japan", kFourteen, "")},
                      {{"eew-history-japan", server_.origin()}, {"eew-history-china", server_.origin()}});

    // The space after the colon survives, because this command returns the body as text and does
    // not parse it.
    EXPECT_EQ(answer_text(result, 1), R"({"id":1,"ok":true,"value":"{\"事件\": [1]}"})");
    EXPECT_EQ(error_of(result, 2), "History query too long");
    // Both the path and the query are wrong here, and the path is reported, so it is checked
    // before the length of the query.
    EXPECT_EQ(error_of(result, 3), "Invalid history path");
    EXPECT_EQ(test::answer_for(result, 4)["value"], "root");
    EXPECT_EQ(error_of(result, 5), "历史 EEW 查询失败（404 Not Found）");
    // A redirect is neither followed nor passed on as a body. It fails with its status, unlike the
    // JMA files above.
    EXPECT_EQ(error_of(result, 6), "历史 EEW 查询失败（301 Moved Permanently）");
    // The provider name is case-sensitive, and an unknown one gets the same message as a bad path.
    EXPECT_EQ(error_of(result, 7), "Invalid history path");
    // A query of 2,000 characters is still sent; the failure comes only from decoding the reply.
    // The query with 2,001 never left the host.
    EXPECT_EQ(error_of(result, 8), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(test::answer_for(result, 9)["value"], "");

    auto targets = request_targets(server_);
    std::sort(targets.begin(), targets.end());
    // An empty query adds no question mark, and the space in "a b" is sent as %20. The three
    // refused calls, 2, 3 and 7, do not appear.
    std::vector<std::string> expected = {"/", "/202401?a%20b", "/20240101123456", "/api/v1/deliveries/12/raw",
                                         "/api/v1/events/" + hex + "?page=2&size=20",
                                         "/api/v1/events?" + std::string(2000, 'q')};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
}

TEST_F(PublicDataThroughHost, SiteAmplificationQueriesBothServices) {
    const std::string usgs_path = "/arcgis/rest/services/eq/vs30_points/MapServer/0/query";
    const std::string jshis_path = "/map/api/sstrct/V4/meshinfo.geojson";
    server_.route(usgs_path, [](const test::FakeRequest& request) {
        // Matches only the call at longitude 0.004, which the host brings to 0 before adding
        // 0.00001. Its reply has 65,535 letters and two quotes, 65,537 bytes in all, one too many.
        if (request.target.find("geometry=%7B%22xmax%22%3A0.00001") != std::string::npos) {
            return test::FakeResponse{.body = '"' + std::string(65536 - 1, 'u') + '"'};
        }
        return test::FakeResponse{.body = R"({"features":[{"attributes":{"slope":0.010,"mosaic":"active"}}],"a":1})"};
    });
    server_.route(jshis_path, [](const test::FakeRequest& request) {
        // "position=" has 9 characters, and the three after it are the whole degrees of longitude.
        // The test uses them to choose a reply, so each call below needs its own degree.
        const auto position = request.target.substr(request.target.find("position=") + 9, 3);
        if (position == "141") return test::FakeResponse{.status = 404, .body = "{}"};
        if (position == "142") return test::FakeResponse{.status = 500};
        if (position == "143") return test::FakeResponse{.body = R"({"status":"Failure"})"};
        if (position == "144") return test::FakeResponse{.body = R"([{"status":"Success"}])"};
        if (position == "145") return test::FakeResponse{.body = R"({"status":1})"};
        return test::FakeResponse{.body = R"({"type":"FeatureCollection","status":"Success","features":[]})"};
    });
    auto site = [](int id, std::string_view command, double longitude, double latitude) {
        return call_line(id, command, {{"longitude", longitude}, {"latitude", latitude}});
    };
    // The second call passes 140 as an integer, and the sent address must show it as 140 without a
    // decimal point. Calls 3 and 4 lie just outside the covered areas.
    auto result = run({site(1, "get_global_site", 139.7041, 35.6),
                       call_line(2, "get_japan_site_amplification", {{"longitude", 140}, {"latitude", 35.25}}),
                       site(3, "get_japan_site_amplification", 121.9999, 35),
                       site(4, "get_global_site", 10, 84.0001),
                       site(5, "get_japan_site_amplification", 141, 35),
                       site(6, "get_japan_site_amplification", 142, 35),
                       site(7, "get_japan_site_amplification", 143, 35),
                       site(8, "get_japan_site_amplification", 144, 35),
                       site(9, "get_japan_site_amplification", 145, 35),
                       site(10, "get_global_site", 0.004, 0)},
                      {{"usgs-vs30", server_.origin()}, {"jshis", server_.origin()}});

    // The service's own members are sorted at every level, and 0.010 is written as 0.01.
    EXPECT_EQ(answer_text(result, 1),
              R"({"id":1,"ok":true,"value":{"a":1,"features":[{"attributes":{"mosaic":"active","slope":0.01}}]}})");
    EXPECT_EQ(answer_text(result, 2),
              R"({"id":2,"ok":true,"value":{"features":[],"status":"Success","type":"FeatureCollection"}})");
    EXPECT_EQ(error_of(result, 3), "Outside J-SHIS coverage");
    EXPECT_EQ(error_of(result, 4), "Outside USGS Vs30 coverage");
    // A 404 from J-SHIS counts as an answer without data and gives null. A 500 is an error
    // instead.
    EXPECT_EQ(answer_text(result, 5), R"({"id":5,"ok":true,"value":null})");
    EXPECT_EQ(error_of(result, 6), "J-SHIS unavailable");
    // A reply is accepted only as an object whose status is the string "Success". The three
    // failures are another word, an array around a good object, and a number as status.
    EXPECT_EQ(error_of(result, 7), "Invalid J-SHIS response");
    EXPECT_EQ(error_of(result, 8), "Invalid J-SHIS response");
    EXPECT_EQ(error_of(result, 9), "Invalid J-SHIS response");
    EXPECT_EQ(error_of(result, 10), "USGS response too large");

    std::vector<std::string> sent;
    for (const auto& target : request_targets(server_)) {
        // Keeps only the calls at 139.7041 and 140, whose full addresses are compared. The other
        // calls are covered by the count at the end.
        if (target.find("139.7") != std::string::npos || target.find("140%2C") != std::string::npos) sent.push_back(target);
    }
    std::sort(sent.begin(), sent.end());
    // The longitude 139.7041 is brought to 139.7, and the box reaches 0.00001 to each side. The
    // long tails such as 139.69998999999999 are what double arithmetic gives, so changing the
    // order of the calculation can change this text.
    const std::vector<std::string> expected = {
        usgs_path + "?f=json&geometry=%7B%22xmax%22%3A139.70001%2C%22xmin%22%3A139.69998999999999%2C%22ymax%22%3A35."
                    "600010000000005%2C%22ymin%22%3A35.59999%7D&geometryType=esriGeometryEnvelope&inSR=4326&"
                    "spatialRel=esriSpatialRelIntersects&outFields=mosaic%2Cslope&returnGeometry=true&outSR=4326",
        jshis_path + "?position=140%2C35.25&epsg=4326&attr=ARV"};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(server_.requests().size(), 8u);  // nothing for the two points outside
}

}  // namespace
}  // namespace quorvel
