// One read of velkor through the stand-in interface libraries and a stand-in detector:
// flags, detection, the message file, the log lines of the callbacks, saving, the second
// copy, and the failures (no library, no concentrator, a failed read that still saves what
// arrived, a failed save, a second read started from inside the first), each reported once.
#include "velkorread.h"

#include "clock.h"
#include "countingstate.h"
#include "formatsettings.h"
#include "syserror.h"
#include "testutil.h"
#include "zivreadout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <stdexcept>
#include <vector>

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

struct FakeHost : IVelkorHost {
    std::vector<std::pair<int, std::string>> Lines;
    std::vector<std::string> Status;
    std::vector<std::string> Failures;
    std::vector<std::string> Calls;
    std::function<void()> OnProcessMessages;

    void AddLog(int Kind, const std::string& Text) override { Lines.emplace_back(Kind, Text); }
    void ClearLog() override
    {
        Lines.clear();
        Calls.push_back("ClearLog");
    }
    void SetStatus(const std::string& Text) override { Status.push_back(Text); }
    void ReportFailure(const std::string& Reason) override { Failures.push_back(Reason); }
    void ProcessMessages() override
    {
        if (OnProcessMessages)
            OnProcessMessages();
    }
    void BeginRead(const std::string& Type) override { Calls.push_back("BeginRead " + Type); }
    void EnableLog(bool On) override { Calls.push_back(On ? "EnableLog 1" : "EnableLog 0"); }
    void ShowCounts(const std::string& Type) override { Calls.push_back("ShowCounts " + Type); }
    void ShowCountingPage() override { Calls.push_back("ShowCountingPage"); }
    void EndRead() override { Calls.push_back("EndRead"); }

    bool HasLine(int Kind, const std::string& Text) const
    {
        for (const auto& l : Lines)
            if (l.first == Kind && l.second == Text)
                return true;
        return false;
    }
};

class VelkorRead : public ::testing::Test {
protected:
    TempDir dir;
    // A failed save writes its reason to "debug.txt" of the current folder.
    testutil::ChangeDir cwd{dir.path()};
    FakeHost host;
    TVelkorReader reader{host};
    ScopedFixedClock clock{EncodeDateTime(2026, 3, 14, 18, 0)};
    int detectorCalls = 0;
    std::string detectorHint;
    std::string detectedPort = "COM3";
    int detectedPower = 0;

    void SetUp() override
    {
        // Carried remainders are process-wide: no test may inherit another's.
        CountingState().Reset();
        setenv("ZIV_LIB_ZIVINTR", (std::string(ZIV_BINARY_DIR) + "/sim/libzivintr.so").c_str(), 1);
        setenv("ZIV_LIB_VM4INTR", (std::string(ZIV_BINARY_DIR) + "/sim/libvm4intr.so").c_str(), 1);
        setenv("ZIV_INTR_SCRIPT", dir.file("script.txt").c_str(), 1);
        setenv("ZIV_INTR_RECORD", dir.file("record.txt").c_str(), 1);
        fs::create_directories(dir.path() / "data");
        reader.Detector = [this](const std::string& Options, std::uint8_t& Flag, std::string&, std::string& Port) {
            ++detectorCalls;
            detectorHint = Options;
            Port = detectedPort;
            Flag = static_cast<std::uint8_t>(detectedPower);
        };
    }
    void TearDown() override
    {
        unsetenv("ZIV_LIB_ZIVINTR");
        unsetenv("ZIV_LIB_VM4INTR");
        unsetenv("ZIV_INTR_SCRIPT");
        unsetenv("ZIV_INTR_RECORD");
        CountingState().Reset();
    }

    void Script(const std::string& Text) { testutil::writeFile(dir.file("script.txt"), Text); }
    std::vector<std::string> Record() const
    {
        std::vector<std::string> lines;
        if (!fs::exists(dir.file("record.txt")))
            return lines;
        std::string all = testutil::readFile(dir.file("record.txt"));
        std::size_t start = 0;
        for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(all.substr(start, nl - start));
        return lines;
    }

    TVelkorReadRequest Vm4Request()
    {
        TVelkorReadRequest r;
        r.Config.SetDeviceType("VM4");
        r.Config.SetPort("COM1");
        r.Config.Mode = 7; // no halved channel: counts are saved as read
        r.DataFolder = dir.file("data");
        r.ShopCode = "042";
        return r;
    }
};

