// The world-wide stations through the headless host: GQ servers in Java as the
// primary and the backup, and the receiver process beside a copy of the host.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/gq_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Drives one host session with one command at a time, numbering the calls itself. It offers the
// answer as raw text, where key order matters, and as parsed JSON, where only the content does.
class WorldStationsHost {
public:
    WorldStationsHost(const fs::path& home, const std::map<std::string, std::string>& environment,
                      const fs::path& executable = {})
    : host_(home, environment, executable) {}

    // The answer line as written.
    std::string call(const std::string& command, const std::string& window = "main") {
        const int id = ++next_id_;
        host_.send(json{{"id", id}, {"window", window}, {"command", command}, {"args", json::object()}}.dump());
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, 30s);
        EXPECT_FALSE(line.is_null()) << command << host_.standard_error();
        // The session's last line is the answer only because nothing has been read since the wait.
        // A timeout records a failure and gives an empty string.
        return line.is_null() ? std::string() : host_.last_line_text();
    }
    // Gives null for an error answer as well as for no answer, so callers that need the reason
    // must use error or first_error.
    json value(const std::string& command) {
        auto text = call(command);
        return text.empty() ? json() : json::parse(text).value("value", json());
    }
    std::string error(const std::string& command, const std::string& window = "main") {
        auto text = call(command, window);
        auto line = text.empty() ? json() : json::parse(text);
        // A success comes back as its own text in brackets, so a failed comparison shows what the
        // host answered instead of an error.
        return line.value("ok", true) ? "(answered: " + text + ")" : line["error"].get<std::string>();
    }
    // Asks at least once and, when the time is up, returns the last answer even if it was not
    // wanted; the caller has to check it. The predicate must cope with null, which value gives for
    // an error answer.
    json poll(const std::string& command, const std::function<bool(const json&)>& wanted, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        json answer = value(command);
        while (!wanted(answer) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(250ms);
            answer = value(command);
        }
        return answer;
    }
    // Asks until an error is answered (placeholders before it); answers its text.
    std::string first_error(const std::string& command, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto text = call(command);
            auto line = text.empty() ? json() : json::parse(text);
            if (!line.value("ok", true)) return line["error"].get<std::string>();
            // The deadline is tested after an answer, so at least one call is made. The bracketed
            // text then makes the caller's comparison fail and shows the last answer.
            if (std::chrono::steady_clock::now() > until) return "(no error: " + text + ")";
            std::this_thread::sleep_for(250ms);
        }
    }
    int finish() { return host_.finish(); }
    std::string standard_error() { return host_.standard_error(); }
    // The id the next call will use. Read it before that call, since call advances the counter:
    // with three calls made it gives 4.
    int next_id() const { return next_id_ + 1; }

private:
    test::IpcHostSession host_;
    int next_id_ = 0;
};

// Looks at the first provider only. A null snapshot, as poll sees for an error answer, gives an
// empty status instead of throwing.
std::string provider_status(const json& snapshot) {
    return snapshot.is_object() ? snapshot["providers"][0].value("status", "") : "";
}

