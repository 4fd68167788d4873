// The background EEW poller through the headless host, against the fake EEW
// service: it asks only while the page presents self-detected events, every 2 s
// with the evidence media type, never follows a combined reply with the
// association request, and shows a self-detected event only while no official
// warning explains its station picks.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "alerting/warning_revision.hpp"
#include "fakes/eew_scenario.hpp"
#include "fakes/eew_service.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "test_support.hpp"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::map<std::string, std::string> kPollerMonitor = {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1"}};

std::filesystem::path poller_config_file(const TempDir& home) {
    return home.path() / "config" / "com.quorvel.weather" / "lightweight-mode.v1.json";
}

std::map<std::string, std::string> poller_environment(const TempDir& home, const FakeEewService& eew) {
    auto environment = kPollerMonitor;
    environment["QUORVEL_ENDPOINTS"] =
        offline_endpoints_file(home.path(), {{"quorvel-eew", eew.origin()},
                                             {"caFile", TestCa::instance().ca_file().string()}})
            .string();
    return environment;
}

std::string presented_line(bool enabled) {
    return json{{"emit", "self-detected-presented"}, {"window", "main"}, {"payload", {{"enabled", enabled}}}}.dump();
}

std::string official_line(const alerting::WarningRevision& revision) {
    return json{{"emit", "map-feed-update"},
                {"window", "main"},
                {"payload", {{"source", "eew"}, {"data", {{"data", json::parse(alerting::warning_revision_json(revision).dump())}}}}}}
        .dump();
}

std::function<bool(const json&)> window_opened(const std::string& label) {
    return [label](const json& line) {
        return line.contains("action") && line["window"] == label && line["action"] == "open";
    };
}

// The payload of an EEW window's address.
json window_payload(const json& line) {
    const std::string url = line["url"];
    const std::string marker = "payload=";
    auto decoded = base64_decode_url_unpadded(url.substr(url.find(marker) + marker.size()));
    return decoded ? json::parse(*decoded) : json();
}

// Waits until the service has seen `count` current-events requests in all.
bool polled(const FakeEewService& eew, std::size_t count) { return eew.wait_for_current(count, 15s); }

