// Runs of the window killed at each step of saving and sending a typed day, each run a process
// of its own stopped at the very system call of that step: the day is either not saved (lost
// with the process, as any edit not saved) or owed, and the next run sends it once to each
// folder that did not get it; a folder whose day file cannot tell is named to the user. Days
// that a run of another computer took are named at each start, and go once an administrator
// releases them.
#include "zephowedruns.h"

#include "strutil.h"
#include "syscallstops.h"

#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

class ZephOwedKills : public ZephOwedRuns {
protected:
    void SetUp() override
    {
        ZephOwedRuns::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to stop a run at its system calls";
        SecondCopy();
    }

    // A run that records the hours of its start, types 777 over the day's sales and leaves
    // the day (or, given Leave, only leaves the day), stopped and killed where At says (once
    // armed: after the hours are recorded, or at once). Meanwhile, when given, runs in the run's
    // process just before it types (what another run leaves meanwhile). True when it was
    // killed there.
    bool KilledAt(const std::function<bool(const testutil::TSyscallStop&)>& At, bool Leave = false,
                  const std::function<void()>& Meanwhile = {})
    {
        bool armed = false, killed = false;
        const std::string marker = dir.file("typing");
        const int rc = testutil::RunTraced(
            0, 0, {0},
            [&] {
                return InRun(
                    [&](TRunScreen& w) {
                        if (!Leave) {
                            w.TbnNavPrev->click();
                            w.TbnNavNext->click();
                        }
                        if (Meanwhile)
                            Meanwhile();
                        writeFile(marker, "");
                        if (!Leave) {
                            w.EdSales->setFocus();
                            w.EdSales->selectAll();
                            QTest::keyClicks(w.EdSales, QStringLiteral("777"));
                        }
                        w.TbnNavPrev->click();
                        return 0;
                    },
                    true);
            },
            [&](const testutil::TSyscallStop& Stop) {
                if (killed)
                    return;
                if (!armed) {
                    armed = Stop.Entry && Stop.Number == SYS_openat && Stop.Text(Stop.Args[1]) == marker;
                    return;
                }
                if (At(Stop)) {
                    killed = true;
                    ::kill(Stop.Pid, SIGKILL);
                }
            });
        if (!killed || rc != -1)
            ADD_FAILURE() << "killed " << killed << ", exit code " << rc;
        return killed && rc == -1;
    }

    std::optional<TCrRecord> Stored() const { return Figures(Prog("ZEPHCR.TXT"), Day); }
};

// The day's line as a folder gets it: only the sales typed, with the hour of the closing time.
const std::string SentLine = " 001 | 11/12/26 | 22 |     10 |     777.00 |      4 |      0 |";

bool IsCall(const testutil::TSyscallStop& Stop, std::initializer_list<long> Numbers)
{
    return std::find(Numbers.begin(), Numbers.end(), Stop.Number) != Numbers.end();
}

// The write of a day file whose path ends with Tail, at its entry or its return.
std::function<bool(const testutil::TSyscallStop&)> WriteOf(const std::string& Tail, bool Entry)
{
    return [Tail, Entry](const testutil::TSyscallStop& Stop) {
        return Stop.Entry == Entry && Stop.Number == SYS_write && Stop.FdPath(Stop.Args[0]).ends_with(Tail);
    };
}

