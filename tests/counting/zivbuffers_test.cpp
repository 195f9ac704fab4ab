#include "zivbuffers.h"

#include "clock.h"
#include "countingstate.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <system_error>

namespace {

class ZivBuffers : public ::testing::Test {
protected:
    void SetUp() override { CountingState().Reset(); }
    void TearDown() override { CountingState().Reset(); }
};

TVm4CountRecord Vm4Record(int y, int mo, int d, int h, int mi, int c1, int c2 = 0, int c3 = 0, int c4 = 0,
                          int flags = 0)
{
    return TVm4CountRecord{mi, h, d, mo, y, {c1, c2, c3, c4}, flags};
}

std::unique_ptr<TVm4DownloadBuffer> NewVm4()
{
    auto b = std::make_unique<TVm4DownloadBuffer>();
    std::memset(b.get(), 0, sizeof *b);
    return b;
}

void PutInt(void* block, size_t offset, std::int32_t value)
{
    // Little-endian, as the interface libraries write it.
    auto* p = static_cast<unsigned char*>(block) + offset;
    std::uint32_t u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

} // namespace

// The buffers are filled by outside libraries as raw memory: a value placed at the byte
// offset the record layout gives must show up in the named field.
TEST_F(ZivBuffers, LayoutMatchesTheLibrariesByteOffsets)
{
    auto vm4 = NewVm4();
    PutInt(vm4.get(), 0, 576);
    PutInt(vm4.get(), 4 + 2 * 40 + 0, 45);      // record 2 minute
    PutInt(vm4.get(), 4 + 2 * 40 + 16, 2009);   // record 2 year
    PutInt(vm4.get(), 4 + 2 * 40 + 20 + 12, 9); // record 2 channel 4
    PutInt(vm4.get(), 4 + 575 * 40 + 36, -3);   // last record flags
    EXPECT_EQ(vm4->Count, 576);
    EXPECT_EQ(vm4->Records[2].Minute, 45);
    EXPECT_EQ(vm4->Records[2].Year, 2009);
    EXPECT_EQ(vm4->Records[2].Counts[3], 9);
    EXPECT_EQ(vm4->Records[575].Flags, -3);

    auto ziv = std::make_unique<TZivDownloadBuffer>();
    std::memset(ziv.get(), 0, sizeof *ziv);
    PutInt(ziv.get(), 0, 144);
    PutInt(ziv.get(), 4 + 1 * 2100 + 3 * 4, 2010);   // hour record 1, year
    PutInt(ziv.get(), 4 + 1 * 2100 + 524 * 4, 1);    // hour record 1, flags
    PutInt(ziv.get(), 4 + 143 * 2100 + 31 * 4, 77);  // last record, exits of door 1 quarter 3
    EXPECT_EQ(ziv->Count, 144);
    EXPECT_EQ(ziv->Records[1].Values[ZivIdxYear], 2010);
    EXPECT_EQ(ziv->Records[1].Values[ZivIdxFlags], 1);
    EXPECT_EQ(ziv->Records[143].Values[ZivIdxDoorExits + 3], 77);
}

TEST_F(ZivBuffers, Vm4Conversion)
{
    auto b = NewVm4();
    b->Count = 3;
    b->Records[0] = Vm4Record(2009, 3, 5, 8, 0, 1, 2, 3, 4, 0);
    b->Records[1] = Vm4Record(2009, 3, 5, 8, 15, 5, 6, 7, 8, 1);
    b->Records[2] = Vm4Record(2009, 3, 6, 0, 45, 9, 10, 11, 12, 0);
    b->Records[3] = Vm4Record(2009, 3, 6, 1, 0, 99, 99, 99, 99, 0); // beyond Count
    auto t = std::make_unique<TChannelCountTable>();
    Vm4ToChannelTable(*b, *t);
    EXPECT_EQ(t->Count, 3);
    EXPECT_EQ(t->ChannelCount, 4);
    const TCountSlot& s = t->Slots[1];
    EXPECT_EQ(s.Year, 2009);
    EXPECT_EQ(s.Month, 3);
    EXPECT_EQ(s.Day, 5);
    EXPECT_EQ(s.Hour, 8);
    EXPECT_EQ(s.Minute, 15);
    EXPECT_EQ(s.Flags, 1);
    EXPECT_EQ(s.Counts[0], 5);
    EXPECT_EQ(s.Counts[3], 8);
    EXPECT_EQ(s.Counts[4], 0);
    EXPECT_EQ(t->Slots[2].Day, 6);
    EXPECT_EQ(t->Slots[2].Counts[3], 12);
    EXPECT_EQ(t->Slots[3].Counts[0], 0);
}

TEST_F(ZivBuffers, ZivConversionGivesFourQuartersOfEightChannels)
{
    auto b = std::make_unique<TZivDownloadBuffer>();
    std::memset(b.get(), 0, sizeof *b);
    b->Count = 2;
    for (int h = 0; h < 2; ++h) {
        std::int32_t* v = b->Records[h].Values;
        v[ZivIdxHour] = 10 + h;
        v[ZivIdxDay] = 5;
        v[ZivIdxMonth] = 3;
        v[ZivIdxYear] = 2009;
        v[ZivIdxFlags] = h;
        for (int d = 0; d < 4; ++d)
            for (int q = 0; q < 4; ++q) {
                v[ZivIdxDoorEntries + 4 * d + q] = 1000 * h + 100 * (d + 1) + q;
                v[ZivIdxDoorExits + 4 * d + q] = -(1000 * h + 100 * (d + 1) + q);
            }
        v[ZivIdxAllEntries] = 55555; // totals are not channels
    }
    auto t = std::make_unique<TChannelCountTable>();
    ZivToChannelTable(*b, *t);
    EXPECT_EQ(t->Count, 8);
    EXPECT_EQ(t->ChannelCount, 8);
    // Slot 6 is hour record 1 (11:00), quarter 2 (11:30).
    const TCountSlot& s = t->Slots[6];
    EXPECT_EQ(s.Hour, 11);
    EXPECT_EQ(s.Minute, 30);
    EXPECT_EQ(s.Day, 5);
    EXPECT_EQ(s.Month, 3);
    EXPECT_EQ(s.Year, 2009);
    EXPECT_EQ(s.Flags, 1);
    EXPECT_EQ(s.Counts[0], 1102);  // door 1 entries
    EXPECT_EQ(s.Counts[3], 1402);  // door 4 entries
    EXPECT_EQ(s.Counts[4], -1102); // door 1 exits
    EXPECT_EQ(s.Counts[7], -1402); // door 4 exits
    EXPECT_EQ(s.Counts[8], 0);
    EXPECT_EQ(t->Slots[0].Minute, 0);
    EXPECT_EQ(t->Slots[0].Counts[1], 200);
}

// The count comes from an outside library: a bad one is refused before anything changes.
TEST_F(ZivBuffers, BadCountsAreRefusedBeforeTouchingAnything)
{
    auto vm4 = NewVm4();
    vm4->Records[0] = Vm4Record(2009, 3, 5, 8, 0, 3);
    auto table = std::make_unique<TChannelCountTable>();
    for (std::int32_t count : {577, -1, 0x7fffffff}) {
        vm4->Count = count;
        table->Count = 42;
        EXPECT_THROW(Vm4ToChannelTable(*vm4, *table), std::out_of_range) << count;
        EXPECT_EQ(table->Count, 42);
        EXPECT_THROW(FilterVm4ByTime(*vm4, EncodeTime(8, 0, 0, 0), EncodeTime(9, 0, 0, 0)), std::out_of_range);
        EXPECT_THROW(ApplyWeekdayCoefficients(*vm4, {2, 2, 2, 2, 2, 2, 2}), std::out_of_range);
        EXPECT_EQ(vm4->Count, count);
        EXPECT_EQ(vm4->Records[0].Counts[0], 3);
    }
    auto ziv = std::make_unique<TZivDownloadBuffer>();
    std::memset(ziv.get(), 0, sizeof *ziv);
    for (std::int32_t count : {145, -5}) {
        ziv->Count = count;
        table->Count = 42;
        EXPECT_THROW(ZivToChannelTable(*ziv, *table), std::out_of_range) << count;
        EXPECT_EQ(table->Count, 42);
    }
    vm4->Count = 576;
    EXPECT_NO_THROW(Vm4ToChannelTable(*vm4, *table));
    ziv->Count = 144;
    EXPECT_NO_THROW(ZivToChannelTable(*ziv, *table));
    EXPECT_EQ(table->Count, 576);
}

TEST_F(ZivBuffers, InitDayTable)
{
    TDayCountTable day;
    day.Present[3] = true;
    day.Slots[3].Counts[0] = 5;
    InitDayTable(day, 2009, 3, 5);
    EXPECT_EQ(day.Date, EncodeDate(2009, 3, 5));
    EXPECT_EQ(day.Coefficient, 1.0);
    EXPECT_EQ(day.StaffPassages, 0);
    EXPECT_EQ(day.ChannelCount, 0);
    EXPECT_EQ(day.FirstSlot, 96);
    EXPECT_EQ(day.LastSlot, -1);
    EXPECT_FALSE(day.Present[3]);
    EXPECT_EQ(day.Slots[3].Counts[0], 0);
    EXPECT_EQ(day.Slots[41].Hour, 10);
    EXPECT_EQ(day.Slots[41].Minute, 15);
    EXPECT_EQ(day.Slots[95].Hour, 23);
    EXPECT_EQ(day.Slots[95].Minute, 45);
    EXPECT_EQ(day.Slots[95].Year, 2009);
    EXPECT_EQ(day.Slots[95].Day, 5);
    EXPECT_THROW(InitDayTable(day, 2009, 2, 29), std::invalid_argument);

    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 15, 0));
    struct Case {
        const char* name;
        TDateTime date;
    } cases[] = {
        {"090305.ziv", EncodeDate(2009, 3, 5)},
        {"/data/shop/20240229.err", EncodeDate(2024, 2, 29)},
        {"C:\\Comptage\\950101.001", EncodeDate(1995, 1, 1)},
        {"notadate.ziv", EncodeDate(2026, 12, 11)},
        {"090230.ziv", EncodeDate(2026, 12, 11)},
    };
    for (const auto& c : cases) {
        InitDayTableFromFileName(day, c.name);
        EXPECT_EQ(day.Date, c.date) << c.name;
    }
}

