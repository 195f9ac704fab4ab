// The cash-register collection service's settings ("tovisvc.ini"): its database in
// [General] beside the common settings, defaults, a round trip and copying.
#include "tovisvcconfig.h"
#include "zarnconfig.h"

#include "inifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using testutil::ChangeDir;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The four texts TQvsConfig holds, compared field by field by ExpectQvs.
struct QvsValues {
    std::string Database, Username, Password, ShopName;
};

void ExpectQvs(const TQvsConfig& cfg, const QvsValues& v)
{
    EXPECT_EQ(cfg.GetDatabase(), v.Database);
    EXPECT_EQ(cfg.GetUserName(), v.Username);
    // The password is checked with EXPECT_TRUE so a mismatch does not print either value.
    EXPECT_TRUE(cfg.GetPassword() == v.Password); // never printed
    EXPECT_EQ(cfg.GetShopName(), v.ShopName);
}

// Each test runs with its own temporary folder as the current directory, where debug.txt lands
// when the configuration logs an error.
class QvsConfig : public ::testing::Test {
protected:
    TempDir dir;
    ChangeDir cd{dir.path()};
    bool LogWritten() const
    {
        struct stat st;
        // stat succeeds only if the log file exists.
        return ::stat(dir.file("debug.txt").c_str(), &st) == 0;
    }
};

} // namespace

TEST_F(QvsConfig, MissingFileAndMissingKeysGiveEmptyTextsAndCommonDefaults)
{
    writeFile(dir.file("present.ini"), "[General]\r\nShopName=Lyon\r\n");
    // A missing file and a file holding only ShopName both give the common defaults, 64 empty
    // directory slots and empty database texts.
    for (const char* name : {"tovisvc.ini", "present.ini"}) {
        SCOPED_TRACE(name);
        TQvsConfig cfg;
        cfg.LoadFromFile(dir.file(name));
        EXPECT_FALSE(cfg.LogDetailed);
        EXPECT_EQ(cfg.TimeBetweenActions, 60);
        EXPECT_FALSE(cfg.ExactTimeMode);
        EXPECT_EQ(cfg.ExactTime.GetText(), "18:00");
        for (int n = 0; n < 64; ++n)
            EXPECT_TRUE(cfg.IsDirectoryEmpty(n)) << n;
        ExpectQvs(cfg, {"", "", "", std::string(name) == "present.ini" ? "Lyon" : ""});
    }
    // A missing file is not an error and writes no log.
    EXPECT_FALSE(LogWritten());
}

TEST_F(QvsConfig, ReadsItsDatabaseFromGeneral)
{
    writeFile(dir.file("tovisvc.ini"),
              "[General]\nLogDetailed=1\nTimeBetweenActions=120\nExactTime=23:00 7:15\n"
              "Database=c:\\Tovi\\tovi.fdb\nUsername=TOVI\nPassword=pw\nShopName=Shop 4\n"
              "[Directory4]\nTrackDirectory=c:\\Tovi\\In\n"
              "Host=elsewhere\n");
    TQvsConfig cfg;
    cfg.LoadFromFile(dir.file("tovisvc.ini"));
    EXPECT_TRUE(cfg.LogDetailed);
    EXPECT_EQ(cfg.TimeBetweenActions, 120);
    // ExactTime is sorted on reading, so "23:00 7:15" comes back as "07:15 23:00".
    EXPECT_EQ(cfg.ExactTime.GetText(), "07:15 23:00");
    // The track directory of a [DirectoryN] section is read as well.
    EXPECT_EQ(cfg.GetTrackDirectory(4), "c:\\Tovi\\In");
    ExpectQvs(cfg, {"c:\\Tovi\\tovi.fdb", "TOVI", "pw", "Shop 4"});
    EXPECT_FALSE(LogWritten());
}

