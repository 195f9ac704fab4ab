/*
 * Exercises TFifLocalFile, which keeps one hours record per day, newest first, plus a default
 * record at date zero, stored as " date | from | to |" lines ending in CR LF. Loading drops
 * malformed lines, and a later line replaces an earlier one for the same day. Save writes the
 * whole store under the format settings active at that moment. AppendModified merges only the days
 * changed since the last clear into the day file for the fixed clock's day. Each test gets the
 * fixture's temporary folder, fixed clock and default settings.
 */
#include "fiflocal.h"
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

// Dots for date and time and a comma decimal separator, used to show that the saved file follows
// whatever settings are active at Save.
FormatSettings DotCommaSettings()
{
    FormatSettings fs;
    fs.DateSeparator = '.';
    fs.TimeSeparator = '.';
    fs.DecimalSeparator = ',';
    return fs;
}

TDateTime Day(int y, int m, int d)
{
    return EncodeDate(y, m, d);
}

// Time of day as a fraction of a day, so At(12, 0) is 0.5 and the date part is zero.
TDateTime At(int h, int n)
{
    return EncodeTime(h, n, 0, 0);
}

// Default format settings give day/month/year dates with slashes and colon-separated times, as the
// expected file texts show.
class FifLocalFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 10, 0)};
    UserSettings settings{FormatSettings()};
};

TEST_F(FifLocalFileTest, FileInAnyOrderGivesOneRecordPerDay)
{
    const std::string name = dir.file("ZEPH.FIF");
    // Among these lines are a date-zero line that becomes the default record, a blank line, an
    // LF-only line, padded fields, one day given twice, a line missing its closing field, an
    // impossible date and junk.
    writeFile(name, " 10/12/2026 | 09:00 | 19:00 |\r\n"
                    " 30/12/1899 | 09:30 | 19:30 |\r\n"
                    "\r\n"
                    " 12/12/2026 | 10:00 | 18:00 |\n"
                    "   11/12/2026 | 08:00 | 20:00 |   \r\n"
                    " 10/12/2026 | 08:15 | 12:45 |\r\n"
                    " 09/12/2026 | 08:15 |\r\n"        // no closing time
                    " 31/02/2026 | 08:15 | 12:00 |\r\n" // no date
                    "junk\r\n");
    TFifLocalFile fif;
    fif.LoadFile(name);
    // Three dated days plus the default. The dated days come newest first whatever the file order,
    // and the default comes last.
    ASSERT_EQ(fif.Count(), 4);
    EXPECT_EQ(fif.GetItem(0)->Date, Day(2026, 12, 12));
    EXPECT_EQ(fif.GetItem(1)->Date, Day(2026, 12, 11));
    EXPECT_EQ(fif.GetItem(2)->Date, Day(2026, 12, 10));
    // The later line of a day wins.
    EXPECT_NEAR(fif.GetItem(2)->FromTime, At(8, 15), 1e-9);
    EXPECT_NEAR(fif.GetItem(2)->ToTime, At(12, 45), 1e-9);
    ASSERT_NE(fif.DefaultRecord(), nullptr);
    EXPECT_EQ(fif.DefaultRecord(), fif.GetItem(3));
    EXPECT_NEAR(fif.DefaultRecord()->FromTime, At(9, 30), 1e-9);
    // FindByDate ignores the time part: a date plus half a day still finds that day's record.
    for (int i = 0; i < fif.Count(); ++i)
        EXPECT_EQ(fif.FindByDate(fif.GetItem(i)->Date + 0.5), fif.GetItem(i));
    // A day that had only a malformed line, or one past the newest day, finds nothing and does not
    // fall back to the default record.
    EXPECT_EQ(fif.FindByDate(Day(2026, 12, 9)), nullptr);
    EXPECT_EQ(fif.FindByDate(Day(2027, 1, 1)), nullptr);
    // Loading is not a change: neither the store nor its records are marked modified.
    EXPECT_FALSE(fif.Modified);
    EXPECT_FALSE(fif.GetItem(0)->Modified);
}

