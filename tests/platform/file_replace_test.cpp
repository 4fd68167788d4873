/*
 * Checks that a file's content is replaced by way of a temporary file beside it. After success the
 * target holds the new content and mode, and after a failed rename it is untouched; in both cases
 * the temporary file is gone. The last test calls the single steps directly and checks how their
 * errors are reported.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/file_replace.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileReplaceTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    auto target = dir.path() / "state.json";
    auto temporary = dir.path() / "state.json.tmp";
    test::write_file(target, "old");
    ASSERT_TRUE(write_file_atomically(target, temporary, "new content", 0600));
    EXPECT_EQ(test::read_file(target), "new content");
    EXPECT_FALSE(fs::exists(temporary));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileReplaceTest, AFailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    test::TempDir dir;
    auto target = dir.path() / "occupied";
    fs::create_directories(target / "child");  // a non-empty folder cannot be replaced by a file
    auto temporary = dir.path() / "occupied.tmp";
    auto written = write_file_atomically(target, temporary, "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("cannot replace"), std::string::npos) << written.error();
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(FileReplaceTest, NamesEachFailingStep) {
    test::TempDir dir;
    // The parent folder does not exist, so the very first step fails. The result here is true when
    // there is a failure, the reverse of write_file_atomically, whose result is true on success.
    auto failure = write_file_durably(dir.path() / "missing-folder" / "file", "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, WriteFailure::Step::create);
    EXPECT_EQ(failure->error, "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
    EXPECT_FALSE(rename_replacing(dir.path() / "nothing", dir.path() / "else"));
    EXPECT_TRUE(sync_directory(dir.path()));
}

}  // namespace
}  // namespace quorvel::platform
