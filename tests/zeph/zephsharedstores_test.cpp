// The files zeph shares with the cash-register product and with the runs of other accounts
// ("ZEPHCR.TXT", "ZEPH.FIF", "ZEPHOWED.TXT"), each run of the window a process of its own: a
// save reads the file under its lock and puts only this run's own changes over it, so that
// what the other program or another run wrote meanwhile stays; an owed day is taken by the
// run that sends it, so that it reaches each folder once, and a run that died holding days
// has them named, not sent again; a typed day stays typed until a save has recorded it.
#include "zephowedruns.h"

#include "filelock.h"
#include "strutil.h"
#include "zephowed.h"

#include <QTest>

#include <csignal>

namespace {

// Typed into Box as the user types, over what the box shows.
void TypeOver(QLineEdit* Box, const char* Keys)
{
    Box->setFocus();
    Box->selectAll();
    QTest::keyClicks(Box, QString::fromLatin1(Keys));
}

// Another program rewrites a store (File) with Text and asks the window to read it again
// (Message), without waiting for the window to do so.
bool OtherProgramWrites(const std::string& File, const std::string& Text, unsigned Message)
{
    writeFile(File, Text);
    return PostClassMessage(ZephWindowClass, Message, 0, 0);
}

// Until Path exists, at most 10 seconds.
bool WaitForFile(const std::string& Path)
{
    for (int i = 0; i < 1000 && !fs::exists(Path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(Path);
}

class ZephSharedStores : public ZephOwedRuns {};
class ZephSharedStoresAccounts : public ZephOwedAccounts {};

// ---- Days taken ----

// A day a run took stands in the owed-days file with the run's name, and reads back as taken
// by that run, apart from the days still owed; an earlier version's lines still read.
TEST(ZephOwedFile, ADayTakenReadsBackAsTakenByItsRun)
{
    const std::string text = "FIF | 11/12/2026 | 07:45 | 21:30 | Filters | taken by 12 34 b00t host |\r\n"
                             "CR | 11/12/2026 | 21 | 17 | 250.50 | 0 | Caisse Copy |\r\n"
                             "CR | 10/12/2026 | 20 | 3 | 30.00 | 1 | Copy | taken by 12 34 b00t host |\r\n"
                             "CR | 09/12/2026 | 20 | 3 | 30.00 | 1 |\r\n"
                             "CR | 08/12/2026 | 20 | 3 | 30.00 | 1 | taken by 12 34 b00t host |\r\n";
    TOwedRules rules;
    rules.Today = EncodeDate(2026, 12, 12);
    std::vector<TPassedOverLine> passed;
    const TOwedDays days = ParseOwedDays(text, rules, passed);
    EXPECT_TRUE(days.Filters.empty());
    ASSERT_EQ(days.TakenFilters.size(), 1u);
    EXPECT_EQ(days.TakenFilters[0].Taker, "12 34 b00t host");
    EXPECT_EQ(days.TakenFilters[0].Owed.To, unsigned(OwedToFolder));
    ASSERT_EQ(days.CashRegister.size(), 2u);
    EXPECT_EQ(days.CashRegister.at(EncodeDate(2026, 12, 9)).To, unsigned(OwedEverywhere));
    ASSERT_EQ(days.TakenCashRegister.size(), 1u);
    EXPECT_EQ(days.TakenCashRegister[0].Owed.To, unsigned(OwedToSecondCopy));
    EXPECT_EQ(days.TakenCashRegister[0].Owed.Day.Tickets, 3);
    // A taken line must say where the day was owed.
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].Line, 5);
    // Written again as read, the earlier version's line now with its folders.
    std::vector<TPassedOverLine> again;
    const TOwedDays reread = ParseOwedDays(FormatOwedDays(days), rules, again);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(FormatOwedDays(reread), FormatOwedDays(days));
    EXPECT_NE(FormatOwedDays(days).find("FIF | 11/12/2026 | 07:45 | 21:30 | Filters | taken by 12 34 b00t host |"),
              std::string::npos);
}

// The step a run is at with a day it took reads back as written: owed before its save, or
// being written to a folder (with the day file and, for figures, where the line begins), with
// the time the run took it; a mark that says none of these is passed over.
TEST(ZephOwedFile, TheStepOfADayTakenReadsBackAsWritten)
{
    const std::string text =
        "FIF | 11/12/2026 | 07:45 | 21:30 | Filters Copy | taken by 12 34 b00t host id on 12/12/2026 09:00:00 | "
        "writing Copy in D:\\Shop\\Second\\261212.fif |\r\n"
        "CR | 11/12/2026 | 21 | 17 | 250.50 | 0 | Caisse Copy | taken by 12 34 b00t host id on 12/12/2026 09:00:00 | "
        "saving |\r\n"
        "CR | 10/12/2026 | 20 | 3 | 30.00 | 1 | Caisse | taken by 12 34 b00t host id on 12/12/2026 09:00:01 | "
        "writing Caisse at 1234 in D:\\Shop\\Caisse\\261212.txt |\r\n"
        "CR | 07/12/2026 | 22 | 3 | 30.00 | 1 | Caisse Copy | taken by 12 34 b00t host id on 12/12/2026 09:00:02 | "
        "saving hour sales owed Copy |\r\n"
        "CR | 09/12/2026 | 20 | 3 | 30.00 | 1 | Caisse | taken by 12 34 b00t host id | writing Caisse at x in y |\r\n"
        "CR | 08/12/2026 | 20 | 3 | 30.00 | 1 | Caisse | taken by 12 34 b00t host id | resting |\r\n";
    TOwedRules rules;
    rules.Today = EncodeDate(2026, 12, 12);
    std::vector<TPassedOverLine> passed;
    const TOwedDays days = ParseOwedDays(text, rules, passed);
    ASSERT_EQ(days.TakenFilters.size(), 1u);
    const TTakenDay<TFifRecord>& fif = days.TakenFilters[0];
    EXPECT_EQ(fif.Taker, "12 34 b00t host id");
    EXPECT_EQ(fif.When, "12/12/2026 09:00:00");
    EXPECT_EQ(fif.Step, TTakenStep::Writing);
    EXPECT_EQ(fif.Writing, unsigned(OwedToSecondCopy));
    EXPECT_EQ(fif.WritingFile, "D:\\Shop\\Second\\261212.fif");
    EXPECT_EQ(fif.WritingAt, -1);
    ASSERT_EQ(days.TakenCashRegister.size(), 3u);
    EXPECT_EQ(days.TakenCashRegister[0].Step, TTakenStep::Saving);
    EXPECT_EQ(days.TakenCashRegister[0].Owed.To, unsigned(OwedEverywhere));
    EXPECT_EQ(days.TakenCashRegister[0].Typed, 0u);
    EXPECT_EQ(days.TakenCashRegister[0].OwedBefore, 0u);
    // The figures typed, and the folders that owed the day before the save.
    const TTakenDay<TCrRecord>& typed = days.TakenCashRegister[2];
    EXPECT_EQ(typed.Step, TTakenStep::Saving);
    EXPECT_EQ(typed.Typed, unsigned(CrHourFigure | CrAmountFigure));
    EXPECT_EQ(typed.OwedBefore, unsigned(OwedToSecondCopy));
    const TTakenDay<TCrRecord>& cr = days.TakenCashRegister[1];
    EXPECT_EQ(cr.Step, TTakenStep::Writing);
    EXPECT_EQ(cr.Writing, unsigned(OwedToFolder));
    EXPECT_EQ(cr.WritingAt, 1234);
    EXPECT_EQ(cr.WritingFile, "D:\\Shop\\Caisse\\261212.txt");
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[0].Line, 5);
    EXPECT_EQ(passed[1].Line, 6);
    // Written again as read.
    std::vector<TPassedOverLine> again;
    const std::string written = FormatOwedDays(days);
    EXPECT_EQ(FormatOwedDays(ParseOwedDays(written, rules, again)), written);
    EXPECT_TRUE(again.empty());
    const std::vector<std::string> lines = SplitLines(text);
    EXPECT_EQ(SplitLines(written), std::vector<std::string>(lines.begin(), lines.begin() + 4));
}

