// The staging index of pending records and its CYLANDE slots: sorted time texts, pending and
// sent marks, flags held back, the cap, malformed lines, and the export into the target file.
#include "dropprivileges.h"
#include "index_cylande.h"
#include "testutil.h"
#include "usersettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds a December 2026 date-time from a day, hour and minute, so every test record falls in the
// same month and seconds are always zero.
TDateTime At(int Day, int Hour, int Minute)
{
    return EncodeDateTime(2026, 12, Day, Hour, Minute);
}

// Turns integers into the decimal field texts that AddRecord takes. The export tests read them in
// groups of three: a door number, then two counts.
std::vector<std::string> Triples(std::initializer_list<int> Values)
{
    std::vector<std::string> out;
    for (int v : Values)
        out.push_back(std::to_string(v));
    return out;
}

class CylandeIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the names are set here. The staging folder is created by the TIndexCylande
        // constructor, as the first test shows for TIndexBase.
        staging = dir.file("CYLANDE");
        target = dir.file("out/COMPTAGE.TXT");
        // The target's folder must exist before an export, because nothing in these tests creates
        // it.
        fs::create_directory(dir.path() / "out");
    }
    // The index of the CYLANDE staging folder is the file index_cylande.txt inside it.
    std::string IndexText() const { return testutil::readFile(staging + "/index_cylande.txt"); }
    std::string TargetText() const { return testutil::readFile(target); }
    // Writes records into a fresh index and saves it.
    void Store(const std::function<void(TIndexCylande&)>& Body)
    {
        // Load comes before Body so that lines saved earlier are merged with the new records
        // rather than replaced. Save writes them and also empties Lines.
        TIndexCylande index(staging, CylandeIndexName);
        index.Load();
        Body(index);
        index.Save();
    }

    testutil::TempDir dir;
    // Points the registry root into the temporary folder, so settings lookups never reach a
    // registry outside the test.
    testutil::ScopedEnv registry{"ZIV_REGISTRY_ROOT", dir.file("registry")};
    // The export test below shows that these settings make '.' the time separator in the target
    // lines.
    testutil::UserSettings user{testutil::DotCommaSettings()};
    std::string staging, target;
};

} // namespace

TEST_F(CylandeIndex, CreateMakesTheFolderAndNamesTheFile)
{
    // The constructor creates every missing level of the path. FileName joins the folder and
    // "index.txt" with a backslash, and a plain TIndexBase uses 15-minute slots.
    TIndexBase base(dir.file("a/b/c"), "");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    EXPECT_EQ(base.FileName, dir.file("a/b/c") + "\\index.txt");
    EXPECT_EQ(base.SlotMinutes, 15);
    // The CYLANDE index uses 30-minute slots. A SlotTime of -1 means no slot has been chosen yet.
    TIndexCylande cyl(staging, CylandeIndexName);
    EXPECT_EQ(cyl.SlotMinutes, 30);
    EXPECT_EQ(cyl.SlotTime, -1);

    // A file where the folder should be: a clear error.
    testutil::writeFile(dir.file("file"), "x");
    EXPECT_THROW(TIndexCylande(dir.file("file"), CylandeIndexName), EIndexError);
}

