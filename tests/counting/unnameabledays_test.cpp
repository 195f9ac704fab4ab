// Days a day file's two-digit name cannot hold (before 1991, after 2090), among them
// 29/12/1899, the day 0 of a box whose clock was lost and -1 as a date number: the day view
// passes such lines over and names them in the log, a table read for a save keeps its
// file's day, and counts of such a day go to the error file instead of a day file of
// another century.
#include "Comserv.h"
#include "zivbuffers.h"
#include "ziv_savefile.h"
#include "zivfile.h"
#include "zivfile_testdata.h"

#include "clock.h"
#include "countingstate.h"
#include "datetime.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

// The header and title lines of zivfiletest::DayFileText, then the given data lines as
// they stand: dates a generator would never write.
std::string DayFileWithLines(const std::vector<std::string>& Lines)
{
    std::string text = zivfiletest::DayFileText({});
    for (const auto& l : Lines)
        text += l + "\r\n";
    return text;
}

// Number (from 1) of the line of Text that begins with Start.
int LineOf(const std::string& Text, const std::string& Start)
{
    int n = 1;
    for (size_t pos = 0; pos < Text.size(); ++n) {
        if (Text.compare(pos, Start.size(), Start) == 0)
            return n;
        const size_t end = Text.find('\n', pos);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return -1;
}

int Sum(const std::array<int, 96>& Totals)
{
    int s = 0;
    for (int v : Totals)
        s += v;
    return s;
}

} // namespace

TEST(UnnameableDays, SixDigitNamesHoldTheYears1991To2090)
{
    // Every year the check admits reads back from its six-digit name as itself, and the years
    // on either side do not.
    for (int year = 1985; year <= 2095; ++year) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d0615.ziv", year % 100);
        const TDateTime day = EncodeDate(year, 6, 15);
        EXPECT_EQ(FileNameHoldsDate(day), DateFromFileName(name) == day) << year;
    }
    EXPECT_FALSE(FileNameHoldsDate(EncodeDateTime(1990, 12, 31, 23, 59)));
    EXPECT_TRUE(FileNameHoldsDate(EncodeDate(1991, 1, 1)));
    EXPECT_TRUE(FileNameHoldsDate(EncodeDateTime(2090, 12, 31, 23, 59)));
    EXPECT_FALSE(FileNameHoldsDate(EncodeDate(2091, 1, 1)));
    EXPECT_FALSE(FileNameHoldsDate(-1)); // 29/12/1899
    EXPECT_FALSE(FileNameHoldsDate(0));
}

// ---- The day view ----