TEST_F(FifLocalFileTest, SavedUnderOtherSettingsReadsBack)
{
    const std::string name = dir.file("ZEPH.FIF");
    TFifLocalFile fif;
    // Loading a file that does not exist leaves an empty store that keeps the name, so the later
    // Save writes there.
    fif.LoadFile(name);
    // Only the time of day of a full date-time is kept: the saved default line shows 09.00.
    fif.SetDefaultHours(Day(2026, 1, 1) + At(9, 0), At(19, 0));
    fif.SetHours(Day(2026, 12, 11), At(8, 30), At(19, 45));
    {
        UserSettings other(DotCommaSettings());
        fif.Save();
    }
    EXPECT_EQ(readFile(name), " 11.12.2026 | 08.30 | 19.45 |\r\n"
                              " 30.12.1899 | 09.00 | 19.00 |\r\n");
    EXPECT_FALSE(fif.Modified);

    // Read back under the default slash-and-colon settings, the dotted file still gives the same
    // day and times.
    TFifLocalFile back;
    back.LoadFromFile(name);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(0)->Date, Day(2026, 12, 11));
    EXPECT_NEAR(back.GetItem(0)->FromTime, At(8, 30), 1e-9);
    EXPECT_NEAR(back.GetItem(0)->ToTime, At(19, 45), 1e-9);
    EXPECT_NEAR(back.DefaultRecord()->FromTime, At(9, 0), 1e-9);

    TFifLocalFile unnamed;
    try {
        // A store never given a file name refuses to save and raises an exception with exactly
        // this text.
        unnamed.Save();
        ADD_FAILURE() << "saved without a name";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Local FIF file name not specified");
    }
}

TEST_F(FifLocalFileTest, SetHoursOrdersAndKeepsWhatIsNotGiven)
{
    TFifLocalFile fif;
    // Hours given in the wrong order are swapped, and a new day makes SetHours return true.
    EXPECT_TRUE(fif.SetHours(Day(2026, 12, 11), At(20, 0), At(8, 0)));
    TFifRecord* rec = fif.FindByDate(Day(2026, 12, 11));
    ASSERT_NE(rec, nullptr);
    EXPECT_NEAR(rec->FromTime, At(8, 0), 1e-9);
    EXPECT_NEAR(rec->ToTime, At(20, 0), 1e-9);

    // A -1 keeps the stored opening time. The pointer taken earlier stays valid because the day
    // already exists.
    fif.SetHours(Day(2026, 12, 11), -1, At(21, 0));
    EXPECT_NEAR(rec->FromTime, At(8, 0), 1e-9);
    EXPECT_NEAR(rec->ToTime, At(21, 0), 1e-9);
    // A given opening time with "no change" for the closing time stays the opening time.
    fif.SetHours(Day(2026, 12, 11), At(9, 0), -1);
    EXPECT_NEAR(rec->FromTime, At(9, 0), 1e-9);
    EXPECT_NEAR(rec->ToTime, At(21, 0), 1e-9);

    // Days inserted in any order stay newest first and are found.
    fif.SetHours(Day(2026, 12, 1), At(9, 0), At(10, 0));
    fif.SetHours(Day(2026, 12, 20), At(9, 0), At(10, 0));
    // The default hours are given closing first and come out swapped, just like a day's hours.
    fif.SetDefaultHours(At(19, 0), At(9, 0));
    fif.SetHours(Day(2026, 12, 15), At(9, 0), At(10, 0));
    // Count includes the default record. The strictly falling dates show it stays last, since date
    // zero is the smallest.
    ASSERT_EQ(fif.Count(), 5);
    for (int i = 1; i < fif.Count(); ++i)
        EXPECT_GT(fif.GetItem(i - 1)->Date, fif.GetItem(i)->Date);
    EXPECT_NEAR(fif.DefaultRecord()->FromTime, At(9, 0), 1e-9);
    EXPECT_NEAR(fif.DefaultRecord()->ToTime, At(19, 0), 1e-9);
}