const char* GoodVm4 = "open 0\n"
                      "sent >R01\\r\n"
                      "received 0 0 A0102\\r\n"
                      "vm4 14/03/2026 09:00 5 3 0 1\n"
                      "vm4 14/03/2026 09:15 7 2 1 0\n"
                      "close 0\n";

} // namespace

TEST(VelkorFlags, ReadAndSaveFlags)
{
    struct Case {
        int Special;
        std::uint32_t Mode;
        bool Force;
        std::uint32_t Read;
    } reads[] = {
        {0, 61447, false, 61447 | 32},
        {32, 61447, false, 61447 | 32}, // "Current hour" passes what "Interrogate" passes
        {16, 7, false, 7 | 16},
        {16, 7, true, 7 | 16 | 32},
        {64, 7, false, 7 | 64},
        {0, 7, true, 7 | 32},
    };
    for (const auto& c : reads)
        EXPECT_EQ(VelkorReadFlags(c.Special, c.Mode, c.Force), c.Read) << c.Special << " " << c.Mode;

    EXPECT_EQ(VelkorSaveFlags(0, 0xF007, false, 0), 0xF027u);
    EXPECT_EQ(VelkorSaveFlags(0, 0xF007, true, 0), 0x4000F027u);
    // A halving mask replaces bits 12 to 27 and keeps the others.
    EXPECT_EQ(VelkorSaveFlags(0, 0x800F0007u, true, (1u << 13) | (1u << 15)), 0xC000A027u);
    EXPECT_EQ(VelkorSaveFlags(16, 0x0FFFF000u, false, 1u << 27), (1u << 27) | 16u);
}

