// The station tools through the headless host: the miniSEED replay of a live
// station's records, the reaction detector's events, and the search for
// stations on the home network against an mDNS responder and a SeedLink station
// inside a private network namespace (nothing leaves it).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "fakes/mdns_responder.hpp"
#include "fakes/seedlink_server.hpp"
#include "fakes/station_inventory.hpp"
#include "private_network.hpp"
#include "stations/miniseed.hpp"
#include "stations/station_measurement.hpp"
#include "stations/station_metadata.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends one command at a time, like a page waiting for each answer, and takes the raw answer line
// apart. value_text() keeps the value as written, so tests can check member order that parsing
// would lose, and error() returns the decoded message. Both build the expected beginning of the
// line from next_id_, so they must do so after call() has advanced it.
class ToolsHost {
public:
    explicit ToolsHost(const std::filesystem::path& home) : host_(home) {}

    // The answer line of one call as written.
    std::string call(const std::string& command, const json& args, std::chrono::seconds timeout = 60s) {
        const int id = ++next_id_;
        host_.send(json{{"id", id}, {"command", command}, {"args", args}}.dump());
        // Lines without an id count as -1 and are passed over, because ids start at 1.
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, timeout);
        EXPECT_FALSE(line.is_null()) << command << host_.standard_error();
        return line.is_null() ? std::string() : host_.last_line_text();
    }
    std::string value_text(const std::string& command, const json& args) {
        const auto line = call(command, args);
        const std::string prefix = R"({"id":)" + std::to_string(next_id_) + R"(,"ok":true,"value":)";
        EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line.substr(0, 300);
        // The last character is the closing brace of the answer itself. From
        // {"id":1,"ok":true,"value":null} this leaves null. The size test keeps the subtraction
        // from wrapping around when the line is empty or too short.
        return line.size() > prefix.size() ? line.substr(prefix.size(), line.size() - prefix.size() - 1) : "";
    }
    std::string error(const std::string& command, const json& args) {
        const auto line = call(command, args);
        const std::string prefix = R"({"id":)" + std::to_string(next_id_) + R"(,"ok":false,"error":)";
        // A call that unexpectedly succeeds returns a marked text, so the caller's comparison
        // fails and shows what came instead.
        if (line.substr(0, prefix.size()) != prefix) return "(not an error: " + line.substr(0, 300) + ")";
        // Parsing the remainder as a JSON string undoes its quotes and escapes.
        return json::parse(line.substr(prefix.size(), line.size() - prefix.size() - 1)).get<std::string>();
    }
    int finish() { return host_.finish(); }

private:
    test::IpcHostSession host_;
    int next_id_ = 0;
};

// ---- replay ------------------------------------------------------------------------

constexpr std::int64_t kToolsReplayStartMs = 1'797'253'500'000;

// Seconds of the live station fake's three geophone channels.
std::vector<test::RecordBytes> tools_live_records(std::size_t seconds) {
    std::vector<test::RecordBytes> records;
    const std::vector<std::string> channels = {"EHZ", "EHE", "EHN"};
    // The records are ordered by second and then by channel, so the record of second s and channel
    // c has index 3s + c. The tests cut their files by this rule: 15 seconds give 45 records, and
    // index 21 begins second 7.
    for (std::size_t s = 0; s < seconds; ++s) {
        const std::int64_t second = kToolsReplayStartMs + static_cast<std::int64_t>(s) * 1000;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<std::int32_t> samples(100);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // The time is counted from the epoch and not from the start of the record, so the
                // 2 Hz wave runs on without a jump from one record to the next. Each channel is
                // shifted by its index in radians, which keeps the three from being equal.
                const double t = static_cast<double>(second) / 1000.0 + static_cast<double>(i) / 100.0;
                samples[i] = static_cast<std::int32_t>(
                    std::lround(20.0 * std::sin(2.0 * M_PI * 2.0 * t + static_cast<double>(c))));
            }
            // 100 samples at 100 Hz make each record exactly one second long, so consecutive
            // records of a channel join without gap or overlap.
            records.push_back(test::pack_steim2_record("AM", "R1234", "00", channels[c], second, 100.0, samples));
        }
    }
    return records;
}

// Joins the records from one index up to, but not including, another into one file, written as an
// array of byte values. The upper index must not exceed the number of records, as it is not
// checked.
json tools_file(const std::vector<test::RecordBytes>& records, std::size_t from, std::size_t to) {
    json bytes = json::array();
    for (std::size_t i = from; i < to; ++i) {
        for (auto byte : records[i]) bytes.push_back(byte);
    }
    return bytes;
}

json replay_args(json files, const std::string& network = "AM") {
    // The XML keeps its own station identity while the network can be passed separately, which
    // lets a test make the two disagree.
    test::StationInventory inventory;
    return {{"files", std::move(files)}, {"xml", inventory.xml()}, {"network", network}, {"station", "R1234"},
            {"location", "00"}};
}

