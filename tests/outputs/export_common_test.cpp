// The conventions the export writers share: divisors from Mode, division with a carried
// remainder, reduction to door sums, the record date check and the error files.
#include "clock.h"
#include "countingstate.h"
#include "dropprivileges.h"
#include "export_common.h"
#include "keyed_file.h"
#include "testutil.h"
#include "usersettings.h"
#include "ziv_savefile.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds a count record from a date, a time and four channel counts; the value-initialisation
// leaves every other field, Flags included, at zero.
TVm4CountRecord Record(int Year, int Month, int Day, int Hour, int Minute, int C1, int C2, int C3, int C4)
{
    TVm4CountRecord r{};
    r.Year = Year;
    r.Month = Month;
    r.Day = Day;
    r.Hour = Hour;
    r.Minute = Minute;
    r.Counts[0] = C1;
    r.Counts[1] = C2;
    r.Counts[2] = C3;
    r.Counts[3] = C4;
    return r;
}

} // namespace

// Mode bits 12 to 15 each halve one of channels 1 to 4, and no other bit has any effect. For
// example, 7 | (1 << 13) sets only bit 13 of that group, so only channel 2 gets divisor 2.
TEST(ExportDivisors, BitsTwelveToFifteenHalveChannelsOneToFour)
{
    struct Case {
        std::uint32_t Mode;
        TChannelDivisors Expected;
    };
    const Case cases[] = {
        {61447, {2, 2, 2, 2}},                 // the default Mode 0xF007
        {7, {1, 1, 1, 1}},                      // library flags only
        {7u | (1u << 13), {1, 2, 1, 1}},        // channel 2
        {(1u << 12) | (1u << 15), {2, 1, 1, 2}}, // channels 1 and 4
        {1u << 11, {1, 1, 1, 1}},               // the bit below channel 1
        {0xFFFF0000u, {1, 1, 1, 1}},            // channels 5 to 16 and bit 30 only
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChannelDivisorsFromMode(c.Mode), c.Expected) << "Mode " << c.Mode;
    // UndividedChannels is the all-ones divisor set, the one the reduction tests use when no
    // halving is wanted.
    EXPECT_EQ(UndividedChannels(), (TChannelDivisors{1, 1, 1, 1}));
}

// The cases give the rule for divisor 2. An even count yields count/2 and leaves the carry as it
// is. An odd count with carry 0 yields count/2 rounded down and sets the carry to 1. An odd count
// with carry 1 yields one more and clears the carry. For example, 3,3,3,3 from carry 0 gives 1
// (carry 1), 2 (carry 0), 1, 2.
TEST(ExportDivideWithCarry, HalvedChannelAlternatesAndCarrySurvivesCalls)
{
    struct Case {
        std::int32_t StartCarry;
        std::vector<std::int32_t> Counts;
        std::vector<std::int32_t> Values;
        std::int32_t EndCarry;
    };
    const Case cases[] = {
        {0, {3, 3, 3, 3}, {1, 2, 1, 2}, 0},
        {0, {1, 1, 1, 1}, {0, 1, 0, 1}, 0},
        {1, {1, 1, 1}, {1, 0, 1}, 0},       // a seeded remainder pays out at the first odd count
        {0, {0, 2, 4, 5}, {0, 1, 2, 2}, 1}, // even counts leave the carry alone
        {1, {0, 6}, {0, 3}, 1},
    };
    for (const Case& c : cases) {
        // The carry is passed by reference and updated on each call, so it runs through the whole
        // sequence of counts.
        std::int32_t carry = c.StartCarry;
        std::vector<std::int32_t> values;
        for (std::int32_t count : c.Counts)
            values.push_back(DivideWithCarry(count, 2, carry));
        EXPECT_EQ(values, c.Values) << "start carry " << c.StartCarry;
        EXPECT_EQ(carry, c.EndCarry);
    }

    // Divisor 1: the count itself, the carry stays 0.
    std::int32_t carry = 0;
    for (std::int32_t count : {0, 1, 7, 12345})
        EXPECT_EQ(DivideWithCarry(count, 1, carry), count);
    EXPECT_EQ(carry, 0);
}