// A taker has ended only where this machine can tell: its process gone, or the machine
// started again since. This machine is known by its boot and its machine id, whatever its
// name now; a run of another machine is another machine's, even under the same name.
TEST(ZephOwedFile, ATakerHasEndedOnlyWhereThisMachineCanTell)
{
    const std::vector<std::string> self = SplitString(OwedRunId(), ' ');
    ASSERT_EQ(self.size(), 5u) << OwedRunId();
    const std::string pid = self[0], start = self[1], boot = self[2], host = self[3], id = self[4];
    const std::string dead = std::to_string(DeadPid());
    struct Case {
        const char* What;
        std::string Taker;
        TTakerIs Is;
    } cases[] = {
        {"this run", OwedRunId(), TTakerIs::Running},
        {"this run, the computer renamed since", pid + " " + start + " " + boot + " renamed-" + host + " " + id,
         TTakerIs::Running},
        {"a process gone", dead + " " + start + " " + boot + " " + host + " " + id, TTakerIs::Ended},
        {"this process id, started at another time", pid + " 1" + start + " " + boot + " " + host + " " + id,
         TTakerIs::Ended},
        {"a run before the machine started again", pid + " " + start + " other-boot " + host + " " + id,
         TTakerIs::Ended},
        {"a run before the machine started again under another name",
         pid + " " + start + " other-boot old-" + host + " " + id, TTakerIs::Ended},
        {"a run of another machine", dead + " " + start + " other-boot other-" + host + " other-id",
         TTakerIs::OtherMachine},
        {"a run of another machine of the same name", dead + " " + start + " other-boot " + host + " other-id",
         TTakerIs::OtherMachine},
        // The earlier version's words, without the machine id: known by the name.
        {"an earlier version's run before the machine started again", pid + " " + start + " other-boot " + host,
         TTakerIs::Ended},
        {"an earlier version's run of another machine", dead + " " + start + " other-boot other-" + host,
         TTakerIs::OtherMachine},
        {"no run named", "garbage", TTakerIs::Ended},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwedTakerState(c.Taker), c.Is) << c.What;
        EXPECT_EQ(OwedRunAlive(c.Taker), c.Is != TTakerIs::Ended) << c.What;
    }
    EXPECT_EQ(OwedTakerMachine(OwedRunId()), host);
}