TEST(UnnameableDays, TheDayViewPassesOverLinesOfSuchDaysAndNamesThem)
{
    const TDateTime d4 = EncodeDate(2009, 3, 4), d5 = EncodeDate(2009, 3, 5);
    struct Case {
        const char* What;
        std::map<std::string, std::vector<std::string>> Files;
        bool Reload; // else the last file alone, as opening one file does
        std::map<TDateTime, int> Totals;
        std::string Named; // the passed-over line of the log names this file and this date
        std::string LineStart;
    };
    const std::string ok4 = "001\t04/03/2009\t10:00\t 4\t 0";
    const Case cases[] = {
        {"first line",
         {{"090305.ziv", {"001\t29/12/1899\t10:00\t 9\t 0", "001\t05/03/2009\t10:15\t 3\t 0"}}},
         false,
         {{d5, 3}},
         "090305.ZIV",
         "001\t29/12/1899"},
        {"first line of the second file loaded",
         {{"090304.ziv", {ok4}},
          {"090305.ziv", {"001\t29/12/1899\t10:00\t 9\t 0", "001\t05/03/2009\t10:15\t 3\t 0"}}},
         true,
         {{d4, 4}, {d5, 3}},
         "090305.ZIV",
         "001\t29/12/1899"},
        {"after a passed-over 24:00 line",
         {{"090305.ziv",
           {"001\t05/03/2009\t24:00\t 5\t 0", "001\t29/12/1899\t10:00\t 9\t 0", "001\t05/03/2009\t10:15\t 3\t 0"}}},
         false,
         {{d5, 3}},
         "090305.ZIV",
         "001\t29/12/1899"},
        {"inside the day, then the day again",
         {{"090305.ziv",
           {"001\t05/03/2009\t10:00\t 2\t 0", "001\t29/12/1899\t10:15\t 9\t 0", "001\t05/03/2009\t10:30\t 3\t 0"}}},
         false,
         {{d5, 5}},
         "090305.ZIV",
         "001\t29/12/1899"},
        {"a reset clock's 1970, only line of its file",
         {{"090304.ziv", {ok4}}, {"090305.ziv", {"001\t01/01/1970\t10:00\t 9\t 0"}}},
         true,
         {{d4, 4}},
         "090305.ZIV",
         "001\t01/01/1970"},
        {"1990, a year before the names",
         {{"090305.ziv", {"001\t31/12/1990\t10:00\t 9\t 0", "001\t05/03/2009\t10:15\t 3\t 0"}}},
         false,
         {{d5, 3}},
         "090305.ZIV",
         "001\t31/12/1990"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        testutil::ChangeDir cwd{dir.path()};
        ScopedFixedClock clock(EncodeDateTime(2009, 3, 5, 18, 0));
        fs::create_directory(dir.file("data"));
        std::string text;
        for (const auto& [name, lines] : c.Files) {
            text = DayFileWithLines(lines);
            writeFile(dir.file("data/" + name), text);
        }
        TZivFile z;
        z.SetFolder(dir.file("data"));
        if (c.Reload)
            z.Reload();
        else
            z.LoadFromFile(dir.file("data/" + c.Files.rbegin()->first), true);

        std::map<TDateTime, int> totals;
        for (int i = 0; i < z.Count(); ++i)
            totals[z.GetDate(i)] = Sum(z.GetSeries(i)->DoorTotals);
        EXPECT_EQ(totals, c.Totals);
        const std::string log = readFile(dir.file("debug.txt"));
        const std::string date = c.LineStart.substr(4, 10);
        EXPECT_NE(log.find("Day file " + c.Named + ": 1 line(s) passed over"), std::string::npos) << log;
        EXPECT_NE(log.find("(first: line " + std::to_string(LineOf(text, c.LineStart)) + ", " + date + ")"),
                  std::string::npos)
            << log;
    }
}

TEST(UnnameableDays, SeekDayWithDataGoesPastAFileOfSuchLinesOnly)
{
    TempDir dir;
    testutil::ChangeDir cwd{dir.path()};
    ScopedFixedClock clock(EncodeDateTime(2009, 3, 10, 12, 0));
    writeFile(dir.file("090303.ziv"), DayFileWithLines({"001\t03/03/2009\t10:00\t 1\t 0"}));
    writeFile(dir.file("090304.ziv"), DayFileWithLines({"001\t29/12/1899\t10:00\t 9\t 0"}));
    writeFile(dir.file("090305.ziv"),
              DayFileWithLines({"001\t29/12/1899\t09:00\t 9\t 0", "001\t05/03/2009\t10:00\t 2\t 0"}));
    writeFile(dir.file("090306.ziv"), DayFileWithLines({"001\t06/03/2009\t10:00\t 3\t 0"}));
    TZivFile z;
    z.SetFolder(dir.str());
    z.Reload();
    ASSERT_EQ(z.Count(), 4); // the 4th inserted as an empty day between the 3rd and the 5th

    struct Case {
        const char* FileName;
        bool Backward;
        TDateTime From;
        bool Found;
        TDateTime Expected;
    } cases[] = {
        {"090306.ziv", true, EncodeDate(2009, 3, 6), true, EncodeDate(2009, 3, 5)},
        {"090305.ziv", true, EncodeDate(2009, 3, 5), true, EncodeDate(2009, 3, 3)},
        {"090303.ziv", false, EncodeDate(2009, 3, 3), true, EncodeDate(2009, 3, 5)},
        {"090304.ziv", false, EncodeDate(2009, 3, 4), true, EncodeDate(2009, 3, 5)},
        {"090303.ziv", true, EncodeDate(2009, 3, 3), false, -1},
    };
    for (const auto& c : cases) {
        TDateTime day = c.From;
        EXPECT_EQ(z.SeekDayWithData(c.FileName, c.Backward, day), c.Found) << c.FileName;
        EXPECT_EQ(day, c.Expected) << c.FileName;
    }
    // Each damaged file is named once, however often the searches read it again.
    const std::string log = readFile(dir.file("debug.txt"));
    for (const std::string file : {"090304.ZIV", "090305.ZIV"}) {
        const std::string named = "Day file " + file + ": 1 line(s) passed over";
        const size_t at = log.find(named);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(named, at + 1), std::string::npos) << log;
    }
}

