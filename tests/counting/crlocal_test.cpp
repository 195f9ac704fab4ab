/*
 * Exercises the store of daily cash-register records kept in a text file of pipe-separated lines,
 * one line per day. Each test reads lines with LoadFromFile or MergeFile, or adds them with
 * AddValues, and checks the records, which are kept newest first and summed when a day repeats. It
 * also checks the files written by Save, SaveToFile and AppendModified, whose day file is named
 * after today's date. The fixture fixes the clock and the regional settings, so that which dates
 * are accepted and how numbers look depend only on the test. Some tests run as an unprivileged
 * account to make reads and writes fail, then check that the old file and the change marks
 * survive.
 */
#include "crlocal.h"
#include "clock.h"
#include "formatsettings.h"
#include "dropprivileges.h"
#include "testutil.h"
#include "usersettings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using testutil::UserSettings;

using testutil::DotCommaSettings;

TDateTime Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

// Runs f and returns the text of the exception it throws, or "(no exception)", so a call that does
// not throw fails the string comparison instead of passing silently.
std::string Message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Sets the folder that stands for the drives of Windows-shaped paths.
class DriveRootEnv {
public:
    // The third argument of setenv replaces any value already set; the destructor unsets the
    // variable rather than restoring an earlier one, so no later test sees this root.
    explicit DriveRootEnv(const std::string& root) { setenv("ZIV_DRIVE_ROOT", root.c_str(), 1); }
    ~DriveRootEnv() { unsetenv("ZIV_DRIVE_ROOT"); }
};

// Each test gets a fresh temporary folder, a clock fixed at 11 December 2026 10:00 (so 12 December
// is tomorrow and is accepted, 13 December is not) and default format settings for its whole run.
class CrLocalFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 10, 0)};
    UserSettings settings{FormatSettings()};
};

TEST_F(CrLocalFileTest, ReadingAddsUpDaysAndSkipsBadLines)
{
    const std::string name = dir.file("ZEPHCR.TXT");
    writeFile(name,
              " 001 | 10/12/26 | 9 |     10 |     100,25 |     20 |      0 |\r\n"
              "\r\n"
              " 001 | 10/12/26 | 18 |      5 |      50.50 |     -3 |      0 |\n"
              " 001 | 13/12/26 | 9 |      1 |       1.00 |      1 |      0 |\r\n"   // after tomorrow
              " 001 | 12/12/26 | 08:30 |      2 |       2.00 |      2 |      0 |\r\n" // tomorrow
              " 001 | 09/12/26 | 9 |      1 | 150000000.00 |      1 |      0 |\r\n" // damaged amount
              " 001 | 08/12/26 | 9 |     -1 |       5.00 |      1 |      0 |\r\n"   // no tickets
              " 001 | 07/12/26 | 8:30 |      3 |     -50.00 |\r\n"                   // short line
              "garbage\r\n");
    TCrLocalFile cr;
    cr.LoadFromFile(name);
    // Five lines are dropped (the blank one, the day after tomorrow, the 150 million amount, the
    // negative tickets and the garbage), which leaves three days: 12, 10 and 7 December.
    ASSERT_EQ(cr.Count(), 3);
    // Newest first.
    EXPECT_EQ(cr.GetItem(0)->Date, Day(2026, 12, 12));
    // The hour "08:30" is kept as 8; the minutes are dropped.
    EXPECT_EQ(cr.GetItem(0)->Hour, 8);
    const TCrRecord* d10 = cr.GetItem(1);
    EXPECT_EQ(d10->Date, Day(2026, 12, 10));
    EXPECT_EQ(d10->StoreCode, "001");
    // The two lines of 10 December are summed: 10+5 tickets and 100,25+50.50 = 150.75, so a comma
    // decimal is read even under point settings.
    EXPECT_EQ(d10->Tickets, 15);
    EXPECT_DOUBLE_EQ(d10->Amount, 150.75);
    EXPECT_EQ(d10->Articles, 20); // negative articles count as 0
    EXPECT_EQ(d10->Hour, 18);     // the last line gives the hour
    const TCrRecord* d07 = cr.GetItem(2);
    EXPECT_EQ(d07->Date, Day(2026, 12, 7));
    // "8:30" is not an accepted hour form, so the day keeps hour 0; the missing articles and
    // reserved fields leave articles at 0.
    EXPECT_EQ(d07->Hour, 0);
    EXPECT_EQ(d07->Tickets, 3);
    EXPECT_DOUBLE_EQ(d07->Amount, -50);
    EXPECT_EQ(d07->Articles, 0);
    EXPECT_FALSE(cr.Modified);
    // The lookup goes by the day alone: 0.75 is 18:00 on 10 December and still finds that record.
    EXPECT_EQ(cr.FindByDate(Day(2026, 12, 10) + 0.75), d10);
    EXPECT_EQ(cr.FindByDate(Day(2026, 12, 9)), nullptr);
}