// ---- A store saved while the other program writes it ----

// The other program writes a day of its own into a store and asks for the reload just as the
// user leaves the day or exits: the window saves before it has handled the message, and the
// other program's day stays beside the day the user changed.
TEST_F(ZephSharedStores, AStoreSavedBeforeTheReloadKeepsTheOtherProgramsDay)
{
    const TDateTime otherDay = Day - 1;
    struct Case {
        const char* How;
        bool Hours;   // the hours moved, else the sales typed
        bool Exit;    // the user exits, else leaves the day
    } cases[] = {
        {"figures typed, the day left", false, false},
        {"figures typed, the program left", false, true},
        {"hours moved, the day left", true, false},
        {"hours moved, the program left", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Shop("Caisse/261212.txt")})
            fs::remove(file);
        const std::string store = Prog(c.Hours ? "ZEPH.FIF" : "ZEPHCR.TXT");
        const std::string theirs = c.Hours ? " 10/12/2026 | 07:15 | 18:45 |\r\n"
                                           : " 001 | 10/12/26 | 18 |      7 |      70.00 |      9 |      0 |\r\n";
        EXPECT_EQ(Run(
                      [&](TRunScreen& w) {
                          const unsigned message =
                              c.Hours ? SuiteMessages().Ta_FifChanged : SuiteMessages().Ta_CssChanged;
                          if (c.Hours)
                              w.BtnStopPlus->click();
                          else
                              w.EdSales->setText(QStringLiteral("250"));
                          const bool posted = OtherProgramWrites(store, theirs, message);
                          if (!c.Exit) {
                              w.TbnNavPrev->click();
                              return Failures({{posted, "the message posted"}});
                          }
                          QPointer<TRunScreen> window = &w;
                          w.AcExit->trigger();
                          const bool closed = HandleEventsUntil([&] {
                              QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                              return window.isNull();
                          });
                          return Failures({{posted, "the message posted"}, {closed, "the window closed"}});
                      },
                      !c.Exit),
                  0);
        if (c.Hours) {
            const std::optional<TFifRecord> other = Hours(store, otherDay);
            ASSERT_TRUE(other.has_value()) << readFile(store);
            EXPECT_DOUBLE_EQ(other->FromTime, EncodeTime(7, 15, 0, 0));
            EXPECT_DOUBLE_EQ(other->ToTime, EncodeTime(18, 45, 0, 0));
            EXPECT_TRUE(Hours(store, Day).has_value()) << readFile(store);
        } else {
            const std::optional<TCrRecord> other = Figures(store, otherDay);
            ASSERT_TRUE(other.has_value()) << readFile(store);
            EXPECT_EQ(other->Tickets, 7);
            const std::optional<TCrRecord> typed = Figures(store, Day);
            ASSERT_TRUE(typed.has_value()) << readFile(store);
            EXPECT_DOUBLE_EQ(typed->Amount, 250.0);
        }
    }
}

