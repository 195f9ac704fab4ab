#include "Comserv.h"
#include "children.h"
#include "dropprivileges.h"
#include "ctr_detection.h"
#include "testutil.h"

#include <chrono>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/file.h>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

namespace {

// A program folder holding the detector stand-in, the folder name chosen by the test.
class DetectorFixture : public ::testing::Test {
protected:
    void Install(const std::string& folderName = "prog")
    {
        folder_ = dir_.path() / folderName;
        std::filesystem::create_directories(folder_);
        std::filesystem::create_symlink(std::string(ZIV_BINARY_DIR) + "/sim/ctr_detector", folder_ / "ctr_detector");
        SetProgramFolderForTesting(folder_.string());
    }
    void Script(const std::string& text)
    {
        testutil::writeFile(dir_.file("scenario.txt"), text);
        setenv("ZIV_DETECTOR_SCRIPT", dir_.file("scenario.txt").c_str(), 1);
        setenv("ZIV_DETECTOR_RECORD", dir_.file("record.txt").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZIV_DETECTOR_SCRIPT");
        unsetenv("ZIV_DETECTOR_RECORD");
        SetProgramFolderForTesting(GetProgramFolder());
    }
    std::string Recorded() { return testutil::readFile(dir_.file("record.txt")); }

    testutil::TempDir dir_;
    std::filesystem::path folder_;
};

} // namespace

TEST(CtrDetection, ChannelStringAndCommandLine)
{
    std::uint8_t alarms[32] = {};
    EXPECT_EQ(CtrdChannelString(alarms), "");
    alarms[1] = 1;
    alarms[4] = 7;
    EXPECT_EQ(CtrdChannelString(alarms), "01001");
    std::uint8_t last[32] = {};
    last[31] = 1;
    EXPECT_EQ(CtrdChannelString(last), std::string(31, '0') + "1");
    EXPECT_EQ(CtrDetectorCommandLine("/opt/prog/ctr_detector", "COM3"), "/opt/prog/ctr_detector mmf_ctrd COM3");
    EXPECT_EQ(CtrDetectorCommandLine("/opt/my prog/ctr_detector", ""), "\"/opt/my prog/ctr_detector\" mmf_ctrd");
    EXPECT_EQ(CtrDetectorTimeLimit, std::chrono::seconds(15));
}

TEST_F(DetectorFixture, ScenariosTable)
{
    Install();
    struct Case {
        const char* name;
        const char* script;
        const char* port;
        int flag;
        const char* channels; // what ChannelFlags holds after the call, starting from "keep"
    } cases[] = {
        {"port without alarms", "port=COM3\n", "COM3", 0, ""},
        {"power breakdown and alarms", "port=USB0\npower=1\nalarms=2,5\n", "USB0", 1, "01001"},
        {"alarm on channel 32", "port=COM4\nalarms=32\n", "COM4", 0, "00000000000000000000000000000001"},
        {"alarms without port", "alarms=1,2\npower=1\n", "", 0, "keep"},
        {"detector fails, writes nothing", "exit=3\n", "", 0, "keep"},
        {"highest COM port", "port=COM256\nalarms=1\n", "COM256", 0, "1"},
        {"FTDI index of two digits", "port=USB12\n", "USB12", 0, ""},
        // Only a port name the suite can open is taken; anything else is nothing found.
        {"raw device path", "port=/dev/ttyS0\nalarms=1\npower=1\n", "", 0, "keep"},
        {"port beyond COM256", "port=COM257\nalarms=1\n", "", 0, "keep"},
        {"port number 0", "port=COM0\n", "", 0, "keep"},
        {"leading zero", "port=COM03\n", "", 0, "keep"},
        {"lower case", "port=com3\n", "", 0, "keep"},
        {"port with a tail", "port=COM3;reboot\n", "", 0, "keep"},
        {"FTDI name without index", "port=USB\n", "", 0, "keep"},
        {"signed FTDI index", "port=USB-1\n", "", 0, "keep"},
    };
    for (const auto& c : cases) {
        Script(c.script);
        std::uint8_t flag = 99;
        std::string channels = "keep", port = "old";
        RunCtrDetector("COM9", flag, channels, port, std::chrono::seconds(5));
        EXPECT_EQ(port, c.port) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
        EXPECT_EQ(channels, c.channels) << c.name;
    }
    // The detector got the page name and the hint, as separate arguments.
    EXPECT_NE(Recorded().find("mmf_ctrd\tCOM9\n"), std::string::npos);
}

// The hint reaches the detector as one argument, blanks and shell characters included.
TEST_F(DetectorFixture, HintIsOneArgumentNeverShellText)
{
    Install();
    Script("port=COM2\n");
    const std::string marker = dir_.file("marker");
    std::uint8_t flag = 0;
    std::string channels, port;
    RunCtrDetector("COM3 --all; touch " + marker, flag, channels, port, std::chrono::seconds(5));
    EXPECT_EQ(port, "COM2");
    EXPECT_EQ(Recorded(), "mmf_ctrd\tCOM3 --all; touch " + marker + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DetectorFixture, FolderWithBlankStillRuns)
{
    Install("Program Files");
    Script("port=COM2\n");
    std::uint8_t flag = 0;
    std::string channels, port;
    RunCtrDetector("", flag, channels, port, std::chrono::seconds(5));
    EXPECT_EQ(port, "COM2");
    EXPECT_EQ(Recorded(), "mmf_ctrd\n");
}

TEST_F(DetectorFixture, MissingProgramIsNotFound)
{
    SetProgramFolderForTesting(dir_.str());
    std::uint8_t flag = 1;
    std::string channels = "keep", port = "x";
    RunCtrDetector("COM1", flag, channels, port, std::chrono::seconds(5));
    EXPECT_EQ(port, "");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(channels, "keep");
}

// A page this computer cannot make (the file-size limit below the page's 4096 bytes, as a
// full memory disk would) is that reason, not a concentrator not found; a limit the page fits
// in, or a detector that found nothing, gives no reason. Each run in a child of its own,
// where the limit is set with SIGXFSZ ignored.
TEST_F(DetectorFixture, APageThatCannotBeMadeIsSaidNotTakenForNotFound)
{
    Install();
    const std::string diskFull = "Counting concentrator detection failed: cannot make the shared page \"mmf_ctrd\": "
                                 "There is not enough space on the disk.";
    struct Case {
        rlim_t Limit;
        const char* Script;
        const char* Port;
        std::string Failure;
    } cases[] = {
        {1, "port=COM3\n", "", diskFull},
        {4095, "port=COM3\n", "", diskFull},
        {4096, "port=COM3\n", "COM3", ""},
        {RLIM_INFINITY, "exit=3\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        Script(c.Script);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = testutil::SpawnChild([&] {
            ::close(out[0]);
            std::optional<testutil::FileSizeLimit> limit;
            if (c.Limit != RLIM_INFINITY)
                limit.emplace(c.Limit);
            std::uint8_t flag = 0;
            std::string channels = "keep", port, failure = "stale";
            RunCtrDetector("COM1", flag, channels, port, std::chrono::seconds(10), &failure);
            const std::string said = port + "|" + channels + "|" + failure;
            return ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1;
        });
        ::close(out[1]);
        std::string said;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        ASSERT_EQ(testutil::ChildExitCode(pid), 0);
        EXPECT_EQ(said, std::string(c.Port) + "|" + (*c.Port ? "" : "keep") + "|" + c.Failure);
    }
}

TEST_F(DetectorFixture, HangingDetectorIsKilledAndReaped)
{
    Install();
    Script("port=COM3\nhang=1\n");
    std::uint8_t flag = 0;
    std::string channels = "keep", port;
    auto start = std::chrono::steady_clock::now();
    RunCtrDetector("", flag, channels, port, std::chrono::milliseconds(500));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(port, "");
    EXPECT_EQ(channels, "keep");
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // No detector left running (or as a zombie) among our children.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(DetectorFixture, StalePageFromAnEarlierRunIsNotSuccess)
{
    Install();
    // An earlier run left a page with a port in it. Other tests detect at the same time:
    // plant it under the exchange lock, as any user of the page must.
    std::optional<TCtrdExchangeLock> lock(std::in_place);
    int fd = shm_open("/mmf_ctrd", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::strcpy(static_cast<char*>(p), "COM7");
    munmap(p, 4096);
    close(fd);
    lock.reset();

    Script("alarms=3\n"); // this run finds no port
    std::uint8_t flag = 0;
    std::string channels = "keep", port;
    RunCtrDetector("", flag, channels, port, std::chrono::seconds(5));
    EXPECT_EQ(port, "");
    EXPECT_EQ(channels, "keep");
    // The page does not outlive the call.
    lock.emplace();
    EXPECT_LT(shm_open("/mmf_ctrd", O_RDONLY, 0), 0);
}

// The page is one for the whole machine, so its lock is too: programs with other runtime
// folders (other sessions) wait for each other.
TEST(CtrdExchangeLock, HoldsAcrossRuntimeFolders)
{
    testutil::TempDir a, b;
    std::optional<testutil::ScopedEnv> env(std::in_place, "XDG_RUNTIME_DIR", a.str());
    std::optional<TCtrdExchangeLock> lock(std::in_place);
    env.reset();
    env.emplace("XDG_RUNTIME_DIR", b.str());
    // A second exchange with another runtime folder (its own open of the lock) must wait.
    std::chrono::steady_clock::duration waited{};
    std::thread other([&] {
        const auto t0 = std::chrono::steady_clock::now();
        TCtrdExchangeLock second;
        waited = std::chrono::steady_clock::now() - t0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lock.reset();
    other.join();
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the second lock did not wait for the first";
}

namespace {

// Detections as the local accounts 1001 and 1002 of the suite's group 3000, in a program
// folder both may run the detector from.
class DetectorAccounts : public DetectorFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other accounts";
        ::chmod(dir_.str().c_str(), 0755);
        Install();
        // A lock made by an earlier version for root alone is shared once root detects.
        TCtrdExchangeLock rootFirst;
        ASSERT_EQ(rootFirst.Error(), "");
    }
    // Detects Runs times as the account Uid; the number of runs that did not find Expected
    // (each named on stderr).
    int DetectAs(uid_t Uid, int Runs, const std::string& Expected)
    {
        return testutil::RunAsAccount(Uid, Uid, {3000}, [&] {
            int missed = 0;
            for (int i = 0; i < Runs; ++i) {
                std::uint8_t flag = 0;
                std::string channels, port, failure;
                RunCtrDetector("COM1", flag, channels, port, std::chrono::seconds(10), &failure);
                if (port != Expected || !failure.empty()) {
                    std::fprintf(stderr, "account %u: port \"%s\", failure \"%s\"\n", Uid, port.c_str(),
                                 failure.c_str());
                    ++missed;
                }
            }
            return missed;
        });
    }
    // Leaves the page as the account Uid would leave it, killed in the middle of a detection:
    // made with Mode for the suite's group, holding the port COM7.
    void LeavePage(uid_t Uid, mode_t Mode)
    {
        {
            TCtrdExchangeLock lock;
            ::shm_unlink("/mmf_ctrd");
        }
        ASSERT_EQ(testutil::RunAsAccount(Uid, Uid, {3000}, [&] {
                      TCtrdExchangeLock lock;
                      const int fd = ::shm_open("/mmf_ctrd", O_RDWR | O_CREAT | O_EXCL, 0600);
                      if (fd < 0 || ::fchmod(fd, Mode) != 0 || ::fchown(fd, -1, 3000) != 0 ||
                          ::ftruncate(fd, 4096) != 0)
                          return 1;
                      void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                      if (p == MAP_FAILED)
                          return 2;
                      std::strcpy(static_cast<char*>(p), "COM7");
                      ::munmap(p, 4096);
                      ::close(fd);
                      return 0;
                  }),
                  0);
    }
    void TearDown() override
    {
        {
            TCtrdExchangeLock lock;
            ::shm_unlink("/mmf_ctrd");
            // A lock left by an account is not root's own: the tests after these, as root
            // without the suite's group, would rightly refuse it.
            ::shm_unlink("/mmf_ctrd.lock");
        }
        DetectorFixture::TearDown();
    }

    testutil::ScopedEnv group_{"ZIV_SUITE_GROUP", "3000"};
};

} // namespace

// The page is one for the machine: the cases run one after the other in one test, never
// beside another test of accounts detecting.
//
// Two accounts of the suite detect at the same time, eight times each: they take turns on the
// one page of the machine, and every detection finds the concentrator.
//
// Then a page another account left (its detection killed), made for the suite's group: it is
// emptied and used, so its port never passes for this run's findings and it blocks nothing.
TEST_F(DetectorAccounts, AccountsTakeTurnsOnOnePageAndAPageLeftBlocksNothing)
{
    Script("port=COM3\ndelay_ms=20\n");
    const std::vector<int> missed =
        testutil::RunChildrenAtOnce({1001, 1002}, [&](int Uid) { return DetectAs(static_cast<uid_t>(Uid), 8, "COM3"); });
    EXPECT_EQ(missed, (std::vector<int>{0, 0}));
    // Neither the page nor the lock stays.
    struct stat st {};
    EXPECT_NE(::stat("/dev/shm/mmf_ctrd.lock", &st), 0);
    EXPECT_NE(::stat("/dev/shm/mmf_ctrd", &st), 0);

    ASSERT_NO_FATAL_FAILURE(LeavePage(1001, 0660));
    Script("alarms=3\n"); // this run finds no port
    EXPECT_EQ(testutil::RunAsAccount(1002, 1002, {3000}, [&] {
                  std::uint8_t flag = 0;
                  std::string channels = "keep", port, failure;
                  RunCtrDetector("", flag, channels, port, std::chrono::seconds(10), &failure);
                  return port.empty() && channels == "keep" && failure.empty() ? 0 : 1;
              }),
              0);
    Script("port=COM4\n");
    EXPECT_EQ(DetectAs(1002, 2, "COM4"), 0);
}

namespace {

// What a detection as another account gave: port, flag, channels (from "keep"), failure and how
// long it took.
struct TDetected {
    std::string Port, Channels, Failure;
    int Flag = -1;
    long long Millis = -1;
};

// Detects once as the account Uid (with the suite's group 3000 beside its own when InSuite),
// the detector given Limit; what it gave comes back through a pipe.
TDetected DetectOnceAs(uid_t Uid, bool InSuite, std::chrono::milliseconds Limit)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = testutil::SpawnChild([&] {
        ::close(out[0]);
        const std::vector<gid_t> groups = InSuite ? std::vector<gid_t>{3000} : std::vector<gid_t>{};
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0)
            return 100;
        // A detection that waits for ever fails the test, not the test run.
        ::alarm(30);
        std::uint8_t flag = 0;
        std::string channels = "keep", port, failure;
        const auto t0 = std::chrono::steady_clock::now();
        RunCtrDetector("COM1", flag, channels, port, Limit, &failure);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        const std::string said = port + "\n" + std::to_string(flag) + "\n" + channels + "\n" + std::to_string(ms) +
                                 "\n" + failure;
        return ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1;
    });
    ::close(out[1]);
    std::string said;
    char buf[1024];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    if (testutil::ChildExitCode(pid) != 0)
        return {};
    TDetected d;
    std::vector<std::string> parts;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t nl = said.find('\n', at);
        if (nl == std::string::npos)
            return {};
        parts.push_back(said.substr(at, nl - at));
        at = nl + 1;
    }
    d.Port = parts[0];
    d.Flag = std::stoi(parts[1]);
    d.Channels = parts[2];
    d.Millis = std::stoll(parts[3]);
    d.Failure = said.substr(at);
    return d;
}

// Makes the shared object Name as the account Uid (with the suite's group when InSuite, then
// given to it) with Mode whatever the umask; a page gets the port COM7 and the power flag.
int MakeSharedAs(uid_t Uid, bool InSuite, const char* Name, mode_t Mode)
{
    const pid_t pid = testutil::SpawnChild([&] {
        const std::vector<gid_t> groups = InSuite ? std::vector<gid_t>{3000} : std::vector<gid_t>{};
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0)
            return 100;
        const int fd = ::shm_open(Name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::fchmod(fd, Mode) != 0 || ::ftruncate(fd, 4096) != 0)
            return 2;
        if (InSuite && ::fchown(fd, -1, 3000) != 0)
            return 3;
        void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return 4;
        std::strcpy(static_cast<char*>(p), "COM7");
        static_cast<char*>(p)[32] = 1;
        ::munmap(p, 4096);
        ::close(fd);
        return 0;
    });
    return testutil::ChildExitCode(pid);
}

