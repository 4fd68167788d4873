// Lightweight mode through the headless host: switching on parks the main page,
// the preview window opens with its payload, a saved "on" starts without a main
// window until the tray brings it back, a failed save changes nothing, and a
// Wolfx warning that arrives while the mode is on opens the EEW window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::map<std::string, std::string> kLightweightMonitor = {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1"}};

// Compared character for character with the stored file, so key order, two-space indent and the
// missing final newline count. The first `false` must stay the one of `enabled`, because a test
// edits this text by searching for it.
constexpr const char* kDefaultConfigText = R"({
  "enabled": false,
  "appearance": {
    "theme": "color",
    "wallpaperSource": "media",
    "wallpaperDynamic": false,
    "intensityScale": "jma",
    "soundEnabled": true,
    "soundVolume": 0.8
  }
})";

fs::path lightweight_config_file(const TempDir& home) {
    return home.path() / "config" / "com.quorvel.weather" / "lightweight-mode.v1.json";
}

std::function<bool(const json&)> answer_with_id(int id) {
    // The `contains` check comes first because indexing a const json by a missing key is
    // undefined, and window reports have no id.
    return [id](const json& line) { return line.contains("id") && line["id"] == id; };
}

std::function<bool(const json&)> window_action(const std::string& label, const std::string& action) {
    // Label and action are captured by value, since the returned function outlives the arguments.
    // `window` is read without a check and relies on action lines carrying it.
    return [label, action](const json& line) {
        return line.contains("action") && line["window"] == label && line["action"] == action;
    };
}

