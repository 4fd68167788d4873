// The direct global-station receiver against a real child process: the fake
// receiver (fakes/global_station_receiver.py) started as
// global-stations-runtime/receiver/receiver.exe below a test resource folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stations/global_station_receiver.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel::stations {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Taken from the source tree, so the tests need that tree and python3 at run time.
const fs::path kFakeReceiver = fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fakes" / "global_station_receiver.py";

// How long a test waits for something the receiver or its supervisor does: far
// longer than it takes, so that only a real fault runs into it.
constexpr auto kEventBound = 30s;

// The time of generation varies, so it is overwritten with 0 and the rest is compared as text.
// ordered_json keeps the member order, so the order is checked too; a missing generatedAt would be
// appended at the end and fail the comparison.
bool is_placeholder(const Result<nlohmann::ordered_json>& answer) {
    if (!answer || !answer->is_object()) return false;
    auto copy = *answer;
    copy["generatedAt"] = 0;
    return copy.dump() ==
           R"({"generatedAt":0,"providers":[{"id":"client-direct","name":"客户端直连","status":"connecting"}],)"
           R"("schemaVersion":1,"stations":[]})";
}

// Everything lives below one temporary folder: the installed fake, its log and the receiver's
// data. The fake writes each start to the log, which is how a test learns process ids, arguments
// and the number of starts.
class ReceiverTest : public ::testing::Test {
protected:
    fs::path resources() const { return root_.path() / "app"; }
    fs::path local_data() const { return root_.path() / "data"; }
    fs::path log_file() const { return root_.path() / "receiver.log"; }
    fs::path cache() const { return local_data() / "global-stations"; }

    // Installs receiver.exe: the fake, run with the given extra environment.
    void install_fake(const std::map<std::string, std::string>& environment = {}) {
        // The path comes from the code under test, so the fake lands where the receiver will look
        // for it. Installing again overwrites the script, and the next start uses the new
        // environment.
        const fs::path executable = global_station_receiver_executable(resources());
        fs::create_directories(executable.parent_path());
        std::ofstream script(executable);
        script << "#!/bin/sh\nexport FAKE_RECEIVER_LOG='" << log_file().string() << "'\n";
        // Values are put between single quotes without escaping, so they must not contain a single
        // quote themselves.
        for (const auto& [name, value] : environment) script << "export " << name << "='" << value << "'\n";
        // exec replaces the shell and keeps its process id, so the process that was started is the
        // fake itself and not a shell around it.
        script << "exec python3 '" << kFakeReceiver.string() << "' \"$@\"\n";
        // Closed before the script can be run, so that its whole text is in the file.
        script.close();
        fs::permissions(executable, fs::perms::owner_all);
    }

    // Starts from the regular settings and changes the folders and the two time limits. Each call
    // replaces the receiver of the call before and destroys it, so a reference from an earlier
    // call must not be used afterwards.
    DirectGlobalStationReceiver& receiver(std::chrono::milliseconds ready_timeout = 60s, std::int64_t idle_ms = 20000) {
        GlobalStationReceiverSettings settings = global_station_receiver_settings();
        settings.resource_folder = [this]() -> Result<fs::path> { return resources(); };
        settings.local_data_folder = [this]() -> Result<fs::path> { return local_data(); };
        settings.ready_timeout = ready_timeout;
        settings.idle_ms = idle_ms;
        receiver_ = std::make_unique<DirectGlobalStationReceiver>(settings);
        return *receiver_;
    }

