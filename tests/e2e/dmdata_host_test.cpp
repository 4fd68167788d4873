// The DMDATA client through the whole program: the headless host with its real
// start-up, the service faked on port 443 under its configured names in a
// private network namespace, settings and key where a user's would be.

#include <gtest/gtest.h>

#include "fakes/dmdata_server.hpp"
#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "platform/credential_store.hpp"
#include "platform/scoped_environment.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gives the API name and the socket names separate loopback addresses. Of the socket hosts listed
// by HostFixture, just ws-osaka has an entry here; ws-tokyo and ws001 to ws004 have none.
const std::string kHosts = "127.0.0.1 api.dmdata.test\n127.0.0.2 ws.api.dmdata.test ws-osaka.dmdata.test\n";

// Starts the host against the faked service, with a stored key and, on request, a settings file.
// The constructor's order matters: environment first, then key and settings, then the endpoint
// table, and the host last, so the host finds everything in place when it starts.
struct HostFixture {
    explicit HostFixture(bool with_settings, test::FakeDmdataOptions options = {}) : server(std::move(options)) {
        // The three variables are redirected before the key is written and the host is launched,
        // so paths derived from them point into the temporary home and not at the real user's
        // files.
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        // The key is stored even when with_settings is false. NoSettingsFileSendsNothing depends
        // on this: it shows that a key alone does not open a connection.
        EXPECT_TRUE(platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", "abcdefgh"));
        if (with_settings) {
            std::filesystem::create_directories(home.path() / "config" / "com.quorvel.weather");
            test::write_file(home.path() / "config" / "com.quorvel.weather" / "dmdata.v1.json",
                             R"({"enabled":true,"region":"auto","classifications":["eew.forecast","telegram.earthquake"]})");
        }
        // The endpoint file redirects the API and the socket host list to the test names, and
        // names the test authority's certificate file so that TLS to the fakes can be verified.
        endpoints = test::offline_endpoints_file(
            home.path(), json{{"dmdata-api", "https://api.dmdata.test"},
                              {"dmdata-socket-hosts", json::array({"ws-tokyo.dmdata.test", "ws-osaka.dmdata.test",
                                                                   "ws001.dmdata.test", "ws002.dmdata.test",
                                                                   "ws003.dmdata.test", "ws004.dmdata.test"})},
                              {"caFile", test::TestCa::instance().ca_file().string()}});
        // The host is held in an optional so that its start can wait until this point; a plain
        // member would be constructed before the constructor body had written the files it reads.
        host.emplace(home.path(), std::map<std::string, std::string>{{"QUORVEL_ENDPOINTS", endpoints.string()}});
    }

    // Returns the whole line, so callers still go through "payload", or null when the time runs
    // out. The event name is tested first, so the predicate is not run on command answers or
    // channel messages, which have another shape.
    json wait_event(const std::function<bool(const json&)>& wanted, std::chrono::milliseconds timeout = 30s) {
        return host->wait_for(
            [&](const json& line) { return line.value("event", "") == "quorvel-dmdata" && wanted(line["payload"]); },
            timeout);
    }

    // Members are destroyed in reverse order: the host goes first, while the server, the
    // environment and the temporary directory it uses still exist. Keep host last and home first.
    test::TempDir home;
    test::ScopedEnvironment env;
    test::FakeDmdataServer server;
    std::filesystem::path endpoints;
    std::optional<test::IpcHostSession> host;
};

bool is_status(const json& payload, const std::string& status, const json& error = json()) {
    return test::is_status(payload, status, error);
}

// Builds a data message whose body is the XML compressed with gzip and then encoded as Base64,
// matching the "compression" and "encoding" fields. Tests vary the id to tell a repeated message
// from a new one, or overwrite a field to make the message undecodable.
json gzip_data(const std::string& id, const std::string& xml) {
    return json{{"type", "data"},
                {"version", "2.0"},
                {"classification", "eew.forecast"},
                {"id", id},
                {"passing", json::array()},
                {"head", {{"type", "VXSE45"}, {"author", "気象庁"}, {"test", false}, {"xml", true}}},
                {"xmlReport", nullptr},
                {"format", "xml"},
                {"compression", "gzip"},
                {"encoding", "base64"},
                {"body", base64_encode_standard(test::gzip_compress(xml))}};
}

TEST(DmdataThroughHost, LiveSessionWarningsReachPagesAndTheMap) {
    // The rest of the body runs only when the helper returns true; otherwise the test ends here,
    // before any fixture is built.
    if (!test::run_in_private_network(kHosts)) return;
    HostFixture f(true);
    auto& host = *f.host;
    // The map subscription goes out before any telegram is sent, so that channel 5 can receive the
    // warning checked further down.
    host.send(R"({"id":1,"command":"subscribe_map_feeds","args":{"request":{"consumerId":"map","sources":["eew"]},)"
              R"("onUpdate":"__CHANNEL__:5"}})");
    auto connected = f.wait_event([](const json& p) { return is_status(p, "connected"); });
    ASSERT_FALSE(connected.is_null()) << host.standard_error();
    // Looks back over the lines read so far: a "reconnecting" or any other status before
    // "connected" would mean that the first attempt had not succeeded directly.
    for (const auto& line : host.seen()) {
        if (line.value("event", "") == "quorvel-dmdata" && line["payload"]["kind"] == "status") {
            EXPECT_TRUE(is_status(line["payload"], "connecting") || is_status(line["payload"], "connected"));
        }
    }
    auto requests = f.server.socket_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Basic authentication encodes user name, colon and password. The key is the user name and the
    // password is empty, so "abcdefgh:" becomes YWJjZGVmZ2g6.
    EXPECT_EQ(*requests[0].header("Authorization"), "Basic YWJjZGVmZ2g6");
    const json body = json::parse(requests[0].body);
    // These come from the settings file, in the same order.
    EXPECT_EQ(body["classifications"], json({"eew.forecast", "telegram.earthquake"}));
    EXPECT_EQ(body["test"], "no");
    EXPECT_EQ(body["appName"], "QuorvelWeather");
    EXPECT_EQ(body["formatMode"], "raw");
    EXPECT_EQ(*f.server.socket().handshakes()[0].header("Sec-WebSocket-Protocol"), "dmdata.v2");

    // The pong must carry the ping's own id, here 7. It is also the first text the client sends on
    // the socket, hence the count of 1 and index 0.
    f.server.socket().send_text(R"({"type":"ping","pingId":7})");
    ASSERT_TRUE(f.server.socket().wait_for_received(1, 30s));
    EXPECT_EQ(f.server.socket().received()[0], R"({"type":"pong","pingId":7})");

    test::EewTelegram telegram;
    // The integer division drops the milliseconds, so 1700000000789 becomes 1700000000000 and the
    // report time falls on a whole second.
    telegram.report_date_time = format_rfc3339_ms((utc_now_ms() / 1000) * 1000);
    const std::string xml = test::eew_telegram_xml(telegram);
    f.server.socket().send_text(gzip_data("tg-1", xml).dump());
    auto first = f.wait_event([](const json& p) { return p["kind"] == "data"; });
    ASSERT_FALSE(first.is_null());
    const json& warning = first["payload"]["report"]["warning"];
    EXPECT_EQ(warning["source"]["id"], "dmdata-eew");
    EXPECT_EQ(warning["depthKm"], 10.0);
    EXPECT_EQ(warning["depthCondition"], "very-shallow");
    EXPECT_EQ(warning["maximumIntensity"], "5-");
    // The same telegram must also reach the map subscription. The channel test comes first because
    // event lines have no "message", and is_object comes before value because value throws on
    // anything that is not an object.
    auto envelope = host.wait_for(
        [&](const json& line) {
            return line.contains("channel") && line["message"]["data"]["data"].is_object() &&
                   line["message"]["data"]["data"].value("sourceEventId", "") == telegram.event_id;
        },
        30s);
    ASSERT_FALSE(envelope.is_null());
    EXPECT_EQ(envelope["message"]["source"], "eew");

    // Both messages carry the same id and the same XML as tg-1. The first must give a report
    // without a warning, since that warning was already delivered; the second must give no event
    // at all.
    f.server.socket().send_text(gzip_data("tg-2", xml).dump());
    f.server.socket().send_text(gzip_data("tg-2", xml).dump());
    json none = gzip_data("tg-3", xml);
    // Only the label changes and the body stays gzip data, so the error asserted below comes from
    // the declared compression. The error also serves as the marker after which the data events
    // are counted.
    none["compression"] = "none";
    f.server.socket().send_text(none.dump());
    auto decode_error = f.wait_event([](const json& p) { return p["kind"] == "decodeError"; });
    ASSERT_FALSE(decode_error.is_null());
    // Compares the raw text of the line that wait_event has just returned, which pins the key
    // order and the window name as well. Another wait in between would replace that text.
    EXPECT_EQ(host.last_line_text(),
              R"({"event":"quorvel-dmdata","window":"main","payload":{"error":"unsupported_compression","kind":"decodeError"}})");
    std::vector<json> data;
    for (const auto& line : host.seen()) {
        if (line.value("event", "") == "quorvel-dmdata" && line["payload"]["kind"] == "data") data.push_back(line);
    }
    // Four messages were sent, but only tg-1 and the first tg-2 count: the repeat is dropped and
    // tg-3 ends as a decode error.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1]["payload"]["report"]["id"], "tg-2");
    EXPECT_FALSE(data[1]["payload"]["report"].contains("warning"));
    EXPECT_EQ(host.finish(), 0);
}

// Exit closes the live socket (close frame, then the socket's deletion) rather
// than leaving the service to notice a dead connection.
TEST(DmdataThroughHost, ExitClosesTheOpenSocket) {
    if (!test::run_in_private_network(kHosts)) return;
    HostFixture f(true);
    auto connected = f.wait_event([](const json& p) { return is_status(p, "connected"); });
    ASSERT_FALSE(connected.is_null()) << f.host->standard_error();
    // Establishes that nothing was deleted while the host was running, so the deletion found later
    // must come from its exit.
    EXPECT_TRUE(f.server.deletions().empty());

    EXPECT_EQ(f.host->finish(), 0);
    // The close frame is expected to have arrived by the time the host has exited, so it is read
    // without waiting. The deletion travels as a separate HTTP request and gets up to ten seconds.
    EXPECT_EQ(f.server.socket().close_codes_received().size(), 1u);
    ASSERT_TRUE(f.server.wait_for_deletions(1, 10s));
    EXPECT_EQ(f.server.deletions()[0].path, "/v2/socket/12345");
}

TEST(DmdataThroughHost, NoStartReconnectsAfterTheBackoff) {
    if (!test::run_in_private_network(kHosts)) return;
    test::FakeDmdataOptions options;
    // The fake accepts the socket but leaves out the start message, so the client has to give up
    // on a connection that is open yet silent.
    options.send_start = false;
    HostFixture f(true, options);
    // Waits longer than the default 30 seconds, because the host reports this status only after
    // its own timeout has run out.
    auto timeout = f.wait_event([](const json& p) { return is_status(p, "reconnecting", "heartbeat_timeout"); }, 40s);
    ASSERT_FALSE(timeout.is_null()) << f.host->standard_error();
    // The clock starts when the test reads the status, slightly after the host wrote it, so the
    // measured wait can come out a little shorter than the real backoff.
    const auto failed_at = std::chrono::steady_clock::now();
    // The silent socket must be both closed and deleted at the service, not just abandoned, when
    // the client moves on to a new one.
    ASSERT_TRUE(f.server.wait_for_deletions(1, 10s));
    EXPECT_EQ(f.server.deletions()[0].path, "/v2/socket/12345");
    EXPECT_EQ(f.server.socket().close_codes_received().size(), 1u);
    // The count includes the first connection's request, so 2 means one reconnect. The bounds
    // below catch both an immediate retry and one that is far too late.
    ASSERT_TRUE(f.server.wait_for_socket_requests(2, 30s));
    const auto waited = std::chrono::steady_clock::now() - failed_at;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LE(waited, 10s);
    EXPECT_EQ(f.host->finish(), 0);
}

TEST(DmdataThroughHost, NoSettingsFileSendsNothing) {
    if (!test::run_in_private_network(kHosts)) return;
    HostFixture f(false);
    auto& host = *f.host;
    host.send(R"({"id":1,"command":"get_runtime_info","args":{}})");
    // An answered command proves that the host is up and serving; otherwise the silence checked
    // below could simply mean that it had not started.
    ASSERT_FALSE(host.wait_for([](const json& line) { return line.value("id", 0) == 1; }, 30s).is_null());
    // The absence of traffic cannot be waited for, so the test gives the host a fixed ten seconds
    // in which a connection would have shown up.
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(f.server.rest().requests().size(), 0u);
    EXPECT_EQ(f.server.socket().handshakes().size(), 0u);
    EXPECT_EQ(host.finish(), 0);
}

// The request command through the host: the REST and data hosts faked on
// 127.0.0.1 under the endpoint table, the key and settings in a temporary home.
struct RequestHostFixture {
    // Unlike HostFixture, this writes neither a key nor a settings file: the test begins
    // unconfigured and the "connect" action has to create both. The fake servers are members, so
    // their origins are already known when the endpoint file is written.
    RequestHostFixture() {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        endpoints = test::offline_endpoints_file(home.path(), json{{"dmdata-api", rest.origin()},
                                                                   {"dmdata-data", data.origin()},
                                                                   {"caFile", test::TestCa::instance().ca_file().string()}});
        host.emplace(home.path(), std::map<std::string, std::string>{{"QUORVEL_ENDPOINTS", endpoints.string()}});
    }

