// The shared state: start-up loading, the status update with the map EEW store,
// and the telegram hand-off.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_handoff.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/credential_store.hpp"
#include "platform/scoped_environment.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "test_support.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

// Points the home and both XDG folders at a temporary directory before a test resolves a path, so
// that the machine's own settings and keys stay out of it. The host shares ownership of the shell
// and hub, so a test reads back through the fixture what the tested code wrote through the host.
struct Fixture {
    Fixture() {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        host.shell = shell;
        host.hub = hub;
        host.corrected_now = [] { return utc_now_ms(); };
    }
    test::TempDir home;
    test::ScopedEnvironment env;
    std::shared_ptr<test::EventShell> shell = std::make_shared<test::EventShell>();
    std::shared_ptr<feeds::MapFeedHub> hub = std::make_shared<feeds::MapFeedHub>([] { return utc_now_ms(); });
    Dmdata state;
    DmdataHost host;
};

std::string jst_now_text() {
    return format_rfc3339_ms((utc_now_ms() / 1000) * 1000);
}

TEST(DmdataState, StartupLoadsSettingsAndKey) {
    Fixture f;
    auto path = dmdata_settings_path();
    ASSERT_TRUE(path);
    load_dmdata_startup_state(f.state, path, load_dmdata_api_key());
    // Neither settings file nor key exists yet, so these are the defaults. Comparing the dumped
    // text pins the whole set of members, which nlohmann's default object sorts by key. Passing
    // false leaves reports null, while true gives an array even when nothing was received.
    EXPECT_EQ(dmdata_status_snapshot(f.state, false).dump(),
              R"({"config":{"classifications":["telegram.earthquake"],"enabled":false,"region":"auto"},)"
              R"("connectedAt":null,"connectedHost":null,"credentialRevision":0,"error":null,"hasKey":false,)"
              R"("lastHeartbeatAt":null,"lastReceivedAt":null,"received":0,"reports":null,"socketId":null,)"
              R"("status":"disconnected"})");

    std::filesystem::create_directories(path->parent_path());
    test::write_file(*path, R"({"enabled":true,"region":"osaka","classifications":["eew.forecast"]})");
    ASSERT_TRUE(platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", "abcdefgh"));
    Dmdata loaded;
    load_dmdata_startup_state(loaded, path, load_dmdata_api_key());
    auto snapshot = dmdata_status_snapshot(loaded, true);
    EXPECT_EQ(snapshot["config"], json::parse(R"({"enabled":true,"region":"osaka","classifications":["eew.forecast"]})"));
    EXPECT_TRUE(snapshot["hasKey"]);
    EXPECT_EQ(snapshot["reports"], json::array());

    // This file differs from the accepted one just in its region, yet enabled reads false although
    // the file says true: a refused member is not simply replaced by its default.
    test::write_file(*path, R"({"enabled":true,"region":"Tokyo","classifications":["eew.forecast"]})");
    Dmdata refused;
    load_dmdata_startup_state(refused, path, load_dmdata_api_key());
    EXPECT_FALSE(dmdata_status_snapshot(refused, false)["config"]["enabled"]);

    // A credential store that cannot be used shows in the status.
    std::filesystem::remove_all(f.home.path() / "data");
    // A plain file in place of the data folder makes paths below it unusable even for root, whom
    // permission bits would not stop. The settings live under config and stay readable, so the
    // error comes from the key store.
    test::write_file(f.home.path() / "data", "not a folder");
    Dmdata broken;
    load_dmdata_startup_state(broken, path, load_dmdata_api_key());
    auto failed = dmdata_status_snapshot(broken, false);
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["error"], "credential_store");
    EXPECT_FALSE(failed["hasKey"]);
    EXPECT_FALSE(forget_dmdata_api_key());
}