TEST(VelkorFlags, MessagesFolderOfADataFolder)
{
    struct Case {
        const char* Data;
        const char* Messages;
    } cases[] = {
        {"C:\\TARNWELL\\COMPTAGE", "C:\\TARNWELL\\Messages"},
        {"C:\\TARNWELL\\Comptage\\", "C:\\TARNWELL\\Messages"},
        {"C:\\TARNWELL", "C:\\TARNWELL\\Messages"},
        {"c:\\tarnwell", "c:\\tarnwell\\Messages"},
        {"D:\\data", "D:\\data"},
        {"/srv/shop/comptage", "/srv/shop/Messages"},
        {"/srv/shop", "/srv/shop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelkorMessagesFolder(c.Data), c.Messages) << c.Data;
}

TEST_F(VelkorRead, NormalReadDetectsReadsSavesAndCopies)
{
    Script(GoodVm4);
    detectedPower = 1;
    TVelkorReadRequest r = Vm4Request();
    r.SecondCopy = true;
    r.SecondCopyDir = "  " + dir.file("copy/deep") + "  ";
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);

    EXPECT_EQ(detectorCalls, 1);
    EXPECT_EQ(detectorHint, "COM1");
    ASSERT_EQ(Record().size(), 1u);
    EXPECT_EQ(Record()[0], "vm4intr port=COM3 flags=" + std::to_string(7 | 32) + " zeroed=1");

    const std::vector<std::pair<int, std::string>> expected{
        {lkInfo, "COM3 opened successfully"},
        {lkSent, ">R01<CR>"},
        {lkReceived, "A0102<CR>"},
        {lkInfo, "COM3 closed"},
        {lkInfo, "ZIV interrogation finished"},
        {lkInfo, "Counting data saved in " + reader.SavedFiles().back()},
    };
    EXPECT_EQ(host.Lines, expected);
    EXPECT_EQ(host.Status.front(), "Counting concentrator detected at COM3");

    const std::string day = dir.file("data/260314.ziv");
    ASSERT_EQ(reader.SavedFiles(), std::vector<std::string>{day});
    const std::string text = testutil::readFile(day);
    EXPECT_NE(text.find("042\t14/03/2026\t09:00\t 5\t 3\t 0\t 1"), std::string::npos);
    EXPECT_NE(text.find("042\t14/03/2026\t09:15\t 7\t 2\t 1\t 0"), std::string::npos);
    EXPECT_EQ(testutil::readFile(dir.file("copy/deep/260314.ziv")), text);

    // The power breakdown went into today's message file in the data folder, and its copy.
    const std::string msg = testutil::readFile(dir.file("data/260314.msg"));
    EXPECT_EQ(msg.rfind("Power breakdown reported by concentrator at ", 0), 0u);
    EXPECT_EQ(msg.substr(msg.size() - 2), "\r\n");
    EXPECT_EQ(testutil::readFile(dir.file("copy/deep/260314.msg")), msg);

    EXPECT_EQ(host.Calls, (std::vector<std::string>{"BeginRead VM4", "EnableLog 0", "ClearLog", "ShowCounts VM4",
                                                     "ShowCountingPage", "EnableLog 1", "EndRead"}));
    EXPECT_FALSE(reader.LibraryReady()); // released at the end
    EXPECT_EQ(reader.FailureText(), "");
    EXPECT_TRUE(host.Failures.empty());
}

// "-R" halves one read; the unit it carries stays for the day. A later read of the same
// day that does not halve must save what the box counted, not one visitor more.
TEST_F(VelkorRead, AHalvedReadAddsNoVisitorToALaterWholeRead)
{
    Script("vm4 14/03/2026 09:00 5 0 0 0\n");
    TVelkorReadRequest r = Vm4Request();
    r.PortGiven = true;
    r.HalvingMask = 1u << 12;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    const std::string day = dir.file("data/260314.ziv");
    EXPECT_NE(testutil::readFile(day).find("042\t14/03/2026\t09:00\t 2\t 0\t 0\t 0"), std::string::npos);

    r.HalvingMask = 0;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    const std::string text = testutil::readFile(day);
    EXPECT_NE(text.find("042\t14/03/2026\t09:00\t 5\t 0\t 0\t 0"), std::string::npos) << text;
}

TEST_F(VelkorRead, GivenPortSkipsDetectionAndTheMessageFile)
{
    Script(GoodVm4);
    detectedPower = 1;
    TVelkorReadRequest r = Vm4Request();
    r.Config.SetPort("COM5");
    r.PortGiven = true;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    EXPECT_EQ(detectorCalls, 0);
    EXPECT_EQ(Record().at(0).rfind("vm4intr port=COM5 ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir.file("data/260314.msg")));
}

TEST_F(VelkorRead, NoConcentratorEndsTheReadBeforeTheLibraryIsCalled)
{
    Script(GoodVm4);
    detectedPort.clear();
    EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::NotFound);
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(host.Lines, (std::vector<std::pair<int, std::string>>{{lkError, "QOR does not respond"}}));
    EXPECT_EQ(host.Status, std::vector<std::string>{"Counting concentrator not found"});
    EXPECT_EQ(reader.FailureText(), "Counting concentrator not found");
    EXPECT_EQ(host.Failures, std::vector<std::string>{"Counting concentrator not found"});
    EXPECT_FALSE(fs::exists(dir.file("data/260314.ziv")));
    EXPECT_EQ(host.Calls.back(), "EndRead");
}

// The status says why the library could not be used: the loader's own reason, or the
// entry the library lacks.
TEST_F(VelkorRead, MissingOrIncompleteLibraryOnlySetsTheStatus)
{
    const std::string absent = dir.file("nowhere/libvm4intr.so");
    const std::string truncated = dir.file("libvm4intr.so");
    testutil::writeFile(truncated, "\x7f" "ELF");
    struct Case {
        std::string Lib;
        std::string Text;
    } cases[] = {
        {absent, "Failed to load ZIVINTR.DLL: " + SysErrorText(126) + " (" + absent +
                     ": cannot open shared object file: No such file or directory)"},
        {truncated, "Failed to load ZIVINTR.DLL: " + truncated + " is not a valid library. (" + truncated +
                        ": file too short)"},
        {std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so",
         "Failed to load ZIVINTR.DLL: " + SysErrorText(127) + " (ZivGetDeviceData)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lib);
        host.Status.clear();
        host.Failures.clear();
        setenv("ZIV_LIB_VM4INTR", c.Lib.c_str(), 1);
        EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::NoLibrary);
        EXPECT_EQ(host.Status, std::vector<std::string>{c.Text});
        EXPECT_EQ(reader.FailureText(), c.Text);
        EXPECT_EQ(host.Failures, std::vector<std::string>{c.Text});
        EXPECT_TRUE(host.Lines.empty());
        EXPECT_TRUE(host.Calls.empty());
        EXPECT_EQ(detectorCalls, 0);
        EXPECT_FALSE(reader.LibraryReady());
    }
}

// The library ends in an error after records came in: a box may not hand them out again, so
// they are saved (and copied) as any read's, and the read still ends as a failure. A box
// may hand them out again too: the carried remainders stay as before the read, and the good
// read that follows saves the day as if it had been the only one.
TEST_F(VelkorRead, FailedReadSavesTheRecordsThatArrived)
{
    Script("open 0\n"
           "vm4 14/03/2026 09:00 5 3 0 1\n"
           "vm4 14/03/2026 09:15 6 2 1 0\n"
           "received 4 0\n"
           "close 0\n"
           "result 2\n");
    TVelkorReadRequest r = Vm4Request();
    r.HalvingMask = 1u << 12; // channel 1 halved: 5 -> 2 carrying 1, 6 -> 3 still carrying 1
    r.SecondCopy = true;
    r.SecondCopyDir = dir.file("copy");
    EXPECT_EQ(reader.Interrogate(r), TVelkorReadOutcome::ReadFailed);

    const std::string day = dir.file("data/260314.ziv");
    ASSERT_EQ(reader.SavedFiles(), std::vector<std::string>{day});
    const std::string text = testutil::readFile(day);
    EXPECT_NE(text.find("042\t14/03/2026\t09:00\t 2\t 3\t 0\t 1"), std::string::npos) << text;
    EXPECT_NE(text.find("042\t14/03/2026\t09:15\t 3\t 2\t 1\t 0"), std::string::npos) << text;
    EXPECT_EQ(testutil::readFile(dir.file("copy/260314.ziv")), text);
    EXPECT_EQ(CountingState().ChannelReminders[0], 0);

    const std::vector<std::pair<int, std::string>> expected{
        {lkInfo, "COM3 opened successfully"},
        {lkError, "Timeout"},
        {lkInfo, "COM3 closed"},
        {lkError, "QOR does not respond"},
        {lkInfo, "Counting data saved in " + day},
    };
    EXPECT_EQ(host.Lines, expected);
    EXPECT_EQ(reader.FailureText(), "QOR does not respond");
    EXPECT_EQ(host.Failures, std::vector<std::string>{"QOR does not respond"});
    EXPECT_EQ(host.Calls, (std::vector<std::string>{"BeginRead VM4", "EnableLog 0", "ClearLog", "ShowCounts VM4",
                                                     "ShowCountingPage", "EnableLog 1", "EndRead"}));

    // The same records again and one more: 5 -> 2, 6 -> 3, 1 + 1 -> 1, nothing carried.
    Script("vm4 14/03/2026 09:00 5 3 0 1\n"
           "vm4 14/03/2026 09:15 6 2 1 0\n"
           "vm4 14/03/2026 09:30 1 0 0 0\n");
    EXPECT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    const std::string again = testutil::readFile(day);
    EXPECT_NE(again.find("042\t14/03/2026\t09:00\t 2\t 3\t 0\t 1"), std::string::npos) << again;
    EXPECT_NE(again.find("042\t14/03/2026\t09:15\t 3\t 2\t 1\t 0"), std::string::npos) << again;
    EXPECT_NE(again.find("042\t14/03/2026\t09:30\t 1\t 0\t 0\t 0"), std::string::npos) << again;
    EXPECT_EQ(CountingState().ChannelReminders[0], 0);
}

// A failed read whose save fails too: both are reported, the read's error is what ended it,
// and nothing is copied.
TEST_F(VelkorRead, FailedReadAndFailedSaveAreBothReported)
{
    Script("vm4 14/03/2026 09:00 5 3 0 1\nresult 1\n");
    TVelkorReadRequest r = Vm4Request();
    r.DataFolder = dir.file("missing");
    r.SecondCopy = true;
    r.SecondCopyDir = dir.file("copy");
    EXPECT_EQ(reader.Interrogate(r), TVelkorReadOutcome::ReadFailed);
    const std::vector<std::pair<int, std::string>> expected{
        {lkError, "Error found during ZIV interrogation"},
        {lkError, "Directory does not exist: " + dir.file("missing") + ". Days not saved: 14/03/2026."},
    };
    EXPECT_EQ(host.Lines, expected);
    EXPECT_EQ(reader.FailureText(), "Error found during ZIV interrogation");
    EXPECT_EQ(host.Failures, (std::vector<std::string>{"Error found during ZIV interrogation", expected[1].second}));
    EXPECT_FALSE(fs::exists(dir.file("copy")));
    EXPECT_TRUE(std::find(host.Calls.begin(), host.Calls.end(), "ShowCountingPage") == host.Calls.end());
}

TEST_F(VelkorRead, FailedReadSavesNothingNotEvenAnEarlierBuffer)
{
    Script(GoodVm4);
    ASSERT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::Saved);
    fs::remove(dir.file("data/260314.ziv"));

    // The second read fails after the library wrote nothing: the first read's records must
    // not come back as this read's counts.
    Script("open 0\nreceived 4 0\nclose 0\nresult 2\n");
    host.Lines.clear();
    host.Calls.clear();
    EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::ReadFailed);
    EXPECT_FALSE(fs::exists(dir.file("data/260314.ziv")));
    EXPECT_TRUE(reader.SavedFiles().empty());
    EXPECT_EQ(reader.Vm4Buffer().Count, 0);
    const auto rec = Record();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_NE(rec[1].find("zeroed=1"), std::string::npos);
    // Nothing came, nothing was saved: no line may read as if something was.
    const std::vector<std::pair<int, std::string>> expected{
        {lkInfo, "COM3 opened successfully"},
        {lkError, "Timeout"},
        {lkInfo, "COM3 closed"},
        {lkError, "QOR does not respond"},
    };
    EXPECT_EQ(host.Lines, expected);
    EXPECT_EQ(host.Failures, std::vector<std::string>{"QOR does not respond"});
}