TEST(StationToolsThroughHost, ReplayGivesTheLiveReadingsAndNamesItsFaults) {
    const auto records = tools_live_records(15);
    // The engine as the live stream drives it: each record at its arrival, about its end.
    test::StationInventory inventory;
    auto response = stations::parse_sensor_response(inventory.xml());
    ASSERT_TRUE(response);
    // This engine runs inside the test and supplies the expected readings. It is fed in recording
    // order, and the host must later reach the same values from files.
    stations::MeasurementEngineState live(*response);
    std::map<double, json> live_pga;
    for (const auto& bytes : records) {
        auto record = stations::decode_miniseed_record(bytes, 0);
        ASSERT_TRUE(record);
        // The arrival is the start plus the one second the record covers. It has to be computed
        // before the record is moved into the engine on the next line.
        const double arrival = record->sample_start_ms + 1000.0;
        for (const auto& output : stations::ingest_station_samples(live, std::move(record).value(), arrival)) {
            // Readings are keyed by the end of their samples, and a later one for the same end
            // replaces the earlier. The replay map is filled the same way, so both keep the last
            // value. A reading without a PGA is stored as null and has to match as well.
            live_pga[output.measurement.sample_end_ms] = output.pga_gal ? json(*output.pga_gal) : json(nullptr);
        }
    }
    // Without this, two empty maps would compare as equal and the test would pass on nothing.
    ASSERT_GE(live_pga.size(), 10u);

    test::TempDir home;
    ToolsHost host(home.path());
    // The files are given in the wrong order: records 21 to 44, seconds 7 to 14, come before
    // records 0 to 20, seconds 0 to 6. The replay has to put them in order to match the live
    // readings.
    const auto text = host.value_text("decode_qwr_miniseed",
                                      replay_args({tools_file(records, 21, 45), tools_file(records, 0, 21)}));
    const auto readings = json::parse(text);
    std::map<double, json> replay_pga;
    for (const auto& item : readings) {
        replay_pga[item["reading"]["measurement"]["sampleEndMs"].get<double>()] = item["reading"]["pgaGal"];
    }
    // The comparison is exact, so the numbers must also survive being written as JSON and read
    // back.
    EXPECT_EQ(replay_pga, live_pga);
    EXPECT_EQ(text.substr(0, 7), R"([{"at":)");

    // Two whole records are followed by ten bytes, too few for another record header. The call
    // fails as a whole and does not return readings for the two good records.
    auto two_and_ten = tools_file(records, 0, 2);
    for (int i = 0; i < 10; ++i) two_and_ten.push_back(0);
    EXPECT_EQ(host.error("decode_qwr_miniseed", replay_args(json::array({two_and_ten}))), "truncated miniSEED record");
    // These are 4097 files of a single byte each, so it is the number of files and not their size
    // that goes over the limit.
    EXPECT_EQ(host.error("decode_qwr_miniseed", replay_args(json(std::vector<json>(4097, json::array({0}))))),
              "miniSEED input exceeds local replay limit");
    // The network differs from the XML by letter case alone, which already counts as another
    // identity.
    EXPECT_EQ(host.error("decode_qwr_miniseed", replay_args(json::array({tools_file(records, 0, 3)}), "am")),
              "station XML identity does not match replay metadata");
    // 256 is one more than a byte can hold, and the argument reader refuses it before anything is
    // decoded.
    EXPECT_EQ(host.error("decode_qwr_miniseed", replay_args(json::array({json::array({1, 256})}))),
              "invalid args `files` for command `decode_qwr_miniseed`: invalid value: integer `256`, expected u8");
    auto no_location = replay_args(json::array({tools_file(records, 0, 3)}));
    no_location.erase("location");
    EXPECT_EQ(host.error("decode_qwr_miniseed", no_location),
              "invalid args `location` for command `decode_qwr_miniseed`: command decode_qwr_miniseed missing "
              "required key location");
    EXPECT_EQ(host.finish(), 0);
}

// ---- reactions -------------------------------------------------------------------

json tools_reaction_batch(std::size_t count, double intensity) {
    // The stations lie on one meridian, 0.1 degrees or about 11 km apart, and all report the same
    // intensity.
    json batch = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back({{"id", "st" + std::to_string(i)}, {"longitude", 135}, {"latitude", 35.0 + 0.1 * double(i)},
                         {"intensity", intensity}});
    }
    return batch;
}

// Shortens each group to its id and number of samples, such as event-1:detected:0(5), and keeps
// the order in which the host listed them.
std::vector<std::string> tools_group_ids(const std::string& text) {
    std::vector<std::string> ids;
    for (const auto& group : json::parse(text)) {
        ids.push_back(group["id"].get<std::string>() + "(" + std::to_string(group["samples"].size()) + ")");
    }
    return ids;
}

