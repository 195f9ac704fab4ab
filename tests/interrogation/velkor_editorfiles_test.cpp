// The built velkor program on settings shaped as editors and administrators leave them: lines
// ended by CR alone, a byte-order mark where a line begins, UTF-16 without its mark are read as
// written and written back so; keys before the first section, bytes that are no text, paths
// with one separator too many and shop codes no file name can hold stop the run with their
// reason, and nothing is read into defaults, made or saved anywhere else.
#include "velkorprogram.h"
#include "velkortext.h"

#include "Comserv.h"
#include "countingstate.h"
#include "mainscr.h"
#include "qtapp.h"
#include "zivtab.h"

#include <QLineEdit>
#include <QString>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velkortest;
namespace fs = std::filesystem;

namespace {

bool IsEmptyOrMissing(const std::string& Folder)
{
    return !fs::exists(Folder) || fs::is_empty(Folder);
}

} // namespace

class VelkorEditorFiles : public VelkorProgram {
protected:
    const std::string ini() const { return prog + "/VELKOR.INI"; }

    // A ZIV01 box on COM3, read by hand-given port: the ZIV library is used only when the
    // [Concentrator] section is read as such.
    void ZivHours() { testutil::writeFile(dir.file("intr.txt"), "open 0\nziv " + dmy + " 10 12=4 13=6\nclose 0\n"); }

    // A failed unattended run: exit 1, nothing read from the box, no default folder made, the
    // settings left byte for byte, the reason in the debug log.
    void ExpectRefused(const std::string& Bytes, const std::string& Why)
    {
        const TProcessResult r = Run({"-A", "-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
        EXPECT_FALSE(fs::exists(dir.file("drive"))) << "the default data folder was made";
        EXPECT_EQ(testutil::readFile(ini()), Bytes);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: " + Why + "\r\n"), std::string::npos) << log;
        ExpectEveryFailureNamed(log);
    }
};

// CR-only line ends (Windows-1252 and UTF-8 with its mark), the UTF-8 mark twice, U+FEFF where
// the [Concentrator] header begins (two marked files joined), UTF-16LE without a mark: the data
// folder, shop code and ZIV01 type are the file's, every run, and the file keeps its encoding,
// marks and line ends byte for byte, gaining once the one setting the runs changed (the port given).
TEST_F(VelkorEditorFiles, SettingsAsEditorsSaveThemAreReadAsWrittenRunAfterRun)
{
    auto options = [&](const std::string& Eol) {
        return "[FileOptions]" + Eol + "FolderZiv=" + shop + Eol + "ShopName=042" + Eol;
    };
    auto config = [](const std::string& Eol) { return "[Concentrator]" + Eol + "ConcentratorType=ZIV01" + Eol; };
    struct Case {
        const char* What;
        std::string Bytes;
        bool Utf16;
        std::string Eol;    // the file's line end, kept
        std::string Begins; // what the file begins with after a run
    };
    const std::vector<Case> cases{
        {"Windows-1252, CR alone", "; r\xE9glages\r" + options("\r") + config("\r"), false, "\r",
         "; r\xE9glages\r[FileOptions]\r"},
        {"UTF-8 with its mark, CR alone", kBom8 + "; r\xC3\xA9glages\r" + options("\r") + config("\r"), false, "\r",
         kBom8 + "; r\xC3\xA9glages\r[FileOptions]\r"},
        {"the UTF-8 mark twice", kBom8 + kBom8 + options("\r\n") + config("\r\n"), false, "\r\n",
         kBom8 + kBom8 + "[FileOptions]\r\n"},
        {"U+FEFF before [Concentrator]", kBom8 + options("\r\n") + kBom8 + config("\r\n"), false, "\r\n",
         kBom8 + "[FileOptions]\r\n"},
        {"UTF-16LE without a mark, LF", Utf16LENoMark(options("\n") + config("\n")), true, "\n",
         Utf16LENoMark("[FileOptions]\n")},
    };
    ZivHours();
    for (const Case& c : cases) {
        testutil::writeFile(ini(), c.Bytes);
        fs::remove_all(dir.file("TARNWELL"));
        std::string afterFirst;
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(c.What) + ", run " + std::to_string(run));
            fs::remove(dir.file("record.txt"));
            const TProcessResult r = Run({"-A", "-P:3"});
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
            EXPECT_FALSE(fs::exists(dir.file("drive"))) << "saved into the default folder";
            const std::string record = testutil::readFile(dir.file("record.txt"));
            EXPECT_EQ(record.rfind("zivintr port=COM3 ", 0), 0u) << record;
            const std::string day = testutil::readFile(shop + "/" + yymmdd + ".ziv");
            EXPECT_NE(day.find("042\t" + dmy + "\t10:00\t"), std::string::npos) << day;

            const std::string bytes = testutil::readFile(ini());
            EXPECT_EQ(bytes.rfind(c.Begins, 0), 0u) << bytes;
            const std::string text = c.Utf16 ? FromUtf16LE(bytes) : bytes;
            // Lines the runs did not change keep their bytes, marks where they began included.
            EXPECT_EQ(Count(text, kBom8), Count(c.Bytes, kBom8)) << text;
            if (c.Utf16)
                EXPECT_EQ(Utf16LENoMark(text), bytes) << "not UTF-16LE throughout";
            EXPECT_EQ(Count(text, "[FileOptions]"), 1u) << text;
            EXPECT_EQ(Count(text, "[Concentrator]"), 1u) << text;
            EXPECT_EQ(Count(text, "ConcentratorType="), 1u) << text;
            // The port the command line gave is the run's one change: nothing else is written.
            EXPECT_EQ(Count(text, "[DataColumn64]"), 0u) << text;
            EXPECT_NE(text.find("Port=COM3" + c.Eol), std::string::npos) << text;
            EXPECT_EQ(Count(text, "ShopName="), 1u) << text;
            EXPECT_NE(text.find("ConcentratorType=ZIV01" + c.Eol), std::string::npos) << text;
            // Every line ends as the file's did.
            const std::string others = c.Eol == "\r" ? "\n" : c.Eol == "\n" ? "\r" : "";
            if (!others.empty())
                EXPECT_EQ(text.find(others), std::string::npos) << "line ends changed";
            if (run == 1)
                afterFirst = bytes;
            else
                EXPECT_EQ(bytes, afterFirst);
            fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        }
    }
}