TEST_F(VelkorRead, ResultTextsOfTheLibrary)
{
    struct Case {
        int Result;
        const char* Line;
    } cases[] = {
        {3, "Interrogation parameters are wrong"},
        {1, "Error found during ZIV interrogation"},
        {-7, "Error found during ZIV interrogation"},
    };
    for (const auto& c : cases) {
        Script("result " + std::to_string(c.Result) + "\n");
        host.Lines.clear();
        EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::ReadFailed);
        EXPECT_EQ(host.Lines, (std::vector<std::pair<int, std::string>>{{lkError, c.Line}})) << c.Result;
        EXPECT_EQ(reader.FailureText(), c.Line);
    }
}

TEST_F(VelkorRead, CallbackLines)
{
    Script("open 2\n"
           "received 1 5 ans\\rwer\n"
           "received 4 0 ignored\n"
           "received 0 0 \\null\n"
           "message 1 device says no\n"
           "message 0 device says hello\n"
           "close 6\n"
           "result 2\n");
    reader.Interrogate(Vm4Request());
    const std::vector<std::pair<int, std::string>> expected{
        {lkError, "COM3 open error. " + SysErrorText(2)},
        {lkReceived, "ans<CR>wer"},
        {lkError, SysErrorText(5)},
        {lkError, "Timeout"},
        {lkReceived, ""},
        {lkError, "device says no"},
        {lkInfo, "device says hello"},
        {lkError, "COM3 close error. " + SysErrorText(6)},
        {lkError, "QOR does not respond"},
    };
    EXPECT_EQ(host.Lines, expected);
}

