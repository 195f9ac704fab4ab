// The scheduled index (due times, sorting, the 1024-line limit, processing, the cap on the
// files of its folder, rebuilding) and the EASY writer that stages its per-quarter-hour
// files through it. Expected texts are worked out by hand from the file formats.
#include "clock.h"
#include "dropprivileges.h"
#include "easy.h"
#include "fiflocal.h"
#include "keyed_file.h"
#include "scheduled_index.h"
#include "testutil.h"
#include "textfile.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

namespace {

// Builds a count record for one quarter hour with the four channel counts in Counts[0] to
// Counts[3]; the value-initialisation leaves every other field zero.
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

// Sets a file's last-write time to a unix time.
void SetModified(const std::string& Path, std::time_t When)
{
    // utimes takes the access time first and the last-write time second. Both are set to When with
    // zero microseconds, so Modified reads back exactly When. The ASSERT only returns from this
    // helper, not from the calling test.
    struct timeval tv[2] = {{When, 0}, {When, 0}};
    ASSERT_EQ(::utimes(Path.c_str(), tv), 0) << Path;
}

std::time_t Modified(const std::string& Path)
{
    // Gives the last-write time in whole seconds, which is what the test compares after
    // SetModified.
    struct stat st {};
    ::stat(Path.c_str(), &st);
    return st.st_mtime;
}

// A unix time from a local date and time.
std::time_t LocalUnix(int Year, int Month, int Day, int Hour, int Minute)
{
    std::tm tm{};
    tm.tm_year = Year - 1900;
    tm.tm_mon = Month - 1;
    tm.tm_mday = Day;
    tm.tm_hour = Hour;
    tm.tm_min = Minute;
    // A value of -1 lets mktime decide whether daylight saving applies on that date. The result
    // then matches the local wall-clock time that the rebuild turns back into a due time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace

// ---- Due times and the index file ----

TEST(ScheduledIndexDueTime, WrittenYearFirstAndMidnightAsTheDateAlone)
{
    // Seconds are always written, as in 00:20:05. A due time of exactly midnight is written as the
    // date alone.
    EXPECT_EQ(FormatDueTime(EncodeDateTime(2026, 12, 11, 10, 20)), "2026-12-11 10:20:00");
    EXPECT_EQ(FormatDueTime(EncodeDateTime(2026, 1, 2, 0, 20, 5)), "2026-01-02 00:20:05");
    EXPECT_EQ(FormatDueTime(EncodeDate(2026, 12, 12)), "2026-12-12");
    EXPECT_EQ(ParseDueTime("2026-12-11 10:20:00"), EncodeDateTime(2026, 12, 11, 10, 20));
    EXPECT_EQ(ParseDueTime("2026-12-12"), EncodeDate(2026, 12, 12));
    // FAIL() is only reached when the parse does not throw. The message must quote the rejected
    // text in single quotes.
    try {
        ParseDueTime("11/12/2026 10:20");
        FAIL();
    } catch (const EScheduledIndexError& e) {
        EXPECT_NE(std::string(e.what()).find("'11/12/2026 10:20'"), std::string::npos) << e.what();
    }
}

// The constructor takes the index folder and puts sched_index.txt inside it. Lines are the due
// time, a TAB, the file name and CRLF, sorted by due time whatever the order of the Add calls.
TEST(ScheduledIndexAdd, ReplacesTheLineOfTheFileSortsAndKeeps1024Lines)
{
    testutil::TempDir dir;
    TScheduledIndex index(dir.file("idx"));
    EXPECT_EQ(index.FileName, dir.file("idx") + "/sched_index.txt");
    index.Add("b.txt", EncodeDateTime(2026, 12, 11, 10, 35));
    index.Add("a.txt", EncodeDateTime(2026, 12, 11, 10, 20));
    index.Add("c.txt", EncodeDate(2026, 12, 12));
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 10:20:00\ta.txt\r\n"
                                        "2026-12-11 10:35:00\tb.txt\r\n"
                                        "2026-12-12\tc.txt\r\n");
    // The file's line is replaced, not doubled, and takes its new place in the order.
    index.Add("a.txt", EncodeDateTime(2026, 12, 11, 11, 0));
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 10:35:00\tb.txt\r\n"
                                        "2026-12-11 11:00:00\ta.txt\r\n"
                                        "2026-12-12\tc.txt\r\n");

    // 1024 lines at most: the first (earliest) lines go.
    testutil::TempDir big;
    // Here the folder already exists. The index file is written directly, so Add starts from a
    // loaded file of exactly 1024 lines.
    TScheduledIndex many(big.str());
    std::string text;
    for (int i = 0; i < 1024; ++i)
        text += FormatDueTime(IncMinute(EncodeDate(2026, 1, 1), i + 1)) + "\tf" + std::to_string(i) + ".txt\r\n";
    writeFile(many.FileName, text);
    many.Add("new.txt", EncodeDate(2027, 1, 1));
    const std::string after = readFile(many.FileName);
    EXPECT_EQ(after.find("\tf0.txt"), std::string::npos);
    EXPECT_NE(after.find("2026-01-01 00:02:00\tf1.txt\r\n"), std::string::npos);
    // "2027-01-01\tnew.txt\r\n" is 10 + 1 + 7 + 2 = 20 characters, so this checks that the newest
    // line ends the file.
    EXPECT_EQ(after.substr(after.size() - 20), "2027-01-01\tnew.txt\r\n");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1024);
}