TEST_F(CylandeIndex, TimeTextsSortInTimeOrderMidnightFirst)
{
    TIndexCylande index(staging, CylandeIndexName);
    // Midnight drops the time part. Because "2026/12/11" is a prefix of "2026/12/11 00:15:00", it
    // sorts before every other time of that day, so a plain text sort also sorts by time.
    EXPECT_EQ(index.TimeText(At(11, 10, 15)), "2026/12/11 10:15:00");
    EXPECT_EQ(index.TimeText(At(11, 0, 0)), "2026/12/11");
    index.AddRecord(Triples({1, 2, 3}), false, At(11, 0, 15));
    index.AddRecord(Triples({1, 9, 9}), false, At(12, 0, 0));
    index.AddRecord(Triples({1, 5, 5}), false, At(11, 0, 0));
    index.AddRecord(Triples({1, 7, 7}), true, At(10, 23, 45));
    index.Save();
    // Each line holds the sent mark, the flag mark, the time text and the fields, separated by
    // TABs and ended by CR LF. The lines are sorted by time text whatever the order of the
    // AddRecord calls.
    EXPECT_EQ(IndexText(), "-\t*\t2026/12/10 23:45:00\t1\t7\t7\r\n"
                           "-\t-\t2026/12/11\t1\t5\t5\r\n"
                           "-\t-\t2026/12/11 00:15:00\t1\t2\t3\r\n"
                           "-\t-\t2026/12/12\t1\t9\t9\r\n");
    // Save empties Lines, so the object must be loaded again before it is used further.
    EXPECT_TRUE(index.Lines.empty());

    // Read back, every time is found again.
    index.Load();
    ASSERT_EQ(index.Lines.size(), 4u);
    int i = -1;
    // On a hit, FindTime sets the index of the matching line.
    EXPECT_TRUE(index.FindTime("2026/12/11", i));
    EXPECT_EQ(i, 1);
    // On a miss, FindTime gives the position where the time would be inserted: 00:30 sorts after
    // "00:15:00" (index 2) and before "2026/12/12" (index 3), so i becomes 3.
    EXPECT_FALSE(index.FindTime("2026/12/11 00:30:00", i));
    EXPECT_EQ(i, 3);
}

TEST_F(CylandeIndex, UnchangedRecordStaysSentChangedOneTurnsPending)
{
    Store([](TIndexCylande& index) {
        index.AddRecord(Triples({1, 4, 2}), false, At(11, 10, 0));
        index.AddRecord(Triples({1, 3, 3}), false, At(11, 10, 15));
        index.MarkSent(At(11, 10, 0));
        index.MarkSent(At(11, 10, 15));
        index.MarkSent(At(11, 11, 0)); // no such line: nothing happens
    });
    EXPECT_EQ(IndexText(), "*\t-\t2026/12/11 10:00:00\t1\t4\t2\r\n"
                           "*\t-\t2026/12/11 10:15:00\t1\t3\t3\r\n");
    Store([](TIndexCylande& index) {
        // A record whose fields and flag equal the stored line keeps its sent mark. Any changed
        // field makes the line pending again.
        index.AddRecord(Triples({1, 4, 2}), false, At(11, 10, 0));  // the same
        index.AddRecord(Triples({1, 3, 4}), false, At(11, 10, 15)); // one count changed
    });
    EXPECT_EQ(IndexText(), "*\t-\t2026/12/11 10:00:00\t1\t4\t2\r\n"
                           "-\t-\t2026/12/11 10:15:00\t1\t3\t4\r\n");
    Store([](TIndexCylande& index) {
        // A change of the flag alone also clears the sent mark.
        index.AddRecord(Triples({1, 4, 2}), true, At(11, 10, 0)); // only the flag changed
    });
    EXPECT_EQ(IndexText(), "-\t*\t2026/12/11 10:00:00\t1\t4\t2\r\n"
                           "-\t-\t2026/12/11 10:15:00\t1\t3\t4\r\n");
}