// ---- Saving ----

namespace {

class SaveUnnameable : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountingState().Reset();
        data = root.file("data");
        fs::create_directory(data);
        cfg.Mode = 7; // no channel halved
        vm4 = std::make_unique<TVm4DownloadBuffer>();
        ziv = std::make_unique<TZivDownloadBuffer>();
        std::memset(vm4.get(), 0, sizeof *vm4);
        std::memset(ziv.get(), 0, sizeof *ziv);
    }
    void TearDown() override { CountingState().Reset(); }

    // One quarter hour of channel 1 (VM4), or one hour whose first quarter has entries on
    // door 1 (ZIV).
    void Add(bool Vm4, int y, int mo, int d, int h, int count)
    {
        if (Vm4) {
            vm4->Records[vm4->Count++] = TVm4CountRecord{0, h, d, mo, y, {count, 0, 0, 0}, 0};
            return;
        }
        TZivHourRecord& r = ziv->Records[ziv->Count++];
        r.Values[ZivIdxHour] = h;
        r.Values[ZivIdxDay] = d;
        r.Values[ZivIdxMonth] = mo;
        r.Values[ZivIdxYear] = y;
        r.Values[ZivIdxDoorEntries] = count; // door 1, quarter 0
    }
    int Save(bool Vm4)
    {
        cfg.SetDeviceType(Vm4 ? "VM4" : "ZIV01");
        cfg.Mode = 7;
        return Vm4 ? SaveVm4Counts(data, vm4.get(), &cfg, "001", &saved, false, coefs, false, staff, from, to)
                   : SaveZivCounts(data, ziv.get(), &cfg, "001", &saved, false, coefs, false, staff, from, to);
    }
    std::string In(const std::string& name) const { return data + "/" + name; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir root;
    testutil::ChangeDir cwd{root.path()};
    std::string data;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 13, 12, 0)};
    TZivConfig cfg;
    std::vector<std::string> saved;
    std::array<double, 7> coefs{1, 1, 1, 1, 1, 1, 1};
    std::array<std::int32_t, 7> staff{};
    TDateTime from = EncodeTime(23, 59, 0, 0), to = EncodeTime(23, 59, 0, 0);
    std::unique_ptr<TVm4DownloadBuffer> vm4;
    std::unique_ptr<TZivDownloadBuffer> ziv;
};

// The data line of one quarter hour with count on channel 1 of Channels.
std::string Line(const std::string& Date, const std::string& Time, int Count, int Channels)
{
    std::string l = "001\t" + Date + "\t" + Time + "\t " + std::to_string(Count);
    for (int c = 1; c < Channels; ++c)
        l += "\t 0";
    return l + "\r\n";
}

} // namespace

