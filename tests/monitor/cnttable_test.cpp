// Channel tables (growth of raw counts into minute totals, the rate limit, spreading over
// minutes, the day change) and the counting table built from the device file.
#include "cnttable.h"
#include "Comserv.h"
#include "clock.h"
#include "datetime.h"
#include "testutil.h"
#include "vm4sim.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Every time in these tests falls on one fixed day, so minute numbers and day changes come only
// from the hour, minute and dayOffset given to At.
constexpr int kYear = 2026, kMonth = 3, kDay = 10;

TDateTime At(int h, int m, int s, int ms = 0, int dayOffset = 0)
{
    // A TDateTime counts days, with the time of day as the fraction, so adding dayOffset whole
    // days keeps the clock time and moves to a later day. For example, dayOffset 1 is the next
    // day.
    return EncodeDateTime(kYear, kMonth, kDay, h, m, s, ms) + dayOffset;
}

// The minutes that hold something, as minute -> passages.
std::map<int, int> Filled(const TChannelTable& t)
{
    // Only minutes with a non-zero total go into the map, so each expected map lists just the
    // filled minutes, and an empty map means no passage was counted.
    std::map<int, int> out;
    for (int i = 0; i < MinsPerDay; ++i)
        if (t.Minutes[static_cast<std::size_t>(i)] != 0)
            out[i] = t.Minutes[static_cast<std::size_t>(i)];
    return out;
}

// Builds an enabled channel with the given index and name; every other field keeps its default.
TCountingChannel Channel(int index, const std::string& name = "Porte 0")
{
    TCountingChannel c;
    c.Index = index;
    c.Name = name;
    c.Enabled = true;
    return c;
}

// A raw counter reading and the time it was taken.
struct Record {
    int Count;
    int H, M, S, Ms;
    // A DayOffset of 1 dates the reading on the following day, which is how the cases cross
    // midnight.
    int DayOffset = 0;
};

struct AddCountCase {
    const char* Name;
    std::vector<Record> Records;
    std::map<int, int> Minutes; // expected totals
    // Set when the growth outruns MaxRate passages per second. For example, 0 to 120 in 30 s is 4
    // per second and is logged, while 0 to 60 in 30 s is exactly 2 per second and is kept.
    bool RateLogged = false;
};

