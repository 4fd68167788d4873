// The headless host end to end: a real process fed JSON lines, as pages call commands.

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

using test::error_of;

// The batch goes through one host run and answers are looked up by id. Its cases tell three
// refusals apart: a name that matches no command, a window that may not call a command, and a
// missing argument. Request 12 names no window and runs the command that request 11 is refused
// from `settings`.
TEST(IpcHost, AnswersUnknownNamesAclAndArgumentErrorsLikeAPage) {
    test::TempDir home;
    auto run = test::run_ipc_host(
        {
            R"({"id":1,"command":"no_such_command"})",
            R"({"id":2,"command":"get_runtime_info "})",
            R"({"id":3,"command":"Get_runtime_info"})",
            R"({"id":4,"command":""})",
            R"({"id":5,"command":"set_main_window_size","args":{}})",
            R"({"id":6,"window":"settings","command":"get_station_reading"})",
            R"({"id":7,"window":"settings","command":"dmdata_request","args":{"action":"status"}})",
            R"({"id":8,"window":"eew-test","command":"get_runtime_info"})",
            R"({"id":9,"window":"eew-test","command":"play_app_audio"})",
            R"({"id":10,"window":"developer-settings","command":"dmdata_request","args":{"action":"status"}})",
            R"({"id":11,"window":"settings","command":"stop_gq_stations"})",
            R"({"id":12,"command":"stop_gq_stations","args":{"ignored":true}})",
        },
        home.path());
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(error_of(run, 1), "Command no_such_command not found");
    // The trailing space sent in the name comes back, hence two spaces before `not`: names are
    // matched exactly, without trimming, and the next case shows the same for letter case.
    EXPECT_EQ(error_of(run, 2), "Command get_runtime_info  not found");
    EXPECT_EQ(error_of(run, 3), "Command Get_runtime_info not found");
    EXPECT_EQ(error_of(run, 4), "Command  not found");
    EXPECT_EQ(error_of(run, 5),
              "invalid args `size` for command `set_main_window_size`: command set_main_window_size missing "
              "required key size");
    EXPECT_EQ(error_of(run, 6), "Command get_station_reading not allowed by ACL");
    // Passes the permission check and reaches the command itself.
    EXPECT_NE(error_of(run, 7), "Command dmdata_request not allowed by ACL");
    EXPECT_EQ(error_of(run, 8), "Command get_runtime_info not allowed by ACL");
    EXPECT_EQ(error_of(run, 9), "Command play_app_audio not allowed by ACL");
    // Same command and arguments as request 7, which gets past the permission check; just the
    // window label differs.
    EXPECT_EQ(error_of(run, 10), "Command dmdata_request not allowed by ACL");
    EXPECT_EQ(error_of(run, 11), "Command stop_gq_stations not allowed by ACL");
    // Unknown keys are ignored.
    EXPECT_EQ(test::answer_for(run, 12), (json{{"id", 12}, {"ok", true}, {"value", nullptr}}));
}

TEST(IpcHost, RefusesMalformedRequestLinesAndKeepsGoing) {
    test::TempDir home;
    auto run = test::run_ipc_host({R"({"id":1,"command":"x","command":"y"})", "not json", R"({"id":2,"command":"nope"})"},
                                  home.path());
    EXPECT_EQ(run.exit_code, 0);
    // Besides the main window's opening, one line per request line.
    std::vector<json> answers;
    for (const auto& line : run.lines) {
        // Window reports carry `action` and answers do not, so this drops the opening line
        // wherever it falls among the answers.
        if (!line.contains("action")) answers.push_back(line);
    }
    // Fatal, because the indexing below would run past the end of a shorter list. Answers are
    // taken by position since a line that is not JSON has no id to look up.
    ASSERT_EQ(answers.size(), 3u);
    // Column 31 is the closing quote of the second `command` key: the first key ends at column 17,
    // its value at 21, and the comma at 22 puts the repeat at 23 to 31.
    EXPECT_EQ(answers[0]["error"], "duplicate field `command` at line 1 column 31");
    EXPECT_EQ(answers[1]["ok"], false);
    EXPECT_EQ(error_of(run, 2), "Command nope not found");
}

TEST(IpcHost, ReportsWindowOperationsAndTakesTrayClicksAndPageEvents) {
    test::TempDir home;
    test::IpcHostSession host(home.path());
    auto window_line = [](const char* action) {
        return [action](const json& line) { return line.contains("action") && line["action"] == action; };
    };
    // Opened at start-up, hidden from the tray menu, brought back by a click on the icon.
    ASSERT_FALSE(host.wait_for(window_line("open"), std::chrono::seconds(10)).is_null()) << host.standard_error();
    // Raw text is compared rather than parsed JSON, which also fixes key order and spacing.
    EXPECT_EQ(host.last_line_text(), R"({"window":"main","action":"open","url":"quorvel://localhost/index.html"})");
    host.send(R"({"tray":"tray-toggle-visibility"})");
    ASSERT_FALSE(host.wait_for(window_line("hide"), std::chrono::seconds(10)).is_null());
    EXPECT_EQ(host.last_line_text(), R"({"window":"main","action":"hide","url":"quorvel://localhost/index.html"})");
    host.send(R"({"tray":"icon"})");
    ASSERT_FALSE(host.wait_for(window_line("show"), std::chrono::seconds(10)).is_null());
    EXPECT_EQ(host.last_line_text(), R"({"window":"main","action":"show","url":"quorvel://localhost/index.html"})");
    host.send(R"({"emit":"map-feed-update","window":"main","payload":{"source":"eew"}})");
    host.send(R"({"tray":5})");
    // On a timeout this is null, and indexing a null json by key gives null again, so the check
    // below fails instead of throwing.
    auto refused = host.wait_for([](const json& line) { return line.contains("error"); }, std::chrono::seconds(10));
    EXPECT_EQ(refused["error"], "tray must be a text");
    host.send(R"({"id":1,"command":"get_background_mode_status"})");
    ASSERT_FALSE(host.wait_for([](const json& line) { return line.contains("id") && line["id"] == 1; },
                               std::chrono::seconds(10))
                     .is_null());
    EXPECT_EQ(host.last_line_text(), R"({"id":1,"ok":true,"value":{"lightweightEnabled":false,"autostartEnabled":false}})");
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(IpcHost, AccountTokenRoundTripsThroughTheCredentialStore) {
    test::TempDir home;
    // 43 characters is the length accepted here; request 1 sends 42 of the same character and is
    // refused, so length alone decides between the two.
    const std::string token(43, 'a');
    // Order matters: request 3 reads back what request 2 stored.
    auto run = test::run_ipc_host(
        {
            R"({"id":1,"command":"save_account_session_token","args":{"token":")" + std::string(42, 'a') + R"("}})",
            R"({"id":2,"command":"save_account_session_token","args":{"token":")" + token + R"("}})",
            R"({"id":3,"command":"load_account_session_token"})",
            R"({"id":4,"window":"settings","command":"load_account_session_token"})",
        },
        home.path());
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(test::answer_for(run, 1)["error"], "账号凭据格式无效");
    EXPECT_EQ(test::answer_for(run, 2)["ok"], true);
    EXPECT_EQ(test::answer_for(run, 3)["value"], token);
    // A token is stored by now, so the refusal comes from the window's permission and not from an
    // empty store.
    EXPECT_EQ(test::answer_for(run, 4)["error"], "Command load_account_session_token not allowed by ACL");
}

}  // namespace
}  // namespace quorvel
