// The counting index itself: value texts, replacing and inserting records, the export's
// held-back newest record, the cap of the index, and the sorted output lists.
#include "ace_index.h"
#include "avelon_index.h"
#include "counting_index.h"
#include "testutil.h"
#include "textfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class CountingIndexTest : public ::testing::Test {
protected:
    std::string IndexText() const { return testutil::readFile(dir.file("index/counting_index.txt")); }
    testutil::TempDir dir;
};

} // namespace

TEST_F(CountingIndexTest, ValuesOfEveryKindAndTheirTexts)
{
    TAvelonIndex index(dir.file("index"), "");
    EXPECT_EQ(index.FileName, dir.file("index") + "/counting_index.txt");
    EXPECT_TRUE(fs::is_directory(dir.file("index")));
    // Opened to the suite's group, as the other accounts of the shop use it too.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("index").c_str(), &st), 0);
    EXPECT_TRUE((st.st_mode & S_IWGRP) && (st.st_mode & S_ISGID)) << std::oct << st.st_mode;

    index.Add({TIndexValue(12), TIndexValue(std::int64_t{5000000000}), TIndexValue(true), TIndexValue(false),
               TIndexValue('x'), TIndexValue(2.5), TIndexValue(std::string("abc")),
               TIndexValue(TIndexClassName{"TAceIndex"})},
              EncodeDateTime(2026, 12, 10, 9, 15));
    ASSERT_EQ(index.Lines.size(), 1u);
    EXPECT_EQ(index.Lines[0], "2026/12/10 09:15:00\t*\t12\t5000000000\t-1\t0\tx\t2.5\tabc\tTAceIndex");

    try {
        index.Add({TIndexValue(1), TIndexValue()}, EncodeDateTime(2026, 12, 10, 9, 30));
        FAIL() << "an unsupported value was accepted";
    } catch (const ECountingIndexError& e) {
        EXPECT_STREQ(e.what(), "TcountingIndex.Add : wrong field type");
    }
    EXPECT_EQ(index.Lines.size(), 1u);
}

TEST_F(CountingIndexTest, AddKeepsOrderReplacesChangedAndKeepsUnchangedMarks)
{
    TAceIndex index(dir.file("index"), "");
    testutil::writeFile(index.FileName, "2026/12/10 09:00:00\t-\t5\r\n"
                                        "2026/12/10 11:00:00\t-\t7\r\n");
    index.Load();
    index.Add({TIndexValue(7)}, EncodeDateTime(2026, 12, 10, 11, 0));  // unchanged: stays exported
    index.Add({TIndexValue(6)}, EncodeDateTime(2026, 12, 10, 9, 0));   // changed: pending again
    index.Add({TIndexValue(3)}, EncodeDateTime(2026, 12, 10, 10, 0));  // new: in its place
    index.Add({TIndexValue(1)}, EncodeDateTime(2026, 12, 10, 0, 0));   // midnight: the date alone
    int at = -1;
    EXPECT_TRUE(index.Find("2026/12/10 10:00:00", at));
    EXPECT_EQ(at, 2);
    EXPECT_FALSE(index.Find("2026/12/10 10:30:00", at));
    EXPECT_EQ(at, 3);
    index.Save();
    EXPECT_TRUE(index.Lines.empty());
    EXPECT_EQ(IndexText(), "2026/12/10\t*\t1\r\n"
                           "2026/12/10 09:00:00\t*\t6\r\n"
                           "2026/12/10 10:00:00\t*\t3\r\n"
                           "2026/12/10 11:00:00\t-\t7\r\n");

    // A custom index name beside it.
    TAceIndex named(dir.file("index"), "other.txt");
    EXPECT_EQ(named.FileName, dir.file("index") + "/other.txt");
    named.Load();
    EXPECT_TRUE(named.Lines.empty());
}

