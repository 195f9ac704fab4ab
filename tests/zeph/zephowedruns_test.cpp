// Owed days across runs of the window, each run a process of its own: a day is owed to each
// outgoing folder on its own ("Caisse", "Filters", the second copy), so a folder that could
// not be written gets it later and the others only once; a file of the earlier version is
// owed everywhere; a reload that another program asks for keeps what the user typed; lines
// of the owed-days file that the stores would not take are passed over and named in the log;
// and an owed-days file that cannot be read is never written over.
#include "zephmain.h"

#include "clock.h"
#include "formatsettings.h"
#include "qtapp.h"
#include "registry.h"
#include "sharedaccounts.h"
#include "testutil.h"
#include "textfile.h"
#include "winmsg.h"
#include "zephmsgs.h"
#include "zephshop.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <type_traits>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using zephtest::ZephKey;
// The day shown and edited; the forwards write the day files of the clock's day, 12/12/2026.
const TDateTime Day = EncodeDate(2026, 12, 11);

class TRunScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    std::vector<std::string> Errors;

protected:
    // Outside edge: the error box.
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
};

// Lets the window handle its events until Done, at most 5 seconds.
bool HandleEventsUntil(const std::function<bool()>& Done)
{
    for (int i = 0; i < 500 && !Done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Done();
}

int Occurrences(const std::string& Text, const std::string& Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// The line of a joined error text that names Part.
std::string LineNaming(const std::string& Text, const std::string& Part)
{
    for (const std::string& line : SplitLines(Text))
        if (line.find(Part) != std::string::npos)
            return line;
    return {};
}

class ZephOwedRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFormats_ = UserFormatSettings();
        FormatSettings f;
        f.DecimalSeparator = '.';
        SetUserFormatSettings(f);
        shop_ = std::make_unique<zephtest::TShop>(dir, "D:\\Shop\\Counts");
        Setting("CRMode", "crInternal");
        for (const char* folder : {"Counts", "Caisse", "Filters", "Messages", "Alarms", "Second"})
            fs::create_directories(dir.file(std::string("drive/Shop/") + folder));
        writeFile(dir.file("drive/Shop/Counts/261210.ZIV"), zephtest::DayFile("10/12/2026", 3));
        writeFile(dir.file("drive/Shop/Counts/261211.ZIV"), zephtest::DayFile("11/12/2026", 5));
    }
    void TearDown() override
    {
        shop_.reset();
        SetUserFormatSettings(savedFormats_);
    }

    void Setting(const std::string& Name, const std::string& Value)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteString(Name, Value);
    }
    void Setting(const std::string& Name, int Value)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(ZephKey, true));
        reg.WriteInteger(Name, Value);
    }
    // The second copy of every day, figures included.
    void SecondCopy()
    {
        Setting("Ziv2ndCopy", 1);
        Setting("Ziv2ndCopyDir", "D:\\Shop\\Second");
        Setting("CRSendInternal", 1);
    }

    // One run of the window in a process of its own: made, started, showing Day; then Body;
    // then closed as the window closes (Close), or ended where it stands, as a kill ends it.
    // The exit code is the number of Body's failed checks (named on stderr).
    static int InRun(const std::function<int(TRunScreen&)>& Body, bool Close)
    {
        testutil::EnsureQApplication();
        QPointer<TRunScreen> w = new TRunScreen(std::vector<std::string>{});
        w->FormCreate();
        w->TmrMain->stop();
        w->ShowDay(Day);
        int failed = Body(*w);
        if (Close) {
            w->close();
            for (int i = 0; i < 50 && !w.isNull(); ++i)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            failed += Failures({{w.isNull(), "the window closed"}});
        }
        return failed;
    }
    int Run(const std::function<int(TRunScreen&)>& Body, bool Close = true)
    {
        return testutil::ChildExitCode(testutil::SpawnChild([&] { return InRun(Body, Close); }));
    }

    std::string Shop(const std::string& Name) const { return dir.file("drive/Shop/" + Name); }
    std::string Prog(const std::string& Name) const { return dir.file("prog/" + Name); }
    std::string Log() const { return fs::exists(dir.file("zephlog.txt")) ? readFile(dir.file("zephlog.txt")) : ""; }
    static std::vector<std::string> Lines(const std::string& Path)
    {
        return fs::exists(Path) ? SplitLines(readFile(Path)) : std::vector<std::string>{};
    }
    // A day as the suite's own reader of the file takes it: the cash-register reader adds up
    // the lines of a day.
    template <typename TStore>
    static auto DayIn(const std::string& Path, TDateTime Date)
    {
        TStore file;
        file.LoadFromFile(Path);
        using TRecord = std::remove_pointer_t<decltype(file.FindByDate(Date))>;
        const TRecord* rec = file.FindByDate(Date);
        return rec ? std::optional<TRecord>(*rec) : std::nullopt;
    }
    static std::optional<TCrRecord> Figures(const std::string& Path, TDateTime Date)
    {
        return DayIn<TCrLocalFile>(Path, Date);
    }
    static std::optional<TFifRecord> Hours(const std::string& Path, TDateTime Date)
    {
        return DayIn<TFifLocalFile>(Path, Date);
    }
    // The day's figures in the cash-register day file of a folder, which holds one line.
    std::optional<TCrRecord> SentOnce(const std::string& Folder) const
    {
        const std::string file = Shop(Folder + "/261212.txt");
        EXPECT_EQ(Lines(file).size(), 1u) << Folder << ": " << readFile(file);
        return Figures(file, Day);
    }

    TempDir dir;
    FormatSettings savedFormats_;
    std::unique_ptr<zephtest::TShop> shop_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 9, 0)};
};