TEST_F(CylandeIndex, LoadDropsMalformedLinesAndKeepsOnlyTheNewestFlag)
{
    fs::create_directories(staging);
    // Of the nine lines, four survive. A released flag turns only the second mark to '-' and
    // leaves the sent mark as it was, so "*\t*" becomes "*\t-".
    testutil::writeFile(staging + "/index_cylande.txt",
                        "-\t*\t2026/12/11 09:00:00\t1\t1\t1\r\n"  // older flag: released
                        "-\t-\t2026/12/11 09:15:00\r\n"            // two TABs only
                        "x\t-\t2026/12/11 09:30:00\t1\t1\t1\r\n"  // bad sent mark
                        "-\t+\t2026/12/11 09:45:00\t1\t1\t1\r\n"  // bad flag mark
                        "-\t-\tyesterday\t1\t1\t1\r\n"            // unreadable time
                        "*\t*\t2026/12/11 10:00:00\t1\t2\t2\r\n"  // older flag: released
                        "\r\n"
                        "-\t-\t2026/12/11 10:15:00\t1\t3\t3\n"    // LF alone reads too
                        "-\t*\t2026/12/11 10:30:00\t1\t4\t4\r\n"); // newest flag: kept
    // An empty body just loads and saves, so the file shows exactly what Load kept.
    Store([](TIndexCylande&) {});
    EXPECT_EQ(IndexText(), "-\t-\t2026/12/11 09:00:00\t1\t1\t1\r\n"
                           "*\t-\t2026/12/11 10:00:00\t1\t2\t2\r\n"
                           "-\t-\t2026/12/11 10:15:00\t1\t3\t3\r\n"
                           "-\t*\t2026/12/11 10:30:00\t1\t4\t4\r\n");
}

// An empty line after each record, and the newest flagged line unreadable: that line is
// dropped and does not keep the flag; the newest readable flagged line does.
TEST_F(CylandeIndex, LoadDropsEmptyAndBadLinesBeforeTheNewestFlagIsChosen)
{
    fs::create_directories(staging);
    // Load drops the empty lines, the zero date-time and the unreadable "later" line before it
    // picks a flag. So 09:15 is the newest flagged line left: it keeps its flag, while 09:00 loses
    // it.
    testutil::writeFile(staging + "/index_cylande.txt",
                        "-\t*\t2026/12/11 09:00:00\t1\t1\t1\r\n\r\n"
                        "*\t*\t2026/12/11 09:15:00\t1\t2\t2\r\n\r\n"
                        "-\t-\t1899/12/30\t1\t9\t9\r\n\r\n" // the zero date-time
                        "-\t-\t2026/12/12\t1\t3\t3\r\n\r\n"
                        "-\t*\tlater\t1\t4\t4\r\n\r\n"
                        "\t\t\t\r\n");
    Store([](TIndexCylande&) {});
    EXPECT_EQ(IndexText(), "-\t-\t2026/12/11 09:00:00\t1\t1\t1\r\n"
                           "*\t*\t2026/12/11 09:15:00\t1\t2\t2\r\n"
                           "-\t-\t2026/12/12\t1\t3\t3\r\n");
}

TEST_F(CylandeIndex, SaveKeepsTheNewest1024Lines)
{
    Store([](TIndexCylande& index) {
        // Quarter hours from 1 December 00:00. Record q=1029 lies 15435 minutes later, which is 10
        // days 17 h 15 min, or 11 December 17:15.
        for (int q = 0; q < 1030; ++q)
            index.AddRecord(Triples({1, q, q}), false, IncMinute(At(1, 0, 0), 15 * q));
    });
    TIndexCylande index(staging, CylandeIndexName);
    index.Load();
    // Save keeps 1024 of the 1030 lines. It drops q=0..5, so the oldest line kept is q=6, at
    // 01:30.
    ASSERT_EQ(index.Lines.size(), 1024u);
    // The six oldest quarter hours of 1 December are gone.
    EXPECT_EQ(index.Lines.front(), "-\t-\t2026/12/01 01:30:00\t1\t6\t6");
    EXPECT_EQ(index.Lines.back(), "-\t-\t2026/12/11 17:15:00\t1\t1029\t1029");
}