TEST_F(CountingIndexTest, NewestPendingRecordWaitsForTheDelay)
{
    // ALVEON holds back 15 seconds, ACE 60: the last line goes out only once the current time
    // has reached its time plus the delay.
    struct Case {
        bool Ace;
        TDateTime Now;
        bool Written;
    };
    const TDateTime t = EncodeDateTime(2026, 12, 10, 10, 0);
    const Case cases[] = {
        {false, t, false},
        {false, EncodeDateTime(2026, 12, 10, 10, 0, 14), false},
        {false, EncodeDateTime(2026, 12, 10, 10, 0, 15), true},
        {true, EncodeDateTime(2026, 12, 10, 10, 0, 59), false},
        {true, EncodeDateTime(2026, 12, 10, 10, 1, 0), true},
        {true, EncodeDateTime(2026, 12, 10, 10, 15), true},
    };
    for (const Case& c : cases) {
        testutil::TempDir d;
        std::unique_ptr<TCountingIndex> index;
        if (c.Ace)
            index = std::make_unique<TAceIndex>(d.file("index"), "");
        else
            index = std::make_unique<TAvelonIndex>(d.file("index"), "");
        index->Add({TIndexValue(4)}, t);
        index->Save();
        index->Export(d.file("out.txt"), c.Now);
        const std::string out = testutil::readFile(d.file("out.txt"));
        const std::string expected = c.Ace ? "10/12/2026\t10\t4\r\n" : "00001;10/12/2026;10:00;00004;00001\r\n";
        EXPECT_EQ(out, c.Written ? expected : "") << (c.Ace ? "ACE " : "ALVEON ") << c.Now;
        EXPECT_EQ(testutil::readFile(d.file("index/counting_index.txt")),
                  std::string("2026/12/10 10:00:00\t") + (c.Written ? "-" : "*") + "\t4\r\n");
    }
}

TEST_F(CountingIndexTest, OutputLinesWithoutAUsableValue)
{
    TAvelonIndex alveon(dir.file("index"), "");
    testutil::writeFile(alveon.FileName, "2026/12/10 09:00:00\t*\r\n"
                                         "2026/12/10 09:15:00\t*\tabc\t7\r\n"
                                         "2026/12/10 09:30:00\t*\t-3\r\n"
                                         "2026/12/10 09:45:00\t-\t1\r\n");
    alveon.Export(dir.file("alveon.txt"), EncodeDateTime(2026, 12, 10, 9, 45));
    EXPECT_EQ(testutil::readFile(dir.file("alveon.txt")), "00001;10/12/2026;09:00;00000;00001\r\n"
                                                         "00001;10/12/2026;09:15;00000;00001\r\n"
                                                         "00001;10/12/2026;09:30;-00003;00001\r\n");

    TAceIndex ace(dir.file("index"), "ace.txt");
    testutil::writeFile(ace.FileName, "2026/12/10 09:00:00\t*\r\n"
                                      "2026/12/10 10:00:00\t*\t\t5\r\n"
                                      "2026/12/10 11:00:00\t-\t1\r\n");
    ace.Export(dir.file("ace.out"), EncodeDateTime(2026, 12, 10, 12, 0));
    // No value, or an empty first value (values stop at the first empty one).
    EXPECT_EQ(testutil::readFile(dir.file("ace.out")), "10/12/2026\t09\t\r\n"
                                                       "10/12/2026\t10\t\r\n");
    EXPECT_EQ(testutil::readFile(ace.FileName), "2026/12/10 09:00:00\t-\r\n"
                                                "2026/12/10 10:00:00\t-\r\n"
                                                "2026/12/10 11:00:00\t-\t1\r\n");
}

TEST_F(CountingIndexTest, IndexKeepsTheNewest1024Lines)
{
    std::string text;
    for (int i = 0; i < 1100; ++i) {
        char line[64];
        const TDateTime t = IncMinute(EncodeDateTime(2026, 1, 1, 0, 15), 15 * i);
        const DateParts d = DecodeDate(t);
        const TimeParts h = DecodeTime(t);
        std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:00\t-\t%d\r\n", d.Year, d.Month, d.Day, h.Hour,
                      h.Minute, i);
        text += line;
    }
    TAvelonIndex index(dir.file("index"), "");
    testutil::writeFile(index.FileName, text);
    index.Export(dir.file("out.txt"), EncodeDateTime(2026, 12, 10, 0, 0));
    const std::vector<std::string> lines = SplitLines(IndexText());
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front().substr(lines.front().rfind('\t') + 1), "76");
    EXPECT_EQ(lines.back().substr(lines.back().rfind('\t') + 1), "1099");
    EXPECT_EQ(testutil::readFile(dir.file("out.txt")), "");
}