TEST(DmdataState, StatusUpdateMarksDmdataWarningsLive) {
    Fixture f;
    // The update derives live coverage from this config at the moment of the call, so it must be
    // in place first. Socket id and connection time are planted by hand because no socket is
    // opened here; a connected update keeps them and the reconnecting one below clears them.
    f.state.inner.config = DmdataConfig{true, "auto", {"eew.forecast"}};
    f.state.inner.socket_id = "12345";
    f.state.inner.connected_at = "2026-12-14T07:30:05+00:00";
    update_dmdata_status(f.state, f.host, "connected", std::nullopt, "ws.example.test");
    auto snapshot = dmdata_status_snapshot(f.state, false);
    EXPECT_EQ(snapshot["socketId"], "12345");
    EXPECT_EQ(snapshot["connectedHost"], "ws.example.test");
    bool forecast = false;
    std::uint64_t generation = 0;
    feeds::with_map_eew_store(*f.hub, [&](feeds::MapEewStore& store) {
        forecast = store.dmdata_forecast();
        generation = store.dmdata_eew_generation();
    });
    EXPECT_TRUE(forecast);
    auto eew = f.hub->copy_feed_entry("eew");
    ASSERT_TRUE(eew);
    const auto first_version = eew->version;

    // The same pair again leaves the store's coverage alone.
    update_dmdata_status(f.state, f.host, "connected", std::nullopt, "ws.example.test");
    feeds::with_map_eew_store(*f.hub, [&](feeds::MapEewStore& store) {
        EXPECT_EQ(store.dmdata_eew_generation(), generation);
    });

    update_dmdata_status(f.state, f.host, "reconnecting", "heartbeat_timeout", std::nullopt);
    snapshot = dmdata_status_snapshot(f.state, false);
    EXPECT_EQ(snapshot["socketId"], nullptr);
    EXPECT_EQ(snapshot["connectedAt"], nullptr);
    EXPECT_EQ(snapshot["connectedHost"], nullptr);
    feeds::with_map_eew_store(*f.hub, [&](feeds::MapEewStore& store) { EXPECT_FALSE(store.dmdata_eew_connected()); });
    EXPECT_GE(f.hub->copy_feed_entry("eew")->version, first_version);

    auto events = f.shell->events();
    // Three updates give three events, so a repeated status is still sent to the windows even
    // though it leaves the store alone; index 2 is the reconnecting one.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].name, "quorvel-dmdata");
    EXPECT_TRUE(test::is_status(events[2].payload, "reconnecting", "heartbeat_timeout"));

    // Connected while switched off, or without an EEW classification: not live.
    f.state.inner.config = DmdataConfig{false, "auto", {"eew.forecast"}};
    update_dmdata_status(f.state, f.host, "connected", std::nullopt, "h");
    f.state.inner.config = DmdataConfig{true, "auto", {"telegram.earthquake"}};
    update_dmdata_status(f.state, f.host, "connected", std::nullopt, "h");
    feeds::with_map_eew_store(*f.hub, [&](feeds::MapEewStore& store) { EXPECT_FALSE(store.dmdata_eew_connected()); });
}

