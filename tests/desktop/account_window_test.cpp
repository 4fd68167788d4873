// The account session in the real desktop program under a virtual display: a
// token saved through the headless host is restored at start against the fake
// maker service, the sidebar names the user, the newest unread announcement
// pops up and its read receipt reaches the service; with the service gone, a
// restart keeps the token.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/maker_service.hpp"
#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
// Named: the unity build puts the desktop tests into one translation unit.
namespace account_window_test {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const account_desktop_program = QUORVEL_DESKTOP_PATH;
#else
// A null path makes the test skip itself, so the file still compiles in a build without the
// program.
const char* const account_desktop_program = nullptr;
#endif

// The last token check pastes this into JSON text without escaping, so it must hold no quote,
// backslash or control character.
constexpr const char* kToken = "Desk_top-token_0123456789abcdefghijklmnopqr";
constexpr const char* kUnverified = "暂时无法验证登录状态，已保留本机凭据，联网后将自动重试";

test::FakeResponse json_answer(const json& body) {
    return {.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The id follows from the sequence: 2 gives "n2", the id the read receipt is expected to carry. A
// null `readAt` marks the entry as unread.
json announcement(int sequence, const std::string& title) {
    return {{"id", "n" + std::to_string(sequence)}, {"sequence", sequence}, {"title", title},
            {"body", "第一段\n第二段"}, {"author", nullptr}, {"publishedAt", "2026-12-10T08:00:00Z"},
            {"readAt", nullptr}};
}

// Keeps one temporary folder for a whole test. Every run, and the headless host as well, uses the
// same `home`, which is how a token saved before the first run is still there for the second.
struct AccountSession {
    test::TempDir work;
    fs::path home = work.path() / "home";

    // One run of the program; `while_running` runs meanwhile, then the hook may exit.
    int run(const fs::path& report, const json& overrides, const std::function<void()>& while_running = {}) const {
        const auto endpoints = test::offline_endpoints_file(work.path(), overrides);
        const fs::path script = work.path() / "session.sh";
        const std::string prelude = test::desktop_session_prelude(
            home, work.path(), {{"QUORVEL_SELF_TEST_ACCOUNT", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
        // `exec` puts the program in the script's place, so its exit status becomes the script's.
        // The redirections empty both files at each run, so after the second run diagnostics()
        // shows that run's errors only.
        test::write_file(script, prelude + "exec '" + std::string(account_desktop_program) + "' > program.out 2> program.err\n");
        const std::string command = test::desktop_session_command(script);
        int status = -1;
        // std::system() blocks until the session is over. On a thread of its own it leaves this
        // one free for `while_running`, which then acts while the program is up.
        std::thread program([&] { status = std::system(command.c_str()); });
        if (while_running) while_running();
        // Has to come before join(), because the program may be waiting for this file before it
        // exits. Without `while_running` it is written straight after the launch.
        test::write_file(report.string() + ".done", "");
        // `status` belongs to the other thread until this join; it is read only afterwards.
        program.join();
        return status;
    }

    std::string diagnostics() const {
        return test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    }

    // Gives the payload of the first "account" line, or null when there is none, which the
    // callers' is_object() assertions turn into a failure with the diagnostics.
    json report(const fs::path& file) const {
        for (const auto& line : test::read_json_lines(file)) {
            if (line["kind"] == "account") return line["payload"];
        }
        return nullptr;
    }

    // Asks the headless host on the same `home`, and returns its whole answer line, not the bare
    // token.
    std::string stored_token() const {
        const auto host = test::run_ipc_host({R"({"id": 1, "command": "load_account_session_token"})"}, home);
        return test::answer_text_for(host, 1);
    }
};

TEST(DesktopAccount, ASavedTokenSignsInShowsTheNewestAnnouncementOnceAndSurvivesAnUnreachableService) {
    if (!account_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(account_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    AccountSession session;
    const auto saved = test::run_ipc_host(
        {json{{"id", 1}, {"command", "save_account_session_token"}, {"args", {{"token", kToken}}}}.dump()}, session.home);
    ASSERT_EQ(test::answer_text_for(saved, 1), R"({"id":1,"ok":true,"value":null})") << saved.standard_error;

    // Declared outside the block because the second run needs the address after the fake service
    // has been destroyed.
    std::string origin;
    {
        test::FakeMakerService maker;
        origin = maker.origin();
        // All three answers are set before the program starts, so that its first request already
        // finds one.
        maker.script("GET", "/v1/account/me",
                     json_answer({{"user", {{"id", "u1"}, {"qid", "10086"}, {"displayName", "小雀观测员"},
                                            {"email", "observer@example.com"}, {"avatarDataUrl", nullptr},
                                            {"createdAt", "2025-03-04T05:06:07Z"}, {"sessionLifetimeDays", 30}}}}));
        // Both entries are unread. The popup must choose sequence 2, and the receipt must name
        // "n2" alone, so "n1" does not count as shown.
        maker.script("GET", "/v1/app/announcements",
                     json_answer({{"items", {announcement(2, "维护通知"), announcement(1, "欢迎使用")}}, {"nextCursor", nullptr}}));
        maker.script("POST", "/v1/account/announcements/read",
                     json_answer({{"receipts", {{{"id", "n2"}, {"readAt", "2026-12-11T00:00:00Z"}}}}}));

        const fs::path report = session.work.path() / "first.jsonl";
        bool receipt = false;
        const int status = session.run(report,
                                       {{"page-maker-service", origin}, {"page-connect-sources", json::array({origin})}},
                                       [&] {
                                           // Keeps the program running until the receipt arrives.
                                           // If the budget runs out first, `receipt` is false, the
                                           // program is still told to finish, and the assertion
                                           // below fails with the diagnostics.
                                           receipt = maker.wait_for("POST", "/v1/account/announcements/read", 1,
                                                                    test::desktop_session_budget());
                                       });
        ASSERT_EQ(status, 0) << session.diagnostics();
        const json payload = session.report(report);
        ASSERT_TRUE(payload.is_object()) << session.diagnostics();
        EXPECT_EQ(payload["signedIn"], true) << payload.dump();
        EXPECT_EQ(payload["label"], "小雀观测员") << payload.dump();
        EXPECT_EQ(payload["popupTitle"], "维护通知") << payload.dump();
        ASSERT_TRUE(receipt) << session.diagnostics();
        const auto receipts = maker.requests("POST", "/v1/account/announcements/read");
        // Exactly one request: a receipt sent twice for the same popup would fail here.
        ASSERT_EQ(receipts.size(), 1u);
        EXPECT_EQ(receipts.front().body, R"({"ids":["n2"]})");
        const auto me = maker.requests("GET", "/v1/account/me");
        // Only the first profile request is examined; how many follow is left open.
        ASSERT_FALSE(me.empty());
        const std::string* authorization = me.front().header("Authorization");
        ASSERT_NE(authorization, nullptr);
        EXPECT_EQ(*authorization, std::string("Bearer ") + kToken);
    }

    // The service is gone: the session stays, unconfirmed, and the token is kept.
    const fs::path report = session.work.path() / "second.jsonl";
    // The origin is the same, but nothing serves it now. The new report name keeps the first run's
    // lines and its ".done" file out of this run.
    const int status = session.run(report, {{"page-maker-service", origin}, {"page-connect-sources", json::array({origin})}});
    ASSERT_EQ(status, 0) << session.diagnostics();
    const json payload = session.report(report);
    ASSERT_TRUE(payload.is_object()) << session.diagnostics();
    EXPECT_EQ(payload["signedIn"], false) << payload.dump();
    EXPECT_EQ(payload["error"], kUnverified) << payload.dump();
    EXPECT_EQ(session.stored_token(), std::string(R"({"id":1,"ok":true,"value":")") + kToken + "\"}");

    // No token reaches the program's logs.
    std::error_code missing;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(session.home, missing)) {
        // The kept token may rightly sit in the credential files, so any path containing
        // "credential" is passed over. The match is on the full path, so a folder of that name
        // exempts everything in it.
        if (!entry.is_regular_file() || entry.path().string().find("credential") != std::string::npos) continue;
        EXPECT_EQ(test::read_file(entry.path()).find(kToken), std::string::npos) << entry.path();
    }
}

}  // namespace account_window_test
}  // namespace quorvel
