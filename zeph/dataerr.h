// The dialog shown when a day file cannot be read: the error text, OK, and a button that asks
// for the file to be shown in Notepad.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The dialog's results as the caller tests them.
constexpr int mrOk = 1;
constexpr int mrYes = 6;

inline constexpr const char* SZephDataErrCaption = "ZIV file import error";
inline constexpr const char* SZephShowInNotepad = "Show data file in Notepad";

class TDataErrDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDataErrDlg(QWidget* Parent = nullptr);

    QLabel* ImgErr = nullptr;
    QLabel* LabErrMessage = nullptr;
    QPushButton* BtnOK = nullptr;      // result mrOk
    QPushButton* BtnNotepad = nullptr; // result mrYes
};