TEST_F(ZivBuffers, AddSlotCounts)
{
    TDayCountTable day;
    InitDayTable(day, 2009, 3, 5);
    // 10:20 lies in the 10:15 quarter hour (slot 41); channels are 0-based.
    EXPECT_EQ(AddSlotCounts(day, 0, 5, EncodeTime(10, 20, 0, 0), 2, 7, -1, 100, -1, 100), 41);
    EXPECT_EQ(AddSlotCounts(day, 0, 1, EncodeTime(10, 29, 0, 0), 70, 4, 5, 2, 99, 3), 41);
    EXPECT_EQ(day.Slots[41].Counts[0], 6);
    EXPECT_EQ(day.Slots[41].Counts[2], 7);
    EXPECT_EQ(day.Slots[41].Counts[5], 2);
    EXPECT_EQ(day.Slots[41].Counts[63], 7); // channels 70 and 99 clamp to the last channel
    EXPECT_EQ(day.ChannelCount, 64);
    EXPECT_TRUE(day.Present[41]);
    EXPECT_EQ(day.FirstSlot, 41);
    EXPECT_EQ(day.LastSlot, 41);

    TDayCountTable other;
    InitDayTable(other, 2009, 3, 5);
    EXPECT_EQ(AddSlotCounts(other, -4, 1, -0.25, 1, 1, -1, 0, -1, 0), 0);
    EXPECT_EQ(AddSlotCounts(other, 0, 1, 1.5, 3, 1, -1, 0, -1, 0), 95);
    EXPECT_EQ(other.ChannelCount, 4);
    EXPECT_EQ(other.FirstSlot, 0);
    EXPECT_EQ(other.LastSlot, 95);
    EXPECT_EQ(other.Slots[0].Counts[0], 1);
}

