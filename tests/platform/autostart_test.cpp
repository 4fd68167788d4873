/*
 * Checks how the start-at-login entry is quoted, written, read back and removed. The fixture
 * points XDG_CONFIG_HOME into a temporary folder, so the tests work on real files there and
 * compare what set_enabled leaves on disk with what is_enabled reports.
 */
#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "platform/scoped_environment.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// A lone backslash shows both steps: quoting makes it two, and the string value rule makes those
// four. A newline is refused outright instead of being escaped.
TEST(AutostartTest, QuotesTheExecutableAsTheDesktopEntryRulesAsk) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Reserved characters take a backslash inside the quotes, and every backslash
    // is doubled again because Exec is a string value; "%" is doubled.
    const Case cases[] = {
        {"/usr/bin/quorvel-weather", R"("/usr/bin/quorvel-weather")"},
        {"/opt/My Apps/quorvel", R"("/opt/My Apps/quorvel")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a`b$c", R"("/a\\`b\\$c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/q", R"("/100%%/q")"},
    };
    for (const auto& c : cases) EXPECT_EQ(*quote_desktop_exec_argument(c.path), c.exec) << c.path;
    EXPECT_FALSE(quote_desktop_exec_argument("/bad\npath"));
}

class XdgAutostartTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnvironment environment;
    // Declared after dir because its initialiser uses dir.path().
    fs::path entry = dir.path() / "config" / "autostart" / "com.quorvel.weather.desktop";

    void SetUp() override { environment.set("XDG_CONFIG_HOME", (dir.path() / "config").string()); }
};

TEST_F(XdgAutostartTest, WritesAndRemovesTheEntry) {
    XdgAutostart autostart("/opt/Quorvel Weather/quorvel-weather");
    EXPECT_EQ(*XdgAutostart::entry_path(), entry);
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_TRUE(*autostart.is_enabled());
    // The whole file is compared, so a new, dropped or reordered key fails here. The space in the
    // path makes the quotes around Exec necessary.
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\nType=Application\nName=Quorvel Weather\n"
              "Exec=\"/opt/Quorvel Weather/quorvel-weather\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.set_enabled(false));  // removing twice is fine
}

// The file exists but Hidden=true makes it count as off, so is_enabled has to look inside the
// file. Enabling must then replace the stale Exec=x.
TEST_F(XdgAutostartTest, ADisabledEntryDoesNotCountAndTheRunningExecutableIsTheDefault) {
    test::write_file(entry, "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
    XdgAutostart autostart;
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.set_enabled(true));
    // The expected text only adds quotes, so it matches while the test binary's own path holds no
    // character that needs escaping.
    EXPECT_NE(test::read_file(entry).find("Exec=\"" + current_executable()->string() + "\""), std::string::npos);
}

// A regular file sits where the folder should be, so enabling must report failure. Asking for the
// state still succeeds and answers "off".
TEST_F(XdgAutostartTest, ABlockedFolderIsAnError) {
    test::write_file(dir.path() / "config" / "autostart", "a file where the folder belongs");
    XdgAutostart autostart("/bin/true");
    EXPECT_FALSE(autostart.set_enabled(true));
    EXPECT_FALSE(*autostart.is_enabled());
}

}  // namespace
}  // namespace quorvel::platform
