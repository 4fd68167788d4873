// The real desktop program under a virtual display, on its two stand-alone
// views: the device overview streams the user's own station from a local
// SeedLink fake and draws its waveform; the intelligence page asks the model
// configured through the headless host (a local chat fake) for the briefing and
// shows the answer as it streams in.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "hook_session.hpp"
#include "own_station_setup.hpp"
#include "fakes/chat_server.hpp"
#include "fakes/seedlink_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DesktopDeviceIntelligence, TheOwnStationStreamsOnTheDevicePageAndTheBriefingStreamsIn) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::TempDir work;
    test::FakeSeedLinkServer station;
    test::stream_own_station(station);
    test::FakeChatServer chat{"/v1", "sk-quorvel-test"};
    test::set_up_own_station(work.path() / "home", station.port(), json::object(), [&chat](test::IpcHostSession& host) {
        const json model = test::call_host(host, 3, "intelligence_setup_request",
                                     {{"input", {{"baseUrl", chat.base_url()}, {"model", "deepseek-flash"}, {"apiToken", "sk-quorvel-test"}}}});
        ASSERT_EQ(model.value("ok", false), true) << model.dump() << host.standard_error();
    });
    if (HasFatalFailure()) return;

    // The model answers once the page asks, in two pieces; a page that never
    // asks leaves this waiting out the session.
    std::thread answering([&chat] {
        if (!chat.wait_for_stream(test::desktop_session_budget())) return;
        chat.send_delta("今日简报：");
        chat.send_delta("全部平静。");
        chat.finish();
    });

    const fs::path report = work.path() / "device-intelligence.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    const int status = test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_DEVICE_INTELLIGENCE", report, endpoints);
    answering.join();
    ASSERT_EQ(status, 0) << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "device-intelligence") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    const json& payload = line["payload"];
    EXPECT_EQ(payload["device"]["state"], "SeedLink 实时传输中") << payload.dump();
    EXPECT_GE(payload["device"]["drawnTraces"].get<int>(), 1) << payload.dump();
    EXPECT_EQ(payload["questions"], 1) << payload.dump();
    EXPECT_NE(payload.value("answer", "").find("今日简报：全部平静。"), std::string::npos) << payload.dump();
    EXPECT_EQ(payload["error"], nullptr) << payload.dump();
    EXPECT_GE(station.commands().size(), 1u);
}

}  // namespace
}  // namespace quorvel
