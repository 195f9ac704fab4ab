// INI files as editors and Windows save them: with a UTF-8 or UTF-16 byte-order mark or without,
// and with lines of two encodings where two tools wrote them. Each line is read as the suite's
// Windows-1252 text from its own bytes, and a rewrite keeps the lines it did not change byte for
// byte; what Windows-1252 cannot hold stops nothing where no reader takes it and is refused
// naming its line where a value is read.
#include "inifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kBom8 = "\xEF\xBB\xBF";

// UTF-16 bytes of a text, with the mark, as an editor writes them.
std::string Utf16(const std::u16string& Text, bool BigEndian)
{
    std::string out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : Text) {
        const char hi = char(c >> 8), lo = char(c & 0xFF);
        out += BigEndian ? hi : lo;
        out += BigEndian ? lo : hi;
    }
    return out;
}

struct TEncoded {
    const char* What;
    // The file before and after writing ShopName=002 and Sign=€ (0x80 in Windows-1252).
    std::string Before, After;
};

// "Entrée" in a folder, a comment with characters Windows-1252 lacks, and a euro sign.
std::vector<TEncoded> EncodedFiles()
{
    const std::string before8 = "; Büro 東京 ✓\r\n"
                                "[FileOptions]\r\n"
                                "FolderZiv=C:\\Entrée\r\n"
                                "ShopName=001\r\n";
    const std::string after8 = "; Büro 東京 ✓\r\n"
                               "[FileOptions]\r\n"
                               "FolderZiv=C:\\Entrée\r\n"
                               "ShopName=002\r\n"
                               "Sign=€\r\n";
    const std::u16string before16 = u"; Büro 東京 ✓ 𝄞\r\n"
                                    u"[FileOptions]\r\n"
                                    u"FolderZiv=C:\\Entrée\r\n"
                                    u"ShopName=001\r\n";
    const std::u16string after16 = u"; Büro 東京 ✓ 𝄞\r\n"
                                   u"[FileOptions]\r\n"
                                   u"FolderZiv=C:\\Entrée\r\n"
                                   u"ShopName=002\r\n"
                                   u"Sign=€\r\n";
    return {
        {"UTF-8 with its mark", kBom8 + before8, kBom8 + after8},
        {"UTF-16LE with its mark", Utf16(before16, false), Utf16(after16, false)},
        {"UTF-16BE with its mark", Utf16(before16, true), Utf16(after16, true)},
    };
}

} // namespace

TEST(IniFileEncoding, MarkedFilesAreReadAsTextAndWrittenBackAsTheyCame)
{
    testutil::TempDir tmp;
    for (const TEncoded& c : EncodedFiles()) {
        SCOPED_TRACE(c.What);
        const std::string path = tmp.file("VELKOR.INI");
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        // The mark is no part of the first line; the text is the suite's.
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"FileOptions"});
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "C:\\Entr\xE9" "e");
        EXPECT_EQ(ini.ReadInteger("fileoptions", "SHOPNAME", -1), 1);

        ini.WriteString("FileOptions", "ShopName", "002");
        ini.WriteString("FileOptions", "Sign", "\x80");
        EXPECT_EQ(testutil::readFile(path), c.After);
        EXPECT_EQ(TIniFile(path).ReadString("FileOptions", "Sign", "-"), "\x80");

        // A write that changes nothing leaves every byte.
        ini.WriteString("FileOptions", "FolderZiv", "C:\\Entr\xE9" "e");
        EXPECT_EQ(testutil::readFile(path), c.After);
        // Erasing a section keeps the comment it never held, mark and all.
        ini.EraseSection("FileOptions");
        const std::string left = testutil::readFile(path);
        EXPECT_EQ(left, c.After.substr(0, left.size()));
        EXPECT_FALSE(TIniFile(path).SectionExists("FileOptions"));
    }
}

// A file holding only its mark is a new one: its first settings go in after the mark, in its
// encoding. A file without a mark that is no UTF-8 (ASCII alone, a Windows-1252 letter) is
// written as the suite's bytes, as it always was.
TEST(IniFileEncoding, AMarkAloneKeepsItsEncodingAndAFileWithoutOneStaysWindows1252)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("vamo_device.ini");
    struct Case {
        const char* What;
        std::string Before, After;
    } cases[] = {
        {"UTF-8 mark", kBom8, kBom8 + "[CountingDevices]\r\nName=Entr\xC3\xA9" "e\r\n"},
        {"UTF-16LE mark", "\xFF\xFE", Utf16(u"[CountingDevices]\r\nName=Entrée\r\n", false)},
        {"no mark", "", "[CountingDevices]\r\nName=Entr\xE9" "e\r\n"},
        {"ASCII", "[CountingDevices]\r\nOld=e\r\n", "[CountingDevices]\r\nOld=e\r\nName=Entr\xE9" "e\r\n"},
        {"Windows-1252 with a letter that begins a UTF-8 sequence", "[CountingDevices]\r\nOld=\xC3" "a\r\n",
         "[CountingDevices]\r\nOld=\xC3" "a\r\nName=Entr\xE9" "e\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        ini.WriteString("CountingDevices", "Name", "Entr\xE9" "e");
        EXPECT_EQ(testutil::readFile(path), c.After);
    }
    EXPECT_EQ(TIniFile(path).ReadString("CountingDevices", "Old", "-"), "\xC3" "a");
}

