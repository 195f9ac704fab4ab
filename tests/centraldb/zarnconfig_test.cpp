// The central-database service's settings ("zarnsvc.ini"): defaults for every missing key,
// a written file read back, damaged values, a missing or unreadable file, the 64 slots'
// bounds, copying between configurations and the connection names of a slot.
#include "zarnconfig.h"

#include "inifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::ChangeDir;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Slots a configuration is expected to hold, as the file gives them.
struct SlotValues {
    // The default member values are a new configuration's slot defaults, so {} stands for an
    // untouched slot and {"path"} for a slot that sets only its track directory.
    std::string Track;
    std::string Host = "localhost";
    std::string Database = "d:\\zarn.fdb";
    std::string Username = "SYSDBA";
    std::string Password = "quillfern";
    bool Autoconvert = false;
    bool SingleShopMode = false;
    std::string ExplicitShopName;
};

void ExpectSlot(const TZarnConfig& cfg, int n, const SlotValues& v)
{
    SCOPED_TRACE("slot " + std::to_string(n));
    EXPECT_EQ(cfg.GetTrackDirectory(n), v.Track);
    // IsDirectoryEmpty must agree with the track directory being empty.
    EXPECT_EQ(cfg.IsDirectoryEmpty(n), v.Track.empty());
    EXPECT_EQ(cfg.GetHost(n), v.Host);
    EXPECT_EQ(cfg.GetDatabase(n), v.Database);
    EXPECT_EQ(cfg.GetUserName(n), v.Username);
    EXPECT_TRUE(cfg.GetPassword(n) == v.Password); // never printed
    EXPECT_EQ(cfg.GetAutoconvert(n), v.Autoconvert);
    EXPECT_EQ(cfg.GetSingleShopMode(n), v.SingleShopMode);
    EXPECT_EQ(cfg.GetExplicitShopName(n), v.ExplicitShopName);
}

// The common [General] defaults: no detailed log, 60 between actions, exact-time mode off and one
// exact time, 18:00.
void ExpectDefaultGeneral(const TBaseFtConfig& cfg)
{
    EXPECT_FALSE(cfg.LogDetailed);
    EXPECT_EQ(cfg.TimeBetweenActions, 60);
    EXPECT_FALSE(cfg.ExactTimeMode);
    EXPECT_EQ(cfg.ExactTime.GetText(), "18:00");
}

// Text of "debug.txt" in Dir, empty when there is none.
std::string DebugLog(const TempDir& Dir)
{
    struct stat st;
    // A missing log gives empty text instead of reaching readFile with a file that does not exist.
    if (::stat(Dir.file("debug.txt").c_str(), &st) != 0)
        return {};
    return readFile(Dir.file("debug.txt"));
}

// Runs without an administrator password set from outside, so the defaults are known.
class ZarnConfig : public ::testing::Test {
protected:
    // With the variable unset, every slot's default password is the one SlotValues expects.
    void SetUp() override { unsetenv("ZIV_DB_ADMIN_PASSWORD"); }
    TempDir dir;
    // dir is declared first, so it exists when cd is initialised with its path.
    ChangeDir cd{dir.path()}; // "debug.txt" lands in the temporary folder
};

} // namespace

TEST_F(ZarnConfig, NewConfigurationHoldsTheDefaults)
{
    TZarnConfig cfg;
    ExpectDefaultGeneral(cfg);
    for (int n = 0; n < 64; ++n)
        ExpectSlot(cfg, n, {});
}

TEST_F(ZarnConfig, MissingFileGivesTheDefaultsWithoutAnError)
{
    TZarnConfig cfg;
    // A missing file is no error: defaults throughout and no log.
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));
    ExpectDefaultGeneral(cfg);
    for (int n = 0; n < 64; ++n)
        ExpectSlot(cfg, n, {});
    EXPECT_EQ(DebugLog(dir), "");
}

