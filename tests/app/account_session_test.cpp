/*
 * Drives the functions that load, save and clear the account token against an in-memory credential
 * store, and checks the two things they insist on: the caller is the main window, and the token
 * has one fixed form. One test goes through the dispatcher instead, to show that the same refusal
 * text comes back as a command's answer. Each test makes its own store or app, so none depends on
 * another, and the store's call counters show which checks run before the store is touched.
 */
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "app/account_session.hpp"
#include "core/dispatcher.hpp"
#include "shell/headless_shell.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;
using Operation = platform::MemoryCredentialStore::Operation;

const std::string kValidToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";  // 43 characters

// Reads the entry directly, past the functions under test. The two names are spelled out here, so
// a change to either in the code under test makes the checks on stored values fail.
std::optional<std::string> stored(const platform::MemoryCredentialStore& store) {
    return store.peek("com.quorvel.weather", "account-session-v1");
}

TEST(AccountSessionTest, OnlyTheMainWindowReachesTheToken) {
    platform::MemoryCredentialStore store;
    store.put("com.quorvel.weather", "account-session-v1", kValidToken);
    // "Main" and "main " show that the label is compared exactly, without case folding or
    // trimming.
    for (const std::string window : {"settings", "developer-settings", "lightweight-eew", "Main", "main ", ""}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(load_account_session_token(store, window).error(), "该窗口无权访问账号凭据");
        EXPECT_EQ(save_account_session_token(store, window, kValidToken).error(), "该窗口无权访问账号凭据");
        EXPECT_EQ(clear_account_session_token(store, window).error(), "该窗口无权访问账号凭据");
    }
    // No open at all means the window is checked first, before the system store is involved.
    EXPECT_EQ(store.calls(Operation::open), 0);
    EXPECT_EQ(stored(store), kValidToken);
}

TEST(AccountSessionTest, TheDispatcherRefusesOtherWindowsBeforeTheCommandRuns) {
    auto shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{});
    auto app = std::make_shared<App>(shell);
    for (const char* command : {"load_account_session_token", "clear_account_session_token"}) {
        std::promise<std::pair<bool, json>> answered;
        // The callback refers to answered on the stack, so the get() below has to return before
        // this loop pass ends.
        shell::Resolver resolver(command, [&](bool ok, std::string value) { answered.set_value({ok, json::parse(value)}); });
        ASSERT_TRUE(dispatch_ipc_command(app, shell::Invocation{command, "settings", json::object(), resolver}));
        auto [ok, value] = answered.get_future().get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(value, "该窗口无权访问账号凭据") << command;
    }
}

TEST(AccountSessionTest, AcceptsOnlyTokensOfTheFixedForm) {
    EXPECT_EQ(kValidToken.size(), 43u);
    EXPECT_TRUE(is_valid_account_token(kValidToken));
    // Dropping one character and adding another keeps the length at 43, so those entries fail on
    // the alphabet alone. The two-byte character needs two dropped: 41 + 2 = 43.
    const std::vector<std::string> refused = {
        kValidToken.substr(1),           // 42 characters
        kValidToken + "a",               // 44
        kValidToken.substr(1) + "+",     // "+", "/" and "=" belong to other alphabets
        kValidToken.substr(1) + "/",
        kValidToken.substr(1) + "=",
        kValidToken.substr(2) + "\xC3\xA9",  // 43 bytes, but not of the set
        "",
    };
    platform::MemoryCredentialStore store;
    for (const auto& token : refused) {
        SCOPED_TRACE(token);
        EXPECT_FALSE(is_valid_account_token(token));
        EXPECT_EQ(save_account_session_token(store, "main", token).error(), "账号凭据格式无效");
    }
    EXPECT_EQ(store.calls(Operation::write), 0);
}

TEST(AccountSessionTest, SavesLoadsAndClears) {
    platform::MemoryCredentialStore store;
    // An empty store is a success carrying JSON null, not an error, so a caller can tell "nothing
    // saved" from a failure.
    EXPECT_EQ(*load_account_session_token(store, "main"), json(nullptr));
    EXPECT_TRUE(clear_account_session_token(store, "main"));  // nothing stored is fine
    ASSERT_TRUE(save_account_session_token(store, "main", kValidToken));
    EXPECT_EQ(*load_account_session_token(store, "main"), json(kValidToken));
    std::string replacement(43, 'Z');
    // Saving over an existing entry needs no clear first.
    ASSERT_TRUE(save_account_session_token(store, "main", replacement));
    EXPECT_EQ(*load_account_session_token(store, "main"), json(replacement));
    ASSERT_TRUE(clear_account_session_token(store, "main"));
    EXPECT_FALSE(stored(store));
    EXPECT_EQ(*load_account_session_token(store, "main"), json(nullptr));
}

TEST(AccountSessionTest, AStoredValueOfAnotherFormIsReportedAndKept) {
    platform::MemoryCredentialStore store;
    store.put("com.quorvel.weather", "account-session-v1", "written by someone else");
    EXPECT_EQ(load_account_session_token(store, "main").error(), "系统中保存的账号凭据无效，请重新登录");
    EXPECT_EQ(stored(store), "written by someone else");
}

TEST(AccountSessionTest, StoreFailuresGiveFixedTextsWithoutTheStoresDetails) {
    platform::MemoryCredentialStore store;
    store.fail_on(Operation::open, "dbus: secret detail");
    EXPECT_EQ(load_account_session_token(store, "main").error(), "无法打开系统凭据存储");
    EXPECT_EQ(save_account_session_token(store, "main", kValidToken).error(), "无法打开系统凭据存储");
    EXPECT_EQ(clear_account_session_token(store, "main").error(), "无法打开系统凭据存储");
    // Lifts the open failure. While it lasts, calls stop at that step and the read, write and
    // remove texts below could not appear.
    store.fail_on(Operation::open, std::nullopt);

    store.fail_on(Operation::read, "detail");
    store.fail_on(Operation::write, "detail");
    store.fail_on(Operation::remove, "detail");
    EXPECT_EQ(load_account_session_token(store, "main").error(), "无法读取系统账号凭据，请检查系统凭据服务");
    EXPECT_EQ(save_account_session_token(store, "main", kValidToken).error(), "无法保存系统账号凭据");
    EXPECT_EQ(clear_account_session_token(store, "main").error(), "无法清除系统账号凭据");
}

}  // namespace
}  // namespace quorvel::app
