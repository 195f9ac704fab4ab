// The zeph window's alarms offscreen: message lines for the detector's reports, today's
// message file and its second copy, alarm files, the beeps, the alarm mail through the
// stand-in mail library at most once per delay under a fixed clock; the captions, the about
// box, the raw-data listing and the data-error dialog.
#include "zephmain.h"

#include "Comserv.h"
#include "aboutbox.h"
#include "clock.h"
#include "dataerr.h"
#include "qtapp.h"
#include "rawdata.h"
#include "registry.h"
#include "testutil.h"
#include "usersettings.h"
#include "zephcaptions.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

// Registry key under HKEY_LOCAL_MACHINE that SetUp fills with the settings the screen reads when
// FormCreate runs; tests change values here before calling Start.
const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";
// Exported as ZIV_MAIL_EXPECT_PASSWORD, so the recorded password field reads "match" instead of
// holding this text; the last mail test then searches every written file for it.
const std::string Password = "s3cret-pw";

// Screen with its protected report methods made public, and with beeps, modal dialogs,
// concentrator detection and error dialogs replaced by counters and recorders, so tests run
// offscreen without sound or blocking windows.
class TAlarmTestScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::ReportChannelAlarms;
    using TZEPHMainScreen::ReportNoResponse;
    using TZEPHMainScreen::ReportPowerBreakdown;

    int AlarmBeeps = 0;
    int ErrorBeeps = 0;
    // Lets a test inspect the dialog being shown and choose its result; when it is empty,
    // ExecModal returns 0 without showing anything.
    std::function<int(QDialog&)> OnModal;
    int Modals = 0;
    // Returned by DetectConcentrator; set it in the Before callback of Start, because FormCreate
    // already runs the detection.
    TStartupDetection Detection;
    std::vector<std::string> Errors;

protected:
    void AlarmBeep() override { ++AlarmBeeps; }
    void ErrorBeep() override { ++ErrorBeeps; }
    // Counts every modal request, even when no OnModal handler is set.
    int ExecModal(QDialog& Dialog) override
    {
        ++Modals;
        return OnModal ? OnModal(Dialog) : 0;
    }
    TStartupDetection DetectConcentrator() override { return Detection; }
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
};