TEST_F(ZarnConfig, OnlyOneTrackDirectoryGivesOneLocalSlotWithDefaultDatabase)
{
    writeFile(dir.file("zarnsvc.ini"), "[Directory3]\r\nTrackDirectory=c:\\Comptage\\Shop3\r\n");
    TZarnConfig cfg;
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));
    ExpectDefaultGeneral(cfg);
    for (int n = 0; n < 64; ++n)
        ExpectSlot(cfg, n, n == 3 ? SlotValues{"c:\\Comptage\\Shop3"} : SlotValues{});
    // A slot is local when its track is set and its host is the default "localhost".
    EXPECT_TRUE(cfg.IsLocal(3));
    // The default database lies on this machine: the connection names it under the drive root.
    testutil::ScopedEnv root("ZIV_DRIVE_ROOT", dir.str());
    // ZIV_DRIVE_ROOT stands in for the drive: the default database at the drive's root maps to the
    // root folder followed by the file name.
    EXPECT_EQ(cfg.GetConnectionString(3), "localhost:" + dir.str() + "/zarn.fdb");
    // The database lies directly at the drive's root, so there is no folder to name the chain.
    EXPECT_EQ(cfg.GetChainName(3), "");
    EXPECT_EQ(DebugLog(dir), "");
}

TEST_F(ZarnConfig, ReadsEveryKeyOfAServiceFile)
{
    // Section and key names are matched without case ([directory63], trackdirectory, DATABASE);
    // bare LF line ends read as well; the leading ";" line is a comment.
    writeFile(dir.file("zarnsvc.ini"),
              "; written by the service\r\n"
              "[General]\r\n"
              "LogDetailed=1\r\n"
              "TimeBetweenActions=300\r\n"
              "ExactTimeMode=1\r\n"
              "ExactTime=  8:05   17:30:15 \r\n"
              "[Directory0]\r\n"
              "TrackDirectory=C:\\Data\\North\r\n"
              "Host=fbserver\r\n"
              "Database=e:\\Bases\\NORTH\\zarn.fdb\r\n"
              "Username=COUNTER\r\n"
              "Password=s3cret\r\n"
              "Autoconvert=1\r\n"
              "SingleShopMode=1\r\n"
              "ExplicitShopName=North 12\r\n"
              "[directory63]\n"
              "trackdirectory=C:\\Data\\South\n"
              "DATABASE=d:\\South\\zarn.fdb\n");
    TZarnConfig cfg;
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));
    EXPECT_TRUE(cfg.LogDetailed);
    EXPECT_EQ(cfg.TimeBetweenActions, 300);
    EXPECT_TRUE(cfg.ExactTimeMode);
    // The blanks around the times are trimmed; the seconds of 17:30:15 stay in the value but not
    // in the text.
    EXPECT_EQ(cfg.ExactTime.Count(), 2);
    EXPECT_EQ(cfg.ExactTime.GetText(), "08:05 17:30");
    ExpectSlot(cfg, 0,
               {"C:\\Data\\North", "fbserver", "e:\\Bases\\NORTH\\zarn.fdb", "COUNTER", "s3cret", true, true,
                "North 12"});
    SlotValues south{"C:\\Data\\South"};
    south.Database = "d:\\South\\zarn.fdb";
    ExpectSlot(cfg, 63, south);
    for (int n = 1; n < 63; ++n)
        ExpectSlot(cfg, n, {});
    EXPECT_FALSE(cfg.IsLocal(0));
    // A remote host is joined with a colon to the database path exactly as typed.
    EXPECT_EQ(cfg.GetConnectionString(0), "fbserver:e:\\Bases\\NORTH\\zarn.fdb");
    // The chain is the database's folder in upper case: NORTH here, and South becomes SOUTH for
    // slot 63.
    EXPECT_EQ(cfg.GetChainName(0), "NORTH");
    EXPECT_EQ(cfg.GetChainName(63), "SOUTH");
    EXPECT_EQ(DebugLog(dir), "");
}

