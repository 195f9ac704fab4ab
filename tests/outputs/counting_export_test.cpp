// The ACE and ALVEON outputs: day files staged in the shared counting index and exported
// into sorted output files, the newest record held back, halved channels, opening hours,
// wrong record dates and output folders that cannot be written.
//
// The expected files below were worked out by hand from the day files of each test; when a
// format changes, work them out again rather than copying what the writer produces.
#include "ace_index.h"
#include "avelon_index.h"
#include "clock.h"
#include "dropprivileges.h"
#include "export_ace.h"
#include "export_alveon.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using TSlotCounts = std::map<std::string, std::array<std::int32_t, 4>>; // "hh:nn" -> CNL1..4

// Channel 1 halved (Mode bit 12). Door 1 takes channel 1 in and channel 2 out, door 2 takes
// channel 3 in; channel 4 is not imported, so its door 3 is disabled when the header is read.
TZivConfig ShopConfig()
{
    TZivConfig cfg;
    cfg.SetDeviceType("VM4");
    cfg.Mode = 7u | (1u << 12);
    for (int n = 1; n <= ZivMaxDoors; ++n)
        cfg.Door(n).Enabled = false;
    for (int k = 1; k <= ZivMaxColumns; ++k)
        cfg.Column(k) = TZivColumn{};
    cfg.Door(1).Enabled = true;
    cfg.Door(2).Enabled = true;
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(2) = {true, true, 1, 0, ""};
    cfg.Column(3) = {true, false, 2, 0, ""};
    cfg.Column(4) = {false, false, 3, 0, ""};
    return cfg;
}

// A day file as the saving writes it: header, title lines, one data line per slot.
std::string WriteDay(const std::string& Folder, int Year, int Month, int Day, const TSlotCounts& Slots,
                     const TZivConfig& Cfg = ShopConfig())
{
    std::string text = Cfg.GetHeaderText();
    text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
    for (const auto& [time, counts] : Slots) {
        const int hour = std::stoi(time.substr(0, 2));
        const int minute = std::stoi(time.substr(3, 2));
        text += FormatDataLine("S1", EncodeDate(Year, Month, Day), hour, minute, counts) + "\r\n";
    }
    char name[16];
    std::snprintf(name, sizeof name, "%02d%02d%02d.ziv", Year % 100, Month, Day);
    const std::string path = (fs::path(Folder) / name).string();
    testutil::writeFile(path, text);
    return path;
}

// 10 December 2026; channel 1 counts are halved values as saved in the day file.
const TSlotCounts DayA = {
    {"00:00", {1, 0, 0, 0}}, {"09:00", {3, 5, 2, 7}}, {"09:15", {4, 1, 1, 9}},
    {"09:30", {1, 0, 0, 0}}, {"10:00", {6, 2, 3, 4}}, {"10:15", {2, 0, 1, 0}},
};

class CountingExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        AceCarries() = {};
        AlveonCarries() = {};
        fs::create_directory(days);
    }
    std::string Read(const std::string& Rel) const { return testutil::readFile((dir.path() / Rel).string()); }

    testutil::TempDir dir;
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    const std::string days = dir.file("days");
    const std::string out = dir.file("out");
};

} // namespace

