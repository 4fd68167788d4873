// The one-time removal of old stored configuration and its marker.

#include <gtest/gtest.h>

#include "app/first_run_reset.hpp"
#include "startup_harness.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Files the reset removes from both folders. The test that stops midway relies on the private key
// being deleted before weather-provider.json and the preferences after it.
const char* const stored_files[] = {"qweather-ed25519-private.pem", "qweather-ed25519-public.pem",
                                    "weather-provider.json", "preferences.v1.enc.json", "preferences.v1.enc.json.bak"};

// Fills a folder with everything the reset removes, including a metadata folder with contents,
// plus one file it must leave alone.
void fill(const fs::path& folder) {
    for (const char* name : stored_files) test::write_file(folder / name, "old");
    test::write_file(folder / "station-metadata" / "seiscomp_xml.xml", "<xml/>");
    test::write_file(folder / "station-metadata" / "original-name.txt", "mine.xml");
    test::write_file(folder / "dmdata.v1.json", "{}");  // not part of the reset
}

TEST(FirstRunReset, EmptyProfileGetsTheFolderAndAFiveByteMarker) {
    TempDir home;
    test::TestFolders folders(home.path());
    ASSERT_TRUE(reset_user_configuration_once(folders));
    auto marker = *folders.configuration() / kResetMarkerName;
    EXPECT_EQ(test::read_file(marker), "pre3\n");
    // The text is four characters and a newline; checking the size as well rules out extra bytes,
    // such as a terminator.
    EXPECT_EQ(fs::file_size(marker), 5u);
}

TEST(FirstRunReset, RemovesEveryEntryFromBothFoldersThenWritesTheMarker) {
    TempDir home;
    test::TestFolders folders(home.path());
    fill(*folders.configuration());
    fill(*folders.local_data());
    ASSERT_TRUE(reset_user_configuration_once(folders));
    // Configuration and local data are cleaned alike, and the unrelated file has to survive in
    // both.
    for (const auto& folder : {*folders.configuration(), *folders.local_data()}) {
        for (const char* name : stored_files) EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
        EXPECT_FALSE(fs::exists(folder / "station-metadata"));
        EXPECT_TRUE(fs::exists(folder / "dmdata.v1.json"));
    }
    // The test checks for the marker in the configuration folder, where the next call looks for
    // it.
    EXPECT_TRUE(fs::exists(*folders.configuration() / kResetMarkerName));
}

TEST(FirstRunReset, AMarkerFileOrFolderMeansDone) {
    // Only the existence of the marker counts, not its kind or contents: a folder or a file with
    // other text also ends the matter, and newer preferences stay untouched.
    for (bool as_folder : {false, true}) {
        SCOPED_TRACE(as_folder);
        TempDir home;
        test::TestFolders folders(home.path());
        auto config = *folders.configuration();
        if (as_folder) {
            fs::create_directories(config / kResetMarkerName);
        } else {
            test::write_file(config / kResetMarkerName, "anything");
        }
        test::write_file(config / "preferences.v1.enc.json", "new");
        ASSERT_TRUE(reset_user_configuration_once(folders));
        EXPECT_EQ(test::read_file(config / "preferences.v1.enc.json"), "new");
    }
}

TEST(FirstRunReset, AnEntryThatCannotBeDeletedStopsTheResetWithoutMarker) {
    TempDir home;
    test::TestFolders folders(home.path());
    auto config = *folders.configuration();
    fill(config);
    // "weather-provider.json" is a folder: deleting it as a file fails.
    fs::remove(config / "weather-provider.json");
    // The inner "x" makes the folder non-empty as well, so no plain delete could remove it.
    fs::create_directories(config / "weather-provider.json" / "x");
    // The reset stops at the first error and does not undo what it has already removed.
    auto reset = reset_user_configuration_once(folders);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(config / "qweather-ed25519-private.pem"));  // before the failure: removed
    EXPECT_TRUE(fs::exists(config / "preferences.v1.enc.json"));        // after it: left alone
    EXPECT_TRUE(fs::exists(config / "station-metadata"));
    // Without a marker the next call starts again. Entries already gone must not count as errors
    // then, just as they do not for an empty profile.
    EXPECT_FALSE(fs::exists(config / kResetMarkerName));
}

// Calls the removal for one folder directly. A plain file under the name of the metadata folder is
// reported, not deleted as if it were the folder.
TEST(FirstRunReset, AStationMetadataEntryThatIsNoFolderIsAnError) {
    TempDir home;
    auto folder = home.path() / "f";
    test::write_file(folder / "station-metadata", "a file");
    auto removed = remove_user_configuration(folder);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Not a directory (os error 20)");
}

TEST(FirstRunReset, FolderErrorsAreReturned) {
    TempDir home;
    test::TestFolders folders(home.path());
    folders.fail_configuration = true;
    EXPECT_EQ(reset_user_configuration_once(folders).error(), "no configuration folder");

    // A second set of folders over the same home, in which only the data folder cannot be found.
    test::TestFolders no_data(home.path());
    no_data.fail_data = true;
    EXPECT_EQ(reset_user_configuration_once(no_data).error(), "no data folder");
    // The marker must wait until both folders are done; written earlier, it would keep the local
    // data from ever being cleaned.
    EXPECT_FALSE(fs::exists(*no_data.configuration() / kResetMarkerName));
}

}  // namespace
}  // namespace quorvel::app
