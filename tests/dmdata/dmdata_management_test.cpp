// Contracts and sockets: "usage" against a fake REST host (both lists, paging,
// pauses, the deadline) and "close_socket".

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_management.hpp"
#include "dmdata/request_fixture.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The id is json because the host may send text or a number. The app name can be varied to tell
// two entries with the same id apart.
json open_socket(const json& id, const std::string& app = "QuorvelWeather") {
    return json{{"id", id},
                {"appName", app},
                {"classifications", {"eew.forecast"}},
                {"status", "open"},
                {"server", "ws001"},
                {"start", "2026-12-14T07:00:00Z"},
                {"ping", nullptr}};
}

// Serves the socket list as pages; page n (0-based) hands out the next token.
struct SocketPages {
    std::vector<json> items;                 // per page
    std::vector<std::optional<std::string>> tokens;  // nextToken per page
    std::mutex mutex;
    // One entry for each request, used both to number the pages and to measure the pauses between
    // them.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<std::string> targets;

    // The page is chosen by how many requests came before, not by the cursor, so tests must check
    // the cursor through targets. The count is never reset: a second usage run on the same fixture
    // continues after the pages already served.
    test::FakeResponse answer(const test::FakeRequest& request) {
        std::lock_guard lock(mutex);
        const std::size_t page = arrivals.size();
        arrivals.push_back(std::chrono::steady_clock::now());
        targets.push_back(request.target);
        // Only items is checked for length, so tokens needs an entry for each page.
        if (request.method != "GET" || page >= items.size()) return {.status = 404};
        json extra = json::object();
        // An empty string is still sent as a token, unlike nullopt, which leaves the field out.
        if (tokens[page]) extra["nextToken"] = *tokens[page];
        return {.body = test::dmdata_list_body(items[page], extra)};
    }
};

// Pages are looked up when a request arrives, so tests fill them after construction. The contract
// list has no route until contracts is called or the test sets one.
struct UsageFixture : test::DmdataRequestFixture {
    UsageFixture() {
        store_key();
        rest.route("/v2/socket", [this](const test::FakeRequest& request) { return pages.answer(request); });
    }
    void contracts(const json& items) { rest.route("/v2/contract", test::FakeResponse{.body = test::dmdata_list_body(items)}); }
    SocketPages pages;
};

// The plan is json so that it can also be null, as the host may send it.
json contract(std::uint64_t counts, bool valid, const json& plan = "plan") {
    return json{{"classification", "socket.start"}, {"planName", plan}, {"isValid", valid}, {"connectionCounts", counts}};
}

// Follows one complete run: contracts are summed, sockets from two pages are merged, and their ids
// are remembered for close_socket.
TEST(DmdataUsage, ContractsGiveTheConnectionLimitAndSocketsAreListedOnce) {
    UsageFixture f;
    // Only valid contracts count towards the limit: 2 + 3 = 5, without the 10.
    f.contracts(json::array({contract(2, true), contract(3, true, nullptr), contract(10, false)}));
    json closed = open_socket("99");
    closed["status"] = "closed";
    // Five entries become three: the closed one is dropped, and so is the second "1". The
    // differing app name shows below that the first copy is kept.
    f.pages.items = {json::array({open_socket("1"), open_socket(12345), closed}),
                     json::array({open_socket("1", "Other"), open_socket("2")})};
    f.pages.tokens = {"next-1", std::nullopt};
    auto answer = f.run("usage");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["connectionLimit"], 5);
    EXPECT_EQ((*answer)["contractsError"], nullptr);
    EXPECT_EQ((*answer)["socketsError"], nullptr);
    // A null plan name is returned as empty text.
    EXPECT_EQ((*answer)["contracts"][1].dump(),
              R"({"classification":"socket.start","connectionCounts":3,"isValid":true,"planName":""})");
    ASSERT_EQ((*answer)["sockets"].size(), 3u);
    EXPECT_EQ((*answer)["sockets"][0].dump(),
              R"({"appName":"QuorvelWeather","classifications":["eew.forecast"],"id":"1","ping":null,)"
              R"("server":"ws001","start":"2026-12-14T07:00:00Z","status":"open"})");
    // The numeric id comes back as text, the form in which ids are compared and remembered.
    EXPECT_EQ((*answer)["sockets"][1]["id"], "12345");
    EXPECT_EQ((*answer)["sockets"][2]["id"], "2");
    EXPECT_TRUE(parse_rfc3339_ms((*answer)["updatedAt"].get<std::string>()));
    ASSERT_EQ(f.pages.targets.size(), 2u);
    EXPECT_EQ(f.pages.targets[0], "/v2/socket?status=open&limit=100");
    EXPECT_EQ(f.pages.targets[1], "/v2/socket?status=open&limit=100&cursorToken=next-1");
    std::lock_guard lock(f.state->lock);
    // Only the listed sockets are remembered, so the closed "99" cannot be passed to close_socket.
    EXPECT_EQ(f.state->inner.known_socket_ids, (std::set<std::string>{"1", "12345", "2"}));
}