TEST_F(ZephOwedKills, ADayKilledAtAnyStepIsEitherNotSavedOrOwedAndTheNextRunSendsItOnce)
{
    bool storeLocked = false;
    struct Case {
        const char* Step;
        std::function<bool(const testutil::TSyscallStop&)> At;
        bool Saved;             // the store holds 777 after the kill
        const char* Owed;       // what the owed-days file says of the day after the kill, or nothing
        size_t InCaisse, InCopy; // lines in each folder's day file after the kill
    } cases[] = {
        {"waiting for the owed-days file's lock, the store's held",
         [&](const testutil::TSyscallStop& Stop) {
             if (!Stop.Entry || Stop.Number != SYS_flock)
                 return false;
             storeLocked = storeLocked || Stop.FdIs(Stop.Args[0], Prog(".ZEPHCR.TXT.~lock"));
             return storeLocked && Stop.FdIs(Stop.Args[0], Prog(".ZEPHOWED.TXT.~lock"));
         },
         false, nullptr, 0, 0},
        {"owed, the store about to be replaced",
         [](const testutil::TSyscallStop& Stop) {
             return Stop.Entry && IsCall(Stop, {SYS_renameat, SYS_renameat2}) && Stop.Text(Stop.Args[3]) == "ZEPHCR.TXT";
         },
         false, "| saving hour sales |", 0, 0},
        {"the store just replaced",
         [](const testutil::TSyscallStop& Stop) {
             return !Stop.Entry && IsCall(Stop, {SYS_renameat, SYS_renameat2}) &&
                    Stop.Text(Stop.Args[3]) == "ZEPHCR.TXT" && Stop.Result == 0;
         },
         true, "| saving hour sales |", 0, 0},
        {"about to write Caisse", WriteOf("/Caisse/261212.txt", true), true, "| writing Caisse at 0 in ", 0, 0},
        {"Caisse just written", WriteOf("/Caisse/261212.txt", false), true, "| writing Caisse at 0 in ", 1, 0},
        {"about to write the second copy", WriteOf("/Second/261212.txt", true), true,
         "| writing Copy at 0 in ", 1, 0},
        {"the second copy just written", WriteOf("/Second/261212.txt", false), true, "| writing Copy at 0 in ", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Step);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Prog("ZEPHOWED.TXT"),
                                        Shop("Caisse/261212.txt"), Shop("Second/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
        storeLocked = false;
        ASSERT_TRUE(KilledAt(c.At));

        const std::optional<TCrRecord> stored = Stored();
        ASSERT_TRUE(stored.has_value());
        EXPECT_DOUBLE_EQ(stored->Amount, c.Saved ? 777.0 : 345.5);
        const std::string owedLine = LineNaming(readFile(Prog("ZEPHOWED.TXT")), "CR | 11/12/2026");
        if (c.Owed) {
            EXPECT_TRUE(owedLine.starts_with("CR | 11/12/2026 | 22 | 10 | 777.00 | 4 |")) << owedLine;
            EXPECT_NE(owedLine.find(c.Owed), std::string::npos) << owedLine;
        } else {
            EXPECT_EQ(owedLine, "");
        }
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")).size(), c.InCaisse);
        EXPECT_EQ(Lines(Shop("Second/261212.txt")).size(), c.InCopy);

        // The next run: what was saved reaches each folder once, what was not is not sent.
        EXPECT_EQ(Run([](TRunScreen& w) {
                      const bool quiet = w.Notices.empty();
                      w.TbnNavPrev->click();
                      return Failures({{quiet, "nothing to tell the user"}, {w.Errors.empty(), "no error"}});
                  }),
                  0);
        for (const char* folder : {"Caisse", "Second"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(Lines(Shop(std::string(folder) + "/261212.txt")),
                      c.Saved ? std::vector<std::string>{SentLine} : std::vector<std::string>{});
        }
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
        EXPECT_DOUBLE_EQ(Stored()->Amount, c.Saved ? 777.0 : 345.5);
        if (c.Owed && !c.Saved) {
            EXPECT_EQ(Occurrences(Log(), "ended before its save recorded these days, so they were not saved and are "
                                         "not sent: 11/12/2026 (cash-register figures: hour 22, 10 tickets, 777.00, "
                                         "4 articles)."),
                      1)
                << Log();
        }
    }
}

// Killed while it waits for the lock of Caisse's day file, its save done (the day still marked
// "saving"), the cash-register product meanwhile changing the day's tickets, articles and hour
// of the last sale in the store: the store holds what the run typed (the sales), so the save
// happened whatever else changed. The next start sends the day once to each folder, with the
// figures the store holds now.
TEST_F(ZephOwedKills, ASavedDayIsSentOnceWithTheStoresFiguresThoughAnotherProgramChangedOthersSince)
{
    writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
    const std::string theirs = " 001 | 11/12/26 | 20 |     12 |     777.00 |      6 |      0 |";
    const std::string caisseLock = Shop("Caisse/.261212.txt.~lock");
    ASSERT_TRUE(KilledAt([&](const testutil::TSyscallStop& Stop) {
        if (!Stop.Entry || Stop.Number != SYS_flock || !Stop.FdIs(Stop.Args[0], caisseLock))
            return false;
        // The product's own change of the day, written while the run waits.
        writeFile(Prog("ZEPHCR.TXT"), theirs + "\r\n");
        return true;
    }));
    EXPECT_NE(readFile(Prog("ZEPHOWED.TXT")).find("| saving hour sales |"), std::string::npos)
        << readFile(Prog("ZEPHOWED.TXT"));
    EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(Run([](TRunScreen& w) {
                      const bool quiet = w.Notices.empty();
                      w.TbnNavPrev->click();
                      return Failures({{quiet, "nothing to tell the user"}, {w.Errors.empty(), "no error"}});
                  }),
                  0);
        for (const char* folder : {"Caisse", "Second"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(Lines(Shop(std::string(folder) + "/261212.txt")), std::vector<std::string>{theirs});
        }
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
        EXPECT_EQ(Lines(Prog("ZEPHCR.TXT")), std::vector<std::string>{theirs});
    }
    EXPECT_EQ(Occurrences(Log(), "not saved"), 0) << Log();
}

// The day is still owed to the second copy (another run left it there: its copy folder could
// not be written) when this run types 777 over the sales and leaves the day; the run is killed
// just before or just after its save replaces the store. A save that did not happen takes
// nothing from what was owed before it: the second copy still gets the day once, with the
// figures the store holds. A save that happened sends the day once to each folder, as saved.
TEST_F(ZephOwedKills, ADayOwedBeforeAnEditKilledUnsavedStaysOwedWhereItWas)
{
    const std::string before = " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |";
    struct Case {
        const char* Step;
        bool Entry;                                  // killed at the store's replace, or just after
        std::vector<std::string> InCaisse, InCopy;   // each folder's day file after the next start
    } cases[] = {
        {"owed, the store about to be replaced", true, {}, {before}},
        {"the store just replaced", false, {SentLine}, {SentLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Step);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Prog("ZEPHOWED.TXT"),
                                        Shop("Caisse/261212.txt"), Shop("Second/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHCR.TXT"), before + "\r\n");
        ASSERT_TRUE(KilledAt(
            [&](const testutil::TSyscallStop& Stop) {
                return Stop.Entry == c.Entry && IsCall(Stop, {SYS_renameat, SYS_renameat2}) &&
                       Stop.Text(Stop.Args[3]) == "ZEPHCR.TXT" && (c.Entry || Stop.Result == 0);
            },
            false, [&] { writeFile(Prog("ZEPHOWED.TXT"), "CR | 11/12/2026 | 18 | 10 | 345.50 | 4 | Copy |\r\n"); }));
        const std::string owed = readFile(Prog("ZEPHOWED.TXT"));
        EXPECT_NE(owed.find("| Caisse Copy | taken by "), std::string::npos) << owed;
        EXPECT_NE(owed.find("| saving hour sales owed Copy |"), std::string::npos) << owed;
        EXPECT_FALSE(fs::exists(Shop("Second/261212.txt")));

        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            EXPECT_EQ(Run([](TRunScreen& w) {
                          const bool quiet = w.Notices.empty();
                          w.TbnNavPrev->click();
                          return Failures({{quiet, "nothing to tell the user"}, {w.Errors.empty(), "no error"}});
                      }),
                      0);
            EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), c.InCaisse);
            EXPECT_EQ(Lines(Shop("Second/261212.txt")), c.InCopy);
            EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
        }
    }
}