TEST_F(ZivBuffers, WriteDayFileFillsFromToAndStopsAfterTheLastSlot)
{
    testutil::TempDir dir;
    TDateTime from = EncodeTime(8, 0, 0, 0), to = EncodeTime(22, 0, 0, 0);
    TDayCountTable day;
    InitDayTable(day, 2009, 3, 5);
    AddSlotCounts(day, 0, 12, EncodeTime(7, 0, 0, 0), 3, 4, -1, 0, -1, 0);
    std::string f = dir.file("090305.ziv");

    // Only data before the From..To window: one line, nothing is filled after it.
    WriteDayFile(day, f, "001", from, to, 0);
    EXPECT_EQ(testutil::readFile(f), "001\t05/03/2009\t07:00\t 12\t 0\t 0\t 4\r\n");

    // Data at 09:00: every quarter hour from 08:00 up to it is written, with zero counts.
    AddSlotCounts(day, 1, 3, EncodeTime(9, 0, 0, 0), 1, 0, -1, 0, -1, 0);
    WriteDayFile(day, f, "001", from, to, 0);
    EXPECT_EQ(testutil::readFile(f), "001\t05/03/2009\t07:00\t 12\t 0\t 0\t 4\r\n"
                                     "001\t05/03/2009\t08:00\t 0\t 0\t 0\t 0\r\n"
                                     "001\t05/03/2009\t08:15\t 0\t 0\t 0\t 0\r\n"
                                     "001\t05/03/2009\t08:30\t 0\t 0\t 0\t 0\r\n"
                                     "001\t05/03/2009\t08:45\t 0\t 0\t 0\t 0\r\n"
                                     "001\t05/03/2009\t09:00\t 0\t 3\t 0\t 0\r\n");

    // Channel counts other than 0 stay within 4..64.
    TDayCountTable one;
    InitDayTable(one, 2009, 3, 5);
    AddSlotCounts(one, 0, 1, EncodeTime(23, 45, 0, 0), 0, 0, -1, 0, -1, 0);
    WriteDayFile(one, f, "S", from, EncodeTime(7, 0, 0, 0), 2);
    EXPECT_EQ(testutil::readFile(f), "S\t05/03/2009\t23:45\t 1\t 0\t 0\t 0\r\n");
    WriteDayFile(one, f, "S", from, EncodeTime(7, 0, 0, 0), 90);
    std::string line = testutil::readFile(f);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2 + 64);
    WriteDayFile(one, f, "S", from, EncodeTime(7, 0, 0, 0), 0);
    EXPECT_EQ(testutil::readFile(f), "S\t05/03/2009\t23:45\t 1\r\n");

    // An empty table writes an empty file, even with a From..To window.
    TDayCountTable empty;
    InitDayTable(empty, 2009, 3, 5);
    WriteDayFile(empty, f, "S", from, to, 4);
    EXPECT_EQ(testutil::readFile(f), "");
}