// A process of the account Uid holding the page's lock (How: LOCK_SH or LOCK_EX) until it is
// killed; -1 when it could not take it.
pid_t HoldLockAs(uid_t Uid, int How)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = testutil::SpawnChild([&] {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0)
            return 100;
        int fd = ::shm_open("/mmf_ctrd.lock", O_RDWR, 0);
        if (fd < 0)
            fd = ::shm_open("/mmf_ctrd.lock", O_RDONLY, 0);
        if (fd < 0 || ::flock(fd, How) != 0)
            return 2;
        if (::write(ready[1], "1", 1) != 1)
            return 3;
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    char c = 0;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!held) {
        testutil::ChildExitCode(pid);
        return -1;
    }
    return pid;
}

void StopHolder(pid_t Pid)
{
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        testutil::ChildExitCode(Pid);
    }
}

std::string PageBytes()
{
    const int fd = ::shm_open("/mmf_ctrd", O_RDONLY, 0);
    if (fd < 0)
        return {};
    char buf[33] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    return n == 33 ? std::string(buf, 4) + (buf[32] ? "+power" : "") : std::string();
}

bool Names(const std::string& Text, const std::string& Part)
{
    if (Text.find(Part) != std::string::npos)
        return true;
    ADD_FAILURE() << "\"" << Text << "\" does not name \"" << Part << "\"";
    return false;
}

} // namespace

