// The socket session against a fake DMDATA service on port 443 under its own
// host names, in a private network namespace. Timing rules run with a shortened
// second; network deadlines are the real ones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_session.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "fakes/dmdata_server.hpp"
#include "fakes/test_ca.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/credential_store.hpp"
#include "platform/scoped_environment.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "test_support.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::is_status;

// Upper limit for one wait, not a delay. It has to stay above the real 15-second read deadline
// that the test without a start message runs into.
constexpr auto kWait = 30s;

// Joins a fake service, an isolated home folder and a shell that records events, so that a test
// only chooses settings, calls start and waits for events or requests. The session works on the
// same state object as the test, which is why changes to its inner part are made under the lock.
struct SessionFixture {
    explicit SessionFixture(DmdataConfig config, std::chrono::milliseconds second = 100ms,
                            test::FakeDmdataOptions options = {})
        : server(std::move(options)) {
        // The paths are moved to the temporary home before the credential store is used below, so
        // whatever is kept under them does not touch the user's own files.
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        // No connect request runs here, so the test does its work by hand: the key goes into the
        // store, and the configuration and has_key are set in memory to match.
        EXPECT_TRUE(platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", "abcdefgh"));
        state->inner.config = std::move(config);
        state->inner.has_key = true;
        host.shell = shell;
        host.hub = std::make_shared<feeds::MapFeedHub>([] { return utc_now_ms(); });
        host.corrected_now = [] { return utc_now_ms(); };
        settings.rest_base = "https://api.dmdata.test/v2";
        // Same order as apply_region_host expects: tokyo, osaka, then the numbered hosts. Of these
        // only the osaka name is given an address in hosts_text.
        settings.region_hosts = {"ws-tokyo.dmdata.test", "ws-osaka.dmdata.test", "ws001.dmdata.test",
                                 "ws002.dmdata.test", "ws003.dmdata.test", "ws004.dmdata.test"};
        settings.ca_file = test::TestCa::instance().ca_file();
        settings.second = second;
    }
    // Stops the session while the server, shell and state still exist, since members are destroyed
    // only after this body. The pointer is empty when a test ended before start.
    ~SessionFixture() {
        if (session) {
            session->stop();
            EXPECT_TRUE(session->wait_stopped(10s));
        }
    }
    // Kept apart from the constructor so that a test can first decide what the server will answer
    // to the very first request.
    void start() { session = spawn_dmdata_socket(state, host, settings); }
    // The count is a running total over the whole session: a test asks for 2 to get the second
    // "connected", then 3, then 4. Leaving it at 1 would be satisfied by the first one, long past.
    std::optional<test::EventShell::Event> wait(const std::function<bool(const json&)>& wanted, std::size_t count = 1) {
        return shell->wait_for(wanted, kWait, count);
    }

    // The home folder is declared before the environment, so on destruction the old variables come
    // back before the folder is removed.
    test::TempDir home;
    test::ScopedEnvironment env;
    test::FakeDmdataServer server;
    std::shared_ptr<Dmdata> state = std::make_shared<Dmdata>();
    std::shared_ptr<test::EventShell> shell = std::make_shared<test::EventShell>();
    DmdataHost host;
    DmdataSessionSettings settings;
    std::shared_ptr<DmdataSession> session;
};

std::string hosts_text() {
    // The API and the socket host get different loopback addresses, so each can have port 443 to
    // itself.
    return "127.0.0.1 api.dmdata.test\n127.0.0.2 ws.api.dmdata.test ws-osaka.dmdata.test\n";
}

// Builds one data message whose body is the XML compressed with gzip and then written as Base64.
// The compression and encoding members describe that body, so a test that changes one of them
// makes the label disagree with the content.
json gzip_data(const std::string& id, const std::string& xml, const std::string& type = "VXSE45") {
    return json{{"type", "data"},
                {"version", "2.0"},
                {"classification", "eew.forecast"},
                {"id", id},
                {"passing", json::array()},
                {"head", {{"type", type}, {"author", "気象庁"}, {"time", "2026-12-14T07:30:05.000Z"},
                          {"test", false}, {"xml", true}}},
                {"xmlReport", {{"control", {{"status", "通常"}}}}},
                {"format", "xml"},
                {"compression", "gzip"},
                {"encoding", "base64"},
                {"body", base64_encode_standard(test::gzip_compress(xml))}};
}

// The default makes a payload without a kind count as "not data" instead of throwing.
bool is_data(const json& payload) { return payload.value("kind", "") == "data"; }

TEST(DmdataSession, LiveSessionDeliversTelegrams) {
    // Everything after this line needs the host names above and port 443, so the fixture with its
    // server may be built only once this call has returned true.
    if (!test::run_in_private_network(hosts_text())) return;
    SessionFixture f(DmdataConfig{true, "auto", {"eew.forecast", "telegram.earthquake"}});
    f.start();
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connecting"); }));
    auto connected = f.wait([](const json& p) { return is_status(p, "connected"); });
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->payload["state"]["socketId"], "12345");
    EXPECT_EQ(connected->payload["state"]["connectedHost"], "ws.api.dmdata.test");

