// The box configuration in INI form: defaults of a missing file, a full round trip, the
// normalisation of what is read, and the reports of bad values.
#include "zivcfg.h"
#include "zivcfg_expect.h"

#include "inifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using testutil::TempDir;

namespace {

// Collects what the configuration reports instead of showing a message box.
struct ReportCatcher {
    // Reports in the order they arrive; the tests check its size to count how many there were.
    std::vector<std::string> Messages;
    ReportCatcher()
    {
        // The lambda captures this, so the catcher must outlive every load or save it watches, and
        // it must be declared before the config whose calls it is meant to catch.
        SetZivConfigErrorReporter([this](const std::string& m) { Messages.push_back(m); });
    }
    // Clearing the reporter with an empty function keeps later code from writing into this
    // catcher's destroyed vector.
    ~ReportCatcher() { SetZivConfigErrorReporter({}); }
};

} // namespace

// A missing file is not an error: nothing is reported, and the defaults are those of a VM4, not
// the ZIV01 of a fresh object.
TEST(ZivConfigIni, MissingFileGivesVm4DefaultsWithNumberedDoors)
{
    TempDir dir;
    ReportCatcher reports;
    TZivConfig cfg;
    // dir.file only builds a path inside the temporary folder; no file is created there.
    cfg.LoadFromIni(dir.file("VELKOR.INI"));
    EXPECT_TRUE(reports.Messages.empty());
    EXPECT_EQ(cfg.GetDeviceType(), "VM4");
    EXPECT_EQ(cfg.GetPort(), "COM1");
    EXPECT_EQ(cfg.Mode, 61447u);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(cfg.Column(n).Import) << n;
        EXPECT_EQ(cfg.Column(n).DoorRef, n) << n;
        EXPECT_FALSE(cfg.Column(n).Exits) << n;
        EXPECT_TRUE(cfg.GetDoorEnabled(n)) << n;
    }
    // Columns above 4 are neither imported nor spread over doors: each points at door 1.
    for (int n = 5; n <= 64; ++n) {
        EXPECT_FALSE(cfg.Column(n).Import) << n;
        EXPECT_EQ(cfg.Column(n).DoorRef, 1) << n;
    }
    for (int n = 1; n <= 32; ++n) {
        // After a load, missing names carry the door's number, unlike a fresh object whose doors
        // are all named plain "Door".
        EXPECT_EQ(cfg.GetDoorName(n), "Door " + std::to_string(n));
        EXPECT_EQ(cfg.GetDoorType(n), 'D');
    }
}

TEST(ZivConfigIni, Ziv01WithoutDoorSectionsHas32EnabledDoorsCountingExits)
{
    TempDir dir;
    // The file holds only the type key, with CRLF line endings as in a Windows INI file; every
    // door and column section is missing.
    testutil::writeFile(dir.file("VELKOR.INI"), "[Concentrator]\r\nConcentratorType=ZIV01\r\n");
    TZivConfig cfg;
    cfg.LoadFromIni(dir.file("VELKOR.INI"));
    EXPECT_EQ(cfg.GetDeviceType(), "ZIV01");
    // All 32 doors come back enabled and counting exits, although only columns 1 to 8 are
    // imported.
    for (int n = 1; n <= 32; ++n) {
        EXPECT_TRUE(cfg.GetDoorEnabled(n)) << n;
        EXPECT_TRUE(cfg.GetDoorExits(n)) << n;
        EXPECT_EQ(cfg.GetDoorName(n), "Door " + std::to_string(n));
        EXPECT_EQ(cfg.GetDoorType(n), 'D');
    }
    // The ZIV01's columns follow its four doors: entries 1-4, exits 5-8.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(cfg.Column(n).Import);
        EXPECT_TRUE(cfg.Column(n + 4).Import);
        EXPECT_TRUE(cfg.Column(n + 4).Exits);
        // For example, column 6 holds the exits of door 2.
        EXPECT_EQ(cfg.Column(n + 4).DoorRef, n);
    }
}

