// The real desktop program under a virtual display, with its SNTP servers
// pointed at a fake whose clock runs 3 s ahead: after start-up the main page's
// clock reads the back end's corrected clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fakes/sntp_server.hpp"
#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const clock_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const clock_desktop_program = nullptr;
#endif

std::int64_t system_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

constexpr std::chrono::milliseconds kPageClockTolerance{500};

TEST(DesktopNetworkClock, ThePageFollowsTheBackEndsCorrectedClock) {
    if (!clock_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = clock_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::FakeSntpServer sntp;
    sntp.set_offset(std::chrono::milliseconds(3000));
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "clock.jsonl";
    const fs::path script = work.path() / "session.sh";
    // The page's own outside requests find no address the policy admits.
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"ntp-china", json::array({sntp.address()})},
                          {"ntp-international", json::array({sntp.address()})},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_CLOCK", report.string()},
            {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude +
                             "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    const std::int64_t started = system_unix_ms();
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");
    const std::int64_t ended = system_unix_ms();

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "clock") << test::read_file(work.path() / "program.err");
    RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    EXPECT_GE(sntp.request_count(), 1u);
    for (const char* stage : {"first", "settled"}) {
        const json& reading = line["payload"][stage];
        ASSERT_TRUE(reading.is_object()) << stage << ": " << line.dump();
        const json& back_end = reading["backEnd"];
        ASSERT_TRUE(back_end.contains("unixMilliseconds")) << reading.dump();
        EXPECT_EQ(back_end["synchronized"], true) << reading.dump();
        EXPECT_EQ(reading["page"]["synchronized"], true) << reading.dump();
        EXPECT_EQ(reading["page"]["source"], back_end["source"]) << reading.dump();
        const auto back_end_ms = back_end["unixMilliseconds"].get<std::int64_t>();
        // The page read its clock just before and just after the back end read its own.
        // The page takes a back-end reading whose round trip stayed under a second and
        // adds half the round trip, so on a busy machine (the command waiting in the
        // back end's queue) it can be off by up to half a second until its next sync;
        // on a quiet one it is within a few milliseconds.
        EXPECT_GE(back_end_ms, reading["pageBefore"].get<std::int64_t>() - kPageClockTolerance.count())
            << reading.dump();
        EXPECT_LE(back_end_ms, reading["pageAfter"].get<std::int64_t>() + kPageClockTolerance.count())
            << reading.dump();
        // Both follow the fake's clock, 3 s ahead of this machine's.
        EXPECT_GT(back_end_ms, started + 2500) << reading.dump();
        EXPECT_LT(back_end_ms, ended + 3500) << reading.dump();
    }
}

}  // namespace
}  // namespace quorvel