// A loaded index over the limit, out of order and with many equal due times: the first lines
// of the file (not the earliest) are dropped, each logged in file order, also the replaced
// line of a file when it stands among them; the rest is sorted stably.
TEST(ScheduledIndexAdd, OverTheLimitDropsTheFirstLinesOfTheFileInOrderAndLogsEach)
{
    // Loaded is the number of lines in the file before the add, Added is the name passed to
    // AddToIndexFile, and Dropped is the number of leading lines expected to be dropped and
    // logged.
    struct Case {
        int Loaded;
        const char* Added;
        int Dropped;
    } cases[] = {
        {1027, "new.txt", 4}, // appended: 1028 lines
        {1026, "f1.txt", 2},  // replaced in place, then dropped with the first line
        {1026, "f1000.txt", 2},
        {1024, "f7.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Added);
        testutil::TempDir dir;
        testutil::ChangeDir cwd(dir.path());
        std::vector<std::string> lines;
        // The minute (i * 7) % 5 runs 0, 2, 4, 1, 3, 0, ..., so the file is unsorted and each due
        // time appears about Loaded / 5 times. Minute 0 is midnight and is written as the date
        // alone.
        for (int i = 0; i < c.Loaded; ++i)
            lines.push_back(FormatDueTime(IncMinute(EncodeDate(2026, 12, 11), (i * 7) % 5)) + "\tf" +
                            std::to_string(i) + ".txt");
        const std::string index = dir.file("sched_index.txt");
        writeFile(index, JoinLinesCRLF(lines));
        // 00:02 is one of the repeated minutes, so the added line ties with many others. The
        // stable sort expected below keeps it in its file position among them.
        const TDateTime due = EncodeDateTime(2026, 12, 11, 0, 2);

        // The expected model starts here. The added name's line is replaced where it stands if the
        // name is already present (compared after the TAB); otherwise it is appended. For {1026,
        // "f1.txt"} the replaced line sits at index 1, so it is among the two dropped and f1.txt
        // vanishes.
        const std::string added = FormatDueTime(due) + "\t" + c.Added;
        auto named = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.substr(l.find('\t') + 1) == c.Added; });
        if (named != lines.end())
            *named = added;
        else
            lines.push_back(added);
        std::string log;
        // One log entry is expected for each dropped line, in file order, quoting the index path
        // and the whole line. With 1027 loaded plus one appended there are 1028 lines, so 4 are
        // dropped.
        for (int i = 0; i < c.Dropped; ++i)
            log += "\tIndex \"" + index + "\" holds 1024 lines: dropped \"" + lines[static_cast<size_t>(i)] + "\"\r\n";
        lines.erase(lines.begin(), lines.begin() + c.Dropped);
        // The sort compares only the due-time text before the TAB. Midnight's "2026-12-11" is a
        // prefix of "2026-12-11 00:01:00" and sorts first. Because the sort is stable, lines with
        // equal times keep their file order.
        std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
            return a.substr(0, a.find('\t')) < b.substr(0, b.find('\t'));
        });

        // The working directory was changed to dir because the drop log is read back from
        // debug.txt in that folder.
        AddToIndexFile(index, c.Added, due);
        EXPECT_EQ(readFile(index), JoinLinesCRLF(lines));
        // Each log line is the time stamp, a TAB and the text.
        std::string logged = fs::exists(dir.file("debug.txt")) ? readFile(dir.file("debug.txt")) : std::string();
        std::string texts;
        // Each logged line is cut at its first TAB, which ends the time stamp. The kept text still
        // starts with that TAB, as the expected entries do. A TAB inside the quoted index line is
        // kept.
        for (size_t at = 0; at < logged.size();) {
            const size_t end = logged.find('\n', at) + 1;
            const std::string line = logged.substr(at, end - at);
            texts += line.substr(line.find('\t'));
            at = end;
        }
        EXPECT_EQ(texts, log);
    }
}

// A file written out of order by another program: every line is looked at, last first, and
// a name that stands twice is handed over twice.
TEST(ScheduledIndexProcess, UnsortedIndexIsHandledFromItsLastLineUp)
{
    testutil::TempDir dir;
    TScheduledIndex index(dir.str());
    writeFile(index.FileName, "2026-12-11 10:50:00\tc.txt\r\n"
                              "2026-12-11 10:20:00\ta.txt\r\n"
                              "2026-12-12\tlate.txt\r\n"
                              "2026-12-11 10:35:00\tb.txt\r\n"
                              "2026-12-11 10:20:00\ta.txt\r\n"
                              "2026-12-11 11:00:00\tnow.txt\r\n"
                              "2026-12-11\tmidnight.txt\r\n");
    // Only due times strictly before the clock are handed over, so now.txt, due at exactly 11:00,
    // stays, and late.txt on the next day stays too.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    std::vector<std::string> seen;
    // Handling runs from the last line up: midnight.txt first, then a.txt, b.txt, the second a.txt
    // and c.txt. The handler returns false for b.txt alone, which keeps that line.
    index.Process(
        [&](const std::string&, const std::string& Name, const TIndexArguments&) {
            seen.push_back(Name);
            return Name != "b.txt";
        },
        {});
    // Both a.txt lines are handed over and removed. The saved file keeps the surviving lines in
    // their unsorted file order rather than re-sorting them.
    EXPECT_EQ(seen, (std::vector<std::string>{"midnight.txt", "a.txt", "b.txt", "a.txt", "c.txt"}));
    EXPECT_EQ(readFile(index.FileName), "2026-12-12\tlate.txt\r\n"
                                        "2026-12-11 10:35:00\tb.txt\r\n"
                                        "2026-12-11 11:00:00\tnow.txt\r\n");
}

