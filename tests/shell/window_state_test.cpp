// Saved window geometry: only the maximised state, other members untouched.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/window_state.hpp"
#include "test_support.hpp"

namespace quorvel::shell {
namespace {

TEST(WindowState, SavesTheMaximisedFlagAndKeepsEverythingElse) {
    test::TempDir home;
    auto file = home.path() / "config" / ".window-state.json";
    test::write_file(file, R"({"main":{"maximized":false,"width":1200},"other":[1,2]})");
    WindowStateStore store(file);
    EXPECT_EQ(store.maximized("main"), false);
    ASSERT_TRUE(store.save_maximized("main", true));
    ASSERT_TRUE(store.save_maximized("settings", false));
    // Compared as parsed JSON, so layout and member order don't matter. The width and the
    // unrelated list must survive both saves, and "settings" gets an entry it didn't have.
    auto saved = nlohmann::json::parse(test::read_file(file));
    EXPECT_EQ(saved, nlohmann::json::parse(
                         R"({"main":{"maximized":true,"width":1200},"other":[1,2],"settings":{"maximized":false}})"));
    EXPECT_EQ(store.maximized("main"), true);
}

TEST(WindowState, AnythingUnreadableMeansNoSavedState) {
    test::TempDir home;
    auto file = home.path() / ".window-state.json";
    WindowStateStore store(file);
    // The file does not exist yet, which counts as no saved state and not as a failure.
    EXPECT_FALSE(store.maximized("main"));
    // In turn: no JSON, a list at the top, a flag that is no boolean, an entry that is no object,
    // and a repeated member, which is refused rather than resolved to either value.
    for (const char* text : {"not json", "[]", R"({"main":{"maximized":"yes"}})", R"({"main":true})",
                             R"({"main":{"maximized":true},"main":{"maximized":false}})"}) {
        test::write_file(file, text);
        EXPECT_FALSE(store.maximized("main")) << text;
    }
    // A damaged file is replaced by a valid one on the next save.
    ASSERT_TRUE(store.save_maximized("main", true));
    EXPECT_EQ(store.maximized("main"), true);
}

}  // namespace
}  // namespace quorvel::shell
