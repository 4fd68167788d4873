/*
 * Exercises the file-backed credential store against a temporary folder, then the process-wide
 * store and the in-memory one. Entries live at root/service/entry, so the tests check results
 * through the store and also look straight at the files, their modes and their absence.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/credential_store.hpp"
#include "platform/scoped_environment.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits without the file type, so 0100600 becomes 0600. A missing path gives
// 0, which cannot equal the modes expected below, and lstat reports a symlink itself instead of
// its target.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class FileCredentialStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The order of these members matters: root is built from dir, and the store's callback reads
    // root through this.
    fs::path root = dir.path() / "data" / "credentials";
    FileCredentialStore store{[this]() -> Result<fs::path> { return root; }};
};

TEST_F(FileCredentialStoreTest, KeepsEachEntryInAPrivateFileOfItsOwn) {
    // The explicit length keeps the leading zero byte; without it the string would end there and
    // be empty. The bytes are not valid text, so the test also shows that secrets are stored raw.
    std::string secret("\x00\x01raw\xff", 6);
    ASSERT_TRUE(store.write("com.quorvel.weather", "app-preferences-master-key-v1", secret));
    auto path = root / "com.quorvel.weather" / "app-preferences-master-key-v1";
    EXPECT_EQ(test::read_file(path), secret);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "com.quorvel.weather"), 0700u);

    auto read = store.read("com.quorvel.weather", "app-preferences-master-key-v1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(), secret);

    ASSERT_TRUE(store.write("com.quorvel.weather", "app-preferences-master-key-v1", "second"));
    EXPECT_EQ(store.read("com.quorvel.weather", "app-preferences-master-key-v1")->value(), "second");
    ASSERT_TRUE(store.write("com.quorvel.weather", "account-session-v1", "token"));
    // The entries were written in the opposite order, so this also pins the list to name order.
    EXPECT_EQ(*store.list("com.quorvel.weather"),
              (std::vector<std::string>{"account-session-v1", "app-preferences-master-key-v1"}));
}

// Results have two layers: the outer one says whether the lookup worked, the inner one whether an
// entry was found. Removing or listing what does not exist succeeds too, even before the root
// folder is there.
TEST_F(FileCredentialStoreTest, TellsAMissingEntryApartFromOtherFailures) {
    auto missing = store.read("com.quorvel.weather", "nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(store.remove("com.quorvel.weather", "nothing"));
    EXPECT_TRUE(store.list("com.quorvel.weather")->empty());

    // An entry that cannot be read is an error, never "missing".
    fs::create_directories(root / "svc" / "folder-entry");
    auto unreadable = store.read("svc", "folder-entry");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "credential svc/folder-entry is not a regular file");

    // One byte over the limit is enough to be refused on reading.
    test::write_file(root / "svc" / "big", std::string(kMaxCredentialSecretBytes + 1, 'x'));
    auto big = store.read("svc", "big");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("larger than"), std::string::npos);

    // When the folder cannot be located, the callback's own message is kept after a fixed prefix.
    FileCredentialStore unlocated([]() -> Result<fs::path> { return fail("HOME is not set to an absolute path"); });
    EXPECT_EQ(unlocated.open("svc", "entry").error(),
              "cannot locate the credential store: HOME is not set to an absolute path");
    EXPECT_FALSE(unlocated.read("svc", "entry"));
}

TEST_F(FileCredentialStoreTest, RefusesNamesThatCouldLeaveTheFolder) {
    // The last name needs its explicit length, or it would stop at the zero byte and become plain
    // "a". The 129-character name is one over the limit; 128 is accepted below.
    const std::vector<std::string> names = {"",      ".",    "..",  "../escape", "a/b", ".hidden", "a\\b",
                                            "na me", "x\n", std::string(129, 'a'), std::string("a\0b", 3)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_valid_credential_name(name));
        EXPECT_FALSE(store.open("svc", name));
        EXPECT_FALSE(store.read("svc", name));
        EXPECT_FALSE(store.write("svc", name, "x"));
        EXPECT_FALSE(store.remove("svc", name));
        // The same rules hold for the service name, which becomes a folder.
        EXPECT_FALSE(store.write(name, "entry", "x"));
        EXPECT_FALSE(store.list(name));
    }
    // Names are checked before anything is created, so even the refused writes leave no root
    // folder behind.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(is_valid_credential_name(std::string(128, 'a')));
    EXPECT_TRUE(is_valid_credential_name("com.quorvel.weather"));
}

// Uses chmod after creating the folders, since the umask would otherwise decide their modes. A
// single write must tighten both levels, not just the one holding the entry.
TEST_F(FileCredentialStoreTest, TightensALooserFolder) {
    fs::create_directories(root / "svc");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "svc").c_str(), 0777);
    ASSERT_TRUE(store.write("svc", "entry", "x"));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "svc"), 0700u);
}

TEST(CredentialStoreTest, TheProcessStoreLivesUnderTheLocalDataFolder) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    // Set before the store is used, so the probe lands in the temporary folder. The name appears
    // twice in the path below: once for the application's data folder and once for the service.
    environment.set("XDG_DATA_HOME", dir.path().string());
    ASSERT_TRUE(credential_store().write("com.quorvel.weather", "probe", "1"));
    EXPECT_EQ(test::read_file(dir.path() / "com.quorvel.weather" / "credentials" / "com.quorvel.weather" / "probe"),
              "1");
    ASSERT_TRUE(credential_store().remove("com.quorvel.weather", "probe"));
}

// A failure set for read leaves open working, and nullopt clears it with the stored value intact.
// The failed read is counted as well, hence 2 calls.
TEST(MemoryCredentialStoreTest, InjectsFailuresPerOperation) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write("s", "e", "v"));
    store.fail_on(MemoryCredentialStore::Operation::read, "locked");
    EXPECT_EQ(store.read("s", "e").error(), "locked");
    EXPECT_TRUE(store.open("s", "e"));
    store.fail_on(MemoryCredentialStore::Operation::read, std::nullopt);
    EXPECT_EQ(store.read("s", "e")->value(), "v");
    EXPECT_EQ(store.calls(MemoryCredentialStore::Operation::read), 2);
    EXPECT_EQ(*store.peek("s", "e"), "v");
}

}  // namespace
}  // namespace quorvel::platform