TEST_F(CrLocalFileTest, HugeCountsStopAtTheLargestIntegerAndTheDayIsKept)
{
    const std::string name = dir.file("ZEPHCR.TXT");
    // Each count fits an integer, their sums (4000000000, 3000000001) do not.
    writeFile(name, " 001 | 10/12/26 | 9 | 2000000000 |       1.00 | 1500000000 |      0 |\r\n"
                    " 001 | 10/12/26 | 9 | 2000000000 |       1.00 | 1500000001 |      0 |\r\n");
    TCrLocalFile cr;
    cr.LoadFromFile(name);
    ASSERT_EQ(cr.Count(), 1);
    EXPECT_EQ(cr.GetItem(0)->Tickets, 2147483647);
    EXPECT_EQ(cr.GetItem(0)->Articles, 2147483647);
    // Adding 5 to a count already at 2147483647 keeps it there.
    cr.AddValues(Day(2026, 12, 10), 9, 5, 1, 5, true);
    EXPECT_EQ(cr.GetItem(0)->Tickets, 2147483647);
    EXPECT_EQ(cr.GetItem(0)->Articles, 2147483647);

    // Written back and read again, the day is still there.
    cr.Save();
    TCrLocalFile back;
    back.LoadFromFile(name);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->Tickets, 2147483647);
    // The amount is 1+1 from the two lines plus 1 from AddValues.
    EXPECT_DOUBLE_EQ(back.GetItem(0)->Amount, 3);
}

TEST_F(CrLocalFileTest, SavedUnderOtherSettingsReadsBack)
{
    const std::string name = dir.file("ZEPHCR.TXT");
    TCrLocalFile cr;
    // A name whose file does not exist yet gives an empty store and no exception.
    cr.SetFileName(name); // missing file: empty store
    EXPECT_EQ(cr.Count(), 0);
    cr.AddValues(Day(2026, 12, 11), 18, 120, 1234.5, 300, false);
    cr.AddValues(Day(2026, 12, 9), 7, 3, -12.3, 0, false);
    {
        // The other settings apply only while Save runs, so the file gets '.' in dates and ',' as
        // the decimal separator, and the hour 7 is written as "07".
        UserSettings other(DotCommaSettings());
        cr.Save();
    }
    EXPECT_EQ(readFile(name), " 001 | 11.12.26 | 18 |    120 |    1234,50 |    300 |      0 |\r\n"
                              " 001 | 09.12.26 | 07 |      3 |     -12,30 |      0 |      0 |\r\n");
    EXPECT_FALSE(cr.Modified);
    EXPECT_FALSE(cr.GetItem(0)->Modified);

    TCrLocalFile back;
    back.LoadFromFile(name);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(0)->Date, Day(2026, 12, 11));
    EXPECT_EQ(back.GetItem(0)->Hour, 18);
    EXPECT_EQ(back.GetItem(0)->Tickets, 120);
    EXPECT_DOUBLE_EQ(back.GetItem(0)->Amount, 1234.5);
    EXPECT_EQ(back.GetItem(0)->Articles, 300);
    EXPECT_DOUBLE_EQ(back.GetItem(1)->Amount, -12.3);

    TCrLocalFile unnamed;
    // A store that was never given a file name refuses to Save.
    EXPECT_EQ(Message([&] { unnamed.Save(); }), "Local CR file name not specified");
    // SaveToFile under the fixture's settings writes '/' and '.', so one store can be written in
    // either form.
    back.SaveToFile(dir.file("copy.txt"));
    EXPECT_EQ(readFile(dir.file("copy.txt")), " 001 | 11/12/26 | 18 |    120 |    1234.50 |    300 |      0 |\r\n"
                                              " 001 | 09/12/26 | 07 |      3 |     -12.30 |      0 |      0 |\r\n");
}

