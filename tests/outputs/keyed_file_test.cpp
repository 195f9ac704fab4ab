// Keyed import files: loading, header and data lines, lookups by key without regard to
// case, replacing and appending, line ends, and files that must not be overwritten with
// less than they hold.
#include "children.h"
#include "dropprivileges.h"
#include "keyed_file.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

using Lines = std::vector<std::string>;

TEST(KeyedFileKeys, EachFormatDrawsItsKeyFromTheLine)
{
    // Position n of this line holds a character that marks n, so each key shows which range of the
    // line it comes from.
    const std::string line = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    testutil::TempDir dir;
    const std::string f = dir.file("none.txt");

    // The fixed-width formats take a prefix of the line: 16 characters for EASY, 18 for CEGID, 19
    // for LSIL, 22 for WINPARF. IPSOFT instead takes characters 16 to 31.
    EXPECT_EQ(TEasyFile(f).GetKey(line), "0123456789ABCDEF");
    EXPECT_EQ(TCegidFile(f).GetKey(line), "0123456789ABCDEFGH");
    EXPECT_EQ(TIpSoftFile(f).GetKey(line), "GHIJKLMNOPQRSTUV");
    EXPECT_EQ(TLsilFile(f).GetKey(line), "0123456789ABCDEFGHI");
    EXPECT_EQ(TWinParfFile(f).GetKey(line), "0123456789ABCDEFGHIJKL");
    EXPECT_EQ(TCegidPgiFile(f, false, false).GetKey(line), "0123456789ABCDEFG");
    EXPECT_EQ(TCegidPgiFile(f, false, true).GetKey(line), "0123456789ABCDEFG");
    // With RetailMode and the second option set, the key is characters 9 to 26.
    EXPECT_EQ(TCegidPgiFile(f, true, true).GetKey(line), "9ABCDEFGHIJKLMNOPQ");
    // With RetailMode alone, the key is characters 6 to 22 followed by characters 33 to 35, the
    // door, date and time range and the shop range of the Retail layout.
    EXPECT_EQ(TCegidPgiFile(f, true, false).GetKey(line), "6789ABCDEFGHIJKLMXYZ");

    // A range that runs past the end of the line takes what is there.
    EXPECT_EQ(TCegidFile(f).GetKey("abc"), "abc");
    EXPECT_EQ(TIpSoftFile(f).GetKey("0123456789ABCDEFGH"), "GH");
    EXPECT_EQ(TIpSoftFile(f).GetKey("short"), "");
    // The line ends at index 33, so the shop range gives only the "X".
    EXPECT_EQ(TCegidPgiFile(f, true, false).GetKey("0123456789ABCDEFGHIJKLMNOPQRSTUVWX"),
              "6789ABCDEFGHIJKLMX");

    const std::string tabbed = "SHOP1\t11/12/2026\t10:15\t12\t7";
    // The TAB formats join the first three fields without a separator. With fewer fields, the ones
    // present are joined.
    EXPECT_EQ(TVcsFile(f).GetKey(tabbed), "SHOP111/12/202610:15");
    EXPECT_EQ(TGenerixFile(f).GetKey(tabbed), "SHOP111/12/202610:15");
    EXPECT_EQ(TAdvantageFile(f).GetKey(tabbed), "SHOP111/12/202610:15");
    EXPECT_EQ(TVcsFile(f).GetKey("only\tone"), "onlyone");

    // Brickstream joins field 1, '|', field 2, '|', then field 6 and field 3 with nothing between
    // them. Fields the line lacks count as empty, so "a|b" gives "b||".
    EXPECT_EQ(TBrickstreamFile(f).GetKey("a|b|c|d|e|f|g|h"), "b|c|gd");
    EXPECT_EQ(TBrickstreamFile(f).GetKey("a|b"), "b||");

    // Which lines are data lines.
    EXPECT_FALSE(TLsilFile(f).IsDataLine("DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16"));
    EXPECT_FALSE(TLsilFile(f).IsDataLine("x DateTime y"));
    EXPECT_TRUE(TLsilFile(f).IsDataLine("2026-12-11T10:00:00,1,2"));
    EXPECT_TRUE(TEasyFile(f).IsDataLine("DateTime"));
}