// Google Test calls this overload to show a parameter, so a failure names the case instead of
// dumping its bytes.
void PrintTo(const AddCountCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AddCount : public ::testing::TestWithParam<AddCountCase> {
protected:
    testutil::TempDir dir_;
};

TEST_P(AddCount, MinuteTotals)
{
    const AddCountCase& c = GetParam();
    // Moving into a fresh temporary folder per case keeps one case's debug.txt from leaking into
    // the next case's log check.
    testutil::ChangeDir cd(dir_.path()); // the debug log lands here
    // Index 6 is the number the rate message must name on the last check.
    TChannelTable t(Channel(6));
    for (const Record& r : c.Records)
        t.AddCount(r.Count, At(r.H, r.M, r.S, r.Ms, r.DayOffset));

    EXPECT_EQ(Filled(t), c.Minutes);
    // The day total must equal the sum of the minute totals, including the cases where growth was
    // dropped.
    std::int64_t sum = 0;
    for (const auto& [minute, n] : c.Minutes)
        sum += n;
    EXPECT_EQ(t.DayTotal(), sum);

    // Every case has at least one record, so back() is defined.
    const Record& last = c.Records.back();
    // Whatever happened to the growth, whether dropped, falling or at the same time, the last
    // reading becomes the new base and the channel's count and change time.
    EXPECT_EQ(t.Channel.Count, last.Count);
    EXPECT_EQ(t.LastCount, last.Count);
    EXPECT_DOUBLE_EQ(t.LastTime, At(last.H, last.M, last.S, last.Ms, last.DayOffset));
    EXPECT_DOUBLE_EQ(t.Channel.LastChange, t.LastTime);

    // With nothing logged, debug.txt may not exist, and the search then runs on an empty log.
    const std::string log = std::filesystem::exists(dir_.file("debug.txt")) ? testutil::readFile(dir_.file("debug.txt")) : "";
    EXPECT_EQ(log.find("cnt rate exceeded: channel 6") != std::string::npos, c.RateLogged) << log;
}

// Minute 600 is 10:00; expected totals worked out by hand from the time stamps.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddCount,
    ::testing::Values(
        AddCountCase{"FirstRecordOnlySetsTheBase", {{1000, 10, 0, 0, 0}}, {}},
        AddCountCase{"GrowthWithinAMinuteGoesToTheMinuteOfTimePlusOneSecond",
                     {{10, 10, 0, 20, 0}, {13, 10, 0, 59, 500}}, {{601, 3}}},
        AddCountCase{"GrowthWithinAMinute", {{10, 10, 0, 0, 0}, {11, 10, 0, 30, 0}}, {{600, 1}}},
        AddCountCase{"FourPerSecondIsDroppedAndLogged", {{0, 10, 0, 0, 0}, {120, 10, 0, 30, 0}}, {}, true},
        AddCountCase{"TwoPerSecondIsTheLimitAndKept", {{0, 10, 0, 0, 0}, {60, 10, 0, 30, 0}}, {{600, 60}}},
        AddCountCase{"DroppedGrowthStillMovesTheBase",
                     {{0, 10, 0, 0, 0}, {120, 10, 0, 30, 0}, {121, 10, 0, 50, 0}}, {{600, 1}}, true},
        AddCountCase{"FallingCountAddsNothingAndBecomesTheBase",
                     {{5000, 10, 0, 0, 0}, {3, 10, 0, 30, 0}, {5, 10, 0, 50, 0}}, {{600, 2}}},
        AddCountCase{"SameTimeAddsNothing", {{4, 10, 0, 0, 0}, {9, 10, 0, 0, 0}}, {}},
        AddCountCase{"SpreadOverFourMinutes", {{0, 10, 0, 30, 0}, {10, 10, 3, 30, 0}},
                     {{600, 2}, {601, 3}, {602, 3}, {603, 2}}},
        AddCountCase{"AdjacentMinutesHandOutEveryPassage", {{0, 10, 0, 15, 0}, {3, 10, 1, 45, 0}},
                     {{600, 2}, {601, 1}}},
        AddCountCase{"AdjacentMinutesLoseNoPassage", {{0, 10, 0, 15, 0}, {1, 10, 1, 45, 0}}, {{601, 1}}},
        AddCountCase{"AdjacentMinutesUnevenParts", {{0, 10, 0, 30, 0}, {7, 10, 1, 40, 0}}, {{600, 3}, {601, 4}}},
        AddCountCase{"LastHalfSecondOfTheDayCountsInMinute1439",
                     {{0, 23, 59, 30, 0}, {1, 23, 59, 59, 500}}, {{1439, 1}}},
        AddCountCase{"GrowthAcrossMidnightIsDropped",
                     {{0, 23, 59, 30, 0}, {1, 0, 0, 20, 0, 1}, {2, 0, 0, 50, 0, 1}}, {{0, 1}}},
        AddCountCase{"ANewDayStartsWithEmptyTotals",
                     {{0, 10, 0, 0, 0}, {1, 10, 0, 30, 0}, {2, 10, 0, 10, 0, 1}, {3, 10, 0, 40, 0, 1}},
                     {{600, 1}}}),
    [](const ::testing::TestParamInfo<AddCountCase>& info) { return std::string(info.param.Name); });

struct SpreadCase {
    const char* Name;
    int N;
    // Only the times of From and To are read here.
    Record From, To; // counts unused
    std::map<int, int> Minutes;
};