TEST(ZivConfigIni, RoundTripKeepsEverythingAndOtherSections)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    testutil::writeFile(file, "[FileOptions]\r\nFolderZiv=D:\\Shop\r\n");

    TZivConfig a;
    a.SetDeviceType("ZIV08");
    a.SetPort("COM7");
    a.Mode = 0x40000000u | 0x3007u; // bit 30 included
    for (int n = 1; n <= 8; ++n) {
        a.Column(n).Import = true;
        // (n + 1) / 2 pairs the columns onto doors: columns 1 and 2 go to door 1, 3 and 4 to door
        // 2, and so on up to 7 and 8 on door 4.
        a.Column(n).DoorRef = (n + 1) / 2;
        a.Column(n).Exits = n % 2 == 0;
        a.Column(n).CntType = n % 3;
        a.Column(n).ColId = "id" + std::to_string(n);
    }
    // Setting the type again after the columns are filled lets the doors follow the columns, as
    // the VM4 test in zivcfg_test shows.
    a.SetDeviceType("ZIV08");
    a.SetDoorName(2, "Porte sud");
    a.SetDoorType(3, 'C');
    a.SaveToIni(file);

    TZivConfig b;
    b.LoadFromIni(file);
    EXPECT_EQ(b.GetDeviceType(), "ZIV08");
    EXPECT_EQ(b.GetPort(), "COM7");
    EXPECT_EQ(b.Mode, a.Mode);
    testutil::ExpectSameDoorsAndColumns(a, b);
    // Reading the raw file checks the stored text: booleans as "1" or "0", the door type as one
    // letter, and Mode as a decimal number.
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("FileOptions", "FolderZiv", ""), "D:\\Shop");
    // Door 2 is enabled because columns 3 and 4 refer to it.
    EXPECT_EQ(ini.ReadString("Door2", "Enabled", ""), "1");
    EXPECT_EQ(ini.ReadString("Door3", "Type", ""), "C");
    // Column 9 is saved too, although no column above 8 is used here.
    EXPECT_EQ(ini.ReadString("DataColumn9", "Import", ""), "0");
    EXPECT_EQ(ini.ReadString("Concentrator", "Mode", ""), std::to_string(0x40003007u));
}

TEST(ZivConfigIni, ValuesReadAreNormalised)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    // The port text is 38 characters and is cut to 32. Door 1 has a blank name and an empty type,
    // door 2 a long type word and a 40-character name, door 3 an unknown letter, and door 4 a
    // valid one.
    testutil::writeFile(file, "[Concentrator]\r\nConcentratorType=ZIV01\r\n"
                              "Port=COM12345678901234567890123456789012345\r\n"
                              "[Door1]\r\nName=   \r\nType=\r\n"
                              "[Door2]\r\nType=Corridor\r\nName=" + std::string(40, 'n') + "\r\n"
                              "[Door3]\r\nType=X\r\n"
                              "[Door4]\r\nType=P\r\n");
    TZivConfig cfg;
    cfg.LoadFromIni(file);
    EXPECT_EQ(cfg.GetPort().size(), 32u);
    // A name of blanks becomes the plain "Door", not "Door 1": the numbered name is given only
    // when the key is missing.
    EXPECT_EQ(cfg.GetDoorName(1), "Door");
    EXPECT_EQ(cfg.GetDoorType(1), 'D');
    // Only the first letter of "Corridor" is kept, and that letter is a valid type.
    EXPECT_EQ(cfg.GetDoorType(2), 'C');
    EXPECT_EQ(cfg.GetDoorName(2), std::string(32, 'n'));
    EXPECT_EQ(cfg.GetDoorType(3), 'D');
    EXPECT_EQ(cfg.GetDoorType(4), 'P');
}

TEST(ZivConfigIni, ColumnsOutOfRangeComeBackIntoRange)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    // DoorRef 99 is above 32, CntType 7 is above the range, and the ColId is 70 characters long.
    testutil::writeFile(file, "[Concentrator]\r\nConcentratorType=VM4\r\n"
                              "[DataColumn2]\r\nDoorRef=99\r\nCntType=7\r\nColId=" + std::string(70, 'c') + "\r\n");
    TZivConfig cfg;
    cfg.LoadFromIni(file);
    EXPECT_EQ(cfg.Column(2).DoorRef, 1);
    EXPECT_EQ(cfg.Column(2).CntType, 0);
    EXPECT_EQ(cfg.Column(2).ColId.size(), 64u);
}