TEST_F(CountingIndexTest, OutputListsFindLinesByTheirTime)
{
    TAceOutputList ace;
    EXPECT_EQ(ace.LineKey("10/12/2026\t09\t11"), "2026121009");
    ace.Lines = {"09/12/2026\t23\t1", "10/12/2026\t09\t2", "10/12/2026\t10\t3", "01/01/2027\t00\t4"};
    int at = -1;
    EXPECT_TRUE(ace.Find("10/12/2026\t09\t99", at));
    EXPECT_EQ(at, 1);
    EXPECT_FALSE(ace.Find("10/12/2026\t11\t5", at));
    EXPECT_EQ(at, 3);

    TAvelonOutputList alveon;
    EXPECT_EQ(alveon.LineKey("00001;10/12/2026;09:15;00005;00001"), "000012026121009:15");
    alveon.Lines = {"00001;10/12/2026;09:00;00005;00001", "00001;10/12/2026;09:30;00001;00001"};
    EXPECT_FALSE(alveon.Find("00001;10/12/2026;09:15;00007;00001", at));
    EXPECT_EQ(at, 1);
    // Short lines take what is there.
    EXPECT_EQ(alveon.LineKey("0001"), "0001");
}

TEST_F(CountingIndexTest, OutputFileOutOfOrderMayGetASecondLineForOneTime)
{
    // The binary search relies on the file being sorted; a file put out of order by hand can
    // hide the line of 10:00, and the export then adds another one.
    testutil::writeFile(dir.file("statcpt.txt"), "00001;10/12/2026;10:00;00001;00001\r\n"
                                                  "00001;10/12/2026;08:00;00002;00001\r\n"
                                                  "00001;10/12/2026;09:00;00003;00001\r\n");
    TAvelonIndex index(dir.file("index"), "");
    testutil::writeFile(index.FileName, "2026/12/10 10:00:00\t*\t7\r\n"
                                        "2026/12/10 10:15:00\t-\t1\r\n");
    index.Export(dir.file("statcpt.txt"), EncodeDateTime(2026, 12, 10, 10, 15));
    EXPECT_EQ(testutil::readFile(dir.file("statcpt.txt")), "00001;10/12/2026;10:00;00001;00001\r\n"
                                                            "00001;10/12/2026;08:00;00002;00001\r\n"
                                                            "00001;10/12/2026;09:00;00003;00001\r\n"
                                                            "00001;10/12/2026;10:00;00007;00001\r\n");
}