// The recorded mails of the stand-in library, one map per call.
std::vector<std::map<std::string, std::string>> RecordedMails(const std::string& File)
{
    std::vector<std::map<std::string, std::string>> calls;
    if (!fs::exists(File))
        return calls;
    std::map<std::string, std::string> call;
    // Splits the file on '\n'; text after the last newline is dropped, so a call the library has
    // not finished writing is not counted.
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::string text = testutil::readFile(File), cur;
             for (char c : text) {
                 if (c == '\n') {
                     lines.push_back(cur);
                     cur.clear();
                 } else
                     cur += c;
             }
             return lines;
         }()) {
        // rfind from position 0 works as a prefix test. Each "call" line replaces the map, so
        // fields never carry over from the previous call.
        if (line.rfind("call ", 0) == 0)
            call = {{"call", line.substr(5)}};
        else if (line == "end")
            calls.push_back(call);
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            call[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return calls;
}

// Builds a zero-filled count record for one quarter hour. Counts holds channels 1 to 4 in order,
// and a Flags value of 1 marks the line with '*' in the raw-data listing.
TVm4CountRecord Rec(int Day, int Month, int Year, int Hour, int Minute, std::array<int, 4> Counts, int Flags = 0)
{
    TVm4CountRecord r{};
    r.Day = Day;
    r.Month = Month;
    r.Year = Year;
    r.Hour = Hour;
    r.Minute = Minute;
    for (int i = 0; i < 4; ++i)
        r.Counts[i] = Counts[static_cast<size_t>(i)];
    r.Flags = Flags;
    return r;
}

// Each test gets a fresh temporary folder that stands for the registry, the drives and the mail
// record, plus a clock fixed at 21:05 of the test day.
class ZephAlarms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication before any of them is created.
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("prog"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        // Windows paths resolve under dir/drive, so C:\TARNWELL\Messages becomes
        // drive/TARNWELL/Messages and D:\Copie becomes drive/Copie.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>(
            "ZIV_LIB_MAIL_SECURE", std::string(ZIV_BINARY_DIR) + "/sim/libmail_secure.so"));
        // The mail library appends each call it receives to this file, which RecordedMails parses.
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_MAIL_RECORD", mailRecord));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_MAIL_EXPECT_PASSWORD", Password));
        ::unsetenv("ZIV_MAIL_RESULT");
        // Moves into the temporary folder so files written with relative paths stay in it.
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.file("prog"));
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // The key stays open after SetUp, so a test can add values such as Ziv2ndCopy before Start
        // closes it.
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteInteger("V30", 1);
        reg.WriteString("FolderZiv", "C:\\TARNWELL\\Comptage");
    }
    void TearDown() override
    {
        // The window is deleted first, while the registry, working folder and environment it used
        // are still in place.
        delete window;
        reg.CloseKey();
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
        ::unsetenv("ZIV_MAIL_RESULT");
    }

    // Closes the fixture's key so the new screen reads every value written so far. Before runs
    // between construction and FormCreate, which is where startup hooks such as Detection must be
    // set.
    TAlarmTestScreen* Start(std::function<void(TAlarmTestScreen&)> Before = {})
    {
        reg.CloseKey();
        // Only one window is tracked; a caller that restarts the screen must delete the old one
        // first, as the step test does.
        window = new TAlarmTestScreen(std::vector<std::string>{});
        if (Before)
            Before(*window);
        window->FormCreate();
        return window;
    }

    std::string MessageFile(const std::string& Name) const { return dir.file("drive/TARNWELL/Messages/" + Name); }
    std::string AlarmFile(const std::string& Name) const { return dir.file("drive/TARNWELL/Alarms/" + Name); }

    // Alarm quarter hours (channel 4 above 0) at 08:15 and 09:30 of 12/12/2026, among others.
    void FillBuffer(TAlarmTestScreen& w)
    {
        TVm4DownloadBuffer& b = w.Vm4Buffer();
        // Count limits which Records are read. Records 0 and 2 have channel 4 at zero and counts
        // on other channels, so they show that only channel 4 raises an alarm.
        b.Count = 4;
        b.Records[0] = Rec(12, 12, 2026, 8, 0, {4, 3, 0, 0});
        b.Records[1] = Rec(12, 12, 2026, 8, 15, {4, 3, 0, 1});
        b.Records[2] = Rec(12, 12, 2026, 9, 15, {4, 3, 0, 0});
        b.Records[3] = Rec(12, 12, 2026, 9, 30, {0, 0, 0, 6});
    }

    // A separate settings object loads from the registry, which proves the send time was stored
    // and not only kept in memory.
    TDateTime ReloadedSentAt()
    {
        TZEPHSettings s;
        s.LoadSettings();
        return s.AlarmMailSentAt;
    }

    TempDir dir;
    std::string mailRecord = dir.file("mail.txt");
    TRegistry reg;
    TAlarmTestScreen* window = nullptr;
    // Every timestamp in messages, alarm files and mail intervals comes from this clock until
    // clock.Set moves it.
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 12, 21, 5)};
    // Fixes the user format settings for the test, so formatted dates and numbers do not depend on
    // the machine.
    testutil::UserSettings user{testutil::DotCommaSettings()};
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

} // namespace

TEST_F(ZephAlarms, DetectionReportsGoToTodaysMessageFile)
{
    {
        // Own scope, so this handle closes before Start while the fixture's key stays open.
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(ZephKey, true));
        // Interrogation mode makes FormCreate run concentrator detection, so the two first lines
        // are written at startup.
        r.WriteString("DataRetrieveMode", "sdmInterrog");
    }
    // The first false gives the "does not respond" line; in the channel string, '1' at positions 0
    // and 4 names channels 1 and 5.
    auto* w = Start([](TAlarmTestScreen& s) { s.Detection = {false, false, "1000100000"}; });
    EXPECT_EQ(testutil::readFile(MessageFile("261212.msg")),
              "Concentrator does not respond: 12.12.2026  21.05\r\n"
              "Alarm detected on channels: 1, 5 at 12.12.2026  21.05\r\n");

    // Seconds are dropped from the message time, so 23:59:30 is written as 23.59.
    clock.Set(EncodeDateTime(2026, 12, 12, 23, 59, 30));
    w->ReportPowerBreakdown();
    EXPECT_EQ(testutil::readFile(MessageFile("261212.msg")),
              "Concentrator does not respond: 12.12.2026  21.05\r\n"
              "Alarm detected on channels: 1, 5 at 12.12.2026  21.05\r\n"
              "Power breakdown: reported by concentrator at 12.12.2026  23.59\r\n");

    // The file is the day of writing.
    clock.Set(EncodeDateTime(2026, 12, 13, 0, 1));
    // A 32-character string with '1' only at the last position names channel 32; the file is named
    // yymmdd after the day of writing, not the day of the event.
    w->ReportChannelAlarms(std::string(31, '0') + "1");
    EXPECT_EQ(testutil::readFile(MessageFile("261213.msg")),
              "Alarm detected on channels: 32 at 13.12.2026  00.01\r\n");
}