TEST(GlobalStationsHost, GqSnapshotsFromThePrimaryThenTheBackup) {
    test::FakeGqServer primary("hashmap");
    test::FakeGqServer backup("stations");
    if (!primary.running() || !backup.running()) GTEST_SKIP() << "Java is not installed";
    test::TempDir home;
    // The order sets the roles: the first address is tried as the primary and the second as the
    // backup.
    const auto endpoints =
        test::offline_endpoints_file(home.path(), {{"globalquake", {primary.address(), backup.address()}}});
    WorldStationsHost host(home.path(), {{"QUORVEL_ENDPOINTS", endpoints.string()}});

    const std::string first = host.call("get_gq_station_snapshot");
    const auto generated = first.find(R"("generatedAt":)");
    ASSERT_NE(generated, std::string::npos) << first;
    // The generation time differs on each run, so the comparison starts at the stations key. The
    // first answer must not wait for the connection: it has no stations and says "connecting".
    EXPECT_EQ(first.substr(first.find(R"(,"stations")")),
              R"(,"stations":[],"providers":[{"id":"globalquake","name":"GlobalQuake","status":"connecting","error":null}]}})");
    EXPECT_EQ(primary.wait_for_line([](const std::string& l) { return l.rfind("HANDSHAKE", 0) == 0; }, 20s),
              "HANDSHAKE 15 false true");

    // The primary sends something other than station data, which the host must reject by class and
    // report before it turns to the backup.
    auto interrupted = host.poll("get_gq_station_snapshot",
                                 [](const json& s) { return provider_status(s) == "interrupted"; }, 20s);
    EXPECT_EQ(interrupted["providers"][0]["error"], "Non-station GQ class rejected");

    auto ready = host.poll("get_gq_station_snapshot", [](const json& s) { return provider_status(s) == "ready"; }, 20s);
    // Exactly one handshake, so the host stayed on the backup connection instead of opening it
    // again for each poll.
    EXPECT_EQ(backup.count("HANDSHAKE 15 false true"), 1u);
    ASSERT_EQ(ready["stations"].size(), 1u) << ready.dump();
    // Asked again as raw text, because poll returns parsed JSON and the order of the keys is part
    // of the check below.
    const std::string text = host.call("get_gq_station_snapshot");
    const auto station = text.find(R"({"amplitudeAt")");
    ASSERT_NE(station, std::string::npos) << text;
    // Cuts out the station from its opening brace to the first closing one. This holds only while
    // a station contains no nested object.
    const std::string entry = text.substr(station, text.find('}', station) - station + 1);
    EXPECT_NE(entry.find(R"("physicalId":"GE.ABC","product":"gq-station-summary","provider":"globalquake",)"
                         R"("providerName":"GlobalQuake · 开发者补充",)"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find(R"("status":"fresh")"), std::string::npos) << entry;

    const std::string stop_id = std::to_string(host.next_id());
    EXPECT_EQ(host.call("stop_gq_stations"), R"({"id":)" + stop_id + R"(,"ok":true,"value":null})");
    // The connection must close on the stop command itself, while the host is still running, and
    // not merely as a result of its exit.
    EXPECT_EQ(backup.wait_for_line([](const std::string& l) { return l == "CLOSED"; }, 5s), "CLOSED");
    EXPECT_EQ(host.finish(), 0);
}

class ReceiverHost : public ::testing::Test {
protected:
    // A copy of the host with the fake receiver beside it, as the program ships it.
    void SetUp() override {
        // The host runs from a copy because the receiver is expected in a folder beside the
        // executable. The folders come first, since copy_file does not create missing parents.
        app_ = root_.path() / "app";
        fs::create_directories(app_ / "global-stations-runtime" / "receiver");
        fs::copy_file(QUORVEL_IPC_HOST_PATH, app_ / "quorvel-ipc-host");
        const fs::path receiver = app_ / "global-stations-runtime" / "receiver" / "receiver.exe";
        fs::copy_file(fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fakes" / "global_station_receiver.py", receiver);
        // The receiver here is a script started as a program, so it needs the execute permission,
        // whatever the source file had.
        fs::permissions(receiver, fs::perms::owner_all);
    }

    std::unique_ptr<WorldStationsHost> start(std::map<std::string, std::string> environment) {
        environment["FAKE_RECEIVER_LOG"] = log().string();
        return std::make_unique<WorldStationsHost>(home_.path(), environment, app_ / "quorvel-ipc-host");
    }
    fs::path log() const { return root_.path() / "receiver.log"; }
    // Reads the log afresh on each call, one JSON record per receiver start. A log that does not
    // exist yet gives an empty list, so it can be polled before the first start.
    std::vector<json> starts() const {
        std::vector<json> entries;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
        return entries;
    }
    fs::path cache() const { return home_.path() / "data" / "com.quorvel.weather" / "global-stations"; }

    test::TempDir root_;
    test::TempDir home_;
    fs::path app_;
};

// An error answer reaches this as null and does not count as a placeholder, so a poll that waits
// for the placeholder to go also ends on an error.
bool is_receiver_placeholder(const json& answer) { return provider_status(answer) == "connecting"; }

TEST_F(ReceiverHost, TheReceiverIsStartedFetchedAndReplacedAfterACrash) {
    const std::string document =
        R"({"schemaVersion":1,"generatedAt":1700000000000,"stations":[{"physicalId":"IU.ANMO","nslc":"IU.ANMO.00.BHZ",)"
        R"("provider":"client-direct","providerName":"客户端直连","latitude":34.9,"longitude":-106.5,"sampleEndAt":null,)"
        R"("status":"waiting"}],"providers":[{"id":"client-direct","name":"客户端直连","status":"ready"}]})";
    test::write_file(root_.path() / "snapshot.json", document);
    auto host = start({{"FAKE_RECEIVER_SNAPSHOT", (root_.path() / "snapshot.json").string()}});

    auto placeholder = host->value("get_direct_global_stations");
    EXPECT_TRUE(is_receiver_placeholder(placeholder)) << placeholder.dump();
    EXPECT_EQ(placeholder["stations"], json::array());
    auto fetched = host->poll("get_direct_global_stations", [](const json& a) { return !is_receiver_placeholder(a); }, 20s);
    EXPECT_EQ(fetched, json::parse(document));

    auto recorded = starts();
    // Several polls have been answered by now, yet only one receiver was started: requests share
    // the running process.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["argv"], json({"--desktop-session", "--port", "0", "--station-limit", "0", "--cache",
                                         cache().string()}));
    EXPECT_EQ(recorded[0]["env"], json({{"MPLBACKEND", "Agg"},
                                        {"MPLCONFIGDIR", (cache() / "matplotlib").string()},
                                        {"OMP_NUM_THREADS", "1"},
                                        {"OPENBLAS_NUM_THREADS", "1"},
                                        {"PYTHONDONTWRITEBYTECODE", "1"}}));

    // Kills the receiver from outside so that the host sees a crash, then leaves it a moment to
    // notice. The next request reports the stop once, and the one after it is a placeholder again.
    ASSERT_EQ(::kill(recorded[0]["pid"].get<int>(), SIGKILL), 0);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(host->error("get_direct_global_stations"), "本机台站接收器已停止，正在重新连接");
    EXPECT_TRUE(is_receiver_placeholder(host->value("get_direct_global_stations")));
    // Allows the replacement about five seconds, 100 rounds of 50 ms, to write its own start
    // record.
    for (int i = 0; i < 100 && starts().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(starts().size(), 2u);

    // The exit stops the receiver and waits for it.
    EXPECT_EQ(host->finish(), 0);
    // Signal 0 sends nothing and only tests whether the process exists; a result other than 0
    // shows that the second receiver is gone.
    EXPECT_NE(::kill(starts()[1]["pid"].get<int>(), 0), 0);
}

