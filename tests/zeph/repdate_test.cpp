// The period dialog: what each period type shows, the period start of the initial date, and
// the first and last date that OK and Cancel leave.
#include "Repdate.h"

#include "clock.h"
#include "qtapp.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Fixes the clock for every test, so a date of 0 ("today") always resolves to Saturday 12/12/2026.
// SetUp makes sure a QApplication exists before any dialog widget is built.
class PeriodDialog : public ::testing::Test {
protected:
    void SetUp() override { testutil::EnsureQApplication(); }
    // As a member, the fixed clock lives for the whole test, including while the dialog is
    // constructed and reads today's date.
    ScopedFixedClock clock{EncodeDateTime(2026, 12, 12, 9, 0)}; // a Saturday
};

// A fresh dialog is period type 0, the interval, and starts on today. FirstDate and LastDate stay
// 0 until OK is clicked.
TEST_F(PeriodDialog, StartsAsAnIntervalOfTodayWithItsLists)
{
    TReportDateDlg d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Frequence report");
    EXPECT_EQ(d.PeriodType(), 0);
    EXPECT_EQ(d.LabPrompt->text().toStdString(), "Type date interval for report");
    EXPECT_EQ(d.LabFrom->text().toStdString(), "from");
    EXPECT_EQ(d.LabTo->text().toStdString(), "to");
    EXPECT_EQ(d.OKBtn->text().toStdString(), "OK");
    EXPECT_EQ(d.CancelBtn->text().toStdString(), "Cancel");
    EXPECT_EQ(d.CBMonth->count(), 12);
    EXPECT_EQ(d.CBMonth->itemText(1).toStdString(), "February");
    EXPECT_EQ(d.CBQuart->count(), 4);
    EXPECT_EQ(d.CBQuart->itemText(3).toStdString(), "4th quarter");
    // ASSERT rather than EXPECT, so that itemText(34) below never reads past the list. 1996 to
    // 2030 inclusive is 2030 - 1996 + 1 = 35 entries.
    ASSERT_EQ(d.CBYear->count(), 35);
    EXPECT_EQ(d.CBYear->itemText(0).toStdString(), "1996");
    EXPECT_EQ(d.CBYear->itemText(34).toStdString(), "2030");
    EXPECT_EQ(d.InitialDate(), EncodeDate(2026, 12, 12));
    EXPECT_EQ(d.DateFrom->date(), QDate(2026, 12, 12));
    EXPECT_EQ(d.FirstDate, 0);
    EXPECT_EQ(d.LastDate, 0);
}

// Each case checks three things for its type: the prompt text, which inputs are visible, and the
// range OK yields from the same initial date.
TEST_F(PeriodDialog, EachTypeShowsItsInputsAndGivesItsPeriod)
{
    struct Case {
        int Type;
        const char* Prompt;
        std::vector<const char*> Shown;
        // The range OK yields once the initial date has been snapped to the start of its period.
        TDateTime First, Last; // from the initial date 18/02/2024
    } cases[] = {
        {1, "Type date of day report", {"DateFrom"}, EncodeDate(2024, 2, 18), EncodeDate(2024, 2, 18)},
        // 18/02/2024 is a Sunday: its week runs from Monday 12/02.
        {2, "Type or select any date, belonging to desired week", {"DateFrom"}, EncodeDate(2024, 2, 12),
         EncodeDate(2024, 2, 18)},
        {3, "Select month for report", {"CBMonth", "CBYear"}, EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 29)},
        {4, "Select quarter for report", {"CBQuart", "CBYear"}, EncodeDate(2024, 1, 1), EncodeDate(2024, 3, 31)},
        {5, "Select year for report", {"CBYear"}, EncodeDate(2024, 1, 1), EncodeDate(2024, 12, 31)},
        {9, "Type date interval for report", {"DateFrom", "DateTo", "LabFrom", "LabTo"}, EncodeDate(2024, 2, 18),
         EncodeDate(2024, 2, 18)},
    };
    // Every input that any period type can show. Each is looked up by object name and must be
    // visible exactly when the case lists it in Shown.
    const std::vector<const char*> inputs = {"DateFrom", "DateTo", "LabFrom", "LabTo", "CBMonth", "CBQuart", "CBYear"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        TReportDateDlg d;
        // The type is set before the initial date, so the date snaps to this type's period.
        // InitialDatesStartTheirPeriod relies on the same order.
        d.SetPeriodType(c.Type);
        d.SetInitialDate(EncodeDate(2024, 2, 18));
        EXPECT_EQ(d.LabPrompt->text().toStdString(), c.Prompt);
        for (const char* name : inputs) {
            // The widgets must carry these object names. A missing one fails the ASSERT and ends
            // the current case.
            auto* w = d.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(w, nullptr);
            const bool shown = std::find_if(c.Shown.begin(), c.Shown.end(), [&](const char* s) {
                                   return std::string(s) == name;
                               }) != c.Shown.end();
            // isVisibleTo(&d) judges visibility relative to the dialog, so the check works
            // although the dialog itself is never shown.
            EXPECT_EQ(w->isVisibleTo(&d), shown) << name;
        }
        // Clicking OK must accept the dialog and fill FirstDate and LastDate from the visible
        // inputs.
        d.OKBtn->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.FirstDate, c.First);
        EXPECT_EQ(d.LastDate, c.Last);
    }
}