// Killed once its save recorded the typed sales, the day still marked "saving"; the store then
// cannot be read (a folder stands in its place) when the next runs start: whether the save
// happened cannot be told, so the day is left marked as it is, and the runs start and work
// as ever (the hours still go). Once the store can be read again, the day is sent once.
TEST_F(ZephOwedKills, ADaySavingIsLeftMarkedWhileTheStoreCannotBeRead)
{
    const std::string stored = " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |";
    writeFile(Prog("ZEPHCR.TXT"), stored + "\r\n");
    ASSERT_TRUE(KilledAt([](const testutil::TSyscallStop& Stop) {
        return !Stop.Entry && IsCall(Stop, {SYS_renameat, SYS_renameat2}) && Stop.Text(Stop.Args[3]) == "ZEPHCR.TXT" &&
               Stop.Result == 0;
    }));
    const std::string saved = readFile(Prog("ZEPHCR.TXT"));
    const std::string marked = LineNaming(readFile(Prog("ZEPHOWED.TXT")), "CR | 11/12/2026");
    ASSERT_NE(marked.find("| saving hour sales |"), std::string::npos) << marked;
    fs::remove(Prog("ZEPHCR.TXT"));
    fs::create_directory(Prog("ZEPHCR.TXT"));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(Run([](TRunScreen& w) {
                      // Hours moved and recorded: they go, whatever the store of figures.
                      w.BtnStopMinus->click();
                      w.AcFltSave->trigger();
                      w.TbnNavPrev->click();
                      return Failures({{w.Notices.empty(), "nothing to tell the user"}});
                  }),
                  0);
        EXPECT_EQ(LineNaming(readFile(Prog("ZEPHOWED.TXT")), "CR | 11/12/2026"), marked);
        EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
        EXPECT_TRUE(Hours(Shop("Filters/261212.fif"), Day).has_value());
    }
    // Said once by each run, with the store that cannot be read.
    const std::string why = "The days a run of ZEPH that ended was saving there stay in ";
    EXPECT_EQ(Occurrences(Log(), why), 2) << Log();
    EXPECT_NE(LineNaming(Log(), why).find("ZEPHCR.TXT"), std::string::npos) << Log();
    fs::remove(Prog("ZEPHCR.TXT"));
    writeFile(Prog("ZEPHCR.TXT"), saved);
    EXPECT_EQ(Run([](TRunScreen& w) {
                  w.TbnNavPrev->click();
                  return Failures({{w.Notices.empty(), "nothing to tell the user"}});
              }),
              0);
    for (const char* folder : {"Caisse", "Second"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(Lines(Shop(std::string(folder) + "/261212.txt")), std::vector<std::string>{SentLine});
    }
    EXPECT_EQ(LineNaming(readFile(Prog("ZEPHOWED.TXT")), "CR | 11/12/2026"), "");
}