    auto requests = f.server.socket_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].header("Authorization"), "Basic YWJjZGVmZ2g6");
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"classifications":["eew.forecast","telegram.earthquake"],"test":"no","appName":"QuorvelWeather",)"
              R"("formatMode":"raw"})");
    auto handshakes = f.server.socket().handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(*handshakes[0].header("Sec-WebSocket-Protocol"), "dmdata.v2");
    EXPECT_EQ(handshakes[0].target, "/v2/websocket?ticket=ticket-12345");

    f.server.socket().send_text(R"({"type":"ping","pingId":7})");
    // The reply is sent by the session's own thread, so the list of received messages must not be
    // indexed before one has arrived.
    ASSERT_TRUE(f.server.socket().wait_for_received(1, kWait));
    EXPECT_EQ(f.server.socket().received()[0], R"({"type":"pong","pingId":7})");
    // The kind is tested first because data payloads have no state member, and reading an absent
    // member of a constant object is not allowed.
    auto heartbeat = f.wait([](const json& p) { return p.value("kind", "") == "status" && !p["state"]["lastHeartbeatAt"].is_null(); });
    ASSERT_TRUE(heartbeat);

    test::EewTelegram telegram;
    // The division drops the milliseconds, so a time ending in 5,678 ms becomes one ending in
    // 5,000 ms.
    telegram.report_date_time = format_rfc3339_ms((utc_now_ms() / 1000) * 1000);
    const std::string xml = test::eew_telegram_xml(telegram);
    f.server.socket().send_text(gzip_data("tg-1", xml).dump());
    f.server.socket().send_text(gzip_data("tg-2", xml).dump());  // the same issue under a new id
    f.server.socket().send_text(gzip_data("tg-2", xml).dump());  // the same id
    json none = gzip_data("tg-3", xml);
    // Only the label changes; the body is still gzip. The session goes by the label and reports a
    // decode error without ending the connection.
    none["compression"] = "none";
    f.server.socket().send_text(none.dump());
    // Messages are handled in order, so once this last one shows up, all earlier ones have been
    // dealt with. That is what makes counting the events below meaningful without a sleep.
    json sentinel = gzip_data("tg-4", "<Report/>", "VXSE53");
    f.server.socket().send_text(sentinel.dump());
    ASSERT_TRUE(f.wait([](const json& p) { return is_data(p) && p["report"]["id"] == "tg-4"; }));

    std::vector<json> telegrams;
    for (const auto& event : f.shell->events()) {
        if (is_data(event.payload) || event.payload["kind"] == "decodeError") telegrams.push_back(event.payload);
    }
    // Five messages give four events: tg-1, tg-2, the decode error and tg-4. The second tg-2
    // leaves nothing, because its id was already seen.
    ASSERT_EQ(telegrams.size(), 4u);
    const json& warning = telegrams[0]["report"]["warning"];
    EXPECT_EQ(warning["source"]["id"], "dmdata-eew");
    EXPECT_EQ(warning["depthKm"], 10.0);
    EXPECT_EQ(warning["depthCondition"], "very-shallow");
    EXPECT_EQ(warning["maximumIntensity"], "5-");
    EXPECT_EQ(telegrams[0]["report"]["body"], xml);
    EXPECT_EQ(telegrams[1]["report"]["id"], "tg-2");
    // A new id with an issue already seen still delivers the report, but the warning is given only
    // with the first.
    EXPECT_FALSE(telegrams[1]["report"].contains("warning"));
    EXPECT_EQ(telegrams[2], json::parse(R"({"kind":"decodeError","error":"unsupported_compression"})"));
    EXPECT_EQ(telegrams[3]["report"]["id"], "tg-4");
    auto eew = f.host.hub->copy_feed_entry("eew");
    ASSERT_TRUE(eew);
    EXPECT_EQ(eew->json_data()["data"]["sourceEventId"], telegram.event_id);
}