// The fixed seed makes the random counts the same on every run. There are 20 acquisitions of 96
// records each, and the carry is never reset between them.
TEST(ExportDivideWithCarry, NothingIsLostAcrossAcquisitions)
{
    // Twice the values handed out plus what is still carried equals all counts plus the
    // starting carry, however the records are split into acquisitions.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> count(0, 40);
    for (std::int32_t start : {0, 1}) {
        std::int32_t carry = start;
        std::int64_t counted = 0, handed = 0;
        for (int acquisition = 0; acquisition < 20; ++acquisition) {
            for (int record = 0; record < 96; ++record) {
                const int c = count(gen);
                counted += c;
                const std::int32_t v = DivideWithCarry(c, 2, carry);
                // Each value is either half the count rounded down or one more, never anything
                // further from half.
                EXPECT_EQ(v == c / 2 || v == c / 2 + 1, true);
                handed += v;
            }
            // Between acquisitions the carry can only be 0 or 1 for divisor 2.
            ASSERT_TRUE(carry == 0 || carry == 1);
        }
        // This is the conservation check. Every counted unit is either handed out as half of a
        // pair or still sits in the carry.
        EXPECT_EQ(2 * handed + carry, counted + start);
    }
}

// CarriesFromReminders takes the remainders of channels 1 to 4 only. Channel5 in the file has no
// effect on the four carries.
TEST(ExportCarries, SeededFromTheRemaindersLoadedForTheDay)
{
    testutil::TempDir dir;
    // The clock is fixed to the same day that the Date key in the file names, so the loaded
    // remainders belong to today.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 9, 0));
    const std::string ini = dir.file("zeph_remainder.ini");
    // 11 December 2026 is day 46367 since 30 December 1899.
    testutil::writeFile(ini, "[General]\r\nDate=46367\r\nNumChannels=64\r\n[Reminders]\r\n"
                             "Channel1=1\r\nChannel2=0\r\nChannel3=1\r\nChannel4=0\r\nChannel5=1\r\n");
    // Resetting the counting state first means only the values in this file can reach the carries.
    CountingState().Reset();
    LoadReminders(ini);
    EXPECT_EQ(CarriesFromReminders(), (TChannelCarries{1, 0, 1, 0}));

    // Seeded carries pay out first: counts of 1 on the four halved channels.
    TChannelCarries carries = CarriesFromReminders();
    // Mode 61447 halves all four channels, so each seeded carry of 1 takes part in the division.
    const TChannelDivisors d = ChannelDivisorsFromMode(61447);
    std::array<std::int32_t, 4> values{};
    for (int k = 0; k < 4; ++k)
        values[k] = DivideWithCarry(1, d[k], carries[k]);
    // Channels seeded with 1 pay out 1 and clear their carry. Channels seeded with 0 give 0 and
    // keep the odd unit as a new carry of 1.
    EXPECT_EQ(values, (std::array<std::int32_t, 4>{1, 0, 1, 0}));
    EXPECT_EQ(carries, (TChannelCarries{0, 1, 0, 1}));

    // Once the counting state is cleared, no remainders are loaded and every carry starts at 0.
    CountingState().Reset();
    EXPECT_EQ(CarriesFromReminders(), (TChannelCarries{0, 0, 0, 0}));
}

// Every door is disabled and every column cleared, so only the four columns set below can add to
// any door. The third column field is the door number. Door n lands at index n - 1 of the sums, so
// door 2 is index 1 and door 5 is index 4.
class ExportDoorReduction : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 1; n <= ZivMaxDoors; ++n)
            cfg.Door(n).Enabled = false;
        for (int k = 1; k <= ZivMaxColumns; ++k)
            cfg.Column(k) = TZivColumn{};
        // Channel 1: door 2 entries; channel 2: door 2 exits; channel 3: not imported;
        // channel 4: door 5 entries.
        cfg.Column(1) = {true, false, 2, 0, ""};
        cfg.Column(2) = {true, true, 2, 0, ""};
        cfg.Column(3) = {false, false, 5, 0, ""};
        cfg.Column(4) = {true, false, 5, 0, ""};
    }
    TZivConfig cfg;
};