TEST(ScheduledIndexProcess, HandsDueFilesOverAndKeepsWhatFailsOrIsNotDue)
{
    testutil::TempDir dir;
    TScheduledIndex index(dir.str());
    index.Add("a.txt", EncodeDateTime(2026, 12, 11, 10, 20));
    index.Add("b.txt", EncodeDateTime(2026, 12, 11, 10, 35));
    index.Add("c.txt", EncodeDateTime(2026, 12, 11, 10, 50));
    index.Add("d.txt", EncodeDateTime(2026, 12, 11, 11, 5));

    // At 10:50, c.txt is due but not past and d.txt is later. Reading from the last line up, only
    // b.txt and then a.txt are handed over.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 50)); // c is due, not yet past
    std::vector<std::string> seen;
    index.Process(
        [&](const std::string& Folder, const std::string& Name, const TIndexArguments& Args) {
            // The handler gets the index folder and the argument vector as passed to Process, each
            // argument a std::any.
            EXPECT_EQ(Folder, dir.str());
            EXPECT_EQ(std::any_cast<int>(Args.at(0)), 42);
            seen.push_back(Name);
            return Name != "b.txt"; // b fails and stays
        },
        TIndexArguments{42});
    EXPECT_EQ(seen, (std::vector<std::string>{"b.txt", "a.txt"})); // last line first
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 10:35:00\tb.txt\r\n"
                                        "2026-12-11 10:50:00\tc.txt\r\n"
                                        "2026-12-11 11:05:00\td.txt\r\n");
}

TEST(ScheduledIndexProcess, AnErrorStillSavesTheLinesDroppedSoFar)
{
    testutil::TempDir dir;
    TScheduledIndex index(dir.str());
    // Reading last first, a.txt is handled and removed before the garbage line throws. The file is
    // saved with only the garbage line left.
    writeFile(index.FileName, "garbage\tx.txt\r\n2026-12-11 10:20:00\ta.txt\r\n");
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    auto always = [](const std::string&, const std::string&, const TIndexArguments&) { return true; };
    EXPECT_THROW(index.Process(always, {}), EScheduledIndexError);
    EXPECT_EQ(readFile(index.FileName), "garbage\tx.txt\r\n");

    // A handler's error passes on too, after the save.
    writeFile(index.FileName, "2026-12-11 10:20:00\ta.txt\r\n2026-12-11 10:35:00\tb.txt\r\n");
    // Reading last first, b.txt succeeds and is removed, then a.txt throws. Its line stays in the
    // saved file.
    auto failOnA = [](const std::string&, const std::string& Name, const TIndexArguments&) {
        if (Name == "a.txt")
            throw std::runtime_error("handler");
        return true;
    };
    EXPECT_THROW(index.Process(failOnA, {}), std::runtime_error);
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 10:20:00\ta.txt\r\n");
}

TEST(ScheduledIndexProcess, KeepsAtMost8192FilesOldestDeletedIndexKept)
{
    testutil::TempDir dir;
    // MaxFiles defaults to 8192 (checked in ScheduledIndexCreate). keep.txt is due in 2030, so the
    // index file is not emptied by this run.
    TScheduledIndex index(dir.str());
    index.Add("keep.txt", EncodeDate(2030, 1, 1));
    // Rounds the time down to a whole minute so the test files' times fall into known minutes.
    // 1700000000 % 60 is 20.
    const std::time_t base = 1700000000 - 1700000000 % 60;
    SetModified(index.FileName, base - 86400); // older than every file, and still kept
    // 8195 counted files against a cap of 8192 means the 3 oldest must be deleted.
    const int total = 8195;
    for (int i = 0; i < total; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        writeFile(dir.file(name), "x");
        // f00000..f00002 are the three oldest minutes; the others share later minutes.
        SetModified(dir.file(name), i < 3 ? base + i * 60 : base + 3600 + (i % 7) * 60 + 59);
    }
    // A hidden file is not counted and not deleted.
    writeFile(dir.file(".hidden"), "x");
    SetModified(dir.file(".hidden"), base - 7200);

    ScopedFixedClock clock(EncodeDate(2026, 12, 11));
    index.Process([](const std::string&, const std::string&, const TIndexArguments&) { return true; }, {});
    EXPECT_TRUE(fs::exists(index.FileName));
    EXPECT_TRUE(fs::exists(dir.file(".hidden")));
    for (const char* gone : {"f00000.txt", "f00001.txt", "f00002.txt"})
        EXPECT_FALSE(fs::exists(dir.file(gone))) << gone;
    EXPECT_TRUE(fs::exists(dir.file("f00003.txt")));
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files += e.path().filename() != "sched_index.txt" && e.path().filename() != ".hidden";
    // The index file and the hidden file are left out of the count, so exactly the cap of ordinary
    // files remains.
    EXPECT_EQ(files, 8192);
}