TEST(KeyedFileLoad, MissingFileStartsEmptyAndSaveCreatesIt)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    // A missing file loads as empty with no error, and nothing is created until Save.
    TEasyFile file(f);
    EXPECT_TRUE(file.HeaderLines().empty());
    EXPECT_TRUE(file.DataLines().empty());
    EXPECT_EQ(file.HeaderCount(), 0);
    EXPECT_EQ(file.FileName(), f);
    EXPECT_FALSE(file.LfOnly);
    EXPECT_FALSE(fs::exists(f));

    file.AddOrReplace("11/12/2026 10:00\t5\t3");
    file.Save();
    // Lines are saved with CR LF unless LfOnly is set.
    EXPECT_EQ(readFile(f), "11/12/2026 10:00\t5\t3\r\n");
}

TEST(KeyedFileLoad, HeaderLinesAreWrittenFirstWhereverTheyStood)
{
    testutil::TempDir dir;
    const std::string f = dir.file("lsil.csv");
    const std::string header = "DateTime,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16";
    // LF-only and CR LF line ends mixed, empty lines, no line end after the last line.
    writeFile(f, "2026-12-11T10:00:00,1,2\n\r\n" + header + "\r\n\n2026-12-11T10:30:00,3,4");

    TLsilFile file(f);
    EXPECT_EQ(file.HeaderLines(), Lines{header});
    EXPECT_EQ(file.DataLines(), (Lines{"2026-12-11T10:00:00,1,2", "2026-12-11T10:30:00,3,4"}));
    // The LSIL key is the first 19 characters, the date and time.
    EXPECT_EQ(file.Keys(), (Lines{"2026-12-11T10:00:00", "2026-12-11T10:30:00"}));
    EXPECT_EQ(file.HeaderCount(), 1);

    file.Save();
    EXPECT_EQ(readFile(f), header + "\r\n2026-12-11T10:00:00,1,2\r\n2026-12-11T10:30:00,3,4\r\n");
}

TEST(KeyedFileLoad, AddHeaderOnlyWhenThereIsNone)
{
    testutil::TempDir dir;
    const std::string f = dir.file("lsil.csv");
    const std::string header = "DateTime,01,02";
    {
        TLsilFile file(f);
        // HeaderCount tells whether the loaded file already has its header, so the second run does
        // not add it twice.
        if (file.HeaderCount() == 0)
            file.AddHeader(header);
        file.AddOrReplace("2026-12-11T10:00:00,00,1,2");
        file.Save();
    }
    {
        TLsilFile file(f);
        if (file.HeaderCount() == 0)
            file.AddHeader(header);
        // The same 19-character key replaces the first run's data line.
        file.AddOrReplace("2026-12-11T10:00:00,00,5,6");
        file.Save();
    }
    EXPECT_EQ(readFile(f), header + "\r\n2026-12-11T10:00:00,00,5,6\r\n");
}

