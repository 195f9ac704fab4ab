// Owed days across runs of the window, each run a process of its own: a day is owed to each
// outgoing folder on its own ("Caisse", "Filters", the second copy), so a folder that could
// not be written gets it later and the others only once; a file of the earlier version is
// owed everywhere; a reload that another program asks for sends nothing and keeps what the
// user typed, to go out when the user leaves the day, and the box being typed in; lines of the
// owed-days file that the stores would not take, or that a later line of the same day
// overrides, are passed over and named in the log; and an owed-days file that cannot be read
// is never written over.
#include "zephowedruns.h"

#include "syscallstops.h"

#include <QApplication>
#include <QSlider>
#include <QTest>

namespace {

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

// Typed into Box as the user types: the box has the keyboard focus, the keys go to it.
void Type(QLineEdit* Box, const char* Keys)
{
    Box->setFocus();
    QTest::keyClicks(Box, QString::fromLatin1(Keys));
}

// Another program rewrites a store (File) with Text and asks the window to read it again
// (Message); true once the window has (Read).
bool ReloadAsked(const std::string& File, const std::string& Text, unsigned Message,
                 const std::function<bool()>& Read)
{
    writeFile(File, Text);
    return PostClassMessage(ZephWindowClass, Message, 0, 0) && HandleEventsUntil(Read);
}

// The cash-register product has the store read again while the user types the day's figures:
// nothing goes out then, and the day goes out once, whole, when the user leaves it, as without
// the message; the other program's day of its own stays in the store.
TEST_F(ZephOwedRuns, AReloadAnotherProgramAsksForSendsNothingAndTheDayGoesOutOnceWhenLeft)
{
    const TDateTime otherDay = Day - 1;
    const std::string theirs = " 001 | 10/12/26 | 18 |      7 |      70.00 |      9 |      0 |\r\n";
    for (const bool message : {true, false}) {
        SCOPED_TRACE(message ? "with the reload" : "without it");
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Prog("ZEPH.FIF"), Shop("Caisse/261212.txt")})
            fs::remove(file);
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      Type(w.EdSales, "250");
                      bool read = true, nothingSent = true;
                      if (message) {
                          read = ReloadAsked(Prog("ZEPHCR.TXT"), theirs, SuiteMessages().Ta_CssChanged,
                                             [&] { return w.CrLocalFile()->FindByDate(otherDay) != nullptr; });
                          nothingSent = !fs::exists(Shop("Caisse/261212.txt"));
                      }
                      Type(w.EdTickets, "12");
                      w.TbnNavPrev->click();
                      return Failures({{read, "the store read again"},
                                       {nothingSent, "nothing sent at the reload"},
                                       {w.Errors.empty(), "no error"}});
                  }),
                  0);
        // One line: 12 tickets for 250.00, the last sale at the closing hour, 22.
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
                  std::vector<std::string>{" 001 | 11/12/26 | 22 |     12 |     250.00 |      0 |      0 |"});
        std::optional<TCrRecord> figures = Figures(Shop("Caisse/261212.txt"), Day);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->Tickets, 12);
        EXPECT_DOUBLE_EQ(figures->Amount, 250.0);
        figures = Figures(Prog("ZEPHCR.TXT"), otherDay);
        EXPECT_EQ(figures.has_value(), message);
        if (figures) {
            EXPECT_EQ(figures->Tickets, 7);
        }
    }
}