TEST(ScheduledIndexRebuild, FromTheFilesOfTheFolderOnlyWhenTheIndexIsMissing)
{
    testutil::TempDir dir;
    TScheduledIndex index(dir.str());
    writeFile(dir.file("late.dat"), "x");
    writeFile(dir.file("early.dat"), "x");
    // Without a callback, the due time is the last-write minute with its seconds dropped, plus 5
    // minutes. 09:30:42 becomes 09:35:00 and 09:10:59 becomes 09:15:00, and the lines come out
    // sorted by due time.
    SetModified(dir.file("late.dat"), LocalUnix(2026, 12, 11, 9, 30) + 42);
    SetModified(dir.file("early.dat"), LocalUnix(2026, 12, 11, 9, 10) + 59);
    index.Rebuild(); // no callback: last-write minute plus 5 minutes
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 09:15:00\tearly.dat\r\n"
                                        "2026-12-11 09:35:00\tlate.dat\r\n");

    // An existing index is left alone.
    writeFile(index.FileName, "2026-12-11 09:15:00\tearly.dat\r\n");
    // Rebuild only writes when the index file is missing, so this content survives.
    index.Rebuild();
    EXPECT_EQ(readFile(index.FileName), "2026-12-11 09:15:00\tearly.dat\r\n");
}

// ---- EASY ----

TEST(EasyFileTime, TimeInTheNamePlusTwentyMinutes)
{
    struct Case {
        const char* Name;
        TDateTime Expected;
    };
    // The date and time come from the name after its last / or \. A missing time is midnight, a
    // name without a date falls back to 2010-01-01, and a non-numeric month reads as 1. 20 minutes
    // are then added, so 23:45 becomes 00:05 on the next day.
    const Case cases[] = {
        {"2026-12-11-10-00.txt", EncodeDateTime(2026, 12, 11, 10, 20)},
        {"/x/index/2026-12-11-00-00.txt", EncodeDateTime(2026, 12, 11, 0, 20)},
        {"C:\\CompteursBrut\\index\\2026-12-11-23-45.txt", EncodeDateTime(2026, 12, 12, 0, 5)},
        {"2026-12-11.txt", EncodeDateTime(2026, 12, 11, 0, 20)},
        {"notes.txt", EncodeDateTime(2010, 1, 1, 0, 20)},
        {"2026-x-11-10-30.txt", EncodeDateTime(2026, 1, 11, 10, 50)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EasyFileTime(c.Name), c.Expected) << c.Name;
    // Out-of-range fields throw instead of rolling over: month 13 and hour 24.
    EXPECT_THROW(EasyFileTime("2026-13-01-00-00.txt"), EScheduledIndexError);
    EXPECT_THROW(EasyFileTime("2026-12-11-24-00.txt"), EScheduledIndexError);
}

class EasyExport : public ::testing::Test {
protected:
    // Every door and column is reset first, so the test sees only the mapping set up below.
    void SetUp() override
    {
        for (int n = 1; n <= ZivMaxDoors; ++n)
            cfg.Door(n).Enabled = false;
        for (int k = 1; k <= ZivMaxColumns; ++k)
            cfg.Column(k) = TZivColumn{};
        // Channel 1: door 1 entries; channel 2: door 1 exits; channel 3: door 2 entries;
        // channel 4: door 3 entries. Doors 1 to 3 enabled.
        cfg.Column(1) = {true, false, 1, 0, ""};
        cfg.Column(2) = {true, true, 1, 0, ""};
        cfg.Column(3) = {true, false, 2, 0, ""};
        cfg.Column(4) = {true, false, 3, 0, ""};
        for (int n = 1; n <= 3; ++n)
            cfg.Door(n).Enabled = true;
        // Default opening hours of 08:00 to 20:00 apply to any day without hours of its own.
        filter.SetDefaultHours(EncodeTime(8, 0, 0, 0), EncodeTime(20, 0, 0, 0));
        // EasyCarries() is returned by reference and holds division remainders between runs. It is
        // reset so one test's carries cannot change another test's counts.
        EasyCarries() = TChannelCarries{};
        // The buffer is allocated on the heap and only its Count is reset. Add fills Records from
        // index 0.
        buffer = std::make_unique<TVm4DownloadBuffer>();
        buffer->Count = 0;
    }
    void Add(const TVm4CountRecord& r) { buffer->Records[buffer->Count++] = r; }
    // Mode 7 with no bit 12 means no channel is halved (see DivideHalvesWithCarryOnlyWhenSet). The
    // target folder and the error folder are both out, and the index lives in out/index.
    int Run(bool Divide = false, std::uint32_t Mode = 7)
    {
        return ExportEasy(*buffer, cfg, Mode, out.str(), out.str(), Divide, filter);
    }
    std::string Index() const { return readFile(out.file("index/sched_index.txt")); }
    std::string Output() const { return readFile(out.file("COMPTAGE.TXT")); }

    testutil::TempDir out;
    TZivConfig cfg;
    TFifLocalFile filter;
    std::unique_ptr<TVm4DownloadBuffer> buffer;
};

TEST_F(EasyExport, StagesEachQuarterHourAndMergesThoseTwentyMinutesPast)
{
    // At 11:00, the records for 10:00, 10:15 and 10:30 are due at 10:20, 10:35 and 10:50 and are
    // all past due, so they are merged in this run.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    writeFile(out.file("COMPTAGE.TXT"), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n");
    Add(Record(2026, 12, 11, 7, 45, 9, 9, 9, 9)); // before opening: skipped silently
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    Add(Record(2026, 12, 11, 10, 15, 0, 1, 3, 11));
    Add(Record(2026, 12, 11, 10, 30, 12, 0, 0, 0));
    Add(Record(2026, 12, 11, 10, 45, 1, 1, 1, 1)); // due at 11:05
    ASSERT_EQ(Run(), 0);

    // Staged files hold one line with no line end: the date as day/month/year, the time, six door
    // fields (door 1 entries, door 2, door 3, then zeros) and 000000. Channel 2's 4 does not
    // appear in these fields.
    EXPECT_EQ(readFile(out.file("index/2026-12-11-10-00.txt")), "11/12/2026;10:00;5;7;2;0;0;0;000000");
    EXPECT_EQ(readFile(out.file("index/2026-12-11-10-45.txt")), "11/12/2026;10:45;1;1;1;0;0;0;000000");
    EXPECT_FALSE(fs::exists(out.file("index/2026-12-11-07-45.txt")));
    // The record outside opening hours is neither staged nor scheduled. Only 10:45 stays in the
    // index.
    EXPECT_EQ(Index(), "2026-12-11 11:05:00\t2026-12-11-10-45.txt\r\n");
    // Sorted as text: day of the month first.
    EXPECT_EQ(Output(), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n"
                        "11/12/2026;10:00;5;7;2;0;0;0;000000\r\n"
                        "11/12/2026;10:15;0;3;11;0;0;0;000000\r\n"
                        "11/12/2026;10:30;12;0;0;0;0;0;000000\r\n");
    EXPECT_FALSE(fs::exists(out.file("COMPTAGE.ERR")));

    // Next run after 11:05 with no new records: the last file is merged.
    buffer->Count = 0;
    // 11:06 is past 11:05, so the last staged file is merged even though the buffer is empty.
    clock.Set(EncodeDateTime(2026, 12, 11, 11, 6));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Index(), "");
    EXPECT_NE(Output().find("11/12/2026;10:45;1;1;1;0;0;0;000000\r\n"), std::string::npos);
    // Merged files stay in the index folder.
    EXPECT_TRUE(fs::exists(out.file("index/2026-12-11-10-00.txt")));
}