// A wrong ExactTime stops the reading: the valid time before it is kept, while Database and
// ShopName, which come after it, stay empty and the error is logged.
TEST_F(QvsConfig, BadExactTimeLeavesTheDatabaseKeysUnread)
{
    writeFile(dir.file("tovisvc.ini"), "[General]\r\nExactTime=8:00 12:61\r\nDatabase=c:\\x.fdb\r\nShopName=S\r\n");
    TQvsConfig cfg;
    cfg.LoadFromFile(dir.file("tovisvc.ini"));
    EXPECT_EQ(cfg.ExactTime.GetText(), "08:00");
    ExpectQvs(cfg, {});
    // The log line quotes the word that was refused.
    EXPECT_NE(readFile(dir.file("debug.txt")).find(" : Wrong time value \"12:61\"\r\n"), std::string::npos);
}

TEST_F(QvsConfig, WrittenFileReadsBack)
{
    TQvsConfig out;
    out.ExactTimeMode = true;
    // An empty list is written as an empty ExactTime value.
    out.ExactTime.SetText("");
    out.SetTrackDirectory(0, "c:\\In");
    out.SetDatabase("c:\\Tovi\\tovi.fdb");
    out.SetUserName("TOVI");
    out.SetPassword("pw");
    out.SetShopName("Shop");
    {
        // The block ends the TIniFile's life before the file is read back below.
        TIniFile ini(dir.file("tovisvc.ini"));
        out.WriteIni(ini);
    }
    const std::string text = readFile(dir.file("tovisvc.ini"));
    // The common keys of [General] are written in this order with CRLF line ends.
    EXPECT_NE(text.find("[General]\r\nLogDetailed=0\r\nTimeBetweenActions=60\r\nExactTimeMode=1\r\nExactTime=\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ShopName=Shop\r\n"), std::string::npos);

    TQvsConfig in;
    in.LoadFromFile(dir.file("tovisvc.ini"));
    EXPECT_TRUE(in.ExactTimeMode);
    EXPECT_EQ(in.ExactTime.GetText(), "18:00"); // an empty list reads back as the default
    EXPECT_EQ(in.GetTrackDirectory(0), "c:\\In");
    ExpectQvs(in, {"c:\\Tovi\\tovi.fdb", "TOVI", "pw", "Shop"});
}

// Assign and AssignTo copy between two TQvsConfig objects.
TEST_F(QvsConfig, CopiesOnlyBetweenItsOwnClass)
{
    TQvsConfig a;
    a.TimeBetweenActions = 7;
    a.SetDatabase("c:\\a.fdb");
    a.SetShopName("A");
    TQvsConfig b;
    b.Assign(a);
    EXPECT_EQ(b.TimeBetweenActions, 7);
    ExpectQvs(b, {"c:\\a.fdb", "", "", "A"});
    TQvsConfig c;
    a.AssignTo(c);
    ExpectQvs(c, {"c:\\a.fdb", "", "", "A"});

    TZarnConfig zarn;
    // Mixing with a TZarnConfig throws in both directions and through both methods.
    EXPECT_THROW(b.Assign(zarn), EFtConfigConvertError);
    EXPECT_THROW(zarn.Assign(a), EFtConfigConvertError);
    EXPECT_THROW(a.AssignTo(zarn), EFtConfigConvertError);
    EXPECT_THROW(zarn.AssignTo(b), EFtConfigConvertError);
    // The refused copies changed neither side.
    EXPECT_EQ(b.TimeBetweenActions, 7);
    EXPECT_EQ(zarn.TimeBetweenActions, 60);
    ExpectQvs(b, {"c:\\a.fdb", "", "", "A"});
}

TEST_F(QvsConfig, RefusedWriteLeavesTheFileAsItWas)
{
    TQvsConfig cfg;
    // A line break in a value would start a new line in the file, so WriteIni refuses it.
    cfg.SetShopName("A\r\nB");
    TIniFile ini(dir.file("tovisvc.ini"));
    EXPECT_THROW(cfg.WriteIni(ini), EIniFileException);
    struct stat st;
    // The refused write did not even create the file.
    EXPECT_NE(::stat(dir.file("tovisvc.ini").c_str(), &st), 0);
}
