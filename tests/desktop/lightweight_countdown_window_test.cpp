// The real desktop program under a virtual display: with a warning from the
// fake Wolfx service current, lightweight mode goes on, the back end opens the
// lightweight EEW window for that warning, and its
// footer counts down to the S wave at the user's place. That place lives in the
// stored preferences, which the window may not read itself: the back end hands
// it over in the page's payload.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const countdown_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const countdown_desktop_program = nullptr;
#endif

std::int64_t countdown_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A JMA forecast for the Noto peninsula, issued now, 10 s after its origin.
std::string countdown_warning(std::int64_t now) {
    return json{{"type", "jma_eew"},
                {"EventID", "20240101161010"},
                {"Serial", 2},
                {"AnnouncedTime", test::wolfx_jst_text(now)},
                {"OriginTime", test::wolfx_jst_text(now - 10'000)},
                {"Hypocenter", "石川県能登地方"},
                {"Latitude", 37.5},
                {"Longitude", 137.2},
                {"Magunitude", 7.4},
                {"Depth", 10},
                {"MaxIntensity", "5強"},
                {"isWarn", false},
                {"isFinal", false},
                {"isCancel", false},
                {"isTraining", false}}
        .dump();
}

json countdown_line(const fs::path& file, const std::string& kind) {
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        json read = json::parse(line);
        if (read.value("kind", "") == kind) return read;
    }
    return nullptr;
}

TEST(LightweightCountdownWindow, AWarningFromWolfxShowsTheSWaveCountdownAtTheStoredPlace) {
    if (!countdown_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = countdown_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::FakeWebSocketServer wolfx;
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "countdown.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    test::write_file(home / "config" / "com.quorvel.weather" / "lightweight-mode.v1.json",
                     R"({"enabled": false, "appearance": {"soundEnabled": false}})");
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()}, {"caFile", test::TestCa::instance().ca_file().string()}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_LIGHTWEIGHT_COUNTDOWN", report.string()},
                            {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script, 150);
    std::atomic<int> session_status{-1};
    std::thread session([&] { session_status = std::system(command.c_str()); });

    // Once the preferences are stored and the back end listens to Wolfx, the
    // warning goes out and lightweight mode is asked for.
    bool sent = false;
    for (int i = 0; i < 1200 && session_status == -1; ++i) {
        if (countdown_line(report, "prepared").is_object() && wolfx.open_connections() > 0) {
            wolfx.send_text(countdown_warning(countdown_now_ms()));
            test::write_file(fs::path(report.string() + ".enable"), "");
            sent = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    session.join();
    ASSERT_EQ(session_status, 0) << test::read_file(work.path() / "session.log")
                                 << test::read_file(work.path() / "program.err") << "sent: " << sent << "\n"
                                 << test::read_file(report);
    ASSERT_TRUE(sent) << test::read_file(report) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(countdown_line(report, "prepared")["saved"], "ok");
    EXPECT_EQ(countdown_line(report, "enabled")["ok"], true);

    const json countdown = countdown_line(report, "countdown");
    ASSERT_TRUE(countdown.is_object()) << test::read_file(report) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(countdown["window"], "lightweight-eew");
    // Noto to Tokyo is some 300 km: the S wave is still more than half a minute away.
    const std::string text = countdown["payload"]["text"];
    std::smatch seconds;
    ASSERT_TRUE(std::regex_match(text, seconds, std::regex("S 波预计 (\\d+) 秒后抵达"))) << text;
    EXPECT_GT(std::stoi(seconds[1]), 30) << text;
    const json& payload = countdown["payload"]["payload"];
    EXPECT_EQ(payload["userLocation"], (json{{"longitude", 139.77}, {"latitude", 35.68}})) << payload.dump();
    EXPECT_FALSE(payload.contains("interfaceLocale")) << payload.dump();
    EXPECT_TRUE(fs::exists(report.string() + ".xwd"));
}

}  // namespace
}  // namespace quorvel
