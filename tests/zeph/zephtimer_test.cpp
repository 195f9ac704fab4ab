// The main timer's schedules: next slots, fixed daily times and the opening window as tables
// worked out by hand, then the window's timer step driven second by second with a fixed
// clock, counting when each job started.
#include "zephtimer.h"

#include "Comserv.h"
#include "clock.h"
#include "qtapp.h"
#include "testutil.h"
#include "zephmain.h"

#include <QAction>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

using testutil::TempDir;

namespace {

// Thin wrapper over EncodeDateTime, with seconds and milliseconds left at zero unless given.
TDateTime At(int Y, int M, int D, int h, int n, int s = 0, int ms = 0)
{
    return EncodeDateTime(Y, M, D, h, n, s, ms);
}

// Saturday 12 December 2026.
TDateTime Today(int h, int n, int s = 0, int ms = 0)
{
    // Every table row and timer run is pinned to this one day, so expected texts differ from each
    // other only where a slot crosses midnight, a month or a year.
    return At(2026, 12, 12, h, n, s, ms);
}

// A time of day with no date part, the form HStart, HStop and the fixed-time settings take here.
TDateTime Hm(int h, int n)
{
    return EncodeTime(h, n, 0, 0);
}

// "dd/mm/yyyy hh:nn:ss.zzz", exact to the millisecond, or "never".
std::string Text(TDateTime Value)
{
    // ZephNever is recognised by its millisecond count, the same unit the rest of the text is
    // exact to.
    if (DateTimeMs(Value) == DateTimeMs(ZephNever))
        return "never";
    // Day first, then month and year, all zero-padded, e.g. Today(10, 15, 30) gives "12/12/2026
    // 10:15:30.000".
    int y, mo, d, h, n, s, ms;
    DecodeDate(Value, y, mo, d);
    DecodeTime(Value, h, n, s, ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d.%03d", d, mo, y, h, n, s, ms);
    return buf;
}

// One ComputeNextSlot row: N slots a day, Clamp asks for the last slot to fall at closing HStop,
// Now is the moment asked about, Expected the text Text() gives.
struct SlotCase {
    const char* Why;
    int N;
    bool Clamp;
    TDateTime HStop;
    TDateTime Now;
    const char* Expected;
};

// Slots split the day into N equal parts and fall 30 s after each boundary: with 96 the boundaries
// are quarter hours, so at 10:07 the 10:00:30 slot is past and 10:15:30 comes next. With 7, a part
// is 12342.857 s; at 04:00 the second boundary is next, 24685.714 s = 06:51:25.714, plus 30 s
// gives 06:51:55.714.
TEST(ZephSchedule, NextSlotTable)
{
    const TDateTime stop22 = Hm(22, 0);
    const SlotCase cases[] = {
        {"quarter in progress already past its 30 s", 96, false, stop22, Today(10, 7), "12/12/2026 10:15:30.000"},
        {"quarter in progress not yet at its 30 s", 96, false, stop22, Today(10, 0, 10), "12/12/2026 10:00:30.000"},
        {"exactly at the slot: the next one", 96, false, stop22, Today(10, 0, 30), "12/12/2026 10:15:30.000"},
        {"one millisecond before the slot", 24, false, stop22, Today(10, 0, 29, 999), "12/12/2026 10:00:30.000"},
        {"hourly, past the half minute", 24, false, stop22, Today(10, 0, 31), "12/12/2026 11:00:30.000"},
        {"every minute, late in the minute", 1440, false, stop22, Today(10, 7, 45), "12/12/2026 10:08:30.000"},
        {"every minute, early in the minute", 1440, false, stop22, Today(10, 7, 15), "12/12/2026 10:07:30.000"},
        {"last quarter of the day: after midnight", 96, false, stop22, Today(23, 50), "13/12/2026 00:00:30.000"},
        {"midnight itself", 96, false, stop22, Today(0, 0), "12/12/2026 00:00:30.000"},
        {"the year ends", 96, false, stop22, At(2026, 12, 31, 23, 59), "01/01/2027 00:00:30.000"},
        {"leap day ends", 24, false, stop22, At(2028, 2, 29, 23, 30), "01/03/2028 00:00:30.000"},
        {"seven slots: boundaries fall between milliseconds", 7, false, stop22, Today(4, 0),
         "12/12/2026 06:51:55.714"},
        {"clamped to closing time (hourly, closing 21:30)", 24, true, Hm(21, 30), Today(21, 10),
         "12/12/2026 21:30:30.000"},
        {"not clamped without the flag", 24, false, Hm(21, 30), Today(21, 10), "12/12/2026 22:00:30.000"},
        {"clamp gives the same last slot at 22:00", 96, true, stop22, Today(21, 45, 31), "12/12/2026 22:00:30.000"},
        {"after closing: no clamp", 96, true, stop22, Today(22, 0, 31), "12/12/2026 22:15:30.000"},
        {"regular slot before closing stays", 96, true, Hm(21, 50), Today(21, 40), "12/12/2026 21:45:30.000"},
        {"regular slot after closing 21:50", 96, true, Hm(21, 50), Today(21, 46), "12/12/2026 21:50:30.000"},
        {"next day's first slot is before closing", 96, true, Hm(23, 59), Today(23, 50), "13/12/2026 00:00:30.000"},
        {"no slots per day", 0, false, stop22, Today(10, 0), "never"},
        {"negative slots per day", -96, true, stop22, Today(10, 0), "never"},
    };
    // Why is printed on failure so the failing row can be found by its reason.
    for (const SlotCase& c : cases)
        EXPECT_EQ(Text(ComputeNextSlot(c.Now, c.N, c.Clamp, c.HStop)), c.Expected) << c.Why;
}

// A fixed time fires in the minute after it, so 19:00 gives 19:01:00; from 19:01 on, the next one
// is tomorrow's. 23:59:30 plus a minute crosses into the next day, and a setting with a date part
// (45000 + 19/24) is read for its time of day only.
TEST(ZephSchedule, NextFixedTimeTable)
{
    struct Case {
        const char* Why;
        TDateTime Now;
        TDateTime Time;
        const char* Expected;
    } cases[] = {
        {"before the time", Today(18, 0), Hm(19, 0), "12/12/2026 19:01:00.000"},
        {"a millisecond before the minute after", Today(19, 0, 59, 999), Hm(19, 0), "12/12/2026 19:01:00.000"},
        {"reached: tomorrow", Today(19, 1), Hm(19, 0), "13/12/2026 19:01:00.000"},
        {"late evening time crosses midnight", Today(23, 0), EncodeTime(23, 59, 30, 0), "13/12/2026 00:00:30.000"},
        {"end of February", At(2027, 2, 28, 20, 0), Hm(19, 0), "01/03/2027 19:01:00.000"},
        {"end of the year", At(2026, 12, 31, 20, 0), Hm(19, 0), "01/01/2027 19:01:00.000"},
        // The clocks go forward that night in much of Europe; the schedule counts days, not hours.
        {"daylight-saving night", At(2026, 3, 29, 3, 0), Hm(2, 30), "30/03/2026 02:31:00.000"},
        {"date part of the setting ignored", Today(8, 0), 45000.0 + 19.0 / 24, "12/12/2026 19:01:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(ComputeNextFixedTime(c.Now, c.Time)), c.Expected) << c.Why;
}

// The rows show a window open strictly after Start and until just before Stop plus five minutes:
// 08:00:00.000 is out, 08:00:00.001 in, 22:04:59.999 in, 22:05 out.
TEST(ZephSchedule, OpeningWindowTable)
{
    struct Case {
        TDateTime Now, Start, Stop;
        bool In;
    } cases[] = {
        {Today(8, 0), Hm(8, 0), Hm(22, 0), false},
        {Today(8, 0, 0, 1), Hm(8, 0), Hm(22, 0), true},
        {Today(21, 0), Hm(8, 0), Hm(22, 0), true},
        {Today(22, 4, 59, 999), Hm(8, 0), Hm(22, 0), true},
        {Today(22, 5), Hm(8, 0), Hm(22, 0), false},
        {Today(3, 0), Hm(8, 0), Hm(22, 0), false},
        // Opening at or after closing plus five minutes: no window at all.
        {Today(22, 5, 30), Hm(22, 6), Hm(22, 0), false},
        {Today(22, 6, 30), Hm(22, 6), Hm(22, 0), false},
        {Today(22, 5, 30), Hm(22, 5), Hm(22, 0), false},
    };
    // The moment asked about is printed, since rows carry no reason text.
    for (const Case& c : cases)
        EXPECT_EQ(InOpeningWindow(c.Now, c.Start, c.Stop), c.In) << Text(c.Now);
}

// The window with jobs that record when they ran.
class TTimerScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::StartScheduler;
    using TZEPHMainScreen::TmrMainTimer;

    // Each job's start time as Text(Now()), one entry for each time the timer ran it.
    std::vector<std::string> Ziv, Batch, Send;
    // The acquisition action's data at each start, which is where the timer leaves its tag.
    std::vector<int> Tags;
    // Makes the acquisition throw after recording itself, to check the timer step copes.
    bool ZivThrows = false;

protected:
    // Replaces the real acquisition, so no box or folder is touched.
    void AcZivExecute() override
    {
        Ziv.push_back(Text(Now()));
        Tags.push_back(AcZiv->data().toInt());
        // The start is recorded before throwing, so a failed acquisition still counts as run.
        if (ZivThrows)
            throw std::runtime_error("box unreachable");
    }
    void AcCrBatchExecute() override { Batch.push_back(Text(Now())); }
    void AcCtrSendExecute() override { Send.push_back(Text(Now())); }
};

// Drives TTimerScreen's timer step directly under a fixed clock, with the current and program
// folders inside a temporary folder.
class ZephTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        // The current folder is the temporary one, so the program's log (zephlog.txt) lands where
        // the tests read it.
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.str());
        w = std::make_unique<TTimerScreen>(std::vector<std::string>{});
        // A disabled acquisition action is not run by the timer, as
        // DisabledActionDoesNothingButTheTimeMovesOn shows.
        w->AcZiv->setEnabled(true);
        // Defaults: open 08:00 to 22:00, 96 slots a day (quarter hours), folder mode.
        w->HStart = Hm(8, 0);
        w->HStop = Hm(22, 0);
        w->ZivItrFreq = 96;
        w->DataRetrieveMode = TDataRetrieveMode::sdmFiles;
        // A batch command is set so the batch action can run; BatchActionDisabledWithoutCommand
        // clears it.
        w->SetCrBatch("C:\\Caisse\\export.bat");
    }
    void TearDown() override
    {
        // The window goes before the current and program folders are put back.
        w.reset();
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
    }