// Account 1003, outside the suite's group, makes the page (open to every account, or only
// readable by others) and keeps a port and the power flag in it, or makes the page's lock and
// holds it. A detection of 1001 never reads that page nor waits on that lock: it fails at once,
// naming who made it, its mode and what to do, without starting the detector; 1003's page
// stays as 1003 left it. Once it is removed, 1001 detects again.
TEST_F(DetectorAccounts, APageOrLockOfAnAccountOutsideTheSuiteIsNeverReadNorWaitedOn)
{
    struct Case {
        const char* Name;
        const char* Object;
        mode_t Mode;
        bool Hold;
    } cases[] = {
        {"page open to every account", "/mmf_ctrd", 0666, false},
        {"page only readable by others", "/mmf_ctrd", 0644, false},
        {"lock readable by others, held", "/mmf_ctrd.lock", 0644, true},
        {"lock open to every account, held", "/mmf_ctrd.lock", 0666, true},
    };
    Script("port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::shm_unlink("/mmf_ctrd");
        ::shm_unlink("/mmf_ctrd.lock");
        ASSERT_EQ(MakeSharedAs(1003, false, c.Object, c.Mode), 0);
        const pid_t holder = c.Hold ? HoldLockAs(1003, LOCK_SH) : 0;
        ASSERT_GE(holder, 0);
        std::filesystem::remove(dir_.file("record.txt"));

        const TDetected d = DetectOnceAs(1001, true, std::chrono::seconds(10));
        StopHolder(holder);
        EXPECT_EQ(d.Port, "");
        EXPECT_EQ(d.Flag, 0);
        EXPECT_EQ(d.Channels, "keep");
        EXPECT_LT(d.Millis, 3000) << "waited on it";
        EXPECT_EQ(d.Failure.rfind("Counting concentrator detection failed: ", 0), 0u) << d.Failure;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.Mode));
        Names(d.Failure, std::string("/dev/shm") + c.Object);
        Names(d.Failure, "account 1003 (group 1003, mode " + std::string(mode) + ")");
        Names(d.Failure, "Have account 1003 or an administrator remove it, then detect again.");
        EXPECT_FALSE(std::filesystem::exists(dir_.file("record.txt"))) << "the detector was started";
        if (std::string(c.Object) == "/mmf_ctrd") {
            EXPECT_EQ(PageBytes(), "COM7+power") << "1003's page was changed";
        }

        ::shm_unlink(c.Object);
        EXPECT_EQ(DetectAs(1001, 1, "COM3"), 0);
    }
}