TEST_F(EasyExport, SixDoorFieldsWhateverTheNumberOfEnabledDoors)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 12, 0));
    struct Case {
        std::vector<int> Enabled;
        const char* Expected;
    };
    // Channels feed doors 1, 1 (exits), 2 and 3; counts 5, 4, 7, 2.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, "11/12/2026;10:00;5;7;2;0;0;0;000000"},
        {{2, 3}, "11/12/2026;10:00;7;2;0;0;0;0;000000"},
        {{}, "11/12/2026;10:00;0;0;0;0;0;0;000000"},
    };
    // The door fields follow the enabled doors in number order, padded with zeros to six. With
    // doors 2 and 3 only, door 1's 5 is left out and 7 and 2 move to the front.
    for (const Case& c : cases) {
        for (int n = 1; n <= ZivMaxDoors; ++n)
            cfg.Door(n).Enabled = false;
        for (int n : c.Enabled)
            cfg.Door(n).Enabled = true;
        TDoorSums sums;
        TChannelCarries carries{};
        // ReduceRecordToDoors sums the channels into doors with no halving and fresh carries.
        // EasyLine then formats those sums with the record's date and time.
        ReduceRecordToDoors(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2), cfg, UndividedChannels(), carries, sums);
        EXPECT_EQ(EasyLine(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2), cfg, sums), c.Expected);
    }
    // Eight doors with counts on doors 7 and 8: only the first six appear.
    for (int n = 1; n <= 8; ++n)
        cfg.Door(n).Enabled = true;
    // Channels 3 and 4 now feed doors 7 and 8. Doors 2 to 6 get nothing, and doors 7 and 8 fall
    // beyond the six fields, so only door 1's 5 shows.
    cfg.Column(3).DoorRef = 7;
    cfg.Column(4).DoorRef = 8;
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Output(), "11/12/2026;10:00;5;0;0;0;0;0;000000\r\n");
}