    // One timer step a second from From to To (both included).
    void Run(TDateTime From, TDateTime To)
    {
        // One step per whole second, counted in milliseconds so no rounding drifts across two days
        // of steps; From equal to To gives exactly one step.
        for (std::int64_t ms = DateTimeMs(From); ms <= DateTimeMs(To); ms += 1000) {
            // The clock takes a day fraction: 43200000 ms is 0.5 of a day.
            clock.Set(static_cast<double>(ms) / MSecsPerDay);
            // The timer handler is called directly; the QTimer itself never fires in these tests.
            w->TmrMainTimer();
        }
    }
    // The clock is set first because StartScheduler works out the next times from Now.
    void StartAt(TDateTime Now)
    {
        clock.Set(Now);
        w->StartScheduler();
    }

    TempDir dir;
    ScopedFixedClock clock{Today(7, 0)};
    std::unique_ptr<TTimerScreen> w;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

// Quarter-hour acquisitions from HStart to the last one at closing, as listed by hand: the
// first step after opening finds the 07:00:30 slot overdue, the 08:00:30 slot follows.
std::vector<std::string> QuarterHourDay(const char* Date)
{
    // Each slot runs at the step one second after it, at :31. q counts quarter hours: 33 is 08:15,
    // 88 is 22:00, the closing slot, so a day lists 2 + 56 = 58 acquisitions.
    std::vector<std::string> v = {std::string(Date) + " 08:00:01.000", std::string(Date) + " 08:00:31.000"};
    for (int q = 8 * 4 + 1; q <= 22 * 4; ++q) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %02d:%02d:31.000", Date, q / 4, q % 4 * 15);
        v.push_back(buf);
    }
    return v;
}