    // The starts the fake recorded, one JSON object each.
    std::vector<json> starts() const {
        std::vector<json> entries;
        // Before the first start there is no log, which reads as an empty list.
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
        return entries;
    }
    // Python may take a while to start on a busy machine.
    std::vector<json> wait_for_starts(std::size_t count) const {
        const auto until = std::chrono::steady_clock::now() + kEventBound;
        while (starts().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        // After the time limit this returns what is there, so callers have to check the count.
        return starts();
    }
    // Asks until an error other than `passing` is answered; answers its text.
    static std::string ask_until_error(DirectGlobalStationReceiver& r, std::string_view passing = {}) {
        const auto until = std::chrono::steady_clock::now() + kEventBound;
        auto answer = r.direct_station_snapshot();
        // Successful answers are passed over as well as the given error. If time runs out on an
        // answer, the result is "(answered)", which matches no expected error text.
        while ((answer || (!passing.empty() && answer.error() == passing)) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            answer = r.direct_station_snapshot();
        }
        return answer ? "(answered)" : answer.error();
    }

    // Asks until the answer is no longer the placeholder (or an error comes).
    Result<nlohmann::ordered_json> ask_until_ready(DirectGlobalStationReceiver& r) {
        const auto until = std::chrono::steady_clock::now() + kEventBound;
        auto answer = r.direct_station_snapshot();
        while (is_placeholder(answer) && std::chrono::steady_clock::now() < until) {
            // Each question counts as a request. At one every 100 ms the polling stays well below
            // the shortest idle limit used here, 1000 ms, so it doesn't let the receiver go idle.
            std::this_thread::sleep_for(100ms);
            answer = r.direct_station_snapshot();
        }
        return answer;
    }

    // Signal 0 sends nothing and just checks that the process exists. An ended child that has not
    // been reaped still exists, so this also tells whether it was waited for.
    static bool process_gone(int pid) { return ::kill(pid, 0) != 0; }
    // Waits until the process has ended and been reaped; answers whether it has.
    static bool wait_until_gone(int pid) {
        const auto until = std::chrono::steady_clock::now() + kEventBound;
        while (!process_gone(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        return process_gone(pid);
    }

    test::TempDir root_;
    // Declared after root_ and so destroyed before it: the receiver goes while its folders still
    // exist.
    std::unique_ptr<DirectGlobalStationReceiver> receiver_;
};

TEST_F(ReceiverTest, AMissingExecutableIsReportedOnEveryRequestAndCreatesNothing) {
    auto& r = receiver();
    // Asked twice, because the missing file must be reported each time and not just at the first
    // request.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.direct_station_snapshot().error(), "缺少内置全球台站接收器，请重新构建桌面客户端。");
    }
    // The check for the executable comes before any folder is created.
    EXPECT_FALSE(fs::exists(local_data()));
}

TEST_F(ReceiverTest, TheReceiverIsStartedAsAgreedAndItsDocumentComesBackUnchanged) {
    const std::string document =
        R"({"schemaVersion":1,"generatedAt":1700000000000,"stations":[{"physicalId":"IU.ANMO","nslc":"IU.ANMO.00.BHZ",)"
        R"("provider":"client-direct","providerName":"客户端直连","latitude":34.9,"longitude":-106.5,"sampleEndAt":null,)"
        R"("status":"waiting"}],"providers":[{"id":"client-direct","name":"客户端直连","status":"ready"}]})";
    // The file ends in a newline that the answer must not show: it is parsed and dumped again,
    // which gives the compact form that document is written in.
    test::write_file(root_.path() / "snapshot.json", document + "\n");
    install_fake({{"FAKE_RECEIVER_SNAPSHOT", (root_.path() / "snapshot.json").string()}});
    auto& r = receiver();

    auto first = r.direct_station_snapshot();
    // The first request starts the process and answers with the placeholder without waiting for
    // it.
    EXPECT_TRUE(is_placeholder(first)) << (first ? first->dump() : first.error());
    auto ready = ask_until_ready(r);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->dump(), document);  // members in the receiver's order

    auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1u);
    // Port 0 leaves the choice of a free port to the system; the ready line then tells the port.
    EXPECT_EQ(recorded[0]["argv"], json({"--desktop-session", "--port", "0", "--station-limit", "0", "--cache",
                                         cache().string()}));
    EXPECT_EQ(recorded[0]["env"], json({{"MPLBACKEND", "Agg"},
                                        {"MPLCONFIGDIR", (cache() / "matplotlib").string()},
                                        {"OMP_NUM_THREADS", "1"},
                                        {"OPENBLAS_NUM_THREADS", "1"},
                                        {"PYTHONDONTWRITEBYTECODE", "1"}}));
    EXPECT_TRUE(fs::is_directory(cache()));

    // A stop ends the process and waits for it; the next request starts a new one.
    const int pid = recorded[0]["pid"];
    r.stop();
    // Checked without waiting, since stop returns only after the process has been reaped.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(is_placeholder(r.direct_station_snapshot()));
    EXPECT_EQ(wait_for_starts(2).size(), 2u);
}

// The error appears on one request, and the request after it starts the replacement and gets the
// placeholder again.
TEST_F(ReceiverTest, AReceiverThatDiesIsReportedOnceThenReplaced) {
    install_fake();
    auto& r = receiver();
    ASSERT_TRUE(ask_until_ready(r));
    const int pid = starts().at(0)["pid"];
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Until the supervisor notices, a request finds nobody at the port.
    EXPECT_EQ(ask_until_error(r, "本机台站接收器暂时无响应"), "本机台站接收器已停止，正在重新连接");
    EXPECT_TRUE(is_placeholder(r.direct_station_snapshot()));
    EXPECT_EQ(wait_for_starts(2).size(), 2u);
}