TEST_F(ZephAlarms, MessageFileIsCopiedWholeToTheSecondFolder)
{
    // Turns on a second copy in a D: folder, which maps to drive/Copie.
    reg.WriteInteger("Ziv2ndCopy", 1);
    reg.WriteString("Ziv2ndCopyDir", "D:\\Copie");
    auto* w = Start();
    const std::string copy = dir.file("drive/Copie/261212.msg");
    // A stale copy is replaced with the whole message file rather than appended to.
    testutil::writeFile(copy, "stale copy\r\n");
    // A message file that already exists is appended to, and its earlier line is kept in both
    // files.
    testutil::writeFile(MessageFile("261212.msg"), "earlier line\r\n");
    w->ReportNoResponse();
    w->ReportPowerBreakdown();
    const std::string expected = "earlier line\r\n"
                                 "Concentrator does not respond: 12.12.2026  21.05\r\n"
                                 "Power breakdown: reported by concentrator at 12.12.2026  21.05\r\n";
    EXPECT_EQ(testutil::readFile(MessageFile("261212.msg")), expected);
    EXPECT_EQ(testutil::readFile(copy), expected);
    // The copy folder holds exactly one file, so the copy uses the same name and no extra file
    // appears.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("drive/Copie")), fs::directory_iterator()), 1);
}

TEST_F(ZephAlarms, AMessageFileThatCannotBeWrittenIsReportedOnTheStatusLine)
{
    auto* w = Start();
    fs::remove_all(dir.file("drive/TARNWELL/Messages"));
    // A plain file in place of the Messages folder makes creating the message file fail.
    testutil::writeFile(dir.file("drive/TARNWELL/Messages"), "not a folder");
    w->ReportNoResponse();
    // The status line shows the Windows form of the path, not the folder it maps to.
    EXPECT_NE(w->StatusText().find("Cannot write file \"C:\\TARNWELL\\Messages\\261212.msg\""), std::string::npos)
        << w->StatusText();
    EXPECT_EQ(testutil::readFile(dir.file("drive/TARNWELL/Messages")), "not a folder");
}

TEST_F(ZephAlarms, AlarmQuarterHoursAreAppendedToTodaysAlarmFileWithABeep)
{
    auto* w = Start();
    w->AlarmSound = true;
    // A line already in the day's alarm file is kept, and new slots are appended after it.
    testutil::writeFile(AlarmFile("261212.alr"), "01/12/2026 10:00\r\n");
    FillBuffer(*w);

    // Both alarm slots from FillBuffer are written in one pass with a single beep, in dd/mm/yyyy
    // hh:mm form.
    w->ProcessAlarms();
    EXPECT_EQ(testutil::readFile(AlarmFile("261212.alr")),
              "01/12/2026 10:00\r\n12/12/2026 08:15\r\n12/12/2026 09:30\r\n");
    EXPECT_EQ(w->AlarmBeeps, 1);
    // The same buffer delivered again, today and the next day: each quarter hour stays
    // recorded once, and is not signalled again.
    w->ProcessAlarms();
    w->ProcessAlarms();
    clock.Set(EncodeDateTime(2026, 12, 13, 8, 0, 30));
    // Next day: the same records must not create that day's file and must not beep again.
    w->ProcessAlarms();
    EXPECT_EQ(testutil::readFile(AlarmFile("261212.alr")),
              "01/12/2026 10:00\r\n12/12/2026 08:15\r\n12/12/2026 09:30\r\n");
    EXPECT_FALSE(fs::exists(AlarmFile("261213.alr")));
    EXPECT_EQ(w->AlarmBeeps, 1);
    // A new alarm quarter hour beside them: only it is recorded, in the file of its day of writing.
    TVm4DownloadBuffer& b = w->Vm4Buffer();
    // Index first, then increment Count, so the new record becomes the fifth and the earlier ones
    // are delivered again beside it.
    b.Records[b.Count++] = Rec(13, 12, 2026, 7, 45, {0, 0, 0, 2});
    w->ProcessAlarms();
    EXPECT_EQ(testutil::readFile(AlarmFile("261213.alr")), "13/12/2026 07:45\r\n");
    EXPECT_EQ(w->AlarmBeeps, 2);
    EXPECT_EQ(w->ErrorBeeps, 0);
}

TEST_F(ZephAlarms, WithoutAlarmQuarterHoursNothingHappens)
{
    auto* w = Start();
    w->AlarmSound = true;
    w->AlarmMail = true;
    FillBuffer(*w);
    w->Vm4Buffer().Records[1].Counts[3] = 0;
    w->Vm4Buffer().Records[3].Counts[3] = 0;
    // Holds a leftover entry to show that ListAlarmSlots clears the vector even when it returns
    // false.
    std::vector<std::string> lines{"left over"};
    EXPECT_FALSE(w->ListAlarmSlots(lines));
    EXPECT_TRUE(lines.empty());
    w->ProcessAlarms();
    EXPECT_FALSE(fs::exists(AlarmFile("261212.alr")));
    EXPECT_EQ(w->AlarmBeeps, 0);
    // With mail turned on and no slots, the mail library is never called, so no record file
    // exists.
    EXPECT_FALSE(fs::exists(mailRecord));
}