TEST(LightweightHost, SwitchingOnStoresTheModeAndParksTheMainPageAfterADelay) {
    TempDir home;
    IpcHostSession host(home.path(), kLightweightMonitor);
    const auto start = std::chrono::steady_clock::now();
    // The volume goes in as the integer 1 and is expected in the file as `1.0`; appearance fields
    // left out are expected at their defaults.
    host.send(R"({"id":1,"command":"set_lightweight_mode","args":{"enabled":true,"appearance":{"soundVolume":1}}})");
    ASSERT_FALSE(host.wait_for(answer_with_id(1), 10s).is_null()) << host.standard_error();
    EXPECT_EQ(host.last_line_text(), R"({"id":1,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");

    std::string expected = kDefaultConfigText;
    // Replaces the first `false` in the text, five characters long, which belongs to `enabled`;
    // the one of `wallpaperDynamic` comes later and stays.
    expected.replace(expected.find("false"), 5, "true");
    expected.replace(expected.find("0.8"), 3, "1.0");
    // Read without waiting: the file has to be complete by the time the command is answered.
    EXPECT_EQ(read_file(lightweight_config_file(home)), expected);

    auto parked = host.wait_for(window_action("main", "navigate"), 10s);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(parked.is_null()) << host.standard_error();
    EXPECT_TRUE(parked["url"].get<std::string>().ends_with("/lightweight-standby.html")) << parked.dump();
    EXPECT_GE(waited, 300ms);

    host.send(R"({"id":2,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for(answer_with_id(2), 10s).is_null());
    EXPECT_EQ(host.last_line_text(), R"({"id":2,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");
    // The tray's quit carries an exit code, which lightweight mode does not hold back.
    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

TEST(LightweightHost, ThePreviewOpensItsOwnWindowWithTheEncodedPayload) {
    TempDir home;
    IpcHostSession host(home.path(), kLightweightMonitor);
    // Sent without waiting for its answer; the payload's `zh-CN` further down depends on this line
    // being handled before the preview request.
    host.send(R"({"id":1,"command":"set_native_locale","args":{"locale":"zh-CN"}})");
    host.send(R"({"id":2,"command":"run_lightweight_mode_test","args":{"appearance":{}}})");
    ASSERT_FALSE(host.wait_for(answer_with_id(2), 10s).is_null()) << host.standard_error();
    // The clock starts when the answer has been read, a little after the host wrote it, so the gap
    // measured can be shorter than the host's own wait.
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(host.last_line_text(), R"({"id":2,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");

    auto opened = host.wait_for(window_action("lightweight-preview", "open"), 10s);
    ASSERT_FALSE(opened.is_null()) << host.standard_error();
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 1100ms);
    const std::string url = opened["url"];
    const std::string marker = "/lightweight-eew.html?payload=";
    auto at = url.find(marker);
    ASSERT_NE(at, std::string::npos) << url;
    const std::string encoded = url.substr(at + marker.size());
    // `+`, `/` and `=` have meanings of their own in an address, so the payload must use the
    // URL-safe alphabet without padding.
    EXPECT_EQ(encoded.find_first_of("=+/"), std::string::npos) << encoded;
    auto decoded = base64_decode_url_unpadded(encoded);
    ASSERT_TRUE(decoded) << encoded;
    auto payload = nlohmann::ordered_json::parse(*decoded);
    EXPECT_EQ(payload.size(), 33u);
    EXPECT_TRUE(decoded->starts_with(
        R"({"revision":1,"severity":"moderate","occurrenceAt":null,"preview":true,"manualClose":true,)"
        R"("locale":"zh-CN","eyebrow":"EARTHQUAKE EARLY WARNING",)"))
        << *decoded;
    EXPECT_EQ(payload["audioCue"], "eew-new");
    EXPECT_EQ(payload["magnitude"], 4.8);
    EXPECT_FALSE(host.wait_for(window_action("lightweight-preview", "show"), 10s).is_null());

    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

TEST(LightweightHost, StartedInTheModeThereIsNoMainWindowUntilTheTrayOpensIt) {
    TempDir home;
    // Must be written before the host starts, as the mode is picked up at start-up. `appearance`
    // is absent and the file still counts.
    write_file(lightweight_config_file(home), R"({"enabled":true})");
    IpcHostSession host(home.path(), kLightweightMonitor);
    host.send(R"({"id":1,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for(answer_with_id(1), 10s).is_null()) << host.standard_error();
    EXPECT_EQ(host.last_line_text(), R"({"id":1,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");
    // Checked after an answer has come back, so the host is known to be serving requests by then,
    // not still starting.
    for (const auto& line : host.seen()) EXPECT_FALSE(line.contains("action")) << line.dump();

    host.send(R"({"tray":"tray-open"})");
    auto opened = host.wait_for(window_action("main", "open"), 10s);
    ASSERT_FALSE(opened.is_null()) << host.standard_error();
    EXPECT_TRUE(opened["url"].get<std::string>().ends_with("/index.html")) << opened.dump();
    EXPECT_FALSE(host.wait_for(window_action("main", "show"), 10s).is_null());
    // Opening from the tray also switches the mode off on disk. The planted file had no space
    // after the colon, so this match also shows it was rewritten.
    EXPECT_NE(read_file(lightweight_config_file(home)).find("\"enabled\": false"), std::string::npos);

    host.send(R"({"id":2,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for(answer_with_id(2), 10s).is_null());
    EXPECT_EQ(host.last_line_text(),
              R"({"id":2,"ok":true,"value":{"lightweightEnabled":false,"autostartEnabled":false}})");
    // The mode is off again, so no `tray-quit` is sent first, unlike in the tests that end with it
    // on.
    EXPECT_EQ(host.finish(), 0);
}

TEST(LightweightHost, AFailedSaveAnswersItsErrorAndTheModeStaysOff) {
    TempDir home;
    IpcHostSession host(home.path(), kLightweightMonitor);
    // Gets the host past start-up before its folder is taken away.
    host.send(R"({"id":1,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for(answer_with_id(1), 10s).is_null()) << host.standard_error();
    const fs::path folder = home.path() / "config" / "com.quorvel.weather";
    fs::remove_all(folder);
    // An ordinary file now holds the folder's path, so creating the directory fails whatever
    // rights the user has.
    write_file(folder, "in the way");

    host.send(R"({"id":2,"command":"set_lightweight_mode","args":{"enabled":true,"appearance":{}}})");
    auto failed = host.wait_for(answer_with_id(2), 10s);
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["ok"], false);
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("无法创建应用配置目录：")) << failed.dump();
    // The folder is still blocked here, yet the missing key is what gets reported: arguments are
    // checked before the save is tried.
    host.send(R"({"id":3,"command":"set_lightweight_mode","args":{"enabled":true}})");
    auto missing = host.wait_for(answer_with_id(3), 10s);
    EXPECT_EQ(missing["error"],
              "invalid args `appearance` for command `set_lightweight_mode`: command set_lightweight_mode missing "
              "required key appearance");
    host.send(R"({"id":4,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for(answer_with_id(4), 10s).is_null());
    EXPECT_EQ(host.last_line_text(),
              R"({"id":4,"ok":true,"value":{"lightweightEnabled":false,"autostartEnabled":false}})");
    fs::remove(folder);
    EXPECT_EQ(host.finish(), 0);
}

// A JMA warning issued now, with the given serial.
std::string wolfx_warning(const std::string& serial, const std::string& intensity) {
    // Both times derive from one reading, which puts the origin exactly 10 s before the
    // announcement.
    const std::int64_t now = utc_now_ms();
    // The event id is fixed, so calls with serials 1 and 2 describe revisions of one event.
    // `Magunitude` is the key as the feed spells it; keep it.
    return json{{"type", "jma_eew"},       {"EventID", "20241215100000"}, {"Serial", serial},
                {"AnnouncedTime", wolfx_jst_text(now)}, {"OriginTime", wolfx_jst_text(now - 10'000)},
                {"Hypocenter", "石川県能登地方"}, {"Latitude", 37.5},       {"Longitude", 137.2},
                {"Magunitude", 6.8},           {"Depth", 10},                 {"MaxIntensity", intensity},
                {"isTraining", false},         {"isAssumption", false},       {"isWarn", true},
                {"isFinal", false},            {"isCancel", false}}
        .dump();
}

// The payload of an EEW window's address.
json opened_eew_payload(const json& line) {
    const std::string url = line["url"];
    const std::string marker = "payload=";
    auto decoded = base64_decode_url_unpadded(url.substr(url.find(marker) + marker.size()));
    // An address that does not decode gives a null json, whose fields compare unequal to the
    // expected values.
    return decoded ? json::parse(*decoded) : json();
}

// No page is running in the mode, so nothing but the back end itself can bring a
// warning that arrives after the mode went on to the EEW window.
TEST(LightweightHost, AWolfxWarningArrivingInTheModeOpensTheEewWindow) {
    // Declared before the host so that it outlives it; its port is also needed for the endpoints
    // file.
    FakeWebSocketServer server;
    TempDir home;
    auto environment = kLightweightMonitor;
    // Points the host at the local server and names the CA file, which a `wss` connection needs to
    // accept the server's certificate.
    environment["QUORVEL_ENDPOINTS"] =
        offline_endpoints_file(home.path(), json{{"wolfx-socket", "wss://127.0.0.1:" + std::to_string(server.port())},
                                                 {"caFile", TestCa::instance().ca_file().string()}})
            .string();
    IpcHostSession host(home.path(), environment);

    host.send(R"({"id":1,"command":"set_lightweight_mode","args":{"enabled":true,"appearance":{}}})");
    ASSERT_FALSE(host.wait_for(answer_with_id(1), 10s).is_null()) << host.standard_error();
    ASSERT_EQ(host.last_line_text(),
              R"({"id":1,"ok":true,"value":{"lightweightEnabled":true,"autostartEnabled":false}})");
    // With no page subscribed, the socket opens for the mode alone.
    ASSERT_TRUE(server.wait_for_open_connections(1, 15s)) << host.standard_error();

    // Sent once the connection is open, so the warning arrives with the mode already on. `5弱` is
    // expected as `5-` in the payload, and `6強` later as `6+`.
    server.send_text(wolfx_warning("1", "5弱"));
    const auto opened = host.wait_for(window_action("lightweight-eew", "open"), 15s);
    ASSERT_FALSE(opened.is_null()) << host.standard_error();
    json payload = opened_eew_payload(opened);
    EXPECT_EQ(payload["audioCue"], "eew-alert") << payload.dump();
    EXPECT_EQ(payload["revision"], 1) << payload.dump();
    EXPECT_EQ(payload["maximumIntensity"], "5-") << payload.dump();

    // A later revision of the same event reaches the open window too.
    server.send_text(wolfx_warning("2", "6強"));
    const auto updated = host.wait_for(
        [&](const json& line) {
            // The kind of action is left open, because the window already exists and this revision
            // need not come as `open`. The checks run left to right, so `url` and its payload are
            // known to exist before being decoded.
            return line.contains("action") && line["window"] == "lightweight-eew" && line.contains("url") &&
                   line["url"].get<std::string>().find("payload=") != std::string::npos &&
                   opened_eew_payload(line).value("revision", 0) == 2;
        },
        15s);
    ASSERT_FALSE(updated.is_null()) << host.standard_error();
    EXPECT_EQ(opened_eew_payload(updated)["maximumIntensity"], "6+") << updated.dump();

    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel::test
