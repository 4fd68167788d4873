/*
 * Checks where the program's folders lie on a system that follows the XDG rules. Each test starts
 * from a known environment, changes single variables and asks the same folder object again. Paths
 * come from the variables when these hold absolute paths, and otherwise from HOME or, for
 * temporary files, from /tmp.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "platform/scoped_environment.hpp"

namespace quorvel::platform {
namespace {

class KnownFoldersTest : public ::testing::Test {
protected:
    test::ScopedEnvironment environment;

    void SetUp() override {
        environment.set("HOME", "/home/someone");
        // Values from the environment of whoever runs the tests would replace the defaults, so
        // they are cleared before each test.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOWNLOAD_DIR", "TMPDIR"})
            environment.clear(name);
    }
};

TEST_F(KnownFoldersTest, DefaultsLieUnderHome) {
    const auto& folders = known_folders();
    EXPECT_EQ(*folders.configuration(), "/home/someone/.config/com.quorvel.weather");
    EXPECT_EQ(*folders.local_data(), "/home/someone/.local/share/com.quorvel.weather");
    EXPECT_EQ(*folders.logs(), "/home/someone/.local/share/com.quorvel.weather/logs");
    EXPECT_EQ(*folders.downloads(), "/home/someone/Downloads");
    EXPECT_EQ(*folders.temporary(), "/tmp");
}

TEST_F(KnownFoldersTest, FollowsTheEnvironmentOnEveryCallAndIgnoresRelativePaths) {
    // The reference is taken before the variables change, so the new paths show that nothing is
    // remembered from an earlier call.
    const auto& folders = known_folders();
    environment.set("XDG_CONFIG_HOME", "/x/config");
    environment.set("XDG_DATA_HOME", "/x/data");
    environment.set("XDG_DOWNLOAD_DIR", "/x/dl");
    environment.set("TMPDIR", "/x/tmp");
    EXPECT_EQ(*folders.configuration(), "/x/config/com.quorvel.weather");
    EXPECT_EQ(*folders.logs(), "/x/data/com.quorvel.weather/logs");
    EXPECT_EQ(*folders.downloads(), "/x/dl");
    EXPECT_EQ(*folders.temporary(), "/x/tmp");
    EXPECT_EQ(*xdg_config_home(), "/x/config");

    // The base-directory rules: a relative value is invalid and ignored.
    environment.set("XDG_CONFIG_HOME", "relative/config");
    environment.set("TMPDIR", "tmp");
    EXPECT_EQ(*folders.configuration(), "/home/someone/.config/com.quorvel.weather");
    EXPECT_EQ(*folders.temporary(), "/tmp");
}

TEST_F(KnownFoldersTest, NoHomeIsAnErrorUnlessTheFolderIsGivenDirectly) {
    // Without XDG_CONFIG_HOME the configuration folder needs HOME and fails. An absolute
    // XDG_DATA_HOME is enough by itself, so the data folder still works.
    environment.clear("HOME");
    EXPECT_FALSE(known_folders().configuration());
    EXPECT_EQ(known_folders().configuration().error(), "HOME is not set to an absolute path");
    environment.set("XDG_DATA_HOME", "/d");
    EXPECT_EQ(*known_folders().local_data(), "/d/com.quorvel.weather");
}

}  // namespace
}  // namespace quorvel::platform
