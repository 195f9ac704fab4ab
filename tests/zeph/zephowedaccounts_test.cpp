// Owed-days files that other local accounts share, each run of the window a process of its own
// as account A or B (numeric ids): the days of a file this account could read but not rewrite
// are never sent, since every later start would send them again, and stay owed for an account
// that can; and days that only this run's memory keeps are named when the program closes, in a
// message when the user asked for the close, else in the log.
#include "zephowedruns.h"

#include "syscallstops.h"

#include <QPushButton>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Account A reads the owed-days file of account B and cannot rewrite it. Sending its day would
// send it again at each start: it sends none, says so, and leaves the file to B, whose next
// run sends the day once.
TEST_F(ZephOwedAccounts, OwedDaysAreSentOnlyByAnAccountThatCanRewriteTheirFile)
{
    const TDateTime owedDay = EncodeDate(2026, 12, 9);
    const std::string owed = "CR | 09/12/2026 | 18 | 5 | 55.00 | 1 | Caisse |\r\n";
    const std::string ownFolder = dir.file("b-own");
    struct Case {
        const char* How;
        std::function<void()> Lay;   // B's owed-days file
        std::string File;            // the file that holds B's days
        std::string Why;             // what the status line names beside the owed-days file
    } cases[] = {
        {"another account's lock file it may not open",
         [&] {
             OfB(Prog("ZEPHOWED.TXT"), owed, 0644);
             OfB(Prog(".ZEPHOWED.TXT.~lock"), "", 0600);
         },
         Prog("ZEPHOWED.TXT"), ".ZEPHOWED.TXT.~lock"},
        {"a 0644 file in a folder with the sticky bit",
         [&] {
             ASSERT_EQ(::chmod(Prog("").c_str(), 03770), 0);
             OfB(Prog("ZEPHOWED.TXT"), owed, 0644);
         },
         Prog("ZEPHOWED.TXT"), "Access is denied."},
        {"a link of the other account to its own file",
         [&] {
             ASSERT_EQ(::mkdir(ownFolder.c_str(), 0755), 0);
             ASSERT_EQ(::chown(ownFolder.c_str(), AccountB, AccountB), 0);
             OfB(ownFolder + "/owed.txt", owed, 0644);
             fs::create_symlink(ownFolder + "/owed.txt", Prog("ZEPHOWED.TXT"));
             ASSERT_EQ(::lchown(Prog("ZEPHOWED.TXT").c_str(), AccountB, AccountB), 0);
         },
         ownFolder + "/owed.txt", ".owed.txt.~lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPHOWED.TXT"), Prog(".ZEPHOWED.TXT.~lock"), Shop("Caisse/261212.txt"),
                                        Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), dir.file("zephlog.txt")})
            fs::remove(file);
        fs::remove_all(ownFolder);
        ASSERT_EQ(::chmod(Prog("").c_str(), 02770), 0);
        c.Lay();
        if (HasFatalFailure())
            return;
        const struct stat before = StatOf(c.File);

        // Three starts of A, each with a forward (another day shown) and the close.
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE(start);
            EXPECT_EQ(RunAs(AccountA,
                            [&](TRunScreen& w) {
                                const std::string atStart = w.StatusText();
                                w.TbnNavPrev->click();
                                return Failures({{Contains(atStart, "ZEPHOWED.TXT are not sent"),
                                                  "the status line names the file"},
                                                 {Contains(atStart, c.Why), "and why"}});
                            }),
                      0);
            EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt"))) << readFile(Shop("Caisse/261212.txt"));
            EXPECT_EQ(readFile(c.File), owed);
            const struct stat after = StatOf(c.File);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, AccountB);
        }
        EXPECT_EQ(Occurrences(Log(), "ZEPHOWED.TXT are not sent, since this run cannot record them as sent: "), 3)
            << Log();
        EXPECT_TRUE(fs::is_symlink(Prog("ZEPHOWED.TXT")) == (c.File != Prog("ZEPHOWED.TXT")));

        // B, who can, sends the day once and takes it out of the file.
        EXPECT_EQ(RunAs(AccountB,
                        [&](TRunScreen& w) {
                            w.TbnNavPrev->click();
                            return 0;
                        }),
                  0);
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
                  std::vector<std::string>{" 001 | 09/12/26 | 18 |      5 |      55.00 |      1 |      0 |"});
        const std::optional<TCrRecord> figures = Figures(Shop("Caisse/261212.txt"), owedDay);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->Tickets, 5);
        EXPECT_DOUBLE_EQ(figures->Amount, 55.0);
        EXPECT_EQ(readFile(c.File), "");
    }
}