TEST_F(CountingExport, AlveonWritesQuarterHoursAndHoldsBackTheNewest)
{
    const std::string day = WriteDay(days, 2026, 12, 10, DayA);
    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);

    // Entries of doors 1 and 2: channel 1 (doubled, then halved again) plus channel 3.
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;00:00;00001;00001\r\n"
                                        "00001;10/12/2026;09:00;00005;00001\r\n"
                                        "00001;10/12/2026;09:15;00005;00001\r\n"
                                        "00001;10/12/2026;09:30;00001;00001\r\n"
                                        "00001;10/12/2026;10:00;00009;00001\r\n");
    // Midnight is written as the date alone; 10:15 waits for a later record.
    EXPECT_EQ(Read("out/index/counting_index.txt"), "2026/12/10\t-\t1\r\n"
                                                     "2026/12/10 09:00:00\t-\t5\r\n"
                                                     "2026/12/10 09:15:00\t-\t5\r\n"
                                                     "2026/12/10 09:30:00\t-\t1\r\n"
                                                     "2026/12/10 10:00:00\t-\t9\r\n"
                                                     "2026/12/10 10:15:00\t*\t3\r\n");
    EXPECT_FALSE(fs::exists(dir.file("out/statcpt_err.txt")));
    EXPECT_EQ(AlveonCarries(), (TChannelCarries{0, 0, 0, 0}));

    // Next run: 09:15 changed on channel 3, nothing later yet. Exactly that line changes.
    TSlotCounts changed = DayA;
    changed["09:15"] = {4, 1, 4, 9};
    WriteDay(days, 2026, 12, 10, changed);
    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;00:00;00001;00001\r\n"
                                        "00001;10/12/2026;09:00;00005;00001\r\n"
                                        "00001;10/12/2026;09:15;00008;00001\r\n"
                                        "00001;10/12/2026;09:30;00001;00001\r\n"
                                        "00001;10/12/2026;10:00;00009;00001\r\n");

    // A later quarter hour releases 10:15 and is held back itself.
    changed["10:30"] = {5, 0, 0, 0};
    WriteDay(days, 2026, 12, 10, changed);
    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;00:00;00001;00001\r\n"
                                        "00001;10/12/2026;09:00;00005;00001\r\n"
                                        "00001;10/12/2026;09:15;00008;00001\r\n"
                                        "00001;10/12/2026;09:30;00001;00001\r\n"
                                        "00001;10/12/2026;10:00;00009;00001\r\n"
                                        "00001;10/12/2026;10:15;00003;00001\r\n");
    EXPECT_EQ(Read("out/index/counting_index.txt"), "2026/12/10\t-\t1\r\n"
                                                     "2026/12/10 09:00:00\t-\t5\r\n"
                                                     "2026/12/10 09:15:00\t-\t8\r\n"
                                                     "2026/12/10 09:30:00\t-\t1\r\n"
                                                     "2026/12/10 10:00:00\t-\t9\r\n"
                                                     "2026/12/10 10:15:00\t-\t3\r\n"
                                                     "2026/12/10 10:30:00\t*\t5\r\n");
}

TEST_F(CountingExport, AceWritesHoursOnceALaterQuarterHourExists)
{
    const std::string day = WriteDay(days, 2026, 12, 10, DayA);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    // Hour 09: channel 1 (3+4+1) and channel 3 (2+1+0); hour 10: (6+2) and (3+1). The hour
    // 10 line is written: 10:00 plus 60 seconds is not later than the last record, 10:15.
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t00\t1\r\n"
                                         "10/12/2026\t09\t11\r\n"
                                         "10/12/2026\t10\t12\r\n");
    EXPECT_EQ(Read("out/index/counting_index_ace.txt"), "2026/12/10\t-\t1\r\n"
                                                     "2026/12/10 09:00:00\t-\t11\r\n"
                                                     "2026/12/10 10:00:00\t-\t12\r\n");

    // One quarter hour changed: only the line of its hour is replaced.
    TSlotCounts changed = DayA;
    changed["09:15"] = {4, 1, 4, 9};
    WriteDay(days, 2026, 12, 10, changed);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t00\t1\r\n"
                                         "10/12/2026\t09\t14\r\n"
                                         "10/12/2026\t10\t12\r\n");

    // A last record alone in its hour leaves that hour pending.
    changed["11:00"] = {2, 0, 1, 0};
    WriteDay(days, 2026, 12, 10, changed);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t00\t1\r\n"
                                         "10/12/2026\t09\t14\r\n"
                                         "10/12/2026\t10\t12\r\n");
    EXPECT_EQ(Read("out/index/counting_index_ace.txt"), "2026/12/10\t-\t1\r\n"
                                                     "2026/12/10 09:00:00\t-\t14\r\n"
                                                     "2026/12/10 10:00:00\t-\t12\r\n"
                                                     "2026/12/10 11:00:00\t*\t3\r\n");
    EXPECT_FALSE(fs::exists(dir.file("out/COMPTAGE.ERR")));
}