TEST_F(CrLocalFileTest, AddValuesReplacesOrAccumulates)
{
    TCrLocalFile cr;
    // AddValues returns true when it creates or changes a record.
    EXPECT_TRUE(cr.AddValues(Day(2026, 12, 10), 12, 10, 100, 20, false));
    cr.AddValues(Day(2026, 12, 11), 12, 1, 1, 1, false);
    cr.AddValues(Day(2026, 12, 9), 12, 1, 1, 1, false);
    ASSERT_EQ(cr.Count(), 3);
    EXPECT_EQ(cr.GetItem(0)->Date, Day(2026, 12, 11)); // kept newest first
    EXPECT_EQ(cr.GetItem(2)->Date, Day(2026, 12, 9));

    TCrRecord* rec = cr.FindByDate(Day(2026, 12, 10));
    // Negative counts leave the stored ones; the amount is always set.
    cr.AddValues(Day(2026, 12, 10), 12, -1, 40, -1, false);
    EXPECT_EQ(rec->Tickets, 10);
    EXPECT_EQ(rec->Articles, 20);
    EXPECT_DOUBLE_EQ(rec->Amount, 40);
    // With accumulate true the values add up: 10+5 = 15 tickets, 20+7 = 27 articles, 40+2.5 =
    // 42.5, and the hour 30 is clamped to 23.
    cr.AddValues(Day(2026, 12, 10), 30, 5, 2.5, 7, true);
    EXPECT_EQ(rec->Tickets, 15);
    EXPECT_EQ(rec->Articles, 27);
    EXPECT_DOUBLE_EQ(rec->Amount, 42.5);
    EXPECT_EQ(rec->Hour, 23); // an hour outside 0..23

    // After a save, only a real change marks the record.
    cr.SaveToFile(dir.file("cr.txt"));
    // SaveToFile clears the marks; the same hour with every count at -1 changes nothing, so the
    // call returns false and the record stays unmarked.
    EXPECT_FALSE(cr.AddValues(Day(2026, 12, 10), 23, -1, -1, -1, true));
    EXPECT_FALSE(rec->Modified);
    EXPECT_TRUE(cr.AddValues(Day(2026, 12, 10), 22, -1, -1, -1, true));
    EXPECT_TRUE(rec->Modified);
}

TEST_F(CrLocalFileTest, AppendModifiedAddsChangedDaysOldestFirst)
{
    TCrLocalFile cr;
    std::string dayFile = "x";
    // An empty store has no changed day, so no file is written and dayFile is set to the empty
    // string.
    cr.AppendModified(dir.str(), true, dayFile);
    EXPECT_EQ(dayFile, ""); // nothing changed: nothing written

    cr.AddValues(Day(2026, 12, 11), 18, 120, 1234.5, 300, false);
    cr.AddValues(Day(2026, 12, 10), 17, 5, 6, 7, false);
    // The save clears the marks of 11 and 10 December; only the new 9 December and the changed 11
    // December are marked afterwards.
    cr.SaveToFile(dir.file("ZEPHCR.TXT"));
    cr.AddValues(Day(2026, 12, 9), 9, 1, 2, 3, false);
    cr.AddValues(Day(2026, 12, 11), 19, 121, 1234.5, 300, false);

    // false keeps the marks; the day file is named yymmdd after today, 261211, and lists the
    // changed days oldest first.
    cr.AppendModified(dir.str(), false, dayFile);
    EXPECT_EQ(dayFile, dir.file("261211.txt"));
    const std::string lines = " 001 | 09/12/26 | 09 |      1 |       2.00 |      3 |      0 |\r\n"
                              " 001 | 11/12/26 | 19 |    121 |    1234.50 |    300 |      0 |\r\n";
    EXPECT_EQ(readFile(dayFile), lines);
    EXPECT_TRUE(cr.GetItem(0)->Modified);

    // A second copy clearing the marks; the day file grows by appended lines.
    cr.AppendModified(dir.str(), true, dayFile);
    EXPECT_EQ(readFile(dayFile), lines + lines);
    EXPECT_FALSE(cr.GetItem(0)->Modified);
    EXPECT_TRUE(cr.Modified); // the store itself still needs saving
}