// The owed-days file cannot be read (B's alone): a day typed cannot be owed there, so no save
// records it, and the close, which cannot save it either, names it with why: in a message for
// the user's Exit, in the log for the end of the session, a close nobody asked for, or the
// user's Exit carried out later, once the work under way has ended.
TEST_F(ZephOwedAccounts, DaysOwedOnlyInMemoryAreNamedWhenTheProgramCloses)
{
    struct Case {
        const char* How;
        std::function<void(TRunScreen&)> Close;
        bool Shown;
    } cases[] = {
        {"the user's Exit", [](TRunScreen& w) { w.AcExit->trigger(); }, true},
        {"the end of the session", [](TRunScreen& w) { w.CloseWhenIdle(); }, false},
        {"a close nobody asked for", [](TRunScreen& w) { w.close(); }, false},
        {"the user's Exit during the window's own work",
         [](TRunScreen& w) { w.AsWork([&w] { w.AcExit->trigger(); }); }, false},
    };
    const std::string owedByB = "CR | 09/12/2026 | 18 | 4 | 40.00 | 1 | Caisse |\r\n";
    const std::string lost = "ZEPH closes without sending these days, and no later run will send them: "
                             "11/12/2026 (cash-register figures).";
    const std::string blocked = "ZEPHCR.TXT: Cannot read ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), dir.file("zephlog.txt")})
            fs::remove(file);
        OfB(Prog("ZEPHOWED.TXT"), owedByB, 0600);
        EXPECT_EQ(RunAs(
                      AccountA,
                      [&](TRunScreen& w) {
                          std::vector<std::string> shown;
                          w.OnError = [&shown](const std::string& Text) { shown.push_back(Text); };
                          // Not saved: the owed-days file cannot owe it.
                          w.EdSales->setText(QStringLiteral("250"));
                          w.BtnSaveData->click();
                          const bool saveSaid = shown.size() == 1;
                          shown.clear();
                          QPointer<TRunScreen> window = &w;
                          c.Close(w);
                          const bool closed = HandleEventsUntil([&] {
                              QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                              return window.isNull();
                          });
                          const std::string said = shown.empty() ? std::string() : shown[0];
                          return Failures({{saveSaid, "the save's failure shown"},
                                           {closed, "the window closed"},
                                           {shown.size() == (c.Shown ? 1u : 0u), "a message only for the user's Exit"},
                                           {!c.Shown || Contains(said, lost), "the message names the day"},
                                           {!c.Shown || Contains(said, blocked), "why it was not sent"},
                                           {!c.Shown || Contains(said, "ZEPHOWED.TXT: Access is denied."),
                                            "why no later run will send it"}});
                      },
                      false),
                  0);
        const std::string log = Log();
        EXPECT_EQ(Occurrences(log, lost), 1) << log;
        const size_t at = log.find(lost);
        EXPECT_NE(log.find(blocked, at), std::string::npos) << log;
        EXPECT_NE(log.find("ZEPHOWED.TXT: Access is denied.", at), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
        EXPECT_FALSE(Figures(Prog("ZEPHCR.TXT"), Day).has_value());
        // B's file as B left it.
        EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), owedByB);
    }
}

