// The user's own station through the headless host: the metadata import kept
// across a restart, the live SeedLink stream from a local station, and the
// faults the reading shows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/seedlink_server.hpp"
#include "fakes/station_inventory.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The comparison is on the raw line, so member order and the explicit nulls count. The missing
// address is reported as a reading, not as a failed command.
const std::string kOffline =
    R"({"connectionState":"offline","transportConnected":false,"pgaGal":null,"intensity":null,)"
    R"("sampleRateHz":null,"lastSeenAtMs":null,"errorMessage":"station address is not configured"})";
// There is no latitude here because import_station supplies one that is out of range, while
// longitude and elevation are kept. The order of the channels is also the order in which the host
// later selects them from the station.
const std::string kSummary =
    R"({"fileName":"station.xml","networkCode":"AM","stationCode":"R1234","locationCode":"00",)"
    R"("channels":["EHE","EHZ","EHN","ENZ","ENE","ENN"],"sensorModel":"LGT-4.5C geophone","sampleRateHz":100,)"
    R"("longitude":139.77,"elevationM":40.5})";

// Talks to one host process, one command at a time. call() numbers and sends a command and returns
// the raw answer, which value() parses and the expect functions compare as text. Those two rebuild
// the expected line from next_id_, so they must read it after call() has advanced it. Two objects
// on the same home, one after the other, act out a restart.
class StationHost {
public:
    explicit StationHost(const std::filesystem::path& home) : host_(home) {}

    // Sends one command and answers its answer line as written.
    std::string call(const std::string& command, const json& args = json::object()) {
        const int id = ++next_id_;
        host_.send(json{{"id", id}, {"command", command}, {"args", args}}.dump());
        // Other lines may arrive before the answer. A line without an id counts as -1, which never
        // matches because ids start at 1.
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, 60s);
        EXPECT_FALSE(line.is_null()) << command << host_.standard_error();
        // Relies on the last line still being the one just matched, so nothing may be read from
        // the session in between.
        return line.is_null() ? std::string() : host_.last_line_text();
    }
    json value(const std::string& command, const json& args = json::object()) {
        auto text = call(command, args);
        // An error answer has no value member. Indexing the temporary object adds it as null, so a
        // refused command comes back as null here and does not throw.
        return text.empty() ? json() : json::parse(text)["value"];
    }
    // The call's answer line as written, and the line expected of it.
    void expect_answer(const std::string& command, const json& args, const std::string& value_text) {
        const auto line = call(command, args);
        EXPECT_EQ(line, R"({"id":)" + std::to_string(next_id_) + R"(,"ok":true,"value":)" + value_text + "}");
    }
    void expect_error(const std::string& command, const json& args, const std::string& error) {
        const auto line = call(command, args);
        // Dumping the message as JSON adds the quotes and escapes, which matters for texts such
        // as: string "5", expected f64.
        EXPECT_EQ(line, R"({"id":)" + std::to_string(next_id_) + R"(,"ok":false,"error":)" + json(error).dump() + "}");
    }
    // Polls the reading until `wanted` holds; answers the last reading.
    json wait_for_reading(const std::function<bool(const json&)>& wanted, std::chrono::seconds timeout = 40s) {
        // Running out of time is not reported here, so callers must check the returned reading
        // again. The limit is tested between commands, and one command may itself wait up to 60 s,
        // so the whole wait can last longer than the timeout.
        const auto until = std::chrono::steady_clock::now() + timeout;
        json reading = value("get_station_reading");
        while (!wanted(reading) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            reading = value("get_station_reading");
        }
        return reading;
    }
    int finish() { return host_.finish(); }
    std::string standard_error() { return host_.standard_error(); }

private:
    test::IpcHostSession host_;
    int next_id_ = 0;
};

json seedlink_source(const test::FakeSeedLinkServer& server) {
    return {{"host", "127.0.0.1"}, {"port", server.port()}};
}

void import_station(StationHost& host) {
    test::StationInventory inventory;
    // A latitude cannot exceed 90 degrees. The import is still accepted and the summary merely
    // leaves the latitude out.
    inventory.location_latitude = "95";
    // The file name carries a folder and a trailing space, and kSummary expects both to be gone.
    host.expect_answer("import_station_metadata",
                       {{"fileName", "C:\\exports\\station.xml "}, {"xml", inventory.xml()}}, kSummary);
}