TEST_F(ZivBuffers, WriteDayFileReplacesWholeOrNotAtAll)
{
    testutil::TempDir dir;
    TDayCountTable day;
    InitDayTable(day, 2009, 3, 5);
    AddSlotCounts(day, 0, 1, EncodeTime(8, 0, 0, 0), 0, 0, -1, 0, -1, 0);

    // A read-only file is replaced (its attributes made normal).
    std::string f = dir.file("090305.ziv");
    testutil::writeFile(f, "old\r\n");
    ::chmod(f.c_str(), 0444);
    TDateTime late = EncodeTime(23, 0, 0, 0);
    WriteDayFile(day, f, "001", late, late, 4);
    EXPECT_EQ(testutil::readFile(f), "001\t05/03/2009\t08:00\t 1\t 0\t 0\t 0\r\n");

    // A folder that does not exist is an error.
    EXPECT_THROW(WriteDayFile(day, dir.file("missing/090305.ziv"), "001", late, late, 4), EZivDayFileError);

    // When the new file cannot be written the old one stays as it was and no temporary file
    // is left behind.
    std::filesystem::create_directory(dir.file("ro"));
    std::string g = dir.file("ro/090305.ziv");
    testutil::writeFile(g, "old\r\n");
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(dir.file("ro").c_str(), 0555);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        try {
            WriteDayFile(day, g, "001", late, late, 4);
        } catch (const EZivDayFileError& e) {
            // The system's own wording for the cause, as every text of the suite has it, on the
            // lock file the folder refused.
            _exit(std::string(e.what()) ==
                          "Cannot write " + g + ": Cannot lock \"" + dir.file("ro/.090305.ziv.~lock") + "\": Access is denied."
                      ? 0
                      : 2);
        }
        _exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod(dir.file("ro").c_str(), 0755);
    EXPECT_EQ(testutil::readFile(g), "old\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("ro")), {}), 1);
}

// A save that fails at any step (the data lines, the header added to them) leaves the old
// day file and no temporary copy, and its error names the day file: the hidden staging name
// means nothing to whoever reads the message.
TEST_F(ZivBuffers, AFailedSignedDayFileNamesTheDayFile)
{
    // A failed header step also goes to "debug.txt" of the current folder: keep it apart.
    testutil::TempDir logs;
    testutil::ChangeDir cwd{logs.path()};
    TDayCountTable day;
    InitDayTable(day, 2009, 3, 5);
    AddSlotCounts(day, 0, 1, EncodeTime(8, 0, 0, 0), 0, 0, -1, 0, -1, 0);
    const TDateTime late = EncodeTime(23, 0, 0, 0);
    const std::string dataLine = "001\t05/03/2009\t08:00\t 1\t 0\t 0\t 0\r\n";
    // Disk room for nothing, and for the data lines but not the header before them.
    for (rlim_t room : {rlim_t{8}, rlim_t{dataLine.size() + 16}}) {
        SCOPED_TRACE(room);
        testutil::TempDir dir;
        const std::string f = dir.file("090305.ziv");
        testutil::writeFile(f, "old\r\n");
        TZivConfig cfg;
        std::string message;
        {
            testutil::FileSizeLimit full(room);
            try {
                WriteSignedDayFile(day, f, cfg, "001", late, late, 4);
            } catch (const std::exception& e) {
                message = e.what();
            }
        }
        EXPECT_NE(message.find("Cannot "), std::string::npos) << message;
        EXPECT_NE(message.find(f + ": "), std::string::npos) << message;
        EXPECT_EQ(message.find(".~"), std::string::npos) << message;
        EXPECT_EQ(testutil::readFile(f), "old\r\n");
        EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"090305.ziv"});
    }

    // And one that can be written is the header over the data lines.
    testutil::TempDir dir;
    const std::string f = dir.file("090305.ziv");
    TZivConfig cfg;
    WriteSignedDayFile(day, f, cfg, "001", late, late, 4);
    const std::string bytes = testutil::readFile(f);
    EXPECT_EQ(bytes.substr(0, 1), "#");
    EXPECT_EQ(bytes.substr(bytes.size() - dataLine.size()), dataLine);
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"090305.ziv"});
}

