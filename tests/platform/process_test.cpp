/*
 * Tests the process launcher, which runs a program with an argument vector and a working folder,
 * then fills a TProcessResult with the start status, exit code, signal and timed-out or abandoned
 * flags. RunProcess waits for the program, and while it waits it can poll a WhileWaiting hook and
 * apply a TimeLimit; either of these kills the program's whole group. StartProcess returns a pid
 * at once, or 0 on failure with the error text written through an optional pointer. Failed starts
 * report Windows-style codes and texts, and BuildCommandLine quotes arguments the way a Windows
 * command line is parsed.
 */
#include "process.h"
#include "syserror.h"
#include "testutil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(Process, RunsWithArgumentsInTheWorkingFolderWithoutAShell)
{
    testutil::TempDir tmp;
    TProcessOptions o;
    o.Program = "/bin/sh";
    // The arguments reach the program unchanged: no shell splits or expands them.
    o.Args = {"-c", "printf '%s|' \"$@\" > out.txt; pwd >> out.txt; exit 7", "sh", "a b", "$HOME", "*", ""};
    o.WorkDir = tmp.str();
    TProcessResult r = RunProcess(o);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_FALSE(r.TimedOut);
    // printf repeats '%s|' once for each positional argument. "sh" becomes $0 and is not printed,
    // so the output is "a b|$HOME|*||": no splitting, no variable or glob expansion, and the empty
    // argument is kept. pwd then appends the temp folder, which shows WorkDir took effect.
    EXPECT_EQ(testutil::readFile(tmp.file("out.txt")), "a b|$HOME|*||" + tmp.str() + "\n");
    // After a successful run the thread's last error reads 0.
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(Process, MissingProgramReportsFileNotFound)
{
    // An absolute path that is absent and a bare name that is not found both give code 2 with the
    // same text.
    for (const char* program : {"/nonexistent/tool.exe", "no-such-tool-anywhere"}) {
        TProcessOptions o;
        o.Program = program;
        TProcessResult r = RunProcess(o);
        EXPECT_FALSE(r.Started) << program;
        EXPECT_EQ(r.StartError, 2u) << program;
        EXPECT_EQ(r.StartErrorText, "The system cannot find the file specified.");
        // RunProcess also leaves the start error in the thread's last error.
        EXPECT_EQ(GetLastError(), 2u);
    }
    TProcessOptions inMissing;
    inMissing.Program = "/bin/true";
    // The program exists but the working folder does not, so the result is code 267 with its own
    // text and the two failures can be told apart.
    inMissing.WorkDir = "/nonexistent/folder";
    TProcessResult r = RunProcess(inMissing);
    EXPECT_FALSE(r.Started);
    EXPECT_EQ(r.StartError, 267u);
    EXPECT_EQ(r.StartErrorText, "The directory name is invalid.");

    TProcessOptions o;
    o.Program = "/nonexistent/tool.exe";
    std::string text;
    // StartProcess signals failure with pid 0 and writes the text through its optional out
    // pointer.
    EXPECT_EQ(StartProcess(o, &text), 0);
    EXPECT_EQ(text, "The system cannot find the file specified.");
}

namespace {

// Killed, and reaped by init soon after: gone, or a zombie waiting for a parent that reaps it.
bool GoneSoon(pid_t Pid)
{
    // Polls up to 200 times, 10 ms apart, so about 2 s in all. The state letter sits two
    // characters after the last ')', because the command name in parentheses may itself hold ')'
    // or spaces. For example, "1234 (sleep) Z ..." gives paren at the ')' and paren+2 at 'Z'.
    for (int i = 0; i < 200; ++i) {
        std::string stat;
        try {
            // readFile throws once the /proc entry is gone; the catch leaves stat empty, which
            // counts as gone.
            stat = testutil::readFile("/proc/" + std::to_string(Pid) + "/stat");
        } catch (...) {
        }
        const size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(Process, TimeLimitKillsTheWholeGroup)
{
    testutil::TempDir tmp;
    TProcessOptions o;
    o.Program = "/bin/sh";
    // The grandchild would outlive a kill of the shell alone.
    o.Args = {"-c", "echo $$ > shell; sleep 30 & echo $! > grandchild; wait"};
    o.WorkDir = tmp.str();
    // A 300 ms limit against a 30 s sleep: if the call returns within 5 s, the kill did not wait
    // for the sleep to end.
    o.TimeLimit = 300ms;
    auto start = std::chrono::steady_clock::now();
    TProcessResult r = RunProcess(o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.Started);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Signal, SIGKILL);
    EXPECT_LT(took, 5s);
    // The program itself was reaped before the call returned: no zombie of ours is left
    // (a zombie still answers signal 0).
    pid_t shell = std::stoi(testutil::readFile(tmp.file("shell")));
    // Signal 0 only probes. ESRCH means the shell's pid no longer exists at all, so RunProcess
    // reaped it.
    EXPECT_NE(::kill(shell, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    // The grandchild is not our child; once killed it is reaped by init, so GoneSoon also accepts
    // a brief zombie state.
    EXPECT_TRUE(GoneSoon(std::stoi(testutil::readFile(tmp.file("grandchild")))));
}

TEST(Process, WaitingHookRunsUntilTheEndOrGivesTheProgramUp)
{
    testutil::TempDir tmp;
    TProcessOptions o;
    o.Program = "/bin/sh";
    o.Args = {"-c", "sleep 0.3; exit 3"};
    o.WorkDir = tmp.str();
    int calls = 0;
    // The hook returns true on every call, which means keep waiting; calls > 0 shows it is polled
    // during the wait.
    o.WhileWaiting = [&] { return ++calls > 0; };
    TProcessResult r = RunProcess(o);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_FALSE(r.Abandoned);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_GT(calls, 0);

    // Given up once it has started a helper: the whole group goes, without any time limit.
    o.Args = {"-c", "sleep 30 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild; wait"};
    // The hook turns false once "grandchild" exists. The script writes to a .tmp name and renames
    // it, so the pid file is complete when the hook sees it.
    o.WhileWaiting = [&] { return !std::ifstream(tmp.file("grandchild")).good(); };
    r = RunProcess(o);
    ASSERT_TRUE(r.Started);
    EXPECT_TRUE(r.Abandoned);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Signal, SIGKILL);
    EXPECT_TRUE(GoneSoon(std::stoi(testutil::readFile(tmp.file("grandchild")))));
}

TEST(Process, ChildSeesNoDescriptorsOfOursAndNullStreams)
{
    testutil::TempDir tmp;
    int raw = ::open(tmp.file("held").c_str(), O_CREAT | O_RDWR, 0600);
    // Only the launcher's own closing of descriptors can keep this descriptor out of the child's
    // listing.
    int fd = ::fcntl(raw, F_DUPFD, 50); // deliberately not close-on-exec
    ::close(raw);
    ASSERT_GE(fd, 50);
    TProcessOptions o;
    o.Program = "/bin/sh";
    o.Args = {"-c", "ls /proc/self/fd > fds.txt; readlink /proc/self/fd/0 /proc/self/fd/1 > streams.txt"};
    o.WorkDir = tmp.str();
    TProcessResult r = RunProcess(o);
    ::close(fd);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0);
    std::string fds = testutil::readFile(tmp.file("fds.txt"));
    // ls prints one name per line, so searching for the number followed by a newline cannot match
    // a longer number that starts with the same digits.
    EXPECT_EQ(fds.find(std::to_string(fd) + "\n"), std::string::npos) << fds;
    // readlink prints one target per line; the first 10 characters are stdin's target, "/dev/null"
    // followed by a newline.
    EXPECT_EQ(testutil::readFile(tmp.file("streams.txt")).substr(0, 10), "/dev/null\n");
}

TEST(Process, StartWithoutWaitingReturnsAtOnce)
{
    testutil::TempDir tmp;
    TProcessOptions o;
    o.Program = "/bin/sh";
    o.Args = {"-c", "sleep 0.2; echo done > done.txt"};
    o.WorkDir = tmp.str();
    auto start = std::chrono::steady_clock::now();
    // The script sleeps 200 ms, so returning in under 150 ms shows StartProcess did not wait.
    pid_t pid = StartProcess(o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    ASSERT_GT(pid, 0);
    bool done = false;
    for (int i = 0; i < 300 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
        // The test never calls waitpid, so kill failing here means the launcher reaps the child by
        // itself; the loop allows up to 3 s.
        done = ::kill(pid, 0) != 0; // reaped: no zombie left
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(testutil::readFile(tmp.file("done.txt")), "done\n");
}

TEST(Process, CommandLineQuotesAsWindowsParsesIt)
{
    struct Case {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"-u", "user"}, "curl.exe -u user"},
        {{"C:\\Program Files\\x"}, "curl.exe \"C:\\Program Files\\x\""},
        {{""}, "curl.exe \"\""},
        {{"say \"hi\""}, "curl.exe \"say \\\"hi\\\"\""},
        {{"C:\\dir with space\\"}, "curl.exe \"C:\\dir with space\\\\\""},
        {{"a\\b"}, "curl.exe a\\b"},
    };
    // Plain arguments stay bare, and a lone backslash ("a\\b") is left alone. Arguments with
    // spaces, or empty ones, are quoted. Embedded quotes get a backslash, and a trailing backslash
    // is doubled only because a closing quote follows it.
    for (const auto& c : cases)
        EXPECT_EQ(BuildCommandLine("curl.exe", c.args), c.line);
    // The program path is quoted as well when it contains a space, and no arguments gives the
    // program alone.
    EXPECT_EQ(BuildCommandLine("C:\\Program Files\\Tool\\tvcnt.exe", {}), "\"C:\\Program Files\\Tool\\tvcnt.exe\"");
}