TEST_F(EasyExport, MidnightRecordIsDueAtTwentyPastAndMidnightDueTimeIsTheDateAlone)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 50));
    // Opening hours cover the whole day so the 23:40 record is kept.
    filter.SetDefaultHours(EncodeTime(0, 0, 0, 0), EncodeTime(23, 59, 0, 0));
    TVm4CountRecord late = Record(2026, 12, 11, 23, 40, 1, 0, 0, 0);
    Add(late);
    ASSERT_EQ(Run(), 0);
    // 23:40 plus 20 minutes is midnight on the next day, written as the date alone.
    EXPECT_EQ(Index(), "2026-12-12\t2026-12-11-23-40.txt\r\n");

    clock.Set(EncodeDateTime(2026, 12, 12, 0, 10));
    buffer->Count = 0;
    Add(Record(2026, 12, 12, 0, 0, 3, 0, 0, 0));
    // The 23:40 file, due at midnight, is past due at 00:10. The new 00:00 record is due at 00:20
    // and waits.
    ASSERT_EQ(Run(), 0); // 23:40 is past due now and merged
    EXPECT_EQ(Index(), "2026-12-12 00:20:00\t2026-12-12-00-00.txt\r\n");
    EXPECT_EQ(Output(), "11/12/2026;23:40;1;0;0;0;0;0;000000\r\n");
}

TEST_F(EasyExport, SameCountsAgainWriteNothingChangedCountsReplaceTheMergedLine)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 10));
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    ASSERT_EQ(Run(), 0);
    const std::string file = out.file("index/2026-12-11-10-00.txt");
    const std::string index = Index();
    EXPECT_EQ(index, "2026-12-11 10:20:00\t2026-12-11-10-00.txt\r\n");
    // An old last-write time shows whether the next run rewrites the staged file.
    SetModified(file, 1000000000);
    // The same record with the same counts leaves the file and its index line untouched.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Modified(file), 1000000000); // not rewritten
    EXPECT_EQ(Index(), index);

    clock.Set(EncodeDateTime(2026, 12, 11, 10, 30));
    // At 10:30 the file due at 10:20 is merged. Running the same unchanged record again does not
    // schedule it again, so the index is empty.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Output(), "11/12/2026;10:00;5;7;2;0;0;0;000000\r\n");
    EXPECT_EQ(Index(), "");

    // A later read-out changes the quarter hour: rewritten, scheduled, and as it is past
    // due, merged in the same run, replacing its line.
    buffer->Records[0].Counts[0] = 6;
    // The changed count rewrites the staged file and schedules it at 10:20. That is already past
    // at 10:30, so it is merged at once, and the output line for 10:00 is replaced rather than
    // added.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(readFile(file), "11/12/2026;10:00;6;7;2;0;0;0;000000");
    EXPECT_EQ(Output(), "11/12/2026;10:00;6;7;2;0;0;0;000000\r\n");
    EXPECT_EQ(Index(), "");
}

TEST_F(EasyExport, DivideHalvesWithCarryOnlyWhenSet)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 12, 0));
    // Bit 12 marks channel 1 for halving, but it only takes effect when Divide is true.
    const std::uint32_t mode = 7u | (1u << 12); // channel 1 halved
    Add(Record(2026, 12, 11, 10, 0, 3, 0, 0, 0));
    Add(Record(2026, 12, 11, 10, 15, 3, 0, 0, 0));
    ASSERT_EQ(Run(false, mode), 0);
    EXPECT_EQ(Output(), "11/12/2026;10:00;3;0;0;0;0;0;000000\r\n"
                        "11/12/2026;10:15;3;0;0;0;0;0;000000\r\n");

    // The halving carries remainders: 3 / 2 gives 1 with a carry of 1, then (3 + 1) / 2 gives 2
    // with a carry of 0. Both staged files change, and at 12:00 both are past due, so their output
    // lines are replaced.
    ASSERT_EQ(Run(true, mode), 0);
    EXPECT_EQ(Output(), "11/12/2026;10:00;1;0;0;0;0;0;000000\r\n"
                        "11/12/2026;10:15;2;0;0;0;0;0;000000\r\n");
    EXPECT_EQ(EasyCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(EasyExport, OpeningHoursOfTheDayOrTheDefault)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 0));
    // 2026-12-11 gets its own hours, 10:00 to 11:00, while 2026-12-10 keeps the defaults. Opening
    // time is inside and closing time is outside.
    filter.SetHours(EncodeDate(2026, 12, 11), EncodeTime(10, 0, 0, 0), EncodeTime(11, 0, 0, 0));
    Add(Record(2026, 12, 10, 8, 0, 1, 0, 0, 0));   // default hours 08:00-20:00: inside
    Add(Record(2026, 12, 10, 20, 0, 1, 0, 0, 0));  // closing time exactly: outside
    Add(Record(2026, 12, 11, 9, 45, 1, 0, 0, 0));  // the day's own hours: outside
    Add(Record(2026, 12, 11, 10, 45, 2, 0, 0, 0)); // inside
    Add(Record(2026, 12, 11, 11, 0, 1, 0, 0, 0));  // closing time: outside
    Add(Record(2026, 12, 11, 10, 60, 1, 0, 0, 0)); // no valid time: outside
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Output(), "10/12/2026;08:00;1;0;0;0;0;0;000000\r\n"
                        "11/12/2026;10:45;2;0;0;0;0;0;000000\r\n");

    // No opening hours at all: nothing is written.
    TFifLocalFile none;
    testutil::TempDir other;
    // With no hours for the day and no defaults, every record is skipped and the run still returns
    // 0.
    EXPECT_EQ(ExportEasy(*buffer, cfg, 7, other.str(), other.str(), false, none), 0);
    EXPECT_EQ(readFile(other.file("COMPTAGE.TXT")), "");
    EXPECT_EQ(readFile(other.file("index/sched_index.txt")), "");
}

