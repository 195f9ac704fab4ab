// The database test dialog: runs the test and repair of TDbTestRun on a service
// configuration 100 ms after it opens, shows each step in a report (step titles bold, errors
// red) and closes through "Back to Configuration" or "Continue".
//
// Use: create it, set Config, AutoStart (true) and SlotFilter (0 for the selection dialog),
// show it modally, then read ShopNames.
#pragma once

#include "dbtestrun.h"

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;
class QTextEdit;
class QTimer;

class TDbTestDlg : public QDialog, public TDbTestRun {
public:
    explicit TDbTestDlg(QWidget* Parent = nullptr);
    ~TDbTestDlg() override;

    // Components.
    QTextEdit* ReResult = nullptr;
    QPushButton* BtnBack = nullptr;
    QPushButton* BtnContinue = nullptr;
    QPushButton* BtnTest = nullptr;
    QTimer* TmrAutoStart = nullptr;

    // Shows an error that ends a handler; a message box unless a test answers it.
    std::function<void(const std::string&)> ErrorBox;

    void TmrAutoStartTimer();
    void BtnTestClick();
    void UpdateState() override;

protected:
    void ReportChanged() override;
    void Delay(int Milliseconds) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void ShowError(const std::string& Text);
};