// Channels 1 and 4 are halved. First record: channel 1 gives 5 → 2 with carry 1, channel 2's exits
// pass 4 through, and channel 4 gives 3 → 1 with carry 1. Second record: 1 with carry 1 → 1 on
// both halved channels, and both carries clear.
TEST_F(ExportDoorReduction, ImportedChannelsAddToTheirDoorsEntriesOrExits)
{
    const TChannelDivisors d{2, 1, 1, 2};
    TChannelCarries carries{};
    TDoorSums sums;

    ReduceRecordToDoors(Record(2026, 12, 11, 10, 0, 5, 4, 7, 3), cfg, d, carries, sums);
    EXPECT_EQ(sums.Entries[1], 2); // 5 div 2
    EXPECT_EQ(sums.Exits[1], 4);
    EXPECT_EQ(sums.Entries[4], 1); // 3 div 2; channel 3 is not imported
    EXPECT_EQ(sums.Exits[4], 0);
    // Channel 3's carry stays 0 because its divisor is 1, even though the channel is not imported.
    EXPECT_EQ(carries, (TChannelCarries{1, 0, 0, 1}));

    // The next record starts from zero sums; the odd units carried pay out.
    ReduceRecordToDoors(Record(2026, 12, 11, 10, 15, 1, 0, 9, 1), cfg, d, carries, sums);
    // This value is 1, not 3, which shows that the sums of the earlier record were cleared and not
    // added to.
    EXPECT_EQ(sums.Entries[1], 1);
    EXPECT_EQ(sums.Exits[1], 0);
    EXPECT_EQ(sums.Entries[4], 1);
    EXPECT_EQ(carries, (TChannelCarries{0, 0, 0, 0}));

    // No other door may receive anything from these four columns.
    std::int64_t others = 0;
    for (int n = 0; n < ExportDoors; ++n)
        if (n != 1 && n != 4)
            others += sums.Entries[n] + sums.Exits[n];
    EXPECT_EQ(others, 0);
}

// With column 3 moved to door 2 and no halving, both entry channels add into one door: 6 + 7 = 13.
TEST_F(ExportDoorReduction, TwoChannelsOfOneDoorAddUp)
{
    cfg.Column(3) = {true, false, 2, 0, ""};
    TChannelCarries carries{};
    TDoorSums sums;
    ReduceRecordToDoors(Record(2026, 12, 11, 10, 0, 6, 4, 7, 0), cfg, UndividedChannels(), carries, sums);
    EXPECT_EQ(sums.Entries[1], 13);
    EXPECT_EQ(sums.Exits[1], 4);
}

// Door numbers 40 and 0 match no door, so their counts are dropped. Column 2 still reaches door 2.
TEST_F(ExportDoorReduction, DoorReferenceOutOfRangeAddsToNoDoor)
{
    cfg.Column(1).DoorRef = 40;
    cfg.Column(4).DoorRef = 0;
    TChannelCarries carries{};
    TDoorSums sums;
    ReduceRecordToDoors(Record(2026, 12, 11, 10, 0, 5, 4, 0, 3), cfg, TChannelDivisors{2, 1, 1, 2}, carries, sums);
    EXPECT_EQ(sums.Exits[1], 4);
    std::int64_t entries = 0;
    for (auto v : sums.Entries)
        entries += v;
    EXPECT_EQ(entries, 0);
    // The division still ran: the carries moved.
    EXPECT_EQ(carries, (TChannelCarries{1, 0, 0, 1}));
}

// The doors come back in ascending order whatever order they were enabled in, and the numbers
// start at 1.
TEST_F(ExportDoorReduction, EnabledDoorsInAscendingOrder)
{
    EXPECT_TRUE(EnabledDoorNumbers(cfg).empty());
    cfg.Door(32).Enabled = true;
    cfg.Door(3).Enabled = true;
    cfg.Door(1).Enabled = true;
    EXPECT_EQ(EnabledDoorNumbers(cfg), (std::vector<int>{1, 3, 32}));
}

