// Reading a box through its interface library: the scripted stand-in libraries play the
// device; the log lines, result texts, saved day files and buffers are checked.
#include "zivreadout.h"

#include "clock.h"
#include "countingstate.h"
#include "testutil.h"
#include "ziv_savefile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

using LogLines = std::vector<std::pair<int, std::string>>;

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> out;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The counts of a day file's data line for a quarter hour ("10:15"); empty when none.
std::vector<int> CountsAt(const std::string& file, const std::string& time)
{
    for (const auto& l : Lines(testutil::readFile(file))) {
        std::vector<std::string> f;
        std::istringstream in(l);
        for (std::string field; std::getline(in, field, '\t');)
            f.push_back(field);
        if (f.size() >= 3 && f[2] == time && !l.empty() && l[0] != '#') {
            std::vector<int> counts;
            for (size_t i = 3; i < f.size(); ++i)
                counts.push_back(std::stoi(f[i]));
            return counts;
        }
    }
    return {};
}

class Readout : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountingState().Reset();
        setenv("ZIV_LIB_ZIVINTR", (std::string(ZIV_BINARY_DIR) + "/sim/libzivintr.so").c_str(), 1);
        setenv("ZIV_LIB_VM4INTR", (std::string(ZIV_BINARY_DIR) + "/sim/libvm4intr.so").c_str(), 1);
        setenv("ZIV_INTR_SCRIPT", dir.file("script.txt").c_str(), 1);
        setenv("ZIV_INTR_RECORD", dir.file("record.txt").c_str(), 1);
        data = dir.file("data");
        fs::create_directory(data);
        UseConfig("VM4", "COM3", 7); // no channel halved: counts are saved as read
        r.DataFolder = data;
        r.UnbindDelay = std::chrono::milliseconds(0);
        r.OnLog = [this](int kind, const std::string& text) { log.emplace_back(kind, text); };
    }
    void TearDown() override
    {
        r.UnbindLibrary();
        for (const char* v : {"ZIV_LIB_ZIVINTR", "ZIV_LIB_VM4INTR", "ZIV_INTR_SCRIPT", "ZIV_INTR_RECORD"})
            unsetenv(v);
        CountingState().Reset();
    }
    void UseConfig(const std::string& type, const std::string& port, std::uint32_t mode)
    {
        TZivConfig cfg;
        cfg.SetDeviceType(type);
        cfg.SetPort(port);
        cfg.Mode = mode;
        r.SetConfig(&cfg);
    }
    void Script(const std::string& text) { testutil::writeFile(dir.file("script.txt"), text); }
    std::vector<std::string> Calls() const
    {
        return fs::exists(dir.file("record.txt")) ? Lines(testutil::readFile(dir.file("record.txt")))
                                                  : std::vector<std::string>{};
    }
    // The log without the lines of the port and the exchange: what the outcome added.
    LogLines Tail(size_t n) const { return LogLines(log.end() - std::min(n, log.size()), log.end()); }

    testutil::TempDir dir;
    // A failed save writes its reason to "debug.txt" of the current folder.
    testutil::ChangeDir cwd{dir.path()};
    std::string data;
    // Friday 6 March 2009.
    ScopedFixedClock clock{EncodeDateTime(2009, 3, 6, 12, 0)};
    TZivReadout r;
    LogLines log;
};

constexpr const char* Vm4Day =
    "open 0\n"
    "vm4 05/03/2009 10:00 3 4 5 6\n"
    "vm4 05/03/2009 10:15 1 0 0 9\n"
    "close 0\n";

} // namespace

TEST(ReadoutTexts, CarriageReturnsShown)
{
    EXPECT_EQ(ShowCR(""), "");
    EXPECT_EQ(ShowCR("R01\r"), "R01<CR>");
    EXPECT_EQ(ShowCR("\rA\r\rB\n"), "<CR>A<CR><CR>B\n");
    EXPECT_EQ(ZivInterfaceLibrary("VM4"), "VM4INTR.DLL");
    for (const char* type : {"ZIV01", "ZIV08", "KXR", "vm4", ""})
        EXPECT_EQ(ZivInterfaceLibrary(type), "ZIVINTR.DLL") << type;
}

TEST_F(Readout, CallbacksBecomeLogLines)
{
    r.DllFlags = 32;
    Script("open 0\n"
           "sent R01\\r\n"
           "received 0 0 A;12;34\\r\n"
           "received 4 0\n"
           "received 1 5 partial\n"
           "received 2 1167\n"
           "received 5 5 \\null\n"
           "message 0 Reading hour 10\n"
           "message 1 Checksum wrong\n"
           "message 0 \\null\n"
           "sent \\null\n"
           "close 0\n"
           "open 5\n"
           "close 1167\n"
           "result 0\n");
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    const LogLines expected = {
        {0, "COM3 opened successfully"},
        {1, "R01<CR>"},
        {2, "A;12;34<CR>"},
        {2, "<No data>"},
        {3, "Timeout"},
        {2, "partial"},
        {3, "Access is denied."},
        {2, "<No data>"},
        {3, "The device is not connected."},
        {2, "<No data>"}, // a null text reads as empty; a system error wins over the time-out bit
        {3, "Access is denied."},
        {0, "Reading hour 10"},
        {3, "Checksum wrong"},
        {0, ""},
        {1, ""},
        {0, "COM3 closed"},
        {3, "COM3 open error. Access is denied."},
        {3, "COM3 close error. The device is not connected."},
        {0, "ZIV interrogation finished"},
        {0, "No new counting data: no day file written"}, // an empty buffer writes no file
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(r.ResultText, "No new counting data: no day file written");
    // The port of the configuration; the caller's flags or-ed with the full Mode.
    EXPECT_EQ(Calls(), std::vector<std::string>{"vm4intr port=COM3 flags=39 zeroed=1"});
}

// Each result of the library against each outcome of the save: what is logged last, what
// ResultText says, what was written.
TEST_F(Readout, ResultAndSaveOutcomes)
{
    testutil::writeFile(dir.file("plainfile"), "x");
    const std::string noFolder = dir.file("plainfile") + "/data"; // cannot be created
    const std::string badDay = dir.file("baddata");              // the day file's name is a folder
    struct Case {
        const char* what;
        int result;
        std::string folder;
        TZivReadoutOutcome outcome;
        LogLines tail;
        std::string resultText;
        bool saved;
    } cases[] = {
        {"read and saved", 0, data, TZivReadoutOutcome::Saved,
         {{0, "ZIV interrogation finished"}, {0, "Counting data saved in " + data + "/090305.ziv"}},
         "Counting data saved in " + data + "/090305.ziv", true},
        {"folder made by the read-out", 0, dir.file("new/sub"), TZivReadoutOutcome::Saved,
         {{0, "ZIV interrogation finished"}, {0, "Counting data saved in " + dir.file("new/sub") + "/090305.ziv"}},
         "Counting data saved in " + dir.file("new/sub") + "/090305.ziv", true},
        {"folder cannot be created", 0, noFolder, TZivReadoutOutcome::SaveFailed,
         {{0, "ZIV interrogation finished"}, {3, "Directory does not exist: " + noFolder}},
         "Directory does not exist: " + noFolder, false},
        {"day file cannot be written", 0, badDay, TZivReadoutOutcome::SaveFailed,
         {{0, "ZIV interrogation finished"}, {3, "File save error"}}, "File save error", false},
        {"no answer", 2, data, TZivReadoutOutcome::ReadFailed,
         {{0, "COM3 closed"}, {3, "QOR does not respond"}}, "QOR does not respond", false},
        {"wrong parameters", 3, data, TZivReadoutOutcome::ReadFailed,
         {{0, "COM3 closed"}, {3, "Interrogation parameters are wrong"}}, "Interrogation parameters are wrong",
         false},
        {"other error", 1, data, TZivReadoutOutcome::ReadFailed,
         {{0, "COM3 closed"}, {3, "Error found during ZIV interrogation"}}, "Error found during ZIV interrogation",
         false},
        {"negative result", -1, data, TZivReadoutOutcome::ReadFailed,
         {{0, "COM3 closed"}, {3, "Error found during ZIV interrogation"}}, "Error found during ZIV interrogation",
         false},
    };
    fs::create_directories(badDay + "/090305.ziv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data + "/090305.ziv");
        log.clear();
        r.DataFolder = c.folder;
        r.SavedFiles = {"stale"};
        Script(std::string(Vm4Day) + "result " + std::to_string(c.result) + "\n");
        EXPECT_EQ(r.Run(), c.outcome);
        EXPECT_EQ(Tail(2), c.tail);
        EXPECT_EQ(r.ResultText, c.resultText);
        if (c.saved) {
            EXPECT_EQ(r.SavedFiles, std::vector<std::string>{c.folder + "/090305.ziv"});
            EXPECT_EQ(CountsAt(c.folder + "/090305.ziv", "10:15"), (std::vector<int>{1, 0, 0, 9}));
        } else {
            EXPECT_TRUE(r.SavedFiles.empty());
            EXPECT_FALSE(fs::exists(data + "/090305.ziv"));
        }
        // A save that failed leaves one line with its reason, which the result text lacks.
        const std::string logged = fs::exists(dir.file("debug.txt")) ? testutil::readFile(dir.file("debug.txt")) : "";
        fs::remove(dir.file("debug.txt"));
        if (c.outcome == TZivReadoutOutcome::SaveFailed)
            EXPECT_EQ(Lines(logged).size(), 1u) << logged;
        else
            EXPECT_EQ(logged, "");
        if (c.folder == badDay)
            EXPECT_NE(logged.find("\tSaving counts into " + badDay + " failed: Cannot write " + badDay +
                                  "/090305.ziv: It is a folder, not a file.\r\n"),
                      std::string::npos)
                << logged;
        // The buffer holds what was read, saved or not.
        EXPECT_EQ(r.Vm4Buffer().Count, 2);
        EXPECT_TRUE(r.LibraryBound());
        r.Finish();
        EXPECT_FALSE(r.LibraryBound());
    }
    EXPECT_EQ(Calls().size(), std::size(cases));
}

// A save that fails part-way (the second day's file cannot be written) leaves the remainders
// as they were before the read: the next read saves the first day again from the same records
// and must carry from the same start, or a halved channel gains a visitor.
TEST_F(Readout, AFailedSaveLeavesTheRemaindersOfBeforeTheRead)
{
    UseConfig("VM4", "COM3", 7 | (1u << 12)); // channel 1 halved
    // Channel 1: 3 on 5 March gives 1 and carries 1; 0 on 6 March carries it on.
    const std::string script = "open 0\n"
                               "vm4 05/03/2009 10:00 3 0 0 0\n"
                               "vm4 06/03/2009 08:00 0 2 0 0\n"
                               "close 0\n"
                               "result 0\n";
    Script(script);
    fs::create_directories(data + "/090306.ziv"); // a folder where the day file goes
    ASSERT_EQ(r.Run(), TZivReadoutOutcome::SaveFailed);
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "10:00"), (std::vector<int>{1, 0, 0, 0}));
    std::array<std::int32_t, MaxChannels> carries{};
    GetReminders(carries);
    EXPECT_EQ(carries[0], 0) << "the carry of the day written is not kept";

    // The folder gone, the same records again: as one good read.
    fs::remove(data + "/090306.ziv");
    r.Finish();
    ASSERT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "10:00"), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(CountsAt(data + "/090306.ziv", "08:00"), (std::vector<int>{0, 2, 0, 0}));
    GetReminders(carries);
    EXPECT_EQ(carries[0], 1);
}

TEST_F(Readout, Vm4ChannelFourClearedOnlyInSavedFiles)
{
    r.ClearChannel4 = true;
    Script(std::string(Vm4Day) + "vm4 06/03/2009 08:00 2 2 2 7\n");
    ASSERT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    ASSERT_EQ(r.SavedFiles, (std::vector<std::string>{data + "/090305.ziv", data + "/090306.ziv"}));
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "10:00"), (std::vector<int>{3, 4, 5, 0}));
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "10:15"), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(CountsAt(data + "/090306.ziv", "08:00"), (std::vector<int>{2, 2, 2, 0}));
    EXPECT_EQ(r.ResultText, "Counting data saved in " + data + "/090306.ziv");
    // The caller still gets channel 4 as read.
    EXPECT_EQ(r.Vm4Buffer().Records[0].Counts[3], 6);
    EXPECT_EQ(r.Vm4Buffer().Records[1].Counts[3], 9);
    EXPECT_EQ(r.Vm4Buffer().Records[2].Counts[3], 7);

    // Without the option channel 4 is saved.
    r.ClearChannel4 = false;
    ASSERT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "10:00"), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(Readout, ZivBoxThroughItsOwnLibrary)
{
    UseConfig("ZIV01", "USB1", 7);
    r.DllFlags = 16;
    r.SetShopCode("  ");
    EXPECT_EQ(r.ShopCode(), "001");
    // Door 1 entries in quarters 0 and 2, door 2 exits in quarter 1 (index 28 + 4 + 1).
    Script("open 0\n"
           "ziv 05/03/2009 9 12=4 14=6 33=2\n"
           "vm4 05/03/2009 10:00 1 1 1 1\n" // not this library's records
           "close 0\n");
    ASSERT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(Calls(), std::vector<std::string>{"zivintr port=USB1 flags=23 zeroed=1"});
    ASSERT_EQ(r.SavedFiles, std::vector<std::string>{data + "/090305.ziv"});
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "09:00"), (std::vector<int>{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "09:15"), (std::vector<int>{0, 0, 0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(CountsAt(data + "/090305.ziv", "09:30"), (std::vector<int>{6, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.ZivBuffer().Count, 1);
    EXPECT_EQ(r.Vm4Buffer().Count, 0);
    EXPECT_NE(testutil::readFile(data + "/090305.ziv").find("001\t05/03/2009\t09:00"), std::string::npos);

    // Every type but "VM4" is read through the ZIV library.
    for (const char* type : {"ZIV08", "KXR"}) {
        UseConfig(type, "COM2", 7);
        r.Run();
        r.Finish();
        EXPECT_EQ(Calls().back(), "zivintr port=COM2 flags=23 zeroed=1") << type;
    }
}

TEST_F(Readout, LibraryMissingOrWithoutEntry)
{
    Script(Vm4Day);
    // The text says why: the loader's own reason for a file that did not load, the entry
    // for a library that lacks it.
    const std::string absent = dir.file("absent.so");
    const std::string notFound = "Failed to load ZIVINTR.DLL: The specified module could not be found. (" + absent +
                                 ": cannot open shared object file: No such file or directory)";
    struct Case {
        const char* what;
        const char* type;
        std::string lib;
        std::string text;
    } cases[] = {
        {"VM4 library missing", "VM4", absent, notFound},
        {"ZIV library missing", "ZIV01", absent, notFound},
        {"library without the entry", "VM4", std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so",
         "Failed to load ZIVINTR.DLL: The specified procedure could not be found. (ZivGetDeviceData)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseConfig(c.type, "COM3", 7);
        setenv("ZIV_LIB_ZIVINTR", c.lib.c_str(), 1);
        setenv("ZIV_LIB_VM4INTR", c.lib.c_str(), 1);
        r.SavedFiles = {"stale"};
        log.clear();
        EXPECT_EQ(r.Run(), TZivReadoutOutcome::NotBound);
        EXPECT_EQ(r.ResultText, c.text);
        EXPECT_FALSE(r.LibraryBound());
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(r.SavedFiles.empty());
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(fs::is_empty(data));
}

// The library is outside the suite: its buffers start empty and its Count is kept in range.
TEST_F(Readout, BuffersZeroedAndCountKeptInRange)
{
    Script(std::string(Vm4Day) + "count 100000\nresult 2\n");
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::ReadFailed);
    EXPECT_EQ(r.Vm4Buffer().Count, Vm4MaxRecords);
    r.Finish();

    Script("count -5\n");
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(r.Vm4Buffer().Count, 0);
    EXPECT_EQ(r.Vm4Buffer().Records[0].Counts[0], 0); // nothing left of the first read-out
    EXPECT_EQ(r.ResultText, "No new counting data: no day file written");
    r.Finish();

    UseConfig("ZIV08", "COM3", 7);
    Script("ziv 05/03/2009 9 12=1\ncount 145\nresult 3\n");
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::ReadFailed);
    EXPECT_EQ(r.ZivBuffer().Count, ZivMaxHourRecords);
    r.Finish();

    // Every call found its buffer all zero, also after the first one filled it.
    for (const auto& call : Calls())
        EXPECT_NE(call.find("zeroed=1"), std::string::npos) << call;
    EXPECT_EQ(Calls().size(), 3u);
}

// Window messages run inside the port-open callback; a second read-out started from there
// must not run inside the first.
TEST_F(Readout, NoSecondReadoutWhileOneRuns)
{
    Script(Vm4Day);
    std::vector<TZivReadoutOutcome> nested;
    r.OnProcessMessages = [&] {
        EXPECT_TRUE(r.Running());
        nested.push_back(r.Run());
    };
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(nested, std::vector<TZivReadoutOutcome>{TZivReadoutOutcome::Busy});
    EXPECT_FALSE(r.Running());
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(r.ResultText, "Counting data saved in " + data + "/090305.ziv");
}

// Nor a read-out of another reader, as a second dialog would start.
TEST_F(Readout, NoOtherReadoutWhileOneRuns)
{
    Script(Vm4Day);
    TZivReadout other;
    other.SetConfig(&r.Config());
    other.DataFolder = dir.file("other");
    std::vector<TZivReadoutOutcome> nested;
    r.OnProcessMessages = [&] { nested.push_back(other.Run()); };
    EXPECT_EQ(r.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(nested, std::vector<TZivReadoutOutcome>{TZivReadoutOutcome::Busy});
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_FALSE(other.LibraryBound());
    r.Finish();

    // Once the first has ended, the other reads normally.
    EXPECT_EQ(other.Run(), TZivReadoutOutcome::Saved);
    EXPECT_EQ(other.SavedFiles, std::vector<std::string>{dir.file("other") + "/090305.ziv"});
    other.Finish();
}