// Where the other program changed the very day the user typed in, only the boxes typed go over
// its figures; with or without its reload handled first.
TEST_F(ZephSharedStores, OnlyTheBoxesTypedReplaceTheOtherProgramsFigures)
{
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "the reload handled" : "the reload not handled yet");
        fs::remove(Shop("Caisse/261212.txt"));
        writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     100.00 |      4 |      0 |\r\n");
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      const bool shown = w.EdTickets->text() == QStringLiteral("10");
                      TypeOver(w.EdSales, "250");
                      writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     12 |     100.00 |      5 |      0 |\r\n");
                      bool read = true;
                      if (handled)
                          read = PostClassMessage(ZephWindowClass, SuiteMessages().Ta_CssChanged, 0, 0) &&
                                 HandleEventsUntil([&] { return w.CrLocalFile()->FindByDate(Day)->Tickets == 12; });
                      w.TbnNavPrev->click();
                      return Failures({{shown, "the day shown"}, {read, "read again"}, {w.Errors.empty(), "no error"}});
                  }),
                  0);
        const std::optional<TCrRecord> stored = Figures(Prog("ZEPHCR.TXT"), Day);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->Tickets, 12);
        EXPECT_DOUBLE_EQ(stored->Amount, 250.0);
        EXPECT_EQ(stored->Articles, 5);
        // The hour goes with any figure typed: the closing time of the day's opening hours.
        EXPECT_EQ(stored->Hour, 22);
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
                  std::vector<std::string>{" 001 | 11/12/26 | 22 |     12 |     250.00 |      5 |      0 |"});
    }
}

// ---- A failed save ----