// Two days owed to Caisse go into its day file in one write, each marked with where its line
// begins (0 and 64). Killed just before that write, with the day file as the write's open left
// it, or as the cash-register product changed it meanwhile, the next start tells from the file
// what it can, judging the two days together: a file that is still the one being written and
// ends before where a line would begin does not hold that line. Only what the file cannot tell
// is named to the user.
TEST_F(ZephOwedKills, DaysWrittenInOneGoAreToldTogetherByTheirDayFile)
{
    const std::string first = " 001 | 09/12/26 | 18 |      3 |     333.00 |      1 |      0 |";
    const std::string second = " 001 | 10/12/26 | 18 |      7 |     777.00 |      2 |      0 |";
    const std::string product = " 001 | 08/12/26 | 18 |      5 |     555.00 |      3 |      0 |";
    const std::string firstNamed = "09/12/2026 (cash-register figures: hour 18, 3 tickets, 333.00, 1 articles) in Caisse";
    const std::string secondNamed = "10/12/2026 (cash-register figures: hour 18, 7 tickets, 777.00, 2 articles) in Caisse";
    struct Case {
        const char* How;
        std::string Meanwhile;             // the day file after the kill
        std::vector<std::string> Then;     // the day file after the next start
        std::vector<std::string> Named;    // the days named to the user
        bool Fifo = false;                 // a FIFO put in the day file's place instead
    } cases[] = {
        {"left empty", "", {first, second}, {}},
        {"holding the first line only", first + "\r\n", {first, second}, {}},
        {"replaced by the product's own line", product + "\r\n", {product}, {firstNamed, secondNamed}},
        // The first line went in, then the product appended its own where the second would be.
        {"the first line, then the product's", first + "\r\n" + product + "\r\n", {first, product}, {secondNamed}},
        {"a FIFO in its place", "", {}, {firstNamed, secondNamed}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Shop("Caisse/261212.txt"),
                                        Shop("Second/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHOWED.TXT"), "CR | 09/12/2026 | 18 | 3 | 333.00 | 1 | Caisse |\r\n"
                                        "CR | 10/12/2026 | 18 | 7 | 777.00 | 2 | Caisse |\r\n");
        ASSERT_TRUE(KilledAt(WriteOf("/Caisse/261212.txt", true), true));
        const std::string owed = readFile(Prog("ZEPHOWED.TXT"));
        EXPECT_NE(owed.find("| writing Caisse at 0 in "), std::string::npos) << owed;
        EXPECT_NE(owed.find("| writing Caisse at 64 in "), std::string::npos) << owed;
        EXPECT_EQ(readFile(Shop("Caisse/261212.txt")), "");
        if (c.Fifo) {
            fs::remove(Shop("Caisse/261212.txt"));
            ASSERT_EQ(::mkfifo(Shop("Caisse/261212.txt").c_str(), 0660), 0);
        } else {
            writeFile(Shop("Caisse/261212.txt"), c.Meanwhile);
        }

        std::string notice;
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      const std::string said = w.Notices.empty() ? std::string() : w.Notices[0];
                      w.TbnNavPrev->click();
                      bool named = c.Named.empty() == w.Notices.empty();
                      for (const std::string& day : {firstNamed, secondNamed})
                          named = named && ((said.find(day) != std::string::npos) ==
                                            (std::find(c.Named.begin(), c.Named.end(), day) != c.Named.end()));
                      return Failures({{named, "the days the file cannot tell named, and only those"}});
                  }),
                  0);
        if (c.Fifo)
            EXPECT_TRUE(fs::is_fifo(Shop("Caisse/261212.txt")));
        else
            EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), c.Then);
        EXPECT_FALSE(fs::exists(Shop("Second/261212.txt")));
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
    }
}

