// The period dialog of the reports: the user types or picks a day, a week, a month, a
// quarter, a year or an interval, and gets the first and last date of that period. The
// main window's calendar uses it to pick a day.
#pragma once

#include "datetime.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

class TReportDateDlg : public QDialog {
    Q_OBJECT
public:
    // Period types; any other value is an interval of two dates.
    enum { ptDay = 1, ptWeek = 2, ptMonth = 3, ptQuarter = 4, ptYear = 5 };
    static constexpr int FirstYear = 1996;
    static constexpr int LastYear = 2030;

    explicit TReportDateDlg(QWidget* Parent = nullptr);

    void FormCreate();
    void SetPeriodType(int Type);
    int PeriodType() const { return FPeriodType; }
    // The start of Date's period (today for 0) becomes the shown date.
    void SetInitialDate(TDateTime Date);
    TDateTime InitialDate() const { return FInitialDate; }
    // The start of the period of the current type that holds Date (today for 0).
    TDateTime PeriodStart(TDateTime Date) const;

    void OKBtnClick();
    void CancelBtnClick();

    // The chosen period; both 0 until OK.
    TDateTime FirstDate = 0;
    TDateTime LastDate = 0;

    QLabel* LabPrompt = nullptr;
    QLabel* LabFrom = nullptr;
    QLabel* LabTo = nullptr;
    QDateEdit* DateFrom = nullptr;
    QDateEdit* DateTo = nullptr;
    QComboBox* CBMonth = nullptr;
    QComboBox* CBQuart = nullptr;
    QComboBox* CBYear = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void ShowInitialDate();

    int FPeriodType = 0;
    TDateTime FInitialDate = 0;
};

// Day numbers of TDateTime and QDate, both ways (the time of day is dropped).
class QDate;
QDate DateTimeToQDate(TDateTime Value);
TDateTime QDateToDateTime(const QDate& Value);