// What Windows-1252 cannot hold (a character it lacks, a NUL, a broken UTF-16 character) stops
// nothing where no reader takes it: a comment, a section or key nobody asks for, a value not
// read. The file reads, its other values read, a write keeps that line byte for byte. A value
// that is read holding one is refused naming its line, every time, and taken for no text.
// Bytes that are no UTF-8 behind a UTF-8 mark are that line's Windows-1252 text.
TEST(IniFileEncoding, WhatWindows1252CannotHoldIsRefusedOnlyWhereItIsRead)
{
    testutil::TempDir tmp;
    struct Case {
        const char* What;
        std::string Bytes;
        const char *Section, *Key;
        std::string Value; // what reading Section/Key gives; empty: refused
        int Line; // the line named when refused
        std::string After; // the file after writing [A] W=1
    };
    const std::vector<Case> cases{
        {"a value, UTF-8 with its mark", kBom8 + "; fine\r\n[A]\r\nName=東口\r\n", "A", "Name", "", 3,
         kBom8 + "; fine\r\n[A]\r\nName=東口\r\nW=1\r\n"},
        {"a value, UTF-8 without a mark", "[Custom]\r\nNote=東京\r\n[A]\r\nK=Entrée\r\n", "Custom", "Note", "", 2,
         "[Custom]\r\nNote=東京\r\n[A]\r\nK=Entrée\r\nW=1\r\n"},
        {"a key nobody asks for", kBom8 + "[A]\r\nNäme✓=x\r\nK=1\r\n", "A", "K", "1", 0,
         kBom8 + "[A]\r\nNäme✓=x\r\nK=1\r\nW=1\r\n"},
        {"a section nobody reads", kBom8 + "[Tür ✓]\r\nK=2\r\n", "A", "K", "-", 0,
         kBom8 + "[Tür ✓]\r\nK=2\r\n[A]\r\nW=1\r\n"},
        {"a NUL in a UTF-16 value", Utf16(std::u16string(u"[A]\r\nK=a\0b\r\n", 12), false), "A", "K", "", 2,
         Utf16(std::u16string(u"[A]\r\nK=a\0b\r\nW=1\r\n", 17), false)},
        {"an unpaired surrogate", Utf16(u"[A]\r\nK=", false) + std::string("\x00\xD8", 2) + Utf16(u"x\r\n", false).substr(2),
         "A", "K", "", 2, Utf16(u"[A]\r\nK=", false) + std::string("\x00\xD8", 2) + Utf16(u"x\r\nW=1\r\n", false).substr(2)},
        {"a lone low surrogate, last", Utf16(u"[A]\r\nK=", true) + std::string("\xDC\x00", 2), "A", "K", "", 2,
         Utf16(u"[A]\r\nK=", true) + std::string("\xDC\x00", 2) + Utf16(u"\r\nW=1\r\n", true).substr(2)},
        {"Windows-1252 behind a UTF-8 mark", kBom8 + "[A]\r\nK=Entr\xE9" "e\r\n", "A", "K", "Entr\xE9" "e", 0,
         kBom8 + "[A]\r\nK=Entr\xE9" "e\r\nW=1\r\n"},
        {"a cut UTF-8 sequence behind a mark", kBom8 + "[A]\r\nK=\xE2\x82", "A", "K", "\xE2\x82", 0,
         kBom8 + "[A]\r\nK=\xE2\x82\r\nW=1\r\n"},
        {"an overlong UTF-8 sequence behind a mark", kBom8 + "[A]\r\nK=\xC0\xAF\r\n", "A", "K", "\xC0\xAF", 0,
         kBom8 + "[A]\r\nK=\xC0\xAF\r\nW=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = tmp.file("zarnsvc.ini");
        testutil::writeFile(path, c.Bytes);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!c.Value.empty()) {
                EXPECT_EQ(ini.ReadString(c.Section, c.Key, "-"), c.Value);
                continue;
            }
            try {
                ini.ReadString(c.Section, c.Key, "-");
                ADD_FAILURE() << "read";
            } catch (const EIniFileException& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot read " + path + ": Line " + std::to_string(c.Line) +
                                                     " holds a character that Windows-1252 cannot hold.");
            }
            EXPECT_THROW(ini.ReadInteger(c.Section, c.Key, 0), EIniFileException);
        }
        EXPECT_EQ(testutil::readFile(path), c.Bytes);
        ini.WriteString("A", "W", "1");
        EXPECT_EQ(testutil::readFile(path), c.After);
        EXPECT_EQ(TIniFile(path).ReadString("A", "W", "-"), "1");
        // The value written in its place is read again.
        if (c.Value.empty()) {
            ini.WriteString(c.Section, c.Key, "ok");
            EXPECT_EQ(TIniFile(path).ReadString(c.Section, c.Key, "-"), "ok");
        }
    }
}

// A file whose lines came from two tools in two encodings: each line is read as its own bytes
// plainly are. UTF-8 with one Windows-1252 line added (a console's "echo >>"), Windows-1252
// with one UTF-8 line, UTF-16 with 8-bit lines added after it (UTF-8 or Windows-1252, CR LF or
// LF), with its mark or without: the folder is the one typed, never "CafÃ©" nor CJK characters.
// A rewrite keeps every line it did not change byte for byte and writes new lines where they go
// in the encoding of their place (8-bit after the 8-bit lines of UTF-16), and what it wrote
// reads back.
TEST(IniFileEncoding, EachLineIsReadAsItsOwnBytesAreAndKeptSo)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::string cafe = "C:\\Caf\xE9\\Comptage";
    struct Case {
        const char* What;
        std::string Bytes;
        std::string Folder; // FolderZiv as read
        std::string Added; // the bytes that writing [General] Autostart=1 adds at the end
    };
    const std::u16string head16 = u"; r\u00E9glages \u6771\u4EAC\r\n[FileOptions]\r\nShopName=042\r\n";
    const std::vector<Case> cases{
        {"UTF-8 without a mark, a Windows-1252 comment added",
         "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\n; modifi\xE9\r\n", cafe, "[General]\r\nAutostart=1\r\n"},
        {"UTF-8 with its mark, a Windows-1252 comment added",
         kBom8 + "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\n; modifi\xE9\r\n", cafe,
         "[General]\r\nAutostart=1\r\n"},
        {"Windows-1252, a UTF-8 line added", "; r\xE9glages\r\n[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\n", cafe,
         "[General]\r\nAutostart=1\r\n"},
        {"UTF-16LE with its mark, an ASCII line added", Utf16(head16, false) + "FolderZiv=C:\\Comptages\r\n",
         "C:\\Comptages", "[General]\r\nAutostart=1\r\n"},
        // New lines end as most lines of the file do.
        {"UTF-16BE with its mark, a Windows-1252 line added with LF", Utf16(head16, true) + "FolderZiv=" + cafe + "\n",
         cafe, "[General]\r\nAutostart=1\r\n"},
        {"UTF-16LE without a mark, a UTF-8 line added", Utf16(head16, false).substr(2) + "FolderZiv=C:\\Café\\Comptage\r\n",
         cafe, "[General]\r\nAutostart=1\r\n"},
        {"UTF-16LE with its mark, an unended ASCII line added", Utf16(head16, false) + "FolderZiv=C:\\Comptages",
         "C:\\Comptages", "\r\n[General]\r\nAutostart=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Bytes);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
        ini.WriteString("General", "Autostart", "1");
        EXPECT_EQ(testutil::readFile(path), c.Bytes + c.Added);
        TIniFile again(path);
        EXPECT_EQ(again.ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
        EXPECT_EQ(again.ReadString("General", "Autostart", "-"), "1");
        // A value changed in a line of either kind reads back, and the other lines keep their bytes.
        again.WriteString("FileOptions", "FolderZiv", "D:\\B\xFCro");
        TIniFile third(path);
        EXPECT_EQ(third.ReadString("FileOptions", "FolderZiv", "-"), "D:\\B\xFCro");
        EXPECT_EQ(third.ReadString("General", "Autostart", "-"), "1");
        const std::string now = testutil::readFile(path);
        const std::size_t folderLine = c.Bytes.find("FolderZiv=");
        if (folderLine != std::string::npos) {
            EXPECT_EQ(now.substr(0, folderLine), c.Bytes.substr(0, folderLine));
        }
    }
}

// Line ends as editors save them: CR LF, LF or CR alone end a line, in Windows-1252 and in
// marked text alike. The sections are seen, and a rewrite keeps the file's own line end and
// mark, so the file gains the written key and nothing else.
TEST(IniFileEncoding, EveryLineEndEndsALineAndARewriteKeepsTheFilesOwn)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    auto text = [](const std::string& Eol, const std::string& Added = "") {
        return "; r\xE9glages" + Eol + "[FileOptions]" + Eol + "FolderZiv=D:\\Shop" + Eol + Added + "[Concentrator]" +
               Eol + "Port=COM3" + Eol;
    };
    auto utf8 = [](const std::string& Ansi) {
        std::string out;
        for (char c : Ansi)
            out += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
        return out;
    };
    struct Case {
        std::string What, Before, After;
    };
    std::vector<Case> cases;
    for (const std::string eol : {"\r", "\n", "\r\n"}) {
        const std::string name = eol == "\r" ? "CR" : eol == "\n" ? "LF" : "CR LF";
        const std::string before = text(eol), after = text(eol, "ShopName=042" + eol);
        cases.push_back({"Windows-1252, " + name, before, after});
        cases.push_back({"UTF-8 with its mark, " + name, kBom8 + utf8(before), kBom8 + utf8(after)});
    }
    // No line end at the end: the last line is still one, and the rewrite ends it as the others.
    cases.push_back({"CR, the last line unended", "[FileOptions]\rFolderZiv=D:\\Shop",
                     "[FileOptions]\rFolderZiv=D:\\Shop\rShopName=042\r"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "D:\\Shop");
        ini.WriteString("FileOptions", "ShopName", "042");
        EXPECT_EQ(testutil::readFile(path), c.After);
        EXPECT_EQ(TIniFile(path).ReadSections().size(), c.Before.find("[Concentrator]") == std::string::npos ? 1u : 2u);
    }
}

// U+FEFF where a line begins (a mark saved twice, two marked files joined) never hides the
// header or key after it: it is taken off there, and the keys of each section stay in it.
TEST(IniFileEncoding, AMarkWhereALineBeginsIsTakenOffThere)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::string first = "[FileOptions]\r\nFolderZiv=D:\\Shop\r\n";
    const std::string second = "[Concentrator]\r\nPort=COM3\r\n";
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"the UTF-8 mark twice", kBom8 + kBom8 + first + second},
        {"two UTF-8 files joined", kBom8 + first + kBom8 + second},
        {"two UTF-16 files joined", Utf16(u"[FileOptions]\r\nFolderZiv=D:\\Shop\r\n\uFEFF[Concentrator]\r\nPort=COM3\r\n", false)},
        {"a Windows-1252 file and a UTF-8 one joined", first + kBom8 + second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Bytes);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"FileOptions", "Concentrator"}));
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "D:\\Shop");
        EXPECT_EQ(ini.ReadString("Concentrator", "Port", "-"), "COM3");
        EXPECT_EQ(ini.ReadString("FileOptions", "Port", "-"), "-");
    }
}

// UTF-16 saved without a mark is told by its NUL bytes: read as UTF-16 where it plainly is and
// written back as it came (no mark, its own line ends, two bytes a character). Bytes with NUL
// that are plainly no UTF-16 are refused by name and left byte for byte.
TEST(IniFileEncoding, Utf16WithoutAMarkIsReadAsSuchOrRefused)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::u16string before = u"[FileOptions]\nFolderZiv=D:\\Entrée\n; 東京\n";
    const std::u16string after = u"[FileOptions]\nFolderZiv=D:\\Entrée\n; 東京\nShopName=042\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        testutil::writeFile(path, Utf16(before, big).substr(2));
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "D:\\Entr\xE9" "e");
        ini.WriteString("FileOptions", "ShopName", "042");
        EXPECT_EQ(testutil::readFile(path), Utf16(after, big).substr(2));
    }

    // Characters whose low byte is NUL (U+0100, U+2500, U+4E00) are UTF-16 text as any other.
    const std::u16string drawn = u"; \u2500\u2500 \u4E00 \u0100\r\n[FileOptions]\r\nFolderZiv=D:\\Shop\r\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian, NUL low bytes" : "little-endian, NUL low bytes");
        testutil::writeFile(path, Utf16(drawn, big).substr(2));
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "D:\\Shop");
        ini.WriteString("FileOptions", "ShopName", "042");
        EXPECT_EQ(testutil::readFile(path), Utf16(drawn + u"ShopName=042\r\n", big).substr(2));
    }

    // A byte added after it is that much 8-bit text, as the lines added in 8-bit text are.
    testutil::writeFile(path, Utf16(u"[A]\nK=1\n", false).substr(2) + "x");
    EXPECT_EQ(TIniFile(path).ReadString("A", "K", "-"), "1");

    const std::string why = " holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text.";
    const struct {
        const char* What;
        std::string Bytes;
        int Line;
    } refused[] = {
        {"NUL on both sides", std::string("[\0A\0]\0\0\0\n\0", 10), 1},
        {"a NUL in Windows-1252 text", std::string("[A]\r\nK=a\0b\r\n", 12), 2},
        // A save cut short and padded with NULs: the line named is the one the editor shows them on.
        {"NUL characters after the lines of UTF-16LE", Utf16(u"[A]\r\nK=1\r\n", false).substr(2) + std::string(6, '\0'), 3},
        {"NUL characters after the lines of UTF-16BE", Utf16(u"[A]\r\nK=1\r\n", true).substr(2) + std::string(6, '\0'), 3},
        {"a NUL character in a UTF-16LE value",
         Utf16(u"[A]\r\n; x\r\nK=1", false).substr(2) + std::string("\0\0\r\0\n\0", 6), 3},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Bytes);
        TIniFile ini(path);
        try {
            ini.CheckSettingsFile();
            ADD_FAILURE() << "read";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + path + ": Line " + std::to_string(c.Line) + why);
        }
        EXPECT_THROW(ini.WriteString("A", "K", "2"), EIniFileException);
        EXPECT_EQ(testutil::readFile(path), c.Bytes);
    }
}

// Keys before the first section (its header left out) belong to no section: a settings file
// holding them is refused naming the first, whatever its encoding, and left as it was.
TEST(IniFileEncoding, KeysBeforeTheFirstSectionAreRefusedNamingTheLine)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::string text = "; shop 7\r\nFolderZiv=D:\\Shop\r\nShopName=007\r\n[Concentrator]\r\nPort=COM3\r\n";
    for (const std::string& bytes :
         {text, kBom8 + text, Utf16(u"; shop 7\r\nFolderZiv=D:\\Shop\r\nShopName=007\r\n[Concentrator]\r\nPort=COM3\r\n", false)}) {
        testutil::writeFile(path, bytes);
        try {
            TIniFile(path).CheckSettingsFile();
            ADD_FAILURE() << "taken for settings";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read " + path + ": Line 2 holds a key before any section line: FolderZiv=D:\\Shop");
        }
        EXPECT_EQ(testutil::readFile(path), bytes);
    }
    // A password is named by its key alone: the message reaches logs and windows.
    testutil::writeFile(path, "DbPassword = s3cret\r\n[General]\r\nUsername=shop\r\n");
    try {
        TIniFile(path).CheckSettingsFile();
        ADD_FAILURE() << "taken for settings";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + path +
                                             ": Line 1 holds a key before any section line: DbPassword (a password's "
                                             "value is not shown)");
    }
    // Text that is no key before the first section stays what Windows makes of it: nothing.
    testutil::writeFile(path, "junk\r\n[Concentrator]\r\nPort=COM3\r\n");
    EXPECT_NO_THROW(TIniFile(path).CheckSettingsFile());
}

// UTF-8 without a mark, Notepad's default save: a file that is valid UTF-8 and holds a
// multi-byte sequence is read as UTF-8 and written back so, without a mark added; comments with
// characters Windows-1252 lacks are kept, a key holding one is refused by name.
TEST(IniFileEncoding, Utf8WithoutAMarkIsReadAsUtf8AndWrittenBackWithoutOne)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const struct {
        const char* What;
        std::string Before, Folder, After;
    } cases[] = {
        {"an accented folder", "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\n", "C:\\Caf\xE9\\Comptage",
         "[FileOptions]\r\nFolderZiv=C:\\Café\\Comptage\r\nSign=€\r\n"},
        {"a comment in Chinese, LF", "; 东京店 réglages\n[FileOptions]\nFolderZiv=C:\\Shop\n", "C:\\Shop",
         "; 东京店 réglages\n[FileOptions]\nFolderZiv=C:\\Shop\nSign=€\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
        ini.WriteString("FileOptions", "Sign", "\x80");
        EXPECT_EQ(testutil::readFile(path), c.After);
        EXPECT_EQ(TIniFile(path).ReadString("FileOptions", "Sign", "-"), "\x80");
        EXPECT_EQ(TIniFile(path).ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
    }

    // A value read that Windows-1252 cannot hold is refused naming its line; the file is
    // still settings, and a write keeps that line as it came.
    const std::string refused = "[Door1]\r\nName=東口\r\n";
    testutil::writeFile(path, refused);
    EXPECT_NO_THROW(TIniFile(path).CheckSettingsFile());
    try {
        TIniFile(path).ReadString("Door1", "Name", "-");
        ADD_FAILURE() << "read";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read " + path + ": Line 2 holds a character that Windows-1252 cannot hold.");
    }
    TIniFile(path).WriteString("Door1", "Enabled", "1");
    EXPECT_EQ(testutil::readFile(path), refused + "Enabled=1\r\n");
}

// UTF-16 without a mark is told on the whole file, in either byte order: by its section and key
// lines, which read as text in one order only. A first character whose low byte is NUL
// (U+4E00, U+3000, U+2500), a box-drawing rule longer than the settings, comments mostly in
// Chinese, a file of comments alone: each is read in its own order and written back so.
TEST(IniFileEncoding, Utf16WithoutAMarkIsToldOnTheWholeFileWhateverItsCommentsHold)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::u16string settings = u"[FileOptions]\r\nFolderZiv=D:\\Entrée\r\n";
    std::u16string chinese = u"; ";
    for (int i = 0; i < 200; ++i)
        chinese += char16_t(0x4E00 + (i * 131) % 0x4000);
    const struct {
        const char* What;
        std::u16string Text;
    } cases[] = {
        {"first U+4E00", u"\u4E00\u4E8C\u4E09 \u8BF4\u660E\r\n" + settings},
        {"first U+3000", u"\u3000; \u6CE8\u91CA\r\n" + settings},
        {"first U+2500, a rule longer than the settings", std::u16string(60, u'\u2500') + u"\r\n" + settings},
        {"a comment of 200 Chinese characters", chinese + u"\r\n" + settings},
        {"the settings first, then Chinese", settings + chinese + u"\r\n"},
        {"comments alone", u"; \u4E00\u4E8C\r\n;\u2500\u2500\u2500\r\n"},
    };
    for (const auto& c : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.What) + (big ? ", big-endian" : ", little-endian"));
            testutil::writeFile(path, Utf16(c.Text, big).substr(2));
            TIniFile ini(path);
            EXPECT_NO_THROW(ini.CheckSettingsFile());
            const bool hasSettings = c.Text.find(u"[FileOptions]") != std::u16string::npos;
            EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), hasSettings ? "D:\\Entr\xE9" "e" : "-");
            ini.WriteString("FileOptions", "ShopName", "042");
            const std::u16string after = hasSettings ? c.Text + u"ShopName=042\r\n"
                                                     : c.Text + u"[FileOptions]\r\nShopName=042\r\n";
            EXPECT_EQ(testutil::readFile(path), Utf16(after, big).substr(2));
            EXPECT_EQ(TIniFile(path).ReadString("FileOptions", "ShopName", "-"), "042");
        }
    }

    // Bytes with NUL that read as text in neither order stay refused, whatever pairs of them
    // happen to form a line end, naming the first line holding a NUL.
    const std::string why = " holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text.";
    const struct {
        std::string Bytes;
        int Line;
    } refused[] = {{std::string("[A]\r\nK=12\0\r\n", 12), 2},
                   {std::string("[A]\r\nK=1\0\n", 10), 2},
                   {std::string("\x8f\x02Z\xff\x00\x13q=\x9c\r\n\x01", 12), 1}};
    for (const auto& c : refused) {
        testutil::writeFile(path, c.Bytes);
        try {
            TIniFile(path).CheckReadable();
            ADD_FAILURE() << "read";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + path + ": Line " + std::to_string(c.Line) + why);
        }
    }
}

// What the suite writes, it reads back, in this object and in any other: a rewrite keeps the
// encoding decided at the read, and a write that changed the file never reports a failure.
// Where the kept encoding would make a reader of the bytes alone read other text, the file goes
// in the encoding of its kind that reads back: UTF-8 for Windows-1252 bytes that look like
// UTF-8, the mark for UTF-16 that no longer reads as UTF-16 without one.
TEST(IniFileEncoding, WhatTheSuiteWritesItReadsBack)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");

    // A mostly Chinese comment and a value that shrinks: 76 bytes, then 62.
    std::u16string comment = u"; ";
    for (int i = 0; i < 17; ++i)
        comment += char16_t(0x6C00 + 7 * i);
    comment += u"\r\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const std::string before = Utf16(comment + u"[S]\r\nK=ABCDEFGH\r\n", big).substr(2);
        ASSERT_EQ(before.size(), 76u);
        testutil::writeFile(path, before);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "K", "-"), "ABCDEFGH");
        EXPECT_NO_THROW(ini.WriteString("S", "K", "A"));
        const std::string after = Utf16(comment + u"[S]\r\nK=A\r\n", big).substr(2);
        EXPECT_EQ(after.size(), 62u);
        EXPECT_EQ(testutil::readFile(path), after);
        EXPECT_EQ(ini.ReadString("S", "K", "-"), "A");
        EXPECT_EQ(TIniFile(path).ReadString("S", "K", "-"), "A");
        EXPECT_NO_THROW(ini.WriteString("S", "K2", "B"));
        EXPECT_EQ(testutil::readFile(path), Utf16(comment + u"[S]\r\nK=A\r\nK2=B\r\n", big).substr(2));
        EXPECT_NO_THROW(TIniFile(path).CheckSettingsFile());
    }

    // UTF-8 without a mark whose last multi-byte letter is written away stays UTF-8 for the
    // object that read it; a letter written later goes as UTF-8, and any reader reads it.
    testutil::writeFile(path, "[S]\r\nK=Café\r\n");
    {
        TIniFile ini(path);
        ini.WriteString("S", "K", "Shop");
        EXPECT_EQ(testutil::readFile(path), "[S]\r\nK=Shop\r\n");
        ini.WriteString("S", "K", "Caf\xE9");
        EXPECT_EQ(testutil::readFile(path), "[S]\r\nK=Café\r\n");
        EXPECT_EQ(ini.ReadString("S", "K", "-"), "Caf\xE9");
        EXPECT_EQ(TIniFile(path).ReadString("S", "K", "-"), "Caf\xE9");
    }

    // "Ã©" in the suite's text, written into an ASCII file: as Windows-1252 bytes (C3 A9) a
    // reader would take it for UTF-8 "é", so the file goes as UTF-8.
    testutil::writeFile(path, "[S]\r\nK=1\r\n");
    TIniFile(path).WriteString("S", "V", "\xC3\xA9");
    EXPECT_EQ(testutil::readFile(path), "[S]\r\nK=1\r\nV=Ã©\r\n");
    EXPECT_EQ(TIniFile(path).ReadString("S", "V", "-"), "\xC3\xA9");

    // Unmarked UTF-16 left with a comment no reader tells as UTF-16 gets its mark.
    testutil::writeFile(path, Utf16(u"# \u6771\u4EAC\r\n[S]\r\nK=1\r\n", false).substr(2));
    {
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.EraseSection("S"));
        EXPECT_EQ(testutil::readFile(path), Utf16(u"# \u6771\u4EAC\r\n", false));
        EXPECT_NO_THROW(TIniFile(path).CheckReadable());
        EXPECT_TRUE(TIniFile(path).ReadSections().empty());
        ini.WriteString("S", "K", "2");
        EXPECT_EQ(testutil::readFile(path), Utf16(u"# \u6771\u4EAC\r\n[S]\r\nK=2\r\n", false));
    }

    // A NUL would make the file no text: refused before anything is written.
    testutil::writeFile(path, "[S]\r\nK=1\r\n");
    try {
        TIniFile(path).WriteString("S", "K", std::string("a\0b", 3));
        ADD_FAILURE() << "written";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "NUL character in a value for " + path);
    }
    EXPECT_EQ(testutil::readFile(path), "[S]\r\nK=1\r\n");
}

// CR CR LF (a CR LF file converted once more) ends one line, and a rewrite keeps it: no blank
// line is gained. Ctrl-Z at the very end stays the end: no line, a value never ends with it,
// and what a rewrite adds goes before it.
TEST(IniFileEncoding, CrCrLfIsOneLineEndAndAnEndOfTextMarkStaysTheEnd)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    auto text = [](const std::string& Eol, const std::string& Added = "", const std::string& End = "") {
        return "; r\xE9glages" + Eol + "[FileOptions]" + Eol + "FolderZiv=D:\\Shop" + Eol + Added + End;
    };
    auto added = [](const std::string& Eol) {
        return "ShopName=042" + Eol + "[General]" + Eol + "Autostart=0" + Eol;
    };
    auto utf8 = [](const std::string& Ansi) {
        std::string out;
        for (char c : Ansi)
            out += c == '\xE9' ? std::string("\xC3\xA9") : std::string(1, c);
        return out;
    };
    const std::string crcrlf = "\r\r\n", z = "\x1A";
    struct Case {
        std::string What, Before, After;
    };
    const std::vector<Case> cases{
        {"CR CR LF", text(crcrlf), text(crcrlf, added(crcrlf))},
        {"CR CR LF, UTF-8 with its mark", kBom8 + utf8(text(crcrlf)), kBom8 + utf8(text(crcrlf, added(crcrlf)))},
        {"CR CR LF, UTF-8 without a mark", utf8(text(crcrlf)), utf8(text(crcrlf, added(crcrlf)))},
        {"Ctrl-Z after the last line end", text("\r\n", "", z), text("\r\n", added("\r\n"), z)},
        {"Ctrl-Z after a last line without its end", "[FileOptions]\r\nFolderZiv=D:\\Shop" + z,
         "[FileOptions]\r\nFolderZiv=D:\\Shop\r\n" + added("\r\n") + z},
        {"Ctrl-Z twice, LF", text("\n", "", z + z), text("\n", added("\n"), z + z)},
        {"CR CR LF and Ctrl-Z, UTF-16 with its mark",
         Utf16(u"; r\u00E9glages\r\r\n[FileOptions]\r\r\nFolderZiv=D:\\Shop\r\r\n\x1A", false),
         Utf16(u"; r\u00E9glages\r\r\n[FileOptions]\r\r\nFolderZiv=D:\\Shop\r\r\nShopName=042\r\r\n[General]\r\r\n"
               u"Autostart=0\r\r\n\x1A",
               false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), "D:\\Shop");
        EXPECT_EQ(ini.ReadSection("FileOptions"), std::vector<std::string>{"FolderZiv"});
        ini.WriteString("FileOptions", "ShopName", "042");
        ini.WriteString("General", "Autostart", "0");
        EXPECT_EQ(testutil::readFile(path), c.After);
        TIniFile again(path);
        EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"FileOptions", "General"}));
        EXPECT_EQ(again.ReadSection("General"), std::vector<std::string>{"Autostart"});
    }
    // Comments and an end mark are a new shop's file, as comments alone are.
    testutil::writeFile(path, "; velkor\r\r\n" + z);
    EXPECT_NO_THROW(TIniFile(path).CheckSettingsFile());
}

// Lines appended after an end-of-text mark (a file an old editor or a DOS copy ended with Ctrl-Z,
// then "echo ... >>"): the mark where the appended line begins, or where the line before it
// ends, is no part of a name or a value. The appended key is read, the value before it reads
// without the mark, and a rewrite keeps those lines byte for byte.
TEST(IniFileEncoding, LinesAppendedAfterAnEndOfTextMarkAreRead)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const struct {
        const char* What;
        std::string Before;
        const char* Folder;
        const char* Shop; // before the write
        std::string After; // after ShopName=042 is written
    } cases[] = {
        {"a key appended after the mark", "[FileOptions]\r\nShopName=007\r\n; r\xE9glages\r\n\x1A" "FolderZiv=C:\\Caf\xE9\r\n",
         "C:\\Caf\xE9", "007",
         "[FileOptions]\r\nShopName=042\r\n; r\xE9glages\r\n\x1A" "FolderZiv=C:\\Caf\xE9\r\n"},
        {"a section appended after the mark, UTF-8",
         "[General]\r\nAutostart=0\r\n\x1A[FileOptions]\r\nFolderZiv=C:\\Café\r\nShopName=007\r\n", "C:\\Caf\xE9", "007",
         "[General]\r\nAutostart=0\r\n\x1A[FileOptions]\r\nFolderZiv=C:\\Café\r\nShopName=042\r\n"},
        {"a line without its end, the mark, then lines appended",
         "[FileOptions]\r\nFolderZiv=C:\\Caf\xE9\x1A\x1A\r\nShopName=007\r\n", "C:\\Caf\xE9", "007",
         "[FileOptions]\r\nFolderZiv=C:\\Caf\xE9\x1A\x1A\r\nShopName=042\r\n"},
        {"a key appended after the mark, new key written after it",
         "[FileOptions]\r\n\x1A" "FolderZiv=C:\\Caf\xE9\r\n", "C:\\Caf\xE9", "-",
         "[FileOptions]\r\n\x1A" "FolderZiv=C:\\Caf\xE9\r\nShopName=042\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
        EXPECT_EQ(ini.ReadString("FileOptions", "ShopName", "-"), c.Shop);
        ini.WriteString("FileOptions", "ShopName", "042");
        EXPECT_EQ(testutil::readFile(path), c.After);
        TIniFile again(path);
        EXPECT_EQ(again.ReadString("FileOptions", "FolderZiv", "-"), c.Folder);
        EXPECT_EQ(again.ReadString("FileOptions", "ShopName", "-"), "042");
    }
}

// Two UTF-16 files of opposite byte orders joined (each with its mark): read in the first one's
// order the second one's sections and keys are CJK-like characters nobody would see, and a run
// would go on with defaults. The file is refused naming the line where the other order begins,
// for reads and writes alike, and left byte for byte.
TEST(IniFileEncoding, Utf16OfTheOtherByteOrderJoinedOnIsRefusedNamingItsLine)
{
    testutil::TempDir tmp;
    const std::string path = tmp.file("VELKOR.INI");
    const std::u16string first = u"; r\u00E9glages\r\n[General]\r\nAutostart=0\r\n";
    const std::u16string second = u"[FileOptions]\r\nFolderZiv=C:\\Comptages\r\n";
    const struct {
        const char* What;
        std::string Bytes;
        int Line;
    } cases[] = {
        {"little-endian, then big-endian", Utf16(first, false) + Utf16(second, true), 4},
        {"big-endian, then little-endian", Utf16(first, true) + Utf16(second, false), 4},
        {"little-endian, a mark saved twice, then big-endian",
         Utf16(u"[General]\r\n", false) + Utf16(u"\uFEFF", false).substr(2) + Utf16(second, true), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Bytes);
        const std::string why = "Cannot read " + path + ": Line " + std::to_string(c.Line) +
                                " begins with the byte-order mark of UTF-16 in the other byte order, so the file "
                                "is not text of one encoding.";
        TIniFile ini(path);
        try {
            ini.CheckSettingsFile();
            ADD_FAILURE() << "read as " << ini.ReadString("FileOptions", "FolderZiv", "(none)");
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.what(), why);
        }
        EXPECT_THROW(ini.ReadString("FileOptions", "FolderZiv", "-"), EIniFileException);
        EXPECT_THROW(ini.WriteString("FileOptions", "ShopName", "042"), EIniFileException);
        EXPECT_EQ(testutil::readFile(path), c.Bytes);
    }
}