void PrintTo(const SpreadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Spread : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(Spread, Parts)
{
    const SpreadCase& c = GetParam();
    TChannelTable t(Channel(0));
    // Spread is called on a fresh table, so the filled minutes are exactly what this one call
    // handed out.
    t.Spread(c.N, At(c.From.H, c.From.M, c.From.S, c.From.Ms), At(c.To.H, c.To.M, c.To.S, c.To.Ms));
    EXPECT_EQ(Filled(t), c.Minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Spread,
    ::testing::Values(
        // 600.5 to 603.5: round(10 x 0.5 / 3) = 2 to each end, 6 in turn to 601 and 602.
        SpreadCase{"BothEndsAndTheMinutesBetween", 10, {0, 10, 0, 30, 0}, {0, 10, 3, 30, 0},
                   {{600, 2}, {601, 3}, {602, 3}, {603, 2}}},
        // Whole minutes: no share for either end, 7 in turn over 601..604.
        SpreadCase{"WholeMinutesGoBetween", 7, {0, 10, 0, 0, 0}, {0, 10, 5, 0, 0},
                   {{601, 2}, {602, 2}, {603, 2}, {604, 1}}},
        // Halves of 1.5 both round to 2: the last minute gets what is left.
        SpreadCase{"SharesRoundedUpNeverExceedTheCount", 3, {0, 10, 0, 15, 0}, {0, 10, 1, 45, 0},
                   {{600, 2}, {601, 1}}},
        SpreadCase{"SharesRoundedDownLeaveNothingBehind", 1, {0, 10, 0, 15, 0}, {0, 10, 1, 45, 0}, {{601, 1}}},
        SpreadCase{"NothingToHandOut", 0, {0, 10, 0, 15, 0}, {0, 10, 4, 45, 0}, {}}),
    [](const ::testing::TestParamInfo<SpreadCase>& info) { return std::string(info.param.Name); });

TEST(SpreadProperty, PartsAddUpToTheCountAndStayInTheSpan)
{
    // A fixed seed makes every run draw the same 2000 spans.
    std::mt19937 rng(20261210);
    std::uniform_int_distribution<int> count(0, 3000);
    // Starts stop 61000 ms before the day's end, so the length range below, 60001 ms up to the
    // day's last millisecond, is never empty. For example, at the latest start its upper bound is
    // 60999.
    std::uniform_int_distribution<std::int64_t> start(0, MSecsPerDay - 61000);
    for (int round = 0; round < 2000; ++round) {
        const std::int64_t ms0 = start(rng);
        std::uniform_int_distribution<std::int64_t> length(60001, MSecsPerDay - 1 - ms0);
        // Every span is longer than one minute and ends inside the day, so i1 is at least i0 + 1.
        const std::int64_t ms1 = ms0 + length(rng);
        const int n = count(rng);
        const TDateTime day = EncodeDate(kYear, kMonth, kDay);
        TChannelTable t(Channel(0));
        t.Spread(n, day + double(ms0) / MSecsPerDay, day + double(ms1) / MSecsPerDay);

        // The end minutes here are plain ms / 60000 with no added second, and nothing may land
        // outside i0..i1.
        const int i0 = static_cast<int>(ms0 / 60000), i1 = static_cast<int>(ms1 / 60000);
        std::int64_t sum = 0;
        // Low starts at n and high at 0, so with no minute strictly between the ends the evenness
        // check below is skipped.
        int low = n, high = 0;
        for (int i = 0; i < MinsPerDay; ++i) {
            const int v = t.Minutes[static_cast<std::size_t>(i)];
            ASSERT_GE(v, 0);
            if (i < i0 || i > i1) {
                ASSERT_EQ(v, 0) << "minute " << i << " outside " << i0 << ".." << i1;
            }
            if (i > i0 && i < i1) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
            sum += v;
        }
        // Rounding the end shares must neither lose nor add a passage.
        ASSERT_EQ(sum, n) << "from " << ms0 << " to " << ms1;
        if (i1 - i0 > 1) {
            // The inner minutes take turns, so they differ by at most one passage.
            ASSERT_LE(high - low, 1) << "the minutes between share evenly";
        }
    }
}

TEST(MinuteOf, TimeOfDayPlusOneSecond)
{
    const struct {
        int H, M, S, Ms, Minute;
    } cases[] = {
        {0, 0, 0, 0, 0},         {0, 0, 58, 999, 0},   {0, 0, 59, 0, 1},    {10, 0, 59, 500, 601},
        {12, 34, 0, 0, 754},     {23, 59, 58, 0, 1439}, {23, 59, 59, 500, 1439}, {23, 59, 59, 999, 1439},
    };
    // One second is added before the minute is taken. For example, 00:00:58.999 becomes 59.999 s
    // and stays in minute 0, while 00:00:59 reaches minute 1. The day's last second still maps to
    // 1439 rather than past midnight.
    for (const auto& c : cases)
        EXPECT_EQ(TChannelTable::MinuteOf(At(c.H, c.M, c.S, c.Ms)), c.Minute) << c.H << ":" << c.M << ":" << c.S << "." << c.Ms;
}

TEST(ChannelTable, ResetForgetsBaseAndTotals)
{
    TChannelTable t(Channel(3, "Porte 1"));
    // A LastTime of -1 means there is no base yet, so the first reading only sets one.
    EXPECT_EQ(t.MaxRate, 2);
    EXPECT_EQ(t.LastTime, -1);
    t.AddCount(10, At(10, 0, 0));
    t.AddCount(12, At(10, 0, 30));
    // 10 to 12 over 30 s is 2 passages, well under the rate limit.
    ASSERT_EQ(t.DayTotal(), 2);
    t.Reset();
    EXPECT_EQ(t.DayTotal(), 0);
    EXPECT_EQ(t.LastTime, -1);
    EXPECT_EQ(t.LastCount, 0);
    // Counts 20 against the old base of 12 would add 8, but after Reset there is no base.
    t.AddCount(20, At(10, 0, 40)); // only the base again
    EXPECT_EQ(t.DayTotal(), 0);
    // Reset clears only counting state and keeps the channel's identity.
    EXPECT_EQ(t.Channel.Name, "Porte 1");
    EXPECT_EQ(t.Channel.Index, 3);
}

// ---------------------------------------------------------------------------------------------
// The counting table over the device file

class CountingTable : public ::testing::Test {
protected:
    // Sources loaded from the device file take this temporary folder as their Folder, as checked
    // in TwoDevicesInFileOrder.
    CountingTable() { SetProgramFolderForTesting(dir_.str()); }
    ~CountingTable() override { SetProgramFolderForTesting(GetProgramFolder()); }
    std::string DeviceFile() const { return dir_.file("vamo_device.ini"); }
    // The cast to a reference throws std::bad_cast if the source is not a TZivSource.
    static TZivSource& Ziv(TCountingTable& t, int i) { return dynamic_cast<TZivSource&>(*t.Source(i)); }
    // A count as the polling thread stores it, at the clock's time.
    static void Count(TZivSource& s, int channel, int value)
    {
        // The lock is held as the polling thread would hold it, so the stored count and its change
        // flag are set together.
        std::lock_guard lock(s.LogLock);
        s.SetCount(channel, value);
    }

    // dir_ is declared before cd_, so it is built first and cd_ can move into its path; swapping
    // the two would use a folder that does not exist yet.
    testutil::TempDir dir_;
    testutil::ChangeDir cd_{dir_.path()};
};

TEST_F(CountingTable, NoDevicesGiveNoSourceAndNoTable)
{
    // The three cases are a missing file, a zero count and a negative count.
    for (const char* text : {"", "[CountingDevices]\r\nNumDevices=0\r\n", "[CountingDevices]\r\nNumDevices=-3\r\n"}) {
        TCountingTable t;
        // For the empty text no file is written, so the first pass loads from a file that is not
        // there.
        if (*text)
            testutil::writeFile(DeviceFile(), text);
        t.LoadDevices(DeviceFile());
        EXPECT_EQ(t.SourceCount(), 0) << text;
        EXPECT_EQ(t.TableCount(), 0) << text;
        EXPECT_EQ(t.Source(0), nullptr);
        // Running becomes true even with no source to start, and polling an empty table does
        // nothing.
        t.SetRunning(true); // nothing to start
        t.PollSources();
        EXPECT_TRUE(t.Running);
    }
}

TEST_F(CountingTable, TwoDevicesInFileOrder)
{
    testutil::writeFile(DeviceFile(),
                        "[CountingDevices]\r\nNumDevices=2\r\n"
                        "[Device0]\r\nSourceType=ZIV\r\nLoopTime=300\r\nSerialPort=COM7\r\nZivSubType=ZIV8\r\n"
                        "00_Enabled=1\r\n00_Name=Porte 0\r\n01_Enabled=1\r\n01_Name=Porte 0\r\n01_Enters=0\r\n"
                        "[Device1]\r\nSerialPort=USB1\r\n05_Enabled=1\r\n05_Name=Quai\r\n05_Type=\r\n");
    TCountingTable t;
    // The flag is set before loading because each source copies it when it is made.
    t.LogTransactions = true;
    t.LoadDevices(DeviceFile());
    ASSERT_EQ(t.SourceCount(), 2);
    EXPECT_EQ(Ziv(t, 0).PortName, "COM7");
    EXPECT_EQ(Ziv(t, 0).SubType, "ZIV8");
    EXPECT_EQ(Ziv(t, 0).LoopTime, 300);
    EXPECT_EQ(Ziv(t, 1).PortName, "USB1");
    // Device1 gives only its port, so its sub-type and loop time fall back to VM4 and 500.
    EXPECT_EQ(Ziv(t, 1).SubType, "VM4");
    EXPECT_EQ(Ziv(t, 1).LoopTime, 500);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t.Source(i)->Folder, dir_.str() + "/");
        EXPECT_TRUE(t.Source(i)->LogTransactions);
    }

    // One table per enabled channel, in device then channel order: both channels of Device0, then
    // channel 5 of Device1.
    ASSERT_EQ(t.TableCount(), 3);
    const struct {
        int Index;
        const char* Name;
        bool Enters;
    } expected[] = {{0, "Porte 0", true}, {1, "Porte 0", false}, {5, "Quai", true}};
    for (int i = 0; i < 3; ++i) {
        const TCountingChannel c = t.TableChannel(i);
        EXPECT_EQ(c.Index, expected[i].Index);
        EXPECT_EQ(c.Name, expected[i].Name);
        // Enters defaults to true; only the explicit 01_Enters=0 clears it.
        EXPECT_EQ(c.Enters, expected[i].Enters);
        EXPECT_EQ(t.DayTotal(i), 0);
    }
    EXPECT_EQ(t.TableChannel(2).Type, 'D') << "an empty type keeps a one-character type";

    // A second load replaces everything.
    testutil::writeFile(DeviceFile(), "[CountingDevices]\r\nNumDevices=1\r\n[Device0]\r\nSerialPort=COM2\r\n");
    // The new file has one device with no enabled channel, so one source remains and every old
    // table is gone.
    t.LoadDevices(DeviceFile());
    EXPECT_EQ(t.SourceCount(), 1);
    EXPECT_EQ(t.TableCount(), 0);
}

