/*
 * Checks durable writing, moving, listing and claiming of files against the real file system. Each
 * test works in its own ScratchFolder, so what is left there afterwards can be compared exactly,
 * stray temporary files included. Failures are judged by the return value and then by the
 * last-error slot, which has to be read before another platform call can change it. The claim
 * tests cover two holders within one process and, outside Windows, a holder in a forked child that
 * is killed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/durable_files.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each case, removed with everything in it.
class ScratchFolder {
  public:
    // The UUID in the name keeps test programs that run at the same time out of each other's
    // folders. If the folder cannot be made, create_directories throws and the test fails here.
    ScratchFolder() {
        path_ = fs::temp_directory_path() / ("quendo-durable-" + platform::CreateUuidText());
        fs::create_directories(path_);
    }
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole program.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Text() const { return path_.string(); }
    // Directory order is unspecified, so a test that expects more than one name would have to sort
    // the result first.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

  private:
    fs::path path_;
};

TEST(DurableWriteTest, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    ScratchFolder folder;
    const std::string path = folder.File("state");
    ASSERT_TRUE(platform::WriteFileDurably(path, "first"));
    // The second write goes over an existing file and is far longer than the first, so neither old
    // contents nor a partial write could pass the comparison below.
    ASSERT_TRUE(platform::WriteFileDurably(path, std::string(100000, 'x')));
    std::string contents;
    ASSERT_TRUE(platform::ReadFileShared(path, contents));
    EXPECT_EQ(contents, std::string(100000, 'x'));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"state"});
}

TEST(DurableWriteTest, SyncsTheFileAndItsFolder) {
    ScratchFolder folder;
    // The counter also holds the syncs of earlier tests in this process, so only differences from
    // this starting value mean anything.
    const std::uint64_t before = platform::DurableSyncCount();
    ASSERT_TRUE(platform::WriteFileDurably(folder.File("a"), "a"));
    EXPECT_EQ(platform::DurableSyncCount() - before, 2u);
    // Windows makes the rename itself durable (write-through), so a folder
    // sync left to the caller saves nothing there.
    ASSERT_TRUE(platform::WriteFileDurably(folder.File("b"), "b", false));
#if defined(_WIN32)
    EXPECT_EQ(platform::DurableSyncCount() - before, 4u);
#else
    // Two syncs from the first write and one from the second, whose `false` leaves out the
    // folder's: 2 + 1 = 3.
    EXPECT_EQ(platform::DurableSyncCount() - before, 3u);
#endif
}

TEST(DurableWriteTest, FailureIntoAMissingFolderSaysFileNotFoundAndLeavesNothing) {
    ScratchFolder folder;
    EXPECT_FALSE(platform::WriteFileDurably(folder.File("missing/state"), "x"));
    // Taken before the folder is listed, since later calls may overwrite the slot. Either code is
    // accepted, as the missing part is a folder on the way and not the file itself.
    const std::uint32_t cause = platform::GetLastError();
    EXPECT_TRUE(cause == FILE_ERROR_NOT_FOUND || cause == FILE_ERROR_PATH_NOT_FOUND) << cause;
    EXPECT_TRUE(folder.Names().empty());
}

TEST(FolderTest, ListsRegularFilesOnly) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::MakeFolder(folder.File("sub")));
    ASSERT_TRUE(platform::MakeFolder(folder.File("sub")));  // existing is fine
    ASSERT_TRUE(platform::WriteFileDurably(folder.File("one"), "1"));
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListFolder(folder.Text(), names));
    // The folder "sub" lies beside "one" and must not appear in the list.
    EXPECT_EQ(names, std::vector<std::string>{"one"});
    EXPECT_FALSE(platform::ListFolder(folder.File("absent"), names));
}

TEST(FolderTest, MoveAndRemove) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::MakeFolder(folder.File("aside")));
    ASSERT_TRUE(platform::WriteFileDurably(folder.File("one"), "1"));
    ASSERT_TRUE(platform::MoveFileDurably(folder.File("one"), folder.File("aside/one")));
    EXPECT_FALSE(platform::FileExists(folder.File("one")));
    EXPECT_TRUE(platform::FileExists(folder.File("aside/one")));
    EXPECT_TRUE(platform::RemoveFile(folder.File("aside/one")));
    // The second removal finds nothing and must report failure, not success.
    EXPECT_FALSE(platform::RemoveFile(folder.File("aside/one")));
}

TEST(FileClaimTest, TwoClaimsExcludeEachOtherUntilReleased) {
    ScratchFolder folder;
    const std::string path = folder.File("message");
    ASSERT_TRUE(platform::WriteFileDurably(path, "m"));
    platform::FileClaim first, second;
    ASSERT_TRUE(first.TryClaim(path));
    EXPECT_FALSE(second.TryClaim(path));
    // Zero tells a file that someone else holds from a real failure, such as the missing file in
    // the next test, which leaves an error code.
    EXPECT_EQ(platform::GetLastError(), 0u);
    // The claimed file stays readable and replaceable by others.
    std::string contents;
    EXPECT_TRUE(platform::ReadFileShared(path, contents));
    EXPECT_EQ(contents, "m");
    first.Release();
    EXPECT_TRUE(second.TryClaim(path));
    // A released claim object can try again, but now loses to `second`: the exclusion works in
    // both directions.
    EXPECT_FALSE(first.TryClaim(path));
}

TEST(FileClaimTest, AMissingFileCannotBeClaimed) {
    ScratchFolder folder;
    platform::FileClaim claim;
    EXPECT_FALSE(claim.TryClaim(folder.File("absent")));
    EXPECT_EQ(platform::GetLastError(), FILE_ERROR_NOT_FOUND);
    EXPECT_FALSE(claim.Held());
}

#if !defined(_WIN32)
// A claimant killed outright leaves the file free for the next.
TEST(FileClaimTest, DiesWithAKilledProcess) {
    ScratchFolder folder;
    const std::string path = folder.File("message");
    ASSERT_TRUE(platform::WriteFileDurably(path, "m"));
    // The pipe orders the two processes: the parent must not try its own claim before the child
    // has reported holding the file.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Claimed after the fork, so the claim belongs to the child alone and the parent holds no
        // share in it.
        platform::FileClaim claim;
        const char said = claim.TryClaim(path) ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        // The child must never leave this block, or it would run the rest of the test program as a
        // second copy. Waiting here also keeps its claim held until the kill.
        for (;;) ::pause();
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');
    platform::FileClaim claim;
    EXPECT_FALSE(claim.TryClaim(path));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // By now waitpid has returned, so the child is gone and the system has closed its files.
    // Without that wait, this claim could race with the child's end.
    EXPECT_TRUE(claim.TryClaim(path));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

}  // namespace
