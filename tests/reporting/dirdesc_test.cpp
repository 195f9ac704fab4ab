/*
 * Checks TDirectoryList, which lists the ordinary files of one extension in a folder, compares
 * each with its line in a status file and marks the others Changed. Changed files go to a handler
 * through ForEachChanged, and SaveStatus rewrites the status file. The fixture pins the time zone
 * to UTC, the clock and the format settings, so that the lines SaveStatus writes can be compared
 * as text. Most tests follow the order the class needs: build a list (Changed is known right after
 * construction), walk it, save, then build a second list on the same folder to see what the saved
 * file confirms.
 */
#include "dirdesc.h"
#include "clock.h"
#include "formatsettings.h"
#include "dropprivileges.h"
#include "testutil.h"
#include "usersettings.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using testutil::UserSettings;

// Sets the process's time zone (POSIX TZ text) for the lifetime of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // getenv returns null when TZ is unset; old_ then stays empty and the destructor removes
        // TZ instead of setting it to some text.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it the local-time functions may keep
        // the zone they had already loaded.
        tzset();
    }
    ~TimeZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        // Objects nest: a test's own TimeZone is destroyed before the fixture's, so the fixture's
        // UTC is in force again before the first zone comes back.
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Unix seconds of a UTC calendar time, computed by the C library.
time_t Utc(int y, int mo, int d, int h, int mi, int s)
{
    // Value-initialised, so every field timegm might read, tm_isdst included, starts at zero.
    std::tm tm {};
    // tm counts years from 1900 and months from 0; timegm reads the fields as UTC whatever TZ
    // says, unlike mktime.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Writes size bytes of 'x' and then sets both the access and the modification time, since writing
// alone would leave the current time; nsec lets a test check the milliseconds that are saved.
void MakeFile(const std::string& path, size_t size, time_t mtime, long nsec = 0)
{
    writeFile(path, std::string(size, 'x'));
    timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
    // An ASSERT inside a void helper only leaves the helper, so the calling test goes on after a
    // failed utimensat.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Used for the sparse file that MakeFile cannot make.
void SetTime(const std::string& path, time_t mtime)
{
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A header as SaveStatus writes it, with a folder and update time that match nothing here; the
// cases built on it still match their file, so the reader does not check the header's lines.
const char* const Header = "# directory status file \r\n# directory: x\r\n# file mask: *.ziv\r\n"
                           "# last update: 2026/12/11 11:00:00:000 (UTC +01:00)\r\n";

// Changed flags by name.
std::map<std::string, bool> ChangedFlags(const TDirectoryList& list)
{
    // Keyed by name, so comparisons ignore the order the list keeps its entries in.
    std::map<std::string, bool> flags;
    for (int i = 0; i < list.Count(); ++i)
        flags[list.Name(i)] = list.Entry(i).Changed;
    return flags;
}

class DirectoryListTest : public ::testing::Test {
protected:
    TempDir dir;
    // "UTC0" is a POSIX zone with offset zero, so local time and UTC agree unless a test sets
    // another zone.
    TimeZone zone{"UTC0"};
    UserSettings settings{FormatSettings()};
    // The update line of every saved header comes from this value, which is why the milliseconds
    // 250 appear there.
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 10, 30, 15, 250)};
    // The modification time given to most files.
    const time_t t10 = Utc(2026, 12, 11, 10, 0, 0);

    // Only the bare name is passed to the list; this full path is where the tests read and write
    // the file themselves.
    std::string StatusPath() const { return dir.file("zephlist.dst"); }
};

// The file is 5 bytes and was last written at exactly 10:00:00.000. A saved time counts as the
// same when it differs by less than three seconds either way: 10:00:02.999 and 09:59:58 match,
// 10:00:03.000 and 09:59:57 do not. Another size, a size that is not a number, a line starting
// with '#' or a line for another name leaves the file changed.
TEST_F(DirectoryListTest, SizeAndTimeWithinTwoSecondsDecide)
{
    MakeFile(dir.file("261211.ziv"), 5, t10);
    struct Case {
        const char* line;
        bool changed;
    } cases[] = {
        {"261211.ziv\t5\t2026/12/11 10:00:00.000 UTC", false},
        {"261211.ziv\t5\t2026/12/11 10:00:02.000 UTC", false},
        {"261211.ziv\t5\t2026/12/11 10:00:02.999 UTC", false},
        {"261211.ziv\t5\t2026/12/11 10:00:03.000 UTC", true},
        {"261211.ziv\t5\t2026/12/11 09:59:58.000 UTC", false},
        {"261211.ziv\t5\t2026/12/11 09:59:57.000 UTC", true},
        {"261211.ziv\t6\t2026/12/11 10:00:00.000 UTC", true},
        {"261211.ziv\tfive\t2026/12/11 10:00:00.000 UTC", true},
        // Other separators, missing milliseconds, name in capitals, blanks around the line.
        {"261211.ziv\t5\t2026.12.11 10.00.01.000 UTC", false},
        {"261211.ziv\t5\t2026/12/11 10:00:00 UTC", false},
        {"261211.ZIV\t5\t2026/12/11 10:00:00.000 UTC", false},
        {"  261211.ziv\t5\t2026/12/11 10:00:00.000 UTC  ", false},
        {"# 261211.ziv\t5\t2026/12/11 10:00:00.000 UTC", true},
        {"other.ziv\t5\t2026/12/11 10:00:00.000 UTC", true},
    };
    // Each case rewrites the whole status file and builds a new list, so no case sees an earlier
    // one's line.
    for (const auto& c : cases) {
        writeFile(StatusPath(), std::string(Header) + c.line + "\r\n");
        // The arguments are the folder, the extension without its dot, a text handed to every
        // handler call, a time that files written later are marked against (0 for none) and the
        // status file's name.
        TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Entry(0).Changed, c.changed) << c.line;
    }
}