TEST_F(VelkorRead, SaveErrorsAreLoggedAndNothingIsCopied)
{
    Script(GoodVm4);
    TVelkorReadRequest r = Vm4Request();
    r.DataFolder = dir.file("missing");
    r.SecondCopy = true;
    r.SecondCopyDir = dir.file("copy");
    EXPECT_EQ(reader.Interrogate(r), TVelkorReadOutcome::SaveFailed);
    // The box has moved on: the days of what it handed out are named.
    const std::string said = "Directory does not exist: " + dir.file("missing") + ". Days not saved: 14/03/2026.";
    EXPECT_TRUE(host.HasLine(lkError, said));
    EXPECT_EQ(reader.FailureText(), said);
    EXPECT_FALSE(fs::exists(dir.file("copy")));
    EXPECT_TRUE(std::find(host.Calls.begin(), host.Calls.end(), "ShowCountingPage") == host.Calls.end());
}

// The day file holds a line of a day no day file can be named for, which its rewrite keeps in
// today's error file; a folder stands in that file's place. The reason, which ends with what
// stands there, is a sentence of its own before the days left unsaved.
TEST_F(VelkorRead, AReasonIsASentenceOfItsOwnBeforeTheDaysNotSaved)
{
    Script(GoodVm4);
    ASSERT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::Saved);
    const std::string day = dir.file("data/260314.ziv"), err = dir.file("data/20260314.err");
    std::ofstream(day, std::ios::app | std::ios::binary) << "042\t14/03/1985\t09:00\t 1\t 1\t 1\t 1\r\n";
    fs::create_directories(err + "/x");
    Script(GoodVm4);
    EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::SaveFailed);
    const std::string said = reader.FailureText();
    EXPECT_EQ(said.rfind("File save error: Cannot write " + day + ": ", 0), 0u) << said;
    EXPECT_NE(said.find(err), std::string::npos) << said;
    const std::string tail = "it is a folder, not a file. Days not saved: 14/03/2026.";
    ASSERT_GE(said.size(), tail.size());
    EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
}