TEST_F(ReceiverHost, BadReadyLinesAndOversizedDocumentsAreReported) {
    {
        // The line has the expected form, but 70000 is above 65535, the highest TCP port, so the
        // start must count as failed.
        auto host = start({{"FAKE_RECEIVER_READY", "QUORVEL_READY 70000"}});
        EXPECT_TRUE(is_receiver_placeholder(host->value("get_direct_global_stations")));
        // Placeholders until the supervisor has read the line (Python starts slowly on a busy machine).
        EXPECT_EQ(host->first_error("get_direct_global_stations", 20s), "本机台站接收器启动失败");
        EXPECT_EQ(host->finish(), 0);
    }
    {
        auto host = start({{"FAKE_RECEIVER_BODY_BYTES", "16000001"}});
        EXPECT_TRUE(is_receiver_placeholder(host->value("get_direct_global_stations")));
        EXPECT_EQ(host->first_error("get_direct_global_stations", 20s), "本机台站数据超出上限");
        // Unlike the crash, this error is repeated on the next request and does not give way to a
        // placeholder.
        EXPECT_EQ(host->error("get_direct_global_stations"), "本机台站数据超出上限");  // the receiver stays
        const std::string stop_id = std::to_string(host->next_id());
        EXPECT_EQ(host->call("stop_direct_global_stations"), R"({"id":)" + stop_id + R"(,"ok":true,"value":null})");
        EXPECT_EQ(host->finish(), 0);
    }
}

}  // namespace
}  // namespace quorvel