// The page's lock held and never let go: by account 1003 on a lock of 1001's own that an earlier
// version left open to every account, by a member of the suite stuck in its detection, or by
// root's detection on a lock made without the group set, which 1001 may not even open. A
// detection waits for it no longer than its own limit, then fails naming the holder, without
// starting the detector; once the holder is gone the lock serves again.
TEST_F(DetectorAccounts, AHeldLockIsWaitedOnNoLongerThanTheDetectionsLimitAndItsHolderIsNamed)
{
    struct Case {
        const char* Name;
        uid_t Maker;
        bool MakerInSuite;
        mode_t Mode;
        uid_t Holder;
    } cases[] = {
        {"1001's own lock of before, held by 1003", 1001, false, 0666, 1003},
        {"the suite's lock, held by a stuck member", 1002, true, 0660, 1002},
        {"root's lock made without the group, not open to 1001, held by root", 0, false, 0660, 0},
    };
    Script("port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::shm_unlink("/mmf_ctrd");
        ::shm_unlink("/mmf_ctrd.lock");
        ASSERT_EQ(MakeSharedAs(c.Maker, c.MakerInSuite, "/mmf_ctrd.lock", c.Mode), 0);
        const pid_t holder = HoldLockAs(c.Holder, LOCK_EX);
        ASSERT_GT(holder, 0);
        std::filesystem::remove(dir_.file("record.txt"));

        const TDetected d = DetectOnceAs(1001, true, std::chrono::seconds(1));
        EXPECT_EQ(d.Port, "");
        EXPECT_EQ(d.Channels, "keep");
        EXPECT_GE(d.Millis, 1000);
        EXPECT_LT(d.Millis, 5000);
        EXPECT_EQ(d.Failure.rfind("Counting concentrator detection failed: ", 0), 0u) << d.Failure;
        Names(d.Failure, "after 1 second");
        Names(d.Failure, "process " + std::to_string(holder) + " (");
        Names(d.Failure, ") of account " + std::to_string(c.Holder));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("record.txt"))) << "the detector was started";

        StopHolder(holder);
        if (c.Holder == 0) {
            // Root's detection, killed, left its lock to itself: root's next one removes it.
            testutil::ScopedEnv group("ZIV_SUITE_GROUP", "");
            EXPECT_EQ(DetectOnceAs(0, false, std::chrono::seconds(10)).Port, "COM3");
        }
        EXPECT_EQ(DetectAs(1001, 1, "COM3"), 0);
    }
}