TEST_F(DirectoryListTest, SinceMarksLaterFiles)
{
    MakeFile(dir.file("261211.ziv"), 5, t10);
    // This status file has no header, and its line is read all the same.
    writeFile(StatusPath(), "261211.ziv\t5\t2026/12/11 10:00:00.000 UTC\r\n");
    const TDateTime at10 = EncodeDateTime(2026, 12, 11, 10, 0);
    // TDateTime counts days, so 58.0 / 86400 is 58 seconds. At 09:59:58, two seconds before the
    // file's time, the file stays unchanged; at 09:59:57, three seconds before, it is marked
    // changed although its line matches.
    EXPECT_FALSE(TDirectoryList(dir.str(), "ziv", "", IncMinute(at10, -1) + 58.0 / 86400, "zephlist.dst").Entry(0).Changed);
    EXPECT_TRUE(TDirectoryList(dir.str(), "ziv", "", IncMinute(at10, -1) + 57.0 / 86400, "zephlist.dst").Entry(0).Changed);
}

TEST_F(DirectoryListTest, LocalTimeLinesAreShiftedByTheBias)
{
    // POSIX zone names give the offset with the opposite sign, so "UTC-1" is one hour ahead of
    // UTC.
    TimeZone plusOne("UTC-1"); // local time is UTC + 1 hour: bias -60
    // Lines without "UTC" are read as local time: 10:00 local is 09:00 UTC, so a.ziv, written at
    // 09:00 UTC, matches and b.ziv, written at 10:00 UTC, does not.
    writeFile(StatusPath(), "a.ziv\t5\t2026/12/11 10:00:00.000\r\n"
                            "b.ziv\t5\t2026/12/11 10:00:00.000\r\n");
    MakeFile(dir.file("a.ziv"), 5, Utc(2026, 12, 11, 9, 0, 0));
    MakeFile(dir.file("b.ziv"), 5, Utc(2026, 12, 11, 10, 0, 0));
    TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
    EXPECT_EQ(ChangedFlags(list), (std::map<std::string, bool>{{"a.ziv", false}, {"b.ziv", true}}));

    // A handler that accepts every file marks each one unchanged, so SaveStatus writes a line for
    // both.
    list.ForEachChanged(true, [](const std::string&, const std::string&, bool&) { return true; });
    list.SaveStatus();
    // Saved lines are in UTC with the suffix whatever zone is in force, while the update line
    // prints the clock's value followed by the zone's offset.
    EXPECT_EQ(readFile(StatusPath()), "# directory status file \r\n"
                                      "# directory: " + dir.str() + "\r\n"
                                      "# file mask: *.ziv\r\n"
                                      "# last update: 2026/12/11 10:30:15:250 (UTC +01:00)\r\n"
                                      "a.ziv\t5\t2026/12/11 09:00:00.000 UTC\r\n"
                                      "b.ziv\t5\t2026/12/11 10:00:00.000 UTC\r\n");
}

