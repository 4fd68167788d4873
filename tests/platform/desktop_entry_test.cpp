// Desktop entry files: the notification identity and the start-at-login entry.

#include <gtest/gtest.h>

#include "app/notification_identity.hpp"
#include "platform/autostart.hpp"
#include "platform/desktop_entry.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

// The first list overwrites and the second only fills gaps: Name changes, the old Exec survives,
// and the absent Type is added. New keys go at the end of the main group, before the blank line,
// and the Name in the action group stays untouched.
TEST(DesktopEntry, WritesOnlyItsKeysAndKeepsEverythingElse) {
    const std::string original =
        "# kept comment\n"
        "[Desktop Entry]\n"
        "Name=Old name\n"
        "Comment=kept\n"
        "Exec=/old/exec\n"
        "\n"
        "[Desktop Action quit]\n"
        "Name=Quit\n";
    auto text = apply_desktop_values(original, {{"Name", "雀维天气"}, {"Icon", "/icons/icon.png"}},
                                     {{"Exec", "/new/exec"}, {"Type", "Application"}});
    EXPECT_EQ(text,
              "# kept comment\n"
              "[Desktop Entry]\n"
              "Name=雀维天气\n"
              "Comment=kept\n"
              "Exec=/old/exec\n"
              "Icon=/icons/icon.png\n"
              "Type=Application\n"
              "\n"
              "[Desktop Action quit]\n"
              "Name=Quit\n");
    // Empty text gets the group header first, since a key needs a group to belong to.
    EXPECT_EQ(apply_desktop_values("", {{"Name", "x"}}, {}), "[Desktop Entry]\nName=x\n");
}

TEST(DesktopEntry, EscapesValuesAndQuotesExecArguments) {
    // A leading space becomes \s so it is not lost as padding around the value; the backslash,
    // newline and tab get their own escapes.
    EXPECT_EQ(escape_desktop_value(" a\\b\nc\td"), "\\sa\\\\b\\nc\\td");
    EXPECT_EQ(unescape_desktop_value(escape_desktop_value(" a\\b\nc\td")), " a\\b\nc\td");
    EXPECT_EQ(quote_exec_argument("/opt/quorvel/quorvel-weather"), "/opt/quorvel/quorvel-weather");
    // The space forces quotes, and inside them the quote, dollar, backtick and backslash each take
    // one backslash. This is the quoting step alone; doubling backslashes for the string value is
    // left to escape_desktop_value.
    EXPECT_EQ(quote_exec_argument("/home/my apps/q\"w$`x\\"), "\"/home/my apps/q\\\"w\\$\\`x\\\\\"");
    // A percent sign is doubled because Exec reads it as the start of a field code, but it does
    // not call for quotes.
    EXPECT_EQ(quote_exec_argument("/100%/q"), "/100%%/q");
}

// Writes the same file twice under two names, as a restart in another language would. The second
// write must replace the name while leaving a key it does not know in place.
TEST(DesktopEntry, NotificationIdentityFollowsTheLocaleAndKeepsOtherValues) {
    test::TempDir home;
    auto file = home.path() / "applications" / "com.quorvel.weather.desktop";
    auto& entries = desktop_entries();
    ASSERT_TRUE(app::write_notification_identity(entries, file, "Quorvel Weather", "/i/icon.png", "/opt/q/quorvel"));
    // Something else added a value meanwhile; a restart in another language keeps it.
    test::write_file(file, test::read_file(file) + "X-Other=kept\n");
    ASSERT_TRUE(app::write_notification_identity(entries, file, "雀维天气", "/i/icon.png", "/opt/q/quorvel"));
    EXPECT_EQ(entries.read(file, "Name").value(), "雀维天气");
    EXPECT_EQ(entries.read(file, "Icon").value(), "/i/icon.png");
    EXPECT_EQ(entries.read(file, "X-Icon-Background-Color").value(), "0");
    EXPECT_EQ(entries.read(file, "X-Other").value(), "kept");
    EXPECT_EQ(entries.read(file, "Type").value(), "Application");
}

// Takes its folder and executable as arguments, so no environment variable has to be changed. The
// state is followed from no file, to enabled, to hidden, to removed.
TEST(Autostart, EntryAppearsAndGoes) {
    test::TempDir home;
    XdgAutostart autostart(desktop_entries(), home.path() / "autostart", "/opt/my apps/quorvel-weather",
                           "Quorvel Weather");
    EXPECT_EQ(autostart.is_enabled().value(), false);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    auto text = test::read_file(autostart.entry_file());
    EXPECT_NE(text.find("Exec=\"/opt/my apps/quorvel-weather\"\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // A user who hid the entry in the desktop's settings has it off.
    test::write_file(autostart.entry_file(), text + "Hidden=true\n");
    // Hidden is already in the file by now, so this write sets an existing key.
    ASSERT_TRUE(desktop_entries().write(autostart.entry_file(), {{"Hidden", "true"}}));
    EXPECT_EQ(autostart.is_enabled().value(), false);
    // Turning it off deletes the file, even one marked hidden, and a second call with nothing left
    // to delete still succeeds.
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_file()));
    ASSERT_TRUE(autostart.set_enabled(false));
}

// A regular file in the middle of the path blocks the write even for root, which a read-only
// folder would not.
TEST(DesktopEntry, AnUnwritableFolderIsAnError) {
    test::TempDir home;
    test::write_file(home.path() / "blocker", "a file where a folder should be");
    EXPECT_FALSE(desktop_entries().write(home.path() / "blocker" / "x.desktop", {{"Name", "x"}}));
}

}  // namespace
}  // namespace quorvel::platform