// A full disk fails the store's save: the typed day stays typed, across the other program's
// reload too, and the next save (another forward, or the close) records it and sends it once.
// The status line says the failure, and no longer once a save has worked.
TEST_F(ZephSharedStores, ATypedDayStaysTypedUntilASaveHasRecordedIt)
{
    const TDateTime otherDay = Day - 1;
    for (const bool atClose : {false, true}) {
        SCOPED_TRACE(atClose ? "recorded by the close" : "recorded by a later forward");
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Shop("Caisse/261212.txt")})
            fs::remove(file);
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      // The hours of the start recorded first: only the figures are left to save.
                      w.TbnNavPrev->click();
                      w.TbnNavNext->click();
                      w.EdTickets->setText(QStringLiteral("12"));
                      std::string failed;
                      bool read = false, kept = false;
                      {
                          // No new file past its first bytes: the store cannot be written.
                          testutil::FileSizeLimit full(40);
                          w.TbnNavPrev->click();
                          failed = w.StatusText();
                          read = OtherProgramWrites(Prog("ZEPHCR.TXT"),
                                                    " 001 | 10/12/26 | 18 |      7 |      70.00 |      9 |      0 |\r\n",
                                                    SuiteMessages().Ta_CssChanged) &&
                                 HandleEventsUntil([&] { return w.CrLocalFile()->FindByDate(otherDay) != nullptr; });
                          const TCrRecord* typed = w.CrLocalFile()->FindByDate(Day);
                          kept = typed && typed->Tickets == 12 && typed->Modified;
                      }
                      bool cleared = true;
                      if (!atClose) {
                          w.TbnNavNext->click();
                          cleared = w.StatusText().find("ZEPHCR.TXT") == std::string::npos;
                      }
                      return Failures({{Contains(failed, "Cannot write"), "the failure on the status line"},
                                       {Contains(failed, "ZEPHCR.TXT"), "naming the store"},
                                       {read, "the store read again"},
                                       {kept, "the typed day kept, still to record"},
                                       {cleared, "the status line cleared by the save that worked"}});
                  }),
                  0);
        const std::optional<TCrRecord> typed = Figures(Prog("ZEPHCR.TXT"), Day);
        ASSERT_TRUE(typed.has_value()) << readFile(Prog("ZEPHCR.TXT"));
        EXPECT_EQ(typed->Tickets, 12);
        const std::optional<TCrRecord> other = Figures(Prog("ZEPHCR.TXT"), otherDay);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->Tickets, 7);
        const std::optional<TCrRecord> sent = SentOnce("Caisse");
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->Tickets, 12);
    }
}

// The user exits while the store cannot be written (its lock file is no lock file): the close's
// save cannot record the figures typed, and no later run has them. The close says so, naming
// the day and why.
TEST_F(ZephSharedStores, FiguresTheClosesSaveCannotRecordAreNamed)
{
    const std::string lost = "ZEPH closes without sending these days, and no later run will send them: "
                             "11/12/2026 (cash-register figures).";
    EXPECT_EQ(Run(
                  [&](TRunScreen& w) {
                      // The hours of the start recorded first: only the figures are left to save.
                      w.TbnNavPrev->click();
                      w.TbnNavNext->click();
                      std::vector<std::string> shown;
                      w.OnError = [&shown](const std::string& Text) { shown.push_back(Text); };
                      TypeOver(w.EdTickets, "12");
                      fs::create_directories(Prog(".ZEPHCR.TXT.~lock"));
                      QPointer<TRunScreen> window = &w;
                      w.AcExit->trigger();
                      const bool closed = HandleEventsUntil([&] {
                          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                          return window.isNull();
                      });
                      const std::string said = shown.empty() ? std::string() : shown.back();
                      return Failures({{closed, "the window closed"},
                                       {shown.size() == 1, "one message"},
                                       {Contains(said, lost), "naming the day"},
                                       {Contains(said, "Cannot write") && Contains(said, "ZEPHCR.TXT"), "and why"}});
                  },
                  false),
              0);
    EXPECT_FALSE(Figures(Prog("ZEPHCR.TXT"), Day).has_value());
    EXPECT_EQ(Occurrences(Log(), lost), 1) << Log();
}

// ---- Two runs at once ----