// Hourly at 21:10 with closing 22:00: the acquisition and the synchronised central send share
// 22:00:30, while the 19:00 batch, already past, moves to tomorrow.
TEST_F(ZephTimer, StartSchedulerComputesTheThreeTimesAndStartsTheTimer)
{
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->CRMode = TCRMode::crBatchTime;
    w->CRExactTime = Hm(19, 0);
    w->CSMode = TCSMode::csSync;
    w->ZivItrFreq = 24;
    StartAt(Today(21, 10));
    EXPECT_EQ(Text(w->NextZivAt), "12/12/2026 22:00:30.000"); // clamped to 22:00 + 30 s
    EXPECT_EQ(Text(w->NextCrBatchAt), "13/12/2026 19:01:00.000");
    EXPECT_EQ(Text(w->NextCentralSendAt), "12/12/2026 22:00:30.000");
    EXPECT_TRUE(w->TmrMain->isActive());
    EXPECT_EQ(w->TmrMain->interval(), 1000);
    // Stopped so the real timer cannot fire after the test.
    w->TmrMain->stop();
}

// From 07:00 on the 12th to noon on the 13th: a day and a half of quarter-hour slots.
TEST_F(ZephTimer, QuarterHourAcquisitionsOverTwoDaysEachOnce)
{
    StartAt(Today(7, 0));
    Run(Today(7, 0), At(2026, 12, 13, 12, 0));
    std::vector<std::string> expected = QuarterHourDay("12/12/2026");
    for (const std::string& s : QuarterHourDay("13/12/2026"))
        if (s <= "13/12/2026 12:00:00")
            expected.push_back(s);
    EXPECT_EQ(w->Ziv, expected);
    // Timer-run acquisitions with hourly or quarter-hour slots carry the tag; it is reset.
    EXPECT_EQ(w->Tags, std::vector<int>(expected.size(), 1));
    EXPECT_EQ(w->AcZiv->data().toInt(), 0);
    // Folder mode: never the cash-register batch or the central send.
    EXPECT_TRUE(w->Batch.empty());
    EXPECT_TRUE(w->Send.empty());
}