TEST_F(ZephAlarms, AnAlarmFileThatCannotBeWrittenBeepsAndTheRestFollows)
{
    auto* w = Start();
    FillBuffer(*w);
    fs::remove_all(dir.file("drive/TARNWELL/Alarms"));
    // Blocks the Alarms folder the same way, so writing the alarm file fails.
    testutil::writeFile(dir.file("drive/TARNWELL/Alarms"), "not a folder");
    w->AlarmSound = true;
    w->ProcessAlarms();
    // A failed write gives one error beep, and the alarm beep for the slots still follows.
    EXPECT_EQ(w->ErrorBeeps, 1);
    EXPECT_EQ(w->AlarmBeeps, 1);
    EXPECT_NE(w->StatusText().find("261212.alr"), std::string::npos) << w->StatusText();

    w->AlarmMail = true;
    w->AlarmMailAddr = "a@x.fr";
    w->ProcessAlarms();
    // The second pass fails again and beeps again, yet the mail is still sent.
    EXPECT_EQ(w->ErrorBeeps, 2);
    ASSERT_EQ(RecordedMails(mailRecord).size(), 1u);
    // With an empty mail body, the body starts with an empty field, so the text opens with a comma
    // before "Alarm detected at:".
    EXPECT_EQ(RecordedMails(mailRecord)[0].at("body"),
              ",\"Alarm detected at:\",\"12/12/2026 08:15\",\"12/12/2026 09:30\"");
}

TEST_F(ZephAlarms, MailGoesAtMostOncePerDelay)
{
    auto* w = Start();
    FillBuffer(*w);
    w->AlarmMail = true;
    // 1440 minutes is a 24-hour minimum between mails.
    w->AlarmMailDelay = 1440;
    w->AlarmMailAddr = "a@x.fr  b@y.fr";
    w->AlarmMailBody = "Magasin 12,\"Appeler Anne, svp\"";
    const TDateTime lastMail = EncodeDateTime(2026, 12, 11, 21, 6);
    // Last mail at 21:06 the previous day; the clock reads 21:05, so 23 h 59 min have passed, one
    // minute short.
    w->AlarmMailSentAt = lastMail;

    // 23 hours 59 minutes after the last mail: none.
    w->ProcessAlarms();
    EXPECT_TRUE(RecordedMails(mailRecord).empty());
    EXPECT_EQ(w->AlarmMailSentAt, lastMail);

    // One minute later the mail goes, with the alarms since the last mail.
    clock.Set(EncodeDateTime(2026, 12, 12, 21, 6));
    w->ProcessAlarms();
    auto mails = RecordedMails(mailRecord);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("call"), "SendSecureMailDef3");
    // Addresses separated by spaces in the setting reach the library joined by commas.
    EXPECT_EQ(mails[0].at("recipients"), "a@x.fr,b@y.fr");
    EXPECT_EQ(mails[0].at("subject"), "ZEPH alarm message");
    EXPECT_EQ(mails[0].at("attachment"), "");
    // Default server settings make the library record "none" as the server.
    EXPECT_EQ(mails[0].at("server"), "none");
    // Each alarm quarter hour once, though the buffer delivered it twice.
    EXPECT_EQ(mails[0].at("body"), "\"Magasin 12\",\"Appeler Anne, svp\",,\"Alarm detected at:\","
                                   "\"12/12/2026 08:15\",\"12/12/2026 09:30\"");
    // The status line repeats the address setting as typed, with its two spaces.
    EXPECT_EQ(w->StatusText(), "E-mail: was sent to a@x.fr  b@y.fr successfully.");
    EXPECT_EQ(w->AlarmMailSentAt, EncodeDateTime(2026, 12, 12, 21, 6));
    EXPECT_EQ(ReloadedSentAt(), EncodeDateTime(2026, 12, 12, 21, 6));

    // Later acquisitions within the delay send nothing more.
    clock.Set(EncodeDateTime(2026, 12, 13, 21, 5));
    w->ProcessAlarms();
    EXPECT_EQ(RecordedMails(mailRecord).size(), 1u);
    // Nor after it while the buffer still holds the same alarms: they were mailed.
    clock.Set(EncodeDateTime(2026, 12, 14, 21, 7));
    w->ProcessAlarms();
    EXPECT_EQ(RecordedMails(mailRecord).size(), 1u);
    EXPECT_EQ(w->AlarmMailSentAt, EncodeDateTime(2026, 12, 12, 21, 6));

    // A new alarm quarter hour goes in the next mail, alone.
    TVm4DownloadBuffer& b = w->Vm4Buffer();
    b.Records[b.Count++] = Rec(14, 12, 2026, 20, 45, {0, 0, 0, 1});
    w->ProcessAlarms();
    mails = RecordedMails(mailRecord);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].at("body"), "\"Magasin 12\",\"Appeler Anne, svp\",,\"Alarm detected at:\","
                                   "\"14/12/2026 20:45\"");
}

