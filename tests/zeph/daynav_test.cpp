// Day navigation: the navigator over a folder of day files named by date (names, dates,
// nearest files, skipped days, the first and the last day, failed steps), and the main
// window stepping day by day across the pages of loaded days in both directions.
#include "navf.h"
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"
#include "zivfile.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

const std::string ZephKey = "\\SOFTWARE\\TARNWELL\\ZEPH";

std::string DateText(TDateTime d)
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dd, m, y);
    return buf;
}

std::string ShortName(TDateTime d)
{
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.ZIV", y % 100, m, dd);
    return buf;
}

// A day file with one quarter hour of Visitors at 10:00.
std::string DayFileText(TDateTime d, int Visitors)
{
    std::string t = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#C1YE1\r\n#R1111111111111111\r\n#K1.000\r\n"
                    "#F0\r\n#S\r\nMagasin \tDate \tHeure \t CANALS\r\n\t\t\tCNL1\r\n";
    char buf[96];
    std::snprintf(buf, sizeof buf, "001\t%s\t10:00\t %d\r\n", DateText(d).c_str(), Visitors);
    return t + buf;
}

// The buttons and the panel a navigator works on.
struct Controls {
    QToolButton Prev, Next;
    TDatePanel Panel;
};

const TDateTime Dec8 = EncodeDate(2026, 12, 8);
const TDateTime Dec10 = EncodeDate(2026, 12, 10);
const TDateTime Dec11 = EncodeDate(2026, 12, 11);

class NavDayFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        c = std::make_unique<Controls>();
        env_ = std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.str());
        fs::create_directories(dir.file("Counts"));
    }
    void Write(const std::string& Name, TDateTime d = Dec8)
    {
        testutil::writeFile(dir.file("Counts/" + Name), DayFileText(d, 1));
    }
    std::unique_ptr<TNavDayFiles> Make()
    {
        auto n = std::make_unique<TNavDayFiles>(&c->Prev, &c->Next, &c->Panel);
        n->SetFolder("C:\\Counts");
        n->SetExtension("ZIV");
        return n;
    }

    TempDir dir;
    std::unique_ptr<Controls> c;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 12, 0)};
    std::unique_ptr<testutil::ScopedEnv> env_;
};

TEST_F(NavDayFiles, NamesAndDates)
{
    auto n = Make();
    struct Case {
        const char* Name;
        bool FourDigits;
        TDateTime Expected;
    } cases[] = {
        {"261211.ZIV", false, Dec11},
        {"910101.ZIV", false, EncodeDate(1991, 1, 1)},
        {"900101.ZIV", false, EncodeDate(2090, 1, 1)},
        {"000229.ZIV", false, EncodeDate(2000, 2, 29)},
        {"20261211.ZIV", true, Dec11},
        {"261311.ZIV", false, -1},   // no month 13
        {"260230.ZIV", false, -1},   // no 30 February
        {"2612", false, -1},         // too short
        {"26a211.ZIV", false, -1},
        {"notes.ZIV", false, -1},
        {"261211.ZIV", true, -1},    // "2612" "11" "." is no date
    };
    for (const auto& k : cases) {
        n->SetFourDigitYear(k.FourDigits);
        EXPECT_EQ(n->DateFromName(k.Name), k.Expected) << k.Name;
    }
    n->SetFourDigitYear(false);
    EXPECT_EQ(n->MakeFileName(Dec11), "C:\\Counts\\261211.ZIV");
    n->SetFourDigitYear(true);
    EXPECT_EQ(n->MakeFileName(Dec11), "C:\\Counts\\20261211.ZIV");
    n->SetFolder("");
    n->SetExtension("");
    EXPECT_EQ(n->MakeFileName(Dec11), "20261211");
}

TEST_F(NavDayFiles, NeedsAllThreeControls)
{
    try {
        TNavDayFiles n(&c->Prev, nullptr, &c->Panel);
        FAIL() << "no error";
    } catch (const ENavException& e) {
        EXPECT_STREQ(e.what(), "Incorrect navigation control");
    }
    EXPECT_THROW(TNavDayFiles(nullptr, &c->Next, &c->Panel), ENavException);
    EXPECT_THROW(TNavDayFiles(&c->Prev, &c->Next, nullptr), ENavException);
}

TEST_F(NavDayFiles, ScanSkipsDaysWithoutFilesAndNamesThatAreNoDates)
{
    Write("261208.ZIV");
    Write("261210.ZIV");
    Write("261211.ZIV");
    Write("notes.ZIV");
    Write("261399.ZIV");
    Write("261209.TXT"); // another extension
    auto n = Make();
    EXPECT_EQ(n->ScanForDay(false, Dec8), Dec10);
    EXPECT_EQ(n->ScanForDay(true, Dec11), Dec10);
    EXPECT_EQ(n->ScanForDay(true, Dec10), Dec8);
    EXPECT_EQ(n->ScanForDay(true, Dec8), -1);
    EXPECT_EQ(n->ScanForDay(false, Dec11), -1);
    EXPECT_EQ(n->ScanForDay(false, 0), -1);
    EXPECT_EQ(n->ScanForDay(false, -1), -1);
    std::string latest;
    n->LatestFileName(latest);
    EXPECT_EQ(latest, "C:\\Counts\\261211.ZIV");

    // Missing folder: nothing, no error.
    n->SetFolder("C:\\Nowhere");
    EXPECT_EQ(n->ScanForDay(false, Dec8), -1);
    n->LatestFileName(latest);
    EXPECT_EQ(latest, "");
}

