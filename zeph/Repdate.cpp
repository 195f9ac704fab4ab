/*
 * Converts between TDateTime day numbers and QDate, and runs the report-period dialog built on
 * them. The constructor makes and lays out the widgets, then FormCreate fills the lists and calls
 * SetPeriodType. SetPeriodType shows only the widgets of the chosen type and refreshes them from
 * FInitialDate through ShowInitialDate. SetInitialDate moves FInitialDate to the start of its
 * period under the current type, so the type has to be set first. OKBtnClick turns the shown
 * choice into FirstDate and LastDate and accepts, while CancelBtnClick sets both to 0 and rejects.
 */
#include "Repdate.h"

#include "Comserv.h"
#include "clock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "zivwserv.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Day 0 of TDateTime: a day number n is this date plus n days.
const QDate DayZero(1899, 12, 30);

} // namespace

QDate DateTimeToQDate(TDateTime Value)
{
    // The floor keeps the day count whole before adding. Day number 2 gives the date two days
    // after DayZero.
    return DayZero.addDays(static_cast<qint64>(std::floor(DateOf(Value))));
}

TDateTime QDateToDateTime(const QDate& Value)
{
    // The inverse: the days from DayZero as a whole TDateTime with no time part, so the two
    // functions give back the same whole day.
    return static_cast<TDateTime>(DayZero.daysTo(Value));
}