TEST(ZivConfigIni, ModeOutOfRangeIsReportedAndDefaultKept)
{
    struct Case {
        const char* Text;
        bool Reported;
        std::uint32_t Mode;
    } cases[] = {
        {"-5", true, 61447},
        {"2147483648", true, 61447}, // bit 31
        {"99999999999", true, 61447},
        {"abc", false, 61447},       // unreadable text reads as the default, as Windows reads it
        {"$F007", false, 61447},
        {"7", false, 7},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder and catcher, so files and reports do not carry over
        // between cases.
        TempDir dir;
        const std::string file = dir.file("VELKOR.INI");
        testutil::writeFile(file, std::string("[Concentrator]\r\nConcentratorType=ZIV01\r\nPort=COM3\r\nMode=") +
                                      c.Text + "\r\n");
        ReportCatcher reports;
        TZivConfig cfg;
        cfg.LoadFromIni(file);
        // ASSERT rather than EXPECT, so Messages[0] is never read when no message came.
        ASSERT_EQ(reports.Messages.size(), c.Reported ? 1u : 0u) << c.Text;
        if (c.Reported) {
            // The value, its key and the file: what to mend, and where.
            EXPECT_EQ(reports.Messages[0], "Error reading data from INI-file: Range check error (Mode=" +
                                               std::string(c.Text) + " in [Concentrator] of " + file + ")");
        }
        EXPECT_EQ(cfg.Mode, c.Mode) << c.Text;
        // Port is still read, so a refused Mode does not stop the rest of the section.
        EXPECT_EQ(cfg.GetPort(), "COM3");
    }
}

TEST(ZivConfigIni, ModeWithBit31IsNotWritten)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    ReportCatcher reports;
    TZivConfig cfg;
    // 0x80000007 is 2147483655, the number quoted in the message.
    cfg.Mode = 0x80000007u;
    cfg.SaveToIni(file);
    ASSERT_EQ(reports.Messages.size(), 1u);
    EXPECT_EQ(reports.Messages[0],
              "Error writing data to INI-file: Range check error (Mode=2147483655 in [Concentrator] of " + file + ")");
    TIniFile ini(file);
    // Only the Mode key is left out; the save still goes on down to the last door section.
    EXPECT_FALSE(ini.ValueExists("Concentrator", "Mode"));
    EXPECT_TRUE(ini.SectionExists("Door32"));
}

// A folder in place of the file: it can be neither read nor written. Reading stops before
// anything changes and leaves the saying to its caller; writing says it once, not once a
// section. A file of bytes without a section line (no INI file) stops the reading the same
// way, whatever keys it seems to hold.
TEST(ZivConfigIni, AFileThatCannotBeReadStopsTheReadingAndIsSaidOnceByTheWriting)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    // A byte string with no section line, used as the second unreadable input.
    static const char raw[] = "\x8f\x02Mode=3\r\nPort=COM2\r\n\xfe\x00\x91";
    testutil::writeFile(dir.file("bytes.ini"), std::string(raw, sizeof raw - 1));
    // The INI path itself is made a folder, so opening it as a file fails for both reading and
    // writing.
    std::filesystem::create_directory(file);
    ReportCatcher reports;
    TZivConfig cfg;
    // Values set before the failed reads, so the checks below show that nothing was overwritten.
    cfg.SetDeviceType("ZIV01");
    cfg.SetPort("COM7");
    cfg.Mode = 5;
    for (const std::string& read : {file, dir.file("bytes.ini")}) {
        try {
            cfg.LoadFromIni(read);
            // Reached only if LoadFromIni returned without throwing.
            ADD_FAILURE() << read << " read as settings";
        } catch (const EIniFileException& e) {
            // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the text after
            // ": " is the system's reason and is not fixed.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + read + ": ", 0), 0u) << e.what();
        }
        // A failed read throws and reports nothing through the reporter.
        EXPECT_TRUE(reports.Messages.empty());
        EXPECT_EQ(cfg.GetDeviceType(), "ZIV01");
        EXPECT_EQ(cfg.GetPort(), "COM7");
        EXPECT_EQ(cfg.Mode, 5u);
    }

    // Saving reports the failure instead of throwing, and it does so exactly once.
    cfg.SaveToIni(file);
    ASSERT_EQ(reports.Messages.size(), 1u);
    EXPECT_EQ(reports.Messages[0].rfind("Error writing data to INI-file: Cannot read " + file + ": ", 0), 0u)
        << reports.Messages[0];
    // The folder is still there, so the save did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_directory(file));
}
