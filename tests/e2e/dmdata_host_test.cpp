// The DMDATA client through the whole program: the headless host with its real
// start-up, the service faked on port 443 under its configured names in a
// private network namespace, settings and key where a user's would be.

#include <gtest/gtest.h>

#include "fakes/dmdata_server.hpp"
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

const std::string kHosts = "127.0.0.1 api.dmdata.test\n127.0.0.2 ws.api.dmdata.test ws-osaka.dmdata.test\n";

struct HostFixture {
    explicit HostFixture(bool with_settings, test::FakeDmdataOptions options = {}) : server(std::move(options)) {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        EXPECT_TRUE(platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", "abcdefgh"));
        if (with_settings) {
            std::filesystem::create_directories(home.path() / "config" / "com.quorvel.weather");
            test::write_file(home.path() / "config" / "com.quorvel.weather" / "dmdata.v1.json",
                             R"({"enabled":true,"region":"auto","classifications":["eew.forecast","telegram.earthquake"]})");
        }
        endpoints = test::offline_endpoints_file(
            home.path(), json{{"dmdata-api", "https://api.dmdata.test"},
                              {"dmdata-socket-hosts", json::array({"ws-tokyo.dmdata.test", "ws-osaka.dmdata.test",
                                                                   "ws001.dmdata.test", "ws002.dmdata.test",
                                                                   "ws003.dmdata.test", "ws004.dmdata.test"})},
                              {"caFile", test::TestCa::instance().ca_file().string()}});
        host.emplace(home.path(), std::map<std::string, std::string>{{"QUORVEL_ENDPOINTS", endpoints.string()}});
    }

    json wait_event(const std::function<bool(const json&)>& wanted, std::chrono::milliseconds timeout = 30s) {
        return host->wait_for(
            [&](const json& line) { return line.value("event", "") == "quorvel-dmdata" && wanted(line["payload"]); },
            timeout);
    }

    test::TempDir home;
    test::ScopedEnvironment env;
    test::FakeDmdataServer server;
    std::filesystem::path endpoints;
    std::optional<test::IpcHostSession> host;
};

bool is_status(const json& payload, const std::string& status, const json& error = json()) {
    return test::is_status(payload, status, error);
}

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
    if (!test::run_in_private_network(kHosts)) return;
    HostFixture f(true);
    auto& host = *f.host;
    host.send(R"({"id":1,"command":"subscribe_map_feeds","args":{"request":{"consumerId":"map","sources":["eew"]},)"
              R"("onUpdate":"__CHANNEL__:5"}})");
    auto connected = f.wait_event([](const json& p) { return is_status(p, "connected"); });
    ASSERT_FALSE(connected.is_null()) << host.standard_error();
    for (const auto& line : host.seen()) {
        if (line.value("event", "") == "quorvel-dmdata" && line["payload"]["kind"] == "status") {
            EXPECT_TRUE(is_status(line["payload"], "connecting") || is_status(line["payload"], "connected"));
        }
    }
    auto requests = f.server.socket_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].header("Authorization"), "Basic YWJjZGVmZ2g6");
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body["classifications"], json({"eew.forecast", "telegram.earthquake"}));
    EXPECT_EQ(body["test"], "no");
    EXPECT_EQ(body["appName"], "QuorvelWeather");
    EXPECT_EQ(body["formatMode"], "raw");
    EXPECT_EQ(*f.server.socket().handshakes()[0].header("Sec-WebSocket-Protocol"), "dmdata.v2");

    f.server.socket().send_text(R"({"type":"ping","pingId":7})");
    ASSERT_TRUE(f.server.socket().wait_for_received(1, 30s));
    EXPECT_EQ(f.server.socket().received()[0], R"({"type":"pong","pingId":7})");

    test::EewTelegram telegram;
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
    auto envelope = host.wait_for(
        [&](const json& line) {
            return line.contains("channel") && line["message"]["data"]["data"].is_object() &&
                   line["message"]["data"]["data"].value("sourceEventId", "") == telegram.event_id;
        },
        30s);
    ASSERT_FALSE(envelope.is_null());
    EXPECT_EQ(envelope["message"]["source"], "eew");

    f.server.socket().send_text(gzip_data("tg-2", xml).dump());
    f.server.socket().send_text(gzip_data("tg-2", xml).dump());
    json none = gzip_data("tg-3", xml);
    none["compression"] = "none";
    f.server.socket().send_text(none.dump());
    auto decode_error = f.wait_event([](const json& p) { return p["kind"] == "decodeError"; });
    ASSERT_FALSE(decode_error.is_null());
    EXPECT_EQ(host.last_line_text(),
              R"({"event":"quorvel-dmdata","window":"main","payload":{"error":"unsupported_compression","kind":"decodeError"}})");
    std::vector<json> data;
    for (const auto& line : host.seen()) {
        if (line.value("event", "") == "quorvel-dmdata" && line["payload"]["kind"] == "data") data.push_back(line);
    }
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1]["payload"]["report"]["id"], "tg-2");
    EXPECT_FALSE(data[1]["payload"]["report"].contains("warning"));
    EXPECT_EQ(host.finish(), 0);
}

TEST(DmdataThroughHost, NoStartReconnectsAfterTheBackoff) {
    if (!test::run_in_private_network(kHosts)) return;
    test::FakeDmdataOptions options;
    options.send_start = false;
    HostFixture f(true, options);
    auto timeout = f.wait_event([](const json& p) { return is_status(p, "reconnecting", "heartbeat_timeout"); }, 40s);
    ASSERT_FALSE(timeout.is_null()) << f.host->standard_error();
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.server.wait_for_deletions(1, 10s));
    EXPECT_EQ(f.server.deletions()[0].path, "/v2/socket/12345");
    EXPECT_EQ(f.server.socket().close_codes_received().size(), 1u);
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
    ASSERT_FALSE(host.wait_for([](const json& line) { return line.value("id", 0) == 1; }, 30s).is_null());
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(f.server.rest().requests().size(), 0u);
    EXPECT_EQ(f.server.socket().handshakes().size(), 0u);
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel
