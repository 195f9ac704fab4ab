// INI files as editors and Windows save them: with a UTF-8 or UTF-16 byte-order mark. They are
// read as the suite's Windows-1252 text and written back in the encoding and with the mark
// they came with; what Windows-1252 cannot hold is kept where no reader takes it and refused
// by name where one would. Files without a mark stay Windows-1252 bytes.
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
// encoding. A file without a mark is written as the suite's bytes, as it always was.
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
        {"Windows-1252 text that looks like UTF-8", "[CountingDevices]\r\nOld=\xC3\xA9\r\n",
         "[CountingDevices]\r\nOld=\xC3\xA9\r\nName=Entr\xE9" "e\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::writeFile(path, c.Before);
        TIniFile ini(path);
        EXPECT_NO_THROW(ini.CheckSettingsFile());
        ini.WriteString("CountingDevices", "Name", "Entr\xE9" "e");
        EXPECT_EQ(testutil::readFile(path), c.After);
    }
    EXPECT_EQ(TIniFile(path).ReadString("CountingDevices", "Old", "-"), "\xC3\xA9");
}

// What cannot be read as written, or written back without loss, is named and never taken for
// defaults: a key or section with a character Windows-1252 lacks, text broken in the encoding
// its mark tells. Every read and every write says so, and the file stays as it was.
TEST(IniFileEncoding, TextThatCannotBeTheSuitesIsRefusedByName)
{
    testutil::TempDir tmp;
    struct Case {
        const char* What;
        std::string Bytes, Why;
    };
    const std::string lacks = " holds a character that Windows-1252 cannot hold.";
    const std::string no8 = "It begins with a UTF-8 byte-order mark but is not UTF-8 text.";
    const std::string no16 = "It begins with a UTF-16 byte-order mark but is not UTF-16 text.";
    const std::vector<Case> cases{
        {"a value", kBom8 + "; fine\r\n[Door1]\r\nName=東口\r\n", "Line 3" + lacks},
        {"a key", kBom8 + "[Door1]\r\nNäme✓=x\r\n", "Line 2" + lacks},
        {"a section", kBom8 + "[Tür ✓]\r\n", "Line 1" + lacks},
        {"a key line before any section", Utf16(u"Name=東口\r\n", false), "Line 1" + lacks},
        {"a NUL in a value", Utf16(std::u16string(u"[A]\r\nK=a\0b\r\n", 12), false), "Line 2" + lacks},
        {"broken UTF-8", kBom8 + "[A]\r\nK=Entr\xE9" "e\r\n", no8},
        {"a cut UTF-8 sequence", kBom8 + "[A]\r\nK=\xE2\x82", no8},
        {"an overlong UTF-8 sequence", kBom8 + "[A]\r\nK=\xC0\xAF\r\n", no8},
        {"an odd number of UTF-16 bytes", Utf16(u"[A]\r\n", false) + "K", no16},
        {"an unpaired surrogate", Utf16(u"[A]\r\nK=", false) + std::string("\x00\xD8", 2) + Utf16(u"x", false).substr(2), no16},
        {"a lone low surrogate", Utf16(u"[A]\r\nK=", true) + std::string("\xDC\x00", 2), no16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = tmp.file("zarnsvc.ini");
        testutil::writeFile(path, c.Bytes);
        const std::string said = "Cannot read " + path + ": " + c.Why;
        TIniFile ini(path);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                ini.CheckReadable();
                ADD_FAILURE() << "read";
            } catch (const EIniFileException& e) {
                EXPECT_EQ(std::string(e.what()), said);
            }
        }
        EXPECT_THROW(ini.ReadString("A", "K", "-"), EIniFileException);
        EXPECT_THROW(ini.WriteString("A", "K", "x"), EIniFileException);
        EXPECT_EQ(testutil::readFile(path), c.Bytes);
    }
}