TEST(KeyedFileMerge, LinesThatShareAKeyFoldIntoTheFirstOnesPlace)
{
    testutil::TempDir dir;
    const std::string f = dir.file("lsil.csv");
    writeFile(f, "DateTime,01\r\n2026-12-11 10:30:00,1\r\n2026-12-11 11:00:00,5\r\n2026-12-11 10:30:00,2\r\n"
                 "2026-12-11 10:30:00,3\r\n");
    TLsilFile file(f);
    // Later.substr(20) cuts the 19-character key and its comma. Each later line of a key is folded
    // into the first one's text and then removed, so the lookups follow the new positions.
    file.MergeSameKeys([](const std::string& Kept, const std::string& Later) { return Kept + "+" + Later.substr(20); });
    EXPECT_EQ(file.DataLines(), (Lines{"2026-12-11 10:30:00,1+2+3", "2026-12-11 11:00:00,5"}));
    EXPECT_EQ(file.IndexOfKey("2026-12-11 10:30:00"), 0);
    EXPECT_EQ(file.IndexOfKey("2026-12-11 11:00:00"), 1);
    // A merge that raises leaves the lines as they were.
    TLsilFile again(f);
    // The merge builds its result before changing the lines, so a throwing callback leaves all
    // four lines in place.
    EXPECT_THROW(again.MergeSameKeys([](const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    EXPECT_EQ(again.DataLines().size(), 4u);
    EXPECT_EQ(again.DataLines()[3], "2026-12-11 10:30:00,3");
}

TEST(KeyedFileMerge, ReplaceKeepsThePlaceNewKeysAreAppended)
{
    testutil::TempDir dir;
    const std::string f = dir.file("VELKOR_VCS.DAT");
    writeFile(f, "S1\t11/12/2026\t10:00\t1\r\nS1\t11/12/2026\t10:15\t2\r\nS1\t11/12/2026\t10:30\t3\r\n");

    TVcsFile file(f);
    file.AddOrReplace("S1\t11/12/2026\t10:15\t20");
    file.AddOrReplace("S1\t11/12/2026\t10:45\t4");
    // An empty line is ignored, which the equal counts of Keys and DataLines confirm.
    file.AddOrReplace("");
    file.AddOrReplace("S1\t11/12/2026\t10:00\t10");
    EXPECT_EQ(file.DataLines(), (Lines{"S1\t11/12/2026\t10:00\t10", "S1\t11/12/2026\t10:15\t20",
                                       "S1\t11/12/2026\t10:30\t3", "S1\t11/12/2026\t10:45\t4"}));
    EXPECT_EQ(file.Keys().size(), file.DataLines().size());
    file.Save();
    EXPECT_EQ(readFile(f), "S1\t11/12/2026\t10:00\t10\r\nS1\t11/12/2026\t10:15\t20\r\n"
                           "S1\t11/12/2026\t10:30\t3\r\nS1\t11/12/2026\t10:45\t4\r\n");
}

TEST(KeyedFileMerge, KeysMatchWithoutRegardToCase)
{
    testutil::TempDir dir;
    const std::string f = dir.file("x.dat");
    writeFile(f, "shop\tDoor A\t10:00\t1\r\n");
    TVcsFile file(f);
    // Both the stored key and the looked-up one are compared without regard to case.
    EXPECT_EQ(file.IndexOfKey("SHOPDOOR A10:00"), 0);
    file.AddOrReplace("SHOP\tdoor a\t10:00\t9");
    // The replacing line's own case is kept, not the case of the line it replaces.
    EXPECT_EQ(file.DataLines(), Lines{"SHOP\tdoor a\t10:00\t9"});
    EXPECT_EQ(file.IndexOfKey("nothing"), -1);
}

TEST(KeyedFileMerge, SharedKeysInTheFileAreKeptAndTheLaterOneIsReplaced)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    writeFile(f, "11/12/2026 10:00 first\r\n11/12/2026 10:15 other\r\n11/12/2026 10:00 second\r\n");
    TEasyFile file(f);
    EXPECT_EQ(file.DataLines().size(), 3u);
    // Duplicate keys in a loaded file are all kept, and the lookup finds the last of them, at
    // index 2.
    EXPECT_EQ(file.IndexOfKey("11/12/2026 10:00"), 2);
    // Only that later duplicate is replaced; the first stays.
    file.AddOrReplace("11/12/2026 10:00 third");
    EXPECT_EQ(file.DataLines(),
              (Lines{"11/12/2026 10:00 first", "11/12/2026 10:15 other", "11/12/2026 10:00 third"}));
}

TEST(KeyedFileMerge, CegidPgiRetailLinesAgreeingInTheKeyRangesAreOneRecord)
{
    testutil::TempDir dir;
    const std::string f = dir.file("pgi.txt");
    // Code (1..6), door, date and time (7..23), counts (24..33), shop (34..37).
    //                      1234567890123456789012345678901234567
    const std::string a = "AAAAAA11111111111111111BBBBBBBBBB2222";
    const std::string b = "ZZZZZZ11111111111111111YYYYYYYYYY2222"; // other code and counts
    const std::string c = "AAAAAA11111111111111111BBBBBBBBBB3333"; // another shop
    TCegidPgiFile file(f, true, false);
    // a and b differ only in code and counts, which the Retail key leaves out, so b replaces a. c
    // differs in the shop, so it is a new record.
    file.AddOrReplace(a);
    file.AddOrReplace(b);
    file.AddOrReplace(c);
    EXPECT_EQ(file.DataLines(), (Lines{b, c}));

    // Without RetailMode the first 17 characters decide: a and c are one record, b another.
    TCegidPgiFile plain(f, false, false);
    // With a 17-character prefix as the key, c shares a's key and takes its place at index 0.
    plain.AddOrReplace(a);
    plain.AddOrReplace(b);
    plain.AddOrReplace(c);
    EXPECT_EQ(plain.DataLines(), (Lines{c, b}));
}

TEST(KeyedFileMerge, SortOrdersWithoutRegardToCaseAndLookupsStayRight)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    writeFile(f, "12/12/2026 10:00\t1\r\n11/12/2026 10:15\t2\r\nb1/12/2026 10:00\t3\r\nA1/12/2026 10:00\t4\r\n");
    TEasyFile file(f);
    file.AddOrReplace("01/12/2026 23:45\t5");
    // Digits sort before letters, and "A1" comes before "b1".
    file.Sort();
    EXPECT_EQ(file.DataLines(), (Lines{"01/12/2026 23:45\t5", "11/12/2026 10:15\t2", "12/12/2026 10:00\t1",
                                       "A1/12/2026 10:00\t4", "b1/12/2026 10:00\t3"}));
    // A line given after sorting still replaces the line of its own key.
    file.AddOrReplace("11/12/2026 10:15\t20");
    EXPECT_EQ(file.DataLines()[1], "11/12/2026 10:15\t20");
    EXPECT_EQ(file.DataLines().size(), 5u);
}

TEST(KeyedFileSave, LineEndsCrLfOrLfOnly)
{
    testutil::TempDir dir;
    const std::string f = dir.file("lsil.csv");
    writeFile(f, "DateTime,01\n2026-12-11T10:00:00,1\n");
    {
        TLsilFile file(f);
        // LfOnly is not taken from the loaded file, so a file read with LF ends is saved with CR
        // LF.
        file.Save();
        EXPECT_EQ(readFile(f), "DateTime,01\r\n2026-12-11T10:00:00,1\r\n");
    }
    {
        TLsilFile file(f);
        file.LfOnly = true;
        file.AddOrReplace("2026-12-11T10:30:00,2");
        file.Save();
        EXPECT_EQ(readFile(f), "DateTime,01\n2026-12-11T10:00:00,1\n2026-12-11T10:30:00,2\n");
    }
    // Bytes above 127 pass through unchanged.
    TWinParfFile file(f);
    file.LfOnly = true;
    // "\xe9" is split from "e" so the hex escape stops at e9.
    file.AddOrReplace("Entr\xe9" "e principale");
    file.Save();
    EXPECT_NE(readFile(f).find("Entr\xe9" "e principale\n"), std::string::npos);
}

TEST(KeyedFileSave, ReadOnlyTargetIsRewrittenAndLeavesNoTemporaryFile)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    writeFile(f, "11/12/2026 10:00\t1\r\n");
    ::chmod(f.c_str(), 0444);
    {
        TEasyFile file(f);
        file.AddOrReplace("11/12/2026 10:00\t2");
        // The read-only target is replaced rather than written in place, and the new file is
        // writable by its owner.
        file.Save();
    } // the file's lock ends with the object
    EXPECT_EQ(readFile(f), "11/12/2026 10:00\t2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // A single entry in the folder means that neither a temporary file nor the lock file is left
    // behind once the object is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(KeyedFileSave, WindowsShapedNameIsMapped)
{
    testutil::TempDir dir;
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", dir.str());
    fs::create_directories(dir.path() / "Comptage" / "VCS");
    writeFile((dir.path() / "Comptage" / "VCS" / "VELKOR_VCS.DAT").string(), "a\tb\tc\t1\r\n");
    // The drive letter maps to the drive root, and the folder names match the "Comptage/VCS" on
    // disk without regard to case.
    TVcsFile file("C:\\COMPTAGE\\vcs\\VELKOR_VCS.DAT");
    EXPECT_EQ(file.DataLines(), Lines{"a\tb\tc\t1"});
    file.AddOrReplace("a\tb\tc\t2");
    file.Save();
    EXPECT_EQ(readFile((dir.path() / "Comptage" / "VCS" / "VELKOR_VCS.DAT").string()), "a\tb\tc\t2\r\n");
}

TEST(KeyedFileErrors, MissingFolderFailsToSaveWithTheFileNamed)
{
    testutil::TempDir dir;
    const std::string f = dir.file("gone/COMPTAGE.TXT");
    TEasyFile file(f);
    file.AddOrReplace("11/12/2026 10:00\t1");
    try {
        file.Save();
        FAIL() << "saved into a missing folder";
    } catch (const EKeyedFileError& e) {
        // The error names the full path of the file that could not be saved, and the missing
        // folder is not created.
        EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.file("gone")));
}

// Something else than a lock file under the lock file's name (here a FIFO, which would hang an
// open): the merge stops at its reading, naming it, and the file keeps its lines.
TEST(KeyedFileErrors, ALockFileThatIsNoneStopsTheMerge)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    writeFile(f, "11/12/2026 10:00\t1\r\n");
    // The FIFO sits where the lock file ".COMPTAGE.TXT.~lock" of the target would go.
    ASSERT_EQ(::mkfifo(dir.file(".COMPTAGE.TXT.~lock").c_str(), 0644), 0);
    try {
        TEasyFile file(f); // reads the file, under its lock
        file.AddOrReplace("11/12/2026 10:00\t2");
        file.Save();
        FAIL() << "merged without its lock";
    } catch (const EKeyedFileError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file(".COMPTAGE.TXT.~lock")), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(f), "11/12/2026 10:00\t1\r\n");
}