// Keys before the first section (the [FileOptions] line left out) and bytes holding NUL that
// are no UTF-16 stop the run naming why; nothing is read from the box or saved.
TEST_F(VelkorEditorFiles, KeysBeforeTheFirstSectionAndBytesThatAreNoTextStopTheRun)
{
    ZivHours();
    const struct {
        const char* What;
        std::string Bytes, Why;
    } cases[] = {
        {"keys before [Concentrator]",
         "; shop 42\r\nFolderZiv=" + shop + "\r\nShopName=042\r\n[Concentrator]\r\nConcentratorType=ZIV01\r\n",
         "Line 2 holds a key before any section line: FolderZiv=" + shop},
        {"keys before [Concentrator], UTF-8 with its mark, CR alone",
         kBom8 + "FolderZiv=" + shop + "\r[Concentrator]\rConcentratorType=ZIV01\r",
         "Line 1 holds a key before any section line: FolderZiv=" + shop},
        {"a NUL in Windows-1252 text", std::string("[FileOptions]\r\nShopName=0\0" "42\r\n", 30),
         "Line 2 holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(prog + "/debug.txt");
        fs::remove(dir.file("record.txt"));
        testutil::writeFile(ini(), c.Bytes);
        ExpectRefused(c.Bytes, "Error reading data from INI-file: Cannot read " + ini() + ": " + c.Why);
        EXPECT_TRUE(IsEmptyOrMissing(shop));
    }
}

// A data folder with one separator too many, or two alone, names no share: the run fails
// naming it, and nothing is made or saved under the drive root or outside it.
TEST_F(VelkorEditorFiles, APathWithOneSeparatorTooManyIsRefusedAndNothingIsMade)
{
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 10:00 3 1 0 0\nclose 0\n");
    const std::string outside = "///" + dir.file("outside/Comptage").substr(1);
    for (const std::string& folder : {std::string("\\\\\\srv3\\share3\\Comptage"), outside, std::string("\\\\"),
                                      std::string("//")}) {
        SCOPED_TRACE(folder);
        fs::remove_all(dir.file("drive"));
        fs::create_directories(dir.file("drive"));
        fs::remove(prog + "/debug.txt");
        testutil::writeFile(ini(), "[FileOptions]\r\nFolderZiv=" + folder + "\r\nShopName=042\r\n");
        const TProcessResult r = Run({"-A", "-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: Directory does not exist: " + folder + " (The path " +
                           folder + " names no share: a share path begins with exactly two separators.)"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::is_empty(dir.file("drive"))) << "made under the drive root";
        EXPECT_FALSE(fs::exists(dir.file("outside"))) << "made outside the drive root";
        EXPECT_NE(testutil::readFile(ini()).find("FolderZiv=" + folder + "\r\n"), std::string::npos);
    }
}

// A shop code used as the day file's extension is a file name's part: one holding a character
// Windows refuses in a name fails the save with its reason and makes no day file.
TEST_F(VelkorEditorFiles, AShopCodeNoFileNameCanHoldIsRefusedAsTheExtension)
{
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 10:00 3 1 0 0\nclose 0\n");
    fs::create_directories(shop);
    for (const char* code : {"A?B", "a*b", "a:b", "a<b", "a|b", "a\"b"}) {
        SCOPED_TRACE(code);
        fs::remove(prog + "/debug.txt");
        testutil::writeFile(ini(), "[FileOptions]\r\nFolderZiv=" + shop + "\r\nShopName=" + code +
                                       "\r\nFileExtAsShopId=1\r\n");
        const TProcessResult r = Run({"-A", "-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        const std::string refused(1, std::string(code)[1]);
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: File save error: Shop code not allowed in a file "
                           "name: \"" + std::string(code) + "\": a file name may not hold the character '" + refused +
                           "'. Days not saved: " + dmy + "."),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::is_empty(shop)) << "a day file was made";
    }
    // The same code with ".ziv" names is a code of the data lines only, and is saved.
    fs::remove(prog + "/debug.txt");
    testutil::writeFile(ini(), "[FileOptions]\r\nFolderZiv=" + shop + "\r\nShopName=A?B\r\nFileExtAsShopId=0\r\n");
    const TProcessResult r = Run({"-A", "-P:3"});
    EXPECT_EQ(r.ExitCode, 0) << testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(testutil::readFile(shop + "/" + yymmdd + ".ziv").find("A?B\t" + dmy + "\t10:00\t"), std::string::npos);
}

// The remainders file as Windows' INI functions or an editor saved it, UTF-16 with its mark and
// a comment, UTF-8 with or without a mark: written back after the read in that encoding, mark
// (or none), comment and line ends kept, each key once.
TEST_F(VelkorEditorFiles, TheRemaindersFileKeepsItsEncodingMarkAndComments)
{
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 10:00 3 1 0 0\nclose 0\n");
    testutil::writeFile(ini(), "[FileOptions]\r\nFolderZiv=" + shop + "\r\n");
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";
    const struct {
        const char* What;
        std::string Bytes;
        bool Utf16;
        std::string Mark;
    } cases[] = {
        {"UTF-16LE with its mark",
         "\xFF\xFE" + Utf16LENoMark("; reports de la journée\r\n[General]\r\nDate=1\r\n[Reminders]\r\nChannel1=0\r\n"),
         true, "\xFF\xFE"},
        {"UTF-8 with its mark, LF", kBom8 + "; reports de la journée\n[General]\nDate=1\n[Reminders]\nChannel1=0\n", false,
         kBom8},
        {"UTF-8 without a mark, LF", "; reports de la journée\n[General]\nDate=1\n[Reminders]\nChannel1=0\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(remainders, c.Bytes);
        const TProcessResult r = Run({"-A", "-P:3", "-R:2"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0) << testutil::readFile(prog + "/debug.txt");
        const std::string bytes = testutil::readFile(remainders);
        ASSERT_EQ(bytes.rfind(c.Mark, 0), 0u);
        const std::string text = c.Utf16 ? FromUtf16LE(bytes.substr(2)) : bytes.substr(c.Mark.size());
        EXPECT_NE(text.rfind(kBom8, 0), 0u) << "a mark added";
        if (c.Utf16) {
            EXPECT_EQ("\xFF\xFE" + Utf16LENoMark(text), bytes) << "not UTF-16LE throughout";
        } else {
            EXPECT_EQ(text.find('\r'), std::string::npos) << "line ends changed";
        }
        const std::string eol = c.Utf16 ? "\r\n" : "\n";
        EXPECT_EQ(text.rfind("; reports de la journée" + eol + "[General]" + eol + "Date=", 0), 0u) << text;
        EXPECT_EQ(Count(text, "[General]"), 1u) << text;
        EXPECT_EQ(Count(text, "[Reminders]"), 1u) << text;
        EXPECT_EQ(Count(text, "Channel1="), 1u) << text;
        EXPECT_NE(text.find("NumChannels=64" + eol), std::string::npos) << text;
        EXPECT_NE(text.find("Channel64=0" + eol), std::string::npos) << text;
        EXPECT_EQ(text.find("Date=1" + eol), std::string::npos) << text;
    }
}

// The round trip an administrator makes: an automatic run, the full window opened and closed
// (its save), an automatic run again. CR-only and mark-less UTF-16 settings come through all
// three as the first run left them, the window showing the file's values.
TEST_F(VelkorEditorFiles, SettingsAsEditorsSaveThemSurviveTheFullWindowsSave)
{
    const struct {
        const char* What;
        std::string Bytes;
        bool Utf16;
    } cases[] = {
        {"Windows-1252, CR alone", "; r\xE9glages\r[FileOptions]\rFolderZiv=" + shop + "\rShopName=042\r", false},
        {"UTF-16LE without a mark, LF", Utf16LENoMark("[FileOptions]\nFolderZiv=" + shop + "\nShopName=042\n"), true},
    };
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 10:00 3 1 0 0\nclose 0\n");
    testutil::EnsureQApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(ini(), c.Bytes);
        fs::remove_all(dir.file("TARNWELL"));
        std::string afterFirst;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            if (run == 2) {
                // The full window in this process, on the program's folder, closed by hand.
                CountingState().Reset();
                testutil::ChangeDir cd(prog);
                SetProgramFolderForTesting(prog);
                {
                    TZivConfigTab editor;
                    TMainScreen w({"-C"});
                    w.AttachConfigTab(&editor);
                    w.LoadBoxConfig();
                    EXPECT_EQ(w.EdDir->text().toStdString(), shop);
                    EXPECT_EQ(w.EdShop->text().toStdString(), "042");
                    EXPECT_TRUE(w.close());
                }
                SetProgramFolderForTesting(GetProgramFolder());
                CountingState().Reset();
            } else {
                const TProcessResult r = Run({"-A", "-P:3"});
                ASSERT_FALSE(r.TimedOut);
                EXPECT_EQ(r.ExitCode, 0) << testutil::readFile(prog + "/debug.txt");
                EXPECT_FALSE(fs::exists(dir.file("drive"))) << "saved into the default folder";
                const std::string day = testutil::readFile(shop + "/" + yymmdd + ".ziv");
                EXPECT_NE(day.find("042\t" + dmy + "\t10:00\t"), std::string::npos) << day;
            }
            const std::string bytes = testutil::readFile(ini());
            const std::string text = c.Utf16 ? FromUtf16LE(bytes) : bytes;
            if (c.Utf16)
                EXPECT_EQ(Utf16LENoMark(text), bytes) << "not UTF-16LE throughout";
            EXPECT_EQ(Count(text, "[FileOptions]"), 1u) << text;
            EXPECT_EQ(Count(text, "ShopName="), 1u) << text;
            EXPECT_EQ(Count(text, "[Concentrator]"), 1u) << text;
            EXPECT_EQ(text.find(c.Utf16 ? '\r' : '\n'), std::string::npos) << "line ends changed";
            if (run == 1)
                afterFirst = bytes;
            else
                EXPECT_EQ(bytes, afterFirst);
        }
    }
}