// A reload writes the view again, but not the box the user is typing in: "42", the message,
// then "0" is 420. Where the other program changed the same day, what was typed stays, and
// only that: the boxes not typed show and keep the other program's figures; the log names
// what the other program wrote of the typed figure.
TEST_F(ZephOwedRuns, TheBoxBeingTypedInKeepsItsTextAcrossAReloadAndWhatWasTypedStays)
{
    const TDateTime otherDay = Day - 1;
    struct Case {
        const char* How;
        unsigned TSuiteMessages::*Message;     // registered by the window
        std::string File, Text;                  // what the other program writes
        std::function<bool(TRunScreen&)> Read;   // the window has read it
        const char* Tickets;                     // the tickets box after the reload
        std::string Sent;                        // the day's line sent to "Caisse"
    } cases[] = {
        {"the cash-register store read again", &TSuiteMessages::Ta_CssChanged, Prog("ZEPHCR.TXT"),
         " 001 | 11/12/26 | 18 |      7 |      70.00 |      9 |      0 |\r\n"
         " 001 | 10/12/26 | 18 |      5 |      50.00 |      1 |      0 |\r\n",
         [&](TRunScreen& w) { return w.CrLocalFile()->FindByDate(otherDay) != nullptr; }, "7",
         " 001 | 11/12/26 | 22 |      7 |     420.00 |      9 |      0 |"},
        {"the shown day's counts read again", &TSuiteMessages::Ta_CntChanged, Shop("Counts/261211.ZIV"),
         zephtest::DayFile("11/12/2026", 9),
         [](TRunScreen& w) {
             // The 9 visitors of 10:00.
             const TDateSeries* s = w.ZivFile()->FindSeries(Day);
             return s && s->DoorTotals[40] == 9;
         },
         "0", " 001 | 11/12/26 | 22 |      0 |     420.00 |      0 |      0 |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPHCR.TXT"), Shop("Caisse/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Shop("Counts/261211.ZIV"), zephtest::DayFile("11/12/2026", 5));
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      Type(w.EdSales, "42");
                      const bool read =
                          ReloadAsked(c.File, c.Text, SuiteMessages().*c.Message, [&] { return c.Read(w); });
                      const QString afterReload = w.EdSales->text();
                      const QString tickets = w.EdTickets->text();
                      Type(w.EdSales, "0");
                      const QString typed = w.EdSales->text();
                      w.TbnNavPrev->click();
                      return Failures({{read, "read again"},
                                       {afterReload == QStringLiteral("42"), "the box as typed after the reload"},
                                       {tickets == QString::fromLatin1(c.Tickets), "the other boxes show the day"},
                                       {typed == QStringLiteral("420"), "420 typed"},
                                       {w.Errors.empty(), "no error"}});
                  }),
                  0);
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), std::vector<std::string>{c.Sent});
        std::optional<TCrRecord> figures = Figures(Prog("ZEPHCR.TXT"), Day);
        ASSERT_TRUE(figures.has_value());
        EXPECT_DOUBLE_EQ(figures->Amount, 420.0);
        if (c.Message != &TSuiteMessages::Ta_CssChanged)
            continue;
        EXPECT_EQ(figures->Tickets, 7);
        EXPECT_EQ(figures->Articles, 9);
        figures = Figures(Prog("ZEPHCR.TXT"), otherDay);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->Tickets, 5);
        const std::string said =
            "ZEPHCR.TXT 11/12/2026: the figures another program wrote (hour 18, 70.00) are replaced by those typed "
            "(hour 22, 420.00)";
        EXPECT_EQ(Occurrences(Log(), said), 1) << Log();
        // Its day of its own is not named: nothing typed replaced it.
        EXPECT_EQ(Occurrences(Log(), "10/12/2026: the figures"), 0) << Log();
    }
}

// The user clicks or tabs into the sales box and, before the first key, another program has a
// store or the day's counts read again: the box keeps its text, its selection and its cursor,
// typed in or not, so that what the user types next goes in as in any edit (replacing what
// was selected) and counts as typed: it is what leaving the day records and sends. The log
// names the other program's figure that what was typed replaced, and the figure saved.
TEST_F(ZephOwedRuns, AReloadBetweenTheClickAndTheFirstKeyLeavesTheBoxAsTheUserLeftIt)
{
    struct Case {
        const char* How;
        unsigned TSuiteMessages::*Message;     // registered by the window
        std::string File, Text;                  // what the other program writes
        std::function<bool(TRunScreen&)> Read;   // the window has read it
        bool Tabbed;                             // the text selected, else the cursor after "345"
        const char* Keys;                        // then typed
        const char* Box;                         // the box after them
        std::string Sent;                        // the day's line sent to "Caisse"
        const char* Said = nullptr;              // what the log names as replaced, or nothing
    } cases[] = {
        {"tabbed in, the day's figures changed", &TSuiteMessages::Ta_CssChanged, Prog("ZEPHCR.TXT"),
         " 001 | 11/12/26 | 18 |     12 |     523.00 |      4 |      0 |\r\n",
         [](TRunScreen& w) { return w.CrLocalFile()->FindByDate(Day)->Tickets == 12; }, true, "711", "711",
         " 001 | 11/12/26 | 22 |     12 |     711.00 |      4 |      0 |",
         "(523.00) are replaced by those typed (711.00)"},
        {"clicked in, the day's figures changed", &TSuiteMessages::Ta_CssChanged, Prog("ZEPHCR.TXT"),
         " 001 | 11/12/26 | 18 |     12 |     523.00 |      4 |      0 |\r\n",
         [](TRunScreen& w) { return w.CrLocalFile()->FindByDate(Day)->Tickets == 12; }, false, "9", "3459.50",
         " 001 | 11/12/26 | 22 |     12 |    3459.50 |      4 |      0 |",
         "(523.00) are replaced by those typed (3459.50)"},
        {"the cursor at the start, the sales changed", &TSuiteMessages::Ta_CssChanged, Prog("ZEPHCR.TXT"),
         " 001 | 11/12/26 | 22 |     10 |     346.50 |      4 |      0 |\r\n",
         [](TRunScreen& w) { return w.CrLocalFile()->FindByDate(Day)->Amount == 346.5; }, false, "1", "1345.50",
         " 001 | 11/12/26 | 22 |     10 |    1345.50 |      4 |      0 |",
         "(346.50) are replaced by those typed (1345.50)"},
        {"tabbed in, the day's hours changed", &TSuiteMessages::Ta_FifChanged, Prog("ZEPH.FIF"),
         " 11/12/2026 | 09:00 | 20:00 |\r\n",
         [](TRunScreen& w) {
             const TFifRecord* rec = w.FifLocalFile()->FindByDate(Day);
             return rec && rec->ToTime == EncodeTime(20, 0, 0, 0);
         },
         true, "400", "400", " 001 | 11/12/26 | 20 |     10 |     400.00 |      4 |      0 |"},
        {"tabbed in, the day's counts changed", &TSuiteMessages::Ta_CntChanged, Shop("Counts/261211.ZIV"),
         zephtest::DayFile("11/12/2026", 9),
         [](TRunScreen& w) {
             const TDateSeries* s = w.ZivFile()->FindSeries(Day);
             return s && s->DoorTotals[40] == 9;
         },
         true, "400", "400", " 001 | 11/12/26 | 22 |     10 |     400.00 |      4 |      0 |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPH.FIF"), Shop("Caisse/261212.txt"), dir.file("zephlog.txt")})
            fs::remove(file);
        writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
        writeFile(Shop("Counts/261211.ZIV"), zephtest::DayFile("11/12/2026", 5));
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      // The hours of the start recorded first: only the figures are left to send.
                      w.TbnNavPrev->click();
                      w.TbnNavNext->click();
                      w.EdSales->setFocus(c.Tabbed ? Qt::TabFocusReason : Qt::MouseFocusReason);
                      if (c.Tabbed)
                          w.EdSales->selectAll();
                      else
                          w.EdSales->setCursorPosition(c.Keys == std::string("1") ? 0 : 3);
                      const QString text = w.EdSales->text(), selected = w.EdSales->selectedText();
                      const int cursor = w.EdSales->cursorPosition();
                      const bool read =
                          ReloadAsked(c.File, c.Text, SuiteMessages().*c.Message, [&] { return c.Read(w); });
                      const bool kept = w.EdSales->text() == text && w.EdSales->selectedText() == selected &&
                                        w.EdSales->cursorPosition() == cursor;
                      QTest::keyClicks(w.EdSales, QString::fromLatin1(c.Keys));
                      const QString typed = w.EdSales->text();
                      w.TbnNavPrev->click();
                      return Failures({{text == QStringLiteral("345.50"), "the day's figure shown"},
                                       {read, "read again"},
                                       {kept, "the box as the user left it: text, selection, cursor"},
                                       {typed == QString::fromLatin1(c.Box), "what was typed went in as in any edit"},
                                       {w.Errors.empty(), "no error"}});
                  }),
                  0);
        EXPECT_EQ(Lines(Shop("Caisse/261212.txt")), std::vector<std::string>{c.Sent});
        const std::optional<TCrRecord> stored = Figures(Prog("ZEPHCR.TXT"), Day);
        ASSERT_TRUE(stored.has_value());
        const std::optional<TCrRecord> sent = Figures(Shop("Caisse/261212.txt"), Day);
        ASSERT_TRUE(sent.has_value());
        EXPECT_DOUBLE_EQ(stored->Amount, sent->Amount);
        if (c.Said)
            EXPECT_EQ(Occurrences(Log(), std::string("ZEPHCR.TXT 11/12/2026: the figures another program wrote ") +
                                             c.Said),
                      1)
                << Log();
        else
            EXPECT_EQ(Occurrences(Log(), "another program wrote"), 0) << Log();
    }
}