TEST_F(EasyExport, RecordDatedAfterTodayIsLoggedWithCodeMinusTwelve)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 0));
    // Records dated after today, including one with month 13, are each logged to COMPTAGE.ERR with
    // code -12. The date is written year/month/day without zero padding. The valid record is still
    // written.
    Add(Record(2026, 12, 12, 10, 0, 1, 0, 0, 0));
    Add(Record(2026, 13, 1, 10, 0, 1, 0, 0, 0));
    Add(Record(2026, 12, 11, 10, 0, 4, 0, 0, 0));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(readFile(out.file("COMPTAGE.ERR")), "11/12/2026\t23:00:00\t-12\tWrong timestamp found 2026/12/12\r\n"
                                                  "11/12/2026\t23:00:00\t-12\tWrong timestamp found 2026/13/1\r\n");
    EXPECT_EQ(Output(), "11/12/2026;10:00;4;0;0;0;0;0;000000\r\n");
}

TEST_F(EasyExport, UnreadableIndexLineGivesResultFiveAndLeavesTheOutput)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    fs::create_directories(out.file("index"));
    writeFile(out.file("index/sched_index.txt"), "tomorrow\t2026-12-11-09-00.txt\r\n");
    writeFile(out.file("COMPTAGE.TXT"), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n");
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    // Parsing the unreadable due time fails inside the run. The writer turns that into result 5
    // and a COMPTAGE.ERR line, whereas the rebuild error below reaches the caller as an exception.
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(readFile(out.file("COMPTAGE.ERR")),
              "11/12/2026\t11:00:00\t5\tFile error: 'tomorrow' is not a valid date and time\r\n");
    EXPECT_EQ(Output(), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n");
    // The bad line sorts last and is read first: nothing was handled, both lines stay.
    EXPECT_EQ(Index(), "2026-12-11 10:20:00\t2026-12-11-10-00.txt\r\ntomorrow\t2026-12-11-09-00.txt\r\n");
}

TEST_F(EasyExport, MissingIndexIsRebuiltFromTheNamesOfTheStagedFiles)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 10, 30));
    fs::create_directories(out.file("index"));
    writeFile(out.file("index/2026-12-11-10-00.txt"), "11/12/2026;10:00;5;7;2;0;0;0;000000");
    writeFile(out.file("index/2026-12-11-10-15.txt"), "11/12/2026;10:15;1;0;0;0;0;0;000000");
    // These last-write times would give due times of 10:21 and 10:19 under the plain rebuild rule.
    // The expected index instead follows the names plus 20 minutes, so the EASY rebuild reads the
    // names.
    SetModified(out.file("index/2026-12-11-10-00.txt"), LocalUnix(2026, 12, 11, 10, 16));
    SetModified(out.file("index/2026-12-11-10-15.txt"), LocalUnix(2026, 12, 11, 10, 14));
    ASSERT_EQ(Run(), 0);
    // 10:00 was due at 10:20 and is merged; 10:15 is due at 10:35.
    EXPECT_EQ(Index(), "2026-12-11 10:35:00\t2026-12-11-10-15.txt\r\n");
    EXPECT_EQ(Output(), "11/12/2026;10:00;5;7;2;0;0;0;000000\r\n");

    // A staged name that holds no valid date and time stops the rebuild: the error goes to
    // the caller.
    fs::remove(out.file("index/sched_index.txt"));
    // EasyFileTime rejects month 13, and that exception stops the rebuild and leaves Run.
    writeFile(out.file("index/2026-13-01-00-00.txt"), "x");
    EXPECT_THROW(Run(), EScheduledIndexError);
}