// ---- Each folder owed on its own ----

TEST_F(ZephOwedRuns, AFolderThatCannotBeWrittenGetsTheDayLaterAndTheOtherOneOnlyOnce)
{
    SecondCopy();
    struct Case {
        const char* Blocked;
        const char* Other;
        const char* OwedTo; // the last field of the day's line in the owed-days file
    } cases[] = {{"Second", "Caisse", "| Copy |"}, {"Caisse", "Second", "| Caisse |"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Blocked);
        for (const char* name : {"ZEPHCR.TXT", "ZEPH.FIF", "ZEPHOWED.TXT"})
            fs::remove(Prog(name));
        zephtest::UnblockFolder(dir, "drive/Shop/Caisse");
        zephtest::UnblockFolder(dir, "drive/Shop/Second");
        zephtest::BlockFolder(dir, std::string("drive/Shop/") + c.Blocked);
        const std::string blockedFile = std::string("D:\\Shop\\") + c.Blocked + "\\261212.txt";

        // 250 saved for the day, another day shown, the window closed: the blocked folder
        // fails each time, and says so once in its own words.
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      w.Errors.clear();
                      w.EdSales->setText(QStringLiteral("250"));
                      w.BtnSaveData->click();
                      const std::string failure =
                          w.Errors.empty() ? std::string() : LineNaming(w.Errors[0], blockedFile);
                      w.TbnNavPrev->click();
                      return Failures({{w.Errors.size() == 1, "one error shown for the save"},
                                       {failure.rfind("Cannot write " + blockedFile + ": ", 0) == 0,
                                        "the failure names the blocked day file"},
                                       {Occurrences(failure, "Cannot write") == 1, "said once"},
                                       {Contains(w.StatusText(), std::string("D:\\Shop\\") + c.Blocked + "\\"),
                                        "the retry on the status line"}});
                  }),
                  0);
        const std::string other = Shop(std::string(c.Other) + "/261212.txt");
        EXPECT_EQ(Lines(other).size(), 1u) << readFile(other);
        const std::string owed = readFile(Prog("ZEPHOWED.TXT"));
        EXPECT_NE(LineNaming(owed, "CR | 11/12/2026").find(c.OwedTo), std::string::npos) << owed;

        // The next run, with the folder back, sends the day there at its first forward.
        zephtest::UnblockFolder(dir, std::string("drive/Shop/") + c.Blocked);
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      w.Errors.clear();
                      w.TbnNavPrev->click();
                      return Failures({{w.Errors.empty(), "no error"}});
                  }),
                  0);
        for (const char* folder : {"Caisse", "Second"}) {
            SCOPED_TRACE(folder);
            const std::optional<TCrRecord> figures = SentOnce(folder);
            ASSERT_TRUE(figures.has_value());
            EXPECT_DOUBLE_EQ(figures->Amount, 250.0);
        }
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
    }
}