    // Sends without waiting, so that a test can have two requests open at once. A null input
    // leaves the "input" field out of the arguments altogether.
    void send(int id, const std::string& window, const std::string& action, const json& input = json()) {
        json call{{"id", id}, {"window", window}, {"command", "dmdata_request"}, {"args", {{"action", action}}}};
        if (!input.is_null()) call["args"]["input"] = input;
        host->send(call.dump());
    }
    // Lines without an id fall back to -1 and so match no request. A timeout gives null.
    json answer(int id) {
        return host->wait_for([id](const json& line) { return line.value("id", -1) == id; }, 60s);
    }
    json call(int id, const std::string& action, const json& input = json(), const std::string& window = "main") {
        send(id, window, action, input);
        return answer(id);
    }
    std::filesystem::path settings_file() const {
        return home.path() / "config" / "com.quorvel.weather" / "dmdata.v1.json";
    }

    test::TempDir home;
    test::ScopedEnvironment env;
    test::FakeHttpServer rest;
    test::FakeHttpServer data;
    std::filesystem::path endpoints;
    std::optional<test::IpcHostSession> host;
};

// For a single digit n the id is 96 characters long: 95 letters and the digit. Ids that differ
// only in the last character check that the whole id is compared.
std::string request_test_telegram_id(int n) { return std::string(95, 'a') + std::to_string(n); }

// One open socket per page, each page pointing at a next one.
json request_test_socket_page(std::vector<std::chrono::steady_clock::time_point>& arrivals) {
    // The caller must hold the lock that guards arrivals. The size after the push is the page
    // number, so the first request gets id "1" and token "page-1". No page leaves the token out,
    // so the list never ends by itself.
    arrivals.push_back(std::chrono::steady_clock::now());
    const std::string n = std::to_string(arrivals.size());
    return json{{"status", "ok"},
                {"items", {{{"id", n}, {"status", "open"}, {"classifications", {"eew.forecast"}}}}},
                {"nextToken", "page-" + n}};
}

TEST(DmdataThroughHost, RequestCommandConnectsListsReadsAndForgets) {
    RequestHostFixture f;
    // Guards the two vectors and the station count, which the route handlers use while the test
    // body reads or changes them.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> page_arrivals;
    std::vector<std::string> telegram_targets;
    int stations = 2001;
    // Only valid contracts count towards the connection limit: 2 + 3 = 5, with the 10 of the
    // invalid one ignored. The two-second delay keeps "usage" pending long enough for "status" to
    // overtake it.
    f.rest.route("/v2/contract",
                 test::FakeResponse{.body = json{{"status", "ok"},
                                                 {"items", {{{"classification", "a"}, {"isValid", true}, {"connectionCounts", 2}},
                                                            {{"classification", "b"}, {"isValid", true}, {"connectionCounts", 3}},
                                                            {{"classification", "c"}, {"isValid", false}, {"connectionCounts", 10}}}}}
                                              .dump(),
                                    .delay = 2s});
    f.rest.route("/v2/socket", [&](const test::FakeRequest& request) {
        // The session's own socket requests are refused for good; only lists are served.
        if (request.method != "GET") return test::FakeResponse{.status = 403};
        std::lock_guard lock(mutex);
        return test::FakeResponse{.body = request_test_socket_page(page_arrivals).dump()};
    });
    f.rest.route("/v2/telegram", [&](const test::FakeRequest& request) {
        std::lock_guard lock(mutex);
        telegram_targets.push_back(request.target);
        json items = json::array();
        for (int n : {1, 2}) {
            items.push_back({{"id", request_test_telegram_id(n)}, {"classification", "telegram.earthquake"},
                             {"head", {{"type", "VXSE53"}}}, {"format", "xml"}, {"receivedTime", "2024-03-01T01:00:00Z"}});
        }
        return test::FakeResponse{.body = json{{"status", "ok"}, {"items", items}}.dump()};
    });
    // The list is built for each request, so a change to the count applies to the next call.
    // Latitude is a string and longitude a number, and the host must accept both forms.
    f.rest.route("/v2/parameter/tsunami/station", [&](const test::FakeRequest&) {
        std::lock_guard lock(mutex);
        json items = json::array();
        for (int n = 0; n < stations; ++n)
            items.push_back({{"code", std::to_string(n)}, {"name", "st"}, {"latitude", "35.5"}, {"longitude", 139}});
        return test::FakeResponse{
            .body = json{{"status", "ok"}, {"changeTime", "2024-03-01T00:00:00Z"}, {"items", items}}.dump()};
    });
    f.data.route("/v1/" + request_test_telegram_id(1), test::FakeResponse{.body = "<Report/>"});

    // Only "main" and "settings" hold the permission, so the shell refuses every
    // other window before the command's own window rule ("forbidden_window") is reached.
    EXPECT_EQ(f.call(1, "status", json(), "developer-settings")["error"], "Command dmdata_request not allowed by ACL");
    EXPECT_EQ(f.call(2, "usage", json(), "eew-test")["error"], "Command dmdata_request not allowed by ACL");
    // The key has seven characters and is refused, while the same request with eight is accepted
    // below. The refusal must leave no settings file behind.
    const json connect = json::parse(
        R"({"config":{"enabled":false,"region":"osaka","classifications":["eew.warning","eew.forecast"]},"apiKey":"abcdefg"})");
    EXPECT_EQ(f.call(3, "connect", connect)["error"], "invalid_key");
    EXPECT_FALSE(std::filesystem::exists(f.settings_file()));
    json good = connect;
    good["apiKey"] = "abcdefgh";
    auto connected = f.call(4, "connect", good, "settings");
    ASSERT_EQ(connected["ok"], true) << connected.dump();
    // The revision is 1, so the refused attempt before it was not counted.
    EXPECT_EQ(connected["value"]["credentialRevision"], 1);
    // The request said "enabled": false, yet the saved file says true: connecting switches the
    // service on. The exact text also shows that the key is not written into the settings.
    EXPECT_EQ(test::read_file(f.settings_file()),
              R"({"enabled":true,"region":"osaka","classifications":["eew.warning","eew.forecast"]})");

    // "status" answers from another window while "usage" waits on the slow contract list.
    f.send(5, "main", "usage");
    // Once the contract request has reached the server, "usage" is certain to be in progress when
    // "status" is sent.
    ASSERT_TRUE(f.rest.wait_for_requests("/v2/contract", 1, 30s));
    auto status = f.call(6, "status", json(), "settings");
    ASSERT_EQ(status["ok"], true);
    // If the answer to 5 were among the lines read so far, the slow request would have held up
    // "status". It also means that the answer is still to come for the wait that follows.
    for (const auto& line : f.host->seen()) EXPECT_NE(line.value("id", -1), 5);
    auto usage = f.answer(5);
    ASSERT_EQ(usage["ok"], true) << usage.dump();
    EXPECT_EQ(usage["value"]["connectionLimit"], 5);
    // The endless page list does not fail the whole request: the contract limit is still answered,
    // and the socket part carries its own error.
    EXPECT_EQ(usage["value"]["socketsError"], "incomplete_list");
    {
        std::lock_guard lock(mutex);
        // Reading stops after ten pages although the last one still names a next. The nine gaps
        // between them must each be at least 550 ms, so requests are paced and not sent in a
        // burst.
        ASSERT_EQ(page_arrivals.size(), 10u);
        for (std::size_t i = 1; i < page_arrivals.size(); ++i) EXPECT_GE(page_arrivals[i] - page_arrivals[i - 1], 550ms);
    }

    auto listed = f.call(7, "history_list", json{{"start", "2024-03-01"}, {"end", "2024-03-02"}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(telegram_targets.size(), 1u);
        // The two dates become midnight timestamps joined by a tilde; in the query the colon is
        // escaped as %3A and the tilde as %7E.
        EXPECT_EQ(telegram_targets[0],
                  "/v2/telegram?limit=20&datetime=2024-03-01T00%3A00%3A00%7E2024-03-02T00%3A00%3A00"
                  "&classification=telegram.earthquake&formatMode=raw&xmlReport=true");
    }
    // The month has one digit, so the date is refused as malformed instead of being read
    // leniently.
    EXPECT_EQ(f.call(8, "history_list", json{{"start", "2024-3-01"}, {"end", "2024-03-02"}})["error"],
              "invalid_date_range");
    // Reads the same telegram twice; the data server must see one request, so the second read is
    // answered without fetching again.
    for (int id : {9, 10}) {
        auto read = f.call(id, "history_read", json{{"id", request_test_telegram_id(1)}});
        ASSERT_EQ(read["ok"], true) << read.dump();
        EXPECT_EQ(read["value"]["body"], "<Report/>");
    }
    EXPECT_EQ(f.data.request_count("/v1/" + request_test_telegram_id(1)), 1u);
    // The list call returned ids 1 and 2 only. An id that was not listed is refused with a request
    // to refresh the list.
    EXPECT_EQ(f.call(11, "history_read", json{{"id", request_test_telegram_id(3)}})["error"], "history_refresh_required");

    // With 2001 stations the whole answer is rejected, not cut short; with 2000, set below, the
    // same request succeeds with the full list.
    EXPECT_EQ(f.call(12, "tsunami_stations")["error"], "invalid_response");
    {
        std::lock_guard lock(mutex);
        stations = 2000;
    }
    auto answered = f.call(13, "tsunami_stations");
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(answered["value"]["items"].size(), 2000u);

    auto forgotten = f.call(14, "forget");
    ASSERT_EQ(forgotten["ok"], true) << forgotten.dump();
    EXPECT_EQ(forgotten["value"]["hasKey"], false);
    EXPECT_EQ(f.call(15, "usage")["error"], "missing_key");
    // While a key was stored, an unlisted id gave history_refresh_required. Now the missing key
    // decides first, whatever the id is.
    EXPECT_EQ(f.call(16, "history_read", json{{"id", "bad"}})["error"], "missing_key");
    EXPECT_EQ(f.host->finish(), 0);
}

}  // namespace
}  // namespace quorvel
