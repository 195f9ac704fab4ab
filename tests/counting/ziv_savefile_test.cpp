#include "ziv_savefile.h"

#include "clock.h"
#include "countingstate.h"
#include "children.h"
#include "dropprivileges.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <system_error>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- Independent readers of what the saving wrote ----

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(bytes);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

struct DayFileView {
    std::vector<std::string> header, data;
    std::string raw;
};

DayFileView ViewText(const std::string& bytes)
{
    DayFileView v;
    v.raw = bytes;
    for (const auto& l : Lines(v.raw)) {
        if (l.size() > 1 && l[0] == '#')
            v.header.push_back(l);
        else if (l.size() > 1 && l.find("Magasin") == std::string::npos && l.find("CNL") == std::string::npos)
            v.data.push_back(l);
    }
    return v;
}

DayFileView View(const std::string& path)
{
    return ViewText(testutil::readFile(path));
}

std::string HeaderLine(const DayFileView& v, const std::string& prefix)
{
    for (const auto& l : v.header)
        if (l.rfind(prefix, 0) == 0)
            return l;
    return "(no " + prefix + " line)";
}

std::string Sha1Upper(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const auto& l : lines)
        bytes += l + "\r\n";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", md[i]);
        hex += buf;
    }
    return hex;
}

// Every day file and raw copy carries the SHA-1 of its own data lines.
void ExpectSigned(const std::string& path)
{
    DayFileView v = View(path);
    ASSERT_FALSE(v.data.empty()) << path;
    EXPECT_EQ(HeaderLine(v, "#S"), "#S" + Sha1Upper(v.data)) << path;
    EXPECT_EQ(v.raw.find('\n'), v.raw.find("\r\n") + 1) << path; // CR LF line ends
}

// Counts of the data line of a quarter hour; empty when there is no such line.
std::vector<int> CountsAt(const DayFileView& v, const std::string& time)
{
    for (const auto& l : v.data) {
        std::vector<std::string> f;
        std::string field;
        std::istringstream in(l);
        while (std::getline(in, field, '\t'))
            f.push_back(field);
        if (f.size() >= 3 && f[2] == time) {
            std::vector<int> counts;
            for (size_t i = 3; i < f.size(); ++i)
                counts.push_back(std::stoi(f[i]));
            return counts;
        }
    }
    return {};
}

std::vector<int> Channel(const DayFileView& v, std::initializer_list<const char*> times, int channel)
{
    std::vector<int> out;
    for (const char* t : times) {
        auto c = CountsAt(v, t);
        out.push_back(c.size() > size_t(channel) ? c[channel] : -999);
    }
    return out;
}

class SaveCounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountingState().Reset();
        data = root.file("data");
        fs::create_directory(data);
        cfg.SetDeviceType("VM4");
        cfg.Mode = 7; // no channel halved unless a test says so
        buf = std::make_unique<TVm4DownloadBuffer>();
        std::memset(buf.get(), 0, sizeof *buf);
    }
    void TearDown() override { CountingState().Reset(); }

    void Add(int y, int mo, int d, int h, int mi, int c1, int c2 = 0, int c3 = 0, int c4 = 0, int flags = 0)
    {
        buf->Records[buf->Count++] = TVm4CountRecord{mi, h, d, mo, y, {c1, c2, c3, c4}, flags};
    }
    void Clear()
    {
        std::memset(buf.get(), 0, sizeof *buf);
    }
    int Save(bool coefFlag = false, bool staffFlag = false, const std::string& folder = {})
    {
        return SaveVm4Counts(folder.empty() ? data : folder, buf.get(), &cfg, "001", &saved, coefFlag, coefs,
                             staffFlag, staff, from, to);
    }
    std::string In(const std::string& name) const { return data + "/" + name; }

    testutil::TempDir root;
    // Failed saves write their reason to "debug.txt" of the current folder: keep it here.
    testutil::ChangeDir cwd{root.path()};
    std::string data;
    // Friday 6 March 2009; the 5th was a Thursday, the 2nd a Monday.
    ScopedFixedClock clock{EncodeDateTime(2009, 3, 6, 12, 0)};
    TZivConfig cfg;
    std::vector<std::string> saved;
    std::array<double, 7> coefs{1, 1, 1, 1, 1, 1, 1};
    std::array<std::int32_t, 7> staff{};
    // No window of quarter hours to fill: only quarter hours with data are written.
    TDateTime from = EncodeTime(23, 59, 0, 0), to = EncodeTime(23, 59, 0, 0);
    std::unique_ptr<TVm4DownloadBuffer> buf;
};

constexpr std::uint32_t HalveChannel1 = 7 | (1u << 12);

} // namespace