TEST_F(CrLocalFileTest, MergeFileChecksLimitsRecordByRecord)
{
    const std::string other = dir.file("261212.txt");
    writeFile(other, " 001 | 09/12/26 | 10 |     10 |     100.00 |     20 |      0 |\r\n"
                     " 001 | 10/12/26 | 11 |    500 |    1500.50 |     20 |      0 |\r\n"
                     " 001 | 11/12/26 | 12 |     10 |     100.00 |     20 |      0 |\r\n");
    TCrLocalFile cr;
    cr.AddValues(Day(2026, 12, 9), 8, 1, 1, 1, false);

    struct Case {
        int maxArticles, maxTickets;
        double maxAmount;
        const char* message;
    } cases[] = {
        {0, 100, 0, "10/12/2026 - wrong number of tickets 500"},
        {0, 0, 1000, "10/12/2026 - wrong sales value 1,500.50"},
        {10, 0, 0, "09/12/2026 - wrong number of articles 20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Message([&] { TCrLocalFile t; t.MergeFile(other, true, c.maxArticles, c.maxTickets, c.maxAmount); }),
                  c.message);

    // The file is merged in its own order: 9 December becomes 1+10 tickets and 1+100 amount,
    // taking the file's hour 10, then 10 December fails 500 > 100 and 11 December is never
    // reached.
    EXPECT_EQ(Message([&] { cr.MergeFile(other, true, 0, 100, 0); }), "10/12/2026 - wrong number of tickets 500");
    // The day before the refused one was merged, the one after it was not.
    ASSERT_EQ(cr.Count(), 1);
    EXPECT_EQ(cr.GetItem(0)->Tickets, 11);
    EXPECT_DOUBLE_EQ(cr.GetItem(0)->Amount, 101);
    EXPECT_EQ(cr.GetItem(0)->Hour, 10);

    // With false and no limits the file's values replace the stored ones: 9 December goes from 11
    // tickets back to the file's 10.
    cr.MergeFile(other, false, 0, 0, 0);
    ASSERT_EQ(cr.Count(), 3);
    EXPECT_EQ(cr.GetItem(2)->Tickets, 10);

    // Under these settings the message uses '.' in the date, a blank as the thousands separator
    // and ',' for decimals.
    UserSettings other2(DotCommaSettings());
    EXPECT_EQ(Message([&] { TCrLocalFile t; t.MergeFile(other, true, 0, 0, 1000); }),
              "10.12.2026 - wrong sales value 1 500,50");
}

// A file of the outside product with its days out of order and one day twice: read, merged
// into a store and collected as the import does, each store written byte for byte.
TEST_F(CrLocalFileTest, OutOfOrderFileMergedAndCollectedGivesTheSameStores)
{
    const std::string other = dir.file("import.txt");
    writeFile(other, " 001 | 05/12/26 | 10 |      1 |      10.00 |      2 |      0 |\r\n"
                     " 001 | 03/12/26 | 11 |      2 |      20.00 |      3 |      0 |\r\n"
                     " 001 | 09/12/26 | 12 |      3 |      30.00 |      4 |      0 |\r\n"
                     " 001 | 03/12/26 | 14 |      4 |      40.50 |      5 |      0 |\r\n"
                     " 001 | 07/12/26 | 9 |      5 |      50.00 |      6 |      0 |\r\n");
    // Read as a store: one record per day, newest first.
    TCrLocalFile read;
    // The two 3 December lines are summed (2+4 tickets, 20+40.50 = 60.50, 3+5 articles) and keep
    // the later hour 14, and the days are saved newest first whatever the file's order.
    read.LoadFromFile(other);
    read.SaveToFile(dir.file("read.txt"));
    EXPECT_EQ(readFile(dir.file("read.txt")), " 001 | 09/12/26 | 12 |      3 |      30.00 |      4 |      0 |\r\n"
                                              " 001 | 07/12/26 | 09 |      5 |      50.00 |      6 |      0 |\r\n"
                                              " 001 | 05/12/26 | 10 |      1 |      10.00 |      2 |      0 |\r\n"
                                              " 001 | 03/12/26 | 14 |      6 |      60.50 |      8 |      0 |\r\n");

    // Merged into a store that holds two of the days' neighbours and one of them.
    TCrLocalFile cr;
    // The merge adds to this day: 100+5 = 105 tickets, 1+50 = 51 amount, 1+6 = 7 articles, with
    // the file's hour 9.
    cr.AddValues(Day(2026, 12, 7), 8, 100, 1, 1, false);
    cr.AddValues(Day(2026, 12, 4), 8, 1, 1, 1, false);
    cr.SaveToFile(dir.file("ZEPHCR.TXT"));
    cr.MergeFile(other, true, 0, 0, 0);
    std::string dayFile;
    // Only the days the merge touched are marked, so 4 December is missing from the day file.
    cr.AppendModified(dir.str(), true, dayFile);
    EXPECT_EQ(readFile(dayFile), " 001 | 03/12/26 | 14 |      6 |      60.50 |      8 |      0 |\r\n"
                                 " 001 | 05/12/26 | 10 |      1 |      10.00 |      2 |      0 |\r\n"
                                 " 001 | 07/12/26 | 09 |    105 |      51.00 |      7 |      0 |\r\n"
                                 " 001 | 09/12/26 | 12 |      3 |      30.00 |      4 |      0 |\r\n");
    cr.Save();
    EXPECT_EQ(readFile(dir.file("ZEPHCR.TXT")), " 001 | 09/12/26 | 12 |      3 |      30.00 |      4 |      0 |\r\n"
                                                " 001 | 07/12/26 | 09 |    105 |      51.00 |      7 |      0 |\r\n"
                                                " 001 | 05/12/26 | 10 |      1 |      10.00 |      2 |      0 |\r\n"
                                                " 001 | 04/12/26 | 08 |      1 |       1.00 |      1 |      0 |\r\n"
                                                " 001 | 03/12/26 | 14 |      6 |      60.50 |      8 |      0 |\r\n");

    // Collected as the import dialog does: each file merged apart, its days added oldest first.
    TCrLocalFile collected;
    // The same file is collected twice, each time through a fresh store, so every day comes out
    // doubled: 3 December has 6+6 tickets and 60.50×2 = 121.
    for (int file = 0; file < 2; ++file) {
        TCrLocalFile one;
        one.MergeFile(other, true, 0, 0, 0);
        // Items is newest first, so walking it in reverse adds the days oldest first.
        for (auto it = one.Items.rbegin(); it != one.Items.rend(); ++it)
            collected.AddValues((*it)->Date, (*it)->Hour, (*it)->Tickets, (*it)->Amount, (*it)->Articles, true);
    }
    collected.SaveToFile(dir.file("collected.txt"));
    EXPECT_EQ(readFile(dir.file("collected.txt")), " 001 | 09/12/26 | 12 |      6 |      60.00 |      8 |      0 |\r\n"
                                                   " 001 | 07/12/26 | 09 |     10 |     100.00 |     12 |      0 |\r\n"
                                                   " 001 | 05/12/26 | 10 |      2 |      20.00 |      4 |      0 |\r\n"
                                                   " 001 | 03/12/26 | 14 |     12 |     121.00 |     16 |      0 |\r\n");

    // The limits are checked in the file's order of days: the day of 3 December (6 tickets
    // once its two lines are added) stops the merge after 5 December only.
    TCrLocalFile limited;
    // With a ticket limit of 5, 5 December (1 ticket) passes, and 3 December stops the merge once
    // its second line brings it to 6.
    EXPECT_EQ(Message([&] { limited.MergeFile(other, true, 0, 5, 0); }), "03/12/2026 - wrong number of tickets 6");
    ASSERT_EQ(limited.Count(), 1);
    EXPECT_EQ(limited.GetItem(0)->Date, Day(2026, 12, 5));
}

TEST_F(CrLocalFileTest, StoreThatDidNotLoadIsNotSavedOver)
{
    const std::string name = dir.file("ZEPHCR.TXT");
    const std::string content = " 001 | 10/12/26 | 9 |     10 |     100.00 |     20 |      0 |\r\n";
    writeFile(name, content);
    // Writable but not readable, in a folder anyone may write into.
    ASSERT_EQ(chmod(dir.str().c_str(), 0777), 0);
    ASSERT_EQ(chmod(name.c_str(), 0222), 0);
    // Each return code names the step that went wrong; 0 means every step behaved.
    const int rc = testutil::RunAsNobody([&] {
        TCrLocalFile cr;
        try {
            cr.LoadFromFile(name);
            return 1;
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("(line 1)") == std::string::npos)
                return 2;
        }
        cr.AddValues(EncodeDate(2026, 12, 11), 9, 1, 1, 1, false);
        try {
            // Save must fail here, since the store never read what the file holds.
            cr.Save();
            return 3;
        } catch (const std::exception&) {
        }
        // Saving elsewhere is still possible.
        cr.SaveToFile(dir.file("elsewhere.txt"));
        return 0;
    });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    // Read permission is given back only to compare; the file must be unchanged.
    EXPECT_EQ(readFile(name), content);
}