// An owed day is taken by the run that sends it. A takes it and waits for "Caisse" (the
// cash-register product holds its day file); B starts meanwhile and sends nothing of it. A
// killed while it waits, before it wrote anything: the day is still owed to "Caisse", and B
// sends it there once; later starts send nothing more.
TEST_F(ZephSharedStoresAccounts, AnOwedDayIsSentOnlyByTheRunThatTookItAndADeadRunsDaysGoWhereTheyAreOwed)
{
    const std::string owed = "CR | 09/12/2026 | 18 | 5 | 55.00 | 1 | Caisse |\r\n";
    const std::vector<std::string> sent{" 001 | 09/12/26 | 18 |      5 |      55.00 |      1 |      0 |"};
    const std::string named = "they go once to the folders that had not got them: 09/12/2026 (Caisse).";
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "A killed holding the day" : "A sends the day it took");
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Shop("Caisse/261212.txt"),
                                        dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHOWED.TXT"), owed);
        ASSERT_EQ(::chown(Prog("ZEPHOWED.TXT").c_str(), AccountA, SuiteGroup), 0);
        ASSERT_EQ(::chmod(Prog("ZEPHOWED.TXT").c_str(), 0660), 0);
        for (const char* marker : {"held", "release"})
            fs::remove(dir.file(marker));
        // The cash-register product reads "Caisse"'s day file, holding its lock, until told.
        const pid_t product = testutil::SpawnChild([&] {
            TFileLock held(Shop("Caisse/261212.txt"));
            if (!held.Locked())
                return 1;
            writeFile(dir.file("held"), "");
            return WaitForFile(dir.file("release")) ? 0 : 2;
        });
        ASSERT_TRUE(WaitForFile(dir.file("held")));
        const pid_t a = SpawnAs(AccountA, [](TRunScreen& w) {
            w.TbnNavPrev->click();
            return 0;
        });
        bool taken = false;
        for (int i = 0; i < 1000 && !taken; ++i) {
            for (const std::string& line : Lines(Prog("ZEPHOWED.TXT")))
                taken = taken || (line.starts_with("CR | 09/12/2026") && line.find("| taken by ") != std::string::npos);
            if (!taken)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(taken);
        if (killed) {
            ::kill(a, SIGKILL);
            EXPECT_EQ(testutil::ChildExitCode(a), -1);
            writeFile(dir.file("release"), "");
            EXPECT_EQ(testutil::ChildExitCode(product), 0);
        }
        // B, started while A holds the day (or after A died with it).
        EXPECT_EQ(RunAs(AccountB,
                        [&](TRunScreen& w) {
                            const bool shown = w.Notices.empty();
                            w.TbnNavPrev->click();
                            return Failures({{shown, "nothing to tell the user"}});
                        }),
                  0);
        if (!killed) {
            EXPECT_TRUE(Lines(Shop("Caisse/261212.txt")).empty());
            writeFile(dir.file("release"), "");
            EXPECT_EQ(testutil::ChildExitCode(product), 0);
            EXPECT_EQ(testutil::ChildExitCode(a), 0);
        }
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), sent);
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
        EXPECT_EQ(Occurrences(Log(), named), killed ? 1 : 0) << Log();

        // Later starts send nothing more and say nothing more.
        EXPECT_EQ(RunAs(AccountA,
                        [](TRunScreen& w) {
                            w.TbnNavPrev->click();
                            return 0;
                        }),
                  0);
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), sent);
        EXPECT_EQ(Occurrences(Log(), named), killed ? 1 : 0) << Log();
    }
}

