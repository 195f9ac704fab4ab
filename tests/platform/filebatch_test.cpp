// Many small files replaced together: nothing changes before the commit, every file is
// whole afterwards, a file that cannot be replaced is named and keeps its old content
// while the others are replaced, and a batch dropped without a commit leaves no trace.
#include "filebatch.h"
#include "textfile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

TEST(AtomicFileBatch, ReplacesEveryFileAtTheCommitOnly)
{
    testutil::TempDir dir;
    writeFile(dir.file("a.txt"), "old a");
    TAtomicFileBatch batch;
    ASSERT_TRUE(batch.Stage(dir.file("a.txt"), "new a"));
    ASSERT_TRUE(batch.Stage(dir.file("b.txt"), "first b"));
    ASSERT_TRUE(batch.Stage(dir.file("b.txt"), "new b")); // staged again: the last bytes count
    EXPECT_EQ(readFile(dir.file("a.txt")), "old a");
    EXPECT_FALSE(fs::exists(dir.file("b.txt")));

    EXPECT_TRUE(batch.Commit().empty());
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(readFile(dir.file("a.txt")), "new a");
    EXPECT_EQ(readFile(dir.file("b.txt")), "new b");
    EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(AtomicFileBatch, AFileThatCannotBeReplacedIsNamedAndTheOthersAreReplaced)
{
    testutil::TempDir dir;
    fs::create_directories(dir.file("busy/inside")); // a folder where a file should go
    writeFile(dir.file("a.txt"), "old a");
    writeFile(dir.file("b.txt"), "old b");
    TAtomicFileBatch batch;
    // A folder in the file's place is refused when the file is staged, and named.
    EXPECT_FALSE(batch.Stage(dir.file("busy"), "x"));
    EXPECT_EQ(WriteErrorText(errno), "Cannot write \"" + dir.file("busy") + "\": it is a folder, not a file");
    ASSERT_TRUE(batch.Stage(dir.file("a.txt"), "new a"));
    ASSERT_TRUE(batch.Stage(dir.file("b.txt"), "new b"));
    // One that becomes a folder after its staging fails at the commit alone.
    fs::remove(dir.file("b.txt"));
    fs::create_directories(dir.file("b.txt/inside"));
    const auto failures = batch.Commit();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Path, dir.file("b.txt"));
    EXPECT_NE(failures[0].Error, 0);
    EXPECT_TRUE(fs::is_directory(dir.file("busy/inside")));
    EXPECT_TRUE(fs::is_directory(dir.file("b.txt/inside")));
    EXPECT_EQ(readFile(dir.file("a.txt")), "new a");
    EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{"a.txt", "b.txt", "busy"}));

    // A file whose temporary copy cannot be made is refused at once.
    EXPECT_FALSE(batch.Stage(dir.file("missing/c.txt"), "c"));
    EXPECT_TRUE(batch.Empty());
}

TEST(AtomicFileBatch, DroppedWithoutCommitLeavesTheOldFiles)
{
    testutil::TempDir dir;
    writeFile(dir.file("a.txt"), "old a");
    {
        TAtomicFileBatch batch;
        ASSERT_TRUE(batch.Stage(dir.file("a.txt"), "new a"));
        ASSERT_TRUE(batch.Stage(dir.file("b.txt"), "new b"));
    }
    EXPECT_EQ(readFile(dir.file("a.txt")), "old a");
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"a.txt"});
}