TEST_F(ZivBuffers, WriteDayFileRefusesAShopCodeThatWouldHideItsLines)
{
    testutil::TempDir dir;
    TDayCountTable day;
    InitDayTable(day, 2009, 3, 5);
    AddSlotCounts(day, 0, 1, EncodeTime(8, 0, 0, 0), 0, 0, -1, 0, -1, 0);
    std::string f = dir.file("090305.ziv");
    testutil::writeFile(f, "old\r\n");
    TDateTime t = EncodeTime(8, 0, 0, 0);
    for (const char* code : {"", " ", "#1", "ACNL", "Magasin 2", "1\t2", "1\n2", "1\r"}) {
        EXPECT_THROW(WriteDayFile(day, f, code, t, t, 4), std::invalid_argument) << code;
        EXPECT_EQ(testutil::readFile(f), "old\r\n") << code;
    }
    EXPECT_TRUE(ShopCodeFitsDataLines(" 1 "));
    EXPECT_TRUE(ShopCodeFitsDataLines("magasin")); // the title word is matched with its case
    WriteDayFile(day, f, "1#", t, t, 4);
    EXPECT_EQ(testutil::readFile(f), "1#\t05/03/2009\t08:00\t 1\t 0\t 0\t 0\r\n");
}

TEST_F(ZivBuffers, ClearVm4Channel4TouchesOnlyChannel4OfEveryRecord)
{
    auto b = NewVm4();
    b->Count = 1;
    b->Records[0] = Vm4Record(2009, 3, 5, 8, 0, 1, 2, 3, 4, 5);
    b->Records[575] = Vm4Record(2009, 3, 5, 8, 15, 6, 7, 8, 9, 10);
    ClearVm4Channel4(*b);
    EXPECT_EQ(b->Count, 1);
    const TVm4CountRecord& r0 = b->Records[0];
    EXPECT_EQ(r0.Counts[0] + r0.Counts[1] + r0.Counts[2], 6);
    EXPECT_EQ(r0.Counts[3], 0);
    EXPECT_EQ(r0.Flags, 5);
    EXPECT_EQ(b->Records[575].Counts[3], 0); // beyond Count as well
    EXPECT_EQ(b->Records[575].Counts[2], 8);
    EXPECT_EQ(b->Records[575].Flags, 10);
}