TEST(DmdataSession, NoStartEndsTheAttemptAndBacksOff) {
    if (!test::run_in_private_network(hosts_text())) return;
    test::FakeDmdataOptions options;
    // The socket opens but the service never sends its start message, so the attempt has to end on
    // the read deadline.
    options.send_start = false;
    SessionFixture f(DmdataConfig{true, "auto", {"eew.forecast"}}, 100ms, options);
    f.start();
    auto timeout = f.wait([](const json& p) { return is_status(p, "reconnecting", "heartbeat_timeout"); });
    ASSERT_TRUE(timeout);
    ASSERT_TRUE(f.server.wait_for_deletions(1, kWait));
    EXPECT_EQ(f.server.deletions()[0].path, "/v2/socket/12345");
    EXPECT_EQ(*f.server.deletions()[0].header("Authorization"), "Basic YWJjZGVmZ2g6");
    // The close handshake came before the deletion.
    EXPECT_EQ(f.server.socket().close_codes_received().size(), 1u);
    // Read after the deletion was noticed, which is later than the moment the wait began. The
    // limit below is therefore 150 ms and not the full 200 ms of two shortened seconds.
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.server.wait_for_socket_requests(2, kWait));
    EXPECT_GE(std::chrono::steady_clock::now() - failed_at, 150ms);  // two shortened seconds
    // During the second attempt the status stays "reconnecting", with the earlier error cleared.
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "reconnecting") && p["state"]["error"].is_null(); }));
}

TEST(DmdataSession, ClosingErrorsAndRestart) {
    if (!test::run_in_private_network(hosts_text())) return;
    // With a 50 ms second, the 60 seconds watched below take 3 real seconds and the 120 seconds
    // after 4409 take 6.
    SessionFixture f(DmdataConfig{true, "auto", {"eew.forecast"}}, 50ms);
    f.start();
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connected"); }));
    // 4808 is not retried, so the status is "error" and not "reconnecting", and the socket is
    // deleted all the same.
    f.server.socket().send_text(R"({"type":"error","code":4808,"close":true})");
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "error", "ws_4808"); }));
    ASSERT_TRUE(f.server.wait_for_deletions(1, kWait));
    // Sixty shortened seconds without a request, then a settings change is the
    // sentinel that shows the session still acts.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(f.server.socket_requests().size(), 1u);
    {
        // The settings are changed first and the signal is raised afterwards, so the session finds
        // the new values when it wakes.
        std::lock_guard lock(f.state->lock);
        f.state->inner.config.classifications = {"eew.warning"};
    }
    f.state->restart_signal.raise();
    ASSERT_TRUE(f.server.wait_for_socket_requests(2, kWait));
    EXPECT_EQ(json::parse(f.server.socket_requests()[1].body)["classifications"], json({"eew.warning"}));
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connecting"); }, 2));
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connected"); }, 2));

    // A change while live closes the connection and deletes its socket, without an error.
    {
        std::lock_guard lock(f.state->lock);
        f.state->inner.config.classifications = {"eew.forecast"};
    }
    f.state->restart_signal.raise();
    ASSERT_TRUE(f.server.wait_for_socket_requests(3, kWait));
    ASSERT_TRUE(f.server.wait_for_deletions(2, kWait));
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connected"); }, 3));
    // Goes through every event so far: neither the final 4808 nor the change of settings may have
    // shown "reconnecting". The check has to stand before the 4409 below, which does show it.
    for (const auto& event : f.shell->events()) {
        if (event.payload["kind"] == "status" && event.payload["state"]["status"] == "reconnecting")
            ADD_FAILURE() << event.text;
    }

    // 4409 waits 120 (shortened) seconds before the next attempt.
    f.server.socket().send_text(R"({"type":"error","code":4409,"close":true})");
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "reconnecting", "ws_4409"); }));
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.server.wait_for_socket_requests(4, kWait));
    // 120 times 50 ms is 6000 ms. The clock was read only after the event had been seen, and the
    // 100 ms taken off allows for that lag.
    EXPECT_GE(std::chrono::steady_clock::now() - failed_at, 5900ms);

    // Switching off during a wait ends it; the session then idles.
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connected"); }, 4));
    f.server.socket().send_text(R"({"type":"error","code":4000,"close":true})");
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "reconnecting", "ws_4000"); }));
    disable_dmdata_client(*f.state);
    // The fourth deletion belongs to the socket closed by 4000; the first three were for 4808, the
    // change of settings and 4409.
    ASSERT_TRUE(f.server.wait_for_deletions(4, kWait));
}