TEST_F(ZarnConfig, WrittenFileReadsBackWhole)
{
    TZarnConfig out;
    out.LogDetailed = true;
    out.TimeBetweenActions = 15;
    out.ExactTimeMode = true;
    out.ExactTime.SetText("22:15 6:30 18:00");
    // Slots 0 and 63 test the bounds and slot 7 one in between; slot 7 flips both switches, so
    // each boolean is written both as 1 and as 0.
    for (int n : {0, 7, 63}) {
        const std::string s = std::to_string(n);
        out.SetTrackDirectory(n, "c:\\Track" + s);
        out.SetHost(n, "host" + s);
        out.SetDatabase(n, "d:\\Chain" + s + "\\zarn.fdb");
        out.SetUserName(n, "user" + s);
        out.SetPassword(n, "pw" + s);
        out.SetAutoconvert(n, n != 7);
        out.SetSingleShopMode(n, n == 7);
        out.SetExplicitShopName(n, "Shop " + s);
    }
    {
        TIniFile ini(dir.file("zarnsvc.ini"));
        out.WriteIni(ini);
    }
    const std::string text = readFile(dir.file("zarnsvc.ini"));
    // The exact times are written sorted, and each line ends in CRLF.
    for (const char* line : {"[General]\r\n", "LogDetailed=1\r\n", "TimeBetweenActions=15\r\n", "ExactTimeMode=1\r\n",
                             "ExactTime=06:30 18:00 22:15\r\n", "[Directory63]\r\n", "Autoconvert=0\r\n",
                             "SingleShopMode=1\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    TZarnConfig in;
    in.LoadFromFile(dir.file("zarnsvc.ini"));
    EXPECT_TRUE(in.LogDetailed);
    EXPECT_EQ(in.TimeBetweenActions, 15);
    EXPECT_TRUE(in.ExactTimeMode);
    EXPECT_EQ(in.ExactTime.GetText(), "06:30 18:00 22:15");
    for (int n = 0; n < 64; ++n) {
        if (n == 0 || n == 7 || n == 63) {
            const std::string s = std::to_string(n);
            ExpectSlot(in, n,
                       {"c:\\Track" + s, "host" + s, "d:\\Chain" + s + "\\zarn.fdb", "user" + s, "pw" + s, n != 7,
                        n == 7, "Shop " + s});
        } else {
            // Slots never set come back with the defaults.
            ExpectSlot(in, n, {});
        }
    }
    EXPECT_EQ(DebugLog(dir), "");
}

// The service file holds the database passwords: saved for the suite's group only, whatever
// the umask, also over a file that was open to all.
TEST_F(ZarnConfig, SavedFileIsForTheSuiteGroupOnly)
{
    // A 022 umask alone would leave 0644, so the 0660 expected below shows WriteIni sets the mode
    // itself.
    testutil::ScopedUmask umask(022);
    // Root may give the file any group, so a number that is surely not root's own shows the
    // setting is used; other users take their own effective group, the one they can surely set.
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    testutil::ScopedEnv suite("ZIV_SUITE_GROUP", std::to_string(group));
    const std::string file = dir.file("zarnsvc.ini");
    writeFile(file, "[General]\r\nLogDetailed=0\r\n");
    // The file starts readable by all, to show an existing file's permissions are narrowed, not
    // kept.
    chmod(file.c_str(), 0644);
    TZarnConfig out;
    out.SetTrackDirectory(0, "c:\\Track0");
    out.SetPassword(0, "s3cret");
    {
        TIniFile ini(file);
        out.WriteIni(ini);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // 07777 keeps the permission bits together with setuid, setgid and sticky, dropping the file
    // type bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_NE(readFile(file).find("Password=s3cret\r\n"), std::string::npos);
}

TEST_F(ZarnConfig, DamagedNumbersAndSwitchesTakeTheirDefaults)
{
    // None of these values is valid: "5Y" is not read as 5, and "yes", "on", "x1" and an empty
    // value are not a switch that is on.
    writeFile(dir.file("zarnsvc.ini"),
              "[General]\r\nLogDetailed=yes\r\nTimeBetweenActions=5Y\r\nExactTimeMode=\r\nExactTime=\r\n"
              "[Directory2]\r\nTrackDirectory=c:\\t\r\nAutoconvert=on\r\nSingleShopMode=x1\r\n");
    TZarnConfig cfg;
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));
    ExpectDefaultGeneral(cfg); // an empty ExactTime gives 18:00 as well
    ExpectSlot(cfg, 2, {"c:\\t"});
    // Falling back to a default is not logged.
    EXPECT_EQ(DebugLog(dir), "");
}

TEST_F(ZarnConfig, BadExactTimeEndsTheReadingAndIsLogged)
{
    writeFile(dir.file("zarnsvc.ini"),
              "[General]\r\nLogDetailed=1\r\nTimeBetweenActions=30\r\nExactTimeMode=1\r\nExactTime=25:00\r\n"
              "[Directory0]\r\nTrackDirectory=c:\\t0\r\nHost=server\r\nPassword=topsecret\r\n");
    TZarnConfig cfg;
    // Slot 5 is set before loading, to show the load does not reset slots before reading.
    cfg.SetTrackDirectory(5, "c:\\kept"); // what was there before stays
    cfg.SetHost(5, "kepthost");
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));

    EXPECT_TRUE(cfg.LogDetailed);
    // The keys read before ExactTime are kept.
    EXPECT_EQ(cfg.TimeBetweenActions, 30);
    EXPECT_TRUE(cfg.ExactTimeMode);
    EXPECT_EQ(cfg.ExactTime.Count(), 0);
    // The reading stopped at ExactTime, so nothing of [Directory0] was taken.
    ExpectSlot(cfg, 0, {});
    SlotValues kept{"c:\\kept"};
    kept.Host = "kepthost";
    ExpectSlot(cfg, 5, kept);

    const std::string log = DebugLog(dir);
    const std::string expected =
        "\tError reading data from " + dir.file("zarnsvc.ini") + " : Wrong time value \"25:00\"\r\n";
    // Guards the substr below: with a shorter log the start position would wrap around.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
    // The log names the file and the refused word but never the password of the file.
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
}