TEST_F(ZivBuffers, FilterVm4ByTimeKeepsTheWindowOfEveryDay)
{
    auto b = NewVm4();
    const int times[][2] = {{7, 45}, {8, 0}, {21, 45}, {22, 0}};
    int n = 0;
    for (int day : {5, 6})
        for (const auto& t : times) {
            b->Records[n] = Vm4Record(2009, 3, day, t[0], t[1], 100 * day + n);
            ++n;
        }
    b->Count = n;
    FilterVm4ByTime(*b, EncodeTime(8, 0, 0, 0), EncodeTime(21, 59, 0, 0));
    ASSERT_EQ(b->Count, 4);
    const int expected[][3] = {{5, 8, 0}, {5, 21, 45}, {6, 8, 0}, {6, 21, 45}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b->Records[i].Day, expected[i][0]) << i;
        EXPECT_EQ(b->Records[i].Hour, expected[i][1]) << i;
        EXPECT_EQ(b->Records[i].Minute, expected[i][2]) << i;
    }
    EXPECT_EQ(b->Records[1].Counts[0], 100 * 5 + 2); // the 21:45 record of the 5th
    for (int i = 4; i < Vm4MaxRecords; ++i) {
        const TVm4CountRecord& r = b->Records[i];
        ASSERT_EQ(r.Year | r.Month | r.Day | r.Hour | r.Minute | r.Counts[0] | r.Flags, 0) << i;
    }
}

TEST_F(ZivBuffers, CoefficientRoundingTiesToEven)
{
    struct Case {
        int count;
        double coef;
        int expected;
        double carry;
    } cases[] = {
        {5, 0.5, 2, 0.5},   // 2.5 -> 2
        {7, 0.5, 4, -0.5},  // 3.5 -> 4
        {1, 0.5, 0, 0.5},   // 0.5 -> 0
        {3, 0.5, 2, -0.5},  // 1.5 -> 2
        {10, 1.26, 13, -0.4},
        {0, 3.0, 0, 0.0},
    };
    for (const auto& c : cases) {
        double carry = 0;
        EXPECT_EQ(ApplyCoefficient(c.count, c.coef, carry), c.expected) << c.count << " x " << c.coef;
        EXPECT_NEAR(carry, c.carry, 1e-9) << c.count << " x " << c.coef;
    }
    // A carry beyond one unit goes back into the count, never below zero.
    double carry = -1.4;
    EXPECT_EQ(ApplyCoefficient(0, 1.0, carry), 0);
    EXPECT_NEAR(carry, -0.4, 1e-9);
    carry = 0.9;
    EXPECT_EQ(ApplyCoefficient(3, 1.1, carry), 4); // 3.3 -> 3, carry 1.2 -> +1
    EXPECT_NEAR(carry, 0.2, 1e-9);
    carry = 0;
    EXPECT_THROW(ApplyCoefficient(2000000000, 2.0, carry), std::out_of_range);
    EXPECT_EQ(carry, 0);
}

TEST_F(ZivBuffers, WeekdayCoefficientsCarryAcrossRecordsAndCalls)
{
    auto b = NewVm4();
    // 5 March 2009 was a Thursday, 8 March a Sunday.
    b->Count = 3;
    for (int i = 0; i < 3; ++i)
        b->Records[i] = Vm4Record(2009, 3, 5, 10, 15 * i, 3, 4, 0, 0);
    std::array<double, 7> coefs = {9, 9, 9, 0.5, 9, 9, 2};
    ApplyWeekdayCoefficients(*b, coefs);
    // 1.5 -> 2 (carry -0.5), 1.5 -> 2 (carry -1.0, not above one), 1.5 -> 2 then -1 (carry -0.5).
    EXPECT_EQ(b->Records[0].Counts[0], 2);
    EXPECT_EQ(b->Records[1].Counts[0], 2);
    EXPECT_EQ(b->Records[2].Counts[0], 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b->Records[i].Counts[1], 2); // exact halves leave no carry
    EXPECT_NEAR(CountingState().WeekdayCarry[0], -0.5, 1e-12);

    // The next call goes on from the carry left by this one.
    b->Count = 2;
    b->Records[0] = Vm4Record(2009, 3, 5, 11, 0, 3);
    b->Records[1] = Vm4Record(2009, 3, 8, 11, 0, 3); // Sunday: coefficient 2
    ApplyWeekdayCoefficients(*b, coefs);
    EXPECT_EQ(b->Records[0].Counts[0], 2); // carry -1.0
    EXPECT_EQ(b->Records[1].Counts[0], 6);
    EXPECT_NEAR(CountingState().WeekdayCarry[0], -1.0, 1e-12);

    // A record that forms no date stops the work with an error.
    b->Count = 2;
    b->Records[0] = Vm4Record(2009, 3, 5, 11, 0, 10);
    b->Records[1] = Vm4Record(2009, 2, 30, 11, 0, 10);
    EXPECT_THROW(ApplyWeekdayCoefficients(*b, coefs), std::invalid_argument);
    b->Records[1] = Vm4Record(2009, 3, 5, 70000, 0, 10);
    EXPECT_THROW(ApplyWeekdayCoefficients(*b, coefs), std::out_of_range);
}

