// The built velkor program on settings that an editor or Windows saved: "VELKOR.INI" with a
// UTF-8 or UTF-16 byte-order mark is read as the suite's text (the first section is a
// section, "Entrée" stays "Entrée") and written back at close as it came, mark and all,
// without a second copy of any section; a file of comments or of a mark alone is a new shop,
// as an empty one is; keys before any section and a file without a section line stop the run.
// Saved without a mark, as today's editors do, UTF-8 and UTF-16 of either byte order name the
// folder they say, run after run, and stay as they came. Lines that two tools wrote in two
// encodings are each read as their bytes are; a value velkor reads that Windows-1252 cannot
// hold stops the run naming its line, one it does not read stops nothing.
#include "velkorprogram.h"
#include "velkortext.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace velkortest;
namespace fs = std::filesystem;

namespace {

// UTF-8 text as UTF-16LE bytes with their mark, as Windows' INI functions write them.
std::string Utf16LE(const std::string& Utf8) { return "\xFF\xFE" + Utf16LENoMark(Utf8); }

bool HasLine(const std::string& File, const std::string& Line)
{
    const std::vector<std::string> lines = Lines(testutil::readFile(File));
    return std::find(lines.begin(), lines.end(), Line) != lines.end();
}

} // namespace

// Options first, a data folder named with an accented letter, a comment in characters the
// suite's text lacks: the day file lands in that folder and its copy in the copy folder, not
// in the default one; the runs change no setting, so the file stays byte for byte. A second
// run goes the same way.
// The same settings in Windows-1252, without a mark, go the same way and stay Windows-1252.
TEST_F(VelkorProgram, SettingsWithAUtf8MarkAreReadAndWrittenBackWithIt)
{
    const std::string ini = prog + "/VELKOR.INI";
    auto options = [&](const std::string& Comment, const std::string& Accented) {
        return Comment + "\r\n"
                         "[FileOptions]\r\n"
                         "FolderZiv=" + dir.file("TARNWELL") + "/Entr" + Accented + "e\r\n"
                         "Ziv2ndCopy=1\r\n"
                         "Ziv2ndCopyDir=" + copy + "\r\n"
                         "ShopName=007\r\n";
    };
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"UTF-8 with its mark", kBom8 + options("; réglages du magasin 東京", "\xC3\xA9")},
        {"Windows-1252", options("; r\xE9glages du magasin", "\xE9")},
    };
    fs::create_directories(copy);
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 1\n");
    // The suite's text names the folder in Windows-1252 bytes.
    const std::string folder = dir.file("TARNWELL") + "/Entr\xE9" "e";
    const std::string day = folder + "/" + yymmdd + ".ziv";

    for (const auto& c : cases) {
        testutil::writeFile(ini, c.Bytes);
        fs::remove_all(dir.file("TARNWELL"));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(c.What) + ", run " + std::to_string(run));
            const TProcessResult r = Run({"-A"});
            ASSERT_TRUE(r.Started) << r.StartErrorText;
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
            ASSERT_TRUE(fs::exists(day));
            EXPECT_TRUE(HasLine(day, "007\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0")) << testutil::readFile(day);
            EXPECT_EQ(testutil::readFile(copy + "/" + yymmdd + ".ziv"), testutil::readFile(day));
            EXPECT_FALSE(fs::exists(dir.file("drive"))) << "saved into the default folder";
            EXPECT_EQ(testutil::folderNames(dir.file("TARNWELL")), std::vector<std::string>{"Entr\xE9" "e"});

            // The runs changed no setting: the file stays as the shop wrote it.
            EXPECT_EQ(testutil::readFile(ini), c.Bytes);
            fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        }
    }
}