// Each case has a block of its own, so one fixture stops its session and gives up port 443 before
// the next one starts.
TEST(DmdataSession, RefusedAddressesAndRegions) {
    if (!test::run_in_private_network(hosts_text())) return;
    {
        SessionFixture f(DmdataConfig{true, "auto", {"eew.forecast"}});
        // This is the API host and not the socket host with "ws." in front, so the endpoint check
        // refuses it. The service has already granted an id by then.
        f.server.hand_out_url("wss://api.dmdata.test/v2/websocket?ticket=t");
        f.start();
        ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "error", "invalid_endpoint"); }));
        // The socket the service opened is deleted rather than left to count against the contract.
        ASSERT_TRUE(f.server.wait_for_deletions(1, kWait));
        EXPECT_EQ(f.server.deletions()[0].path, "/v2/socket/12345");
    }
    {
        // The URL handed out names the usual host; the region swaps it for ws-osaka.dmdata.test,
        // which hosts_text points at the same address.
        SessionFixture f(DmdataConfig{true, "osaka", {"eew.forecast"}});
        f.start();
        auto connected = f.wait([](const json& p) { return is_status(p, "connected"); });
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->payload["state"]["connectedHost"], "ws-osaka.dmdata.test");
    }
    {
        SessionFixture f(DmdataConfig{true, "auto", {"eew.forecast"}});
        // The one second asked for is less than the first backoff step of two, so the longer step
        // applies, 200 ms here. That leaves the loop running, and its next request meets the 401
        // set below, which ends it.
        f.server.answer_socket_requests_with(test::FakeResponse{
            .status = 503, .headers = {{"Retry-After", "1"}}, .body = test::dmdata_error_body(503, "busy")});
        f.start();
        ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "reconnecting", "http_503"); }));
        f.server.answer_socket_requests_with(test::FakeResponse{
            .status = 401, .headers = {}, .body = test::dmdata_error_body(401, "Unauthorized.")});
        ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "error", "http_401"); }));
    }
}

TEST(DmdataSession, SwitchedOffSendsNothingUntilSwitchedOn) {
    if (!test::run_in_private_network(hosts_text())) return;
    SessionFixture f(DmdataConfig{false, "auto", {"eew.forecast"}});
    f.start();
    {
        std::lock_guard lock(f.state->lock);
        f.state->inner.config.enabled = true;
    }
    // The first request comes only after the switch, and the status starts with "connecting".
    ASSERT_TRUE(f.server.rest().request_count("/v2/socket") == 0);
    f.state->restart_signal.raise();
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "connected"); }));
    // Looks at the very first event of the session, so it also shows that nothing was published
    // while the client was switched off.
    EXPECT_TRUE(is_status(f.shell->events().front().payload, "connecting"));
    EXPECT_EQ(f.server.socket_requests().size(), 1u);

    // A key removed by other means shows at the next cycle.
    ASSERT_TRUE(platform::credential_store().remove("com.quorvel.weather", "dmdata-api-key-v1"));
    // The key was taken straight out of the store, so has_key in memory still says true. The
    // session finds out only by reading the store again when the signal starts a new cycle.
    f.state->restart_signal.raise();
    ASSERT_TRUE(f.wait([](const json& p) { return is_status(p, "error", "credential_store"); }));
}

}  // namespace
}  // namespace quorvel::dmdata
