// The built program: a first instance starts offscreen with a registry and drive of the
// test's own, takes the single-instance claim and listens as "TZEPHMainScreen"; a second one
// reactivates it and ends at once; once the first has gone, a new start is first again. The
// end of a session (SIGTERM, SIGHUP) closes it as its Exit does.
#include "process.h"
#include "registry.h"
#include "testutil.h"
#include "winmsg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

class ZephProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.str().c_str(), 0700);
        prog = dir.file("prog");
        fs::create_directories(prog);
        fs::copy_file(fs::path(ZIV_BINARY_DIR) / "zeph/zeph", fs::path(prog) / "zeph");
        env_.push_back(std::make_unique<testutil::ScopedEnv>("QT_QPA_PLATFORM", "offscreen"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
    }
    void TearDown() override
    {
        StopFirst();
        env_.clear();
    }

    // Starts the program in the background, in its own folder.
    void StartFirst()
    {
        first_ = ::fork();
        ASSERT_GE(first_, 0);
        if (first_ == 0) {
            if (::chdir(prog.c_str()) != 0)
                _exit(127);
            const std::string exe = prog + "/zeph";
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void StopFirst()
    {
        if (first_ <= 0)
            return;
        ::kill(first_, SIGTERM);
        int status = 0;
        ::waitpid(first_, &status, 0);
        first_ = -1;
    }
    static bool WaitForWindow(bool Present)
    {
        for (int i = 0; i < 300; ++i) {
            if (FindWindowClass("TZEPHMainScreen") == Present)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The box configuration the close saves in the settings store.
    static bool HasBoxConfiguration()
    {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        return reg.OpenKeyReadOnly("\\Software\\TARNWELL\\ZIV Box") && reg.ValueExists("Port");
    }
    TProcessResult RunSecond(std::vector<std::string> Args)
    {
        TProcessOptions o;
        o.Program = prog + "/zeph";
        o.Args = std::move(Args);
        o.WorkDir = prog;
        o.TimeLimit = std::chrono::seconds(30);
        return RunProcess(o);
    }

    TempDir dir;
    std::string prog;
    pid_t first_ = -1;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
};

TEST_F(ZephProgram, SecondInstanceReactivatesTheFirstAndEnds)
{
    StartFirst();
    ASSERT_TRUE(WaitForWindow(true)) << "the first instance never listened";
    // The start-up read the settings: the key exists in the test's registry, and the data
    // folders of the default "C:\TARNWELL\Comptage" exist under the test's drive (the window
    // listens from the start of its start-up, so wait for its end).
    for (int i = 0; i < 300 && !fs::is_directory(dir.file("drive/TARNWELL/Messages")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(dir.file("registry")));
    EXPECT_TRUE(fs::is_directory(dir.file("drive/TARNWELL/Comptage")));

    const TProcessResult r = RunSecond({});
    ASSERT_TRUE(r.Started) << r.StartErrorText;
    EXPECT_FALSE(r.TimedOut) << "the second instance did not end by itself";
    EXPECT_EQ(r.ExitCode, 0);
    // The first one lives on.
    int status = 0;
    EXPECT_EQ(::waitpid(first_, &status, WNOHANG), 0);

    StopFirst();
    ASSERT_TRUE(WaitForWindow(false));
    // The claim went with the process: a new start is the first one again.
    StartFirst();
    EXPECT_TRUE(WaitForWindow(true));
}

TEST_F(ZephProgram, EndOfSessionSignalsCloseAsExitDoes)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir.file("registry"));
        fs::remove(prog + "/zeph_remainder.ini");
        StartFirst();
        ASSERT_TRUE(WaitForWindow(true)) << "the first instance never listened";
        for (int i = 0; i < 300 && !fs::is_directory(dir.file("drive/TARNWELL/Messages")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Nothing of what the close saves is there before it.
        EXPECT_FALSE(fs::exists(prog + "/zeph_remainder.ini"));
        EXPECT_FALSE(HasBoxConfiguration());

        ASSERT_EQ(::kill(first_, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(first_, &status, 0), first_);
        first_ = -1;
        // An orderly end, not death by the signal.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(prog + "/zeph_remainder.ini"));
        EXPECT_TRUE(HasBoxConfiguration());
        EXPECT_TRUE(WaitForWindow(false));
    }
}

} // namespace
