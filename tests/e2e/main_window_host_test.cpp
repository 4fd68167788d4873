// The main window, runtime information and clearing local data through the
// headless host, as the main page calls them.

#include <gtest/gtest.h>

#include <algorithm>

#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the host with a prepared list of command lines and checks the collected answers after it
// has ended. Commands within a list build on each other, for example hiding the window before
// asking for standby again. State that must outlive a host is kept in a temporary home folder,
// which a test passes to two runs in turn: the first stores something, the second has to find it
// or clear it. The folder is also inspected directly, before and after clearing.
const std::string kToken(43, 'q');

// The names are sorted because a directory is listed in no fixed order, so expected lists must be
// written in sorted order too. A folder that does not exist sets the error and gives an empty list
// instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The stored size is deliberately larger than the monitor given to the second run. A monitor of
// 1920x1040 at scale 1.25 leaves 1920 / 1.25 = 1536 by 1040 / 1.25 = 832, which becomes both the
// current and the maximum size.
TEST(MainWindowThroughHost, OpensAtTheStoredSizeLimitedToTheMonitorAndChecksResizes) {
    test::TempDir home;
    auto saved = test::run_ipc_host(
        {R"({"id":1,"command":"save_app_preferences",)"
         R"("args":{"preferences":{"ui":{"mainWindowSize":{"width":3000,"height":2000}}}}})"},
        home.path());
    // The second run depends on this save, so the test stops here if it failed.
    ASSERT_EQ(test::answer_for(saved, 1)["ok"], true) << saved.standard_error;

    auto run = test::run_ipc_host(
        {
            R"({"id":1,"command":"get_main_window_geometry"})",
            R"({"id":2,"command":"set_main_window_size","args":{"size":{"width":16385,"height":700}}})",
            R"({"id":3,"command":"set_main_window_size","args":{"size":[1537,700]}})",
            R"({"id":4,"command":"set_main_window_size","args":{"size":[1200,700,1]}})",
            R"({"id":5,"window":"settings","command":"set_main_window_size","args":{"size":[1200,700]}})",
            R"({"id":6,"command":"get_main_window_geometry"})",
            R"({"id":7,"command":"get_runtime_info"})",
            R"({"id":8,"command":"request_main_window_close"})",
            R"({"id":9,"command":"request_balanced_memory_standby"})",
            R"({"id":10,"command":"hide_main_window"})",
            R"({"id":11,"command":"request_balanced_memory_standby"})",
            R"({"id":12,"command":"get_app_memory_usage"})",
            R"({"id":13,"command":"quit_application"})",
        },
        home.path(), {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1.25"}});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(test::answer_for(run, 1)["value"],
              json::parse(R"({"current":{"width":1536,"height":832},"maximum":{"width":1536,"height":832}})"));
    // The size may be an object or an array: both forms get as far as the range check. 16385 is
    // far too wide, and 1537 in the next answer is just one above the maximum of 1536.
    EXPECT_EQ(test::answer_for(run, 2)["error"], "Window size is outside the allowed range");
    EXPECT_EQ(test::answer_for(run, 3)["error"], "Window size is outside the allowed range");
    EXPECT_EQ(test::answer_for(run, 4)["error"],
              "invalid args `size` for command `set_main_window_size`: invalid length 3, expected fewer elements in "
              "array");
    // Unlike other commands, this one is open to the settings window. The next answer shows that
    // the size it sent took effect.
    EXPECT_EQ(test::answer_for(run, 5)["ok"], true);
    EXPECT_EQ(test::answer_for(run, 6)["value"]["current"], json::parse(R"({"width":1200,"height":700})"));
    json runtime{{"productName", "QuorvelWeather"}, {"version", "1.0.12-beta.1"}, {"platform", "windows"}};
    // The whole object is compared, so the extra member has to be present in builds that trust the
    // test key and absent in all others.
    if (test::build_paths::trusts_update_test_key) runtime["testUpdateKey"] = true;
    EXPECT_EQ(test::answer_for(run, 7)["value"], runtime);
    EXPECT_TRUE(test::answer_for(run, 8)["value"].is_null());
    // The close request itself answers null. Its effect is an event line without an id, so it is
    // looked for among all lines, and its position is not checked.
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        json{{"event", "main-window-close-requested"}, {"window", "main"}, {"payload", nullptr}}),
              run.lines.end());
    EXPECT_EQ(test::answer_for(run, 9)["value"], false);  // the window is visible
    EXPECT_TRUE(test::answer_for(run, 10)["value"].is_null());
    // The same command answered false before hide_main_window, so the order of these lines
    // matters.
    EXPECT_EQ(test::answer_for(run, 11)["value"], true);
    auto memory = test::answer_for(run, 12)["value"];
    EXPECT_GT(memory["workingSetBytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(test::answer_for(run, 13)["value"].is_null());
}

TEST(MainWindowThroughHost, ClearingLocalDataLeavesOnlyTheWindowStateTheMarkerAndSetAsideFiles) {
    test::TempDir home;
    const fs::path config = home.path() / "config" / "com.quorvel.weather";
    const fs::path data = home.path() / "data" / "com.quorvel.weather";
    const fs::path credentials = data / "credentials" / "com.quorvel.weather";

    // Preferences are saved twice because the backup file checked below is expected after a second
    // save. The run also creates the stored session token and the master key, which the test does
    // not write itself.
    auto first = test::run_ipc_host(
        {
            R"({"id":1,"command":"save_app_preferences","args":{"preferences":{"ui":{"locale":"ja"}}}})",
            R"({"id":2,"command":"save_app_preferences","args":{"preferences":{"ui":{"locale":"en"}}}})",
            R"({"id":3,"command":"save_account_session_token","args":{"token":")" + kToken + R"("}})",
        },
        home.path());
    ASSERT_EQ(first.exit_code, 0) << first.standard_error;
    // These files are put there by hand, with content that does not matter, to see which names the
    // clearing removes. Only the window state and the file with the corrupt suffix are expected to
    // survive.
    for (const char* name :
         {"dmdata.v1.json", "preferences.v1.enc.json.tmp", "weather-provider.json", "intelligence-provider.json",
          "qweather-ed25519-private.pem", "qweather-ed25519-public.pem", "quorvel-weather.log",
          "lightweight-mode.v1.json", ".window-state.json", "preferences.v1.enc.json.corrupt.1700000000000"}) {
        test::write_file(config / name, "{}");
    }
    test::write_file(data / "station-metadata" / "original-name.txt", "station.xml");
    test::write_file(data / "logs" / "quorvel-weather.log", "line\n");
    test::write_file(credentials / "dmdata-api-key-v1", "dmdata-key");
    // Without these checks, the empty folder and the missing backup expected at the end could be
    // true from the start and prove nothing.
    ASSERT_EQ(names_in(credentials),
              (std::vector<std::string>{"account-session-v1", "app-preferences-master-key-v1", "dmdata-api-key-v1"}));
    ASSERT_TRUE(fs::exists(config / "preferences.v1.enc.json.bak"));

    // Both loads run in the same host after the clearing, so they also show that no old
    // preferences or token are still served from memory.
    auto run = test::run_ipc_host(
        {
            R"({"id":1,"command":"clear_local_app_data"})",
            R"({"id":2,"command":"load_app_preferences"})",
            R"({"id":3,"command":"load_account_session_token"})",
        },
        home.path());
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(test::answer_for(run, 1), (json{{"id", 1}, {"ok", true}, {"value", nullptr}})) << run.standard_error;
    EXPECT_TRUE(test::answer_for(run, 2)["value"].is_null());
    EXPECT_TRUE(test::answer_for(run, 3)["value"].is_null());
    // The first name was not among the files set up above; the host leaves it behind as its
    // marker. The backup, the temporary file and the provider files must be gone.
    EXPECT_EQ(names_in(config), (std::vector<std::string>{".pre3-empty-user-configuration", ".window-state.json",
                                                          "preferences.v1.enc.json.corrupt.1700000000000"}));
    // Here the whole folder has to go, while for the log only the file itself is checked.
    EXPECT_FALSE(fs::exists(data / "station-metadata"));
    EXPECT_FALSE(fs::exists(data / "logs" / "quorvel-weather.log"));
    // This holds both for an empty folder and for a removed one, since names_in gives an empty
    // list in either case.
    EXPECT_EQ(names_in(credentials), std::vector<std::string>{});
}

// The command is still answered with null before the host ends, and the exit code is 0 just as for
// a normal exit.
TEST(MainWindowThroughHost, RestartEndsTheHostLikeAnExit) {
    test::TempDir home;
    auto run = test::run_ipc_host({R"({"id":1,"command":"restart_application"})"}, home.path());
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_TRUE(test::answer_for(run, 1)["value"].is_null());
}

}  // namespace
}  // namespace quorvel