TEST_F(SaveCounts, HalvingWithCarriedRemainders)
{
    struct Case {
        const char* what;
        std::uint32_t mode;
        int flags;
        std::array<int, 3> counts, expected;
        int remainder;
    } cases[] = {
        {"halved", HalveChannel1, 0, {3, 5, 1}, {1, 3, 0}, 1},
        {"halved, flagged records", HalveChannel1, 1, {3, 5, 1}, {1, 2, 0}, 0},
        {"halved, even counts", HalveChannel1, 0, {4, 2, 6}, {2, 1, 3}, 0},
        {"halved, one odd count", HalveChannel1, 0, {4, 1, 6}, {2, 0, 3}, 1},
        {"not halved", 7, 0, {3, 5, 1}, {3, 5, 1}, 0},
        {"only channel 2 halved", 7 | (1u << 13), 0, {3, 5, 1}, {3, 5, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingState().Reset();
        fs::remove_all(data);
        fs::create_directory(data);
        Clear();
        cfg.Mode = c.mode;
        for (int i = 0; i < 3; ++i)
            Add(2009, 3, 5, 10, 15 * i, c.counts[i], 3, 0, 0, c.flags);
        ASSERT_EQ(Save(), ZivSaveDone);
        DayFileView v = View(In("090305.ziv"));
        EXPECT_EQ(Channel(v, {"10:00", "10:15", "10:30"}, 0), std::vector<int>(c.expected.begin(), c.expected.end()));
        // Channel 2 is halved only in its own case: 3 3 3 give 1 2 1 there.
        std::vector<int> ch2 = c.mode & (1u << 13) ? std::vector<int>{1, 2, 1} : std::vector<int>{3, 3, 3};
        EXPECT_EQ(Channel(v, {"10:00", "10:15", "10:30"}, 1), ch2);
        std::array<std::int32_t, 64> rem{};
        GetReminders(rem);
        EXPECT_EQ(rem[0], c.remainder);
        ExpectSigned(In("090305.ziv"));
    }
}

TEST_F(SaveCounts, RemaindersCarryAcrossSavesAndDays)
{
    cfg.Mode = HalveChannel1;
    Add(2009, 3, 5, 10, 0, 3);
    ASSERT_EQ(Save(), ZivSaveDone); // 3 -> 1, remainder 1
    Clear();
    Add(2009, 3, 5, 10, 15, 3);
    ASSERT_EQ(Save(), ZivSaveDone); // remainder 1 + 1 reaches 2: 3 -> 2
    EXPECT_EQ(Channel(View(In("090305.ziv")), {"10:00", "10:15"}, 0), (std::vector<int>{1, 2}));

    // The carry runs on from the last quarter hour of one day into the next day's first.
    Clear();
    Add(2009, 3, 5, 23, 45, 1);
    Add(2009, 3, 6, 0, 0, 1);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090305.ziv")), "23:45").at(0), 0);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "00:00").at(0), 1);
    ExpectSigned(In("090305.ziv"));
    ExpectSigned(In("090306.ziv"));

    // Saving the same buffer again writes counts that can differ by the carried unit.
    Clear();
    Add(2009, 3, 6, 9, 0, 5);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "09:00").at(0), 2); // remainder 0 + 1
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "09:00").at(0), 3); // remainder 1 + 1
}

// A read that halves leaves a carried unit for the day; a later read of the same day that
// does not halve must save what the box counted, and keep the unit for the next halved read.
TEST_F(SaveCounts, AnUnhalvedChannelNeitherAddsNorDropsTheCarriedUnit)
{
    cfg.Mode = HalveChannel1;
    Add(2009, 3, 6, 9, 0, 5);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "09:00").at(0), 2);
    ASSERT_EQ(CountingState().ChannelReminders[0], 1);

    cfg.Mode = 7;
    Clear();
    Add(2009, 3, 6, 9, 15, 5);
    Add(2009, 3, 6, 9, 30, 1, 0, 0, 0, 1); // flagged records too
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(Channel(View(In("090306.ziv")), {"09:00", "09:15", "09:30"}, 0), (std::vector<int>{2, 5, 1}));
    EXPECT_EQ(CountingState().ChannelReminders[0], 1);

    cfg.Mode = HalveChannel1;
    Clear();
    Add(2009, 3, 6, 9, 45, 1);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "09:45").at(0), 1); // 0 and the carried unit
    EXPECT_EQ(CountingState().ChannelReminders[0], 0);
    ExpectSigned(In("090306.ziv"));
}