TEST_F(FifLocalFileTest, UnchangedDayDoesNotHideOtherChanges)
{
    const std::string name = dir.file("ZEPH.FIF");
    writeFile(name, " 10/12/2026 | 09:00 | 19:00 |\r\n");
    TFifLocalFile fif;
    fif.LoadFile(name);
    EXPECT_TRUE(fif.SetHours(Day(2026, 12, 11), At(8, 0), At(18, 0)));
    // Same hours as stored for another day: nothing new, but the first change still waits.
    EXPECT_TRUE(fif.SetHours(Day(2026, 12, 10), At(9, 0), At(19, 0)));
    // The return value follows the store's mark, not this day's: the day is unchanged, but the
    // store still holds the earlier change.
    EXPECT_FALSE(fif.FindByDate(Day(2026, 12, 10))->Modified);
    EXPECT_TRUE(fif.Modified);
}

TEST_F(FifLocalFileTest, ApplyDefaultHoursToChangedDays)
{
    TFifLocalFile fif;
    fif.LoadFile(dir.file("ZEPH.FIF"));
    fif.SetHours(Day(2026, 12, 10), At(7, 0), At(8, 0));
    // After ClearModified the earlier day counts as already saved, so ApplyDefaultHours leaves it
    // alone.
    fif.ClearModified();
    fif.SetHours(Day(2026, 12, 11), At(7, 0), At(8, 0));
    // No default record: the given hours, put in order, time of day only.
    fif.ApplyDefaultHours(Day(2026, 1, 1) + At(19, 0), At(9, 0));
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 11))->FromTime, At(9, 0), 1e-9);
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 11))->ToTime, At(19, 0), 1e-9);
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 10))->FromTime, At(7, 0), 1e-9);

    fif.SetDefaultHours(At(10, 0), At(17, 0));
    // Once a default record exists, its hours win over the hours passed in. The cleared day still
    // keeps its own hours.
    fif.ApplyDefaultHours(At(9, 0), At(19, 0));
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 11))->FromTime, At(10, 0), 1e-9);
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 11))->ToTime, At(17, 0), 1e-9);
    EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 10))->ToTime, At(8, 0), 1e-9);
}

TEST_F(FifLocalFileTest, AppendModifiedMergesIntoTodaysFile)
{
    const std::string dayName = dir.file("261211.fif");
    writeFile(dayName, " 05/12/2026 | 09:00 | 19:00 |\r\n"
                       " 10/12/2026 | 09:00 | 19:00 |\r\n");
    TFifLocalFile fif;
    std::string dayFile = "x";
    // With nothing changed, no day file is written and the out-name is cleared to empty.
    fif.AppendModified(dir.str(), true, dayFile);
    EXPECT_EQ(dayFile, "");

    fif.SetHours(Day(2026, 12, 1), At(9, 0), At(12, 0)); // saved before: not sent
    fif.ClearModified();
    fif.SetHours(Day(2026, 12, 10), At(8, 0), At(18, 0));
    fif.SetHours(Day(2026, 12, 11), At(8, 30), At(18, 30));
    // With false the marks stay set, so Modified is still true afterwards. The later call with
    // true clears them.
    fif.AppendModified(dir.str(), false, dayFile);
    EXPECT_EQ(dayFile, dayName);
    // The changed days replace the file's lines for the same days, an unchanged day already in the
    // file stays, and all are written newest first.
    const std::string expected = " 11/12/2026 | 08:30 | 18:30 |\r\n"
                                 " 10/12/2026 | 08:00 | 18:00 |\r\n"
                                 " 05/12/2026 | 09:00 | 19:00 |\r\n";
    EXPECT_EQ(readFile(dayName), expected);
    EXPECT_TRUE(fif.Modified);

    // Sent again (second copy): each day still once.
    fif.AppendModified(dir.str(), true, dayFile);
    EXPECT_EQ(readFile(dayName), expected);
    EXPECT_FALSE(fif.Modified);
    EXPECT_FALSE(fif.FindByDate(Day(2026, 12, 11))->Modified);
}

// Filter and cash-register files an editor saved with a UTF-8 mark: the first day is a day
// like the others, in the store and in today's day file that a merge rewrites.
TEST_F(FifLocalFileTest, AMarkAnEditorSavedDoesNotHideTheFirstDay)
{
    const std::string mark = "\xEF\xBB\xBF";
    // One line padded and one not, so the mark is tested both before a space and directly before a
    // digit.
    for (const char* first : {" 10/12/2026 | 08:00 | 18:00 |", "10/12/2026|08:00|18:00|"}) {
        SCOPED_TRACE(first);
        const std::string name = dir.file("ZEPH.FIF");
        writeFile(name, mark + first + "\r\n 09/12/2026 | 09:00 | 19:00 |\r\n");
        TFifLocalFile fif;
        fif.LoadFile(name);
        ASSERT_EQ(fif.Count(), 2);
        ASSERT_NE(fif.FindByDate(Day(2026, 12, 10)), nullptr);
        EXPECT_NEAR(fif.FindByDate(Day(2026, 12, 10))->FromTime, At(8, 0), 1e-9);
    }

    const std::string dayName = dir.file("261211.fif");
    writeFile(dayName, mark + " 05/12/2026 | 09:00 | 19:00 |\r\n");
    TFifLocalFile fif;
    std::string dayFile;
    fif.SetHours(Day(2026, 12, 11), At(8, 30), At(18, 30));
    fif.AppendModified(dir.str(), true, dayFile);
    // The merge rewrites the day file without the mark.
    EXPECT_EQ(readFile(dayName), " 11/12/2026 | 08:30 | 18:30 |\r\n"
                                 " 05/12/2026 | 09:00 | 19:00 |\r\n");
}

// A store written oldest first, with one day twice and the default hours in the middle, then
// new days set oldest first: the store and today's day file byte for byte.
TEST_F(FifLocalFileTest, OldestFirstStoreAndNewDaysKeepTheOrderByteForByte)
{
    const std::string name = dir.file("ZEPH.FIF");
    // The day given twice keeps its later line, and the default line in the middle ends up last
    // once sorted.
    writeFile(name, " 01/12/2026 | 09:00 | 19:00 |\r\n"
                    " 02/12/2026 | 09:15 | 19:15 |\r\n"
                    " 30/12/1899 | 08:00 | 20:00 |\r\n"
                    " 03/12/2026 | 09:30 | 19:30 |\r\n"
                    " 02/12/2026 | 10:00 | 18:00 |\r\n"
                    " 04/12/2026 | 07:45 | 21:00 |\r\n");
    TFifLocalFile fif;
    fif.LoadFile(name);
    fif.Save();
    EXPECT_EQ(readFile(name), " 04/12/2026 | 07:45 | 21:00 |\r\n"
                              " 03/12/2026 | 09:30 | 19:30 |\r\n"
                              " 02/12/2026 | 10:00 | 18:00 |\r\n"
                              " 01/12/2026 | 09:00 | 19:00 |\r\n"
                              " 30/12/1899 | 08:00 | 20:00 |\r\n");

    fif.SetHours(Day(2026, 12, 5), At(9, 0), At(17, 0));
    // Hours given closing first are swapped before they are stored and sent.
    fif.SetHours(Day(2026, 12, 6), At(19, 0), At(10, 0));
    fif.SetHours(Day(2026, 11, 30), At(8, 45), At(12, 0));
    // Same hours as stored, so this day is not marked and stays out of the day file.
    fif.SetHours(Day(2026, 12, 3), At(9, 30), At(19, 30)); // unchanged
    EXPECT_EQ(fif.DefaultRecord(), fif.GetItem(fif.Count() - 1));
    std::string dayFile;
    fif.AppendModified(dir.str(), false, dayFile);
    // Only the three changed days, newest first. The default record is never sent.
    EXPECT_EQ(readFile(dayFile), " 06/12/2026 | 10:00 | 19:00 |\r\n"
                                 " 05/12/2026 | 09:00 | 17:00 |\r\n"
                                 " 30/11/2026 | 08:45 | 12:00 |\r\n");
    fif.Save();
    EXPECT_EQ(readFile(name), " 06/12/2026 | 10:00 | 19:00 |\r\n"
                              " 05/12/2026 | 09:00 | 17:00 |\r\n"
                              " 04/12/2026 | 07:45 | 21:00 |\r\n"
                              " 03/12/2026 | 09:30 | 19:30 |\r\n"
                              " 02/12/2026 | 10:00 | 18:00 |\r\n"
                              " 01/12/2026 | 09:00 | 19:00 |\r\n"
                              " 30/11/2026 | 08:45 | 12:00 |\r\n"
                              " 30/12/1899 | 08:00 | 20:00 |\r\n");
}

TEST_F(FifLocalFileTest, StoreThatDidNotLoadIsNotSavedOver)
{
    const std::string name = dir.file("ZEPH.FIF");
    const std::string content = " 10/12/2026 | 09:00 | 19:00 |\r\n";
    writeFile(name, content);
    // With the folder open to all and the file write-only, the unprivileged account cannot read
    // the store. Load must raise, and Save must then refuse rather than write over it.
    ASSERT_EQ(chmod(dir.str().c_str(), 0777), 0);
    ASSERT_EQ(chmod(name.c_str(), 0222), 0);
    // Returns 1 if the unreadable load did not raise and 3 if Save went ahead after the failed
    // load.
    const int rc = testutil::RunAsNobody([&] {
        TFifLocalFile fif;
        try {
            fif.LoadFile(name);
            return 1;
        } catch (const std::exception&) {
        }
        fif.SetHours(EncodeDate(2026, 12, 11), 0.25, 0.75);
        try {
            fif.Save();
            return 3;
        } catch (const std::exception&) {
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Read access is given back only to check that the content is untouched.
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    EXPECT_EQ(readFile(name), content);
}

TEST_F(FifLocalFileTest, FailedWritesRaiseAndKeepTheOldFilesAndTheChangeMarks)
{
    const std::string name = dir.file("ZEPH.FIF");
    const std::string dayName = dir.file("261211.fif");
    const std::string content = " 10/12/2026 | 09:00 | 19:00 |\r\n";
    writeFile(name, content);
    writeFile(dayName, content);
    // Both files readable, the folder takes no new file from an ordinary user.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    const int rc = testutil::RunAsNobody([&] {
        TFifLocalFile fif;
        fif.LoadFile(name);
        fif.SetHours(EncodeDate(2026, 12, 11), 0.25, 0.75);
        std::string dayFile;
        try {
            fif.AppendModified(dir.str(), true, dayFile);
            return 1;
        } catch (const std::exception&) {
        }
        // A failed send must keep the store's mark and the day's mark, so the change is still
        // pending for a later try.
        if (!fif.Modified || !fif.GetItem(0)->Modified)
            return 2;
        try {
            fif.Save();
            return 3;
        } catch (const std::exception& e) {
            // The Save error must name the store's file.
            if (std::string(e.what()).find("ZEPH.FIF") == std::string::npos)
                return 4;
        }
        return fif.Modified && fif.GetItem(0)->Modified ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(name), content);
    EXPECT_EQ(readFile(dayName), content);
}

TEST_F(FifLocalFileTest, DayFileInWindowsShapedFolder)
{
    // The drive root of a Windows-style path is mapped onto the temporary folder. The folders on
    // disk differ in letter case from the given path, so names must match regardless of case.
    setenv("ZIV_DRIVE_ROOT", dir.str().c_str(), 1);
    std::filesystem::create_directories(dir.path() / "Zeph" / "Filters");
    TFifLocalFile fif;
    fif.SetHours(Day(2026, 12, 11), At(8, 30), At(18, 30));
    std::string dayFile;
    fif.AppendModified("C:\\ZEPH\\filters", true, dayFile);
    unsetenv("ZIV_DRIVE_ROOT");
    // The returned name keeps the caller's Windows spelling, while the file itself is written in
    // the mapped folder.
    EXPECT_EQ(dayFile, "C:\\ZEPH\\filters\\261211.fif");
    EXPECT_EQ(readFile(dir.file("Zeph/Filters/261211.fif")), " 11/12/2026 | 08:30 | 18:30 |\r\n");
}

} // namespace