// Pending hours placed in the output. In order: older than the output's lines, between them,
// equal to one of them, two records of one hour, a newer one; each line at its sorted place,
// the line of a time replaced, the newest record held back. Out of order (put so by hand):
// each hour is looked for by halves in the lines as the earlier ones left them, so the 10:00
// line is missed and a second one is added.
TEST_F(CountingIndexTest, PendingHoursGoWhereTheSearchByHalvesPutsThem)
{
    struct Case {
        const char* What;
        const char* Output;
        const char* Index;
        TDateTime Now;
        const char* ExpectedOutput;
        const char* ExpectedIndex;
    } cases[] = {
        {"in order",
         "09/12/2026\t23\t1\r\n"
         "10/12/2026\t10\t2\r\n"
         "10/12/2026\t14\t4\r\n",
         "2026/12/08 10:00:00\t*\t50\r\n"
         "2026/12/10 10:00:00\t*\t60\r\n"
         "2026/12/10 11:00:00\t*\t70\r\n"
         "2026/12/10 11:15:00\t*\t71\r\n"
         "2026/12/10 12:00:00\t-\t80\r\n"
         "2026/12/10 16:00:00\t*\t90\r\n"
         "2026/12/10 17:00:00\t*\t95\r\n",
         EncodeDateTime(2026, 12, 10, 17, 0, 30),
         "08/12/2026\t10\t50\r\n"
         "09/12/2026\t23\t1\r\n"
         "10/12/2026\t10\t60\r\n"
         "10/12/2026\t11\t71\r\n"
         "10/12/2026\t14\t4\r\n"
         "10/12/2026\t16\t90\r\n",
         "2026/12/08 10:00:00\t-\t50\r\n"
         "2026/12/10 10:00:00\t-\t60\r\n"
         "2026/12/10 11:00:00\t-\t70\r\n"
         "2026/12/10 11:15:00\t-\t71\r\n"
         "2026/12/10 12:00:00\t-\t80\r\n"
         "2026/12/10 16:00:00\t-\t90\r\n"
         "2026/12/10 17:00:00\t*\t95\r\n"},
        {"out of order",
         "10/12/2026\t14\t4\r\n"
         "10/12/2026\t09\t1\r\n"
         "10/12/2026\t12\t2\r\n"
         "10/12/2026\t10\t3\r\n",
         "2026/12/10 09:00:00\t*\t7\r\n"
         "2026/12/10 10:00:00\t*\t5\r\n"
         "2026/12/10 11:00:00\t*\t6\r\n"
         "2026/12/10 15:00:00\t*\t8\r\n",
         EncodeDateTime(2026, 12, 10, 16, 0),
         "10/12/2026\t14\t4\r\n"
         "10/12/2026\t09\t7\r\n"
         "10/12/2026\t10\t5\r\n"
         "10/12/2026\t11\t6\r\n"
         "10/12/2026\t12\t2\r\n"
         "10/12/2026\t10\t3\r\n"
         "10/12/2026\t15\t8\r\n",
         "2026/12/10 09:00:00\t-\t7\r\n"
         "2026/12/10 10:00:00\t-\t5\r\n"
         "2026/12/10 11:00:00\t-\t6\r\n"
         "2026/12/10 15:00:00\t-\t8\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::TempDir d;
        testutil::writeFile(d.file("COMPTAGE.TXT"), c.Output);
        TAceIndex index(d.file("index"), "");
        testutil::writeFile(index.FileName, c.Index);
        index.Export(d.file("COMPTAGE.TXT"), c.Now);
        EXPECT_EQ(testutil::readFile(d.file("COMPTAGE.TXT")), c.ExpectedOutput);
        EXPECT_EQ(testutil::readFile(index.FileName), c.ExpectedIndex);
    }
}

// Lines placed all at once land where placing them one by one (a search by halves, then the
// line replaced or inserted) puts them: lists in order with one line per time, in order with
// times twice (the halving meets either line of a time), out of order; new lines of one time
// several times.
TEST_F(CountingIndexTest, PlacingManyLinesIsPlacingThemOneByOne)
{
    std::mt19937 random(35);
    auto line = [&](int Hour, int Value) {
        char text[32];
        std::snprintf(text, sizeof text, "10/12/2026\t%02d\t%d", Hour, Value);
        return std::string(text);
    };
    for (int round = 0; round < 300; ++round) {
        TAceOutputList list;
        const int size = static_cast<int>(random() % 12);
        for (int i = 0; i < size; ++i)
            list.Lines.push_back(line(static_cast<int>(random() % 16), i));
        const auto byKey = [&](const std::string& a, const std::string& b) { return list.LineKey(a) < list.LineKey(b); };
        if (round % 3 != 0)
            std::stable_sort(list.Lines.begin(), list.Lines.end(), byKey);
        if (round % 3 == 2)
            list.Lines.erase(std::unique(list.Lines.begin(), list.Lines.end(),
                                         [&](const std::string& a, const std::string& b) { return !byKey(a, b); }),
                             list.Lines.end());
        std::vector<std::string> added;
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i)
            added.push_back(line(static_cast<int>(random() % 16), 100 + i));

        TAceOutputList oneByOne;
        oneByOne.Lines = list.Lines;
        for (const std::string& l : added) {
            int at = 0;
            if (oneByOne.Find(l, at))
                oneByOne.Lines[static_cast<size_t>(at)] = l;
            else
                oneByOne.Lines.insert(oneByOne.Lines.begin() + at, l);
        }
        list.Place(added);
        ASSERT_EQ(list.Lines, oneByOne.Lines) << "round " << round;
    }
}

TEST_F(CountingIndexTest, ErrorsEmptyTheListsAndLeaveFilesAsTheyWere)
{
    TAvelonIndex index(dir.file("index"), "");
    const std::string indexText = "2026/12/10 09:00:00\t*\t2\r\n"
                                  "31/31/2026\t*\t3\r\n"
                                  "2026/12/10 10:00:00\t-\t4\r\n";
    testutil::writeFile(index.FileName, indexText);
    testutil::writeFile(dir.file("out.txt"), "old\r\n");
    EXPECT_THROW(index.Export(dir.file("out.txt"), EncodeDateTime(2026, 12, 10, 12, 0)), ECountingIndexError);
    EXPECT_TRUE(index.Lines.empty());
    EXPECT_TRUE(index.OutputList->Lines.empty());
    EXPECT_EQ(IndexText(), indexText);
    EXPECT_EQ(testutil::readFile(dir.file("out.txt")), "old\r\n");

    // A folder that cannot be made.
    testutil::writeFile(dir.file("file"), "");
    EXPECT_THROW(TAceIndex(dir.file("file/index"), ""), ECountingIndexError);
}