// Both overloads of IsValidRecordTime must agree. A real calendar date up to today is valid, and
// so is year 1. Year 0, impossible months and days, tomorrow, and years or months at or beyond
// 65536 are not.
TEST(ExportRecordTime, ValidUpToTodayWhateverTheTime)
{
    struct Case {
        int Year, Month, Day;
        bool Valid;
    };
    const Case cases[] = {
        {2026, 12, 11, true},   // today
        {2026, 12, 10, true},   // yesterday
        {2000, 1, 1, true},
        {1, 1, 1, true},
        {2026, 12, 12, false},  // tomorrow
        {2027, 1, 1, false},
        {2026, 13, 5, false},   // no such month
        {2026, 0, 5, false},
        {2026, 11, 31, false},  // no such day
        {2026, 12, 0, false},
        {2024, 2, 29, true},    // leap year
        {2025, 2, 29, false},
        {0, 1, 1, false},
        {65536, 1, 1, false},
        {2026, 65536 + 12, 11, false}, // not read modulo 65536
        {-63510, 12, 11, false},
        {2026, -1, 11, false},
    };
    // The last millisecond and the first one of today: the time of day plays no part.
    for (TDateTime now : {EncodeDateTime(2026, 12, 11, 0, 0, 0, 0), EncodeDateTime(2026, 12, 11, 23, 59, 59, 999)}) {
        // The clock is fixed separately for each of the two moments, so every case is checked once
        // at the start of today and once at its end.
        ScopedFixedClock clock(now);
        for (const Case& c : cases) {
            EXPECT_EQ(IsValidRecordTime(c.Year, c.Month, c.Day), c.Valid)
                << c.Year << "/" << c.Month << "/" << c.Day;
            EXPECT_EQ(IsValidRecordTime(Record(c.Year, c.Month, c.Day, 23, 45, 0, 0, 0, 0)), c.Valid);
        }
    }
}

// The year, month and day are printed exactly as given, with no zero padding and no range check.
// So are negative values and values above 65535.
TEST(ExportRecordTime, WrongTimestampTextKeepsTheNumbersAsTheyStand)
{
    EXPECT_EQ(WrongTimestampText(2026, 13, 5), "Wrong timestamp found 2026/13/5");
    EXPECT_EQ(WrongTimestampText(Record(2026, 12, 12, 0, 0, 0, 0, 0, 0)), "Wrong timestamp found 2026/12/12");
    EXPECT_EQ(WrongTimestampText(-1, 0, 70000), "Wrong timestamp found -1/0/70000");
    EXPECT_EQ(FileErrorText("Cannot create file \"x\"."), "File error: Cannot create file \"x\".");
}

// The tabbed forms take their date and time separators from the regional settings given: dots
// here. The spaced forms drop the code when the form has none. CodeOnly writes only the code and
// the text, separated by a tab.
TEST(ExportErrorFiles, LineForms)
{
    const TDateTime now = EncodeDateTime(2026, 3, 4, 9, 5, 7);
    const FormatSettings dots = testutil::DotCommaSettings();
    const std::string text = "Wrong timestamp found 2026/3/5";
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::TabbedWithCode, -12, text, now, dots),
              "04.03.2026\t09.05.07\t-12\t" + text);
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::Tabbed, -12, text, now, dots), "04.03.2026\t09.05.07\t" + text);
    // The spaced forms write '/' and ':' whatever the regional settings.
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::SpacedWithCode, 5, "File error: x", now, dots),
              "04/03/2026 09:05:07 5 File error: x");
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::SpacedWithCode, 0, "a", now, dots), "04/03/2026 09:05:07 0 a");
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::Spaced, 5, "disk full", now, dots), "04/03/2026 09:05:07 disk full");
    EXPECT_EQ(FormatErrorLine(TErrorLineForm::CodeOnly, -12, text, now, dots), "-12\t" + text);
}