TEST_F(CylandeIndex, ExportSumsHalfHourSlotsAndMarksThemSent)
{
    Store([](TIndexCylande& index) {
        // 10:00 and 10:15 fall in the 10:00 half hour, and 10:45 falls in 10:30. Each group of
        // three fields is summed in its own slot.
        index.AddRecord(Triples({1, 4, 2, 3, 1, 1}), false, At(11, 10, 0));
        index.AddRecord(Triples({1, 3, 3, 3, 0, 2}), false, At(11, 10, 15));
        index.AddRecord(Triples({1, 5, 6, 3, 7, 8}), false, At(11, 10, 45));
    });
    testutil::writeFile(target, "10122026;17.30;1;1;1\r\n");
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    // The hh:nn of the line takes the user's time separator ('.' here).
    EXPECT_EQ(TargetText(), "10122026;17.30;1;1;1\r\n"
                            "11122026;10.00;1;7;5\r\n"
                            "11122026;10.00;3;1;3\r\n"
                            "11122026;10.30;1;5;6\r\n"
                            "11122026;10.30;3;7;8\r\n");
    // After a successful export, every record that was written is marked sent.
    EXPECT_EQ(IndexText(), "*\t-\t2026/12/11 10:00:00\t1\t4\t2\t3\t1\t1\r\n"
                           "*\t-\t2026/12/11 10:15:00\t1\t3\t3\t3\t0\t2\r\n"
                           "*\t-\t2026/12/11 10:45:00\t1\t5\t6\t3\t7\t8\r\n");

    // Nothing pending: the target is written again as it was.
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "10122026;17.30;1;1;1\r\n"
                            "11122026;10.00;1;7;5\r\n"
                            "11122026;10.00;3;1;3\r\n"
                            "11122026;10.30;1;5;6\r\n"
                            "11122026;10.30;3;7;8\r\n");
}

TEST_F(CylandeIndex, ExportWithNothingPendingCreatesAnEmptyTarget)
{
    // With no index and no target, the export still writes both files, empty.
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "");
    EXPECT_EQ(IndexText(), "");
}

TEST_F(CylandeIndex, FlaggedRecordHoldsItsSlotUntilANewerFlagReleasesIt)
{
    Store([](TIndexCylande& index) {
        index.AddRecord(Triples({2, 1, 1}), false, At(11, 10, 0));
        // The flagged 10:15 record holds the whole 10:00 slot, including the unflagged 10:00
        // record. Neither is exported, and both stay pending.
        index.AddRecord(Triples({2, 2, 2}), true, At(11, 10, 15));
        index.AddRecord(Triples({2, 3, 3}), false, At(11, 10, 30));
        index.AddRecord(Triples({2, 4, 4}), false, At(11, 11, 0));
    });
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "11122026;10.30;2;3;3\r\n"
                            "11122026;11.00;2;4;4\r\n");
    EXPECT_EQ(IndexText(), "-\t-\t2026/12/11 10:00:00\t2\t1\t1\r\n"
                           "-\t*\t2026/12/11 10:15:00\t2\t2\t2\r\n"
                           "*\t-\t2026/12/11 10:30:00\t2\t3\t3\r\n"
                           "*\t-\t2026/12/11 11:00:00\t2\t4\t4\r\n");

    // Still held at the next export.
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "11122026;10.30;2;3;3\r\n"
                            "11122026;11.00;2;4;4\r\n");

    // A newer flagged record releases the older flag at the next load.
    Store([](TIndexCylande& index) { index.AddRecord(Triples({2, 5, 5}), true, At(11, 12, 0)); });
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "11122026;10.30;2;3;3\r\n"
                            "11122026;11.00;2;4;4\r\n"
                            "11122026;10.00;2;3;3\r\n");
    EXPECT_EQ(IndexText(), "*\t-\t2026/12/11 10:00:00\t2\t1\t1\r\n"
                           "*\t-\t2026/12/11 10:15:00\t2\t2\t2\r\n"
                           "*\t-\t2026/12/11 10:30:00\t2\t3\t3\r\n"
                           "*\t-\t2026/12/11 11:00:00\t2\t4\t4\r\n"
                           "-\t*\t2026/12/11 12:00:00\t2\t5\t5\r\n");
}

