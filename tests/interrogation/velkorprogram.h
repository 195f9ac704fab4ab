// The built velkor program on a shop folder of a test's own: its folders, the stand-in
// detector and interface library beside it, the days the records are dated, and runs of it
// (through the suite's process runner, or with its standard error kept, as another account
// or under a file-size limit).
#pragma once

#include "capturedrun.h"
#include "process.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velkortest {

using testutil::TempDir;
namespace fs = std::filesystem;

inline std::string Sha1Hex(const std::string& Bytes)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), md);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : md) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

inline std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t nl = Text.find('\n', start);
        if (nl == std::string::npos)
            nl = Text.size();
        std::string line = Text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

// The data lines of a day file for the shop "001", without the header.
inline std::vector<std::string> DataLines(const std::string& File)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(testutil::readFile(File)))
        if (line.rfind("001\t", 0) == 0)
            out.push_back(line);
    return out;
}

// Yesterday as the local clock has it: the program saves records up to today, so a day in
// the past is never sent to the error file whatever the hour of the run.
struct Day {
    int Y, M, D;
};
inline Day Yesterday()
{
    std::time_t t = std::time(nullptr) - 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

class VelkorProgram : public ::testing::Test {
protected:
    TempDir dir;
    std::string prog, shop, copy;
    Day day = Yesterday();
    std::string dmy, yymmdd, todayDmy, todayYymmdd;

    void SetUp() override
    {
        prog = dir.file("prog");
        shop = dir.file("TARNWELL/COMPTAGE");
        copy = dir.file("depart");
        fs::create_directories(prog);
        for (const char* f : {"interrogation/velkor", "sim/ctr_detector", "sim/libvm4intr.so", "sim/libzivintr.so"})
            fs::copy_file(fs::path(ZIV_BINARY_DIR) / f, fs::path(prog) / fs::path(f).filename());
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", day.D, day.M, day.Y);
        dmy = buf;
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", day.Y % 100, day.M, day.D);
        yymmdd = buf;
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(buf, sizeof buf, "%y%m%d", &tm);
        todayYymmdd = buf;
        std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
        todayDmy = buf;

        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Windows-shaped defaults such as "C:\\TARNWELL" land in the test's folder.
        setenv("ZIV_DRIVE_ROOT", dir.file("drive").c_str(), 1);
        setenv("ZIV_DETECTOR_SCRIPT", dir.file("detector.txt").c_str(), 1);
        setenv("ZIV_INTR_SCRIPT", dir.file("intr.txt").c_str(), 1);
        setenv("ZIV_INTR_RECORD", dir.file("record.txt").c_str(), 1);
        // The libraries come from the program's folder.
        unsetenv("ZIV_LIB_VM4INTR");
        unsetenv("ZIV_LIB_ZIVINTR");
    }
    void TearDown() override
    {
        unsetenv("ZIV_DETECTOR_SCRIPT");
        unsetenv("ZIV_INTR_SCRIPT");
        unsetenv("ZIV_INTR_RECORD");
        unsetenv("ZIV_DRIVE_ROOT");
    }

    // No failure of an unattended run is written without its name, nor twice under another.
    static void ExpectEveryFailureNamed(const std::string& Log)
    {
        for (const std::string& line : Lines(Log)) {
            if (line.empty())
                continue;
            const std::string text = line.substr(line.find('\t') + 1);
            EXPECT_EQ(text.rfind("Velkor automatic interrogation failed: ", 0), 0u) << line;
        }
    }

    TProcessResult Run(std::vector<std::string> Args)
    {
        TProcessOptions o;
        o.Program = prog + "/velkor";
        o.Args = std::move(Args);
        o.WorkDir = prog;
        o.TimeLimit = std::chrono::seconds(60);
        return RunProcess(o);
    }

    // A run whose standard error is kept; Uid other than 0 runs it as that account (with the
    // suite's group 3000 beside its own), FileSizeLimit sets its RLIMIT_FSIZE. It starts with
    // every signal at its default, as from a shell.
    using TCaptured = testutil::TCapturedRun;
    TCaptured RunCaptured(const std::vector<std::string>& Args, uid_t Uid = 0,
                          rlim_t FileSizeLimit = RLIM_INFINITY)
    {
        return testutil::RunCapturingStderr(prog + "/velkor", Args, prog, Uid, FileSizeLimit);
    }
};

} // namespace velkortest