// A ZIV01 shop whose file begins with the box configuration: the ZIV box is read, its hours
// saved, and the type stays ZIV01 (not the default VM4 written over it).
TEST_F(VelkorProgram, AZiv01ShopWithItsConfigurationFirstBehindAMarkStaysZiv01)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string config = "[Concentrator]\r\n"
                               "ConcentratorType=ZIV01\r\n"
                               "Port=COM1\r\n";
    testutil::writeFile(ini, kBom8 + config + "[FileOptions]\r\nFolderZiv=" + shop + "\r\n");
    testutil::writeFile(dir.file("intr.txt"), "open 0\nziv " + dmy + " 10 12=4 13=6\nclose 0\n");
    const TProcessResult r = Run({"-A", "-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
    const std::string record = testutil::readFile(dir.file("record.txt"));
    EXPECT_EQ(record.rfind("zivintr port=COM3 ", 0), 0u) << record;
    const std::string day = shop + "/" + yymmdd + ".ziv";
    ASSERT_TRUE(fs::exists(day));
    EXPECT_NE(testutil::readFile(day).find("001\t" + dmy + "\t10:00\t"), std::string::npos) << testutil::readFile(day);

    const std::string kept = testutil::readFile(ini);
    EXPECT_EQ(kept.rfind(kBom8 + "[Concentrator]\r\nConcentratorType=ZIV01\r\nPort=COM3\r\n", 0), 0u) << kept;
    EXPECT_EQ(Count(kept, "[Concentrator]"), 1u) << kept;
    EXPECT_EQ(Count(kept, "ConcentratorType="), 1u) << kept;
    EXPECT_EQ(Count(kept, "[FileOptions]"), 1u) << kept;
}

// Windows' own INI functions write UTF-16LE with its mark: read as such, written back so.
TEST_F(VelkorProgram, SettingsInUtf16AreReadAndWrittenBackInUtf16)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string text = "[FileOptions]\r\nFolderZiv=" + shop + "\r\nShopName=042\r\n"
                             "[Concentrator]\r\nConcentratorType=VM4\r\n";
    testutil::writeFile(ini, Utf16LE(text));
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 1\n");
    const TProcessResult r = Run({"-A", "-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
    const std::string day = shop + "/" + yymmdd + ".ziv";
    EXPECT_TRUE(HasLine(day, "042\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0")) << testutil::readFile(day);
    EXPECT_FALSE(fs::exists(dir.file("drive")));

    const std::string bytes = testutil::readFile(ini);
    ASSERT_EQ(bytes.rfind("\xFF\xFE", 0), 0u);
    const std::string kept = FromUtf16LE(bytes.substr(2));
    EXPECT_EQ(bytes, Utf16LE(kept)) << "not UTF-16LE throughout";
    EXPECT_EQ(kept.rfind("[FileOptions]\r\nFolderZiv=" + shop + "\r\nShopName=042\r\n", 0), 0u) << kept;
    EXPECT_EQ(Count(kept, "[FileOptions]"), 1u) << kept;
    EXPECT_EQ(Count(kept, "[Concentrator]"), 1u) << kept;
    // The port given is the run's one change, written in the file's own encoding.
    EXPECT_NE(kept.find("[Concentrator]\r\nConcentratorType=VM4\r\nPort=COM3\r\n"), std::string::npos) << kept;
    EXPECT_EQ(Count(kept, "[DataColumn64]"), 0u) << kept;
}

// Files that hold no setting are a new shop, as an empty file is: the defaults, the day in
// the default folder, the settings written at close in the file's own encoding after what it
// held. Text without a section line is no settings file, nor UTF-16 with a file of the other
// byte order joined on (its sections would go unseen): the run stops before the box is read,
// says why, naming the line, and leaves the file as it was.
TEST_F(VelkorProgram, FilesWithoutSettingsAreANewShopAndOthersWithoutSectionsStopTheRun)
{
    const std::string ini = prog + "/VELKOR.INI";
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
    struct NewShop {
        const char* What;
        std::string Bytes;
        std::string Begins; // what the file written at close begins with
    };
    const std::vector<NewShop> newShops{
        {"comments only", "; velkor\r\n\r\n  ; no settings yet\r\n", "; velkor\r\n\r\n  ; no settings yet\r\n["},
        {"a UTF-8 mark only", kBom8, kBom8 + "["},
        {"FF FE only", "\xFF\xFE", Utf16LE("[").substr(0, 4)},
    };
    for (const NewShop& c : newShops) {
        SCOPED_TRACE(c.What);
        fs::remove_all(dir.file("drive"));
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        testutil::writeFile(ini, c.Bytes);
        const TProcessResult r = Run({"-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
        const std::string day = dir.file("drive/TARNWELL/" + yymmdd + ".ziv");
        EXPECT_TRUE(HasLine(day, "001\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0"));
        const std::string bytes = testutil::readFile(ini);
        EXPECT_EQ(bytes.rfind(c.Begins, 0), 0u) << bytes;
        const std::string text = bytes.rfind("\xFF\xFE", 0) == 0 ? FromUtf16LE(bytes.substr(2)) : bytes;
        EXPECT_EQ(Count(text, "[FileOptions]"), 1u) << text;
        EXPECT_EQ(Count(text, "[Concentrator]"), 1u) << text;
    }

    struct Refused {
        const char* What;
        std::string Bytes, Why;
    };
    const std::vector<Refused> refused{
        {"a key line before any section, behind a mark", kBom8 + "; shop\r\nFolderZiv=C:\\x\r\n",
         "Line 2 is no comment, and the file has no section line, so it is not an INI file."},
        {"a comment, then random bytes", std::string("; x\r\n\x8f\x02Z\xff\x13q\x9c\r\n\x01"),
         "Line 2 is no comment, and the file has no section line, so it is not an INI file."},
        {"random bytes behind FF FE", std::string("\xFF\xFE\x41\x00\x00\xDC\x13q", 8),
         "Line 1 is no comment, and the file has no section line, so it is not an INI file."},
        {"UTF-16LE with its mark, a UTF-16BE file with its mark joined on",
         Utf16LE("[General]\r\nAutostart=0\r\n") + "\xFE\xFF" +
             Utf16NoMark("[FileOptions]\r\nFolderZiv=C:\\Comptages\r\n", true),
         "Line 3 begins with the byte-order mark of UTF-16 in the other byte order, so the file is not text of one "
         "encoding."},
        {"UTF-16LE without a mark, NUL characters after its lines (a save cut short)",
         Utf16LENoMark("[FileOptions]\r\nFolderZiv=C:\\x\r\n") + std::string(6, '\0'),
         "Line 3 holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text."},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.What);
        fs::remove_all(dir.file("drive"));
        fs::remove(prog + "/debug.txt");
        fs::remove(dir.file("record.txt"));
        testutil::writeFile(ini, c.Bytes);
        const TProcessResult r = Run({"-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
        EXPECT_FALSE(fs::exists(dir.file("drive"))) << "the default data folder was made";
        EXPECT_EQ(testutil::readFile(ini), c.Bytes);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: Error reading data from INI-file: Cannot read " +
                           ini + ": " + c.Why + "\r\n"),
                  std::string::npos)
            << log;
        ExpectEveryFailureNamed(log);
    }
}

namespace {

// Valid UTF-8 throughout.
bool IsUtf8(const std::string& Bytes)
{
    return QString::fromUtf8(Bytes.data(), qsizetype(Bytes.size())).toUtf8().toStdString() == Bytes;
}

} // namespace

// Notepad's default save since 2019, UTF-8 without a mark: "FolderZiv=C:\Café\Comptage" names
// the folder "Café" on every run, as the same settings in Windows-1252 or behind a UTF-8 mark
// do, never a folder "CafÃ©" beside it; at close the file stays UTF-8 without a mark, its lines
// kept, and every run leaves it as the first did.
TEST_F(VelkorProgram, SettingsInUtf8WithoutAMarkNameTheFolderTheySay)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string utf8 = "; réglages du magasin — 東京\r\n"
                             "[FileOptions]\r\n"
                             "FolderZiv=C:\\Café\\Comptage\r\n"
                             "ShopName=007\r\n";
    const struct {
        const char* What;
        std::string Bytes;
        std::string Mark;
    } cases[] = {
        {"UTF-8 without a mark", utf8, ""},
        {"Windows-1252", "; r\xE9glages du magasin\r\n[FileOptions]\r\nFolderZiv=C:\\Caf\xE9\\Comptage\r\nShopName=007\r\n",
         ""},
        {"UTF-8 with its mark", kBom8 + utf8, kBom8},
    };
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 1\n");
    // The suite's text names the folder in Windows-1252 bytes.
    const std::string day = dir.file("drive/Caf\xE9/Comptage/" + yymmdd + ".ziv");

    for (const auto& c : cases) {
        testutil::writeFile(ini, c.Bytes);
        fs::remove_all(dir.file("drive"));
        std::string afterFirst;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(std::string(c.What) + ", run " + std::to_string(run));
            const TProcessResult r = Run({"-A", "-P:3"});
            ASSERT_TRUE(r.Started) << r.StartErrorText;
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
            ASSERT_TRUE(fs::exists(day)) << "folders: " << testutil::folderNames(dir.file("drive")).size();
            EXPECT_TRUE(HasLine(day, "007\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0")) << testutil::readFile(day);
            EXPECT_EQ(testutil::folderNames(dir.file("drive")), std::vector<std::string>{"Caf\xE9"});

            const std::string kept = testutil::readFile(ini);
            EXPECT_EQ(kept.rfind(c.Bytes, 0), 0u) << kept;
            EXPECT_EQ(Count(kept, kBom8), c.Mark.empty() ? 0u : 1u) << kept;
            if (c.Bytes.find("東京") != std::string::npos) {
                EXPECT_TRUE(IsUtf8(kept.substr(c.Mark.size()))) << kept;
                EXPECT_NE(kept.find("\r\nFolderZiv=C:\\Café\\Comptage\r\n"), std::string::npos) << kept;
            }
            EXPECT_EQ(Count(kept, "[FileOptions]"), 1u) << kept;
            EXPECT_EQ(Count(kept, "FolderZiv="), 1u) << kept;
            EXPECT_EQ(Count(kept, "[Concentrator]"), 1u) << kept;
            // Only what the run changed goes in: the port given on its command line.
            EXPECT_NE(kept.find("\r\nPort=COM3\r\n"), std::string::npos) << kept;
            EXPECT_EQ(Count(kept, "Autostart="), 0u) << kept;
            if (run == 1)
                afterFirst = kept;
            else
                EXPECT_EQ(kept, afterFirst);
            fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        }
    }
}

// UTF-16 saved without a mark, in either byte order, is told on the whole file: a first
// character whose low byte is NUL (U+4E00, U+3000, U+2500: a comment in Chinese, a box-drawing
// rule) and comments mostly in Chinese (a comment of 200 characters) leave it read in its own
// order. Every run saves the day where the file says and leaves the file as the first did, in
// its order, without a mark.
TEST_F(VelkorProgram, SettingsInUtf16WithoutAMarkAreReadInEitherOrderWhateverTheirComments)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string settings = "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\nShopName=042\r\n";
    std::string chinese = "; ";
    for (int i = 0; i < 200; ++i)
        chinese += QString(QChar(char16_t(0x4E00 + (i * 131) % 0x4000))).toStdString();
    const struct {
        const char* What;
        std::string Text; // UTF-8
        bool BigEndian;
    } cases[] = {
        {"first U+4E00, little-endian", "一二三 说明\r\n" + settings, false},
        {"first U+3000, little-endian", "\u3000; 注释\r\n" + settings, false},
        {"first U+2500, big-endian", "────────────────────────\r\n" + settings, true},
        {"a comment of 200 Chinese characters, big-endian", chinese + "\r\n" + settings, true},
        {"a comment of 200 Chinese characters, little-endian", chinese + "\r\n" + settings, false},
        {"first U+4E00, big-endian", "一二三 说明\r\n" + settings, true},
    };
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 1\n");
    const std::string day = dir.file("drive/Caf\xE9/Comptage/" + yymmdd + ".ziv");

    for (const auto& c : cases) {
        const std::string bytes = Utf16NoMark(c.Text, c.BigEndian);
        testutil::writeFile(ini, bytes);
        fs::remove_all(dir.file("drive"));
        std::string afterFirst;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(std::string(c.What) + ", run " + std::to_string(run));
            const TProcessResult r = Run({"-A", "-P:3"});
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
            ASSERT_TRUE(fs::exists(day));
            EXPECT_TRUE(HasLine(day, "042\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0")) << testutil::readFile(day);
            EXPECT_EQ(testutil::folderNames(dir.file("drive")), std::vector<std::string>{"Caf\xE9"});

            const std::string kept = testutil::readFile(ini);
            const std::string text = FromUtf16(kept, c.BigEndian);
            EXPECT_EQ(Utf16NoMark(text, c.BigEndian), kept) << "not UTF-16 of its order throughout";
            EXPECT_EQ(kept.rfind(bytes, 0), 0u) << text;
            EXPECT_EQ(Count(text, "[FileOptions]"), 1u) << text;
            EXPECT_EQ(Count(text, "ShopName="), 1u) << text;
            EXPECT_EQ(Count(text, "[Concentrator]"), 1u) << text;
            EXPECT_EQ(Count(text, "Port=COM3"), 1u) << text;
            EXPECT_EQ(Count(text, "[DataColumn64]"), 0u) << text;
            if (run == 1)
                afterFirst = kept;
            else
                EXPECT_EQ(kept, afterFirst);
            fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        }
    }
}

