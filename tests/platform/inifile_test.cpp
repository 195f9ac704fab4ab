#include "inifile.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* kSample = "; settings of the box program\n"
                      "[General]\r\n"
                      "Date = 31/01/2024 \r\n"
                      "NumChannels=4\r\n"
                      "Quoted=\"  spaced  \"\r\n"
                      "Single='x'\r\n"
                      "Half=\"open\r\n"
                      "Inline=5 ; not a comment\r\n"
                      "just some text\r\n"
                      "\r\n"
                      "[Reminders]\r\n"
                      "Channel1=3\r\n"
                      "channel1=99\r\n"
                      "[general]\r\n"
                      "Date=second\r\n";

} // namespace

TEST(IniFile, ReadsWithWindowsRules)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("a.ini"), kSample);
    TIniFile ini(tmp.file("a.ini"));

    EXPECT_EQ(ini.ReadString("GENERAL", "date", "-"), "31/01/2024"); // first section, blanks trimmed
    EXPECT_EQ(ini.ReadString("General", "Quoted", "-"), "  spaced  ");
    EXPECT_EQ(ini.ReadString("General", "Single", "-"), "x");
    EXPECT_EQ(ini.ReadString("General", "Half", "-"), "\"open");
    EXPECT_EQ(ini.ReadString("General", "Inline", "-"), "5 ; not a comment");
    EXPECT_EQ(ini.ReadString("General", "Missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("Nowhere", "Date", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("Reminders", "CHANNEL1", -1), 3); // first key
    EXPECT_EQ(ini.ReadInteger("General", "Inline", -1), -1);
    EXPECT_TRUE(ini.SectionExists("reminders"));
    EXPECT_FALSE(ini.SectionExists("Remainders"));
    EXPECT_TRUE(ini.ValueExists("general", "NUMCHANNELS"));
    EXPECT_FALSE(ini.ValueExists("general", "just some text"));

    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Reminders"}));
    EXPECT_EQ(ini.ReadSection("Reminders"), (std::vector<std::string>{"Channel1"}));
    EXPECT_EQ(ini.ReadSectionValues("General"),
              (std::vector<std::string>{"Date=31/01/2024", "NumChannels=4", "Quoted=  spaced  ", "Single=x",
                                        "Half=\"open", "Inline=5 ; not a comment"}));
}

TEST(IniFile, IntegersAsDelphiReadsThem)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},         {"-7", -7},          {"+7", 7},         {"  12", 12},     {"$1F", 31},
        {"0x1F", 31},       {"0X1f", 31},        {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},        {"2147483648", -5}, {"12 ", -5},    {"5Y", -5},
        {"", -5},           {"0x", -5},          {"$", -5},         {"1.5", -5},      {"$100000000", -5},
    };
    for (const auto& c : cases) {
        int v = -5;
        if (!TIniFile::TryParseInteger(c.text, v))
            v = -5;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Through the file: blanks around the value are the file's, not the number's.
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("n.ini"), "[S]\nA= 12 \nB=$1F\nC=12x\n");
    TIniFile ini(tmp.file("n.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "A", -5), 12);
    EXPECT_EQ(ini.ReadInteger("S", "B", -5), 31);
    EXPECT_EQ(ini.ReadInteger("S", "C", -5), -5);
}

TEST(IniFile, WritesKeepOtherLinesAndTheFilesLineEnds)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("a.ini"), "; head\n[One]\nA=1\n; note\n\n[Two]\nB=2\n");
    TIniFile ini(tmp.file("a.ini"));

    ini.WriteString("ONE", "a", "10");       // replaced in place, key keeps its spelling
    ini.WriteInteger("one", "New", -3);      // after the last line of the section
    ini.WriteBool("Three", "Flag", true);    // new section at the end
    ini.WriteFloat("Three", "Coef", 0.1);
    // The file's lines end in LF: so do the new ones.
    EXPECT_EQ(testutil::readFile(tmp.file("a.ini")),
              "; head\n[One]\nA=10\n; note\nNew=-3\n\n[Two]\nB=2\n[Three]\nFlag=1\nCoef=0.1\n");
    EXPECT_EQ(ini.ReadInteger("One", "New", 0), -3);
    EXPECT_TRUE(ini.ReadBool("Three", "Flag", false));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Three", "Coef", 0), 0.1);

    ini.DeleteKey("one", "NEW");
    ini.EraseSection("two");
    EXPECT_EQ(testutil::readFile(tmp.file("a.ini")),
              "; head\n[One]\nA=10\n; note\n\n[Three]\nFlag=1\nCoef=0.1\n");
    EXPECT_FALSE(ini.SectionExists("Two"));
}