// The carried unit moves on only with a quarter hour that reached its day file: a save that
// fails (a full disk, a day file that cannot be replaced) leaves the carries as they were,
// and the next save carries on as if the failed one had never been tried.
TEST_F(SaveCounts, TheCarryMovesOnlyWithWhatReachedADayFile)
{
    cfg.Mode = HalveChannel1;
    const std::array<std::int32_t, 64> none{};
    auto carries = [] {
        std::array<std::int32_t, 64> c{};
        GetReminders(c);
        return c;
    };

    // The disk is full: nothing written, nothing carried.
    Add(2009, 3, 5, 10, 0, 3);
    {
        testutil::FileSizeLimit full(16);
        EXPECT_EQ(Save(), ZivSaveFailed);
    }
    EXPECT_FALSE(fs::exists(In("090305.ziv")));
    EXPECT_EQ(carries(), none);
    EXPECT_NE(LastSaveError().find("There is not enough space on the disk."), std::string::npos) << LastSaveError();
    // The next quarter hour saves as in a fresh shop: 3 gives 1, carrying 1.
    Clear();
    Add(2009, 3, 5, 10, 15, 3);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(Channel(View(In("090305.ziv")), {"10:00", "10:15"}, 0), (std::vector<int>{-999, 1}));
    EXPECT_EQ(carries()[0], 1);

    // Two days, the second one's day file cannot be replaced (its raw copy can): the first
    // day's carry stays, the second's is not taken.
    fs::create_directory(root.file("CompteursBrut"));
    Clear();
    Add(2009, 3, 4, 10, 0, 3); // 3 + the carried 1: 2, carrying 0
    Add(2009, 3, 6, 10, 0, 1); // would give 0 carrying 1
    fs::create_directories(In("090306.ziv/x"));
    EXPECT_EQ(Save(true), ZivSaveFailed);
    EXPECT_EQ(saved, std::vector<std::string>{In("090304.ziv")});
    EXPECT_EQ(CountsAt(View(In("090304.ziv")), "10:00").at(0), 2);
    EXPECT_EQ(carries(), none);
    // Saved again once the day file can be written: the same as one save that went well.
    fs::remove_all(In("090306.ziv"));
    Clear();
    Add(2009, 3, 6, 10, 0, 1);
    ASSERT_EQ(Save(true), ZivSaveDone);
    EXPECT_EQ(CountsAt(View(In("090306.ziv")), "10:00").at(0), 0);
    EXPECT_EQ(carries()[0], 1);
}

TEST_F(SaveCounts, SeveralDaysGiveSeveralFilesInRunOrder)
{
    Add(2009, 3, 3, 10, 0, 1);
    Add(2009, 3, 4, 10, 0, 2);
    Add(2009, 3, 5, 10, 0, 3);
    Add(2009, 3, 4, 11, 0, 4); // the 4th again: a new run into the same file
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(saved, (std::vector<std::string>{In("090303.ziv"), In("090304.ziv"), In("090305.ziv"),
                                               In("090304.ziv")}));
    DayFileView v4 = View(In("090304.ziv"));
    EXPECT_EQ(v4.data, (std::vector<std::string>{"001\t04/03/2009\t10:00\t 2\t 0\t 0\t 0",
                                                 "001\t04/03/2009\t11:00\t 4\t 0\t 0\t 0"}));
    EXPECT_EQ(HeaderLine(v4, "#T"), "#TVM4");
    EXPECT_EQ(HeaderLine(v4, "#K"), "#K1.000");
    EXPECT_EQ(HeaderLine(v4, "#F"), "#F0");
    for (const char* f : {"090303.ziv", "090304.ziv", "090305.ziv"})
        ExpectSigned(In(f));
    // Only the day files: nothing left over from writing them.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), {}), 3);
}

TEST_F(SaveCounts, QuarterHoursFromToAreWrittenUpToTheLastData)
{
    from = EncodeTime(8, 0, 0, 0);
    to = EncodeTime(22, 0, 0, 0);
    Add(2009, 3, 5, 7, 0, 4);
    Add(2009, 3, 5, 8, 30, 6);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(View(In("090305.ziv")).data,
              (std::vector<std::string>{"001\t05/03/2009\t07:00\t 4\t 0\t 0\t 0", "001\t05/03/2009\t08:00\t 0\t 0\t 0\t 0",
                                        "001\t05/03/2009\t08:15\t 0\t 0\t 0\t 0",
                                        "001\t05/03/2009\t08:30\t 6\t 0\t 0\t 0"}));
    ExpectSigned(In("090305.ziv"));
}

TEST_F(SaveCounts, ARereadQuarterHourIsOverwrittenNotAdded)
{
    Add(2009, 3, 5, 10, 0, 7, 1);
    Add(2009, 3, 5, 10, 15, 1, 1);
    ASSERT_EQ(Save(), ZivSaveDone);
    Clear();
    Add(2009, 3, 5, 10, 0, 4, 0);
    ASSERT_EQ(Save(), ZivSaveDone);
    DayFileView v = View(In("090305.ziv"));
    EXPECT_EQ(CountsAt(v, "10:00"), (std::vector<int>{4, 0, 0, 0}));
    EXPECT_EQ(CountsAt(v, "10:15"), (std::vector<int>{1, 1, 0, 0}));
    ExpectSigned(In("090305.ziv"));
}

TEST_F(SaveCounts, RunsAfterTodayGoToTodaysErrorFile)
{
    Add(2009, 3, 6, 10, 0, 2);
    Add(2009, 3, 7, 9, 0, 5);
    Add(2009, 3, 7, 9, 15, 6);
    Add(2009, 2, 30, 11, 0, 9); // no such date: counts as after today
    Add(2009, 3, 6, 25, 0, 8);  // no such time: the same
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(saved, std::vector<std::string>{In("090306.ziv")});
    EXPECT_FALSE(fs::exists(In("090307.ziv")));
    // Today's date with the records' times, data lines only. The invalid hour lands in the
    // last quarter hour of the day.
    EXPECT_EQ(testutil::readFile(In("20090306.err")), "001\t06/03/2009\t09:00\t 5\t 0\t 0\t 0\r\n"
                                                      "001\t06/03/2009\t09:15\t 6\t 0\t 0\t 0\r\n"
                                                      "001\t06/03/2009\t11:00\t 9\t 0\t 0\t 0\r\n"
                                                      "001\t06/03/2009\t23:45\t 8\t 0\t 0\t 0\r\n");
    EXPECT_EQ(Channel(View(In("090306.ziv")), {"10:00"}, 0), std::vector<int>{2});
}