// Root's scheduled read and the accounts of the shop detect in turn, each with or without the
// suite's group set (a shop of one account may never set it): every detection finds the
// concentrator, and none leaves the page or its lock behind, so that nothing one made, for
// whichever group, stops the next. Then root without the group and 1001 with it detect at the
// same time, several times: the one that comes second waits for the other's lock, even one it
// may not open, and both find the concentrator every time.
TEST_F(DetectorAccounts, NoDetectionOfRootOrAnAccountLeavesWhatStopsTheNext)
{
    struct Step {
        uid_t Uid;
        bool GroupSet;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    } cases[] = {
        {"root without the group, then 1001 with it and 1002 without", {{0, false}, {1001, true}, {1002, false}}},
        {"root with the group, then 1001 without it and 1002 with it", {{0, true}, {1001, false}, {1002, true}}},
        {"1001 without the group, then root, then 1002 without and with it",
         {{1001, false}, {0, false}, {1002, false}, {1002, true}}},
        {"1001 with the group, 1002 without, 1001 without, 1002 with",
         {{1001, true}, {1002, false}, {1001, false}, {1002, true}}},
    };
    Script("port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::shm_unlink("/mmf_ctrd");
        ::shm_unlink("/mmf_ctrd.lock");
        for (const Step& s : c.Steps) {
            SCOPED_TRACE("account " + std::to_string(s.Uid) + (s.GroupSet ? " with the group" : " without it"));
            TDetected d;
            {
                testutil::ScopedEnv group("ZIV_SUITE_GROUP", s.GroupSet ? "3000" : "");
                d = DetectOnceAs(s.Uid, true, std::chrono::seconds(10));
            }
            EXPECT_EQ(d.Port, "COM3");
            EXPECT_EQ(d.Failure, "");
            struct stat st {};
            EXPECT_NE(::stat("/dev/shm/mmf_ctrd.lock", &st), 0) << "the lock was left";
            EXPECT_NE(::stat("/dev/shm/mmf_ctrd", &st), 0) << "the page was left";
        }
    }

    Script("port=COM3\ndelay_ms=30\n");
    const std::vector<int> missed = testutil::RunChildrenAtOnce({0, 1001}, [&](int Uid) {
        if (Uid == 0)
            ::unsetenv("ZIV_SUITE_GROUP");
        return DetectAs(static_cast<uid_t>(Uid), 5, "COM3");
    });
    EXPECT_EQ(missed, (std::vector<int>{0, 0}));
}

// What a detection of root's killed in the middle left, without the suite's group set: its lock
// (held by nobody), or its page, holding COM7: root's, trusted, but not open to 1001, whose
// detection fails at once naming it and saying that root's next detection sets it right,
// without starting the detector or touching the page. Root's next detection does, and 1001
// detects again.
TEST_F(DetectorAccounts, WhatRootLeftThatAnAccountCannotOpenIsNamedUntilRootsNextDetection)
{
    struct Case {
        const char* Name;
        const char* Object;
    } cases[] = {{"root's lock of a killed detection", "/mmf_ctrd.lock"}, {"root's page of a killed detection", "/mmf_ctrd"}};
    Script("port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::shm_unlink("/mmf_ctrd");
        ::shm_unlink("/mmf_ctrd.lock");
        ASSERT_EQ(MakeSharedAs(0, false, c.Object, 0660), 0);
        std::filesystem::remove(dir_.file("record.txt"));

        const TDetected d = DetectOnceAs(1001, true, std::chrono::seconds(10));
        EXPECT_EQ(d.Port, "");
        EXPECT_EQ(d.Channels, "keep");
        EXPECT_LT(d.Millis, 3000);
        EXPECT_EQ(d.Failure.rfind("Counting concentrator detection failed: ", 0), 0u) << d.Failure;
        Names(d.Failure, std::string("/dev/shm") + c.Object + ", made by account 0 (group 0, mode 0660)) is not open "
                                                              "to this account: Access is denied.");
        Names(d.Failure, "Root's next detection shares or removes it; or have an administrator remove it.");
        EXPECT_FALSE(std::filesystem::exists(dir_.file("record.txt"))) << "the detector was started";
        if (std::string(c.Object) == "/mmf_ctrd") {
            EXPECT_EQ(PageBytes(), "COM7+power") << "root's page was changed";
        }

        {
            testutil::ScopedEnv group("ZIV_SUITE_GROUP", "");
            EXPECT_EQ(DetectOnceAs(0, false, std::chrono::seconds(10)).Port, "COM3");
        }
        EXPECT_EQ(DetectAs(1001, 1, "COM3"), 0);
    }
}

namespace {

// A process of the account Uid (outside the suite's group) that keeps open the page's lock
// standing there now, readable by it or its own, without taking it; told through Go, it then
// takes it on what it kept open and holds it until it is killed. -1 when it could open nothing.
struct TKeptLock {
    pid_t Pid = -1;
    int Go = -1;
    int Ready = -1;
};

TKeptLock KeepLockOpenAs(uid_t Uid)
{
    int go[2], ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0)
        return {};
    const pid_t pid = testutil::SpawnChild([&] {
        ::close(go[1]);
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0)
            return 100;
        const int fd = ::shm_open("/mmf_ctrd.lock", O_RDONLY, 0);
        if (::write(ready[1], fd >= 0 ? "1" : "0", 1) != 1 || fd < 0)
            return 2;
        char c;
        if (::read(go[0], &c, 1) != 1 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 3;
        if (::write(ready[1], "1", 1) != 1)
            return 4;
        for (;;)
            ::pause();
    });
    ::close(go[0]);
    ::close(ready[1]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c != '1') {
        ::close(go[1]);
        ::close(ready[0]);
        testutil::ChildExitCode(pid);
        return {};
    }
    return {pid, go[1], ready[0]};
}

// Tells the keeper to take what it kept open: true when it holds it now.
bool TakeKept(TKeptLock& K)
{
    char c = 0;
    return ::write(K.Go, "1", 1) == 1 && ::read(K.Ready, &c, 1) == 1;
}