// The block starts with '@' and a stamp down to the second. It is followed by one line for each of
// four numbers, each with the date, the time to the minute, two zeros and the error code.
TEST(ExportErrorFiles, CylandeBlock)
{
    const TDateTime now = EncodeDateTime(2026, 3, 4, 9, 5, 7);
    EXPECT_EQ(FormatCylandeErrorBlock(22, now), "@04/03/2026 09:05:07\r\n"
                                                "1\t04/03/2026\t09:05\t0\t0\t22\r\n"
                                                "2\t04/03/2026\t09:05\t0\t0\t22\r\n"
                                                "3\t04/03/2026\t09:05\t0\t0\t22\r\n"
                                                "4\t04/03/2026\t09:05\t0\t0\t22\r\n");
}

// ZIV_DRIVE_ROOT sends the drive-letter path into the temporary folder. The error file does not
// exist beforehand, so the first append creates it. Each line ends in CRLF. The Cylande block
// takes its stamp from the clock's latest setting, 17:00:02.
TEST(ExportErrorFiles, AppendedLineByLineAndCreatedWhenMissing)
{
    testutil::TempDir dir;
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    fs::create_directory(dir.path() / "Comptage");
    testutil::UserSettings user(testutil::DotCommaSettings());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 17, 0, 1));

    // A Windows-shaped name finds the folder whatever the case.
    const std::string err = "C:\\COMPTAGE\\COMPTAGE.ERR";
    AppendErrorLine(err, TErrorLineForm::TabbedWithCode, -12, "Wrong timestamp found 2026/12/12");
    clock.Set(EncodeDateTime(2026, 12, 11, 17, 0, 2));
    AppendErrorLine(err, TErrorLineForm::TabbedWithCode, 5, "File error: x");
    AppendCylandeErrorBlock(err, 21);
    EXPECT_EQ(testutil::readFile((dir.path() / "Comptage" / "COMPTAGE.ERR").string()),
              "11.12.2026\t17.00.01\t-12\tWrong timestamp found 2026/12/12\r\n"
              "11.12.2026\t17.00.02\t5\tFile error: x\r\n"
              "@11/12/2026 17:00:02\r\n"
              "1\t11/12/2026\t17:00\t0\t0\t21\r\n"
              "2\t11/12/2026\t17:00\t0\t0\t21\r\n"
              "3\t11/12/2026\t17:00\t0\t0\t21\r\n"
              "4\t11/12/2026\t17:00\t0\t0\t21\r\n");
}

// An error file that cannot be written into is silently skipped, and a missing folder is not
// created.
TEST(ExportErrorFiles, AnErrorFileThatCannotBeWrittenChangesNothing)
{
    testutil::TempDir dir;
    // A missing folder.
    EXPECT_NO_THROW(AppendErrorLine(dir.file("none/COMPTAGE.ERR"), TErrorLineForm::CodeOnly, 5, "x"));
    EXPECT_FALSE(fs::exists(dir.file("none")));

    // A folder the program may not write into.
    const fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(ro.c_str(), 0755);
    // The folder belongs to the test user with mode 0755, so the unprivileged run cannot create a
    // file in it. A result of 2 means the file step did not give ExportFileError. A result of 3
    // means an error file appeared anyway.
    const int rc = testutil::RunAsNobody([&] {
        const std::string err = (ro / "COMPTAGE.ERR").string();
        AppendErrorLine(err, TErrorLineForm::SpacedWithCode, -12, "Wrong timestamp found 2026/12/12");
        AppendCylandeErrorBlock(err, 22);
        // The thrown keyed-file error is caught here: its message goes to the reporting lambda and
        // the step returns ExportFileError.
        const int result = RunFileStep([] { throw EKeyedFileError("locked"); },
                                       [&](const std::string& m) {
                                           AppendErrorLine(err, TErrorLineForm::Spaced, 5, FileErrorText(m));
                                       });
        if (result != ExportFileError)
            return 2;
        return fs::exists(err) ? 3 : 0;
    });
    EXPECT_EQ(rc, 0);
}