// With an empty status file every listed file is changed. The extension matches in any case, while
// the hidden file, other extensions and the folder named like a data file are left out.
TEST_F(DirectoryListTest, ListsOnlyOrdinaryFilesOfTheExtension)
{
    MakeFile(dir.file("261211.ziv"), 1, t10);
    MakeFile(dir.file("OTHER.ZIV"), 1, t10);
    MakeFile(dir.file("notes.txt"), 1, t10);
    MakeFile(dir.file(".hidden.ziv"), 1, t10);
    MakeFile(dir.file("old.dst"), 1, t10);
    std::filesystem::create_directory(dir.file("folder.ziv"));
    writeFile(StatusPath(), "");
    {
        TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
        EXPECT_EQ(ChangedFlags(list), (std::map<std::string, bool>{{"261211.ziv", true}, {"OTHER.ZIV", true}}));
    }
    // The status file is never one of the files handed on, whatever is searched.
    EXPECT_EQ(TDirectoryList(dir.str(), "dst", "", 0, "zephlist.dst").Count(), 0);
    // A trailing separator is accepted. Of the seven entries only three count, so the hidden file,
    // the folder and both .dst files stay out even when no status file is named.
    EXPECT_EQ(TDirectoryList(dir.str() + "/", "*", "", 0, "").Count(), 3);
    MakeFile(dir.file("state.ziv"), 1, t10);
    // The status file name is compared without regard to case, so state.ziv is left out of the
    // three .ziv files.
    EXPECT_EQ(TDirectoryList(dir.str(), "ziv", "", 0, "State.ziv").Count(), 2);
}

TEST_F(DirectoryListTest, MissingFolderRaises)
{
    const std::string missing = dir.file("nowhere");
    try {
        TDirectoryList list(missing + "/", "ziv", "", 0, "zephlist.dst");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // The message gives the folder without its trailing separator, right after the opening
        // quote, and the failed constructor leaves no folder behind.
        EXPECT_EQ(std::string(e.what()), "Directory does not exist\"" + missing + "\"");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DirectoryListTest, WalkOrderAndWhatTheHandlerSays)
{
    for (const char* name : {"261202.ziv", "261204.ziv", "261201.ziv", "261203.ziv"})
        MakeFile(dir.file(name), 7, t10);
    std::vector<std::string> seen;
    {
        // The third argument comes back as the handler's second argument.
        TDirectoryList list(dir.str(), "ziv", "extra", 0, "zephlist.dst");
        // Walking with false goes from the last name to the first. A handler that returns false or
        // throws leaves its file changed and the walk goes on: 261201 is still handed on after
        // 261202 throws.
        list.ForEachChanged(false, [&](const std::string& file, const std::string& text, bool&) -> bool {
            EXPECT_EQ(text, "extra");
            seen.push_back(file);
            if (file.ends_with("261203.ziv"))
                return false;
            if (file.ends_with("261202.ziv"))
                throw std::runtime_error("export failed");
            return true;
        });
        EXPECT_EQ(ChangedFlags(list), (std::map<std::string, bool>{{"261201.ziv", false},
                                                                    {"261202.ziv", true},
                                                                    {"261203.ziv", true},
                                                                    {"261204.ziv", false}}));
        // Only unchanged files are written, in ascending name order, so 261202 and 261203 get no
        // line and come again next run.
        list.SaveStatus();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{dir.file("261204.ziv"), dir.file("261203.ziv"),
                                              dir.file("261202.ziv"), dir.file("261201.ziv")}));
    const std::string status = readFile(StatusPath());
    EXPECT_NE(status.find("\r\n261201.ziv\t7\t2026/12/11 10:00:00.000 UTC\r\n"
                          "261204.ziv\t7\t2026/12/11 10:00:00.000 UTC\r\n"),
              std::string::npos)
        << status;
    EXPECT_EQ(status.find("261202"), std::string::npos);

    // Next run: only the refused files come again, oldest name first when walking forward;
    // stopping after the first leaves the second for later.
    seen.clear();
    TDirectoryList next(dir.str(), "ziv", "", 0, "zephlist.dst");
    // Setting the third argument to false stops the walk after this file; returning true still
    // marks it handled, so 261202 is confirmed and 261203 stays changed.
    next.ForEachChanged(true, [&](const std::string& file, const std::string&, bool& Continue) {
        seen.push_back(file);
        Continue = false;
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{dir.file("261202.ziv")}));
    EXPECT_EQ(ChangedFlags(next), (std::map<std::string, bool>{{"261201.ziv", false},
                                                                {"261202.ziv", false},
                                                                {"261203.ziv", true},
                                                                {"261204.ziv", false}}));
}

TEST_F(DirectoryListTest, FileRewrittenWhileHandledComesAgain)
{
    const std::string file = dir.file("261211.ziv");
    MakeFile(file, 10, t10);
    {
        TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
        // The handler changes the file while it is being handled.
        list.ForEachChanged(false, [&](const std::string&, const std::string&, bool&) {
            // Another program rewrites the day file during the export.
            MakeFile(file, 12, t10 + 60);
            return true;
        });
        list.SaveStatus();
    }
    // The saved line keeps the size and time read when the list was built, not those after the
    // handler, so the next list sees a difference and offers the file again.
    EXPECT_NE(readFile(StatusPath()).find("261211.ziv\t10\t2026/12/11 10:00:00.000 UTC"), std::string::npos);
    TDirectoryList next(dir.str(), "ziv", "", 0, "zephlist.dst");
    EXPECT_TRUE(next.Entry(0).Changed);
}

TEST_F(DirectoryListTest, DamagedLineEndsTheReading)
{
    for (const char* name : {"a.ziv", "b.ziv", "c.ziv", "d.ziv"})
        MakeFile(dir.file(name), 5, t10);
    const std::string good = "\t5\t2026/12/11 10:00:00.000 UTC\r\n";
    // A negative size on b's line marks b changed and ends the reading there: c's good line is
    // never used, so c is changed too, like d, which has no line.
    writeFile(StatusPath(), "a.ziv" + good + "b.ziv\t-5\t2026/12/11 10:00:00.000 UTC\r\n" + "c.ziv" + good);
    EXPECT_EQ(ChangedFlags(TDirectoryList(dir.str(), "ziv", "", 0, "zephlist.dst")),
              (std::map<std::string, bool>{{"a.ziv", false}, {"b.ziv", true}, {"c.ziv", true}, {"d.ziv", true}}));
    // A month of 13 ends the reading in the same way.
    writeFile(StatusPath(), "a.ziv" + good + "b.ziv\t5\t2026/13/11 10:00:00.000 UTC\r\n" + "c.ziv" + good);
    EXPECT_EQ(ChangedFlags(TDirectoryList(dir.str(), "ziv", "", 0, "zephlist.dst")),
              (std::map<std::string, bool>{{"a.ziv", false}, {"b.ziv", true}, {"c.ziv", true}, {"d.ziv", true}}));
    // Binary rubbish confirms nothing and stops nothing.
    writeFile(StatusPath(), std::string("\x01\x02\xff\t\t\r\n", 6));
    // The list is still built, and a.ziv stays changed.
    EXPECT_EQ(ChangedFlags(TDirectoryList(dir.str(), "ziv", "", 0, "zephlist.dst")).at("a.ziv"), true);
}

TEST_F(DirectoryListTest, UnreadableStatusFileMakesEveryFileNewAndStopsNothing)
{
    MakeFile(dir.file("a.ziv"), 5, t10);
    writeFile(StatusPath(), "a.ziv\t5\t2026/12/11 10:00:00.000 UTC\r\n");
    // The folder is opened so the other account can list it, and the status file is made writable
    // but not readable for anyone but its owner.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    ASSERT_EQ(chmod(StatusPath().c_str(), 0200), 0);
    // RunAsNobody runs the code under an unprivileged account and gives back its result: 0 means
    // the list was built without an exception, with its one file changed.
    const int rc = testutil::RunAsNobody([&] {
        TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
        return list.Count() == 1 && list.Entry(0).Changed ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(DirectoryListTest, RoundTripWithDotSeparatorsAndLargeFiles)
{
    // Dots for both separators; the UserSettings object puts them in force over the fixture's
    // while it lives.
    FormatSettings dots;
    dots.DateSeparator = '.';
    dots.TimeSeparator = '.';
    UserSettings local(dots);
    // 123456789 nanoseconds are saved as .123: the milliseconds are cut, not rounded.
    MakeFile(dir.file("261211.ziv"), 3, t10, 123456789);
    {
        const int fd = ::open(dir.file("big.ziv").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // 5 << 30 is 5368709120 bytes, more than 32 bits can hold; the file is sparse, so it takes
        // almost no disk.
        ASSERT_EQ(ftruncate(fd, 5LL << 30), 0); // sparse, 5 GiB
        ::close(fd);
        SetTime(dir.file("big.ziv"), t10);
    }
    // A line that cannot be read, in a file with no write permission.
    writeFile(StatusPath(), "stale\r\n");
    ASSERT_EQ(chmod(StatusPath().c_str(), 0444), 0); // a read-only status file is replaced too
    {
        TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
        list.ForEachChanged(true, [](const std::string&, const std::string&, bool&) { return true; });
        list.SaveStatus();
    }
    const std::string status = readFile(StatusPath());
    EXPECT_NE(status.find("# last update: 2026.12.11 10.30.15.250 (UTC +00:00)\r\n"
                          "261211.ziv\t3\t2026.12.11 10.00.00.123 UTC\r\n"
                          "big.ziv\t5368709120\t2026.12.11 10.00.00.000 UTC\r\n"),
              std::string::npos)
        << status;
    // Back to the default separators before reading, which shows that dot-separated lines are read
    // whatever the current settings say.
    UserSettings plain(FormatSettings{});
    TDirectoryList next(dir.str(), "ziv", "", 0, "zephlist.dst");
    EXPECT_EQ(ChangedFlags(next), (std::map<std::string, bool>{{"261211.ziv", false}, {"big.ziv", false}}));
    // No file of this name is left beside the status file after saving.
    EXPECT_FALSE(std::filesystem::exists(dir.file(".zephlist.dst.tmp")));
}

TEST_F(DirectoryListTest, FailedSaveKeepsTheOldStatusFile)
{
    MakeFile(dir.file("261211.ziv"), 5, t10);
    const std::string old = "261211.ziv\t4\t2026/12/11 10:00:00.000 UTC\r\n";
    writeFile(StatusPath(), old);
    // The folder can be read but not written by an ordinary user.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    // Codes: 0 for an exception naming the status file, 1 for none at all, 2 for one with another
    // text.
    const int rc = testutil::RunAsNobody([&] {
        try {
            TDirectoryList list(dir.str(), "ziv", "", 0, "zephlist.dst");
            list.ForEachChanged(true, [](const std::string&, const std::string&, bool&) { return true; });
            list.SaveStatus();
            return 1;
        } catch (const std::exception& e) {
            return std::string(e.what()).find("zephlist.dst") != std::string::npos ? 0 : 2;
        }
    });
    EXPECT_EQ(rc, 0);
    // The failed save left the previous content in place.
    EXPECT_EQ(readFile(StatusPath()), old);
}

TEST_F(DirectoryListTest, WindowsShapedFolderAsTypedInTheSettings)
{
    // Drive letters resolve under this root with the letter dropped, so C:\COMPTAGE points into
    // dir, where it is found as Comptage.
    setenv("ZIV_DRIVE_ROOT", dir.str().c_str(), 1);
    std::filesystem::create_directories(dir.path() / "Comptage");
    MakeFile(dir.file("Comptage/261211.ZIV"), 5, t10);
    std::vector<std::string> seen;
    {
        TDirectoryList list("C:\\COMPTAGE\\", "ziv", "", 0, "zephlist.dst");
        // The folder is kept as typed, in upper case, minus the trailing backslash.
        EXPECT_EQ(list.Folder(), "C:\\COMPTAGE");
        list.ForEachChanged(false, [&](const std::string& file, const std::string&, bool&) {
            seen.push_back(file);
            return true;
        });
        list.SaveStatus();
    }
    std::string missing;
    try {
        TDirectoryList list("C:\\Nowhere\\", "ziv", "", 0, "zephlist.dst");
    } catch (const std::exception& e) {
        missing = e.what();
    }
    unsetenv("ZIV_DRIVE_ROOT");
    // The handler sees the folder as typed, a backslash and the name as it is on disk.
    EXPECT_EQ(seen, (std::vector<std::string>{"C:\\COMPTAGE\\261211.ZIV"}));
    // The status file lands in the folder on disk, while its header keeps the typed form.
    const std::string status = readFile(dir.file("Comptage/zephlist.dst"));
    EXPECT_NE(status.find("# directory: C:\\COMPTAGE\r\n"), std::string::npos);
    EXPECT_NE(status.find("\r\n261211.ZIV\t5\t2026/12/11 10:00:00.000 UTC\r\n"), std::string::npos);
    // A missing folder is named in its typed case.
    EXPECT_EQ(missing, "Directory does not exist\"C:\\Nowhere\"");
}

} // namespace

namespace {

// Two runs on one folder that overlap (two accounts' programs watching a shared folder): what
// each handled stays listed, what neither handled comes again.
TEST_F(DirectoryListTest, TwoOverlappingRunsKeepWhatEachHandled)
{
    for (const char* name : {"261209.ziv", "261210.ziv", "261211.ziv"})
        MakeFile(dir.file(name), 5, t10);
    // Both lists are built before either saves, so each sees all three files changed.
    TDirectoryList first(dir.str(), "ziv", "", 0, "zephlist.dst");
    TDirectoryList second(dir.str(), "ziv", "", 0, "zephlist.dst");
    // Each handler accepts only the file it names and refuses the rest, leaving them changed.
    auto handles = [](const std::string& Name) {
        return [Name](const std::string& File, const std::string&, bool&) { return File.ends_with(Name); };
    };
    first.ForEachChanged(true, handles("261209.ziv"));
    second.ForEachChanged(true, handles("261210.ziv"));
    // second saves after first, and the next list finds both handled files unchanged, so saving
    // keeps the lines the other run wrote as well as its own.
    first.SaveStatus();
    second.SaveStatus();

    TDirectoryList next(dir.str(), "ziv", "", 0, "zephlist.dst");
    EXPECT_EQ(ChangedFlags(next),
              (std::map<std::string, bool>{{"261209.ziv", false}, {"261210.ziv", false}, {"261211.ziv", true}}));

    // A file rewritten since the other run listed it is not taken over from its line.
    TDirectoryList third(dir.str(), "ziv", "", 0, "zephlist.dst");
    // third was built while 261209 still had 5 bytes; fourth sees 7 bytes, which no longer match
    // the line.
    MakeFile(dir.file("261209.ziv"), 7, t10);
    TDirectoryList fourth(dir.str(), "ziv", "", 0, "zephlist.dst");
    third.SaveStatus();
    // third writes 261209 with 5 bytes; fourth's own entry for 261209 is changed, and it does not
    // adopt that line, since it differs from the file fourth saw, so 261209 comes again.
    fourth.SaveStatus();
    EXPECT_EQ(ChangedFlags(TDirectoryList(dir.str(), "ziv", "", 0, "zephlist.dst")),
              (std::map<std::string, bool>{{"261209.ziv", true}, {"261210.ziv", false}, {"261211.ziv", true}}));
}

} // namespace