TEST_F(ZarnConfig, UnreadableFileIsLoggedAndKeepsTheDefaults)
{
    writeFile(dir.file("zarnsvc.ini"), "[Directory0]\r\nTrackDirectory=c:\\t0\r\n");
    // The file gets no permissions at all; the folder is opened to everyone so the unprivileged
    // child can still write debug.txt.
    ASSERT_EQ(::chmod(dir.file("zarnsvc.ini").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
    // As root nothing is denied: the reading runs in a child without privileges.
    const pid_t pid = fork();
    // The child drops its group before its user, because after giving up root setgid would be
    // refused; 2 means privileges could not be dropped.
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        TZarnConfig cfg;
        cfg.LoadFromFile(dir.file("zarnsvc.ini"));
        // _exit ends the child without running the exit handlers it inherited; 0 means slot 0
        // stayed empty, so nothing was read.
        _exit(cfg.IsDirectoryEmpty(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent checks that the child exited normally with 0 before reading the log the child
    // wrote.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = DebugLog(dir);
    EXPECT_NE(log.find("\tError reading data from " + dir.file("zarnsvc.ini") + " : Cannot read " +
                       dir.file("zarnsvc.ini") + ": Access is denied.\r\n"),
              std::string::npos)
        << log;
}

// A service file of random bytes (no section line, or bytes holding NUL that are no text) is
// no settings file: logged as one that cannot be read, nothing of it taken (the keys it seems
// to hold included), and kept as it is; an empty one is a service without settings.
TEST_F(ZarnConfig, AFileWithoutASectionLineIsLoggedAndKeepsTheDefaults)
{
    const std::string file = dir.file("zarnsvc.ini");
    // sizeof counts the terminating NUL, so sizeof raw - 1 keeps exactly the written bytes,
    // including a NUL inside that a C-string constructor would stop at.
    static const char raw[] = "\x7f\x13TimeBetweenActions=5\r\nTrackDirectory=c:\\t0\r\n\xe4\x00\x91";
    const struct {
        std::string Bytes;
        const char* Why;
    } cases[] = {
        {std::string(raw, sizeof raw - 1),
         "Line 3 holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text."},
        {std::string(raw, sizeof raw - 3) + "\x91", "Line 1 is no comment, and the file has no section line, so it is not an INI file."},
    };
    // One configuration serves both cases, so its staying at the defaults shows a damaged file
    // changes nothing, not even the keys it seems to hold.
    TZarnConfig cfg;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        // The log is removed before each case, so it holds only this case's message.
        std::filesystem::remove(dir.file("debug.txt"));
        writeFile(file, c.Bytes);
        cfg.LoadFromFile(file);
        ExpectDefaultGeneral(cfg);
        ExpectSlot(cfg, 0, {});
        // find('\t') skips whatever the log writes before the tab of its message.
        EXPECT_EQ(DebugLog(dir).substr(DebugLog(dir).find('\t')),
                  "\tError reading data from " + file + " : Cannot read " + file + ": " + c.Why + "\r\n");
        // A damaged file is left byte for byte as it was.
        EXPECT_EQ(readFile(file), c.Bytes);
    }

    std::filesystem::remove(dir.file("debug.txt"));
    // An empty file is a service without settings: defaults and no log.
    writeFile(file, "");
    cfg.LoadFromFile(file);
    ExpectDefaultGeneral(cfg);
    EXPECT_EQ(DebugLog(dir), "");
}

// The service writes its file through Windows' INI functions, which may keep it in UTF-16
// with its mark; an editor may save it in UTF-8 with a mark. Both read as the suite's text and
// keep their encoding when written.
TEST_F(ZarnConfig, AServiceFileWithAByteOrderMarkIsReadAndKeepsItsEncoding)
{
    const std::u16string text = u"[Directory3]\r\nTrackDirectory=c:\\Comptage\\Entrée\r\nHost=central\r\n";
    std::string utf16 = "\xFF\xFE", utf8 = "\xEF\xBB\xBF";
    // Each UTF-16 code unit is written low byte first after the mark; for UTF-8 only é needs two
    // bytes, and every other character of the text is one byte.
    for (char16_t c : text) {
        utf16 += char(c & 0xFF);
        utf16 += char(c >> 8);
        utf8 += c == u'é' ? std::string("\xC3\xA9") : std::string(1, char(c));
    }
    for (const std::string& bytes : {utf16, utf8}) {
        SCOPED_TRACE(bytes.substr(0, 2) == "\xFF\xFE" ? "UTF-16LE" : "UTF-8");
        writeFile(dir.file("zarnsvc.ini"), bytes);
        TZarnConfig cfg;
        cfg.LoadFromFile(dir.file("zarnsvc.ini"));
        // Either encoding reads into the suite's single-byte text, where é is the single byte E9.
        EXPECT_EQ(cfg.GetTrackDirectory(3), "c:\\Comptage\\Entr\xE9" "e");
        EXPECT_EQ(cfg.GetHost(3), "central");
        EXPECT_EQ(DebugLog(dir), "");

        cfg.SetHost(3, "other");
        {
            TIniFile ini(dir.file("zarnsvc.ini"));
            cfg.WriteIni(ini);
        }
        const std::string written = readFile(dir.file("zarnsvc.ini"));
        // The first three bytes cover the two-byte UTF-16 mark and the three-byte UTF-8 mark, so
        // the written file must keep the encoding it was read in.
        EXPECT_EQ(written.substr(0, 3), bytes.substr(0, 3));
        TZarnConfig in;
        in.LoadFromFile(dir.file("zarnsvc.ini"));
        EXPECT_EQ(in.GetTrackDirectory(3), "c:\\Comptage\\Entr\xE9" "e");
        EXPECT_EQ(in.GetHost(3), "other");
        EXPECT_EQ(DebugLog(dir), "");
    }
}

TEST_F(ZarnConfig, WindowsShapedFileNameIsFoundUnderTheDriveRoot)
{
    testutil::ScopedEnv root("ZIV_DRIVE_ROOT", dir.str());
    ASSERT_TRUE(std::filesystem::create_directories(dir.path() / "ZarnSvc"));
    writeFile(dir.file("ZarnSvc/ZARNSVC.INI"), "[Directory1]\r\nTrackDirectory=c:\\one\r\n");
    TZarnConfig cfg;
    // The drive letter maps to ZIV_DRIVE_ROOT, and the folder and file are found although their
    // case differs from the names on disk.
    cfg.LoadFromFile("C:\\zarnsvc\\zarnsvc.ini");
    EXPECT_EQ(cfg.GetTrackDirectory(1), "c:\\one");
}

TEST_F(ZarnConfig, SlotsOutsideZeroTo63AreRangeErrors)
{
    TZarnConfig cfg;
    // Every per-slot method, each called with a slot number; the set calls with good numbers give
    // slot 0 the track "x", checked at the end.
    const std::vector<std::pair<const char*, std::function<void(int)>>> calls = {
        {"GetTrackDirectory", [&](int n) { cfg.GetTrackDirectory(n); }},
        {"SetTrackDirectory", [&](int n) { cfg.SetTrackDirectory(n, "x"); }},
        {"GetHost", [&](int n) { cfg.GetHost(n); }},
        {"SetHost", [&](int n) { cfg.SetHost(n, "x"); }},
        {"GetDatabase", [&](int n) { cfg.GetDatabase(n); }},
        {"SetDatabase", [&](int n) { cfg.SetDatabase(n, "x"); }},
        {"GetUserName", [&](int n) { cfg.GetUserName(n); }},
        {"SetUserName", [&](int n) { cfg.SetUserName(n, "x"); }},
        {"GetPassword", [&](int n) { cfg.GetPassword(n); }},
        {"SetPassword", [&](int n) { cfg.SetPassword(n, "x"); }},
        {"GetAutoconvert", [&](int n) { cfg.GetAutoconvert(n); }},
        {"SetAutoconvert", [&](int n) { cfg.SetAutoconvert(n, true); }},
        {"GetSingleShopMode", [&](int n) { cfg.GetSingleShopMode(n); }},
        {"SetSingleShopMode", [&](int n) { cfg.SetSingleShopMode(n, true); }},
        {"GetExplicitShopName", [&](int n) { cfg.GetExplicitShopName(n); }},
        {"SetExplicitShopName", [&](int n) { cfg.SetExplicitShopName(n, "x"); }},
        {"IsLocal", [&](int n) { cfg.IsLocal(n); }},
        {"GetConnectionString", [&](int n) { cfg.GetConnectionString(n); }},
        {"GetChainName", [&](int n) { cfg.GetChainName(n); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // -1 and 64 lie just outside 0..63, and 1000 far outside.
        for (int bad : {-1, 64, 1000})
            EXPECT_THROW(call(bad), EFtConfigRangeError) << bad;
        for (int good : {0, 63})
            EXPECT_NO_THROW(call(good)) << good;
    }
    try {
        cfg.GetHost(64);
    } catch (const std::out_of_range& e) {
        // EFtConfigRangeError is caught as std::out_of_range, and its message is fixed.
        EXPECT_STREQ(e.what(), "Range check error");
    }
    // IsDirectoryEmpty does not throw outside the range but answers false.
    EXPECT_FALSE(cfg.IsDirectoryEmpty(-1));
    EXPECT_FALSE(cfg.IsDirectoryEmpty(64));
    EXPECT_FALSE(cfg.IsDirectoryEmpty(0)); // set to "x" above
    EXPECT_TRUE(cfg.IsDirectoryEmpty(1));
    EXPECT_TRUE(cfg.IsDirectoryEmpty(62));
}

// Only "localhost" as written makes a slot local (the repair of files); a connection maps
// the path of a database on this machine whatever name the host gives it, and sends a remote
// server's path as typed.
TEST_F(ZarnConfig, LocalOnlyWithEverythingSetAndLowerCaseLocalhost)
{
    testutil::ScopedEnv root("ZIV_DRIVE_ROOT", dir.str());
    // The default database "d:\zarn.fdb" maps to the root folder followed by the file name.
    const std::string mapped = dir.str() + "/zarn.fdb";
    struct Case {
        const char* track;
        const char* host;
        const char* database;
        bool local;
        std::string connection;
    };
    // Only an exact lower-case "localhost" with both track and database set is local; a host
    // naming this machine in any spelling, or an empty host, gets the mapped path, an empty host
    // connecting as "localhost"; a remote host gets the path as typed.
    const Case cases[] = {
        {"c:\\t", "localhost", "d:\\zarn.fdb", true, "localhost:" + mapped},
        {"c:\\t", "LOCALHOST", "d:\\zarn.fdb", false, "LOCALHOST:" + mapped},
        {"c:\\t", "Localhost", "d:\\zarn.fdb", false, "Localhost:" + mapped},
        {"c:\\t", "127.0.0.1", "d:\\zarn.fdb", false, "127.0.0.1:" + mapped},
        {"c:\\t", "", "d:\\zarn.fdb", false, "localhost:" + mapped},
        {"", "localhost", "d:\\zarn.fdb", false, "localhost:" + mapped},
        {"c:\\t", "localhost", "", false, "localhost:"},
        {"c:\\t", "fbserver", "d:\\zarn.fdb", false, "fbserver:d:\\zarn.fdb"},
        {"c:\\t", "10.1.2.3/3051", "d:\\zarn.fdb", false, "10.1.2.3/3051:d:\\zarn.fdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.track) + "|" + c.host + "|" + c.database);
        TZarnConfig cfg;
        cfg.SetTrackDirectory(9, c.track);
        cfg.SetHost(9, c.host);
        cfg.SetDatabase(9, c.database);
        EXPECT_EQ(cfg.IsLocal(9), c.local);
        EXPECT_EQ(cfg.GetConnectionString(9), c.connection);
    }
}

TEST_F(ZarnConfig, ChainNameIsTheDatabaseFolderInUpperCase)
{
    struct Case {
        const char* database;
        const char* chain;
    };
    // The chain is the folder holding the database file, upper-cased; either slash separates, and
    // a file with no folder before it gives an empty name.
    const Case cases[] = {
        {"d:\\DEMO\\zarn.fdb", "DEMO"},
        {"d:\\Bases\\Nord-Est\\zarn.fdb", "NORD-EST"},
        {"d:\\zarn.fdb", ""},
        {"zarn.fdb", ""},
        {"demo\\zarn.fdb", "DEMO"},
        {"d:/Data/Chain7/zarn.fdb", "CHAIN7"},
        {"/srv/firebird/south/zarn.fdb", "SOUTH"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        TZarnConfig cfg;
        cfg.SetDatabase(0, c.database);
        EXPECT_EQ(cfg.GetChainName(0), c.chain);
    }
}

// Assign and AssignTo copy the common settings and all 64 slots.
TEST_F(ZarnConfig, AssignCopiesEverySettingAndDropsSeconds)
{
    TZarnConfig a;
    a.LogDetailed = true;
    a.TimeBetweenActions = 5;
    a.ExactTimeMode = true;
    a.ExactTime.SetText("17:30:15 6:00");
    a.SetTrackDirectory(63, "c:\\t63");
    a.SetHost(63, "h");
    a.SetDatabase(63, "d:\\X\\z.fdb");
    a.SetUserName(63, "u");
    a.SetPassword(63, "p");
    a.SetAutoconvert(63, true);
    a.SetSingleShopMode(63, true);
    a.SetExplicitShopName(63, "s");
    const SlotValues slot63{"c:\\t63", "h", "d:\\X\\z.fdb", "u", "p", true, true, "s"};

    TZarnConfig b;
    b.Assign(a);
    TZarnConfig c;
    a.AssignTo(c);
    for (const TZarnConfig* copy : {&b, &c}) {
        EXPECT_TRUE(copy->LogDetailed);
        EXPECT_EQ(copy->TimeBetweenActions, 5);
        EXPECT_TRUE(copy->ExactTimeMode);
        ASSERT_EQ(copy->ExactTime.Count(), 2);
        // 6:00 is 6 x 3600 = 21600 seconds.
        EXPECT_EQ(copy->ExactTime.Items(0), 6 * 3600);
        // 17:30:15 comes back as 17 x 3600 + 30 x 60 = 63000: the copy drops the 15 seconds.
        EXPECT_EQ(copy->ExactTime.Items(1), 17 * 3600 + 30 * 60); // seconds dropped
        ExpectSlot(*copy, 63, slot63);
        ExpectSlot(*copy, 0, {});
    }

    // A plain base configuration takes the common settings of any configuration.
    TBaseFtConfig base;
    // A plain TBaseFtConfig accepts a TZarnConfig and takes its common part, slots included.
    base.Assign(a);
    EXPECT_TRUE(base.LogDetailed);
    EXPECT_EQ(base.GetTrackDirectory(63), "c:\\t63");
    EXPECT_EQ(base.ExactTime.GetText(), "06:00 17:30");
}

TEST_F(ZarnConfig, AssignBetweenDifferentClassesIsRefusedAndCopiesNothing)
{
    TZarnConfig zarn;
    zarn.SetTrackDirectory(0, "c:\\zarn");
    TBaseFtConfig base;
    base.SetTrackDirectory(0, "c:\\base");
    base.TimeBetweenActions = 1;

    const auto expectRefused = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EFtConfigConvertError& e) {
            // The message text is compared exactly as the class gives it.
            EXPECT_STREQ(e.what(), "Attemp to assign wront object to TBaseFtConfig.");
        }
    };
    expectRefused([&] { zarn.Assign(base); });
    expectRefused([&] { zarn.AssignTo(base); });
    // The refused copies changed neither object.
    EXPECT_EQ(zarn.GetTrackDirectory(0), "c:\\zarn");
    EXPECT_EQ(zarn.TimeBetweenActions, 60);
    EXPECT_EQ(base.GetTrackDirectory(0), "c:\\base");
    EXPECT_EQ(base.TimeBetweenActions, 1);
}

TEST_F(ZarnConfig, AdministratorPasswordDefaultIsASetting)
{
    testutil::ScopedEnv pw("ZIV_DB_ADMIN_PASSWORD", "chosen-at-install");
    // DefaultAdminPassword returns the value of the environment variable.
    EXPECT_EQ(DefaultAdminPassword(), "chosen-at-install");
    writeFile(dir.file("zarnsvc.ini"), "[Directory0]\r\nTrackDirectory=c:\\t\r\n[Directory1]\r\nPassword=given\r\n");
    TZarnConfig cfg;
    // A slot never set takes that value as its default password.
    EXPECT_TRUE(cfg.GetPassword(10) == "chosen-at-install");
    cfg.LoadFromFile(dir.file("zarnsvc.ini"));
    // Slot 0 has no Password key in the file, so it keeps the default; slot 1 takes the one given.
    EXPECT_TRUE(cfg.GetPassword(0) == "chosen-at-install");
    EXPECT_TRUE(cfg.GetPassword(1) == "given");
}

TEST_F(ZarnConfig, RefusedWriteLeavesTheFileAsItWas)
{
    // The file holds a comment line, to show a refused write keeps even the parts a rewrite would
    // drop.
    const std::string before = "[General]\r\nTimeBetweenActions=30\r\n; note\r\n";
    writeFile(dir.file("zarnsvc.ini"), before);
    // A line break in any text, of the common part or of the last slot.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        TZarnConfig cfg;
        cfg.TimeBetweenActions = 99;
        // The line break sits either in a text of a middle slot or in the password of the last
        // slot, so the check comes before anything is written.
        if (which == 0)
            cfg.SetTrackDirectory(10, "c:\\a\r\n[General]");
        else
            cfg.SetPassword(63, "p\nTimeBetweenActions=1");
        TIniFile ini(dir.file("zarnsvc.ini"));
        EXPECT_THROW(cfg.WriteIni(ini), EIniFileException);
        // The file is byte for byte as before, although TimeBetweenActions was changed to 99.
        EXPECT_EQ(readFile(dir.file("zarnsvc.ini")), before);
        // Reading through the same TIniFile still gives the old 30.
        EXPECT_EQ(ini.ReadInteger("General", "TimeBetweenActions", 0), 30);
    }
}