// A box the reload left as it stood, which the user leaves for another box without typing,
// shows the other program's figure then; nothing was typed, so nothing is sent. The window is
// shown and active, so it runs in this process: one forked from a process that painted cannot
// paint.
TEST_F(ZephOwedRuns, ABoxLeftWithoutTypingAfterAReloadShowsTheOtherProgramsFigure)
{
    writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
    EXPECT_EQ(InRun([&](TRunScreen& w) {
                  w.TbnNavPrev->click();
                  w.TbnNavNext->click();
                  // The active window, so that focus moves as the user moves it.
                  w.show();
                  w.activateWindow();
                  const bool active = QTest::qWaitForWindowActive(&w);
                  w.EdSales->setFocus(Qt::TabFocusReason);
                  w.EdSales->selectAll();
                  const bool read =
                      ReloadAsked(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     12 |     523.00 |      4 |      0 |\r\n",
                                  SuiteMessages().Ta_CssChanged,
                                  [&] { return w.CrLocalFile()->FindByDate(Day)->Tickets == 12; });
                  const QString kept = w.EdSales->text();
                  w.EdTickets->setFocus(Qt::TabFocusReason);
                  const QString left = w.EdSales->text();
                  w.TbnNavPrev->click();
                  return Failures({{active, "the window active"},
                                   {read, "read again"},
                                   {kept == QStringLiteral("345.50"), "kept while it has the focus"},
                                   {left == QStringLiteral("523.00"), "the other program's figure once left"},
                                   {w.Errors.empty(), "no error"}});
              },
                    true),
              0);
    EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
    const std::optional<TCrRecord> stored = Figures(Prog("ZEPHCR.TXT"), Day);
    ASSERT_TRUE(stored.has_value());
    EXPECT_DOUBLE_EQ(stored->Amount, 523.0);
    EXPECT_EQ(stored->Tickets, 12);
}

