// A Wolfx warning through the whole program: the headless host with its real
// start-up, the Wolfx socket pointed at a local fake server, a page channel.

#include <gtest/gtest.h>

#include <ctime>

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string warning_now() {
    const std::int64_t now = utc_now_ms();
    return json{{"type", "jma_eew"},       {"EventID", "20241214120000"}, {"Serial", "3a"},
                {"AnnouncedTime", test::wolfx_jst_text(now)}, {"OriginTime", test::wolfx_jst_text(now - 10'000)},
                {"Hypocenter", "石川県能登地方"}, {"Latitude", 37.5},       {"Longitude", 137.2},
                {"Magunitude", 7.4},           {"Depth", 10},                 {"MaxIntensity", "6強"},
                {"isTraining", false},         {"isAssumption", false},       {"isWarn", true},
                {"isFinal", false},            {"isCancel", false}}
        .dump();
}

bool is_eew_envelope(const json& line) {
    return line.contains("channel") && line["message"].value("source", "") == "eew";
}

TEST(WolfxThroughHost, AWarningReachesThePageOnceWithItsRevision) {
    test::FakeWebSocketServer server;
    test::TempDir home;
    auto endpoints = test::offline_endpoints_file(
        home.path(), json{{"wolfx-socket", "wss://127.0.0.1:" + std::to_string(server.port())},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    test::IpcHostSession host(home.path(), {{"QUORVEL_ENDPOINTS", endpoints.string()}});

    host.send(R"({"id":1,"command":"subscribe_map_feeds","args":{"request":{"consumerId":"map","sources":["eew","catalogue"]},)"
              R"("onUpdate":"__CHANNEL__:5"}})");
    ASSERT_FALSE(host.wait_for([](const json& line) { return line.value("id", 0) == 1; }, 10s).is_null());
    if (!server.wait_for_open_connections(1, 15s)) {
        host.finish();
        FAIL() << "no connection; host said: " << host.standard_error();
    }

    // The page acknowledges every envelope, as the map page does, until the warning arrives.
    int acknowledgements = 100;
    auto acknowledge = [&](const json& envelope) {
        host.send(R"({"id":)" + std::to_string(acknowledgements++) +
                  R"(,"command":"acknowledge_map_feed","args":{"channelId":5,"version":)" +
                  std::to_string(envelope["message"]["version"].get<std::uint64_t>()) + "}}");
    };
    server.send_text(warning_now());
    auto warning = host.wait_for(
        [&](const json& line) {
            if (line.contains("channel")) acknowledge(line);
            if (!is_eew_envelope(line)) return false;
            const json& record = line["message"]["data"]["data"];
            return record.is_object() && record.value("revision", 0) == 3;
        },
        15s);
    ASSERT_FALSE(warning.is_null()) << host.standard_error();
    const json& record = warning["message"]["data"]["data"];
    EXPECT_EQ(record["maximumIntensity"], "6+");
    EXPECT_EQ(record["severity"], "severe");
    EXPECT_EQ(record["messageType"], "new");

    // The same message again sends nothing new to the page. The socket reads in
    // order, so once the earthquake list sent behind it has reached the page, the
    // repeat has been handled.
    server.send_text(warning_now());
    server.send_text(R"({"type":"jma_eqlist","No1":{"time":"2024/12/14 12:00:00","location":"sentinel"}})");
    std::vector<json> eew_after_repeat;
    auto sentinel = host.wait_for(
        [&](const json& line) {
            if (!line.contains("channel")) return false;
            acknowledge(line);
            if (is_eew_envelope(line)) eew_after_repeat.push_back(line);
            return line["message"].value("source", "") == "catalogue" &&
                   line["message"].dump().find("sentinel") != std::string::npos;
        },
        15s);
    ASSERT_FALSE(sentinel.is_null()) << host.standard_error();
    EXPECT_TRUE(eew_after_repeat.empty()) << eew_after_repeat.front().dump();
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel
