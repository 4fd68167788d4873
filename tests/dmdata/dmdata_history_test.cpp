// The telegram history: list queries and their checks, remembering listed
// telegrams, reading bodies from the data host, events and tsunami stations.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_history.hpp"
#include "dmdata/request_fixture.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds one list item in the form the history accepts. Tests damage a single field of a copy to
// see that item dropped. The fixed receivedTime comes back in the answers as receivedAt, so
// changing it here breaks the expected texts below.
json listed_telegram(int n, const std::string& format = "xml", const std::string& type = "VXSE45") {
    return json{{"id", test::dmdata_telegram_id(n)},
                {"classification", "telegram.earthquake"},
                {"head", {{"type", type}, {"test", false}}},
                {"xmlReport", {{"control", {{"status", "通常"}}}}},
                {"format", format},
                {"receivedTime", "2026-12-14T07:30:06.250Z"}};
}

// Two fake hosts stand behind these tests: rest answers the telegram list, data answers the
// bodies. Both handlers look at the fields when a request arrives, so a test can change the
// listing or add bodies between runs.
struct HistoryFixture : test::DmdataRequestFixture {
    HistoryFixture() {
        store_key();
        rest.route("/v2/telegram", [this](const test::FakeRequest& request) {
            std::lock_guard lock(mutex);
            targets.push_back(request.target);
            json extra = json::object();
            // The field is left out entirely when no token is set, which is how a last page looks.
            if (next_token) extra["nextToken"] = *next_token;
            return test::FakeResponse{.body = test::dmdata_list_body(listing, extra)};
        });
        // "/v1/" is four characters, so substr(4) leaves the telegram id as the key. An id without
        // a prepared body gets a 404.
        data.route_prefix("/v1/", [this](const test::FakeRequest& request) {
            std::lock_guard lock(mutex);
            auto found = bodies.find(request.path.substr(4));
            if (found == bodies.end()) return test::FakeResponse{.status = 404};
            return test::FakeResponse{.body = found->second};
        });
    }
    // Gives the raw target with its query, so percent encoding and parameter order can be
    // compared. It is empty before the first list request.
    std::string last_target() {
        std::lock_guard lock(mutex);
        return targets.empty() ? "" : targets.back();
    }
    // Replaces the listing and runs history_list, which makes these telegrams readable. A failed
    // ASSERT leaves only this helper, so the calling test carries on after it.
    void list(const json& items) {
        {
            // The lock must end before run, because the list handler takes the same mutex and the
            // run would otherwise wait for it.
            std::lock_guard lock(mutex);
            listing = items;
        }
        ASSERT_TRUE(run("history_list")) << "listing";
    }
    // Counts the requests for one body at the data host. Tests use it to tell a read answered from
    // memory from one that was fetched.
    std::size_t reads_of(int n) { return data.request_count("/v1/" + test::dmdata_telegram_id(n)); }

    // Guards the four fields below while handlers answer requests.
    std::mutex mutex;
    json listing = json::array();
    std::optional<std::string> next_token;
    // Targets of the telegram list only, in order of arrival; event and station routes do not add
    // to it.
    std::vector<std::string> targets;
    std::map<std::string, std::string> bodies;
};

// Compares whole targets, so the order of the parameters is fixed as well as their values.
TEST(DmdataHistory, TelegramListQueryIsExact) {
    HistoryFixture f;
    f.next_token = "cursor/2+";
    auto answer = f.run("history_list", json{{"start", "2024-03-01"}, {"end", "2024-03-02"}});
    ASSERT_TRUE(answer) << answer.error();
    // Each date becomes midnight and the two are joined by an encoded "~" (%7E), so the range ends
    // at 00:00 of the end date.
    EXPECT_EQ(f.last_target(),
              "/v2/telegram?limit=20&datetime=2024-03-01T00%3A00%3A00%7E2024-03-02T00%3A00%3A00"
              "&classification=telegram.earthquake&formatMode=raw&xmlReport=true");
    // The token is handed out unencoded; encoding happens only when it is put into a query.
    EXPECT_EQ((*answer)["nextToken"], "cursor/2+");

    // An empty start and end together mean no range, so datetime disappears from the query. In the
    // cursor "/" becomes %2F and "+" becomes %2B, since a bare "+" in a query is often read as a
    // space.
    ASSERT_TRUE(f.run("history_list", json{{"type", "VXSE43"}, {"cursorToken", "cursor/2+"}, {"start", ""}, {"end", ""}}));
    EXPECT_EQ(f.last_target(),
              "/v2/telegram?limit=20&classification=telegram.earthquake&formatMode=raw&xmlReport=true"
              "&type=VXSE43&cursorToken=cursor%2F2%2B");
    EXPECT_EQ(*f.rest.requests().back().header("Authorization"), "Basic YWJjZGVmZ2g6");
}

TEST(DmdataHistory, InputChecksComeBeforeAnyRequest) {
    HistoryFixture f;
    struct Case {
        json input;
        std::string error;
    };
    // Each row breaks one rule. A range needs both dates, the end must be later than the start,
    // and 2024-03-01 to 2024-04-02 is 32 days, one too many. 2024-02-30 has the right form but is
    // no calendar day. Types of five and seven characters and one in lower case fail, as does a
    // cursor of 4097 bytes.
    const std::vector<Case> cases = {
        {{{"start", "2024-3-01"}, {"end", "2024-03-02"}}, "invalid_date_range"},
        {{{"start", "2024-03-01"}, {"end", ""}}, "invalid_date_range"},
        {{{"start", "2024-03-01"}}, "invalid_date_range"},
        {{{"start", "2024-03-01"}, {"end", "2024-03-01"}}, "invalid_date_range"},
        {{{"start", "2024-03-02"}, {"end", "2024-03-01"}}, "invalid_date_range"},
        {{{"start", "2024-03-01"}, {"end", "2024-04-02"}}, "invalid_date_range"},
        {{{"start", "2024-02-30"}, {"end", "2024-03-02"}}, "invalid_date_range"},
        {{{"start", "2024-03-01 "}, {"end", "2024-03-02"}}, "invalid_date_range"},
        {{{"start", 20240301}, {"end", "2024-03-02"}}, "invalid_date_range"},
        {{{"type", "vxse43"}}, "invalid_type"},
        {{{"type", "VXSE4"}}, "invalid_type"},
        {{{"type", "VXSE430"}}, "invalid_type"},
        {{{"cursorToken", std::string(4097, 'c')}}, "invalid_cursor"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error_of("history_list", c.input), c.error) << c.input.dump();
    // This event id has 13 digits; the one accepted further down has 14.
    EXPECT_EQ(f.error_of("history_event", json{{"eventId", "2024030112345"}}), "invalid_event_id");
    // The first id is one character short at 95. The next has 96 characters, but its "g" is not a
    // hex digit.
    EXPECT_EQ(f.error_of("history_read", json{{"id", std::string(95, 'a')}}), "invalid_telegram_id");
    EXPECT_EQ(f.error_of("history_read", json{{"id", std::string(95, 'a') + "g"}}), "invalid_telegram_id");
    // Must stay ahead of the accepted inputs, which do send requests.
    EXPECT_EQ(f.rest.requests().size(), 0u);

    // Accepted edges: 31 days (over a leap day), a cursor of 4096 bytes, and with
    // the event kind a bad type and cursor are not looked at.
    EXPECT_TRUE(f.run("history_list", json{{"start", "2024-02-01"}, {"end", "2024-03-03"}}));
    EXPECT_TRUE(f.run("history_list", json{{"cursorToken", std::string(4096, 'c')}}));
    f.rest.route("/v2/gd/eew", test::FakeResponse{.body = test::dmdata_list_body(json::array())});
    EXPECT_TRUE(f.run("history_list", json{{"kind", "eew"}, {"type", "bad"}, {"cursorToken", std::string(5000, 'c')}}));
    // Neither the type nor the cursor reaches the event query, which has just its own limit.
    EXPECT_EQ(f.rest.requests().back().target, "/v2/gd/eew?limit=100");
}

// A body can be read only if its id came through a listing. A successful read is then kept and
// answered from memory, while a failed one is not.
TEST(DmdataHistory, ListedTelegramsAreReadOnceAndUnlistedOnesNeedARefresh) {
    HistoryFixture f;
    // Three items each get one unusable field: a short id, a classification that is not accepted,
    // and an unknown format. They are dropped singly and do not fail the listing.
    json bad_id = listed_telegram(3);
    bad_id["id"] = std::string(95, 'a');
    json bad_classification = listed_telegram(4);
    bad_classification["classification"] = "weather.warning";
    json bad_format = listed_telegram(5);
    bad_format["format"] = "pdf";
    f.bodies[test::dmdata_telegram_id(1)] = "<Report>一</Report>";
    // The explicit length is needed because the first byte is zero; without it the string would
    // end up empty.
    f.bodies[test::dmdata_telegram_id(2)] = std::string("\x00\xff\x10", 3);
    // These bytes are not valid UTF-8, yet the telegram is listed as xml, so the failure shows up
    // only when the body is read.
    f.bodies[test::dmdata_telegram_id(6)] = "\xff\xfe not text";
    {
        std::lock_guard lock(f.mutex);
        f.listing = json::array({listed_telegram(1), listed_telegram(2, "binary"), bad_id, bad_classification,
                                 bad_format, listed_telegram(6)});
    }
    auto listed = f.run("history_list");
    ASSERT_TRUE(listed);
    // Six items went in; 1, 2 and 6 remain.
    ASSERT_EQ((*listed)["items"].size(), 3u);
    // The whole item is compared, so an extra field passed through from the host would be noticed.
    // The json library writes object keys in sorted order.
    EXPECT_EQ((*listed)["items"][0].dump(),
              R"({"classification":"telegram.earthquake","format":"xml","head":{"test":false,"type":"VXSE45"},"id":")" +
                  test::dmdata_telegram_id(1) +
                  R"(","receivedAt":"2026-12-14T07:30:06.250Z","xmlReport":{"control":{"status":"通常"}}})");

    const json read_1{{"id", test::dmdata_telegram_id(1)}};
    auto first = f.run("history_read", read_1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["body"], "<Report>一</Report>");
    EXPECT_EQ((*first)["historical"], true);
    EXPECT_FALSE(first->contains("warning"));
    auto second = f.run("history_read", read_1);
    ASSERT_TRUE(second);
    // The repeated answer is identical, and the single request counted next shows that it did not
    // come from the host again.
    EXPECT_EQ(second->dump(), first->dump());
    EXPECT_EQ(f.reads_of(1), 1u);
    EXPECT_EQ(*f.data.requests().back().header("Authorization"), "Basic YWJjZGVmZ2g6");

    auto binary = f.run("history_read", json{{"id", test::dmdata_telegram_id(2)}});
    ASSERT_TRUE(binary);
    // A binary body is returned as base64: the bytes 00 ff 10 split into the six-bit values 0, 15,
    // 60 and 16, which are written A, P, 8 and Q.
    EXPECT_EQ((*binary)["body"], "AP8Q");
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(6)}}), "invalid_encoding");
    // Telegram 3's own id never appeared in the listing, because its item carried the short one.
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(3)}}), "history_refresh_required");
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(6)}}), "invalid_encoding");
    // Both failed reads of telegram 6 went to the data host, so an encoding error is not
    // remembered.
    EXPECT_EQ(f.reads_of(6), 2u);
}