TEST_F(CrLocalFileTest, FailedWritesRaiseAndKeepTheOldFileAndTheChangeMarks)
{
    const std::string name = dir.file("ZEPHCR.TXT");
    const std::string content = " 001 | 10/12/26 | 9 |     10 |     100.00 |     20 |      0 |\r\n";
    writeFile(name, content);
    // Readable, but the folder takes no new file from an ordinary user.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    const int rc = testutil::RunAsNobody([&] {
        TCrLocalFile cr;
        cr.LoadFromFile(name);
        cr.AddValues(EncodeDate(2026, 12, 11), 9, 1, 1, 1, false);
        std::string dayFile;
        try {
            // The failed append must raise an error that names the day file.
            cr.AppendModified(dir.str(), true, dayFile);
            return 1;
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("261211.txt") == std::string::npos)
                return 2;
        }
        // A failed append must not clear the record's mark.
        if (!cr.GetItem(0)->Modified)
            return 3;
        try {
            cr.Save();
            return 4;
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("ZEPHCR.TXT") == std::string::npos)
                return 5;
        }
        // After the failed Save, both the store's flag and the record's mark must still be set.
        return cr.Modified && cr.GetItem(0)->Modified ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(name), content);
    // The failed append must leave no partial day file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("261211.txt")));
}