TEST(DmdataHandoff, WarningOnceAndDuplicatesDropped) {
    Fixture f;
    test::EewTelegram telegram;
    telegram.report_date_time = jst_now_text();
    const std::string xml = test::eew_telegram_xml(telegram);
    // The second call repeats the id t1 and is dropped without an event or a count. The third
    // brings the same XML under the new id t2: it is counted and sent, but its warning was already
    // raised, so its report carries none. Three calls thus leave two events.
    dmdata_telegram_to_eew_record(f.state, f.host, test::eew_report("VXSE45", xml, "t1"));
    dmdata_telegram_to_eew_record(f.state, f.host, test::eew_report("VXSE45", xml, "t1"));
    dmdata_telegram_to_eew_record(f.state, f.host, test::eew_report("VXSE45", xml, "t2"));

    auto events = f.shell->events();
    ASSERT_EQ(events.size(), 2u);
    const json& first = events[0].payload["report"];
    ASSERT_TRUE(first.contains("warning")) << events[0].text;
    EXPECT_EQ(first["warning"]["source"]["id"], "dmdata-eew");
    // The depth comes from the coordinate's last part, -10000 metres, and the intensity from the
    // lower bound 5弱, since the upper one is the open-ended "over".
    EXPECT_EQ(first["warning"]["depthKm"], 10.0);
    EXPECT_EQ(first["warning"]["maximumIntensity"], "5-");
    EXPECT_FALSE(events[1].payload["report"].contains("warning"));
    EXPECT_EQ(events[0].text.substr(0, 25), R"({"kind":"data","report":{)");

    auto snapshot = dmdata_status_snapshot(f.state, true);
    EXPECT_EQ(snapshot["received"], 2);
    ASSERT_EQ(snapshot["reports"].size(), 2u);
    // The oldest report is at the front, so this is t1, whose event did carry a warning: the queue
    // keeps the report without it.
    EXPECT_FALSE(snapshot["reports"][0].contains("warning"));
    EXPECT_EQ(snapshot["lastReceivedAt"], events[1].payload["report"]["receivedAt"]);

    auto eew = f.hub->copy_feed_entry("eew");
    ASSERT_TRUE(eew);
    EXPECT_EQ(eew->json_data()["data"]["sourceEventId"], telegram.event_id);
    EXPECT_EQ(dmdata_ingest_fingerprint(first["warning"]),
              R"(dmdata:"20261214162955":1:"new":"moderate":false)");
}

TEST(DmdataHandoff, BoundsOfIdsAndRecentReports) {
    Fixture f;
    auto plain = [](const std::string& id, std::string body = "x") {
        return json{{"id", id}, {"classification", "telegram.earthquake"}, {"head", nullptr},
                    {"xmlReport", nullptr}, {"format", "xml"}, {"body", std::move(body)}};
    };
    // The loop includes the bound, so with 2048 it sends 2049 ids and the last one pushes out
    // id-0.
    for (int i = 0; i <= static_cast<int>(kMaxSeenTelegramIds); ++i)
        dmdata_telegram_to_eew_record(f.state, f.host, plain("id-" + std::to_string(i)));
    // "id-0" has left the last 2048 ids; "id-1" has not.
    dmdata_telegram_to_eew_record(f.state, f.host, plain("id-1"));
    // id-0 must come after id-1: accepting it pushes out the oldest remembered id, which is id-1,
    // and id-1 would then no longer be dropped. The count is 2049 from the loop plus one for id-0,
    // that is 2050.
    dmdata_telegram_to_eew_record(f.state, f.host, plain("id-0"));
    auto snapshot = dmdata_status_snapshot(f.state, true);
    EXPECT_EQ(snapshot["received"], kMaxSeenTelegramIds + 2);
    EXPECT_EQ(snapshot["reports"].size(), kMaxRecentReports);
    EXPECT_EQ(snapshot["reports"].back()["id"], "id-0");

    // One report over the byte bound empties the queue, itself included.
    dmdata_telegram_to_eew_record(f.state, f.host, plain("huge", std::string(kMaxRecentReportBytes, 'a')));
    EXPECT_EQ(dmdata_status_snapshot(f.state, true)["reports"], json::array());
    // The byte total has to fall to zero along with the queue, or later reports would be measured
    // against bytes no longer held. The bound does not touch the count, now 2051, or the event to
    // the windows.
    EXPECT_EQ(f.state.inner.recent_report_bytes, 0u);
    EXPECT_EQ(f.state.inner.received, kMaxSeenTelegramIds + 3);
    EXPECT_EQ(f.shell->events().back().payload["report"]["id"], "huge");
}

TEST(DmdataState, DisableRaisesTheSignalOnly) {
    Dmdata state;
    state.inner.config.enabled = true;
    state.inner.status = "connected";
    // Read before the call because the signal shows itself by a change of version, not by a value.
    // Disabling clears the flag and raises the signal, but leaves the status text as it was.
    const auto before = state.restart_signal.version();
    disable_dmdata_client(state);
    EXPECT_NE(state.restart_signal.version(), before);
    EXPECT_FALSE(state.inner.config.enabled);
    EXPECT_EQ(state.inner.status, "connected");
}

}  // namespace
}  // namespace quorvel::dmdata