TEST(StationThroughHost, ImportSurvivesARestartAndStreamsLive) {
    test::TempDir home;
    {
        StationHost host(home.path());
        host.expect_answer("get_station_metadata", json::object(), "null");
        // Connecting before any import or address is a successful call that answers with the
        // offline reading.
        host.expect_answer("connect_station", json::object(), kOffline);
        import_station(host);
        test::StationInventory injected;
        // The references decode to a carriage return and a line feed, so the station code would
        // span two lines. In the line-based SeedLink handshake it would end the STATION line early
        // and begin a DATA command, so the import must refuse it.
        injected.station = "R1234&#13;&#10;DATA";
        host.expect_error("import_station_metadata", {{"fileName", "x.xml"}, {"xml", injected.xml()}},
                          "XML 中的台站代码含有无效字符");
        // The first host must have ended properly before a second one opens the same home, or the
        // restart would prove nothing.
        ASSERT_EQ(host.finish(), 0);
    }

    test::FakeSeedLinkServer server;
    server.set_streamer(test::live_station_streamer("AM", "R1234", "00", {"EHZ", "EHE", "EHN"}));
    StationHost host(home.path());
    // This shows two things: the import was stored across the restart, and the refused second
    // import did not replace it.
    host.expect_answer("get_station_metadata", json::object(), kSummary);
    // The metadata alone is not enough to connect, as no address has been chosen yet.
    host.expect_answer("connect_station", json::object(), kOffline);

    auto selected = host.value("select_seedlink_source", seedlink_source(server));
    // The command answers before the connection is made, so the handshake has to be awaited
    // separately.
    EXPECT_EQ(selected["connectionState"], "connecting") << selected.dump();
    ASSERT_TRUE(server.wait_for_command("END\r\n", 1, 30s)) << host.standard_error();
    // All six imported channels are selected, each as location plus channel, such as 00 and EHE
    // giving 00EHE. DATA and END follow after the last selection.
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"STATION R1234 AM\r\n", "SELECT 00EHE\r\n", "SELECT 00EHZ\r\n",
                                        "SELECT 00EHN\r\n", "SELECT 00ENZ\r\n", "SELECT 00ENE\r\n",
                                        "SELECT 00ENN\r\n", "DATA\r\n", "END\r\n"}));

    auto online = host.wait_for_reading([](const json& r) { return r["connectionState"] == "online"; });
    ASSERT_EQ(online["connectionState"], "online") << online.dump();
    // Being online comes before having a usable measurement, so this check must come before the
    // wait for ready below.
    EXPECT_EQ(online["measurement"]["state"], "warmingUp") << online.dump();
    // Indexing a const json requires the key to exist, and readings without a measurement do
    // occur, so contains() has to be tested first.
    auto ready = host.wait_for_reading([](const json& r) {
        return r.contains("measurement") && r["measurement"]["state"] == "ready";
    });
    ASSERT_EQ(ready["measurement"]["state"], "ready") << ready.dump();
    // The fake streams EHZ, EHE and EHN alone, so the measurement comes from the geophone although
    // the EN channels were selected as well.
    EXPECT_EQ(ready["measurement"]["source"], "geophone");
    EXPECT_TRUE(ready["pgaGal"].is_number());
    EXPECT_EQ(ready["sampleRateHz"], 100);

    // A negative position is accepted and lies before the first block, so nothing is filtered out
    // by it.
    auto blocks = host.value("get_station_waveform_blocks", {{"afterSequence", -5}});
    ASSERT_GE(blocks["blocks"].size(), 10u) << blocks.dump().substr(0, 300);
    // Strictly rising numbers mean that no block is repeated or out of order. The size check above
    // keeps this loop from passing on an empty list.
    for (std::size_t i = 1; i < blocks["blocks"].size(); ++i) {
        EXPECT_GT(blocks["blocks"][i]["sequence"].get<double>(), blocks["blocks"][i - 1]["sequence"].get<double>());
    }
    // nextSequence is handed back as the next afterSequence. The blocks returned must lie strictly
    // beyond it, so a caller polling this way gets none twice. The list may be empty if nothing
    // new has arrived.
    auto newer = host.value("get_station_waveform_blocks", {{"afterSequence", blocks["nextSequence"]}});
    for (const auto& block : newer["blocks"]) {
        EXPECT_GT(block["sequence"].get<double>(), blocks["nextSequence"].get<double>());
    }
    EXPECT_EQ(host.value("get_station_waveform")["sampleRateHz"], 100);

    auto offline = host.value("disconnect_station");
    EXPECT_EQ(offline["connectionState"], "offline");
    EXPECT_FALSE(offline.contains("measurement"));
    // Waiting for the socket to close makes the next reading one taken after the stream has ended,
    // so an error caused by the disconnection itself would show up there.
    ASSERT_TRUE(server.wait_for_client_closes(1, 20s));
    auto after = host.value("get_station_reading");
    EXPECT_EQ(after["connectionState"], "offline");
    EXPECT_TRUE(after["errorMessage"].is_null());
    EXPECT_EQ(host.finish(), 0);
}