// VELKOR.INI as two tools leave it: lines in two encodings, each read as its own bytes are.
// UTF-8 (with its mark or without) with a Windows-1252 comment appended from a console; UTF-16
// (with its mark or without) with the data folder's key appended as 8-bit text, as "echo ... >>"
// leaves it (ASCII, Windows-1252 or UTF-8, CR LF or LF); lines appended after the Ctrl-Z an old
// editor ended the file with; a value in a section velkor does not
// read holding characters Windows-1252 lacks. The day lands in the folder the file says, never
// one nobody typed ("CafÃ©", CJK characters) nor the default; the runs change no setting, so
// the file stays byte for byte (so a next run reads what this one read).
TEST_F(VelkorProgram, SettingsWhoseLinesCameInTwoEncodingsNameTheFolderTheySay)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string utf8 = "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\nShopName=007\r\n";
    const std::string head16 = "; réglages — 東京\r\n[Concentrator]\r\nConcentratorType=VM4\r\n[FileOptions]\r\n"
                               "ShopName=007\r\n";
    const std::string cafe = "Caf\xE9", counts = "Comptages";
    const struct {
        const char* What;
        std::string Bytes;
        std::string Folder; // under the drive: the first folder of the day's path
        std::string Day; // the day's folder below the drive
    } cases[] = {
        {"UTF-8 without a mark, a Windows-1252 comment appended", utf8 + "; modifi\xE9\r\n", cafe, "Caf\xE9/Comptage"},
        {"UTF-8 with its mark, a Windows-1252 comment appended", kBom8 + utf8 + "; modifi\xE9\r\n", cafe,
         "Caf\xE9/Comptage"},
        {"Windows-1252, a UTF-8 key appended",
         "; r\xE9glages\r\n[FileOptions]\r\nShopName=007\r\nFolderZiv=C:\\Café\\Comptage\r\n", cafe, "Caf\xE9/Comptage"},
        {"UTF-16LE with its mark, an ASCII key appended", Utf16LE(head16) + "FolderZiv=C:\\Comptages\r\n", counts,
         "Comptages"},
        {"UTF-16LE with its mark, a Windows-1252 key appended with LF",
         Utf16LE(head16) + "FolderZiv=C:\\Caf\xE9\\Comptage\n", cafe, "Caf\xE9/Comptage"},
        {"UTF-16BE without a mark, a UTF-8 key appended", Utf16NoMark(head16, true) + "FolderZiv=C:\\Café\\Comptage\r\n",
         cafe, "Caf\xE9/Comptage"},
        {"Windows-1252 ended by Ctrl-Z, the data folder's key appended after it",
         "[FileOptions]\r\nShopName=007\r\n; r\xE9glages\r\n\x1A" "FolderZiv=C:\\Caf\xE9\\Comptage\r\n", cafe,
         "Caf\xE9/Comptage"},
        {"UTF-8 with its mark, the data folder's line ended by Ctrl-Z, a line appended after it",
         kBom8 + "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\x1A\r\nShopName=007\r\n", cafe, "Caf\xE9/Comptage"},
        {"UTF-8 without a mark, a value not read in characters Windows-1252 lacks",
         utf8 + "[Custom]\r\nNote=東京\r\n; 備考 ✓\r\n", cafe, "Caf\xE9/Comptage"},
        {"UTF-8 with its mark, a value not read in characters Windows-1252 lacks",
         kBom8 + "[Custom]\r\nNote=東京\r\n" + utf8, cafe, "Caf\xE9/Comptage"},
    };
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 2 0 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(ini, c.Bytes);
        fs::remove_all(dir.file("drive"));
        const TProcessResult r = Run({"-A"});
        ASSERT_TRUE(r.Started) << r.StartErrorText;
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_FALSE(fs::exists(prog + "/debug.txt")) << testutil::readFile(prog + "/debug.txt");
        const std::string day = dir.file("drive/" + c.Day + "/" + yymmdd + ".ziv");
        ASSERT_TRUE(fs::exists(day)) << "folders: " << testutil::folderNames(dir.file("drive")).size();
        EXPECT_TRUE(HasLine(day, "007\t" + dmy + "\t09:00\t 2\t 1\t 0\t 0")) << testutil::readFile(day);
        EXPECT_EQ(testutil::folderNames(dir.file("drive")), std::vector<std::string>{c.Folder});
        EXPECT_EQ(testutil::readFile(ini), c.Bytes);
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
    }
}

