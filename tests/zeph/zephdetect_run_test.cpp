// The built program in box mode under a file-size limit below the detector's page of 4096
// bytes: the start-up's detection cannot make the page, and the program's log says so, as a
// full disk is said, instead of recording a concentrator that does not respond.
#include "registry.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testutil::TempDir;

TEST(ZephDetectionRun, APageTheFileSizeLimitRefusesIsLoggedWithItsReason)
{
    TempDir dir;
    ::chmod(dir.str().c_str(), 0700);
    const std::string prog = dir.file("prog");
    fs::create_directories(prog);
    fs::copy_file(fs::path(ZIV_BINARY_DIR) / "zeph/zeph", fs::path(prog) / "zeph");
    fs::copy_file(fs::path(ZIV_BINARY_DIR) / "sim/ctr_detector", fs::path(prog) / "ctr_detector");
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.str());
    testutil::ScopedEnv registry("ZIV_REGISTRY_ROOT", dir.file("registry"));
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.file("drive"));
    testutil::ScopedEnv detector("ZIV_DETECTOR_SCRIPT", dir.file("detector.txt"));
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("DataRetrieveMode", "sdmInterrog");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteInteger("V30", 1);
    }

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{2048, 2048};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::chdir(prog.c_str()) != 0)
            ::_exit(126);
        ::signal(SIGXFSZ, SIG_IGN);
        const std::string exe = prog + "/zeph";
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string said = "Counting concentrator detection failed: cannot make the shared page \"mmf_ctrd\": "
                             "There is not enough space on the disk.\r\n";
    const std::string logFile = prog + "/zephlog.txt";
    std::string log;
    for (int i = 0; i < 300 && log.find(said) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (fs::exists(logFile))
            log = testutil::readFile(logFile);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_NE(log.find(said), std::string::npos) << log;
    // Nothing asked the concentrator: no word of its silence in the message files.
    if (fs::is_directory(dir.file("drive/TARNWELL/Messages")))
        for (const auto& e : fs::directory_iterator(dir.file("drive/TARNWELL/Messages")))
            EXPECT_EQ(testutil::readFile(e.path().string()).find("Concentrator does not respond"), std::string::npos)
                << e.path();
}