TEST_F(ZephOwedRuns, TheOwedDaysOfTheEarlierVersionAreOwedEverywhere)
{
    SecondCopy();
    writeFile(Prog("ZEPHOWED.TXT"), "FIF | 11/12/2026 | 07:45 | 21:30 |\r\n"
                                    "CR | 11/12/2026 | 21 | 17 | 250.50 | 3 |\r\n");
    EXPECT_EQ(Run([](TRunScreen& w) {
                  w.TbnNavPrev->click();
                  return Failures({{w.Errors.empty(), "no error"}});
              }),
              0);
    for (const char* folder : {"Filters", "Second"}) {
        SCOPED_TRACE(folder);
        const std::optional<TFifRecord> hours = Hours(Shop(std::string(folder) + "/261212.fif"), Day);
        ASSERT_TRUE(hours.has_value());
        EXPECT_DOUBLE_EQ(hours->FromTime, EncodeTime(7, 45, 0, 0));
        EXPECT_DOUBLE_EQ(hours->ToTime, EncodeTime(21, 30, 0, 0));
    }
    for (const char* folder : {"Caisse", "Second"}) {
        SCOPED_TRACE(folder);
        const std::optional<TCrRecord> figures = SentOnce(folder);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->Tickets, 17);
        EXPECT_DOUBLE_EQ(figures->Amount, 250.5);
        EXPECT_EQ(figures->Articles, 3);
    }
    // The local stores, which never had the day, have it now.
    ASSERT_TRUE(Figures(Prog("ZEPHCR.TXT"), Day).has_value());
    ASSERT_TRUE(Hours(Prog("ZEPH.FIF"), Day).has_value());
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

// ---- Another program has a store read again ----

TEST_F(ZephOwedRuns, AReloadAnotherProgramAsksForHandsOverWhatWasTypedFirst)
{
    const TDateTime otherDay = Day - 1;
    // Ended where it stands after the messages: what the files hold was handed over then.
    auto messages = [&](TRunScreen& w) {
        auto arrived = [](const std::string& File) { return HandleEventsUntil([&] { return fs::exists(File); }); };
        const TSuiteMessages& m = SuiteMessages();
        // Typed, hours moved, neither saved.
        w.EdSales->setText(QStringLiteral("123.45"));
        w.BtnStartMinus->click();
        // The cash-register product writes the store with a day of its own.
        writeFile(Prog("ZEPHCR.TXT"), " 001 | 10/12/26 | 18 |      7 |      70.00 |      9 |      0 |\r\n");
        const bool posted = PostClassMessage(ZephWindowClass, m.Ta_CssChanged, 0, 0);
        const bool figuresSent = arrived(Shop("Caisse/261212.txt"));
        // Only the figures: the hours are still to record.
        const bool hoursWait = !fs::exists(Shop("Filters/261212.fif")) && w.AcFltSave->isVisible();
        writeFile(Prog("ZEPH.FIF"), " 10/12/2026 | 09:00 | 19:00 |\r\n");
        const bool posted2 = PostClassMessage(ZephWindowClass, m.Ta_FifChanged, 0, 0);
        const bool hoursSent = arrived(Shop("Filters/261212.fif"));
        return Failures({{posted && posted2, "messages posted"},
                         {figuresSent, "the figures handed over at the first message"},
                         {hoursWait, "the hours left for their own message"},
                         {hoursSent, "the hours handed over at the second message"},
                         {w.Errors.empty(), "no error"}});
    };
    EXPECT_EQ(Run(messages, false), 0);
    // The typed figure went out, and the store keeps it beside the other program's day.
    std::optional<TCrRecord> figures = SentOnce("Caisse");
    ASSERT_TRUE(figures.has_value());
    EXPECT_DOUBLE_EQ(figures->Amount, 123.45);
    figures = Figures(Prog("ZEPHCR.TXT"), Day);
    ASSERT_TRUE(figures.has_value());
    EXPECT_DOUBLE_EQ(figures->Amount, 123.45);
    figures = Figures(Prog("ZEPHCR.TXT"), otherDay);
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->Tickets, 7);
    // Hours not recorded are handed over as leaving the day hands them over: with the default
    // hours, 08:00 to 22:00; the other program's day stays as it wrote it.
    for (const std::string& file : {Shop("Filters/261212.fif"), Prog("ZEPH.FIF")}) {
        SCOPED_TRACE(file);
        const std::optional<TFifRecord> hours = Hours(file, Day);
        ASSERT_TRUE(hours.has_value());
        EXPECT_DOUBLE_EQ(hours->FromTime, EncodeTime(8, 0, 0, 0));
        EXPECT_DOUBLE_EQ(hours->ToTime, EncodeTime(22, 0, 0, 0));
    }
    const std::optional<TFifRecord> other = Hours(Prog("ZEPH.FIF"), otherDay);
    ASSERT_TRUE(other.has_value());
    EXPECT_DOUBLE_EQ(other->FromTime, EncodeTime(9, 0, 0, 0));
}

// ---- Lines the stores would not take ----