TEST(StationToolsThroughHost, ReactionEventsAreFoundedNumberedAndReset) {
    test::TempDir home;
    ToolsHost host(home.path());
    using Ids = std::vector<std::string>;
    // All steps go to the same host, so each result depends on the steps before it and their order
    // cannot be changed.
    auto step = [&](std::size_t count, double intensity, double at) {
        return tools_group_ids(host.value_text("ingest_station_reactions",
                                               {{"samples", tools_reaction_batch(count, intensity)}, {"observedAt", at}}));
    };
    // The first batch at zero intensity forms no group and gives the next step something to rise
    // from.
    EXPECT_EQ(step(7, 0.0, 0), Ids{});
    // Seven stations rising together give two events, of five and two stations, each with its own
    // number.
    EXPECT_EQ(step(7, 2.0, 1000), (Ids{"event-1:detected:0(5)", "event-2:detected:0(2)"}));
    // After the reset the numbering starts again at event-1 and nothing of the earlier events is
    // reported.
    EXPECT_EQ(host.value_text("reset_station_reactions", json::object()), "null");
    EXPECT_EQ(step(6, 0.0, 5000), Ids{});
    // At 0.5 the six stations are split into five and one, but here both groups belong to event 1
    // and differ in the last number of their ids.
    EXPECT_EQ(step(6, 0.5, 6000), (Ids{"event-1:weak:0(5)", "event-1:weak:1(1)"}));

    EXPECT_EQ(host.error("ingest_station_reactions", {{"samples", tools_reaction_batch(16'001, 0)}, {"observedAt", 1}}),
              "station reaction batch too large");
    // Latitude and intensity are missing too, yet the error names longitude alone.
    EXPECT_EQ(host.error("ingest_station_reactions", {{"samples", json::array({{{"id", "a"}}})}, {"observedAt", 1}}),
              "invalid args `samples` for command `ingest_station_reactions`: missing field `longitude`");
    // An empty list is valid for samples, so the complaint is about the missing time.
    EXPECT_EQ(host.error("ingest_station_reactions", {{"samples", json::array()}}),
              "invalid args `observedAt` for command `ingest_station_reactions`: command ingest_station_reactions "
              "missing required key observedAt");
    EXPECT_EQ(host.finish(), 0);
}

// ---- discovery -------------------------------------------------------------------

std::string tools_discover(ToolsHost& host, std::chrono::milliseconds& took) {
    // The time includes the round trip to the host. The search may take about 15 s, well inside
    // the 60 s that a call waits by default.
    const auto started = std::chrono::steady_clock::now();
    auto text = host.value_text("discover_stations", json::object());
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return text;
}

TEST(StationToolsThroughHost, DiscoveryFindsAnnouncedStationsOnThePrivateNetwork) {
    // Outside the private network the test starts itself again inside one and takes over that
    // run's result. The return is essential, as the steps below would otherwise search the real
    // network.
    if (!test::in_private_network()) {
        if (!test::private_network_available()) GTEST_SKIP() << "no private network namespace or no ip tool here";
        EXPECT_EQ(test::run_again_in_private_network(), 0);
        return;
    }
    // The fakes below bind to these addresses, so the addresses must exist on the loopback
    // interface first.
    ASSERT_TRUE(test::prepare_private_loopback({"192.168.1.20", "169.254.3.4", "192.168.1.9", "192.168.1.10"}));
    test::TempDir home;
    ToolsHost host(home.path());
    std::chrono::milliseconds took{};
    {
        // Nobody answers: an empty list after the whole search.
        EXPECT_EQ(tools_discover(host, took), "[]");
        // With nothing found, the search lasts about 15 s. The slack above is larger than the one
        // below because starting and answering add time.
        EXPECT_GE(took, 14'900ms);
        EXPECT_LE(took, 17'000ms);
    }
    {
        test::FakeSeedLinkServer station("192.168.1.20", 18000);
        test::FakeMdnsResponder responder({{"test", "station.local.", 0, {"192.168.1.20", "169.254.3.4"}}});
        EXPECT_EQ(tools_discover(host, took),
                  R"([{"instanceName":"test","hostName":"station.local","ipAddress":"192.168.1.20",)"
                  R"("seedlinkPort":18000,"seedlinkReachable":true}])");
        // Finding a station ends the search early, after roughly one to three seconds instead of
        // fifteen.
        EXPECT_GE(took, 900ms);
        EXPECT_LE(took, 3000ms);
    }
    {
        // Services whose records must be asked for one by one, in address order.
        test::MdnsAnnouncement nine{"nine", "nine.local.", 18001, {"192.168.1.9"}};
        // The announcement then carries the service name alone, so the host has to ask for the
        // port and address itself.
        nine.with_additionals = false;
        test::FakeMdnsResponder responder({nine, {"ten", "ten.local", 18002, {"192.168.1.10"}}});
        EXPECT_EQ(tools_discover(host, took),
                  R"([{"instanceName":"ten","hostName":"ten.local","ipAddress":"192.168.1.10","seedlinkPort":18002,)"
                  R"("seedlinkReachable":false},{"instanceName":"nine","hostName":"nine.local","ipAddress":)"
                  R"("192.168.1.9","seedlinkPort":18001,"seedlinkReachable":false}])");
        const auto asked = responder.questions();
        // In DNS, type 33 is the SRV record with host and port, and type 1 is the A record with
        // the IPv4 address. The address can be asked for once the SRV answer has named the host.
        EXPECT_NE(std::find(asked.begin(), asked.end(), "nine._seedlink._tcp.local. 33"), asked.end());
        EXPECT_NE(std::find(asked.begin(), asked.end(), "nine.local. 1"), asked.end());
    }
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel
