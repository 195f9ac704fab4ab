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
    // The lock is the suite's: its group may take it, nobody else.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/shm/mmf_ctrd.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, 3000u);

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