TEST_F(NavDayFiles, StepsFromFirstToLastDayAndFailsBeyond)
{
    Write("261208.ZIV");
    Write("261210.ZIV");
    Write("261211.ZIV");
    auto n = Make();
    std::vector<std::string> events;
    n->OnBeforeStep = [&](TNavPrevNext&, const std::string& t) { events.push_back("before " + t); };
    n->OnAfterNext = [&](TNavPrevNext& s, const std::string& t) {
        // The buttons stay off while the window loads the day.
        EXPECT_FALSE(c->Next.isEnabled());
        EXPECT_FALSE(c->Panel.isEnabled());
        events.push_back("next " + t);
    };
    n->OnAfterPrevious = [&](TNavPrevNext&, const std::string& t) { events.push_back("previous " + t); };

    EXPECT_FALSE(c->Prev.isEnabled());
    EXPECT_FALSE(c->Next.isEnabled());
    n->SetDate(Dec8);
    EXPECT_EQ(c->Panel.Text(), "08/12/2026");
    EXPECT_TRUE(c->Panel.isEnabled());
    EXPECT_FALSE(c->Prev.isEnabled()); // the first day
    EXPECT_TRUE(c->Next.isEnabled());

    n->NextClick(); // Dec 9 has no file
    EXPECT_EQ(n->GetDate(), Dec10);
    EXPECT_TRUE(c->Prev.isEnabled());
    EXPECT_TRUE(c->Next.isEnabled());
    n->NextClick();
    EXPECT_EQ(n->GetDate(), Dec11);
    EXPECT_EQ(n->GetDateText(), "11/12/2026");
    EXPECT_TRUE(c->Prev.isEnabled());
    EXPECT_FALSE(c->Next.isEnabled()); // the last day

    // Forced beyond the last day: an error, the date and the buttons as they were.
    try {
        n->NextClick();
        FAIL() << "no error";
    } catch (const ENavException& e) {
        EXPECT_STREQ(e.what(), "Can't find file \"next\" to 11/12/2026");
    }
    EXPECT_EQ(n->GetDate(), Dec11);
    EXPECT_TRUE(c->Prev.isEnabled());
    EXPECT_FALSE(c->Next.isEnabled());

    n->PreviousClick();
    n->PreviousClick();
    EXPECT_EQ(n->GetDate(), Dec8);
    EXPECT_THROW(n->PreviousClick(), ENavException);
    const std::vector<std::string> expected = {
        "before 08/12/2026", "next 10/12/2026", "before 10/12/2026", "next 11/12/2026",
        "before 11/12/2026", "before 11/12/2026", "previous 10/12/2026", "before 10/12/2026",
        "previous 08/12/2026", "before 08/12/2026"};
    EXPECT_EQ(events, expected);

    // A click whose step fails reports the error instead of letting it out of the slot.
    std::string reported;
    n->OnClickError = [&](const std::exception& e) { reported = e.what(); };
    c->Prev.setEnabled(true);
    c->Prev.click();
    EXPECT_EQ(reported, "Can't find file \"previous\" to 08/12/2026");
}

TEST_F(NavDayFiles, OneDayOnlyOrNoDateDisablesBothButtons)
{
    Write("261210.ZIV", Dec10);
    auto n = Make();
    n->SetDate(Dec10);
    EXPECT_FALSE(c->Prev.isEnabled());
    EXPECT_FALSE(c->Next.isEnabled());
    n->SetDate(-1);
    EXPECT_EQ(c->Panel.Text(), "");
    EXPECT_FALSE(c->Panel.isEnabled());

    // The same with the loaded days of a reader.
    TZivFile z;
    z.SetFolder("C:\\Counts");
    z.Reload();
    ASSERT_EQ(z.Count(), 1);
    n->SetZivFile(&z);
    n->SetDate(Dec10);
    EXPECT_FALSE(c->Prev.isEnabled());
    EXPECT_FALSE(c->Next.isEnabled());
}

// ---- The window ----

class TNavWindow : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    TDateTime Chosen = 0;
    TDateTime Offered = 0;

protected:
    bool ShellAddTrayIcon(const TNotifyIconData&) override { return false; }
    void ShowErrorDialog(const std::string&) override {}
    TDateTime RunDayDateDialog(TDateTime Initial) override
    {
        Offered = Initial;
        return Chosen;
    }
};

class DayNavigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        shop_ = std::make_unique<zephtest::TShop>(dir);
        fs::create_directories(dir.file("drive/Counts"));
    }
    void TearDown() override
    {
        delete window;
        shop_.reset();
    }
    TNavWindow* Start()
    {
        window = new TNavWindow(std::vector<std::string>{});
        window->FormCreate();
        return window;
    }
    // The visitors of day k: different on every day.
    static int VisitorsOf(int k) { return 100 + k; }

    TempDir dir;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 12, 12, 0)};
    TNavWindow* window = nullptr;
    std::unique_ptr<zephtest::TShop> shop_;
};

