// The real desktop program under a virtual display with a fresh home folder:
// the first start shows the quick start (the web view has no position to give,
// so the location step reads "failed" and the user types 139.69, 35.68 in),
// which walks through to the tour, and the weather page then names that place; a
// second start in the same home folder shows the shell with neither.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const first_run_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const first_run_desktop_program = nullptr;
#endif

json run_first_run_session(const fs::path& work, const fs::path& home, const std::string& name) {
    const fs::path report = work / (name + ".jsonl");
    const fs::path script = work / (name + ".sh");
    const auto endpoints = test::offline_endpoints_file(work);
    const std::string prelude = test::desktop_first_run_prelude(
        home, work, {{"QUORVEL_SELF_TEST_FIRST_RUN", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(first_run_desktop_program) + "' > " + name + ".out 2> " +
                                 name + ".err\n");
    const int status = std::system(test::desktop_session_command(script).c_str());
    EXPECT_EQ(status, 0) << test::read_file(work / "session.log") << test::read_file(work / (name + ".err"));
    return test::last_report_line(report);
}

TEST(DesktopFirstRun, AFreshHomeShowsTheQuickStartOnceThenTheShell) {
    if (!first_run_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(first_run_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";

    const json first = run_first_run_session(work.path(), home, "first");
    ASSERT_EQ(first.value("kind", ""), "first-run") << test::read_file(work.path() / "first.err");
    ::testing::Test::RecordProperty("first", first.dump());
    const json& seen = first["payload"];
    EXPECT_EQ(seen["quickStart"], true) << first.dump();
    EXPECT_EQ(seen["steps"], json::parse(R"(["1","2","3","4","5","6"])")) << first.dump();
    EXPECT_EQ(seen["location"], "failed") << first.dump();
    // The user types the place in; the weather page then names it.
    EXPECT_EQ(seen["typedLocation"], "经度 139.6900 · 纬度 35.6800") << first.dump();
    EXPECT_EQ(seen["weatherPlace"], "35.6800, 139.6900") << first.dump();
    EXPECT_EQ(seen["tour"], true) << first.dump();
    EXPECT_EQ(seen["tourClosed"], true) << first.dump();
    EXPECT_FALSE(seen.contains("timedOut")) << first.dump();
    ASSERT_TRUE(seen["record"].is_string()) << first.dump();
    const json record = json::parse(seen["record"].get<std::string>());
    EXPECT_EQ(record["regionCode"], "CN");
    EXPECT_EQ(record["region"], "中国大陆");

    const json second = run_first_run_session(work.path(), home, "second");
    ASSERT_EQ(second.value("kind", ""), "first-run") << test::read_file(work.path() / "second.err");
    ::testing::Test::RecordProperty("second", second.dump());
    EXPECT_EQ(second["payload"]["quickStart"], false) << second.dump();
    EXPECT_EQ(second["payload"]["tour"], false) << second.dump();
    EXPECT_EQ(second["payload"]["shell"], true) << second.dump();
}

}  // namespace
}  // namespace quorvel