// A and B open at once while "Caisse" cannot be written, each leaving a day owed: both days
// stay owed (and stored), and once "Caisse" is back, A and B again at once send each day
// there exactly once.
TEST_F(ZephSharedStoresAccounts, DaysTwoRunsLeaveOwedAtOnceAreKeptAndEachGoesOutOnce)
{
    const TDateTime otherDay = Day - 1;
    zephtest::BlockFolder(dir, "drive/Shop/Caisse");
    auto mark = [&](const char* Name) { writeFile(dir.file(Name), ""); };
    auto met = [&](const char* Name) { return WaitForFile(dir.file(Name)); };
    const pid_t a = SpawnAs(AccountA, [&](TRunScreen& w) {
        mark("a-open");
        const bool bOpen = met("b-open");
        w.EdSales->setText(QStringLiteral("250"));
        w.TbnNavPrev->click();
        mark("a-left");
        return Failures({{bOpen, "B open meanwhile"}, {met("b-left"), "B left its day"}});
    });
    const pid_t b = SpawnAs(AccountB, [&](TRunScreen& w) {
        mark("b-open");
        const bool aLeft = met("a-left");
        w.TbnNavPrev->click();
        w.EdSales->setText(QStringLiteral("120"));
        w.TbnNavNext->click();
        mark("b-left");
        return Failures({{aLeft, "A left its day"}});
    });
    EXPECT_EQ(testutil::ChildExitCode(a), 0);
    EXPECT_EQ(testutil::ChildExitCode(b), 0);
    const std::string owed = readFile(Prog("ZEPHOWED.TXT"));
    EXPECT_EQ(Lines(Prog("ZEPHOWED.TXT")),
              (std::vector<std::string>{"CR | 11/12/2026 | 22 | 0 | 250.00 | 0 | Caisse |",
                                        "CR | 10/12/2026 | 22 | 0 | 120.00 | 0 | Caisse |"}))
        << owed;
    EXPECT_EQ(Occurrences(Log(), "closes without sending"), 0) << Log();
    for (const TDateTime d : {Day, otherDay})
        EXPECT_TRUE(Figures(Prog("ZEPHCR.TXT"), d).has_value()) << readFile(Prog("ZEPHCR.TXT"));

    zephtest::UnblockFolder(dir, "drive/Shop/Caisse");
    ASSERT_EQ(::chown(Shop("Caisse").c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(Shop("Caisse").c_str(), 02770), 0);
    auto leave = [](TRunScreen& w) {
        w.TbnNavPrev->click();
        return 0;
    };
    const pid_t a2 = SpawnAs(AccountA, leave);
    const pid_t b2 = SpawnAs(AccountB, leave);
    EXPECT_EQ(testutil::ChildExitCode(a2), 0);
    EXPECT_EQ(testutil::ChildExitCode(b2), 0);
    std::vector<std::string> sent = Lines(Shop("Caisse/261212.txt"));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{" 001 | 10/12/26 | 22 |      0 |     120.00 |      0 |      0 |",
                                              " 001 | 11/12/26 | 22 |      0 |     250.00 |      0 |      0 |"}));
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

// A run open since before another account's run saved a day and left it owed sends that day
// with the figures saved, not with those it read at its start: B types the sales while
// "Caisse" cannot be written; once it can, A (which read the store before B's save) takes the
// day and sends it.
TEST_F(ZephSharedStoresAccounts, AnOwedDayGoesOutWithTheFiguresAnotherRunSaved)
{
    writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     100.00 |      4 |      0 |\r\n");
    ASSERT_EQ(::chown(Prog("ZEPHCR.TXT").c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(Prog("ZEPHCR.TXT").c_str(), 0660), 0);
    zephtest::BlockFolder(dir, "drive/Shop/Caisse");
    auto mark = [&](const char* Name) { writeFile(dir.file(Name), ""); };
    auto met = [&](const char* Name) { return WaitForFile(dir.file(Name)); };
    const pid_t a = SpawnAs(AccountA, [&](TRunScreen& w) {
        const bool read = w.EdSales->text().startsWith(QStringLiteral("100"));
        mark("a-open");
        const bool unblocked = met("unblocked");
        // The hours recorded: this forward reads the owed-days file, the next one sends.
        w.BtnStopPlus->click();
        w.TbnNavPrev->click();
        w.TbnNavNext->click();
        return Failures({{read, "A read the store before B's save"}, {unblocked, "Caisse back"}});
    });
    const pid_t b = SpawnAs(AccountB, [&](TRunScreen& w) {
        const bool aOpen = met("a-open");
        TypeOver(w.EdSales, "250");
        w.TbnNavPrev->click();
        return Failures({{aOpen, "A open meanwhile"}});
    });
    EXPECT_EQ(testutil::ChildExitCode(b), 0);
    EXPECT_EQ(Lines(Prog("ZEPHOWED.TXT")), std::vector<std::string>{"CR | 11/12/2026 | 22 | 10 | 250.00 | 4 | Caisse |"})
        << readFile(Prog("ZEPHOWED.TXT"));
    zephtest::UnblockFolder(dir, "drive/Shop/Caisse");
    ASSERT_EQ(::chown(Shop("Caisse").c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(Shop("Caisse").c_str(), 02770), 0);
    mark("unblocked");
    EXPECT_EQ(testutil::ChildExitCode(a), 0);
    EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
              std::vector<std::string>{" 001 | 11/12/26 | 22 |     10 |     250.00 |      4 |      0 |"});
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

} // namespace