// Reading an old warning must not make it look current: the answer has the parsed record, but the
// live map store stays empty.
TEST(DmdataHistory, AnEarlyWarningTelegramCarriesItsRecordButNeverReachesTheMap) {
    HistoryFixture f;
    const std::string xml = test::eew_telegram_xml(test::EewTelegram{});
    f.bodies[test::dmdata_telegram_id(1)] = xml;
    f.list(json::array({listed_telegram(1)}));
    auto read = f.run("history_read", json{{"id", test::dmdata_telegram_id(1)}});
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->contains("warning"));
    EXPECT_EQ((*read)["warning"]["source"]["id"], "dmdata-eew");
    // The same instant as the listing's receivedTime, written with an offset in place of "Z".
    EXPECT_EQ((*read)["warning"]["receivedAt"], "2026-12-14T07:30:06.250+00:00");
    // Starts at 1 so that the check for 0 also fails if the callback is never run.
    std::size_t records = 1;
    feeds::with_map_eew_store(*f.host.hub, [&](feeds::MapEewStore& store) { records = store.record_count(); });
    EXPECT_EQ(records, 0u);
}

TEST(DmdataHistory, RememberedTelegramsAreTheLatest200AndReadsTheLatest8) {
    HistoryFixture f;
    json first_page = json::array();
    for (int n = 0; n < 200; ++n) first_page.push_back(listed_telegram(n));
    f.list(first_page);
    // Listing telegram 0 again moves it to the newest end, so 1 falls out first.
    f.list(json::array({listed_telegram(0), listed_telegram(200)}));
    // Every telegram gets a body, so the refusal of 1 can come only from its id being forgotten
    // and not from a 404.
    for (int n = 0; n <= 200; ++n) f.bodies[test::dmdata_telegram_id(n)] = "<r/>";
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(1)}}), "history_refresh_required");
    for (int n : {0, 2, 3, 4, 5, 6, 7, 8, 9}) ASSERT_TRUE(f.run("history_read", json{{"id", test::dmdata_telegram_id(n)}}));
    // Nine reads: the first fell out of memory and is fetched again; the others are not.
    ASSERT_TRUE(f.run("history_read", json{{"id", test::dmdata_telegram_id(0)}}));
    EXPECT_EQ(f.reads_of(0), 2u);
    ASSERT_TRUE(f.run("history_read", json{{"id", test::dmdata_telegram_id(9)}}));
    EXPECT_EQ(f.reads_of(9), 1u);
}