TEST_F(ReceiverTest, AFirstLineThatIsNoReadyLineFailsTheStart) {
    // 70000 is above 65535. 0 is a number the parser accepts, but it is no port to connect to, so
    // the start fails all the same.
    const std::vector<std::string> lines = {"QUORVEL_READY 70000", "QUORVEL_READY 0", "QUORVEL_READY -5", "ready on 8080"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        install_fake({{"FAKE_RECEIVER_READY", lines[i]}});
        auto& r = receiver();
        EXPECT_TRUE(is_placeholder(r.direct_station_snapshot())) << lines[i];
        // The log is shared by all rounds and grows by one start in each, hence i + 1; the last
        // entry belongs to this round.
        ASSERT_EQ(wait_for_starts(i + 1).size(), i + 1);
        EXPECT_EQ(ask_until_error(r), "本机台站接收器启动失败") << lines[i];
        const int pid = starts().back()["pid"];
        // By the time the failure is reported, the process has already been ended and reaped.
        EXPECT_TRUE(process_gone(pid)) << lines[i];
    }
}

TEST_F(ReceiverTest, ReadyLinesAreParsedStrictly) {
    // A plus sign and white space around the line are accepted.
    EXPECT_EQ(parse_receiver_ready_line("QUORVEL_READY +8080\n"), 8080);
    EXPECT_EQ(parse_receiver_ready_line("  QUORVEL_READY 65535 \r\n"), 65535);
    EXPECT_EQ(parse_receiver_ready_line("QUORVEL_READY 0"), 0);
    // Refused are numbers outside 0 to 65535, a missing number, trailing characters, anything but
    // a single space after the word, and the word in lower case.
    for (const char* bad : {"QUORVEL_READY 65536", "QUORVEL_READY -5", "QUORVEL_READY ", "QUORVEL_READY 80x",
                            "QUORVEL_READY  80", "QUORVEL_READY+80", "quorvel_ready 80", ""}) {
        EXPECT_FALSE(parse_receiver_ready_line(bad)) << bad;
    }
}

TEST_F(ReceiverTest, SilenceTimesOutAndIdlenessEndsTheProcess) {
    install_fake({{"FAKE_RECEIVER_SILENT", "1"}});
    {
        // The fake starts but stays silent, so the limit of 3 s runs out long before the 30 s that
        // the test waits.
        auto& r = receiver(3s);
        EXPECT_TRUE(is_placeholder(r.direct_station_snapshot()));
        ASSERT_EQ(wait_for_starts(1).size(), 1u);
        EXPECT_EQ(ask_until_error(r), "本机台站接收器启动超时");
        EXPECT_TRUE(process_gone(starts().at(0)["pid"]));
    }
    // Replaces the silent script. The receiver from the block above lives on in the fixture until
    // the next call of receiver().
    install_fake();
    auto& r = receiver(60s, 1000);
    ASSERT_TRUE(ask_until_ready(r));
    // The last entry, since the log still holds the silent start.
    const int pid = starts().back()["pid"];
    // No request for longer than the idle limit: the supervisor ends the process.
    EXPECT_TRUE(wait_until_gone(pid));
    // Unlike a crash, an end through idleness gives no error: the next request simply starts a new
    // process.
    EXPECT_TRUE(is_placeholder(r.direct_station_snapshot()));  // replaced silently
}

TEST_F(ReceiverTest, SnapshotBodiesAreBoundedAndMustBeJson) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string error;  // empty: accepted
    };
    // A complete object followed by other text: the whole body has to be one JSON document.
    test::write_file(root_.path() / "broken.json", "{\"schemaVersion\":1} trailing");
    // Valid JSON nested 200 levels deep, which is refused as a format error because of its depth.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    test::write_file(root_.path() / "deep.json", deep);
    const std::vector<Case> cases = {
        {{{"FAKE_RECEIVER_BODY_BYTES", "16000000"}}, ""},
        {{{"FAKE_RECEIVER_BODY_BYTES", "16000001"}}, "本机台站数据超出上限"},
        {{{"FAKE_RECEIVER_SNAPSHOT", (root_.path() / "broken.json").string()}}, "本机台站数据格式错误"},
        {{{"FAKE_RECEIVER_SNAPSHOT", (root_.path() / "deep.json").string()}}, "本机台站数据格式错误"},
    };
    // The limit is tried on both sides: 16000000 bytes are accepted and one more is refused.
    for (const auto& c : cases) {
        install_fake(c.environment);
        auto& r = receiver();
        EXPECT_TRUE(is_placeholder(r.direct_station_snapshot()));
        auto answer = ask_until_ready(r);
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            // The body is a single JSON string, so two of its bytes are the quotes.
            EXPECT_EQ(answer->get<std::string>().size(), 16'000'000u - 2u);
        } else {
            // A result that is still an answer shows up as "(answered)" and fails the comparison
            // without error() being called on it.
            EXPECT_EQ(answer ? "(answered)" : answer.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace quorvel::stations