TEST_F(SaveCounts, ResultCodes)
{
    const std::vector<std::string> untouched{"keep"};
    Add(2009, 3, 5, 10, 0, 1);

    saved = untouched;
    EXPECT_EQ(Save(false, false, root.file("nofolder")), ZivSaveNoFolder);
    EXPECT_EQ(saved, untouched);
    EXPECT_EQ(SaveVm4Counts(root.file("nofolder"), nullptr, &cfg, "001", &saved, false, coefs, false, staff, from, to),
              ZivSaveNoFolder);
    EXPECT_EQ(SaveVm4Counts(data, nullptr, &cfg, "001", &saved, false, coefs, false, staff, from, to),
              ZivSaveBadParameters);
    EXPECT_EQ(SaveVm4Counts(data, buf.get(), nullptr, "001", &saved, false, coefs, false, staff, from, to),
              ZivSaveBadParameters);
    EXPECT_EQ(SaveZivCounts(data, nullptr, &cfg, "001", &saved, false, coefs, false, staff, from, to),
              ZivSaveBadParameters);
    EXPECT_EQ(saved, untouched);
    EXPECT_EQ(SaveVm4Counts(data, buf.get(), &cfg, "001", nullptr, false, coefs, false, staff, from, to),
              ZivSaveBadParameters);
    EXPECT_TRUE(fs::is_empty(data));

    // A count the library should never give: refused before any file is touched.
    for (std::int32_t count : {577, -1}) {
        buf->Count = count;
        saved = untouched;
        EXPECT_EQ(Save(), ZivSaveFailed) << count;
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(fs::is_empty(data));
    }
    auto ziv = std::make_unique<TZivDownloadBuffer>();
    std::memset(ziv.get(), 0, sizeof *ziv);
    ziv->Count = 145;
    EXPECT_EQ(SaveZivCounts(data, ziv.get(), &cfg, "001", &saved, false, coefs, false, staff, from, to), ZivSaveFailed);

    // An empty buffer saves nothing and succeeds.
    buf->Count = 0;
    saved = untouched;
    EXPECT_EQ(Save(), ZivSaveDone);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(fs::is_empty(data));

    // No raw folder for the coefficient way.
    Add(2009, 3, 5, 10, 0, 1);
    EXPECT_EQ(Save(true), ZivSaveFailed);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(fs::is_empty(data));

    // A shop code used as the file extension must not lead out of the folder.
    cfg.Mode |= 1u << 30;
    EXPECT_EQ(SaveVm4Counts(data, buf.get(), &cfg, "../x", &saved, false, coefs, false, staff, from, to),
              ZivSaveFailed);
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_FALSE(fs::exists(root.file("090305.x")));
    EXPECT_EQ(SaveVm4Counts(data, buf.get(), &cfg, "S12", &saved, false, coefs, false, staff, from, to), ZivSaveDone);
    EXPECT_EQ(saved, std::vector<std::string>{In("090305.S12")});
    EXPECT_EQ(View(In("090305.S12")).data, std::vector<std::string>{"S12\t05/03/2009\t10:00\t 1\t 0\t 0\t 0"});
    ExpectSigned(In("090305.S12"));
}