// NextZivAt is set back so the first step runs it; after the 22:00:31 closing slot nothing runs
// overnight until 08:00:01.
TEST_F(ZephTimer, ClosingSlotRunsThenTheNextMorning)
{
    StartAt(Today(21, 45, 31));
    w->NextZivAt = Today(21, 45, 30);
    Run(Today(21, 45, 31), At(2026, 12, 13, 8, 0, 5));
    EXPECT_EQ(w->Ziv, (std::vector<std::string>{"12/12/2026 21:45:31.000", "12/12/2026 22:00:31.000",
                                                "13/12/2026 08:00:01.000"}));
}

// With 1440 slots (every minute) the timer leaves no tag, unlike the hourly and quarter-hour
// cases.
TEST_F(ZephTimer, EveryMinuteCarriesNoTag)
{
    w->ZivItrFreq = 1440;
    StartAt(Today(10, 0));
    Run(Today(10, 0), Today(10, 3));
    EXPECT_EQ(w->Ziv, (std::vector<std::string>{"12/12/2026 10:00:31.000", "12/12/2026 10:01:31.000",
                                                "12/12/2026 10:02:31.000"}));
    EXPECT_EQ(w->Tags, (std::vector<int>{0, 0, 0}));
}

// Disabled: nothing runs, yet the next slot still moves from 10:00:30 to 10:15:30.
TEST_F(ZephTimer, DisabledActionDoesNothingButTheTimeMovesOn)
{
    w->AcZiv->setEnabled(false);
    StartAt(Today(10, 0));
    Run(Today(10, 0), Today(10, 1));
    EXPECT_TRUE(w->Ziv.empty());
    EXPECT_EQ(Text(w->NextZivAt), "12/12/2026 10:15:30.000");
}

// One step at 10:00:31: the throwing acquisition is logged as an exception, its tag cleared, its
// slot advanced, and the synchronised batch still runs in the same second.
TEST_F(ZephTimer, FailingAcquisitionResetsTheTagAndTheOtherJobsGoOn)
{
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->CRMode = TCRMode::crBatchSync;
    w->ZivThrows = true;
    StartAt(Today(10, 0));
    Run(Today(10, 0, 31), Today(10, 0, 31));
    EXPECT_EQ(w->Ziv.size(), 1u);
    EXPECT_EQ(w->AcZiv->data().toInt(), 0);
    EXPECT_EQ(Text(w->NextZivAt), "12/12/2026 10:15:30.000");
    EXPECT_EQ(w->Batch, (std::vector<std::string>{"12/12/2026 10:00:31.000"}));
    EXPECT_NE(testutil::readFile(dir.file("zephlog.txt")).find("ZEPH exception: box unreachable"),
              std::string::npos);
}

// With closing at 18:00, the 19:00 batch still runs at 19:01:01 on both days and next aims at the
// 14th.
TEST_F(ZephTimer, BatchAtFixedTimeWhateverTheOpeningHours)
{
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->ZivItrOnHour = false;
    w->CRMode = TCRMode::crBatchTime;
    w->CRExactTime = Hm(19, 0);
    w->HStop = Hm(18, 0);
    StartAt(Today(7, 0));
    Run(Today(7, 0), At(2026, 12, 13, 19, 1, 1));
    EXPECT_EQ(w->Batch, (std::vector<std::string>{"12/12/2026 19:01:01.000", "13/12/2026 19:01:01.000"}));
    EXPECT_EQ(Text(w->NextCrBatchAt), "14/12/2026 19:01:00.000");
    // Acquisitions by the timer are off in box mode without ZivItrOnHour.
    EXPECT_TRUE(w->Ziv.empty());
}