// Each page, even the last, names a further one. After ten pages the run stops without asking for
// the eleventh and reports the list as incomplete.
TEST(DmdataUsage, ElevenPagesAreTooManyAndPagesArePaced) {
    UsageFixture f;
    f.contracts(json::array());
    for (int page = 0; page < 11; ++page) {
        f.pages.items.push_back(json::array({open_socket(std::to_string(page))}));
        f.pages.tokens.push_back("token-" + std::to_string(page));
    }
    auto answer = f.run("usage");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["socketsError"], "incomplete_list");
    // Null and not the ten sockets already read, so a partial list is not taken for a full one.
    EXPECT_EQ((*answer)["sockets"], nullptr);
    EXPECT_EQ((*answer)["contracts"], json::array());
    // No contracts gives a limit of 0; null is kept for a limit that could not be worked out.
    EXPECT_EQ((*answer)["connectionLimit"], 0);
    ASSERT_EQ(f.pages.arrivals.size(), 10u);
    // Ten pages have nine gaps of at least 550 ms, so this test takes about five seconds or more.
    for (std::size_t i = 1; i < f.pages.arrivals.size(); ++i)
        EXPECT_GE(f.pages.arrivals[i] - f.pages.arrivals[i - 1], 550ms) << i;
    std::lock_guard lock(f.state->lock);
    // An incomplete list leaves no ids behind.
    EXPECT_TRUE(f.state->inner.known_socket_ids.empty());
}