void StopKeeper(TKeptLock& K)
{
    if (K.Go >= 0)
        ::close(K.Go);
    if (K.Ready >= 0)
        ::close(K.Ready);
    StopHolder(K.Pid);
    K = {};
}

} // namespace

// Account 1003, outside the suite's group, tries to get hold of the lock every account of the
// suite waits on: it opens the lock root's detection leaves, or it makes the lock itself before
// root's scheduled read and keeps it open while root detects; then it takes what it holds open
// and never lets go. Root's detection, with or without the suite's group set, leaves nothing
// that 1003 can open, and never makes 1003's lock root's: 1001 still detects at once.
TEST_F(DetectorAccounts, AnAccountOutsideTheSuiteNeverHoldsALockAMemberWaitsOn)
{
    struct Case {
        const char* Name;
        bool GroupSet;        // root's ZIV_SUITE_GROUP
        bool StrangerMakesIt; // 1003 makes the lock before root detects, else opens root's after
    } cases[] = {
        {"root's lock, group set", true, false},
        {"root's lock, no group set", false, false},
        {"1003's lock before root's read, group set", true, true},
        {"1003's lock before root's read, no group set", false, true},
    };
    Script("port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::shm_unlink("/mmf_ctrd");
        ::shm_unlink("/mmf_ctrd.lock");
        TKeptLock kept;
        if (c.StrangerMakesIt) {
            ASSERT_EQ(MakeSharedAs(1003, false, "/mmf_ctrd.lock", 0644), 0);
            kept = KeepLockOpenAs(1003);
            ASSERT_GT(kept.Pid, 0);
        }
        {
            testutil::ScopedEnv group("ZIV_SUITE_GROUP", c.GroupSet ? "3000" : "");
            const TDetected root = DetectOnceAs(0, c.GroupSet, std::chrono::seconds(10));
            EXPECT_EQ(root.Port, "COM3");
            EXPECT_EQ(root.Failure, "");
        }
        if (!c.StrangerMakesIt)
            kept = KeepLockOpenAs(1003);
        if (kept.Pid > 0) {
            EXPECT_TRUE(TakeKept(kept));
        }
        struct stat st {};
        if (::stat("/dev/shm/mmf_ctrd.lock", &st) == 0) {
            EXPECT_EQ(st.st_mode & S_IRWXO, 0u) << "what stays is open to others";
            EXPECT_NE(st.st_uid, 1003u);
        }

        const TDetected member = DetectOnceAs(1001, true, std::chrono::seconds(2));
        StopKeeper(kept);
        EXPECT_EQ(member.Port, "COM3");
        EXPECT_EQ(member.Failure, "");
        EXPECT_LT(member.Millis, 1500) << "waited on 1003";
    }
}