TEST(IniFile, ValueWithLineBreakCannotAddKeys)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("v.ini"), "[General]\r\nShop=A\r\n");
    TIniFile ini(tmp.file("v.ini"));
    EXPECT_THROW(ini.WriteString("General", "Shop", "B\r\n[Reminders]\r\nChannel1=999"), EIniFileException);
    EXPECT_EQ(testutil::readFile(tmp.file("v.ini")), "[General]\r\nShop=A\r\n");
}

TEST(IniFile, MissingFileReadsDefaultsAndFirstWriteCreatesIt)
{
    testutil::TempDir tmp;
    TIniFile ini(tmp.file("VELKOR.INI"));
    EXPECT_EQ(ini.ReadInteger("General", "Port", 7), 7);
    EXPECT_TRUE(ini.ReadSections().empty());
    ini.WriteString("General", "Port", "3");
    EXPECT_EQ(testutil::readFile(tmp.file("VELKOR.INI")), "[General]\r\nPort=3\r\n");
}

TEST(IniFile, FloatsAndBoolsUseFixedTextForms)
{
    EXPECT_EQ(TIniFile::FloatToText(1.5), "1.5");
    EXPECT_EQ(TIniFile::FloatToText(-0.25), "-0.25");
    EXPECT_EQ(TIniFile::FloatToText(1e20), "1E20");
    EXPECT_EQ(TIniFile::FloatToText(1.5e-7), "1.5E-7");
    EXPECT_EQ(TIniFile::FloatToText(100), "100");
    EXPECT_EQ(TIniFile::FloatToText(1.0 / 3), "0.333333333333333");

    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("f.ini"), "[S]\nA= 2.5 \nB=2,5\nC=1e3\nT=7\nZ=0\nX=yes\n");
    TIniFile ini(tmp.file("f.ini"));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "A", -1), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "B", -1), -1);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "C", -1), 1000);
    EXPECT_TRUE(ini.ReadBool("S", "T", false));
    EXPECT_FALSE(ini.ReadBool("S", "Z", true));
    EXPECT_TRUE(ini.ReadBool("S", "X", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("S", "X", false));
}

TEST(IniFile, SeesChangesMadeByOthers)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("s.ini"), "[S]\nK=1\n");
    TIniFile ini(tmp.file("s.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    TIniFile other(tmp.file("s.ini"));
    other.WriteInteger("S", "K", 22);
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 22);
    ini.WriteInteger("S", "L", 3); // must not bring back the old K
    EXPECT_EQ(testutil::readFile(tmp.file("s.ini")), "[S]\nK=22\nL=3\n");
}

TEST(IniFile, FailedWriteThrowsAndLeavesTheFileAsItWas)
{
    testutil::TempDir tmp;
    ::chmod(tmp.str().c_str(), 0755);
    const std::string dir = tmp.file("ro");
    ::mkdir(dir.c_str(), 0755);
    testutil::writeFile(dir + "/a.ini", "[S]\r\nK=1\r\n");
    ::chmod(dir.c_str(), 0555);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root writes anywhere: prove the refusal as an ordinary user.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        TIniFile ini(dir + "/a.ini");
        try {
            ini.WriteInteger("S", "K", 2);
            ::_exit(1);
        } catch (const EIniFileException&) {
        }
        ::_exit(ini.ReadInteger("S", "K", 0) == 1 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::readFile(dir + "/a.ini"), "[S]\r\nK=1\r\n");
}