// Two bodies of 12 MiB make 24 MiB and are kept; a third would make 36 MiB, so the oldest goes
// although the limit of eight reads is far off. The reads are stored directly, without a host.
TEST(DmdataHistory, ReadsAreBoundedByTheirBodyBytes) {
    test::DmdataRequestFixture f;
    const std::string body(12 * 1024 * 1024, 'x');
    for (int n = 0; n < 3; ++n)
        remember_history_read(*f.state, json{{"id", test::dmdata_telegram_id(n)}, {"body", body}});
    std::lock_guard lock(f.state->lock);
    ASSERT_EQ(f.state->inner.history_reads.size(), 2u);
    // The front is the oldest entry, and read 0 has been dropped from there.
    EXPECT_EQ(f.state->inner.history_reads.front().id, test::dmdata_telegram_id(1));
}

// 16 MiB is 16 * 1024 * 1024 = 16,777,216 bytes. A body of exactly that size passes, and one byte
// more fails the read with no shortened text returned.
TEST(DmdataHistory, TelegramBodiesAreLimitedTo16MiB) {
    HistoryFixture f;
    f.bodies[test::dmdata_telegram_id(1)] = std::string(16'777'216, 'a');
    f.bodies[test::dmdata_telegram_id(2)] = std::string(16'777'217, 'a');
    f.list(json::array({listed_telegram(1), listed_telegram(2)}));
    auto exact = f.run("history_read", json{{"id", test::dmdata_telegram_id(1)}});
    ASSERT_TRUE(exact) << exact.error();
    // get_ref looks at the string in place and avoids copying 16 MiB.
    EXPECT_EQ((*exact)["body"].get_ref<const std::string&>().size(), 16'777'216u);
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(2)}}), "response_too_large");
}

// Follows the second way to a readable telegram: the event list gives event ids, opening an event
// gives its telegrams, and only that second step makes them readable.
TEST(DmdataHistory, EventTelegramsBecomeReadable) {
    HistoryFixture f;
    json event_telegram = listed_telegram(9);
    // Telegrams inside an event carry their id as originalId, so the item is reshaped from the
    // list form.
    event_telegram.erase("id");
    event_telegram["originalId"] = test::dmdata_telegram_id(9);
    event_telegram["format"] = "json";  // the event form always says "xml"
    // The second event has an id of 13 digits and is left out of the answer, which therefore holds
    // one item.
    f.rest.route("/v2/gd/eew", test::FakeResponse{.body = test::dmdata_list_body(json::array(
                                                      {{{"eventId", "20261214162955"}, {"serial", "1"},
                                                        {"dateTime", "2026-12-14T16:30:05+09:00"}, {"isCanceled", false},
                                                        {"earthquake", {{"hypocenter", {{"name", "東京湾"}}}}},
                                                        {"text", nullptr}},
                                                       {{"eventId", "2026121416295"}}}))});
    f.rest.route("/v2/gd/eew/20261214162955",
                 test::FakeResponse{.body = test::dmdata_list_body(json::array(
                     {{{"serial", "1"}, {"dateTime", "2026-12-14T16:30:05+09:00"}, {"telegrams", {event_telegram}}},
                      {{"serial", "2"}}}))});
    auto events = f.run("history_list", json{{"kind", "eew"}});
    ASSERT_TRUE(events) << events.error();
    // The answer flattens the event: isCanceled becomes cancelled, dateTime becomes issuedAt, and
    // the hypocenter's name becomes place.
    EXPECT_EQ(events->dump(),
              R"({"items":[{"cancelled":false,"eventId":"20261214162955","issuedAt":"2026-12-14T16:30:05+09:00",)"
              R"("place":"東京湾","serial":"1","text":null}],"nextToken":null})");
    // Listing events alone does not make their telegrams known.
    EXPECT_EQ(f.error_of("history_read", json{{"id", test::dmdata_telegram_id(9)}}), "history_refresh_required");

    auto event = f.run("history_event", json{{"eventId", "20261214162955"}});
    ASSERT_TRUE(event) << event.error();
    // Both revisions are counted, although the second has no telegrams and so adds no item.
    EXPECT_EQ((*event)["revisionCount"], 2);
    EXPECT_EQ((*event)["nextToken"], nullptr);
    ASSERT_EQ((*event)["items"].size(), 1u);
    EXPECT_EQ((*event)["items"][0]["format"], "xml");
    // Serial and issue time come from the revision around the telegram, which has neither itself.
    EXPECT_EQ((*event)["items"][0]["serial"], "1");
    EXPECT_EQ((*event)["items"][0]["issuedAt"], "2026-12-14T16:30:05+09:00");
    f.bodies[test::dmdata_telegram_id(9)] = "<r/>";
    EXPECT_TRUE(f.run("history_read", json{{"id", test::dmdata_telegram_id(9)}}));
}