TEST_F(ZephAlarms, AFailedMailStillWaitsForTheNextDelay)
{
    auto* w = Start();
    FillBuffer(*w);
    w->AlarmMail = true;
    w->AlarmMailAddr = "a@x.fr";
    w->AlarmMailSentAt = EncodeDateTime(2026, 12, 10, 8, 0);
    {
        // Scoped so only this pass fails; the failure text after "fail" appears in the status
        // line.
        testutil::ScopedEnv result("ZIV_MAIL_RESULT", "fail 421 Service not available");
        w->ProcessAlarms();
    }
    EXPECT_EQ(w->StatusText(), "E-mail: failed to send to a@x.fr : 421 Service not available");
    // A failed attempt still sets the send time to now, so the next try waits a full delay.
    EXPECT_EQ(w->AlarmMailSentAt, EncodeDateTime(2026, 12, 12, 21, 5));
    EXPECT_EQ(ReloadedSentAt(), EncodeDateTime(2026, 12, 12, 21, 5));
    // The failed attempt still reached the library once.
    EXPECT_EQ(RecordedMails(mailRecord).size(), 1u);

    // The alarms of the failed mail are not lost: once the delay has passed they go, also
    // when the buffer of that acquisition holds no alarm.
    w->Vm4Buffer().Count = 1;
    // The buffer now holds only a record with channel 4 at zero, so this acquisition brings no
    // alarm of its own.
    w->Vm4Buffer().Records[0] = Rec(13, 12, 2026, 20, 0, {5, 0, 0, 0});
    // 21:04 the next day is one minute short of 1440 minutes after the failed attempt.
    clock.Set(EncodeDateTime(2026, 12, 13, 21, 4));
    w->ProcessAlarms();
    EXPECT_EQ(RecordedMails(mailRecord).size(), 1u);
    clock.Set(EncodeDateTime(2026, 12, 13, 21, 5));
    w->ProcessAlarms();
    const auto mails = RecordedMails(mailRecord);
    ASSERT_EQ(mails.size(), 2u);
    // The slots of the failed mail are sent now, taken from what was recorded earlier and not from
    // the current buffer.
    EXPECT_EQ(mails[1].at("body"), ",\"Alarm detected at:\",\"12/12/2026 08:15\",\"12/12/2026 09:30\"");
    EXPECT_EQ(w->StatusText(), "E-mail: was sent to a@x.fr successfully.");
    // Sent: nothing goes twice.
    clock.Set(EncodeDateTime(2026, 12, 14, 21, 6));
    w->ProcessAlarms();
    EXPECT_EQ(RecordedMails(mailRecord).size(), 2u);
}