// 20/08/2025 lies in the third quarter (July to September), so the initial date becomes
// 01/07/2025. The combo indices follow: quarter 2, month 6 (July, counted from 0) and year 2025 -
// 1996 = 29.
TEST_F(PeriodDialog, InitialDatesStartTheirPeriod)
{
    TReportDateDlg d;
    d.SetPeriodType(4);
    d.SetInitialDate(EncodeDate(2025, 8, 20));
    EXPECT_EQ(d.InitialDate(), EncodeDate(2025, 7, 1));
    EXPECT_EQ(d.CBQuart->currentIndex(), 2);
    EXPECT_EQ(d.CBMonth->currentIndex(), 6);
    EXPECT_EQ(d.CBYear->currentIndex(), 2025 - 1996);
    EXPECT_EQ(d.DateFrom->date(), QDate(2025, 7, 1));
    // After switching to the week type, date 0 stands for today, and today is snapped back to its
    // Monday.
    d.SetPeriodType(2);
    d.SetInitialDate(0); // today, Saturday 12/12/2026: its week starts on Monday 07/12
    EXPECT_EQ(d.InitialDate(), EncodeDate(2026, 12, 7));
}

// With From later than To, OK orders the two dates: 10/03 and 02/03 come out as 02/03 to 10/03.
// Cancel then rejects the dialog and resets both dates to 0.
TEST_F(PeriodDialog, IntervalsComeInOrderAndCancelGivesNothing)
{
    TReportDateDlg d;
    d.SetPeriodType(0);
    d.DateFrom->setDate(QDate(2026, 3, 10));
    d.DateTo->setDate(QDate(2026, 3, 2));
    d.OKBtn->click();
    EXPECT_EQ(d.FirstDate, EncodeDate(2026, 3, 2));
    EXPECT_EQ(d.LastDate, EncodeDate(2026, 3, 10));
    d.CancelBtn->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.FirstDate, 0);
    EXPECT_EQ(d.LastDate, 0);
}

// 1990 is before the first listed year, 1996, so no year entry matches.
TEST_F(PeriodDialog, AYearOutsideTheListCannotBeChosen)
{
    TReportDateDlg d;
    d.SetPeriodType(5);
    // A date of 1990 selects no year, and OK then leaves the period unset.
    d.SetInitialDate(EncodeDate(1990, 5, 5));
    EXPECT_EQ(d.CBYear->currentIndex(), -1);
    d.OKBtn->click();
    EXPECT_EQ(d.FirstDate, 0);
    EXPECT_EQ(d.LastDate, 0);
    // Index 34 is the last entry, 2030, so OK gives that whole year.
    d.CBYear->setCurrentIndex(34);
    d.OKBtn->click();
    EXPECT_EQ(d.FirstDate, EncodeDate(2030, 1, 1));
    EXPECT_EQ(d.LastDate, EncodeDate(2030, 12, 31));
}

} // namespace