// A value velkor reads that Windows-1252 cannot hold (the shop code, a door's name), in UTF-8
// or UTF-16, with a mark or without, is never read as another text: the run stops before the
// box is read, naming the line, saves nowhere and leaves the file byte for byte.
TEST_F(VelkorProgram, AValueReadThatWindows1252CannotHoldStopsTheRunNamingItsLine)
{
    const std::string ini = prog + "/VELKOR.INI";
    const struct {
        const char* What;
        std::string Bytes;
        int Line;
    } cases[] = {
        {"the shop code, UTF-8 without a mark", "; magasin\r\n[FileOptions]\r\nFolderZiv=C:\\x\r\nShopName=東京\r\n", 4},
        {"a door's name, UTF-8 with its mark",
         kBom8 + "[FileOptions]\r\nShopName=007\r\n[Door2]\r\nEnabled=1\r\nName=東口\r\n", 5},
        {"the shop code, UTF-16LE with its mark", Utf16LE("[Custom]\r\nNote=x\r\n[FileOptions]\r\nShopName=✓42\r\n"), 4},
        {"the data folder, UTF-8 beside a Windows-1252 line",
         "; r\xE9glages\r\n[FileOptions]\r\nFolderZiv=C:\\Büro\\東京\r\n", 3},
    };
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(dir.file("drive"));
        fs::remove(prog + "/debug.txt");
        fs::remove(dir.file("record.txt"));
        testutil::writeFile(ini, c.Bytes);
        const TProcessResult r = Run({"-A"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
        EXPECT_FALSE(fs::exists(dir.file("drive"))) << "a data folder was made";
        EXPECT_EQ(testutil::readFile(ini), c.Bytes);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find("\tVelkor automatic interrogation failed: Error reading data from INI-file: Cannot read " +
                           ini + ": Line " + std::to_string(c.Line) +
                           " holds a character that Windows-1252 cannot hold.\r\n"),
                  std::string::npos)
            << log;
        ExpectEveryFailureNamed(log);
    }
}