TEST_F(CountingTable, PollSourcesFeedsTheMatchingTable)
{
    testutil::writeFile(DeviceFile(), "[CountingDevices]\r\nNumDevices=1\r\n[Device0]\r\nSerialPort=COM2\r\n"
                                      "00_Enabled=1\r\n01_Enabled=1\r\n");
    ScopedFixedClock clock(At(10, 0, 0));
    TCountingTable t;
    t.LoadDevices(DeviceFile());
    ASSERT_EQ(t.TableCount(), 2);
    TZivSource& s = Ziv(t, 0);

    // The first poll only sets each table's base from these counts.
    Count(s, 0, 100);
    Count(s, 1, 40);
    t.PollSources();
    // Polling takes the stored changes, so the source's change flag is cleared.
    EXPECT_FALSE(s.LockedHasChanges());
    EXPECT_EQ(t.TableChannel(0).Count, 100);
    EXPECT_EQ(t.TableChannel(1).Count, 40);
    EXPECT_EQ(t.DayTotal(0), 0);

    clock.Set(At(10, 0, 30));
    Count(s, 0, 103);
    t.PollSources();
    // 100 to 103 in 30 s gives 3 passages, stamped 10:00:30; with the added second that is still
    // minute 600.
    EXPECT_EQ(t.DayTotal(0), 3);
    EXPECT_EQ(t.DayTotal(1), 0);
    EXPECT_EQ(t.Tables[0]->Minutes[600], 3);

    t.ResetDay();
    EXPECT_EQ(t.DayTotal(0), 0);
    clock.Set(At(10, 0, 50));
    Count(s, 0, 105);
    t.PollSources();
    // 103 to 105 would add 2, but ResetDay removed the base.
    EXPECT_EQ(t.DayTotal(0), 0) << "after a reset the first record only sets the base";
}