TEST_F(VelkorRead, SaveFlagsHoldOnlyDuringTheSave)
{
    Script(GoodVm4);
    TVelkorReadRequest r = Vm4Request();
    r.Config.Mode = 0xF007; // channels 1 to 4 halved
    r.HalvingMask = 1u << 13; // only channel 2 halved for this read
    r.ExtAsShop = true;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    const std::string file = dir.file("data/260314.042");
    ASSERT_TRUE(fs::exists(file)) << "bit 30 names the file after the shop";
    const std::string text = testutil::readFile(file);
    EXPECT_NE(text.find("#R1211111111111111"), std::string::npos);
    // The request's own configuration is untouched.
    EXPECT_EQ(r.Config.Mode, 0xF007u);

    // Without the mask the configuration's halving comes back in full.
    fs::remove(file);
    r.HalvingMask = 0;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    EXPECT_NE(testutil::readFile(file).find("#R2222111111111111"), std::string::npos);
}

TEST_F(VelkorRead, ASecondReadCannotStartInsideTheFirst)
{
    Script(GoodVm4);
    TVelkorReadOutcome inner = TVelkorReadOutcome::Saved;
    int pumped = 0;
    host.OnProcessMessages = [&] {
        if (pumped++ == 0)
            inner = reader.Interrogate(Vm4Request());
    };
    EXPECT_EQ(reader.Interrogate(Vm4Request()), TVelkorReadOutcome::Saved);
    EXPECT_EQ(inner, TVelkorReadOutcome::Busy);
    EXPECT_EQ(Record().size(), 1u);
    EXPECT_FALSE(reader.Running());
}

TEST_F(VelkorRead, ZivBoxReadSavesItsHours)
{
    Script("open 0\n"
           "ziv 14/03/2026 10 12=4 13=6 28=1\n"
           "close 0\n");
    TVelkorReadRequest r;
    r.Config.SetDeviceType("ZIV01");
    r.Config.Mode = 7;
    r.DataFolder = dir.file("data");
    r.ShopCode = "001";
    r.Special = VelkorAllHours;
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    EXPECT_EQ(Record().at(0), "zivintr port=COM3 flags=" + std::to_string(7 | 16) + " zeroed=1");
    const std::string text = testutil::readFile(dir.file("data/260314.ziv"));
    EXPECT_NE(text.find("001\t14/03/2026\t10:00\t 4\t 0\t 0\t 0\t 1"), std::string::npos) << text;
    EXPECT_NE(text.find("001\t14/03/2026\t10:15\t 6\t 0\t 0\t 0\t 0"), std::string::npos) << text;
}