TEST_F(ZephAlarms, AQuarterHourDeliveredAfterAMailGoesInTheNextOneAlsoAfterARestartAndMidnight)
{
    // Acquisitions one after the other, each delivering the buffer so far plus its records.
    struct Step {
        const char* what;
        TDateTime at;
        std::vector<TVm4CountRecord> delivered;
        bool restart;
        int delay;
        size_t mails;
        // Null when the step must not send a mail.
        const char* body; // the alarm lines of the newest mail, when one more went
    };
    // With a 60-minute delay: mail at 10:10; 10:40 is only 30 min later; 11:10 is 60, so it sends;
    // 11:40 is 30 again; after the restart, 12:30 is 80 min later and sends. With 1440 minutes,
    // the next mail can go only after 12:30 the next day, so it goes at 12:31.
    const std::vector<Step> steps = {
        {"first alarm mailed", EncodeDateTime(2026, 12, 12, 10, 10),
         {Rec(12, 12, 2026, 9, 30, {1, 0, 0, 0}), Rec(12, 12, 2026, 9, 45, {0, 0, 0, 1})}, false, 60, 1,
         "\"12/12/2026 09:45\""},
        // The box delivers the 10:00 quarter hour after the mail, within the delay.
        {"late quarter hour recorded", EncodeDateTime(2026, 12, 12, 10, 40), {Rec(12, 12, 2026, 10, 0, {0, 0, 0, 3})},
         false, 60, 1, nullptr},
        // The next mail carries it alone, though it is older than the last mail.
        {"late quarter hour mailed", EncodeDateTime(2026, 12, 12, 11, 10), {}, false, 60, 2, "\"12/12/2026 10:00\""},
        {"one more late", EncodeDateTime(2026, 12, 12, 11, 40), {Rec(12, 12, 2026, 11, 0, {0, 0, 0, 1})}, false, 60, 2,
         nullptr},
        // zeph was restarted meanwhile: only that one goes.
        {"after a restart", EncodeDateTime(2026, 12, 12, 12, 30), {}, true, 60, 3, "\"12/12/2026 11:00\""},
        {"nothing new", EncodeDateTime(2026, 12, 12, 13, 40), {}, false, 60, 3, nullptr},
        {"evening", EncodeDateTime(2026, 12, 12, 23, 40), {Rec(12, 12, 2026, 23, 15, {0, 0, 0, 1})}, false, 1440, 3,
         nullptr},
        {"after midnight", EncodeDateTime(2026, 12, 13, 0, 20), {Rec(12, 12, 2026, 23, 45, {0, 0, 0, 1})}, false,
         1440, 3, nullptr},
        {"next day's mail", EncodeDateTime(2026, 12, 13, 12, 31), {}, false, 1440, 4,
         "\"12/12/2026 23:15\",\"12/12/2026 23:45\""},
    };
    std::vector<TVm4CountRecord> buffer;
    TAlarmTestScreen* w = nullptr;
    for (const Step& step : steps) {
        clock.Set(step.at);
        // A restart is simulated by deleting the window and creating a new one; mail settings are
        // set after FormCreate, so each new window needs them again.
        if (!w || step.restart) {
            delete window;
            window = nullptr;
            w = Start();
            w->AlarmMail = true;
            w->AlarmMailAddr = "a@x.fr";
        }
        // Set on every step, because the delay changes partway through the list.
        w->AlarmMailDelay = step.delay;
        // The buffer keeps growing, as if the box delivered its whole history on each acquisition.
        buffer.insert(buffer.end(), step.delivered.begin(), step.delivered.end());
        TVm4DownloadBuffer& b = w->Vm4Buffer();
        b.Count = static_cast<int>(buffer.size());
        std::copy(buffer.begin(), buffer.end(), b.Records);
        w->ProcessAlarms();
        const auto mails = RecordedMails(mailRecord);
        ASSERT_EQ(mails.size(), step.mails) << step.what;
        if (step.body) {
            EXPECT_EQ(mails.back().at("body"), std::string(",\"Alarm detected at:\",") + step.body) << step.what;
        }
    }
    // 09:30 is missing because its channel 4 count is zero. 23:45 is in the next day's file
    // because it was written after midnight.
    EXPECT_EQ(testutil::readFile(AlarmFile("261212.alr")),
              "12/12/2026 09:45\r\n12/12/2026 10:00\r\n12/12/2026 11:00\r\n12/12/2026 23:15\r\n");
    EXPECT_EQ(testutil::readFile(AlarmFile("261213.alr")), "12/12/2026 23:45\r\n");
}

TEST_F(ZephAlarms, WithoutTheMailLibraryTheStatusLineSaysSo)
{
    auto* w = Start();
    FillBuffer(*w);
    w->AlarmMail = true;
    w->AlarmMailAddr = "a@x.fr";
    // The library path points to a folder that does not exist, so loading the library fails.
    testutil::ScopedEnv lib("ZIV_LIB_MAIL_SECURE", dir.file("nowhere/libmail_secure.so"));
    w->ProcessAlarms();
    // The status line reports the load failure with the Windows library name and message.
    EXPECT_EQ(w->StatusText(),
              "E-mail: failed to send to a@x.fr : mail_secure.dll: The specified module could not be found.");
    // A library that cannot be loaded also counts as an attempt, and the send time becomes now.
    EXPECT_EQ(w->AlarmMailSentAt, EncodeDateTime(2026, 12, 12, 21, 5));
}