// Hours moved and not recorded stay as moved across a reload of the filter store: nothing is
// handed over then, so they get no default hours, and the user records them after it; hours
// the user leaves unrecorded get the default hours when the day is left. The log names the
// other program's hours replaced, and the hours saved and sent.
TEST_F(ZephOwedRuns, HoursMovedStayAcrossAReloadUntilTheUserRecordsThem)
{
    const TDateTime otherDay = Day - 1;
    const std::string theirs = " 11/12/2026 | 09:00 | 19:00 |\r\n 10/12/2026 | 09:00 | 19:00 |\r\n";
    struct Case {
        const char* How;
        bool Recorded;          // recorded by the user, else the day left
        TDateTime From, To;     // the hours saved and sent
        const char* Saved;      // as the log names them
    } cases[] = {
        {"recorded", true, EncodeTime(7, 45, 0, 0), EncodeTime(22, 0, 0, 0), "(07:45 to 22:00)"},
        {"the day left", false, EncodeTime(8, 0, 0, 0), EncodeTime(22, 0, 0, 0), "(08:00 to 22:00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.How);
        for (const std::string& file : {Prog("ZEPH.FIF"), Shop("Filters/261212.fif"), dir.file("zephlog.txt")})
            fs::remove(file);
        EXPECT_EQ(Run([&](TRunScreen& w) {
                      w.BtnStartMinus->click();
                      const bool read = ReloadAsked(Prog("ZEPH.FIF"), theirs, SuiteMessages().Ta_FifChanged,
                                                    [&] { return w.FifLocalFile()->FindByDate(otherDay) != nullptr; });
                      const bool nothingSent = !fs::exists(Shop("Filters/261212.fif"));
                      const bool offered = w.AcFltSave->isVisible();
                      // 07:45 and 22:00 in quarter hours.
                      const bool shown = w.TbStart->value() == 31 && w.TbStop->value() == 88;
                      if (c.Recorded)
                          w.AcFltSave->trigger();
                      else
                          w.TbnNavPrev->click();
                      return Failures({{read, "the store read again"},
                                       {nothingSent, "nothing sent at the reload"},
                                       {offered, "the record button still offered"},
                                       {shown, "the bars as moved"},
                                       {w.Errors.empty(), "no error"}});
                  }),
                  0);
        for (const std::string& file : {Shop("Filters/261212.fif"), Prog("ZEPH.FIF")}) {
            SCOPED_TRACE(file);
            const std::optional<TFifRecord> hours = Hours(file, Day);
            ASSERT_TRUE(hours.has_value());
            EXPECT_DOUBLE_EQ(hours->FromTime, c.From);
            EXPECT_DOUBLE_EQ(hours->ToTime, c.To);
        }
        // The other program's day of its own stays in the store and is not sent: nobody changed it here.
        EXPECT_FALSE(Hours(Shop("Filters/261212.fif"), otherDay).has_value());
        const std::optional<TFifRecord> other = Hours(Prog("ZEPH.FIF"), otherDay);
        ASSERT_TRUE(other.has_value());
        EXPECT_DOUBLE_EQ(other->FromTime, EncodeTime(9, 0, 0, 0));
        EXPECT_EQ(Occurrences(Log(), std::string("ZEPH.FIF 11/12/2026: the hours another program wrote (09:00 to 19:00) "
                                                 "are replaced by those typed ") +
                                         c.Saved),
                  1)
            << Log();
        EXPECT_EQ(Occurrences(Log(), "the hours another program wrote"), 1) << Log();
    }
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
        // Overridden by the later lines of the same day and kind.
        {"CR | 11/12/2026 | 20 | 1 | 1.00 | 0 | Caisse |", false},
        {"FIF | 31/12/9999 | 09:00 | 19:00 | Filters |", false},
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
        // Marks that name no run that can be looked at: damaged, not a run that ended.
        {"CR | 02/12/2026 | 18 | 5 | 10.00 | 1 | Caisse | taken by x y |", false},
        {"CR | 01/12/2026 | 18 | 5 | 10.00 | 1 | Caisse | taken by 4242 start boot host id |", false},
        {"FIF | 01/12/2026 | 08:00 | 20:00 | Filters | taken by 0 98765 boot host id | saving |", false},
        // A saving whose folders owed before cannot be read.
        {"CR | 30/11/2026 | 18 | 5 | 10.00 | 1 | Caisse | taken by 4242 98765 boot host id | saving sales owed |", false},
        {"CR | 29/11/2026 | 18 | 5 | 10.00 | 1 | Caisse | taken by 4242 98765 boot host id | saving owed Filters |",
         false},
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
    // A day's last line is the one taken.
    ASSERT_NE(sent.FindByDate(Day), nullptr);
    EXPECT_EQ(sent.FindByDate(Day)->Tickets, 17);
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
    EXPECT_NE(log.find("line 1 passed over (the same day again on line 3): CR | 11/12/2026 | 20 |"), std::string::npos)
        << log;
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

// The owed-days file is account B's alone: account A can neither read it nor owe a day in it.
// A types 777 over the day's sales and leaves the day: the save records nothing, the status
// line says why and the box, the day shown again, still holds what was typed; killed then, A
// leaves no day in the store that no file owes, and B's file as B left it. B's next start
// sends B's own day once, and nothing of A's.
TEST_F(ZephOwedRuns, AnOwedDaysFileThatCannotBeReadIsNeverWrittenOverAndOwesNothingSaved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    // The shop is account A's, the program folder open to the suite's group; the owed-days
    // file is account B's alone.
    ::chmod(dir.str().c_str(), 0770);
    writeFile(Prog("ZEPHCR.TXT"), " 001 | 11/12/26 | 18 |     10 |     345.50 |      4 |      0 |\r\n");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), AccountA, SuiteGroup), 0) << entry.path();
        ::chmod(entry.path().c_str(), entry.is_directory() ? 02770 : 0660);
    }
    ASSERT_EQ(::chown(dir.str().c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(Prog("").c_str(), 02770), 0);
    const std::string owedByB = "CR | 09/12/2026 | 18 | 4 | 40.00 | 1 | Caisse |\r\n";
    writeFile(Prog("ZEPHOWED.TXT"), owedByB);
    ASSERT_EQ(::chown(Prog("ZEPHOWED.TXT").c_str(), AccountB, AccountB), 0);
    ASSERT_EQ(::chmod(Prog("ZEPHOWED.TXT").c_str(), 0600), 0);
    const struct stat before = StatOf(Prog("ZEPHOWED.TXT"));

    // What the run saw, written before it is killed at the marker's open.
    const std::string seen = dir.file("seen"), marker = dir.file("left");
    bool killed = false;
    const int rc = testutil::RunTraced(
        AccountA, AccountA, {SuiteGroup},
        [&] {
            return InRun(
                [&](TRunScreen& w) {
                    const std::string atStart = w.StatusText();
                    w.EdSales->setFocus();
                    w.EdSales->selectAll();
                    QTest::keyClicks(w.EdSales, QStringLiteral("777"));
                    w.TbnNavPrev->click();
                    const std::string left = w.StatusText();
                    w.TbnNavNext->click();
                    const std::string box = w.EdSales->text().toStdString();
                    writeFile(seen, atStart + "\n" + left + "\n" + box + "\n" + std::to_string(w.Errors.size()));
                    writeFile(marker, "");
                    return 0;
                },
                false);
        },
        [&](const testutil::TSyscallStop& Stop) {
            if (!killed && Stop.Entry && Stop.Number == SYS_openat && Stop.Text(Stop.Args[1]) == marker) {
                killed = true;
                ::kill(Stop.Pid, SIGKILL);
            }
        });
    EXPECT_TRUE(killed);
    EXPECT_EQ(rc, -1);
    const std::vector<std::string> saw = SplitLines(readFile(seen));
    ASSERT_EQ(saw.size(), 4u);
    EXPECT_TRUE(Contains(saw[0], "ZEPHOWED.TXT: Access is denied.")) << saw[0];
    EXPECT_TRUE(Contains(saw[1], "Cannot write ")) << saw[1];
    EXPECT_TRUE(Contains(saw[1], "ZEPHOWED.TXT: Access is denied.")) << saw[1];
    EXPECT_EQ(saw[2], "777.00");
    EXPECT_EQ(saw[3], "0") << "no error box for a forward the user did not ask for";
    // Not saved, so owed nowhere: the store as it was, nothing sent.
    std::optional<TCrRecord> stored = Figures(Prog("ZEPHCR.TXT"), Day);
    ASSERT_TRUE(stored.has_value());
    EXPECT_DOUBLE_EQ(stored->Amount, 345.5);
    EXPECT_FALSE(fs::exists(Shop("Caisse/261212.txt")));
    EXPECT_FALSE(fs::exists(Shop("Second/261212.txt")));
    // B's file as B left it.
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), owedByB);
    const struct stat after = StatOf(Prog("ZEPHOWED.TXT"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, AccountB);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    EXPECT_EQ(testutil::RunAsAccount(AccountB, AccountB, {SuiteGroup},
                                     [&] {
                                         ::umask(007);
                                         return InRun(
                                             [](TRunScreen& w) {
                                                 w.TbnNavPrev->click();
                                                 return Failures({{w.Notices.empty(), "nothing to tell the user"}});
                                             },
                                             true);
                                     }),
              0);
    EXPECT_EQ(Lines(Shop("Caisse/261212.txt")),
              std::vector<std::string>{" 001 | 09/12/26 | 18 |      4 |      40.00 |      1 |      0 |"});
    stored = Figures(Prog("ZEPHCR.TXT"), Day);
    ASSERT_TRUE(stored.has_value());
    EXPECT_DOUBLE_EQ(stored->Amount, 345.5);
    EXPECT_EQ(readFile(Prog("ZEPHOWED.TXT")), "");
}

} // namespace
