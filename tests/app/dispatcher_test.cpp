/*
 * Checks the path from a page's call to its answer: the dispatcher looks up the command, decodes
 * its arguments, applies window rules and answers through a resolver. The fixture wraps this in
 * call(), which sends one command and blocks until the answer comes, possibly from a runtime
 * thread. Further tests drop a resolver unanswered, count the end marks of a page channel, and
 * fill one lane of blocking threads to show that other commands still answer. Error texts are
 * compared in full, so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "core/dispatcher.hpp"
#include "dmdata/dmdata.hpp"
#include "shell/headless_shell.hpp"
#include "shell/ipc.hpp"
#include "support/runtime.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;

// An answer parsed back from JSON; when ok is false, value holds the error text.
struct Answered {
    bool ok;
    json value;
};

class DispatcherTest : public ::testing::Test {
protected:
    // Declared before app, whose initializer uses it.
    std::shared_ptr<shell::HeadlessShell> shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{});
    std::shared_ptr<App> app = std::make_shared<App>(shell);

    // Dispatches one call and waits for its answer (async bodies answer from the runtime).
    Answered call(const std::string& command, shell::Payload payload, const std::string& window = "main") {
        // Shared with the callback because an asynchronous command may hold the resolver on
        // another thread; the promise lives until the last copy of the callback is gone.
        auto answered = std::make_shared<std::promise<Answered>>();
        auto future = answered->get_future();
        shell::Resolver resolver(command, [answered](bool ok, std::string value) {
            answered->set_value({ok, json::parse(value)});
        });
        bool known = dispatch_ipc_command(app, shell::Invocation{command, window, std::move(payload), resolver});
        // Returns before the wait, since no command will run to give an answer.
        if (!known) return {false, "unknown"};
        return future.get();
    }
};

TEST_F(DispatcherTest, TableHoldsTheCommandsInRegistrationOrderWithTheirModes) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 78u);
    EXPECT_EQ(table.front().name, "get_direct_global_stations");
    EXPECT_EQ(table.back().name, "save_app_preferences");
    std::set<std::string_view> unique;
    // Counts the asynchronous entries. A command added, removed or moved between modes changes the
    // expected 78 or 27, and the set finds a name registered twice.
    int async_count = 0;
    for (const auto& command : table) {
        unique.insert(command.name);
        if (command.mode == Mode::async) ++async_count;
    }
    EXPECT_EQ(unique.size(), 78u);
    EXPECT_EQ(async_count, 27);
}

TEST_F(DispatcherTest, MatchesWholeNamesOnly) {
    // A trailing space, other case, a shorter name and a longer one all miss, so lookup uses
    // neither prefixes nor folding.
    for (const char* name : {"", "get_runtime_info ", "GET_RUNTIME_INFO", "get_runtime", "get_runtime_info_x"}) {
        shell::Resolver resolver(name, nullptr);
        EXPECT_FALSE(dispatch_ipc_command(app, shell::Invocation{name, "main", json::object(), resolver})) << name;
    }
}

TEST_F(DispatcherTest, ArgumentFailuresNameTheKeyAndTheReason) {
    struct Case {
        const char* command;
        shell::Payload payload;
        const char* error;
    };
    // An array counts as lacking the key even when it holds a fitting value, while raw bytes get a
    // text of their own. Numbers are held to their exact type: 70000 is above the u16 maximum of
    // 65535, and 1.0 is refused for a u32 although it is whole.
    const Case cases[] = {
        {"set_native_locale", json::object(),
         "invalid args `locale` for command `set_native_locale`: command set_native_locale missing required key locale"},
        {"set_native_locale", json::array({"en"}),
         "invalid args `locale` for command `set_native_locale`: command set_native_locale missing required key locale"},
        {"set_native_locale", shell::RawBytes{{1, 2}},
         "invalid args `locale` for command `set_native_locale`: command set_native_locale expected a value for key "
         "locale but the IPC call used a bytes payload"},
        {"set_native_locale", json{{"locale", 5}},
         "invalid args `locale` for command `set_native_locale`: invalid type: integer `5`, expected a string"},
        {"select_seedlink_source", json{{"host", "h"}, {"port", 70000}},
         "invalid args `port` for command `select_seedlink_source`: invalid value: integer `70000`, expected u16"},
        {"acknowledge_map_feed", json{{"channelId", 1.0}, {"version", 1}},
         "invalid args `channelId` for command `acknowledge_map_feed`: invalid type: floating point `1.0`, expected "
         "u32"},
        {"install_app_update", json{{"expectedVersion", "1.0.0"}, {"onProgress", "__CHANNEL__:x"}},
         "invalid args `onProgress` for command `install_app_update`: invalid type: string \"__CHANNEL__:x\", "
         "expected a channel reference \"__CHANNEL__:<id>\""},
        {"set_main_window_size", json{{"size", {{"width", 1000}}}},
         "invalid args `size` for command `set_main_window_size`: missing field `height`"},
        // Arguments come before the window check.
        {"save_account_session_token", json::object(),
         "invalid args `token` for command `save_account_session_token`: command save_account_session_token missing "
         "required key token"},
    };
    for (const auto& c : cases) {
        // Calls come from "settings", a window that the account command refuses. That its missing
        // token is reported instead shows the order of the two checks.
        auto answered = call(c.command, c.payload, "settings");
        EXPECT_FALSE(answered.ok) << c.command;
        EXPECT_EQ(answered.value, c.error) << c.command;
    }
}

// The refusals have no common wording: some are English, some Chinese and one a bare code, so each
// text is pinned separately.
TEST_F(DispatcherTest, WindowRulesAnswerTheirOwnTexts) {
    EXPECT_EQ(call("stop_gq_stations", json::object(), "settings").value, "Only the main window can stop GQ stations");
    EXPECT_EQ(call("load_account_session_token", json::object(), "settings").value, "该窗口无权访问账号凭据");
    EXPECT_EQ(call("dmdata_request", json{{"action", "status"}}, "developer-settings").value, "forbidden_window");
    EXPECT_EQ(call("get_direct_global_stations", json::object(), "settings").value, "本机服务只允许主窗口访问");
    // Cloud speech is the main window's: a well-formed request from elsewhere is refused
    // before its fields are looked at, and so is a cancellation.
    const json speech = {{"request", {{"id", "u-1"}, {"provider", "kokoro"}, {"language", "zh-CN"},
                                      {"voice", "nobody"}, {"text", ""}, {"rate", 9}}},
                         {"onEvent", "__CHANNEL__:1"}};
    EXPECT_EQ(call("synthesize_cloud_tts", speech, "settings").value, "只有主窗口可以请求云端语音。");
    EXPECT_EQ(call("cancel_cloud_tts", json{{"id", "u-1"}}, "settings").value, "无效的语音取消请求。");
    // A command without arguments ignores extra members; a required record may not be null.
    EXPECT_NE(call("stop_gq_stations", json{{"extra", 1}}, "main").value, "Only the main window can stop GQ stations");
    // A null value counts as present but of the wrong type, so the text differs from the one for a
    // missing key.
    EXPECT_EQ(call("set_lightweight_mode", json{{"enabled", true}, {"appearance", nullptr}}, "main").value,
              "invalid args `appearance` for command `set_lightweight_mode`: invalid type: null, expected struct "
              "LightweightAppearance");
}

// Only the first answer counts: the later reject adds nothing, and neither does the drop that
// follows. The second resolver is never used, so leaving its scope produces the rejection. Two
// resolvers therefore give exactly two answers.
TEST(Resolver, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    std::vector<std::pair<bool, json>> answers;
    {
        shell::Resolver resolver("cmd", [&](bool ok, std::string value) { answers.emplace_back(ok, json::parse(value)); });
        resolver.resolve(json(1));
        resolver.reject("late");
    }
    {
        shell::Resolver forgotten("cmd", [&](bool ok, std::string value) { answers.emplace_back(ok, json::parse(value)); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::pair<bool, json>{true, 1}));
    EXPECT_EQ(answers[1], (std::pair<bool, json>{false, "Command cmd ended without an answer"}));
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// Records the end markers of page channels.
class EndRecordingShell final : public shell::Shell {
public:
    // Atomic because a command may drop its channel handle on a runtime thread.
    std::atomic<int> ended{0};
    void post_to_channel(const std::string&, shell::ChannelId, std::string) override {}
    void end_channel(const std::string&, shell::ChannelId, std::uint64_t) override { ++ended; }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    // Runs the work at once on the calling thread, as there is no main loop here.
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {"main"}; }
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }
};

// Dropping a channel handle sends the page an end mark. Checking the argument must therefore not
// create a temporary one, or the page would see its channel end before the command had used it.
TEST(DispatcherChannels, CheckingAChannelArgumentTakesNoHandleThatWouldEndTheChannel) {
    auto shell = std::make_shared<EndRecordingShell>();
    auto app = std::make_shared<App>(shell);
    auto answered = std::make_shared<std::promise<std::string>>();
    auto future = answered->get_future();
    shell::Resolver resolver("play_app_audio", [answered](bool, std::string value) { answered->set_value(value); });
    json args = {{"id", "a"}, {"pcm", ""}, {"sampleRate", 8000}, {"channels", 1}, {"onEvent", "__CHANNEL__:5"}};
    ASSERT_TRUE(dispatch_ipc_command(app, shell::Invocation{"play_app_audio", "main", args, resolver}));
    // Waits for the answer so that the count is read after the command has replied. Whether it
    // succeeded does not matter, and the callback ignores that flag.
    future.get();
    EXPECT_EQ(shell->ended.load(), 0);
    // A handle the command takes itself ends the channel when it goes.
    { shell::Channel(shell, "main", 5).send_text("\"started\""); }
    // Shows that the counter does work, so the zero above means something.
    EXPECT_EQ(shell->ended.load(), 1);
}

// Every thread of the public-data lane waits on a host that never answers: the
// DMDATA status, a plain asynchronous command and a public-data call refused by
// its own checks are all answered meanwhile.
TEST_F(DispatcherTest, ASilentHostStallsOnlyItsOwnFamily) {
    // Registers the service that the status request below asks; it has never been connected.
    app->manage("Dmdata", std::make_shared<dmdata::Dmdata>());
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int running = 0;
    int finished = 0;
    constexpr int kBlockers = 32;  // more than the lane has threads
    for (int i = 0; i < kBlockers; ++i) {
        // The blocker captures the test's locals by reference, so the test must not return before
        // all have finished. A fatal assertion that left early would leave blockers using a
        // destroyed mutex, which is why the checks below are all EXPECTs.
        Runtime::instance().spawn_blocking(BlockingLane::public_data, [&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            ++finished;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        // Waits for one blocker only. There are more of them than threads, so waiting for all 32
        // to be running would never end.
        changed.wait(lock, [&] { return running > 0; });
    }

    auto status = call("dmdata_request", json{{"action", "status"}});
    EXPECT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["status"], "disconnected");
    // The path is refused by the command's own check, which needs no thread of the blocked lane.
    // Were the check run in that lane, this call would hang.
    auto refused = call("get_eew_history", json{{"provider", "japan"}, {"path", "nowhere"}, {"query", ""}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Invalid history path");
    auto outside = call("get_japan_site_amplification", json{{"longitude", 0.0}, {"latitude", 0.0}});
    EXPECT_EQ(outside.value, "Outside J-SHIS coverage");
    auto missing = call("get_jma_tsunami", json::object());
    EXPECT_EQ(missing.value,
              "invalid args `file` for command `get_jma_tsunami`: command get_jma_tsunami missing required key file");

    // Blockers still queued start after the release, find the flag already set and finish at once.
    // The count reaches 32 only when none is left that refers to the locals.
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finished == kBlockers; });
}

}  // namespace
}  // namespace quorvel::app