TEST_F(CountingTable, TwoDevicesWithTheSameDoorNamesKeepTheirOwnTotals)
{
    // Both devices have channel 0 enabled under its default name "Porte1".
    testutil::writeFile(DeviceFile(), "[CountingDevices]\r\nNumDevices=2\r\n"
                                      "[Device0]\r\nSerialPort=COM2\r\n00_Enabled=1\r\n"
                                      "[Device1]\r\nSerialPort=COM3\r\n00_Enabled=1\r\n");
    ScopedFixedClock clock(At(10, 0, 0));
    TCountingTable t;
    t.LoadDevices(DeviceFile());
    ASSERT_EQ(t.TableCount(), 2);
    // The shared name does not merge the two channels, because each table is fed from its own
    // source.
    ASSERT_EQ(t.TableChannel(0).Name, t.TableChannel(1).Name);
    TZivSource& first = Ziv(t, 0);
    TZivSource& second = Ziv(t, 1);

    Count(first, 0, 100);
    Count(second, 0, 7);
    t.PollSources();
    clock.Set(At(10, 0, 30));
    Count(first, 0, 101);
    Count(second, 0, 10);
    t.PollSources();

    EXPECT_EQ(t.TableChannel(0).Count, 101);
    EXPECT_EQ(t.TableChannel(1).Count, 10);
    EXPECT_EQ(t.DayTotal(0), 1);
    // Each table grows from its own base: 100 to 101 is 1, and 7 to 10 is 3.
    EXPECT_EQ(t.DayTotal(1), 3);
}

