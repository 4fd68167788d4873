// The real desktop program under a virtual display, its EEW history archive
// answered by a fake of the Chinese history service (HTTPS with the test CA):
// the archive on the earthquake route asks for the first page through the back
// end and lists the event it answers; its "回放报文" starts a replay on the map
// page whose bar says the replay holds EEW reports.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/https_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// Path of the program under test, fixed at build time; the null in the other branch is what the
// test checks to skip itself.
const char* const eew_history_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const eew_history_desktop_program = nullptr;
#endif

// The list answer: one event whose latest report is revision 4, final, magnitude 4.8. The test
// expects these values back from the page as one row, "M4.8", "最终报" and a total of "1 场事件".
constexpr const char* kHistoryList = R"({"items":[{"id":"0123456789abcdef0123456789abcdef","source":"sc","sourceEventId":"sc-2026-0412","reportCount":4,"originAt":"2026-12-14T07:40:12Z","missingRevisions":[],"latest":{"id":"r4","revision":4,"issuedAt":"2026-12-14T07:40:41Z","originAt":"2026-12-14T07:40:12Z","epicenter":"四川甘孜州泸定县","latitude":29.59,"longitude":102.08,"depthKm":12,"magnitude":4.8,"maxIntensity":"6","isCancelled":false,"isFinal":true,"isTest":false}}],"total":1})";

// The event with its reports 1, 3 and 4 (the second is missing).
constexpr const char* kHistoryEvent = R"({"id":"0123456789abcdef0123456789abcdef","source":"sc","sourceEventId":"sc-2026-0412","reportCount":4,"originAt":"2026-12-14T07:40:12Z","missingRevisions":[2],"reports":[)"
    R"({"id":"r1","revision":1,"issuedAt":"2026-12-14T07:40:21Z","originAt":"2026-12-14T07:40:12Z","epicenter":"四川甘孜州泸定县","latitude":29.59,"longitude":102.08,"depthKm":12,"magnitude":4.7,"maxIntensity":"6","isCancelled":false,"isFinal":false,"isTest":false},)"
    R"({"id":"r3","revision":3,"issuedAt":"2026-12-14T07:40:33Z","originAt":"2026-12-14T07:40:12Z","epicenter":"四川甘孜州泸定县","latitude":29.59,"longitude":102.08,"depthKm":12,"magnitude":4.8,"maxIntensity":"6","isCancelled":false,"isFinal":false,"isTest":false},)"
    R"({"id":"r4","revision":4,"issuedAt":"2026-12-14T07:40:41Z","originAt":"2026-12-14T07:40:12Z","epicenter":"四川甘孜州泸定县","latitude":29.59,"longitude":102.08,"depthKm":12,"magnitude":4.8,"maxIntensity":"6","isCancelled":false,"isFinal":true,"isTest":false}]})";

TEST(DesktopEewHistory, TheArchiveListsWhatTheChineseServiceAnswersAndReplaysAnEvent) {
    if (!eew_history_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    // Reached only with a non-null pointer, because building a path from a null one is undefined
    // behaviour.
    const fs::path program = eew_history_desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    // Declared ahead of the server so that both outlive it, since its handler captures them by
    // reference.
    std::mutex lock;
    std::vector<std::string> targets;
    test::FakeHttpServer history;
    history.route_prefix("/api/v1/events", [&](const test::FakeRequest& request) {
        {
            std::lock_guard guard(lock);
            targets.push_back(request.target);
        }
        // The path is compared without the query, which only the target carries. Just this event's
        // exact path gets the reports; any other request under the prefix, such as
        // "/api/v1/events?page=1&limit=30", gets the list.
        const bool event = request.path == "/api/v1/events/0123456789abcdef0123456789abcdef";
        return test::FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = event ? kHistoryEvent : kHistoryList};
    });

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "eew-history.jsonl";
    const fs::path script = work.path() / "session.sh";
    // The history origin is given as an endpoint but not among the connect sources listed here,
    // which name only a loopback port. The CA file is the one for the fake's certificate.
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"eew-history-china", history.origin()},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_EEW_HISTORY", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    // With exec the program replaces the shell, so its exit status becomes the script's and
    // reaches the check below.
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = test::last_report_line(report);
    ASSERT_EQ(line.value("kind", ""), "eew-history") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    // The whole payload is compared as text, which works because the JSON library writes object
    // keys in sorted order. A new or renamed member in the page's report therefore fails here too.
    EXPECT_EQ(line["payload"].dump(),
              R"({"error":null,"magnitudes":["M4.8"],"replay":{"empty":null,"title":"四川甘孜州泸定县","warnings":"已记录 EEW"},"rows":["四川甘孜州泸定县"],"total":"1 场事件","words":["最终报"]})");
    // The server is still alive here, so the list is read under the handler's lock. The guard is
    // released before the server is destroyed.
    std::lock_guard guard(lock);
    // Stops the test on an empty list, where front() would be undefined.
    ASSERT_FALSE(targets.empty());
    // Only the first request is pinned, to page 1 with 30 entries; later ones are recorded but not
    // checked.
    EXPECT_EQ(targets.front(), "/api/v1/events?page=1&limit=30");
}

}  // namespace
}  // namespace quorvel