// Whatever this account cannot read (a file of another account, one in a folder closed to
// it, a folder in the file's place) is never taken for an empty file: each read and write
// says why ("Cannot read <file>: <why>"), an update says it once at its end, and the file
// stays as it was. A missing file still reads as empty.
TEST(IniFile, AFileThatCannotBeReadIsSaidAndNeverWrittenOver)
{
    testutil::TempDir tmp;
    ::chmod(tmp.str().c_str(), 0777); // the folder lets anyone replace files in it
    const std::string theirs = tmp.file("zarnsvc.ini");
    testutil::writeFile(theirs, "[Server]\r\nHost=central\r\n");
    ::chmod(theirs.c_str(), 0600);
    ::mkdir(tmp.file("closed").c_str(), 0700);
    const std::string closed = tmp.file("closed/vamo_device.ini");
    testutil::writeFile(closed, "[CountingDevices]\r\nNumDevices=1\r\n");
    const std::string folder = tmp.file("VELKOR.INI");
    ::mkdir(folder.c_str(), 0777);

    struct Case {
        std::string File;
        std::string Why; // after "Cannot read <file>: "; empty: any reason
    };
    const std::vector<Case> cases{{theirs, "Access is denied."}, {closed, "Access is denied."}, {folder, ""}};
    // As root nothing is denied: each case runs as an account without privileges.
    const int rc = testutil::RunAsNobody([&] {
        int check = 0;
        for (const Case& c : cases) {
            const std::string said = "Cannot read " + c.File + ": " + c.Why;
            auto says = [&](const std::function<void()>& Action) {
                try {
                    Action();
                } catch (const EIniFileException& e) {
                    const std::string what = e.what();
                    return c.Why.empty() ? what.rfind(said, 0) == 0 && what.size() > said.size() : what == said;
                }
                return false;
            };
            TIniFile ini(c.File);
            if (++check, !says([&] { ini.CheckReadable(); }))
                return check;
            if (++check, !says([&] { (void)ini.ReadString("Server", "Host", "none"); }))
                return check;
            if (++check, !says([&] { (void)ini.ReadSections(); }))
                return check;
            if (++check, !says([&] { ini.WriteString("Server", "Port", "3050"); }))
                return check;
            if (++check, !says([&] { ini.EraseSection("Server"); }))
                return check;
            // Many writes held back: none of them says it, the end of the update does, once.
            ini.BeginUpdate();
            for (int i = 0; i < 50; ++i)
                ini.WriteInteger("Door" + std::to_string(i), "Enabled", 1);
            if (++check, !says([&] { ini.EndUpdate(); }))
                return check;
            // The update is over: what was held back is gone, never written later.
            ++check;
            try {
                ini.UpdateFile();
            } catch (...) {
                return check;
            }
        }
        TIniFile missing(tmp.file("missing.ini"));
        missing.CheckReadable();
        return missing.ReadString("S", "K", "default") == "default" ? 0 : 100;
    });
    EXPECT_EQ(rc, 0) << "check " << rc;
    EXPECT_EQ(testutil::readFile(theirs), "[Server]\r\nHost=central\r\n");
    EXPECT_EQ(testutil::readFile(closed), "[CountingDevices]\r\nNumDevices=1\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A settings file that is there and holds more than blank lines and comments but no section
// line is no INI file (random bytes, another program's file in its place, keys without a
// section): the check for settings says so as for a file that cannot be read. A file with a
// section anywhere, an empty file, one of comments only or of a byte-order mark only (UTF-8,
// UTF-16), or a missing one passes; the check for readability alone lets every readable file
// through. Bytes holding NUL that are no UTF-16 are no text at all: neither check passes them.
TEST(IniFile, ASettingsFileWithoutASectionLineIsNoIniFile)
{
    testutil::TempDir tmp;
    struct Case {
        const char* What;
        std::string Bytes;
        bool Settings; // passes CheckSettingsFile
        int Line = 0; // the line named when it does not
        const char* Unreadable = nullptr; // why CheckReadable refuses it too, after the line
    };
    static const char random[] = "\x8f\x02Z\xff\x00\x13q=\x9c\r\n\x01\xfe";
    const std::vector<Case> cases{
        {"random bytes", std::string(random, sizeof random - 1), false, 1,
         " holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text."},
        {"random bytes without NUL", std::string(random, 4) + std::string(random + 5, sizeof random - 6), false, 1},
        {"keys without a section", "Mode=61447\r\nPort=COM1\r\n", false, 1},
        {"a comment alone", "; settings\r\n", true},
        {"comments and blank lines", "\r\n  ; settings of the shop\n\t;\r\n;FolderZiv=C:\\x", true},
        {"a UTF-8 byte-order mark alone", "\xEF\xBB\xBF", true},
        {"a UTF-16LE byte-order mark alone", "\xFF\xFE", true},
        {"a UTF-16BE byte-order mark alone", "\xFE\xFF", true},
        {"a UTF-8 mark and comments", "\xEF\xBB\xBF; r\xC3\xA9glages \xE6\x9D\xB1\r\n", true},
        {"a UTF-16LE mark and a comment", std::string("\xFF\xFE;\0x\0\r\0\n\0", 10), true},
        {"a UTF-8 mark and keys without a section", "\xEF\xBB\xBFMode=61447\r\n", false, 1},
        {"a UTF-8 mark and a comment and other text", "\xEF\xBB\xBF; x\r\n\xE6\x9D\xB1\r\n", false, 2},
        {"a UTF-16 mark and keys without a section", std::string("\xFF\xFEK\0=\0\x31\0", 8), false, 1},
        {"a comment and a key", "; settings\r\nPort=COM1\r\n", false, 2},
        {"one byte", "x", false, 1},
        {"a section after other lines", "junk\r\n\r\n  [General]\r\nAutostart=1\r\n", true},
        {"a section without keys", "[FileOptions]", true},
        {"empty", "", true},
        {"blank lines only", "\r\n  \r\n\t\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = tmp.file("VELKOR.INI");
        testutil::writeFile(path, c.Bytes);
        TIniFile ini(path);
        if (c.Unreadable) {
            for (const auto& check : {&TIniFile::CheckReadable, &TIniFile::CheckSettingsFile})
                try {
                    (ini.*check)();
                    ADD_FAILURE() << "taken for text";
                } catch (const EIniFileException& e) {
                    EXPECT_EQ(std::string(e.what()),
                              "Cannot read " + path + ": Line " + std::to_string(c.Line) + c.Unreadable);
                }
        } else if (c.Settings) {
            EXPECT_NO_THROW(ini.CheckReadable());
            EXPECT_NO_THROW(ini.CheckSettingsFile());
        } else {
            EXPECT_NO_THROW(ini.CheckReadable());
            try {
                ini.CheckSettingsFile();
                ADD_FAILURE() << "taken for settings";
            } catch (const EIniFileException& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot read " + path + ": Line " + std::to_string(c.Line) +
                                                     " is no comment, and the file has no section line, so it is not an INI file.");
            }
        }
        EXPECT_EQ(testutil::readFile(path), c.Bytes);
    }
    EXPECT_NO_THROW(TIniFile(tmp.file("missing.ini")).CheckSettingsFile());
}

TEST(IniFileUpdate, HeldBackWritesReachTheFileOnceAtTheEnd)
{
    testutil::TempDir dir;
    const std::string path = dir.file("VELKOR.INI");
    testutil::writeFile(path, "[General]\r\nKeep=1\r\n");
    TIniFile ini(path);
    ini.BeginUpdate();
    for (int i = 0; i < 100; ++i)
        ini.WriteInteger("Door" + std::to_string(i), "Enabled", i);
    // Nothing written yet, but the object reads its own writes.
    EXPECT_EQ(testutil::readFile(path), "[General]\r\nKeep=1\r\n");
    EXPECT_EQ(ini.ReadInteger("Door42", "Enabled", -1), 42);
    ini.BeginUpdate(); // nested: only the outermost end writes
    ini.EndUpdate();
    EXPECT_EQ(testutil::readFile(path), "[General]\r\nKeep=1\r\n");
    ini.EndUpdate();
    TIniFile other(path);
    EXPECT_EQ(other.ReadInteger("General", "Keep", 0), 1);
    EXPECT_EQ(other.ReadInteger("Door99", "Enabled", -1), 99);
    EXPECT_EQ(other.ReadSections().size(), 101u);
}

TEST(IniFileUpdate, FailedFinalWriteIsReported)
{
    testutil::TempDir dir;
    TIniFile ini(dir.file("missing/VELKOR.INI"));
    ini.BeginUpdate();
    ini.WriteString("General", "A", "1");
    EXPECT_THROW(ini.EndUpdate(), EIniFileException);
}