TEST_F(ZephAlarms, OwnServersReachTheLibraryAndThePasswordIsShownNowhere)
{
    auto* w = Start();
    FillBuffer(*w);
    w->AlarmMail = true;
    w->AlarmMailAddr = "a@x.fr";
    // Turning off default servers makes the screen pass its own POP3, SMTP and proxy settings to
    // the library.
    w->AlarmMailDefault = false;
    w->AlarmMailPop3Host = "pop.magasin.example";
    w->AlarmMailPop3Port = 995;
    w->AlarmMailSmtpHost = "smtp.magasin.example";
    w->AlarmMailSmtpPort = 465;
    w->AlarmMailUser = "alarmes";
    w->AlarmMailPassword = Password;
    w->ProxyAddr = "proxy.lan";
    w->ProxyPort = 8080;
    w->ProxyType = 1;
    // The mail fails, so the check covers the failure status text as well.
    testutil::ScopedEnv result("ZIV_MAIL_RESULT", "fail authentication failed");
    w->ProcessAlarms();
    const auto mails = RecordedMails(mailRecord);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("pop3host"), "pop.magasin.example");
    EXPECT_EQ(mails[0].at("pop3port"), "995");
    EXPECT_EQ(mails[0].at("smtphost"), "smtp.magasin.example");
    EXPECT_EQ(mails[0].at("smtpport"), "465");
    EXPECT_EQ(mails[0].at("user"), "alarmes");
    // "match" shows the library received the exact password without it being written to the
    // record.
    EXPECT_EQ(mails[0].at("password"), "match");
    EXPECT_EQ(mails[0].at("proxyaddr"), "proxy.lan");
    EXPECT_EQ(mails[0].at("proxyport"), "8080");
    EXPECT_EQ(mails[0].at("proxytype"), "1");
    // The failure status must not show the password.
    EXPECT_EQ(w->StatusText().find(Password), std::string::npos);
    // No file written by the program (the settings store aside) holds it.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file() || entry.path().string().find("/registry") != std::string::npos)
            continue;
        EXPECT_EQ(testutil::readFile(entry.path().string()).find(Password), std::string::npos) << entry.path();
    }
}

TEST_F(ZephAlarms, AMailThreeDaysLateCarriesTheAlarmsOfEveryDaySince)
{
    auto* w = Start();
    w->Vm4Buffer().Count = 1;
    w->Vm4Buffer().Records[0] = Rec(12, 12, 2026, 8, 15, {0, 0, 0, 1});
    w->AlarmMail = true;
    w->AlarmMailAddr = "a@x.fr";
    // Last mail at 10:00 three days earlier.
    w->AlarmMailSentAt = EncodeDateTime(2026, 12, 9, 10, 0);
    // This file is from before the day of the last mail, so its 11:00 is not read.
    testutil::writeFile(AlarmFile("261208.alr"), "08/12/2026 11:00\r\n");
    // On the day of the last mail, 09:45 comes before 10:00 and is left out; 11:00 is included.
    testutil::writeFile(AlarmFile("261209.alr"), "09/12/2026 09:45\r\n09/12/2026 11:00\r\n");
    // A line that is not a date is skipped without stopping the read.
    testutil::writeFile(AlarmFile("261210.alr"), "10/12/2026 09:00\r\nnot a date\r\n");
    w->ProcessAlarms();
    const auto mails = RecordedMails(mailRecord);
    ASSERT_EQ(mails.size(), 1u);
    // Slots since the last mail are taken from the alarm file of each day and from the buffer, in
    // time order.
    EXPECT_EQ(mails[0].at("body"), ",\"Alarm detected at:\",\"09/12/2026 11:00\",\"10/12/2026 09:00\","
                                   "\"12/12/2026 08:15\"");
}

TEST_F(ZephAlarms, AboutBoxShowsTheVersionInformation)
{
    // Saves the current version so it can be restored before the checks run.
    const TVersionInfo before;
    TVersionData data;
    data.Major = 3;
    data.Minor = 12;
    data.Release = 7;
    data.Build = 99;
    data.FileDescription = "ZEPH - comptage visiteurs";
    // The 0xA9 byte is read as Latin-1 and shown as its two-byte UTF-8 form, which the expected
    // map checks.
    data.LegalCopyright = "Copyright \xA9 Tarnwell";
    data.Comments = "Edition magasin";
    SetProgramVersion(data);
    auto* w = Start();
    std::map<std::string, std::string> shown;
    w->OnModal = [&](QDialog& d) {
        auto& box = dynamic_cast<TAboutBox&>(d);
        shown["caption"] = box.windowTitle().toStdString();
        shown["description"] = box.LabDescription->text().toStdString();
        shown["version"] = box.LabVersion->text().toStdString();
        shown["legal"] = box.LabCopyright->text().toStdString();
        shown["comments"] = box.LabComments->text().toStdString();
        shown["ok"] = box.BtnOK->text().toStdString();
        shown["icon"] = box.ProgramIcon->pixmap().isNull() ? "none" : "shown";
        return 1;
    };
    // The About entry must have a menu, and its first action must be AcAbout.
    ASSERT_TRUE(w->MniAbout->menu());
    EXPECT_EQ(w->MniAbout->menu()->actions().value(0), w->AcAbout) << "the About menu opens with the about box";
    w->AcAbout->trigger();
    TVersionData old;
    old.Major = before.Major;
    old.Minor = before.Minor;
    old.Release = before.Release;
    old.Build = before.Build;
    old.FileDescription = before.FileDescription;
    old.LegalCopyright = before.LegalCopyright;
    old.Comments = before.Comments;
    // Restored right after the trigger, so a failed expectation cannot leave the changed version
    // for later tests.
    SetProgramVersion(old);

    EXPECT_EQ(w->Modals, 1);
    const std::map<std::string, std::string> expected = {
        {"caption", "About ZEPH"},
        {"description", "ZEPH - comptage visiteurs"},
        {"version", "Version 3.12.7"},
        {"legal", "Copyright \xC2\xA9 Tarnwell"},
        {"comments", "Edition magasin"},
        {"ok", "OK"},
        {"icon", "shown"},
    };
    EXPECT_EQ(shown, expected);
}