// One host passes through three faulty stations in turn. Each selection replaces the source before
// it without a disconnect, so each expected message must come from the newly selected station.
TEST(StationThroughHost, FaultsShowInTheReading) {
    test::TempDir home;
    StationHost host(home.path());
    import_station(host);

    {
        test::FakeSeedLinkServer server;
        // The streamer writes this while the test reads it, hence the atomic, with 0 meaning not
        // sent yet. It is shared because the server is declared first and so outlives this local
        // variable, and its streamer may still be running then.
        auto fault_sent = std::make_shared<std::atomic<std::int64_t>>(0);
        server.set_streamer([fault_sent](test::SeedLinkSession& session) {
            auto packet = test::pack_text_record("R1234", "<seedlink/>");
            // The streamer runs again after the reconnect, so the time is stored for the first
            // session alone. It is taken just before sending.
            if (fault_sent->load() == 0) fault_sent->store(std::chrono::steady_clock::now().time_since_epoch().count());
            session.send_info_packet(packet, true);
        });
        host.value("select_seedlink_source", seedlink_source(server));
        auto reading = host.wait_for_reading(
            [](const json& r) { return r["errorMessage"] == "invalid SeedLink v3 packet header"; });
        EXPECT_EQ(reading["errorMessage"], "invalid SeedLink v3 packet header");
        // The second connection is the host's retry. Its time is read by index below, so it has to
        // exist first.
        ASSERT_TRUE(server.wait_for_connections(2, 20s));
        const auto sent =
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(fault_sent->load()));
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(server.connection_times()[1] - sent);
        // The retry must wait at least 2 s after the fault and come within another half second,
        // which leaves room for sending the packet and connecting.
        EXPECT_GE(gap, 2000ms);
        EXPECT_LE(gap, 2500ms);
    }
    {
        test::FakeSeedLinkServer server;
        // EHZ is the second channel selected, so the refusal comes in the middle of the handshake.
        // The message names the refused command without its line ending.
        server.set_reply("SELECT 00EHZ", "ERROR");
        host.value("select_seedlink_source", seedlink_source(server));
        auto reading = host.wait_for_reading(
            [](const json& r) { return r["errorMessage"] == "SeedLink rejected SELECT 00EHZ: ERROR"; });
        EXPECT_EQ(reading["errorMessage"], "SeedLink rejected SELECT 00EHZ: ERROR");
    }
    {
        test::FakeSeedLinkServer server;
        // The reader has to stop at a length limit of its own, since waiting for the end of this
        // reply would never finish.
        server.set_endless_reply("STATION R1234 AM");
        host.value("select_seedlink_source", seedlink_source(server));
        const std::string too_long = "failed to read SeedLink STATION R1234 AM response: response line too long";
        auto reading = host.wait_for_reading([&](const json& r) { return r["errorMessage"] == too_long; });
        EXPECT_EQ(reading["errorMessage"], too_long);
        // The fault does not take the source offline: the state stays at connecting while the
        // message tells what went wrong.
        EXPECT_EQ(reading["connectionState"], "connecting");
        // Drops the source before its server goes away, so the argument checks below run without a
        // station.
        host.value("disconnect_station");
    }
    // Port 0 is a well-formed number, so it passes the argument reader and is refused as an
    // address, even though the station is marked reachable.
    const json discovered = {{"instanceName", "R1234"}, {"hostName", "r1234.local"}, {"ipAddress", "127.0.0.1"},
                             {"seedlinkPort", 0}, {"seedlinkReachable", true}};
    host.expect_error("select_station", {{"station", discovered}}, "invalid station address: invalid host or port");
    // Null is accepted as no position. No waveform ever reached this host, so both counters are
    // zero, written as 0.0 because they are floating point.
    host.expect_answer("get_station_waveform_blocks", {{"afterSequence", nullptr}},
                       R"({"nextSequence":0.0,"droppedBeforeSequence":0.0,"blocks":[]})");
    // A string holding a number is not converted.
    host.expect_error("get_station_waveform_blocks", {{"afterSequence", "5"}},
                      "invalid args `afterSequence` for command `get_station_waveform_blocks`: invalid type: "
                      "string \"5\", expected f64");
    host.expect_error("select_seedlink_source", {{"host", "http://station.local"}, {"port", 18000}},
                      "invalid station address: enter a domain or IP without a URL or credentials");
    EXPECT_EQ(host.finish(), 0) << host.standard_error();
}

}  // namespace
}  // namespace quorvel
