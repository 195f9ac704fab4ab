// Appending to a file on a disk that runs full: the append that fails leaves the file as it
// was (no line cut short, no empty file made), and once there is room again the retry
// appends the whole bytes once. An append refused says the refusal's own reason.
#include "textfile.h"

#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The size and end of a file's text, for a readable failure.
std::string Shown(const std::string& Text)
{
    return std::to_string(Text.size()) + " bytes ending \"" + Text.substr(Text.size() > 24 ? Text.size() - 24 : 0) + "\"";
}

const std::string Line = " 001 | 04/12/26 | 18 |     12 |     100.50 |     30 |      0 |\r\n";

class AppendOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.Made())
            GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    std::string File(const std::string& Name) const { return dir.file("disk/" + Name); }

    testutil::TempDir dir;
    testutil::SmallFileSystem disk{dir.file("disk"), 64 * 1024};
};

TEST_F(AppendOnAFullDisk, AFailedAppendLeavesTheFileAsItWas)
{
    struct Case {
        const char* What;
        std::string Before; // none: the file does not exist
        bool Exists;
    } cases[] = {
        // The line would fit only in part: 10 bytes in the last block, the rest in none.
        {"a file whose last block has room for part of the line", std::string(4096 - 10, 'a'), true},
        {"a file whose last block is full", std::string(4096, 'b'), true},
        {"an empty file", std::string(), true},
        {"no file yet", std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        disk.Free();
        const std::string file = File("day.txt");
        fs::remove(file);
        if (c.Exists)
            testutil::writeFile(file, c.Before);
        // The fixture cuts a write short as a full disk does: a file ending like this one
        // takes only what fits in its last block.
        const std::string probe = File("probe.txt");
        testutil::writeFile(probe, c.Before);
        disk.Fill();
        {
            const int fd = ::open(probe.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, Line.data(), Line.size()), c.Before.size() % 4096 ? 10 : -1);
            ::close(fd);
            fs::remove(probe);
            disk.Fill();
        }

        errno = 0;
        EXPECT_FALSE(AppendFileBytes(file, Line));
        EXPECT_EQ(errno, ENOSPC);
        ASSERT_EQ(fs::exists(file), c.Exists);
        if (c.Exists) {
            EXPECT_EQ(Shown(testutil::readFile(file)), Shown(c.Before));
        }

        // Room again: the retry appends the whole line, once.
        disk.Free();
        EXPECT_TRUE(AppendFileBytes(file, Line));
        EXPECT_EQ(Shown(testutil::readFile(file)), Shown(c.Before + Line));
    }
}

// A folder that refuses a new file: the append fails with the refusal's own reason, not with
// "no such file" (nothing was there to look at afterwards); a file that is there and may not
// be written says so as well.
TEST(AppendRefused, TheReasonIsTheRefusalsOwn)
{
    testutil::TempDir dir;
    ::chmod(dir.str().c_str(), 0755); // root's: others may not make files in it
    testutil::writeFile(dir.file("theirs.txt"), "kept\r\n");
    const int rc = testutil::RunAsNobody([&] {
        int failed = 0;
        for (const char* name : {"debug.txt", "theirs.txt"}) {
            errno = 0;
            failed += AppendFileBytes(dir.file(name), Line) || errno != EACCES;
        }
        return failed;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(dir.file("debug.txt")));
    EXPECT_EQ(testutil::readFile(dir.file("theirs.txt")), "kept\r\n");
}

} // namespace