TEST_F(ZivBuffers, ReadDayFileTakesItsDateFromTheLastLineAndReplacesRepeatedTimes)
{
    testutil::TempDir dir;
    testutil::ChangeDir cwd(dir.path()); // lines passed over are named in its debug log
    std::string f = dir.file("090305.ziv");
    testutil::writeFile(f, "#TVM4\r\n#K1.000\r\n#SABCDEF\r\n"
                           "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n"
                           "001\t05/03/2009\t10:00\t 4\t 7\r\n"
                           "001\t05/03/2009\t10:15\t 1\t 2\t 3\r\n"
                           "001\t05/03/2009\t25:00\t 9\t 9\t 9\t 9\t 9\r\n" // no such time
                           "001\t05/03/2009\t10:00\t 6\r\n"                   // replaces 10:00
                           "001\t05/03/2009\t11:30\t 8\t x\t 5\r\n"           // values end at "x"
                           "\r\n"
                           "001\t06/03/2009\t07:05\t 2\t 2\n");
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_EQ(ReadDayFile(f, day, cfg), TDayFileRead::Read);
    EXPECT_EQ(cfg.StoredSignature, "ABCDEF");
    EXPECT_EQ(day.Date, EncodeDate(2009, 3, 6));
    EXPECT_EQ(day.Slots[40].Day, 6);
    EXPECT_EQ(day.Slots[40].Counts[0], 6);
    EXPECT_EQ(day.Slots[40].Counts[1], 7); // stored value by value, not the whole slot
    EXPECT_EQ(day.Slots[41].Counts[2], 3);
    EXPECT_EQ(day.Slots[46].Counts[0], 8);
    EXPECT_EQ(day.Slots[46].Counts[2], 0);
    EXPECT_EQ(day.Slots[28].Counts[1], 2); // 07:05 lies in the 07:00 quarter hour
    EXPECT_EQ(day.ChannelCount, 3);
    EXPECT_EQ(day.FirstSlot, 28);
    EXPECT_EQ(day.LastSlot, 46);
    int present = 0;
    for (bool p : day.Present)
        present += p;
    EXPECT_EQ(present, 4);
    EXPECT_EQ(day.Coefficient, 1.0);

    // The date forms of the last line: two-digit years are always 20yy, "dd/mm" keeps the
    // table's year, an unreadable date keeps the table's date, and so does a date no day
    // file's name can hold (before 1991, after 2090): rewritten, the table would date every
    // line of the file so. A line of such a date is no count of the file's day: it is passed
    // over, as the day view passes it over.
    struct Case {
        const char* date;
        TDateTime expected;
        bool counted;
    } cases[] = {
        {"06/03/09", EncodeDate(2009, 3, 6), true},
        {"06/03/90", EncodeDate(2090, 3, 6), true},
        {"05/03/95", EncodeDate(2009, 3, 5), false}, // 2095
        {"07/04", EncodeDate(2009, 4, 7), true},
        {"5/3/2009", EncodeDate(2009, 3, 5), true},
        {"31/02/2009", EncodeDate(2009, 3, 5), true},
        {"29/12/1899", EncodeDate(2009, 3, 5), false},
        {"31/12/1990", EncodeDate(2009, 3, 5), false},
        {"01/01/1991", EncodeDate(1991, 1, 1), true},
        {"31/12/2090", EncodeDate(2090, 12, 31), true},
        {"01/01/2091", EncodeDate(2009, 3, 5), false},
    };
    for (const auto& c : cases) {
        testutil::writeFile(f, std::string("001\t") + c.date + "\t10:00\t 1\r\n");
        ASSERT_EQ(ReadDayFile(f, day, cfg), TDayFileRead::Read) << c.date;
        EXPECT_EQ(day.Date, c.expected) << c.date;
        EXPECT_EQ(day.Present[40], c.counted) << c.date;
        EXPECT_EQ(day.Slots[40].Counts[0], c.counted ? 1 : 0) << c.date;
    }
}

