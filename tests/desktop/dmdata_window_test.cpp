// The real desktop program under a virtual display, inside a private network
// where the DMDATA service is faked on port 443: the main page connects with a
// key, the settings window's information page says it is receiving, and a
// VXSE53 telegram sent by the socket fake is listed there with its raw text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/dmdata_server.hpp"
#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_DESKTOP_PATH
constexpr const char* dmdata_desktop_program = QUORVEL_DESKTOP_PATH;
#else
constexpr const char* dmdata_desktop_program = nullptr;
#endif

const std::string kHosts = "127.0.0.1 api.dmdata.test\n127.0.0.2 ws.api.dmdata.test ws-osaka.dmdata.test\n";

std::int64_t unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<json> report_lines(const fs::path& file) {
    std::vector<json> lines;
    if (!fs::exists(file)) return lines;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

json stage_of(const fs::path& file, const std::string& stage) {
    for (const auto& line : report_lines(file)) {
        if (line["payload"].value("stage", "") == stage) return line;
    }
    return nullptr;
}

// Waits for a report line of `stage` while the session runs.
json wait_for_stage(const fs::path& file, const std::string& stage, const std::atomic<bool>& ended,
                    std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        json line = stage_of(file, stage);
        if (!line.is_null() || ended) return line;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

TEST(DesktopDmdata, TheSettingsWindowListsATelegramFromTheSocket) {
    if (!dmdata_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = dmdata_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    if (!test::run_in_private_network(kHosts)) return;

    test::FakeDmdataServer server;
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "dmdata.jsonl";
    const fs::path script = work.path() / "session.sh";
    const std::string fixture =
        test::read_file(fs::path(QUORVEL_SOURCE_DIR) / "web" / "src" / "dmdata" / "testing" / "fixtures" / "vxse53.xml");
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"dmdata-api", "https://api.dmdata.test"},
                          {"dmdata-socket-hosts", json::array({"ws-tokyo.dmdata.test", "ws-osaka.dmdata.test",
                                                               "ws001.dmdata.test", "ws002.dmdata.test",
                                                               "ws003.dmdata.test", "ws004.dmdata.test"})},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_DMDATA", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script, 150);

    std::atomic<bool> ended = false;
    int session_status = -1;
    std::thread session([&] {
        session_status = std::system(command.c_str());
        ended = true;
    });
    const json ready = wait_for_stage(report, "ready", ended, 140s);
    std::int64_t sent_at = 0;
    if (!ready.is_null()) {
        ASSERT_TRUE(server.socket().wait_for_open_connections(1, 30s));
        json data = {{"type", "data"},
                     {"version", "2.0"},
                     {"classification", "telegram.earthquake"},
                     {"id", "vxse53-self-test"},
                     {"passing", json::array()},
                     {"head", {{"type", "VXSE53"}, {"author", "気象庁"}, {"time", "2026-12-14T07:35:00Z"},
                               {"test", false}, {"xml", true}}},
                     {"xmlReport", nullptr},
                     {"format", "xml"},
                     {"compression", "gzip"},
                     {"encoding", "base64"},
                     {"body", base64_encode_standard(test::gzip_compress(fixture))}};
        sent_at = unix_ms();
        server.socket().send_text(data.dump());
    }
    session.join();
    const std::string logs = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    ASSERT_FALSE(ready.is_null()) << logs;
    EXPECT_EQ(ready["window"], "settings") << ready.dump();
    EXPECT_EQ(ready["payload"]["receiving"], true) << ready.dump();
    const json connect = stage_of(report, "connect");
    ASSERT_FALSE(connect.is_null()) << logs;
    EXPECT_EQ(connect["payload"]["connected"]["ok"], true) << connect.dump();
    EXPECT_EQ(connect["payload"]["connected"]["hasKey"], true) << connect.dump();
    ASSERT_EQ(server.socket_requests().size(), 1u);
    EXPECT_EQ(*server.socket_requests()[0].header("Authorization"), "Basic YWJjZGVmZ2g6");

    EXPECT_EQ(session_status, 0) << logs;
    const json listed = stage_of(report, "listed");
    ASSERT_FALSE(listed.is_null()) << logs;
    RecordProperty("listedAfterMs", std::to_string(listed["payload"]["at"].get<std::int64_t>() - sent_at));
    EXPECT_EQ(listed["payload"]["title"], "震源与震度信息");
    EXPECT_LE(listed["payload"]["at"].get<std::int64_t>() - sent_at, 2000) << listed.dump();
    EXPECT_EQ(listed["payload"]["intensityTitle"], "观测震度 · JMA");
    EXPECT_EQ(listed["payload"]["facts"], json::array({"震中千葉県北西部", "震级M5.8", "深度70km", "最大震度5-"}));
    EXPECT_EQ(listed["payload"]["raw"], fixture);
}

}  // namespace
}  // namespace quorvel
