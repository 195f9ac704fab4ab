// The walk to a shared file stands on the error texts alone: built without the file locks
// (the program walkalone), it refuses what a save refuses, saying it as a save says it.
#include "process.h"
#include "textfile.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

TEST(WalkAlone, RefusesAsASaveDoesAndSaysItTheSameWay)
{
    testutil::TempDir dir;
    const std::string folder = dir.file("a folder");
    fs::create_directories(folder);
    const std::string keep = dir.file("keep");
    testutil::writeFile(keep, "root's\r\n");
    const std::string link = dir.file("theirs.ini");
    struct Case {
        const char* Name;
        std::string Path;
        std::string Refusal; // what a save shows
        bool NeedsRoot;
    };
    const std::vector<Case> cases{
        {"a folder under the file's name", folder, "Cannot write \"" + folder + "\": it is a folder, not a file", false},
        {"a link of another account to root's file", link,
         "\"" + link + "\" is a symbolic link of another account: not written through", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsRoot && ::geteuid() != 0) {
            std::printf("skipped: %s needs root to act as other accounts\n", c.Name);
            continue;
        }
        if (c.Path == link) {
            ASSERT_EQ(::symlink(keep.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), 1001, 1001), 0);
        }
        const std::string out = dir.file("said.txt");
        TProcessOptions o;
        o.Program = std::string(ZIV_BINARY_DIR) + "/tests/walkalone";
        o.Args = {c.Path, out};
        o.TimeLimit = std::chrono::seconds(30);
        const TProcessResult r = RunProcess(o);
        ASSERT_TRUE(r.Started) << r.StartErrorText;
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(testutil::readFile(out), c.Refusal);

        // A save of the same path, with the file locks linked in, says the same.
        errno = 0;
        EXPECT_FALSE(WriteFileAtomic(c.Path, "x\r\n"));
        EXPECT_EQ(WriteErrorText(errno), c.Refusal);
        EXPECT_EQ(testutil::readFile(keep), "root's\r\n");
    }
}