// The owed-days file could be used when the run began and cannot be when account A's day is
// saved (a FIFO, a folder or a file nobody may read put in its place, or its lock file made a
// folder, meanwhile): the day is not saved, since it could be owed nowhere. The box keeps the
// figure typed, the status line says why, and no box waits for the user in a forward the user
// did not ask for; nothing reaches a folder.
TEST_F(ZephOwedAccounts, AnOwedDaysFileThatCannotBeUsedAnyMoreOwesNothingSaved)
{
    const std::string owedFile = Prog("ZEPHOWED.TXT"), lockFile = Prog(".ZEPHOWED.TXT.~lock");
    struct Case {
        const char* How;
        std::function<bool()> Lay; // done as account A, after the start
    } cases[] = {
        {"a FIFO", [&] { return ::unlink(owedFile.c_str()), ::mkfifo(owedFile.c_str(), 0660) == 0; }},
        {"a folder", [&] { return ::unlink(owedFile.c_str()), ::mkdir(owedFile.c_str(), 0770) == 0; }},
        {"a file nobody may read",
         [&] {
             writeFile(owedFile, "");
             return ::chmod(owedFile.c_str(), 0) == 0;
         }},
        {"a folder in place of its lock file",
         [&] { return ::unlink(lockFile.c_str()), ::mkdir(lockFile.c_str(), 0770) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {owedFile, lockFile})
            if (fs::is_directory(file))
                fs::remove_all(file);
            else
                fs::remove(file);
        for (const std::string& file : {Prog("ZEPH.FIF"), Shop("Caisse/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
        ASSERT_EQ(::chown(Prog("ZEPHCR.TXT").c_str(), AccountA, SuiteGroup), 0);
        EXPECT_EQ(RunAs(AccountA,
                        [&](TRunScreen& w) {
                            // The hours of the start recorded first, the file still usable.
                            w.TbnNavPrev->click();
                            w.TbnNavNext->click();
                            const bool laid = c.Lay();
                            w.EdSales->setFocus();
                            w.EdSales->selectAll();
                            QTest::keyClicks(w.EdSales, QStringLiteral("777"));
                            w.TbnNavPrev->click();
                            const std::string said = w.StatusText();
                            w.TbnNavNext->click();
                            return Failures({{laid, "the file made unusable"},
                                             {Contains(said, "ZEPHCR.TXT") && Contains(said, "ZEPHOWED.TXT"),
                                              "the status line says why the day was not saved"},
                                             {w.EdSales->text() == QStringLiteral("777.00"), "the box keeps 777"},
                                             {w.Errors.empty() && w.Notices.empty(), "no box"}});
                        },
                        false),
                  0);
        const std::optional<TCrRecord> stored = Figures(Prog("ZEPHCR.TXT"), Day);
        ASSERT_TRUE(stored.has_value());
        EXPECT_DOUBLE_EQ(stored->Amount, 345.5);
        EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
    }
}

// Account A's run, under one umask or another, is killed once its save recorded the typed
// sales, while it waits for Caisse's lock; the cash-register product meanwhile changes the
// day's other figures in the store. The owed-days file A made is the group's whatever A's
// umask, so B's next run sends the day once, with the store's figures; later runs of either
// account send nothing more.
TEST_F(ZephOwedAccounts, ADayAKilledRunSavedIsSentOnceByTheNextAccount)
{
    const std::string before = " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |";
    const std::string theirs = " 001 | 11/12/26 | 20 |     12 |     777.00 |      6 |      0 |";
    for (const mode_t umask : {007, 022, 077}) {
        SCOPED_TRACE(umask);
        for (const std::string& file : {Prog("ZEPHOWED.TXT"), Prog("ZEPH.FIF"), Shop("Caisse/261212.txt"),
                                        dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHCR.TXT"), before + "\r\n");
        ASSERT_EQ(::chown(Prog("ZEPHCR.TXT").c_str(), AccountA, SuiteGroup), 0);
        ASSERT_EQ(::chmod(Prog("ZEPHCR.TXT").c_str(), 0660), 0);
        const std::string marker = dir.file("typing"), caisseLock = Shop("Caisse/.261212.txt.~lock");
        const std::string runtime = dir.file("run-traced");
        if (!fs::exists(runtime)) {
            ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            ASSERT_EQ(::chown(runtime.c_str(), AccountA, AccountA), 0);
        }
        bool armed = false, killed = false;
        const int rc = testutil::RunTraced(
            AccountA, AccountA, {SuiteGroup},
            [&] {
                ::umask(umask);
                ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                return InRun(
                    [&](TRunScreen& w) {
                        w.TbnNavPrev->click();
                        w.TbnNavNext->click();
                        writeFile(marker, "");
                        w.EdSales->setFocus();
                        w.EdSales->selectAll();
                        QTest::keyClicks(w.EdSales, QStringLiteral("777"));
                        w.TbnNavPrev->click();
                        return 0;
                    },
                    false);
            },
            [&](const testutil::TSyscallStop& Stop) {
                if (killed)
                    return;
                if (!armed) {
                    armed = Stop.Entry && Stop.Number == SYS_openat && Stop.Text(Stop.Args[1]) == marker;
                    return;
                }
                if (Stop.Entry && Stop.Number == SYS_flock && Stop.FdIs(Stop.Args[0], caisseLock)) {
                    // The product's own change of the day, written while the run waits.
                    writeFile(Prog("ZEPHCR.TXT"), theirs + "\r\n");
                    killed = true;
                    ::kill(Stop.Pid, SIGKILL);
                }
            });
        ASSERT_TRUE(killed);
        EXPECT_EQ(rc, -1);
        EXPECT_NE(readFile(Prog("ZEPHOWED.TXT")).find("| saving hour sales |"), std::string::npos);
        // Made by A for the suite's group whatever its umask, so that B may rewrite it.
        EXPECT_EQ(StatOf(Prog("ZEPHOWED.TXT")).st_mode & 0062, 0060u);
        EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));

        // B first sends it; A then B again send nothing more.
        for (const uid_t account : {AccountB, AccountA, AccountB}) {
            SCOPED_TRACE(account);
            EXPECT_EQ(RunAs(account,
                            [](TRunScreen& w) {
                                w.TbnNavPrev->click();
                                return Failures({{w.Errors.empty(), "no error"}});
                            }),
                      0);
            EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), std::vector<std::string>{theirs});
            EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
        }
        EXPECT_EQ(Occurrences(Log(), "not saved"), 0) << Log();
    }
}

} // namespace