// Data lines start with the shop code. A code that would turn them into header or title
// lines, split them or leave nothing before the date once trimmed would be dropped by every
// reader and by the signature: such a save fails before anything is written or carried.
TEST_F(SaveCounts, AShopCodeThatWouldHideTheDataLinesIsRefused)
{
    cfg.Mode = HalveChannel1;
    Add(2009, 3, 5, 10, 0, 3);
    Add(2009, 3, 7, 10, 0, 3); // after today: the error file
    for (const char* code : {"CNL01", "xMagasin", "#12", " #1", "A\tB", "A\r\nB", "  ", "\t"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(SaveVm4Counts(data, buf.get(), &cfg, code, &saved, false, coefs, false, staff, from, to),
                  ZivSaveFailed);
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(fs::is_empty(data));
        EXPECT_EQ(CountingState().ChannelReminders[0], 0);
    }
    // Blanks around or inside a code are fine: the reader trims the line.
    for (const char* code : {" 12", "S 1"}) {
        SCOPED_TRACE(code);
        fs::remove_all(data);
        fs::create_directory(data);
        ASSERT_EQ(SaveVm4Counts(data, buf.get(), &cfg, code, &saved, false, coefs, false, staff, from, to),
                  ZivSaveDone);
        TZivConfig reader;
        int lines = 0;
        reader.OnDataLine = [&](TZivConfig& c) {
            ++lines;
            EXPECT_EQ(c.GetLineData().Values[0], 1); // 3 halved
        };
        reader.ParseDayFile(In("090305.ziv"), false);
        EXPECT_EQ(lines, 1);
        ExpectSigned(In("090305.ziv"));
    }
}

// Earlier days stay saved when a later one fails; a day file that exists but cannot be read
// is left as it was instead of being rebuilt from an empty table.
TEST_F(SaveCounts, AnUnreadableDayFileFailsTheSaveAndStays)
{
    Add(2009, 3, 4, 10, 0, 1);
    Add(2009, 3, 5, 10, 0, 2);
    const std::string before = "001\t05/03/2009\t09:00\t 50\t 0\t 0\t 0\r\n";
    testutil::writeFile(In("090305.ziv"), before);
    ::chmod(In("090305.ziv").c_str(), 0600); // owner root, unreadable to the child below
    ::chmod(root.str().c_str(), 0755);
    ::chmod(data.c_str(), 0777); // the child could replace the file if it tried

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        std::vector<std::string> list;
        int rc = SaveVm4Counts(data, buf.get(), &cfg, "001", &list, false, coefs, false, staff, from, to);
        _exit(rc == ZivSaveFailed && list == std::vector<std::string>{In("090304.ziv")} ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::readFile(In("090305.ziv")), before);
    ExpectSigned(In("090304.ziv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(data), {}), 2);
}

TEST_F(SaveCounts, CoefficientWayKeepsARawCopyAndRebuildsTheDayFromIt)
{
    // Data folder given without a trailing separator: the raw folder is its sibling.
    fs::create_directory(root.file("CompteursBrut"));
    const std::string raw = root.file("CompteursBrut/090305.ziv");
    coefs[3] = 0.85; // Thursday
    coefs[4] = 9;    // Friday, not used
    for (int q = 0; q < 3; ++q)
        Add(2009, 3, 5, 10, 15 * q, 10, 20);
    ASSERT_EQ(Save(true), ZivSaveDone);
    EXPECT_EQ(saved, std::vector<std::string>{In("090305.ziv")});

    DayFileView r = View(raw);
    EXPECT_EQ(Channel(r, {"10:00", "10:15", "10:30"}, 0), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(HeaderLine(r, "#K"), "#K1.000");
    // 8.5 rounds to 8 (carry 0.5), again (carry 1.0, not above one), then 8 + 1 (carry 0.5).
    DayFileView d = View(In("090305.ziv"));
    EXPECT_EQ(Channel(d, {"10:00", "10:15", "10:30"}, 0), (std::vector<int>{8, 8, 9}));
    EXPECT_EQ(Channel(d, {"10:00", "10:15", "10:30"}, 1), (std::vector<int>{17, 17, 17}));
    EXPECT_EQ(HeaderLine(d, "#K"), "#K0.850");
    EXPECT_EQ(HeaderLine(d, "#F"), "#F0");
    EXPECT_EQ(cfg.Coefficient, 1.0);
    ExpectSigned(raw);
    ExpectSigned(In("090305.ziv"));

    // The next save merges into the raw copy and recomputes the day from it with a fresh
    // carry, so coefficients are never applied twice.
    Clear();
    Add(2009, 3, 5, 10, 45, 10);
    ASSERT_EQ(Save(true), ZivSaveDone);
    EXPECT_EQ(Channel(View(raw), {"10:00", "10:15", "10:30", "10:45"}, 0), (std::vector<int>{10, 10, 10, 10}));
    EXPECT_EQ(Channel(View(In("090305.ziv")), {"10:00", "10:15", "10:30", "10:45"}, 0),
              (std::vector<int>{8, 8, 9, 8}));

    // With both options on, only the coefficients apply.
    staff = {100, 100, 100, 100, 100, 100, 100};
    ASSERT_EQ(Save(true, true), ZivSaveDone);
    DayFileView both = View(In("090305.ziv"));
    EXPECT_EQ(Channel(both, {"10:00", "10:15", "10:30", "10:45"}, 0), (std::vector<int>{8, 8, 9, 8}));
    EXPECT_EQ(HeaderLine(both, "#F"), "#F0");
    EXPECT_EQ(HeaderLine(both, "#K"), "#K0.850");

    // A day file that cannot be replaced fails the save; the configuration's coefficient is
    // put back all the same and no temporary file is left.
    Clear();
    coefs[2] = 0.5; // Wednesday
    Add(2009, 3, 4, 10, 0, 10);
    fs::create_directories(In("090304.ziv/x"));
    EXPECT_EQ(Save(true), ZivSaveFailed);
    EXPECT_EQ(cfg.Coefficient, 1.0);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(data), {}), 2); // 090304.ziv and 090305.ziv
}

TEST_F(SaveCounts, StaffRemovalTakesWhatThereIsAndCountsExitsApart)
{
    // A ZIV box: channels 1-4 are entries, 5-8 exits (columns 5-8 count exits).
    cfg.SetDeviceType("ZIV01");
    cfg.SetDoorEnabled(2, true);
    cfg.SetDoorExits(1, true);
    cfg.SyncDoorsAndColumns();
    cfg.Mode = 7;
    ASSERT_TRUE(cfg.Column(5).Exits);
    ASSERT_FALSE(cfg.Column(1).Exits);
    auto ziv = std::make_unique<TZivDownloadBuffer>();
    std::memset(ziv.get(), 0, sizeof *ziv);
    ziv->Count = 1;
    std::int32_t* v = ziv->Records[0].Values;
    v[ZivIdxHour] = 10;
    v[ZivIdxDay] = 2; // Monday
    v[ZivIdxMonth] = 3;
    v[ZivIdxYear] = 2009;
    v[ZivIdxDoorEntries + 0] = 2;     // door 1, 10:00
    v[ZivIdxDoorEntries + 4 + 1] = 1; // door 2, 10:15
    v[ZivIdxDoorExits + 0] = 4;       // door 1, 10:00
    v[ZivIdxDoorExits + 2] = 4;       // door 1, 10:30
    staff[0] = 5;
    staff[1] = 77;

    const std::string folder = data + "/"; // with a trailing separator: raw folder inside
    fs::create_directory(In("CompteursBrut"));
    auto save = [&] {
        return SaveZivCounts(folder, ziv.get(), &cfg, "001", &saved, false, coefs, true, staff, from, to);
    };
    ASSERT_EQ(save(), ZivSaveDone);
    EXPECT_EQ(saved, std::vector<std::string>{In("090302.ziv")});

    const char* times[] = {"10:00", "10:15", "10:30", "10:45"};
    DayFileView r = View(In("CompteursBrut/090302.ziv"));
    EXPECT_EQ(CountsAt(r, "10:00"), (std::vector<int>{2, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(HeaderLine(r, "#F"), "#F0");
    ExpectSigned(In("CompteursBrut/090302.ziv"));

    DayFileView d = View(In("090302.ziv"));
    int entries = 0, exits = 0;
    for (const char* t : times) {
        auto c = CountsAt(d, t);
        ASSERT_EQ(c.size(), 8u) << t;
        for (int i = 0; i < 8; ++i) {
            EXPECT_GE(c[i], 0);
            (i < 4 ? entries : exits) += c[i];
        }
    }
    EXPECT_EQ(entries, 0); // only 3 entries to remove out of 5
    EXPECT_EQ(exits, 3);   // 8 exits, 5 removed
    EXPECT_EQ(HeaderLine(d, "#F"), "#F5");
    EXPECT_EQ(cfg.StaffPassages, 0);
    ExpectSigned(In("090302.ziv"));

    // The draws are the same after every start.
    const std::string first = testutil::readFile(In("090302.ziv"));
    CountingState().Reset();
    fs::remove(In("CompteursBrut/090302.ziv"));
    fs::remove(In("090302.ziv"));
    ASSERT_EQ(save(), ZivSaveDone);
    EXPECT_EQ(View(In("090302.ziv")).data, ViewText(first).data);
}

TEST_F(SaveCounts, WindowsShapedDataFolder)
{
    const char* old = std::getenv("ZIV_DRIVE_ROOT");
    std::string saveOld = old ? old : "";
    ::setenv("ZIV_DRIVE_ROOT", root.str().c_str(), 1);
    fs::create_directory(root.file("Comptage"));
    Add(2009, 3, 5, 10, 0, 1);
    int rc = SaveVm4Counts("C:\\COMPTAGE", buf.get(), &cfg, "001", &saved, false, coefs, false, staff, from, to);
    if (old)
        ::setenv("ZIV_DRIVE_ROOT", saveOld.c_str(), 1);
    else
        ::unsetenv("ZIV_DRIVE_ROOT");
    ASSERT_EQ(rc, ZivSaveDone);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(fs::path(saved[0]), root.path() / "Comptage" / "090305.ziv");
    ExpectSigned(saved[0]);
}

TEST_F(SaveCounts, RemaindersFileIsValidForTheDayItWasWritten)
{
    cfg.Mode = 7 | (1u << 12) | (1u << 14);
    Add(2009, 3, 5, 10, 0, 3, 3, 5);
    ASSERT_EQ(Save(), ZivSaveDone);
    std::array<std::int32_t, 64> rem{};
    GetReminders(rem);
    EXPECT_EQ(rem[0], 1);
    EXPECT_EQ(rem[1], 0);
    EXPECT_EQ(rem[2], 1);

    const std::string ini = root.file("zeph_remainder.ini");
    SaveReminders(ini);
    std::vector<std::string> lines = Lines(testutil::readFile(ini));
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("[General]"));
    EXPECT_TRUE(has("Date=39878")); // 6 March 2009
    EXPECT_TRUE(has("NumChannels=64"));
    EXPECT_TRUE(has("[Reminders]"));
    EXPECT_TRUE(has("Channel1=1"));
    EXPECT_TRUE(has("Channel2=0"));
    EXPECT_TRUE(has("Channel3=1"));
    EXPECT_TRUE(has("Channel64=0"));

    // The same day: the remainders come back.
    CountingState().Reset();
    LoadReminders(ini);
    GetReminders(rem);
    EXPECT_EQ(rem[0], 1);
    EXPECT_EQ(rem[2], 1);

    // The next day: nothing is carried over.
    clock.Set(EncodeDateTime(2009, 3, 7, 0, 5));
    LoadReminders(ini);
    GetReminders(rem);
    EXPECT_EQ(rem[0], 0);
    EXPECT_EQ(rem[2], 0);

    // NumChannels limits the channels read; a missing file loads as zero.
    clock.Set(EncodeDateTime(2009, 3, 6, 18, 0));
    testutil::writeFile(ini, "[General]\r\nDate=39878\r\nNumChannels=2\r\n[Reminders]\r\nChannel1=1\r\n"
                             "Channel2=1\r\nChannel3=1\r\n");
    LoadReminders(ini);
    GetReminders(rem);
    EXPECT_EQ(rem[0] + rem[1] + rem[2], 2);
    // Values a halved channel cannot carry come from a damaged file and carry nothing.
    testutil::writeFile(ini, "[General]\r\nDate=39878\r\n[Reminders]\r\nChannel1=-1000\r\nChannel2=2147483647\r\n"
                             "Channel3=1\r\nChannel4=x\r\n");
    LoadReminders(ini);
    GetReminders(rem);
    EXPECT_EQ(rem[0], 0);
    EXPECT_EQ(rem[1], 0);
    EXPECT_EQ(rem[2], 1);
    EXPECT_EQ(rem[3], 0);
    // A halved channel then carries from zero: 3 gives 1, then 1 + 1 gives 1 with the unit.
    cfg.Mode = 7 | (1u << 12);
    Clear();
    Add(2009, 3, 6, 10, 0, 3);
    Add(2009, 3, 6, 10, 15, 1);
    ASSERT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(Channel(View(In("090306.ziv")), {"10:00", "10:15"}, 0), (std::vector<int>{1, 1}));
    LoadReminders(root.file("none.ini"));
    GetReminders(rem);
    EXPECT_EQ(rem[0] + rem[1], 0);

    EXPECT_THROW(SaveReminders(root.file("missing/zeph_remainder.ini")), std::exception);

    // A FIFO in the file's place is said at once, never waited on for a writer.
    const std::string fifo = root.file("fifo_remainder.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(testutil::ChildExitCode(testutil::SpawnChild([&] {
                  ::alarm(10);
                  try {
                      LoadReminders(fifo);
                  } catch (const std::exception& e) {
                      return std::string(e.what()) == "Cannot read " + fifo + ": It is a FIFO, not a file." ? 0 : 2;
                  }
                  return 1;
              })),
              0);
}

// The remainders file is replaced in one step: a crash half-way must never leave today's
// date above another day's remainders. Watched through the folder's rename events.
TEST_F(SaveCounts, RemaindersFileIsReplacedInOneStep)
{
    const std::string ini = root.file("VELKOR_REMAINDERS.INI");
    const std::string old = "[General]\r\nDate=39877\r\nNumChannels=64\r\n[Reminders]\r\nChannel1=1\r\n";
    testutil::writeFile(ini, old);
    CountingState().ChannelReminders[1] = 1;

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, root.str().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    SaveReminders(ini);
    int replaced = 0, written = 0;
    alignas(inotify_event) char events[16384];
    for (ssize_t n; (n = ::read(fd, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            const auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len > 0 && std::string(e->name) == "VELKOR_REMAINDERS.INI")
                (e->mask & IN_MOVED_TO ? replaced : written) += 1;
        }
    ::close(fd);
    EXPECT_EQ(replaced + written, 1) << replaced << " renames, " << written << " direct writes";

    std::string expected = "[General]\r\nDate=39878\r\nNumChannels=64\r\n[Reminders]\r\n";
    for (int c = 1; c <= 64; ++c)
        expected += "Channel" + std::to_string(c) + "=" + (c == 2 ? "1" : "0") + "\r\n";
    EXPECT_EQ(testutil::readFile(ini), expected);

    // A write that cannot complete leaves the old file whole and reaches the caller.
    testutil::writeFile(ini, old);
    {
        testutil::FileSizeLimit full(old.size()); // the disk fills half-way through the new copy
        EXPECT_THROW(SaveReminders(ini), std::exception);
    }
    EXPECT_EQ(testutil::readFile(ini), old);
}

// Result 1 says only that the save failed: LastSaveError names the file and its one reason,
// whichever step of it failed, and LastUnsavedDays the days of the run that failed and of
// every run after it. The saving writes no log of its own (its callers report the failure
// once); a save that ends well leaves no reason behind.
TEST_F(SaveCounts, AFailedSaveNamesTheFileItsReasonAndTheDaysLeftUnsaved)
{
    Add(2009, 3, 4, 10, 0, 1);
    Add(2009, 3, 5, 10, 0, 2);
    Add(2009, 3, 7, 10, 0, 3); // tomorrow: today's error file
    Add(2009, 3, 5, 11, 0, 4); // the 5th again, after the error file
    const std::string day = In("090305.ziv");
    const std::string lockFile = In(".090305.ziv.~lock");
    struct Case {
        const char* What;
        std::function<void()> Block;
        std::string Reason;
    };
    const std::vector<Case> cases{
        {"a folder in the day file's place", [&] { fs::create_directories(day + "/x"); },
         "It is a folder, not a file."},
        {"a folder in its lock file's place", [&] { fs::create_directories(lockFile); },
         "Its lock file " + lockFile + " is a folder, not a lock file."},
        {"a link in its lock file's place",
         [&] { ASSERT_EQ(::symlink(root.file("elsewhere").c_str(), lockFile.c_str()), 0); },
         "Its lock file " + lockFile + " is a symbolic link, not a lock file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(data);
        fs::create_directory(data);
        c.Block();
        EXPECT_EQ(Save(), ZivSaveFailed);
        EXPECT_EQ(saved, std::vector<std::string>{In("090304.ziv")});
        EXPECT_EQ(LastSaveError(), "Cannot write " + day + ": " + c.Reason);
        EXPECT_EQ(LastUnsavedDays(), (std::vector<std::string>{"05/03/2009", "07/03/2009"}));
        EXPECT_FALSE(fs::exists(root.file("elsewhere")));
    }
    // The data folder missing: nothing reached a file.
    EXPECT_EQ(Save(false, false, root.file("nofolder")), ZivSaveNoFolder);
    EXPECT_EQ(LastSaveError(), "Directory does not exist");
    EXPECT_EQ(LastUnsavedDays(), (std::vector<std::string>{"04/03/2009", "05/03/2009", "07/03/2009"}));
    EXPECT_EQ(SaveZivCounts(data, nullptr, &cfg, "001", &saved, false, coefs, false, staff, from, to),
              ZivSaveBadParameters);
    EXPECT_EQ(LastSaveError(), "Save parameters wrong");
    EXPECT_TRUE(LastUnsavedDays().empty());
    EXPECT_FALSE(fs::exists(root.file("debug.txt")));

    fs::remove_all(data);
    fs::create_directory(data);
    EXPECT_EQ(Save(), ZivSaveDone);
    EXPECT_EQ(LastSaveError(), "");
    EXPECT_TRUE(LastUnsavedDays().empty());
}

// A lock file of another account that this one may not open: the day file is named, with
// the system's reason and the lock file that gave it.
TEST_F(SaveCounts, ALockFileOfAnotherAccountIsNamedAfterTheDayFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    Add(2009, 3, 5, 10, 0, 1);
    ::chmod(root.str().c_str(), 0755);
    ::chmod(data.c_str(), 0777);
    const std::string lockFile = In(".090305.ziv.~lock");
    testutil::writeFile(lockFile, "");
    ::chmod(lockFile.c_str(), 0600); // root's own
    const int rc = testutil::RunAsAccount(1001, 1001, {}, [&] {
        if (Save() != ZivSaveFailed)
            return 1;
        return LastSaveError() == "Cannot write " + In("090305.ziv") + ": Access is denied. (its lock file " +
                                      lockFile + ")"
                   ? 0
                   : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(In("090305.ziv")));
}

TEST_F(SaveCounts, GetRemindersStaysInsideTheCallersArray)
{
    CountingState().ChannelReminders.fill(1);
    std::array<std::int32_t, 80> values;
    values.fill(-7);
    GetReminders(std::span<std::int32_t>(values).first(3));
    EXPECT_EQ(values[0] + values[1] + values[2], 3);
    EXPECT_EQ(values[3], -7);
    GetReminders(std::span<std::int32_t>(values).first(70));
    EXPECT_EQ(values[63], 1);
    EXPECT_EQ(values[64], 0);
    EXPECT_EQ(values[69], 0);
    EXPECT_EQ(values[70], -7);
}

TEST_F(SaveCounts, ChannelDivisorsFollowTheModeBits)
{
    SetChannelDivisors(0xFFFFFFFFu);
    const auto& d = CountingState().ChannelDivisors;
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(d[c], c < 16 ? 2 : 1) << c;
    SetChannelDivisors(1u << 27 | 1u << 12);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[15], 2);
}

// Two programs saving quarter hours of the same day into one folder at once (a box read-out
// and the database step, or two read-outs): every quarter hour of both stays in the file.
TEST_F(SaveCounts, TwoProgramsSavingOneDayAtOnceLoseNoQuarterHour)
{
    const std::vector<int> codes = testutil::RunChildrenAtOnce({6, 12}, [&](int firstHour) {
        for (int h = firstHour; h < firstHour + 6; ++h)
            for (int m = 0; m < 60; m += 15) {
                Clear();
                Add(2009, 3, 5, h, m, h * 100 + m, 1);
                if (Save() != ZivSaveDone)
                    return 1;
            }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    DayFileView v = View(In("090305.ziv"));
    EXPECT_EQ(v.data.size(), 48u);
    for (int h = 6; h < 18; ++h)
        for (int m = 0; m < 60; m += 15) {
            char time[8];
            std::snprintf(time, sizeof time, "%02d:%02d", h, m);
            const std::vector<int> counts = CountsAt(v, time);
            ASSERT_GE(counts.size(), 2u) << time;
            EXPECT_EQ(counts[0], h * 100 + m) << time;
        }
    ExpectSigned(In("090305.ziv"));
    EXPECT_EQ(testutil::folderNames(data), std::vector<std::string>{"090305.ziv"});
}