TEST_F(CountingTable, TotalsBelongToToday)
{
    testutil::writeFile(DeviceFile(), "[CountingDevices]\r\nNumDevices=1\r\n[Device0]\r\nSerialPort=COM2\r\n00_Enabled=1\r\n");
    ScopedFixedClock clock(At(18, 0, 0));
    TCountingTable t;
    t.LoadDevices(DeviceFile());
    TZivSource& s = Ziv(t, 0);
    Count(s, 0, 10);
    t.PollSources();
    clock.Set(At(18, 0, 30));
    Count(s, 0, 14);
    t.PollSources();
    // 10 to 14 over 30 s gives 4 passages at 18:00.
    ASSERT_EQ(t.DayTotal(0), 4);

    // Midnight passes without a passage: the day total starts again at 0.
    clock.Set(At(0, 0, 1, 0, 1));
    t.PollSources();
    EXPECT_EQ(t.DayTotal(0), 0);

    // A record taken just before midnight and fed just after adds nothing to the new day.
    clock.Set(At(23, 59, 59, 0));
    Count(s, 0, 15);
    clock.Set(At(0, 0, 2, 0, 1));
    t.PollSources();
    EXPECT_EQ(t.DayTotal(0), 0);

    // 15 at 23:59:59 to 16 at 00:00:30 spans the day change, so the passage is dropped but 16
    // becomes the base.
    clock.Set(At(0, 0, 30, 0, 1));
    Count(s, 0, 16);
    t.PollSources();
    EXPECT_EQ(t.DayTotal(0), 0) << "growth across midnight is dropped";
    // 16 to 17 inside the new day, stamped 00:00:50 and moved one second, lands in minute 0.
    clock.Set(At(0, 0, 50, 0, 1));
    Count(s, 0, 17);
    t.PollSources();
    EXPECT_EQ(t.DayTotal(0), 1);
    EXPECT_EQ(t.Tables[0]->Minutes[0], 1);
}

} // namespace