TEST_F(DayNavigation, StepsThroughEveryDayAcrossThePagesOfLoadedDays)
{
    // 40 days: more than one page of loaded days.
    const TDateTime first = EncodeDate(2026, 10, 1);
    const int days = 40;
    for (int k = 0; k < days; ++k)
        testutil::writeFile(dir.file("drive/Counts/" + ShortName(first + k)), DayFileText(first + k, VisitorsOf(k)));
    auto* w = Start();
    ASSERT_EQ(w->Navigator()->GetDate(), first + days - 1);
    ASSERT_LT(w->ZivFile()->Count(), days); // not all of them at once

    auto check = [&](int k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(w->Navigator()->GetDate(), first + k);
        ASSERT_GT(w->ChartSeriesCount(), 0);
        EXPECT_EQ(w->ChartSeries(w->ChartSeriesCount() - 1)->Date, first + k);
        EXPECT_EQ(w->VisibleSeriesCount(), 1);
        EXPECT_EQ(w->PnTotal->text().toStdString(), std::to_string(VisitorsOf(k)));
        EXPECT_EQ(w->LabNavDate->text().toStdString(), DateText(first + k));
    };
    for (int k = days - 2; k >= 0; --k) {
        ASSERT_TRUE(w->TbnNavPrev->isEnabled()) << k;
        w->TbnNavPrev->click();
        check(k);
    }
    EXPECT_FALSE(w->TbnNavPrev->isEnabled()); // the first day
    EXPECT_TRUE(w->TbnNavNext->isEnabled());
    for (int k = 1; k < days; ++k) {
        ASSERT_TRUE(w->TbnNavNext->isEnabled()) << k;
        w->TbnNavNext->click();
        check(k);
    }
    EXPECT_FALSE(w->TbnNavNext->isEnabled()); // the last day
    EXPECT_TRUE(w->TbnNavPrev->isEnabled());
    // Each step hands pending edits on as the program's own: closing hours moved on the last
    // day but not recorded go back to the default when the user steps away.
    const TDateTime last = first + days - 1;
    w->BtnStopMinus->click();
    ASSERT_NE(w->FifLocalFile()->FindByDate(last), nullptr);
    EXPECT_NEAR(w->FifLocalFile()->FindByDate(last)->ToTime, 21.75 / 24, 1e-9);
    w->TbnNavPrev->click();
    EXPECT_NEAR(w->FifLocalFile()->FindByDate(last)->ToTime, w->HStop, 1e-9);
}

TEST_F(DayNavigation, DatePanelLabelsAndCalendar)
{
    for (TDateTime d : {Dec8, Dec10, Dec11})
        testutil::writeFile(dir.file("drive/Counts/" + ShortName(d)), DayFileText(d, 5));
    auto* w = Start();
    EXPECT_EQ(w->LabNavDate->text().toStdString(), "11/12/2026");
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "Friday");

    // A stand-alone file's name in the panel: no weekday.
    w->PnFile->SetText("001_20261211.ZIV");
    EXPECT_EQ(w->LabNavDate->text().toStdString(), "001_20261211.ZIV");
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "");

    // The calendar offers the shown day and shows the chosen one.
    w->Chosen = Dec8 + 0.5;
    w->AcCalendar->trigger();
    EXPECT_EQ(w->Offered, Dec11);
    EXPECT_EQ(w->Navigator()->GetDate(), Dec8);
    EXPECT_EQ(w->LabNavDay->text().toStdString(), "Tuesday");
    // Cancelled: nothing changes.
    w->Chosen = 0;
    w->PnFile->doubleClicked();
    EXPECT_EQ(w->Navigator()->GetDate(), Dec8);
}

TEST_F(DayNavigation, AFailedStepIsLoggedAndChangesNothing)
{
    testutil::writeFile(dir.file("drive/Counts/" + ShortName(Dec10)), DayFileText(Dec10, 5));
    auto* w = Start();
    ASSERT_EQ(w->Navigator()->GetDate(), Dec10);
    EXPECT_FALSE(w->TbnNavNext->isEnabled());
    // Forced on the only day: no later day, the step stays on it.
    w->TbnNavNext->setEnabled(true);
    w->TbnNavNext->click();
    EXPECT_EQ(w->Navigator()->GetDate(), Dec10);
    EXPECT_EQ(w->PnTotal->text().toStdString(), "5");

    // Nothing shown: the step fails inside the click, is logged, and changes nothing.
    w->ZivFile()->Clear();
    w->Navigator()->SetDate(-1);
    w->TbnNavNext->setEnabled(true);
    w->TbnNavNext->click();
    EXPECT_EQ(w->Navigator()->GetDate(), -1);
    EXPECT_TRUE(w->TbnNavNext->isEnabled());
    EXPECT_NE(testutil::readFile(dir.file("zephlog.txt")).find("ZEPH exception: Can't find file \"next\" to \r\n"),
              std::string::npos);
}

} // namespace