TEST_F(CountingExport, DispatchSettingsAndOutputName)
{
    const std::string day = WriteDay(days, 2026, 12, 10, DayA);
    // The dispatch's form: default name, dividing, opening hours 08:00 to 22:00.
    TAceSettings ace;
    ace.OutputACEDir = out;
    EXPECT_EQ(ExportAceDayFile(day, ace), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t09\t11\r\n"
                                         "10/12/2026\t10\t12\r\n");

    // Without dividing, channel 1 counts twice what the day file holds.
    const std::string other = dir.file("other");
    EXPECT_EQ(ExportAlveonDayFile(day, other, false, 0, 0, "alveon.csv", true), ExportDone);
    EXPECT_EQ(testutil::readFile(other + "/alveon.csv"), "00001;10/12/2026;00:00;00002;00001\r\n"
                                                          "00001;10/12/2026;09:00;00008;00001\r\n"
                                                          "00001;10/12/2026;09:15;00009;00001\r\n"
                                                          "00001;10/12/2026;09:30;00002;00001\r\n"
                                                          "00001;10/12/2026;10:00;00015;00001\r\n");
    EXPECT_FALSE(fs::exists(other + "/statcpt.txt"));

    // A day file that is not there: nothing is written.
    EXPECT_EQ(ExportAceDayFile(dir.file("days/261209.ziv"), ace), ExportDone);
    TAlveonSettings alveon;
    alveon.OutputALVEONDir = dir.file("none");
    EXPECT_EQ(ExportAlveonDayFile(dir.file("days/261209.ziv"), alveon), ExportDone);
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

TEST_F(CountingExport, OpeningHoursKeepRecordsOutOfTheIndex)
{
    const std::string day = WriteDay(days, 2026, 12, 10,
                                     {{"07:45", {2, 0, 0, 0}}, {"08:00", {1, 0, 0, 0}},
                                      {"22:00", {0, 0, 4, 0}}, {"22:15", {8, 0, 0, 0}}});
    ASSERT_EQ(ExportAlveonDayFile(day, out, true, 8.0 / 24, 22.0 / 24, "", false), ExportDone);
    // The current time is the day file's last record, 22:15, even though it is filtered out,
    // so 22:00 is no longer held back.
    EXPECT_EQ(Read("out/index/counting_index.txt"), "2026/12/10 08:00:00\t-\t1\r\n"
                                                     "2026/12/10 22:00:00\t-\t4\r\n");
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;08:00;00001;00001\r\n"
                                        "00001;10/12/2026;22:00;00004;00001\r\n");
}