// Coordinates and status are passed as json so that a test can give numbers, text or null.
json station(const json& latitude, const json& longitude = 139.5, const json& status = "active") {
    return json{{"code", "1001"}, {"name", "東京"}, {"status", status}, {"latitude", latitude}, {"longitude", longitude}};
}

// Unlike the telegram list, one bad station rejects the whole answer, so no caller gets a list
// with gaps.
TEST(DmdataHistory, TsunamiStationsAreCheckedWhole) {
    HistoryFixture f;
    // Sets the route anew and asks again, so each call is judged on its own items and change time.
    auto answer_for = [&](const json& items, const json& change_time = "2026-01-01T00:00:00+09:00") {
        f.rest.route("/v2/parameter/tsunami/station",
                     test::FakeResponse{.body = test::dmdata_list_body(items, json{{"changeTime", change_time}})});
        return f.run("tsunami_stations");
    };
    // Coordinates may be numbers or numeric text, the limits -90, -180 and 180 are included, and
    // "+1e1" is read as 10. A status that is not text becomes null and does not fail the station.
    auto good = answer_for(json::array({station("35.5"), station(-90, "-180", 7), station("+1e1", 180.0)}));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->dump(),
              R"({"changeTime":"2026-01-01T00:00:00+09:00","items":[)"
              R"({"code":"1001","latitude":35.5,"longitude":139.5,"name":"東京","status":"active"},)"
              R"({"code":"1001","latitude":-90.0,"longitude":-180.0,"name":"東京","status":null},)"
              R"({"code":"1001","latitude":10.0,"longitude":180.0,"name":"東京","status":"active"}]})");

    // One value is just past 90, one is too large for a double, and the others are not finite or
    // not plain numbers. Even a leading space or a decimal comma is refused.
    for (const json& latitude : {json(90.5), json("NaN"), json("inf"), json("1e999"), json(" 35"), json("0x10"),
                                 json("35,5"), json(""), json(nullptr)}) {
        auto bad = answer_for(json::array({station(latitude)}));
        ASSERT_FALSE(bad) << latitude.dump();
        EXPECT_EQ(bad.error(), "invalid_response") << latitude.dump();
    }
    // The change time is checked even when there are no stations.
    EXPECT_FALSE(answer_for(json::array(), "yesterday"));
    json no_code = station(35);
    no_code.erase("code");
    EXPECT_FALSE(answer_for(json::array({no_code})));

    // 2000 stations are accepted; the 2001st fails the answer and is not just cut off.
    json many = json::array();
    for (int n = 0; n < 2000; ++n) many.push_back(station(35));
    auto limit = answer_for(many);
    ASSERT_TRUE(limit) << limit.error();
    EXPECT_EQ((*limit)["items"].size(), 2000u);
    many.push_back(station(35));
    auto over = answer_for(many);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "invalid_response");
}

}  // namespace
}  // namespace quorvel::dmdata
