/*
 * Tests the string and text-file helpers: strict integer parsing, ASCII case-insensitive
 * comparison, trim and split, and case-insensitive deduplication. They also cover
 * locale-independent number formatting, CRLF/LF line handling, and an atomic file write. The write
 * is checked to replace the target whole or leave it untouched, including under a file-size limit
 * and when denied as the nobody account.
 */
#include "strutil.h"
#include "textfile.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(StrictInt, OnlyWholeDecimalFieldsRead)
{
    // Leading zeros and a single sign are accepted. Spaces, a lone sign, hex, exponents and
    // doubled signs are rejected. 2147483648, one past INT32_MAX, is refused while INT32_MIN is
    // accepted.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"5", true, 5},     {"-12", true, -12},   {"+7", true, 7},       {"0042", true, 42},
        {"5Y", false, 0},   {" 5", false, 0},     {"5 ", false, 0},      {"", false, 0},
        {"-", false, 0},    {"+", false, 0},      {"0x10", false, 0},    {"1e3", false, 0},
        {"+-5", false, 0},  {"-+5", false, 0},    {"--5", false, 0},     {"-2147483648", true, INT32_MIN},
        {"2147483647", true, 2147483647},         {"2147483648", false, 0},
    };
    for (const auto& c : cases) {
        // Seeding v with -999 exposes a parse that reports success without writing. The value is
        // only compared when the parse should succeed.
        int v = -999;
        EXPECT_EQ(TryStrToIntStrict(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // StrToIntDef rejects what the strict parse rejects, so "5Y" yields the default, not 5.
    EXPECT_EQ(StrToIntDef("5Y", -1), -1);
}

TEST(StrUtil, CaseBlindComparisonAndTrim)
{
    EXPECT_TRUE(SameText("\\SOFTWARE\\Tarnwell", "\\Software\\TARNWELL"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    EXPECT_EQ(UpperCase("com1"), "COM1");
    // Adjacent separators keep an empty field, so "a||b" gives three parts.
    EXPECT_EQ(SplitString("a||b", '|'), (std::vector<std::string>{"a", "", "b"}));
}

TEST(StrUtil, FirstOfEachTextKeepsTheFirstSpellingInOrder)
{
    using Views = std::vector<std::string_view>;
    using Positions = std::vector<std::size_t>;
    EXPECT_EQ(FirstOfEachText(Views{}), Positions{});
    // Tracing the input: "Door" is at 0, "DOOR2" at 2 and "" at 3. The entries "door", "DOOR",
    // "Door2" and the second "" repeat earlier texts and are skipped. "ÉTÉ" at 7, "été" at 8 and
    // "é" at 9 all count as distinct.
    EXPECT_EQ(FirstOfEachText(Views{"Door", "door", "DOOR2", "", "DOOR", "Door2", "", "ÉTÉ", "été", "é"}),
              (Positions{0, 2, 3, 7, 8, 9})); // bytes above 127 are not folded
    // Thousands of copies of a few names, in every case: each name once.
    std::vector<std::string> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(i % 3 == 0 ? "Device1" : i % 3 == 1 ? "DEVICE1" : (i % 2 ? "notes" : "Notes"));
    many.push_back("Device12");
    EXPECT_EQ(FirstOfEachText(Views(many.begin(), many.end())), (Positions{0, 2, 20000}));
}

TEST(StrUtil, NumbersForFilesIgnoreLocale)
{
    EXPECT_EQ(FormatFixed(1.5, 2), "1.50");
    // 2.5 is exact in binary, so this is a true tie and it rounds to the even 2.
    EXPECT_EQ(FormatFixed(2.5, 0), "2"); // ties to even, as printf rounds
    double v;
    ASSERT_TRUE(TryStrToFloatFixed("0.75", v));
    EXPECT_EQ(v, 0.75);
    // A comma is never taken as the decimal mark, whatever the locale. A doubled sign fails as it
    // does for integers.
    EXPECT_FALSE(TryStrToFloatFixed("0,75", v));
    EXPECT_FALSE(TryStrToFloatFixed("+-0.75", v));
    ASSERT_TRUE(TryStrToFloatFixed("-0.75", v));
    EXPECT_EQ(v, -0.75);
    // Digits are grouped in threes from the right, the sign stays in front, and three digits get
    // no separator.
    EXPECT_EQ(FormatThousands(1234567, ' '), "1 234 567");
    EXPECT_EQ(FormatThousands(-1000, ','), "-1,000");
    EXPECT_EQ(FormatThousands(999, ','), "999");
}

TEST(TextFile, LinesAcceptCrLfAndLf)
{
    // Only \n ends a line, and a \r just before it is dropped. A lone \r stays inside the line,
    // and a final line end adds no empty last line.
    EXPECT_EQ(SplitLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitLines("a\rb\n"), (std::vector<std::string>{"a\rb"}));
    // Every line is terminated with CRLF, the last one included.
    EXPECT_EQ(JoinLinesCRLF({"x", "y"}), "x\r\ny\r\n");
}

TEST(TextFile, AtomicWriteReplacesWholeOrNothing)
{
    testutil::TempDir dir;
    const std::string path = dir.file("day.ziv");
    testutil::writeFile(path, "old");
    ASSERT_TRUE(WriteFileAtomic(path, "new contents"));
    EXPECT_EQ(testutil::readFile(path), "new contents");
    // Neither the temporary file nor the lock file stays behind.
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"day.ziv"});

    // A write that fails half-way (a full disk) leaves the old file as it was, and no
    // temporary file.
    {
        // Inside this scope, writing past four bytes fails with EFBIG, and "lost contents" is
        // longer than that.
        testutil::FileSizeLimit full(4);
        ASSERT_FALSE(WriteFileAtomic(path, "lost contents"));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(testutil::readFile(path), "new contents");
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"day.ziv"});
}

TEST(TextFile, AtomicWriteFailsInReadOnlyFolderWithoutRoot)
{
    // Root ignores folder permissions: drop to nobody in a child to prove the denial.
    testutil::TempDir dir;
    const std::string path = dir.file("f.txt");
    testutil::writeFile(path, "keep");
    ::chmod(dir.str().c_str(), 0555);
    ::chmod(path.c_str(), 0644);
    // The child runs as nobody because root would ignore the 0555 folder. It returns 1 only if the
    // write succeeds.
    EXPECT_EQ(testutil::RunAsNobody([&] { return WriteFileAtomic(path, "changed") ? 1 : 0; }), 0);
    EXPECT_EQ(testutil::readFile(path), "keep");
}