TEST_F(ZephAlarms, DoubleClickOnTheStatusBarListsTheLastReadOut)
{
    auto* w = Start();
    std::vector<std::string> lines;
    bool headingBold = false, recordsNormal = true;
    std::string close, font;
    bool closeDefault = false;
    // Splits the listing into lines and checks that the first block is bold and no later non-empty
    // block is bold.
    w->OnModal = [&](QDialog& d) {
        auto& dlg = dynamic_cast<TRawDataDlg&>(d);
        lines.clear();
        for (const QString& l : dlg.ReData->toPlainText().split(QLatin1Char('\n')))
            lines.push_back(l.toStdString());
        QTextBlock block = dlg.ReData->document()->firstBlock();
        headingBold = block.begin().fragment().charFormat().fontWeight() == QFont::Bold;
        for (block = block.next(); block.isValid(); block = block.next())
            if (block.begin() != block.end() && block.begin().fragment().charFormat().fontWeight() == QFont::Bold)
                recordsNormal = false;
        close = dlg.OKBtn->text().toStdString();
        closeDefault = dlg.OKBtn->isDefault();
        font = dlg.ReData->font().family().toStdString();
        return 1;
    };
    const std::string heading = " Date       Time    ch1   ch2   ch3   ch4";

    // Double-clicking the status bar opens the listing; with an empty buffer, it holds only the
    // heading.
    QTest::mouseDClick(w->StatusBar, Qt::LeftButton);
    EXPECT_EQ(w->Modals, 1);
    EXPECT_EQ(lines, std::vector<std::string>{heading});
    EXPECT_TRUE(headingBold);
    EXPECT_EQ(close, "Close");
    EXPECT_TRUE(closeDefault);
    EXPECT_EQ(font, "Courier New");

    TVm4DownloadBuffer& b = w->Vm4Buffer();
    b.Count = 2;
    b.Records[0] = Rec(5, 3, 2024, 8, 15, {3, 0, 12, 1});
    // Flags 1 puts '*' in the first column instead of a space; counts are right-aligned in
    // six-character columns, so 12345 keeps one leading space.
    b.Records[1] = Rec(5, 3, 2024, 8, 30, {12345, 99999, 0, 7}, 1);
    w->ShowRawData();
    EXPECT_EQ(lines, (std::vector<std::string>{heading, " 2024-03-05 08:15     3     0    12     1",
                                               "*2024-03-05 08:30 12345 99999     0     7"}));
    EXPECT_TRUE(headingBold);
    EXPECT_TRUE(recordsNormal);

    // A count beyond what the buffer holds lists the 576 records.
    b.Count = 5000;
    w->ShowRawData();
    EXPECT_EQ(lines.size(), 577u);
}

TEST_F(ZephAlarms, DataErrorDialogTextsAndResults)
{
    testutil::EnsureQApplication();
    // The dialog is created directly, without a main window, to check its texts and results.
    TDataErrDlg dlg;
    dlg.LabErrMessage->setText(QStringLiteral("Line 12: wrong date"));
    EXPECT_EQ(dlg.windowTitle().toStdString(), "ZIV file import error");
    EXPECT_EQ(dlg.BtnOK->text().toStdString(), "OK");
    EXPECT_EQ(dlg.BtnNotepad->text().toStdString(), "Show data file in Notepad");
    EXPECT_FALSE(dlg.ImgErr->pixmap().isNull());
    EXPECT_TRUE(dlg.property("Charset").isValid());
    dlg.BtnNotepad->click();
    // The Notepad button closes the dialog with mrYes, and OK closes it with mrOk.
    EXPECT_EQ(dlg.result(), mrYes);
    dlg.BtnOK->click();
    EXPECT_EQ(dlg.result(), mrOk);
}