// Each mode starts at 21:30:31 with the batch made due; the synchronised one follows the quarter
// hours up to 22:00:31, the hourly one only the first and the 22:00 one.
TEST_F(ZephTimer, BatchWithTheDownloadsOrHourlyInsideTheWindow)
{
    struct Case {
        TCRMode Mode;
        std::vector<std::string> Batch;
    } cases[] = {
        {TCRMode::crBatchSync, {"12/12/2026 21:30:31.000", "12/12/2026 21:45:31.000", "12/12/2026 22:00:31.000"}},
        {TCRMode::crBatchHour, {"12/12/2026 21:30:31.000", "12/12/2026 22:00:31.000"}},
        // These modes keep the time moving but run no batch.
        {TCRMode::crInternal, {}},
        {TCRMode::crLocalOnly, {}},
        {TCRMode::crExternal, {}},
    };
    for (const Case& c : cases) {
        w->Batch.clear();
        w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
        w->CRMode = c.Mode;
        StartAt(Today(21, 30, 31));
        w->NextCrBatchAt = Today(21, 30, 30);
        Run(Today(21, 30, 31), Today(23, 0));
        EXPECT_EQ(w->Batch, c.Batch) << int(c.Mode);
    }
    // The last case run leaves the next batch time at never.
    EXPECT_EQ(Text(w->NextCrBatchAt), "never"); // crExternal
}

// With no command no batch runs, though the hourly batch time still moves on to 12:00:30.
TEST_F(ZephTimer, BatchActionDisabledWithoutCommand)
{
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->CRMode = TCRMode::crBatchHour;
    w->SetCrBatch("");
    StartAt(Today(10, 0));
    Run(Today(10, 0), Today(11, 1));
    EXPECT_TRUE(w->Batch.empty());
    EXPECT_EQ(Text(w->NextCrBatchAt), "12/12/2026 12:00:30.000");
}

// csNever never sends; csSync follows the hourly acquisitions up to the 22:00:31 one; csTime at
// 22:15 sends once at 22:16:01 and next aims at 22:16:00 tomorrow.
TEST_F(ZephTimer, CentralSendByMode)
{
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->ZivItrFreq = 24;

    w->CSMode = TCSMode::csNever;
    StartAt(Today(7, 0));
    Run(Today(7, 0), At(2026, 12, 13, 7, 0));
    EXPECT_TRUE(w->Send.empty());
    EXPECT_EQ(Text(w->NextCentralSendAt), "never");

    w->CSMode = TCSMode::csSync;
    StartAt(Today(19, 0));
    Run(Today(19, 0), Today(23, 59, 59));
    EXPECT_EQ(w->Send, (std::vector<std::string>{"12/12/2026 19:00:31.000", "12/12/2026 20:00:31.000",
                                                 "12/12/2026 21:00:31.000", "12/12/2026 22:00:31.000"}));

    w->Send.clear();
    w->CSMode = TCSMode::csTime;
    w->CSExcatTime = EncodeTime(22, 15, 0, 0);
    StartAt(Today(7, 0));
    Run(Today(7, 0), At(2026, 12, 13, 7, 0));
    EXPECT_EQ(w->Send, (std::vector<std::string>{"12/12/2026 22:16:01.000"}));
    EXPECT_EQ(Text(w->NextCentralSendAt), "13/12/2026 22:16:00.000");
}

// Batch and send are set to 12:00 yet stay silent in these modes; only the 12:00:30 acquisition
// falls inside 11:50 to 12:10.
TEST_F(ZephTimer, FolderAndDatabaseModesRunOnlyTheAcquisition)
{
    for (TDataRetrieveMode mode : {TDataRetrieveMode::sdmFiles, TDataRetrieveMode::sdmDatabase}) {
        w->Ziv.clear();
        w->DataRetrieveMode = mode;
        w->ZivItrOnHour = false; // not asked in these modes
        w->CRMode = TCRMode::crBatchTime;
        w->CRExactTime = Hm(12, 0);
        w->CSMode = TCSMode::csTime;
        w->CSExcatTime = Hm(12, 0);
        StartAt(Today(11, 50));
        Run(Today(11, 50), Today(12, 10));
        EXPECT_EQ(w->Ziv, (std::vector<std::string>{"12/12/2026 12:00:31.000"}));
        EXPECT_TRUE(w->Batch.empty());
        EXPECT_TRUE(w->Send.empty());
    }
}

// Opening at 22:05 with closing at 22:00 leaves no window at all, so a whole day passes with no
// acquisition.
TEST_F(ZephTimer, NoWindowNoScheduledAcquisition)
{
    w->HStart = EncodeTime(22, 5, 0, 0);
    StartAt(Today(0, 0));
    Run(Today(0, 0), At(2026, 12, 13, 0, 0));
    EXPECT_TRUE(w->Ziv.empty());
}

} // namespace