TEST_F(ZephOwedRuns, OwedLinesAreTakenOnlyAsTheStoresWouldTakeThem)
{
    Setting("LimitSales", 1000);
    Setting("LimitTickets", 500);
    struct Line {
        const char* Text;
        bool Taken;
    } lines[] = {
        {"CR | 11/12/2026 | 21 | 17 | 250.50 | 3 | Caisse |", true},
        {"CR | 13/12/2026 | 21 | 4 | 40.00 | 1 | Caisse |", true}, // tomorrow: the reader takes it
        {"FIF | 31/12/9999 | 08:00 | 20:00 | Filters |", true},    // four-digit years in filter files
        {"FIF | 30/12/1899 | 09:00 | 19:00 | Filters |", true},    // the default hours
        {"CR | 01/01/0001 | 18 | 5 | 10.00 | 1 | Caisse |", false}, // written 01/01/01, read as 2001
        {"CR | 31/12/9999 | 18 | 5 | 10.00 | 1 | Caisse |", false}, // read back as 1999
        {"CR | 31/12/1990 | 18 | 5 | 10.00 | 1 | Caisse |", false}, // read back as 2090
        {"CR | 14/12/2026 | 18 | 5 | 10.00 | 1 | Caisse |", false}, // after tomorrow
        {"CR | 09/12/2026 | 18 | 5 | 1e308 | 1 | Caisse |", false},
        {"CR | 08/12/2026 | 18 | 5 | 100000000.01 | 1 | Caisse |", false},
        {"CR | 07/12/2026 | 18 | 501 | 10.00 | 1 | Caisse |", false},  // LimitTickets
        {"CR | 06/12/2026 | 18 | 5 | 1000.01 | 1 | Caisse |", false},  // LimitSales
        {"CR | 05/12/2026 | 18 | -5 | 10.00 | 1 | Caisse |", false},
        {"CR | 04/12/2026 | 18 | 5 | 10.00 | 1 | Elsewhere |", false},
        {"FIF | 29/12/1899 | 08:00 | 20:00 | Filters |", false},
        {"FIF | 32/12/2026 | 08:00 | 20:00 | Filters |", false},
        {"CR | 03/12/2026 | 18 |", false},
        {"garbage \x01\x7f of no kind", false},
    };
    std::string file;
    for (const Line& l : lines)
        file += std::string(l.Text) + "\r\n";
    writeFile(Prog("ZEPHOWED.TXT"), file);

    EXPECT_EQ(Run([](TRunScreen&) { return 0; }), 0);
    const std::string log = Log();
    TCrLocalFile sent;
    sent.LoadFromFile(Shop("Caisse/261212.txt"));
    TCrLocalFile store;
    store.LoadFromFile(Prog("ZEPHCR.TXT"));
    EXPECT_EQ(sent.Count(), 2);
    EXPECT_EQ(store.Count(), 2);
    for (TDateTime d : {EncodeDate(2026, 12, 11), EncodeDate(2026, 12, 13)}) {
        EXPECT_NE(sent.FindByDate(d), nullptr) << FormatDateTime("dd/mm/yyyy", d, UserFormatSettings());
        EXPECT_NE(store.FindByDate(d), nullptr);
    }
    // No cash-register line was written beyond its field.
    for (const std::string& line : Lines(Shop("Caisse/261212.txt")))
        EXPECT_LT(line.size(), 80u) << line;
    const std::optional<TFifRecord> farDay = Hours(Shop("Filters/261212.fif"), EncodeDate(9999, 12, 31));
    ASSERT_TRUE(farDay.has_value());
    EXPECT_DOUBLE_EQ(farDay->ToTime, EncodeTime(20, 0, 0, 0));
    for (size_t i = 0; i < std::size(lines); ++i) {
        SCOPED_TRACE(lines[i].Text);
        const std::string named = "ZEPHOWED.TXT line " + std::to_string(i + 1) + " passed over";
        EXPECT_EQ(Occurrences(log, named), lines[i].Taken ? 0 : 1) << log;
    }
    EXPECT_NE(log.find("): garbage ?? of no kind"), std::string::npos) << log;
    // The file holds nothing more: what was taken went out, the rest is in the log.
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

// ---- Many owed days ----

// A start reads the owed-days file in time that grows with the file, not with its square: a
// file of tens of thousands of days (any account of the group may write it) holds the first
// window back no longer than a start with one day does, give or take what reading the lines
// costs; and every day of it goes out once.
TEST_F(ZephOwedRuns, AStartWithManyOwedDaysIsNotHeldBack)
{
    const auto runTime = [&](const std::string& Owed) {
        writeFile(Prog("ZEPHOWED.TXT"), Owed);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run([](TRunScreen&) { return 0; }), 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double one = runTime("CR | 11/12/2026 | 21 | 17 | 250.50 | 3 | Caisse |\r\n");

    for (const char* name : {"ZEPHCR.TXT", "ZEPH.FIF", "Caisse/261212.txt", "Filters/261212.fif"})
        fs::remove(name[0] == 'Z' ? Prog(name) : Shop(name));
    // Every day the cash-register store can hold (1991 to yesterday), newest last, as days
    // are owed; twice as many days of hours, from 1900 on.
    std::string owed;
    const TDateTime firstCr = EncodeDate(1991, 1, 1), firstFif = EncodeDate(1900, 1, 1);
    const FormatSettings& formats = UserFormatSettings();
    int crDays = 0;
    for (TDateTime d = firstCr; d < Day; d += 1, ++crDays)
        owed += "CR | " + FormatDateTime("dd/mm/yyyy", d, formats) + " | 18 | 5 | 10.00 | 1 | Caisse |\r\n";
    for (int i = 0; i < 2 * crDays; ++i)
        owed += "FIF | " + FormatDateTime("dd/mm/yyyy", firstFif + i, formats) + " | 08:00 | 20:00 | Filters |\r\n";
    ASSERT_GT(crDays, 13000);
    const double many = runTime(owed);
    // Before, each owed day sorted the store again: 20,000 days took 5 to 20 seconds.
    EXPECT_LT(many, 10 * one + 2.0) << "one day: " << one << " s, " << 3 * crDays << " days: " << many << " s";
    EXPECT_EQ(Lines(Shop("Caisse/261212.txt")).size(), static_cast<size_t>(crDays));
    EXPECT_EQ(Lines(Prog("ZEPHCR.TXT")).size(), static_cast<size_t>(crDays));
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

// ---- An owed-days file of another account ----

TEST_F(ZephOwedRuns, AnOwedDaysFileThatCannotBeReadIsNeverWrittenOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    // The shop is account A's, the program folder open to the suite's group; the owed-days
    // file is account B's alone.
    ::chmod(dir.str().c_str(), 0700);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), AccountA, SuiteGroup), 0) << entry.path();
    ASSERT_EQ(::chown(dir.str().c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(Prog("").c_str(), 02770), 0);
    const std::string owedByB = "CR | 09/12/2026 | 18 | 4 | 40.00 | 1 | Caisse |\r\n";
    writeFile(Prog("ZEPHOWED.TXT"), owedByB);
    ASSERT_EQ(::chown(Prog("ZEPHOWED.TXT").c_str(), AccountB, AccountB), 0);
    ASSERT_EQ(::chmod(Prog("ZEPHOWED.TXT").c_str(), 0600), 0);
    const struct stat before = StatOf(Prog("ZEPHOWED.TXT"));

    const int rc = testutil::RunAsAccount(AccountA, AccountA, {SuiteGroup}, [&] {
        return InRun(
            [&](TRunScreen& w) {
                const std::string atStart = w.StatusText();
                // Saved while "Caisse" cannot be written: owed, and the file cannot keep it.
                zephtest::BlockFolder(dir, "drive/Shop/Caisse");
                w.Errors.clear();
                w.EdSales->setText(QStringLiteral("250"));
                w.BtnSaveData->click();
                const std::string error = w.Errors.empty() ? std::string() : w.Errors[0];
                // The folder back: the next forward of the run sends the day it kept.
                zephtest::UnblockFolder(dir, "drive/Shop/Caisse");
                w.TbnNavPrev->click();
                return Failures({{Contains(atStart, "ZEPHOWED.TXT"), "the status line names the file at start"},
                                 {Contains(atStart, "Access is denied."), "and why"},
                                 {Contains(error, "261212.txt"), "the save names the Caisse day file"},
                                 {Contains(error, "ZEPHOWED.TXT"), "and the owed-days file that cannot keep it"},
                                 {fs::exists(Shop("Caisse/261212.txt")), "sent by the next forward"}});
            },
            true);
    });
    EXPECT_EQ(rc, 0);
    // B's file as B left it.
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), owedByB);
    const struct stat after = StatOf(Prog("ZEPHOWED.TXT"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, AccountB);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    // The day went out once, and the log says why the file was left.
    const std::optional<TCrRecord> figures = SentOnce("Caisse");
    ASSERT_TRUE(figures.has_value());
    EXPECT_DOUBLE_EQ(figures->Amount, 250.0);
    EXPECT_NE(Log().find("ZEPHOWED.TXT: Access is denied."), std::string::npos) << Log();
}

} // namespace