TEST_F(CountingExport, AceAndAlveonInOneFolderKeepTheirRecordsApart)
{
    // Both default to the same folder. ALVEON's held-back 10:15 must not reach the ACE file
    // as the total of hour 10, nor ACE's hour totals the ALVEON file as quarter hours.
    const std::string dayA = WriteDay(days, 2026, 12, 10, DayA);
    ASSERT_EQ(ExportAlveonDayFile(dayA, out, false, 0, 0, "", false), ExportDone);
    const std::string dayB = WriteDay(days, 2026, 12, 11, {{"09:00", {2, 0, 0, 0}}, {"09:15", {2, 0, 1, 0}}});
    ASSERT_EQ(ExportAceDayFile(dayB, out, false, 0, 0, "", false), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "11/12/2026\t09\t5\r\n");
    ASSERT_EQ(ExportAceDayFile(dayA, out, false, 0, 0, "", false), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t00\t1\r\n"
                                         "10/12/2026\t09\t11\r\n"
                                         "10/12/2026\t10\t12\r\n"
                                         "11/12/2026\t09\t5\r\n");
    ASSERT_EQ(ExportAlveonDayFile(dayB, out, false, 0, 0, "", false), ExportDone);
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;00:00;00001;00001\r\n"
                                        "00001;10/12/2026;09:00;00005;00001\r\n"
                                        "00001;10/12/2026;09:15;00005;00001\r\n"
                                        "00001;10/12/2026;09:30;00001;00001\r\n"
                                        "00001;10/12/2026;10:00;00009;00001\r\n"
                                        "00001;10/12/2026;10:15;00003;00001\r\n"
                                        "00001;11/12/2026;09:00;00002;00001\r\n");
    EXPECT_EQ(Read("out/index/counting_index_ace.txt"), "2026/12/10\t-\t1\r\n"
                                                         "2026/12/10 09:00:00\t-\t11\r\n"
                                                         "2026/12/10 10:00:00\t-\t12\r\n"
                                                         "2026/12/11 09:00:00\t-\t5\r\n");
    EXPECT_EQ(Read("out/index/counting_index.txt"), "2026/12/10\t-\t1\r\n"
                                                     "2026/12/10 09:00:00\t-\t5\r\n"
                                                     "2026/12/10 09:15:00\t-\t5\r\n"
                                                     "2026/12/10 09:30:00\t-\t1\r\n"
                                                     "2026/12/10 10:00:00\t-\t9\r\n"
                                                     "2026/12/10 10:15:00\t-\t3\r\n"
                                                     "2026/12/11 09:00:00\t-\t2\r\n"
                                                     "2026/12/11 09:15:00\t*\t3\r\n");
}

TEST_F(CountingExport, HalvedChannelCarriesItsRemainderBetweenRuns)
{
    // Records given straight to the writer: odd counts on the halved channel pay out every
    // other record and the remainder stays for the next run.
    TZivConfig cfg = ShopConfig();
    auto buffer = std::make_unique<TVm4DownloadBuffer>();
    buffer->Count = 3;
    const int counts[3] = {3, 3, 3};
    for (int i = 0; i < 3; ++i)
        buffer->Records[i] = TVm4CountRecord{0, 9 + i, 10, 12, 2026, {counts[i], 0, 0, 0}, 0};
    ASSERT_EQ(ExportAlveon(*buffer, cfg, cfg.Mode, EncodeDateTime(2026, 12, 10, 12, 0), false, "", out), ExportDone);
    EXPECT_EQ(Read("out/statcpt.txt"), "00001;10/12/2026;09:00;00001;00001\r\n"
                                        "00001;10/12/2026;10:00;00002;00001\r\n"
                                        "00001;10/12/2026;11:00;00001;00001\r\n");
    EXPECT_EQ(AlveonCarries(), (TChannelCarries{1, 0, 0, 0}));
    // The ACE carry is its own.
    EXPECT_EQ(AceCarries(), (TChannelCarries{0, 0, 0, 0}));
}

TEST_F(CountingExport, RecordsDatedAfterTodayGoToTheErrorFile)
{
    // Dated tomorrow (12 December): nothing is staged; one line per record for ALVEON (code
    // 0), one per hour for ACE (code -12).
    const std::string day = WriteDay(days, 2026, 12, 12, {{"09:00", {2, 0, 0, 0}}, {"09:15", {2, 0, 0, 0}}});
    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 0, 0, "", false), ExportDone);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 0, 0, "", false), ExportDone);
    EXPECT_EQ(Read("out/statcpt_err.txt"), "11/12/2026 18:00:00 0 Wrong timestamp found 2026/12/12\r\n"
                                            "11/12/2026 18:00:00 0 Wrong timestamp found 2026/12/12\r\n");
    EXPECT_EQ(Read("out/COMPTAGE.ERR"), "11/12/2026 18:00:00 -12 Wrong timestamp found 2026/12/12\r\n");
    EXPECT_EQ(Read("out/index/counting_index_ace.txt"), "");
    EXPECT_EQ(Read("out/statcpt.txt"), "");
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "");
}