TEST_F(VelkorRead, MessageFileErrorGoesToTheStatusAndTheReadGoesOn)
{
    Script(GoodVm4);
    detectedPower = 1;
    TVelkorReadRequest r = Vm4Request();
    // A file where the messages file must go: it cannot be appended to.
    fs::create_directories(dir.file("data/260314.msg"));
    ASSERT_EQ(reader.Interrogate(r), TVelkorReadOutcome::Saved);
    ASSERT_GE(host.Status.size(), 2u);
    EXPECT_NE(host.Status[1].find("260314.msg"), std::string::npos) << host.Status[1];
    // The breakdown went unrecorded: a failure, though the counts were saved.
    EXPECT_EQ(host.Failures, std::vector<std::string>{host.Status[1]});
    EXPECT_TRUE(fs::exists(dir.file("data/260314.ziv")));
}

// A copy asked for with no copy folder named: nothing is copied (not into the current folder),
// and the read fails saying so, naming what was not copied; the files themselves are saved.
TEST_F(VelkorRead, EmptyCopyFolderCopiesNothingAndSaysSo)
{
    Script(GoodVm4);
    detectedPower = 1;
    fs::create_directories(dir.file("cwd"));
    testutil::ChangeDir cwd(dir.path() / "cwd");
    TVelkorReadRequest r = Vm4Request();
    r.SecondCopy = true;
    r.SecondCopyDir = "   ";
    const std::string notSet = "The folder for copies of the data files is not set.";
    const std::string message = notSet + " Not copied: " + dir.file("data/260314.msg") + ".";
    const std::string day = notSet + " Not copied: " + dir.file("data/260314.ziv") + ".";
    std::string thrown;
    try {
        reader.Interrogate(r);
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    // The day's copy ends the read as an error inside it, which the window shows.
    EXPECT_EQ(thrown, day);
    EXPECT_TRUE(fs::exists(dir.file("data/260314.ziv")));
    EXPECT_TRUE(fs::exists(dir.file("data/260314.msg")));
    EXPECT_TRUE(fs::is_empty(dir.file("cwd")));
    // The message file's copy is said where its errors go, and the read went on.
    EXPECT_EQ(host.Failures, std::vector<std::string>{message});
    EXPECT_NE(std::find(host.Status.begin(), host.Status.end(), message), host.Status.end());
    EXPECT_FALSE(reader.Running());
}

TEST_F(VelkorRead, PowerBreakdownLineInTheUsersFormatsAppended)
{
    Script(GoodVm4);
    detectedPower = 1;
    const FormatSettings saved = UserFormatSettings();
    FormatSettings fs = FixedFormatSettings();
    fs.DateSeparator = '.';
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.TimeSeparator = 'h';
    fs.ShortTimeFormat = "hh:nn";
    SetUserFormatSettings(fs);
    testutil::writeFile(dir.file("data/260314.msg"), "earlier line\r\n");
    const TVelkorReadOutcome outcome = reader.Interrogate(Vm4Request());
    SetUserFormatSettings(saved);
    ASSERT_EQ(outcome, TVelkorReadOutcome::Saved);
    // No colon after "Power breakdown"; short date, two blanks, short time.
    EXPECT_EQ(testutil::readFile(dir.file("data/260314.msg")),
              "earlier line\r\nPower breakdown reported by concentrator at 14.03.2026  18h00\r\n");
}

TEST_F(VelkorRead, ShopCodeThatLeavesTheDataFolderIsRefused)
{
    // The shop code names the day files when they take it as extension: "-M:/../x" or a
    // typed code must not write outside the data folder.
    struct Case {
        const char* Code;
        const char* Outside;
    } cases[] = {
        {"/../../evil", "evil"},
        {"x/../../evil", "evil"},
        {"..", "260314."},
    };
    for (const auto& c : cases) {
        Script(GoodVm4);
        host.Lines.clear();
        TVelkorReadRequest r = Vm4Request();
        r.ShopCode = c.Code;
        r.ExtAsShop = true;
        EXPECT_EQ(reader.Interrogate(r), TVelkorReadOutcome::SaveFailed) << c.Code;
        // The failure with its reason.
        EXPECT_EQ(reader.FailureText().rfind("File save error: ", 0), 0u) << reader.FailureText();
        EXPECT_TRUE(host.HasLine(lkError, reader.FailureText())) << c.Code;
        EXPECT_FALSE(fs::exists(dir.path() / c.Outside)) << c.Code;
        EXPECT_TRUE(fs::is_empty(dir.file("data"))) << c.Code;
    }
}