TReportDateDlg::TReportDateDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("ReportDateDlg"));
    LabPrompt = new QLabel(this);
    LabPrompt->setObjectName(QStringLiteral("LabPrompt"));
    LabFrom = new QLabel(this);
    LabFrom->setObjectName(QStringLiteral("LabFrom"));
    LabTo = new QLabel(this);
    LabTo->setObjectName(QStringLiteral("LabTo"));
    DateFrom = new QDateEdit(this);
    DateFrom->setObjectName(QStringLiteral("DateFrom"));
    DateFrom->setCalendarPopup(true);
    DateTo = new QDateEdit(this);
    DateTo->setObjectName(QStringLiteral("DateTo"));
    DateTo->setCalendarPopup(true);
    CBMonth = new QComboBox(this);
    CBMonth->setObjectName(QStringLiteral("CBMonth"));
    CBQuart = new QComboBox(this);
    CBQuart->setObjectName(QStringLiteral("CBQuart"));
    CBYear = new QComboBox(this);
    CBYear->setObjectName(QStringLiteral("CBYear"));
    OKBtn = new QPushButton(this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    // CBMonth and CBQuart sit where DateFrom is, CBYear where DateTo is.
    auto* grid = new QGridLayout;
    grid->addWidget(LabFrom, 0, 0);
    grid->addWidget(DateFrom, 0, 1);
    grid->addWidget(CBMonth, 0, 1);
    grid->addWidget(CBQuart, 0, 1);
    grid->addWidget(LabTo, 0, 2);
    grid->addWidget(DateTo, 0, 3);
    grid->addWidget(CBYear, 0, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addWidget(LabPrompt);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    // Runs last, after every widget exists, since it fills and shows them.
    FormCreate();
}

void TReportDateDlg::FormCreate()
{
    FInitialDate = DateOf(Date());
    FirstDate = LastDate = 0;
    SetFontCharset(this);
    setWindowTitle(QStringLiteral("Frequence report"));
    LabPrompt->setText(QStringLiteral("Type date"));
    LabFrom->setText(QStringLiteral("from"));
    LabTo->setText(QStringLiteral("to"));
    OKBtn->setText(QStringLiteral("OK"));
    CancelBtn->setText(QStringLiteral("Cancel"));
    const FormatSettings& fs = UserFormatSettings();
    CBMonth->clear();
    for (const std::string& name : fs.LongMonthNames)
        CBMonth->addItem(AnsiToQString(name));
    CBYear->clear();
    // Item i stands for year FirstYear + i, so item 0 is 1996; OKBtnClick and ShowInitialDate both
    // count on this.
    for (int y = FirstYear; y <= LastYear; ++y)
        CBYear->addItem(QString::number(y));
    CBQuart->clear();
    // Empty pieces, as after the trailing '|', are skipped, so item i is quarter i + 1.
    for (const std::string& q : SplitString("1st quarter|2nd quarter|3rd quarter|4th quarter|", '|'))
        if (!q.empty())
            CBQuart->addItem(QString::fromLatin1(q.c_str()));
    CBMonth->setCurrentIndex(0);
    CBQuart->setCurrentIndex(0);
    CBYear->setCurrentIndex(0);
    // Type 0 matches no case, so the dialog starts in interval mode.
    SetPeriodType(0);
}

void TReportDateDlg::SetPeriodType(int Type)
{
    FPeriodType = Type;
    // Everything is hidden first, so each shared grid cell then shows only the widget of this
    // type.
    for (QWidget* w : std::initializer_list<QWidget*>{DateFrom, DateTo, LabFrom, LabTo, CBMonth, CBQuart, CBYear})
        w->setVisible(false);
    const char* prompt = "Type date interval for report";
    std::vector<QWidget*> shown = {DateFrom, DateTo, LabFrom, LabTo};
    switch (Type) {
    case ptDay:
        prompt = "Type date of day report";
        shown = {DateFrom};
        break;
    case ptWeek:
        prompt = "Type or select any date, belonging to desired week";
        shown = {DateFrom};
        break;
    case ptMonth:
        prompt = "Select month for report";
        shown = {CBMonth, CBYear};
        break;
    case ptQuarter:
        prompt = "Select quarter for report";
        shown = {CBQuart, CBYear};
        break;
    case ptYear:
        prompt = "Select year for report";
        shown = {CBYear};
        break;
    default:
        break;
    }
    LabPrompt->setText(QString::fromLatin1(prompt));
    for (QWidget* w : shown)
        w->setVisible(true);
    // This only refreshes the widgets from FInitialDate; the date is not moved to the new type's
    // period start.
    ShowInitialDate();
}

// A zero Value means today. The types without a case, day and interval, keep the day itself.
TDateTime TReportDateDlg::PeriodStart(TDateTime Value) const
{
    const TDateTime day = Value == 0 ? DateOf(Date()) : DateOf(Value);
    switch (FPeriodType) {
    case ptWeek:
        return WeekStart(day);
    case ptMonth:
        return MonthStart(day);
    case ptQuarter:
        return QuarterStart(day);
    case ptYear:
        return YearStart(day);
    default:
        return day;
    }
}

void TReportDateDlg::SetInitialDate(TDateTime Value)
{
    FInitialDate = PeriodStart(Value);
    ShowInitialDate();
}

void TReportDateDlg::ShowInitialDate()
{
    const QDate d = DateTimeToQDate(FInitialDate);
    DateFrom->setDate(d);
    DateTo->setDate(d);
    // Month 8 selects month item 7 and quarter item (8 - 1) / 3 = 2, the third quarter.
    CBMonth->setCurrentIndex(d.month() - 1);
    CBQuart->setCurrentIndex((d.month() - 1) / 3);
    // A year outside the list selects nothing.
    const int year = d.year() - FirstYear;
    // An index of -1 makes chosen() in OKBtnClick throw for the year.
    CBYear->setCurrentIndex(year >= 0 && year < CBYear->count() ? year : -1);
}

// Builds FirstDate and LastDate from the widgets of FPeriodType. A list with no selection throws
// inside chosen(), and the catch ends the switch. The dates then keep the values they already had,
// which is 0 after FormCreate or Cancel.
void TReportDateDlg::OKBtnClick()
{
    // A list without a choice is no date.
    auto chosen = [](const QComboBox* Combo) {
        if (Combo->currentIndex() < 0)
            throw std::runtime_error("nothing chosen");
        return Combo->currentIndex();
    };
    try {
        switch (FPeriodType) {
        case ptDay:
            FirstDate = LastDate = QDateToDateTime(DateFrom->date());
            break;
        case ptWeek:
            FirstDate = WeekStart(QDateToDateTime(DateFrom->date()));
            // Seven days: the week's start and the six days after it.
            LastDate = FirstDate + 6;
            break;
        case ptMonth:
            // The year is item + FirstYear and the month is item + 1, so items 2 and 0 give month
            // 1 of 1998.
            FirstDate = EncodeDate(FirstYear + chosen(CBYear), chosen(CBMonth) + 1, 1);
            LastDate = MonthEnd(FirstDate);
            break;
        case ptQuarter:
            // Quarter item q starts at month q * 3 + 1, so item 2 gives month 7.
            FirstDate = EncodeDate(FirstYear + chosen(CBYear), chosen(CBQuart) * 3 + 1, 1);
            LastDate = QuarterEnd(FirstDate);
            break;
        case ptYear:
            FirstDate = EncodeDate(FirstYear + chosen(CBYear), 1, 1);
            LastDate = EncodeDate(FirstYear + chosen(CBYear), 12, 31);
            break;
        default:
            FirstDate = QDateToDateTime(DateFrom->date());
            LastDate = QDateToDateTime(DateTo->date());
            break;
        }
    } catch (const std::exception&) {
        // A choice that makes no date leaves the result as it was.
    }
    // The interval mode gives a reversed pair when DateTo is earlier than DateFrom, and the swap
    // puts it in order.
    if (FirstDate > LastDate)
        std::swap(FirstDate, LastDate);
    // Accepts in every case, also when nothing was chosen.
    accept();
}

void TReportDateDlg::CancelBtnClick()
{
    // Zeroing both tells the caller that no period was chosen.
    FirstDate = LastDate = 0;
    reject();
}