// A fault in one list is reported in that list's error field, while the command succeeds and the
// other list is still delivered.
TEST(DmdataUsage, EachListFailsOnItsOwn) {
    struct Case {
        std::string name;
        json contracts;
        std::vector<json> pages;
        std::vector<std::optional<std::string>> tokens;
        // Null in these two fields means that no error is expected for that list.
        json contracts_error;
        json sockets_error;
    };
    const std::string long_token(4097, 't');
    // One bad contract spoils the list even after a good one. With the tokens a, b, a the third
    // page points back to one already fetched, which would go round for ever, so it is an error.
    // An empty token simply ends the list.
    const std::vector<Case> cases = {
        {"negative count", json::array({contract(1, true), {{"classification", "a"}, {"isValid", true}, {"connectionCounts", -1}}}),
         {json::array()}, {std::nullopt}, "invalid_response", nullptr},
        {"fractional count", json::array({{{"classification", "a"}, {"isValid", true}, {"connectionCounts", 1.5}}}),
         {json::array()}, {std::nullopt}, "invalid_response", nullptr},
        {"21-digit socket id", json::array(), {json::array({open_socket("123456789012345678901")})}, {std::nullopt},
         nullptr, "invalid_socket_id"},
        {"classification not text", json::array(),
         {json::array({json{{"id", "1"}, {"status", "open"}, {"classifications", {1}}}})}, {std::nullopt}, nullptr,
         "invalid_response"},
        {"repeated token", json::array(), {json::array(), json::array(), json::array()}, {"a", "b", "a"}, nullptr,
         "invalid_response"},
        {"token too long", json::array(), {json::array()}, {long_token}, nullptr, "invalid_response"},
        {"empty token ends", json::array(), {json::array()}, {std::string()}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, because the page counter runs on.
        UsageFixture f;
        f.contracts(c.contracts);
        f.pages.items = c.pages;
        f.pages.tokens = c.tokens;
        auto answer = f.run("usage");
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ((*answer)["contractsError"], c.contracts_error) << c.name;
        EXPECT_EQ((*answer)["socketsError"], c.sockets_error) << c.name;
        // Exactly one of the list and its error is null; the same holds for the sockets below, and
        // the limit follows the contracts.
        EXPECT_EQ((*answer)["contracts"].is_null(), !c.contracts_error.is_null()) << c.name;
        EXPECT_EQ((*answer)["connectionLimit"].is_null(), !c.contracts_error.is_null()) << c.name;
        EXPECT_EQ((*answer)["sockets"].is_null(), !c.sockets_error.is_null()) << c.name;
    }
}

// An invalid contract is skipped before adding, so the 5 cannot overflow the largest value. With a
// valid 1 the sum would wrap to 0, a false limit, hence no value.
TEST(DmdataUsage, ConnectionLimitIsNullWhenTheSumOverflows) {
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(dmdata_connection_limit({{"a", "", true, big}, {"b", "", false, 5}}), big);
    EXPECT_EQ(dmdata_connection_limit({{"a", "", true, big}, {"b", "", true, 1}}), std::nullopt);
}

// The deadline covers the whole command: when it passes, usage itself fails and does not return an
// answer with an error per list.
TEST(DmdataUsage, PassedDeadlineFailsAndKeepsTheKnownSockets) {
    UsageFixture f;
    f.settings.usage_deadline = 1500ms;
    {
        std::lock_guard lock(f.state->lock);
        // Put there by hand as the result of an earlier run; a failed run must not clear it.
        f.state->inner.known_socket_ids = {"7"};
    }
    f.rest.route("/v2/contract", test::FakeResponse{.body = test::dmdata_list_body(json::array()), .delay = 5s});
    f.pages.items = {json::array({open_socket("1")})};
    f.pages.tokens = {std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(f.error_of("usage"), "network");
    // The contract answer is held back for 5 s, so finishing within 4 s shows that the wait was
    // cut off near the 1.5 s deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    std::lock_guard lock(f.state->lock);
    EXPECT_EQ(f.state->inner.known_socket_ids, (std::set<std::string>{"7"}));
}

TEST(DmdataUsage, SocketIdsAreOneToTwentyDigits) {
    // The largest unsigned 64-bit number has exactly 20 digits and is accepted.
    for (const json& good : {json("0"), json("18446744073709551615"), json(12345), json(0)})
        EXPECT_TRUE(read_socket_id_field(good)) << good.dump();
    // Signs, spaces, fractions, booleans and null are refused, as is text of 21 digits.
    for (const json& bad : {json(""), json("12a"), json("+1"), json(-1), json(1.5), json(true), json(),
                            json("123456789012345678901"), json(" 1")})
        EXPECT_FALSE(read_socket_id_field(bad)) << bad.dump();
}

// close_socket -------------------------------------------------------------------

struct CloseFixture : UsageFixture {
    // Lists two open sockets on a single page, so one usage run makes both "11" and "22" closable.
    CloseFixture() {
        contracts(json::array());
        pages.items = {json::array({open_socket("11"), open_socket("22")})};
        pages.tokens = {std::nullopt};
        // Records each request before answering, so failed deletions are kept as well. The status
        // is read at that moment and can be changed between calls.
        rest.route_prefix("/v2/socket/", [this](const test::FakeRequest& request) {
            std::lock_guard lock(deletions_lock);
            deletions.push_back(request.method + " " + request.path);
            return test::FakeResponse{.status = delete_status, .body = "{}"};
        });
    }
    std::mutex deletions_lock;
    std::vector<std::string> deletions;
    int delete_status = 204;
};

TEST(DmdataCloseSocket, OnlyListedSocketsAreClosedAndNotFoundCountsAsClosed) {
    CloseFixture f;
    // No usage run has happened yet, so even a well-formed id is unknown.
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", "11"}}), "refresh_required");
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", "1x"}}), "invalid_socket_id");
    // Input that is not an object is treated like a missing id.
    EXPECT_EQ(f.error_of("close_socket", json::array()), "invalid_socket_id");
    ASSERT_TRUE(f.run("usage"));

    // A 404 means that the socket is already gone, which is what the caller wanted.
    f.delete_status = 404;
    // The number 11 matches the listed text "11", since both go through the same text form.
    auto closed = f.run("close_socket", json{{"socketId", 11}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["reports"], nullptr);
    // A closed socket is forgotten, so closing it again needs a new list.
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", "11"}}), "refresh_required");

    f.delete_status = 500;
    // After a server error the id stays known, which lets the next call try again without a
    // refresh.
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", "22"}}), "http_500");
    f.delete_status = 200;
    EXPECT_TRUE(f.run("close_socket", json{{"socketId", "22"}}));
    // Three requests for seven calls: the refused ones never reached the host.
    EXPECT_EQ(f.deletions, (std::vector<std::string>{"DELETE /v2/socket/11", "DELETE /v2/socket/22",
                                                     "DELETE /v2/socket/22"}));
}

// Closing the session's own socket also has to turn the stored setting off, whatever the host
// answers to the delete.
TEST(DmdataCloseSocket, ClosingTheOwnSocketSwitchesTheSessionOffEvenWhenTheDeleteFails) {
    CloseFixture f;
    ASSERT_TRUE(f.run("connect", json::parse(R"({"config":{"enabled":true,"region":"auto","classifications":["eew.forecast"]}})")));
    // Needed so that "22" is known; otherwise the close would stop at refresh_required.
    ASSERT_TRUE(f.run("usage"));
    {
        std::lock_guard lock(f.state->lock);
        // Makes "22" the session's own socket without opening a real connection.
        f.state->inner.socket_id = "22";
        f.state->inner.status = "connected";
    }
    f.delete_status = 503;
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", "22"}}), "http_503");
    // Only enabled changes; region and classifications are kept for the next connect.
    EXPECT_EQ(test::read_file(f.settings_file()),
              R"({"enabled":false,"region":"auto","classifications":["eew.forecast"]})");
    auto status = f.run("status");
    EXPECT_EQ((*status)["status"], "disconnected");
    EXPECT_EQ((*status)["config"]["enabled"], false);
    EXPECT_EQ((*status)["socketId"], nullptr);
    std::lock_guard lock(f.state->lock);
    // The delete failed, so the id stays known and the close can be repeated.
    EXPECT_TRUE(f.state->inner.known_socket_ids.contains("22"));
}

}  // namespace
}  // namespace quorvel::dmdata