TEST_F(CrLocalFileTest, WindowsShapedPathsAsTypedInTheSettings)
{
    // Drive paths resolve under the temporary folder.
    DriveRootEnv root(dir.str());
    std::filesystem::create_directories(dir.path() / "Zeph" / "Caisse");
    writeFile(dir.file("Zeph/ZEPHCR.TXT"), " 001 | 10/12/26 | 9 |     10 |     100.00 |     20 |      0 |\r\n");
    TCrLocalFile cr;
    // The path matches regardless of case: "ZEPH\zephcr.txt" finds Zeph/ZEPHCR.TXT.
    cr.LoadFromFile("C:\\ZEPH\\zephcr.txt");
    ASSERT_EQ(cr.Count(), 1);
    cr.AddValues(Day(2026, 12, 11), 9, 1, 2, 3, false);
    std::string dayFile;
    cr.AppendModified("C:\\zeph\\CAISSE\\", true, dayFile);
    // dayFile is reported in the form it was given, while the file itself is written to
    // Zeph/Caisse.
    EXPECT_EQ(dayFile, "C:\\zeph\\CAISSE\\261211.txt");
    EXPECT_EQ(readFile(dir.file("Zeph/Caisse/261211.txt")),
              " 001 | 11/12/26 | 09 |      1 |       2.00 |      3 |      0 |\r\n");
    cr.Save();
    // Save writes back to the file that was found, now headed by the newest day, 11 December.
    EXPECT_EQ(readFile(dir.file("Zeph/ZEPHCR.TXT")).substr(0, 13), " 001 | 11/12/");
}

} // namespace