// Killed just after Caisse's day file got the line; the cash-register product then takes that
// file away. Whether Caisse got the day cannot be told: the next start says so to the user,
// with the day, its figures and the folder; the second copy gets the day once.
TEST_F(ZephOwedKills, AFolderWhoseDayFileCannotTellIsNamedAtTheNextStart)
{
    writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
    ASSERT_TRUE(KilledAt(WriteOf("/Caisse/261212.txt", false)));
    fs::remove(Shop("Caisse/261212.txt"));
    std::vector<std::string> notices;
    EXPECT_EQ(Run([&](TRunScreen& w) {
                  const std::string said = w.Notices.empty() ? std::string() : w.Notices[0];
                  w.TbnNavPrev->click();
                  return Failures({{w.Notices.size() == 1, "one notice at start"},
                                   {Contains(said, "11/12/2026 (cash-register figures: hour 22, 10 tickets, 777.00, "
                                                   "4 articles) in Caisse (D:\\Shop\\Caisse\\261212.txt)"),
                                    "the day, its figures and the folder in doubt"},
                                   {said.find("enter it again") == std::string::npos &&
                                        said.find("enter again") == std::string::npos,
                                    "no advice to enter it again"},
                                   {w.StatusText().find("11/12/2026") == std::string::npos,
                                    "not on the status line"}});
              }),
              0);
    EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
    EXPECT_EQ(Lines(Shop("Second/261212.txt")), std::vector<std::string>{SentLine});
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
    EXPECT_EQ(Occurrences(Log(), "whether they reached these folders cannot be told"), 1) << Log();
    // Said once: the next start has nothing more to say.
    EXPECT_EQ(Run([](TRunScreen& w) { return Failures({{w.Notices.empty(), "nothing more to say"}}); }), 0);
}

// A day a run of another computer took stays with it, named at each start here with the
// computer and when it was taken; once an administrator takes the run's mark off the line (as
// the README says), the next run here sends it.
TEST_F(ZephOwedKills, DaysARunOfAnotherComputerTookAreNamedAtEachStartUntilReleased)
{
    const std::string owed = "CR | 09/12/2026 | 18 | 5 | 55.00 | 1 | Caisse |";
    writeFile(Prog("ZEPHOWED.TXT"),
              owed + " taken by 4242 98765 other-boot otherpc other-machine-id on 11/12/2026 17:40:05 |\r\n");
    const std::string named = "ZEPH on the computer \"otherpc\" took these days from ";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      const std::string said = w.Notices.empty() ? std::string() : w.Notices[0];
                      w.TbnNavPrev->click();
                      return Failures({{Contains(said, named), "the computer named"},
                                       {Contains(said, "on 11/12/2026 17:40:05"), "and when it took them"},
                                       {Contains(said, "09/12/2026 (cash-register figures: hour 18, 5 tickets, 55.00, "
                                                       "1 articles) for Caisse"),
                                        "and the day"}});
                  }),
                  0);
        EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
        EXPECT_EQ(Occurrences(Log(), named), start + 1) << Log();
    }
    // Released: the line as owed, without the run's mark.
    writeFile(Prog("ZEPHOWED.TXT"), owed + "\r\n");
    EXPECT_EQ(Run([](TRunScreen& w) {
                  w.TbnNavPrev->click();
                  return Failures({{w.Notices.empty(), "nothing to say"}});
              }),
              0);
    EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
              std::vector<std::string>{" 001 | 09/12/26 | 18 |      5 |      55.00 |      1 |      0 |"});
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

// A run of this computer under the name it had before, which ended holding a day: it is this
// computer's (its machine id says so), so the day is not left to another computer but sent.
TEST_F(ZephOwedKills, ADayARunOfThisComputerUnderAnEarlierNameTookIsSent)
{
    const std::vector<std::string> self = SplitString(OwedRunId(), ' ');
    ASSERT_EQ(self.size(), 5u);
    writeFile(Prog("ZEPHOWED.TXT"), "CR | 09/12/2026 | 18 | 5 | 55.00 | 1 | Caisse | taken by " +
                                        std::to_string(DeadPid()) + " " + self[1] + " other-boot old-name " + self[4] +
                                        " on 01/12/2026 10:00:00 |\r\n");
    EXPECT_EQ(Run([](TRunScreen& w) {
                  const bool quiet = w.Notices.empty();
                  w.TbnNavPrev->click();
                  return Failures({{quiet, "not named as another computer's"}});
              }),
              0);
    EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
              std::vector<std::string>{" 001 | 09/12/26 | 18 |      5 |      55.00 |      1 |      0 |"});
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

} // namespace