// RunFileStep returns ExportDone when nothing is thrown, and then reports nothing. EKeyedFileError
// and std::runtime_error become ExportFileError, with their messages reported in order. Any other
// exception reaches the caller unchanged.
TEST(ExportFileStep, GeneralErrorsBecomeResultFive)
{
    std::vector<std::string> reported;
    auto report = [&](const std::string& m) { reported.push_back(m); };

    EXPECT_EQ(RunFileStep([] {}, report), ExportDone);
    EXPECT_TRUE(reported.empty());

    EXPECT_EQ(RunFileStep([] { throw EKeyedFileError("Cannot create file \"a\". Access is denied."); }, report),
              ExportFileError);
    EXPECT_EQ(RunFileStep([] { throw std::runtime_error("index line"); }, report), ExportFileError);
    EXPECT_EQ(reported, (std::vector<std::string>{"Cannot create file \"a\". Access is denied.", "index line"}));

    // Anything else passes to the caller.
    EXPECT_THROW(RunFileStep([] { throw 42; }, report), int);
}

// ReadDayInput fills the configuration from the file's header, replacing the Mode of 0 set below.
// It then fills the day table from the data lines.
TEST(ExportDayInput, HeaderAndCountsComeFromTheDayFile)
{
    testutil::TempDir dir;
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 18, 0));
    TZivConfig src;
    src.Mode = 7u | (1u << 13);
    src.Door(2).Enabled = true;
    src.Door(2).Name = "Parking";
    const std::int32_t counts[4] = {12, 7, 0, 3};
    std::string text = src.GetHeaderText();
    text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
    text += FormatDataLine("S1", EncodeDate(2026, 12, 10), 10, 15, counts) + "\r\n";
    const std::string f = dir.file("261210.ziv");
    testutil::writeFile(f, text);

    TZivConfig cfg;
    cfg.Mode = 0;
    TDayCountTable day;
    ASSERT_TRUE(ReadDayInput(f, cfg, day));
    EXPECT_EQ(cfg.Mode, src.Mode);
    EXPECT_EQ(ChannelDivisorsFromMode(cfg.Mode), (TChannelDivisors{1, 2, 1, 1}));
    EXPECT_TRUE(cfg.Door(2).Enabled);
    EXPECT_EQ(cfg.Door(2).Name, "Parking");
    EXPECT_EQ(day.Date, EncodeDate(2026, 12, 10));
    // There are four quarter-hour slots per hour, so 10:15 is slot 10 * 4 + 1 = 41.
    const int slot = 10 * 4 + 1; // 10:15
    EXPECT_TRUE(day.Present[slot]);
    EXPECT_EQ(day.Slots[slot].Counts[0], 12);
    EXPECT_EQ(day.Slots[slot].Counts[1], 7);
    EXPECT_EQ(day.Slots[slot].Counts[3], 3);
}

// A missing file or a missing folder returns false without throwing. A file that exists but cannot
// be read throws EDayInputError, and its message names the path.
TEST(ExportDayInput, MissingFileIsSkippedUnreadableFileIsAnError)
{
    testutil::TempDir dir;
    TZivConfig cfg;
    TDayCountTable day;
    EXPECT_FALSE(ReadDayInput(dir.file("261210.ziv"), cfg, day));
    EXPECT_FALSE(ReadDayInput(dir.file("none/261210.ziv"), cfg, day));

    const std::string f = dir.file("261211.ziv");
    testutil::writeFile(f, "S1\t11/12/2026\t10:00\t 1\t 2\r\n");
    ::chmod(f.c_str(), 0600);
    ::chmod(dir.str().c_str(), 0755);
    // The file is 0600 and belongs to the test user, so the unprivileged run cannot open it. A
    // result of 2 means nothing was thrown; a result of 3 means the message did not contain the
    // path.
    const int rc = testutil::RunAsNobody([&] {
        TZivConfig c;
        TDayCountTable d;
        try {
            ReadDayInput(f, c, d);
            return 2;
        } catch (const EDayInputError& e) {
            return std::string(e.what()).find(f) != std::string::npos ? 0 : 3;
        }
    });
    EXPECT_EQ(rc, 0);
}
