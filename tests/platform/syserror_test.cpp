/*
 * Tests the error layer: errno values map to fixed numeric codes, and each thread keeps its own
 * last-error value. It also checks the message text for a code and how a trailing line end is
 * stripped from it.
 */
#include "syserror.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

TEST(SysError, ErrnoMapsToWindowsCodes)
{
    struct Case {
        int err;
        std::uint32_t code;
    } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {ENOSPC, 112}, {EEXIST, 183}, {EBUSY, 170},
        {ETIMEDOUT, 1460}, {ENOEXEC, 193}, {ENOTTY, 1200}, {0, 0},
    };
    // EACCES and EPERM share code 5, and 0 maps to 0.
    for (const auto& c : cases)
        EXPECT_EQ(ErrnoToWinError(c.err), c.code) << c.err;
    // An errno without a counterpart must not pass for "file not found".
    EXPECT_EQ(ErrnoToWinError(EPROTO), 1359u);
}

TEST(SysError, LastErrorBelongsToEachThread)
{
    // Last error is per thread: the new thread starts at 0, and its SetLastError(2) leaves this
    // thread's 5 untouched.
    SetLastError(5);
    std::uint32_t seen = 99;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(2);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 5u);
    // SetLastErrorFromErrno stores the mapped code and also returns it.
    EXPECT_EQ(SetLastErrorFromErrno(ENOSPC), 112u);
    EXPECT_EQ(GetLastError(), 112u);
}

TEST(SysError, TextsAreTheSystemSentencesWithoutLineEnd)
{
    EXPECT_EQ(SysErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(SysErrorText(3), "The system cannot find the path specified.");
    EXPECT_EQ(SysErrorText(5), "Access is denied.");
    EXPECT_EQ(SysErrorText(126), "The specified module could not be found.");
    EXPECT_EQ(SysErrorText(127), "The specified procedure could not be found.");
    EXPECT_EQ(SysErrorText(183), "Cannot create a file when that file already exists.");
    EXPECT_EQ(SysErrorText(1460), "This operation returned because the timeout period expired.");
    // A code without a known text gives "Unknown error" rather than an empty string.
    EXPECT_EQ(SysErrorText(987654), "Unknown error");
    // A long sentence is whole: nothing is cut off its end.
    EXPECT_EQ(SysErrorText(32).back(), '.');
    EXPECT_GT(SysErrorText(10060).size(), 126u);
}

TEST(SysError, OnlyALineEndIsStripped)
{
    // Only a trailing \r\n or \n is removed. Short and empty input come back unchanged.
    EXPECT_EQ(StripLineEnd("Access is denied.\r\n"), "Access is denied.");
    EXPECT_EQ(StripLineEnd("Access is denied.\n"), "Access is denied.");
    EXPECT_EQ(StripLineEnd("Access is denied."), "Access is denied.");
    EXPECT_EQ(StripLineEnd("ab"), "ab");
    EXPECT_EQ(StripLineEnd(""), "");
}