TEST_F(CountingExport, UnreadableIndexLineIsAFileError)
{
    const std::string day = WriteDay(days, 2026, 12, 10, DayA);
    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 0, 0, "", false), ExportDone);
    const std::string before = Read("out/statcpt.txt");
    testutil::writeFile(dir.file("out/index/counting_index.txt"), "yesterday\t*\t4\r\n");

    ASSERT_EQ(ExportAlveonDayFile(day, out, false, 0, 0, "", false), ExportFileError);
    EXPECT_EQ(Read("out/statcpt.txt"), before);
    const std::string err = Read("out/statcpt_err.txt");
    EXPECT_EQ(err.rfind("11/12/2026 18:00:00 0 File error: ", 0), 0u) << err;
    // The records were staged before the export failed: nothing is lost.
    EXPECT_NE(Read("out/index/counting_index.txt").find("2026/12/10 10:15:00\t*\t3"), std::string::npos);

    // A day file that cannot be read is a file error too (ACE code 5).
    fs::create_directory(days + "/261209.ziv");
    ASSERT_EQ(ExportAceDayFile(days + "/261209.ziv", out, false, 0, 0, "", false), ExportFileError);
    EXPECT_NE(Read("out/COMPTAGE.ERR").find("18:00:00 5 File error: "), std::string::npos);
}

TEST_F(CountingExport, OutputFolderThatCannotBeWrittenLosesNothing)
{
    const std::string day = WriteDay(days, 2026, 12, 10, DayA);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 0, 0, "", false), ExportDone);
    const std::string before = Read("out/COMPTAGE.TXT");

    // The program may still write the index and the error file but not the output folder.
    testutil::writeFile(dir.file("out/COMPTAGE.ERR"), "");
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(days.c_str(), 0755);
    ::chmod(out.c_str(), 0755);
    ::chmod(dir.file("out/index").c_str(), 0777);
    ::chmod(dir.file("out/index/counting_index_ace.txt").c_str(), 0666);
    ::chmod(dir.file("out/COMPTAGE.ERR").c_str(), 0666);
    TSlotCounts changed = DayA;
    changed["09:15"] = {4, 1, 4, 9};
    WriteDay(days, 2026, 12, 10, changed);
    ::chmod((days + "/261210.ziv").c_str(), 0644);

    const int rc = testutil::RunAsNobody([&] { return ExportAceDayFile(day, out, false, 0, 0, "", false); });
    EXPECT_EQ(rc, ExportFileError);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), before);
    const std::string err = Read("out/COMPTAGE.ERR");
    EXPECT_EQ(err.rfind("11/12/2026 18:00:00 5 File error: ", 0), 0u) << err;
    EXPECT_NE(err.find("COMPTAGE.TXT"), std::string::npos) << err;
    // The changed hour waits in the index and is written once the folder can be written.
    EXPECT_NE(Read("out/index/counting_index_ace.txt").find("2026/12/10 09:00:00\t*\t14"), std::string::npos);
    ASSERT_EQ(ExportAceDayFile(day, out, false, 0, 0, "", false), ExportDone);
    EXPECT_EQ(Read("out/COMPTAGE.TXT"), "10/12/2026\t00\t1\r\n"
                                         "10/12/2026\t09\t14\r\n"
                                         "10/12/2026\t10\t12\r\n");

    // No output folder can be made at all: result 5, nothing written anywhere.
    testutil::writeFile(dir.file("blocker"), "");
    EXPECT_EQ(ExportAlveonDayFile(day, dir.file("blocker/out"), false, 0, 0, "", false), ExportFileError);
}