TEST_F(CylandeIndex, ARecordChangedAfterItsSlotWasSentSendsTheWholeSlotAgain)
{
    Store([](TIndexCylande& index) {
        index.AddRecord(Triples({1, 4, 2}), false, At(11, 10, 0));
        index.AddRecord(Triples({1, 3, 3}), false, At(11, 10, 15));
    });
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    // Changing 10:15 to 5 and 3 makes it pending again, so the 10:00 slot is sent once more with
    // 4+5=9 and 2+3=5. The earlier target line stays.
    Store([](TIndexCylande& index) { index.AddRecord(Triples({1, 5, 3}), false, At(11, 10, 15)); });
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    // The newer line of the slot carries the sums of the whole slot, not the changed record alone.
    EXPECT_EQ(TargetText(), "11122026;10.00;1;7;5\r\n"
                            "11122026;10.00;1;9;5\r\n");
}

TEST_F(CylandeIndex, FieldsThatAreNoNumbersCountZeroAndShortRecordsLengthenTheSlot)
{
    fs::create_directories(staging);
    // The 10:00 record has "x" as a count. The 10:15 record has two groups of three, one more than
    // the first record. The 10:30 record has an empty field inside its second group.
    testutil::writeFile(staging + "/index_cylande.txt", "-\t-\t2026/12/11 10:00:00\t1\tx\t2\r\n"
                                                        "-\t-\t2026/12/11 10:15:00\t1\t3\t3\t2\t4\t4\r\n"
                                                        "-\t-\t2026/12/11 10:30:00\t1\t1\t1\t\t9\t9\r\n");
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    // Door numbers of a slot are those of its first record; the lengthened triple sums from
    // zero; fields after an empty one are not read.
    EXPECT_EQ(TargetText(), "11122026;10.00;1;3;5\r\n"
                            "11122026;10.00;0;4;4\r\n"
                            "11122026;10.30;1;1;1\r\n");
}

TEST_F(CylandeIndex, UnwritableTargetLeavesTheRecordsPending)
{
    Store([](TIndexCylande& index) { index.AddRecord(Triples({1, 4, 2}), false, At(11, 10, 0)); });
    testutil::writeFile(target, "old\r\n");
    const std::string before = IndexText();
    ::chmod(dir.str().c_str(), 0755);
    ::chmod((dir.path() / "out").c_str(), 0755);
    ::chmod(staging.c_str(), 0777);
    ::chmod((staging + "/index_cylande.txt").c_str(), 0644);
    // RunAsNobody returns the lambda's result, and 2 would mean the export reported success.
    // Whether it throws is not asserted; only false is expected.
    const int rc = testutil::RunAsNobody([&] { return ExportCylandeIndex(staging, target) ? 2 : 0; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TargetText(), "old\r\n");
    // A failed export leaves every record pending, so the same records go out at the next
    // successful run.
    EXPECT_EQ(IndexText(), before);

    // Once the folder can be written, the records go out.
    ASSERT_TRUE(ExportCylandeIndex(staging, target));
    EXPECT_EQ(TargetText(), "old\r\n11122026;10.00;1;4;2\r\n");
}

TEST_F(CylandeIndex, UnreadableTargetIsNotOverwritten)
{
    Store([](TIndexCylande& index) { index.AddRecord(Triples({1, 4, 2}), false, At(11, 10, 0)); });
    testutil::writeFile(target, "old\r\n");
    ::chmod(target.c_str(), 0600);
    ::chmod(dir.str().c_str(), 0755);
    ::chmod((dir.path() / "out").c_str(), 0777);
    ::chmod(staging.c_str(), 0777);
    ::chmod((staging + "/index_cylande.txt").c_str(), 0666);
    const std::string before = IndexText();
    const int rc = testutil::RunAsNobody([&] { return ExportCylandeIndex(staging, target) ? 2 : 0; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TargetText(), "old\r\n");
    EXPECT_EQ(IndexText(), before);
}