TEST(LightweightPollerHost, AsksEveryTwoSecondsOnlyWhileSelfDetectedEventsArePresented) {
    TempDir home;
    write_file(poller_config_file(home), R"({"enabled":true})");
    FakeEewService eew;
    const std::int64_t now = utc_now_ms();
    ScenarioHypocentre source{35, 139, 10, now - 60'000};
    const auto event = self_event(scenario_event_id(1), 1, source, now);
    eew.serve_current([&] { return eew_json_answer(current_snapshot_text({event}, utc_now_ms())); });
    eew.serve_association(association_text({}, static_cast<double>(now)));
    IpcHostSession host(home.path(), poller_environment(home, eew));

    std::this_thread::sleep_for(10s);
    EXPECT_EQ(eew.current_count(), 0u) << host.standard_error();

    // An official revision to compare with, so that a bare reply's cloud event
    // makes the association request.
    host.send(official_line(official_revision(source)));
    host.send(presented_line(true));
    ASSERT_TRUE(polled(eew, 1)) << host.standard_error();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(polled(eew, 6)) << host.standard_error();
    const auto five_intervals = std::chrono::steady_clock::now() - first;
    EXPECT_GE(five_intervals, 9500ms);  // polls at least 2 s apart, measured from the first wait's end
    EXPECT_LE(five_intervals, 16s);
    EXPECT_TRUE(eew.wait_for_association(1, 10s));
    for (const auto& request : eew.requests()) {
        if (request.path != kEewCurrentPath) continue;
        ASSERT_NE(request.header("Accept"), nullptr);
        EXPECT_EQ(*request.header("Accept"), "application/vnd.quorvel.eew-with-evidence+json");
    }

    // Combined replies: polls go on, the association request does not.
    eew.serve_current([&] {
        return eew_json_answer(combined_reply_text({event}, {}, utc_now_ms()));
    });
    const std::size_t polls = eew.current_count() + 1;
    ASSERT_TRUE(polled(eew, polls));
    const std::size_t associations = eew.association_count();
    ASSERT_TRUE(polled(eew, polls + 3));
    EXPECT_EQ(eew.association_count(), associations);

    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

// The combined reply of an event whose 12 stations (20-140 km) were picked at
// the table's P times from its hypocentre, built when asked so that its times
// stay current.
FakeResponse linked_reply(const alerting::Event& event, const ScenarioHypocentre& source, bool with_evidence) {
    const std::int64_t now = utc_now_ms();
    std::vector<alerting::Evidence> entries;
    if (with_evidence) entries.push_back(evidence_for(event, picks_around(source, 12, 20, 140), now));
    return eew_json_answer(combined_reply_text({event}, entries, now));
}

void run_evidence_case(std::int64_t official_offset_ms, bool expect_linked) {
    TempDir home;
    FakeEewService eew;
    const std::int64_t now = utc_now_ms();
    ScenarioHypocentre source{35, 139, 10, now - 60'000};
    auto event = self_event(scenario_event_id(7), 2, source, now);
    eew.serve_current([&] {
        // A fresh issue time, so that the first sight of the event is an alert.
        event.issuedAt = format_rfc3339_ms(utc_now_ms() - 1000);
        return linked_reply(event, source, true);
    });
    IpcHostSession host(home.path(), poller_environment(home, eew));

    // The official revision arrives while the mode is off: stored, no window.
    host.send(official_line(official_revision(
        {source.latitude, source.longitude, source.depthKm, source.originAtMs + official_offset_ms})));
    // The listener hands the section to a consumer thread, which nothing here can
    // observe; it must be done before the mode is on, or the warning opens the window.
    // It takes milliseconds; the wait leaves room for a machine loaded with other
    // test programs under the sanitizers (3 s was seen to fall short there).
    std::this_thread::sleep_for(10s);
    host.send(R"({"id":1,"command":"set_lightweight_mode","args":{"enabled":true,"appearance":{}}})");
    ASSERT_FALSE(host.wait_for([](const json& line) { return line.contains("id"); }, 10s).is_null())
        << host.standard_error();
    ASSERT_EQ(host.last_line_text(),
              R"({"id":1,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");
    host.send(presented_line(true));
    ASSERT_TRUE(polled(eew, 3)) << eew.current_count() << " " << host.standard_error();

    if (expect_linked) {
        // Explained by the official warning: nothing is shown. Three polls have
        // been applied once the fourth request arrives; a command's answer then
        // follows every line they caused.
        ASSERT_TRUE(polled(eew, 4)) << host.standard_error();
        host.send(R"({"id":2,"command":"get_background_mode_status"})");
        ASSERT_FALSE(host.wait_for([](const json& line) { return line.contains("id") && line["id"] == 2; }, 10s)
                         .is_null());
        for (const auto& line : host.seen()) EXPECT_FALSE(window_opened("lightweight-eew")(line)) << line.dump();
        // The sentinel: the same event without evidence loses its link and is shown again.
        eew.serve_current([&] { return linked_reply(event, source, false); });
        const auto opened = host.wait_for(window_opened("lightweight-eew"), 15s);
        ASSERT_FALSE(opened.is_null()) << host.standard_error();
        EXPECT_EQ(window_payload(opened)["source"], "雀维自感测");
    } else {
        const auto opened = host.wait_for(window_opened("lightweight-eew"), 10s);
        ASSERT_FALSE(opened.is_null()) << host.standard_error();
        const json payload = window_payload(opened);
        EXPECT_EQ(payload["source"], "雀维自感测") << payload.dump();
        EXPECT_EQ(payload["audioCue"], "eew-new") << payload.dump();
    }
    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

TEST(LightweightPollerHost, PicksExplainedByTheOfficialWarningHideTheEvent) { run_evidence_case(0, true); }

TEST(LightweightPollerHost, AnOfficialOriginFifteenSecondsLaterLeavesTheEventShown) {
    run_evidence_case(15'000, false);
}

}  // namespace
}  // namespace quorvel::test