TEST(KeyedFileErrors, FailedSaveLeavesTheOldFileWhole)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    const std::string old = "11/12/2026 10:00\t1\r\n11/12/2026 10:15\t2\r\n";
    writeFile(f, old);
    TEasyFile file(f);
    file.AddOrReplace("11/12/2026 10:30\t3");
    // The disk is full: the save fails before the old file is touched.
    {
        testutil::FileSizeLimit full(8);
        EXPECT_THROW(file.Save(), EKeyedFileError);
    }
    EXPECT_EQ(readFile(f), old);
    // The failed Save kept the object's lines, so once the size limit is gone the same object
    // writes the old lines and the new one.
    file.Save();
    EXPECT_EQ(readFile(f), old + "11/12/2026 10:30\t3\r\n");
}

TEST(KeyedFileErrors, FileThatCannotBeReadIsRefusedNotEmptied)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    const std::string old = "11/12/2026 10:00\t1\r\n";
    writeFile(f, old);
    ::chmod(f.c_str(), 0600);
    ::chmod(dir.str().c_str(), 0777);
    // Someone who may not read the file must not start it afresh and replace it.
    const int rc = testutil::RunAsNobody([&] {
        try {
            TEasyFile file(f);
            file.AddOrReplace("11/12/2026 10:15\t2");
            file.Save();
            return 2;
        } catch (const EKeyedFileError& e) {
            // 3 marks a failure for another reason than the file being unreadable, and 2 marks a
            // save that went through.
            return std::string(e.what()).find("Cannot open file") == 0 ? 0 : 3;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(f), old);
}

TEST(KeyedFileErrors, DamagedFileIsRefusedNotRewrittenWithLess)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    // The 24-byte literal takes in four NUL bytes, which Load treats as damage.
    const std::string damaged = std::string("11/12/2026 10:00\t1\r\n\0\0\0\0", 24) + "11/12/2026 10:15\t2\r\n";
    writeFile(f, damaged);
    try {
        TEasyFile file(f);
        FAIL() << "a damaged file loaded";
    } catch (const EKeyedFileError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
    // The refused file keeps every byte.
    EXPECT_EQ(readFile(f), damaged);

    // A folder where the file should be.
    const std::string d = dir.file("index.txt");
    fs::create_directory(d);
    // A folder at the file's path fails when the file is constructed.
    EXPECT_THROW(TVcsFile{d}, EKeyedFileError);
}

TEST(KeyedFileLoad, ManyRecordsMergeThroughTheKeys)
{
    // One acquisition: 576 records of 32 doors against a file holding as many earlier lines.
    testutil::TempDir dir;
    const std::string f = dir.file("VELKOR_VCS.DAT");
    std::string text;
    for (int r = 0; r < 576; ++r)
        for (int d = 1; d <= 32; ++d)
            text += "S\t" + std::to_string(r) + "\tD" + std::to_string(d) + "\t0\r\n";
    writeFile(f, text);
    TVcsFile file(f);
    // 576 times 32 gives 18432 lines loaded.
    ASSERT_EQ(file.DataLines().size(), 576u * 32u);
    // Records 288 to 575 replace existing lines, matched without regard to case, and 576 to 863
    // are appended, which gives 864 times 32 lines in all.
    for (int r = 288; r < 864; ++r)
        for (int d = 1; d <= 32; ++d)
            file.AddOrReplace("s\t" + std::to_string(r) + "\td" + std::to_string(d) + "\t1");
    EXPECT_EQ(file.DataLines().size(), 864u * 32u);
    EXPECT_EQ(file.DataLines()[0], "S\t0\tD1\t0");
    // The first replaced line sits at 288*32 and carries the new lowercase text.
    EXPECT_EQ(file.DataLines()[288 * 32], "s\t288\td1\t1");
    EXPECT_EQ(file.DataLines().back(), "s\t863\td32\t1");
}

// Two programs merging into one import file at once: each keeps the other's lines, as the
// file stays locked from its loading to the end of the merge.
TEST(KeyedFileSave, TwoProgramsMergingAtOnceKeepEveryLine)
{
    testutil::TempDir dir;
    const std::string f = dir.file("COMPTAGE.TXT");
    constexpr int Rounds = 40;
    // Two child processes, days 1 and 2, each add 40 distinct keys: hour i/4 and minute i%4*15.
    const std::vector<int> codes = testutil::RunChildrenAtOnce({1, 2}, [&](int day) {
        for (int i = 0; i < Rounds; ++i) {
            TEasyFile file(f);
            char line[64];
            std::snprintf(line, sizeof line, "0%d/12/2026 %02d:%02d\t%d", day, i / 4, i % 4 * 15, i);
            file.AddOrReplace(line);
            file.Sort();
            file.Save();
        }
        return 0;
    });
    // Each child returns 0 when it finishes all its rounds without an error.
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    TEasyFile file(f);
    // All 80 lines are present, so no merge lost the other program's lines.
    EXPECT_EQ(file.DataLines().size(), 2u * Rounds);
}