TEST_F(SaveUnnameable, CountsOfADayTheNameCannotHoldGoToTheErrorFile)
{
    // The day of 2024 the 1924 record would have been merged into.
    const std::string day2024 = "001\t01/01/2024\t10:00\t 77\t 0\t 0\t 0\r\n";
    struct Case {
        int Year, Month, Day;
        bool ToErrorFile;
        const char* DayFile; // the file it goes to otherwise
    } cases[] = {
        {1970, 1, 1, true, ""}, {1924, 1, 1, true, ""},           {1990, 12, 31, true, ""},
        {1899, 12, 29, true, ""}, {1991, 1, 1, false, "910101.ziv"}, {2024, 1, 1, false, "240101.ziv"},
    };
    for (bool vm4Box : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(vm4Box ? "VM4 " : "ZIV ") + std::to_string(c.Year));
            fs::remove_all(data);
            fs::create_directory(data);
            writeFile(In("240101.ziv"), day2024);
            vm4->Count = 0;
            ziv->Count = 0;
            Add(vm4Box, 2026, 12, 12, 9, 6); // a good day before it
            Add(vm4Box, c.Year, c.Month, c.Day, 10, 5);
            ASSERT_EQ(Save(vm4Box), ZivSaveDone);

            const int channels = vm4Box ? 4 : 8;
            std::vector<std::string> expectedSaved{In("261212.ziv")};
            if (!c.ToErrorFile)
                expectedSaved.push_back(In(c.DayFile));
            EXPECT_EQ(saved, expectedSaved);
            // Today's date with the record's times (a ZIV hour gives four quarter hours).
            std::string err;
            for (const char* t : {"10:00", "10:15", "10:30", "10:45"}) {
                err += Line("13/12/2026", t, std::string(t) == "10:00" ? 5 : 0, channels);
                if (vm4Box)
                    break;
            }
            if (c.ToErrorFile) {
                EXPECT_EQ(readFile(In("20261213.err")), err);
                EXPECT_EQ(readFile(In("240101.ziv")), day2024); // untouched
                EXPECT_EQ(Names(), (std::vector<std::string>{"20261213.err", "240101.ziv", "261212.ziv"}));
            } else {
                EXPECT_FALSE(fs::exists(In("20261213.err")));
                char date[16];
                std::snprintf(date, sizeof date, "%02d/%02d/%04d", c.Day, c.Month, c.Year);
                EXPECT_NE(readFile(In(c.DayFile)).find(Line(date, "10:00", 5, channels)), std::string::npos);
            }
        }
    }
}

TEST_F(SaveUnnameable, ASaveKeepsALineOfSuchADayInTheErrorFileNotInTheDay)
{
    // Quarter hours of the day, then a damaged one: the day's own stay in their slots, dated by
    // the file's day, and the run's quarter hour is added; the damaged line is merged into no
    // quarter hour of the day (its 09:00 stays empty) but kept, as it was read, in today's
    // error file and named in the log. A later save into the error file keeps it there too.
    for (bool vm4Box : {true, false}) {
        SCOPED_TRACE(vm4Box ? "VM4" : "ZIV");
        fs::remove_all(data);
        fs::create_directory(data);
        fs::remove(root.file("debug.txt"));
        const int channels = vm4Box ? 4 : 8;
        const std::string damaged = Line("29/12/1899", "09:00", 4, channels);
        writeFile(In("261212.ziv"), "#TVM4\r\n#S\r\n" + Line("12/12/2026", "08:00", 3, channels) + damaged);
        vm4->Count = 0;
        ziv->Count = 0;
        Add(vm4Box, 2026, 12, 12, 10, 7);
        ASSERT_EQ(Save(vm4Box), ZivSaveDone);
        EXPECT_EQ(saved, std::vector<std::string>{In("261212.ziv")});
        const std::string text = readFile(In("261212.ziv"));
        EXPECT_EQ(text.find("1899"), std::string::npos) << text;
        EXPECT_EQ(text.find("\t09:00\t"), std::string::npos) << text;
        for (const auto& line : {Line("12/12/2026", "08:00", 3, channels), Line("12/12/2026", "10:00", 7, channels)})
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        EXPECT_EQ(readFile(In("20261213.err")), damaged);
        const std::string log = readFile(root.file("debug.txt"));
        EXPECT_NE(log.find("Day file " + In("261212.ziv") + ": 1 line(s) passed over, dated outside 1991-2090, kept in " +
                           In("20261213.err") + " (first: 29/12/1899 09:00)"),
                  std::string::npos)
            << log;

        // Counts of 1970 go to the error file beside it; the kept line stays as it was.
        vm4->Count = 0;
        ziv->Count = 0;
        Add(vm4Box, 1970, 1, 1, 11, 5);
        ASSERT_EQ(Save(vm4Box), ZivSaveDone);
        const std::string err = readFile(In("20261213.err"));
        EXPECT_NE(err.find(damaged), std::string::npos) << err;
        EXPECT_NE(err.find(Line("13/12/2026", "11:00", 5, channels)), std::string::npos) << err;
    }
}