namespace {

TEST_F(CountingTable, DeviceThatCannotBeWrittenLeavesTheFileAsItWas)
{
    const std::string before = "[CountingDevices]\r\nNumDevices=1\r\n[Device0]\r\nSerialPort=COM4\r\n00_Enabled=1\r\n";
    testutil::writeFile(DeviceFile(), before);
    TZivSource s;
    s.PortName = "COM9";
    // A line break inside a name cannot be written as a single INI value, so the save fails.
    s.Channels[3].Name = "two\r\nlines"; // a value no INI line can hold
    EXPECT_FALSE(s.SaveSettingsToFile(DeviceFile(), "Device0"));
    EXPECT_EQ(testutil::readFile(DeviceFile()), before);
    // The failure is reported in debug.txt with the file's path.
    EXPECT_NE(testutil::readFile(dir_.file("debug.txt")).find("Error writing data to " + DeviceFile() + " : "), std::string::npos);
}

TEST_F(CountingTable, DamagedDeviceCountIsAnErrorAndBuildsNothing)
{
    // Each device needs a port of its own, and there are 256 port names: a larger or negative
    // count cannot come from the window and must not make (or try to make) that many sources.
    for (const char* count : {"2000000000", "257", "-1", "-2147483648"}) {
        SCOPED_TRACE(count);
        const std::string text = std::string("[CountingDevices]\r\nNumDevices=") + count
                                 + "\r\n[Device0]\r\nSerialPort=COM4\r\n00_Enabled=1\r\n";
        testutil::writeFile(DeviceFile(), text);
        // The old log is removed so the search only finds what this count wrote.
        std::filesystem::remove(dir_.file("debug.txt"));
        TCountingTable t;
        const auto began = std::chrono::steady_clock::now();
        t.LoadDevices(DeviceFile());
        // A load that tried to build that many sources would take far longer than this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        EXPECT_EQ(t.SourceCount(), 0);
        EXPECT_EQ(t.TableCount(), 0);
        // A refused count does not make the load rewrite or shorten the file.
        EXPECT_EQ(testutil::readFile(DeviceFile()), text) << "the file is only read";
        EXPECT_NE(testutil::readFile(dir_.file("debug.txt"))
                      .find("Error reading data from " + DeviceFile() + " : Wrong number of devices " + count
                            + " (The data is invalid.)"),
                  std::string::npos);
    }

    // As many devices as there are ports is still a device file.
    testutil::writeFile(DeviceFile(), "[CountingDevices]\r\nNumDevices=256\r\n[Device255]\r\nSerialPort=COM256\r\n");
    TCountingTable t;
    t.LoadDevices(DeviceFile());
    ASSERT_EQ(t.SourceCount(), 256);
    EXPECT_EQ(Ziv(t, 255).PortName, "COM256");
    // Devices with no section in the file are still made, and device 0 here gets the port COM1.
    EXPECT_EQ(Ziv(t, 0).PortName, "COM1");
}

// A source whose start fails once its line is open, as when its polling thread cannot be made.
class TThreadlessSource : public TZivSource {
public:
    void Start() override
    {
        // The base start runs first, so the line is already open and the polling has begun when
        // the exception leaves.
        TZivSource::Start();
        // The exception is a std::system_error, as made by a failed thread start.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "polling thread not made");
    }
};

// A source that counts its starts.
class TCountedSource : public TZivSource {
public:
    int Starts = 0;
    void Start() override
    {
        ++Starts;
        TZivSource::Start();
    }
};

TEST_F(CountingTable, FailedStartStopsWhatItStartedAndIsNotRunning)
{
    // The port map sends COM names to links in the temporary folder, where the simulators create
    // their lines.
    testutil::ScopedEnv map("ZIV_PORT_MAP", dir_.str());
    // Only COM5 and COM6 have a simulator; COM7 is never opened because its source must not start.
    TVm4Simulator first, second;
    first.SetCounter(1, 3, 4);
    first.Start("COM5");
    second.Start("COM6");

    TCountingTable t;
    // Sources are appended straight into t.Sources, bypassing the device file, so the table keeps
    // no channel tables.
    auto add = [&](std::unique_ptr<TZivSource> s, const char* port) {
        s->PortName = port;
        s->Folder = dir_.str() + "/";
        s->Channels[0].Enabled = true;
        // The table owns each source through its unique_ptr; the references taken below stay valid
        // after erase moves the pointers.
        t.Sources.push_back(std::move(s));
    };
    add(std::make_unique<TZivSource>(), "COM5");
    add(std::make_unique<TThreadlessSource>(), "COM6");
    add(std::make_unique<TCountedSource>(), "COM7");
    auto& started = dynamic_cast<TZivSource&>(*t.Sources[0]);
    auto& failing = dynamic_cast<TZivSource&>(*t.Sources[1]);
    auto& after = dynamic_cast<TCountedSource&>(*t.Sources[2]);

    // SetRunning passes on the start failure instead of swallowing it.
    EXPECT_THROW(t.SetRunning(true), std::system_error);
    EXPECT_FALSE(t.Running);
    // The source after the failing one is never started.
    EXPECT_EQ(after.Starts, 0) << "nothing starts after the failure";
    for (TZivSource* s : {&started, &failing}) {
        EXPECT_FALSE(s->IsRunning()) << s->PortName;
        // Both the source that started and the one that failed are fully stopped: the thread is
        // joined and cleared, and the line is closed.
        EXPECT_EQ(s->Thread, nullptr) << s->PortName << ": the thread was waited for";
        EXPECT_EQ(s->Handle, nullptr) << s->PortName << ": the line was closed";
    }
    // Nothing polls any more. A frame written just before the stop may still
    // be on its way through the line to the simulator: let it arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The frame count is taken after 300 ms, once any frame already in the line has landed.
    const auto frames = first.Received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // 700 ms later the simulator has seen no new frame, so nothing is polling.
    EXPECT_EQ(first.Received().size(), frames);

    // Without the failing source the same table starts and stops as usual.
    t.Sources.erase(t.Sources.begin() + 1);
    // The same table can start again after the failed start, and this time COM7 is started once.
    t.SetRunning(true);
    EXPECT_TRUE(t.Running);
    EXPECT_TRUE(started.IsRunning());
    EXPECT_EQ(after.Starts, 1);
    t.SetRunning(false);
    EXPECT_FALSE(started.IsRunning());
}

} // namespace