TEST_F(EasyExport, UnwritableTargetKeepsTheMergedFilesScheduled)
{
    // As root a refused write proves nothing: the writer runs as nobody in a child.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    const std::string errors = out.file("errors");
    fs::create_directories(out.file("index"));
    fs::create_directories(errors);
    writeFile(out.file("COMPTAGE.TXT"), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n");
    ::chmod(out.str().c_str(), 0755);
    ::chmod(errors.c_str(), 0777);
    // Hands the index folder to uid and gid 65534 so the child can still update the index and the
    // staged files there.
    ASSERT_EQ(::chown(out.file("index").c_str(), 65534, 65534), 0);
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    const int rc = testutil::RunAsNobody([&] {
        return ExportEasy(*buffer, cfg, 7, out.str(), errors, false, filter);
    });
    // A result of 100 from RunAsNobody means privileges could not be dropped, so the test is
    // skipped rather than failed.
    if (rc == 100)
        GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(Output(), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n");
    const std::string err = readFile(errors + "/COMPTAGE.ERR");
    // rfind(..., 0) == 0 checks that the error line starts with this text. The rest of the message
    // is not fixed.
    EXPECT_EQ(err.rfind("11/12/2026\t11:00:00\t5\tFile error: Cannot create file \"" + out.file("COMPTAGE.TXT"), 0),
              0u)
        << err;
    // The quarter hour was handed over but not saved: it is scheduled again, so the next
    // run that can write the target merges it.
    EXPECT_EQ(Index(), "2026-12-11 10:20:00\t2026-12-11-10-00.txt\r\n");
    // Run in the test process can write the target, so the rescheduled quarter hour is merged
    // after the existing line.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Output(), "10/12/2026;19:45;1;2;3;0;0;0;000000\r\n11/12/2026;10:00;5;7;2;0;0;0;000000\r\n");
}

TEST_F(EasyExport, LinesDroppedOverTheLimitAreWrittenToTheDebugLog)
{
    // 1024 quarter hours of the day before wait in the index (their target was out of
    // reach); the run's two new records push the two earliest out.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    testutil::TempDir logDir;
    testutil::ChangeDir cwd(logDir.path());
    fs::create_directories(out.file("index"));
    std::string text;
    // Minutes 0 to 1023 of 2026-12-10 are 00:00 to 17:03. %2.2d pads hours and minutes to two
    // digits. Each line is due 20 minutes after its name, in the same form the writer uses.
    for (int m = 0; m < 1024; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-12-10-%2.2d-%2.2d.txt", m / 60, m % 60);
        text += FormatDueTime(EasyFileTime(name)) + "\t" + name + "\r\n";
    }
    writeFile(out.file("index/sched_index.txt"), text);
    // Only the 00:00 and 00:02 files exist on disk. 00:00 is among the dropped lines and must not
    // be merged, while 00:02 survives and must be.
    writeFile(out.file("index/2026-12-10-00-00.txt"), "10/12/2026;00:00;7;0;0;0;0;0;000000");
    writeFile(out.file("index/2026-12-10-00-02.txt"), "10/12/2026;00:02;9;0;0;0;0;0;000000");
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    Add(Record(2026, 12, 11, 10, 15, 1, 0, 0, 0));
    // The two new records take the index to 1026 lines, so its first two lines, for 00:00 and
    // 00:01, are dropped and logged.
    ASSERT_EQ(Run(), 0);

    const std::string log = readFile(logDir.file("debug.txt"));
    const std::string prefix = "Index \"" + out.file("index/sched_index.txt") + "\" holds 1024 lines: dropped \"";
    EXPECT_NE(log.find(prefix + "2026-12-10 00:20:00\t2026-12-10-00-00.txt\"\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "2026-12-10 00:21:00\t2026-12-10-00-01.txt\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // What was dropped never reaches the output; the rest is merged.
    EXPECT_EQ(Output().find("10/12/2026;00:00;"), std::string::npos);
    EXPECT_NE(Output().find("10/12/2026;00:02;9;"), std::string::npos);
    EXPECT_NE(Output().find("11/12/2026;10:00;5;"), std::string::npos);
}

TEST(ScheduledIndexCreate, MakesMissingParentsAndRefusesAFileInTheWay)
{
    testutil::TempDir dir;
    // The second argument names the index file inside the folder. Missing parent folders are
    // created.
    TScheduledIndex index(dir.file("a/b/index"), "other.txt");
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/index")));
    EXPECT_EQ(index.FileName, dir.file("a/b/index/other.txt"));
    EXPECT_EQ(index.MaxFiles, 8192);
    writeFile(dir.file("plain"), "x");
    // A plain file where a folder of the path should be makes the constructor throw.
    EXPECT_THROW(TScheduledIndex(dir.file("plain/index")), EScheduledIndexError);
}

TEST_F(EasyExport, WindowsShapedFolderAsTheSettingsHoldIt)
{
    testutil::TempDir root;
    // With ZIV_DRIVE_ROOT set, a target given as c:\CompteursBrut lands under root/CompteursBrut,
    // as the reads below show. This works with the lower-case drive letter and backslashes.
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", root.str());
    fs::create_directories(root.path() / "CompteursBrut");
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    Add(Record(2026, 12, 11, 10, 0, 5, 4, 7, 2));
    Add(Record(2026, 12, 11, 10, 45, 1, 1, 1, 1));
    Add(Record(2026, 12, 12, 10, 0, 1, 1, 1, 1));
    // At 11:00 the 10:00 record is merged, 10:45 waits until 11:05, and the record dated after
    // today is logged with code -12.
    ASSERT_EQ(ExportEasy(*buffer, cfg, 7, "c:\\CompteursBrut", "c:\\CompteursBrut", false, filter), 0);
    EXPECT_EQ(readFile(root.file("CompteursBrut/COMPTAGE.TXT")), "11/12/2026;10:00;5;7;2;0;0;0;000000\r\n");
    EXPECT_EQ(readFile(root.file("CompteursBrut/index/sched_index.txt")),
              "2026-12-11 11:05:00\t2026-12-11-10-45.txt\r\n");
    EXPECT_EQ(readFile(root.file("CompteursBrut/COMPTAGE.ERR")),
              "11/12/2026\t11:00:00\t-12\tWrong timestamp found 2026/12/12\r\n");
}