// A day file holding a damaged line (29/12/1899, as a box whose clock was lost writes it)
// among the day's own: every reader of day tables keeps it out of the day's counts, hands it
// back as read when asked, and otherwise names it in the debug log.
TEST_F(ZivBuffers, ReadDayFilePassesOverLinesOfDaysNoFileCanBeNamedFor)
{
    testutil::TempDir dir;
    testutil::ChangeDir cwd(dir.path());
    const std::string f = dir.file("261212.ziv");
    const std::string damaged = "001\t29/12/1899\t10:00\t 9\t 9\t 9\t 9";
    testutil::writeFile(f, "#TVM4\r\n#S\r\n001\t12/12/2026\t09:45\t 4\t 0\t 0\t 0\r\n" + damaged +
                               "\r\n001\t12/12/2026\t10:15\t 12\t 0\t 0\t 0\r\n");
    TZivConfig cfg;
    TDayCountTable day;
    std::vector<std::string> passedOver{"stale"};
    ASSERT_EQ(ReadDayFile(f, day, cfg, &passedOver), TDayFileRead::Read);
    EXPECT_EQ(passedOver, std::vector<std::string>{damaged});
    EXPECT_EQ(day.Date, EncodeDate(2026, 12, 12));
    EXPECT_FALSE(day.Present[40]);
    EXPECT_EQ(day.Slots[40].Counts[0], 0);
    EXPECT_EQ(day.Slots[39].Counts[0] + day.Slots[41].Counts[0], 16); // the day's own, as the day view reads it
    EXPECT_FALSE(std::filesystem::exists(dir.file("debug.txt")));

    ASSERT_EQ(ReadDayFile(f, day, cfg), TDayFileRead::Read);
    EXPECT_FALSE(day.Present[40]);
    const std::string log = testutil::readFile(dir.file("debug.txt"));
    EXPECT_NE(log.find("\tDay file " + f + ": 1 line(s) passed over, dated outside 1991-2090 (first: 29/12/1899 10:00)"),
              std::string::npos)
        << log;
}

TEST_F(ZivBuffers, ReadDayFileReadsAtMost64Values)
{
    testutil::TempDir dir;
    std::string f = dir.file("090305.ziv");
    std::string line = "001\t05/03/2009\t10:00";
    for (int i = 1; i <= 66; ++i)
        line += "\t " + std::to_string(i);
    testutil::writeFile(f, line + "\r\n");
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_EQ(ReadDayFile(f, day, cfg), TDayFileRead::Read);
    EXPECT_EQ(day.ChannelCount, 64);
    EXPECT_EQ(day.Slots[40].Counts[63], 64);
}

TEST_F(ZivBuffers, ReadDayFileTellsMissingFromUnreadable)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 9, 0));
    testutil::TempDir dir;
    TZivConfig cfg;
    TDayCountTable day;
    EXPECT_EQ(ReadDayFile(dir.file("090305.ziv"), day, cfg), TDayFileRead::Missing);
    EXPECT_EQ(day.Date, EncodeDate(2009, 3, 5));
    EXPECT_EQ(day.LastSlot, -1);
    EXPECT_EQ(ReadDayFile(dir.file("nodate.ziv"), day, cfg), TDayFileRead::Missing);
    EXPECT_EQ(day.Date, EncodeDate(2026, 12, 11));
    EXPECT_EQ(ReadDayFile(dir.file("gone/090305.ziv"), day, cfg), TDayFileRead::Missing);

    // A folder in the file's place cannot be read: that is not the same as no file.
    std::filesystem::create_directory(dir.file("090306.ziv"));
    EXPECT_EQ(ReadDayFile(dir.file("090306.ziv"), day, cfg), TDayFileRead::ReadError);
    EXPECT_EQ(day.Date, EncodeDate(2009, 3, 6));
    EXPECT_EQ(day.LastSlot, -1);
}
