// The database download dialog: walks a chosen depth of days (or every day with data) from
// the central database into day files of the data folder, one result line per day. The
// caller creates it with the database settings being edited and the data folder, shows it
// modally and frees it. The work itself is DownloadDbDays (dbdownloadwalk.h); this is its
// window.
#pragma once

#include "dbdownloadwalk.h"
#include "zarndm.h"

#include <QDialog>
#include <QIcon>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class TDbDownloadDlg : public QDialog, private IDbDownloadView {
public:
    explicit TDbDownloadDlg(const TDbDownloadSettings& Settings, QWidget* Parent = nullptr);
    ~TDbDownloadDlg() override;

    // Set by the caller before the dialog is shown.
    std::string Host;
    std::string UserName;
    std::string ShopName;
    std::string Database;
    std::string Password;
    std::string DataFolder;
    // True while a download runs.
    bool Running = false;

    // The error box; a Qt message box unless a test answers it.
    std::function<void(const std::string& Message)> ErrorBox;

    // Components.
    QLabel* LabDatabase = nullptr;
    QLabel* LabDatabaseText = nullptr;
    QLabel* LabDepth = nullptr;
    QComboBox* CbDepth = nullptr;
    QPushButton* BtnDownload = nullptr;
    QPushButton* BtnStop = nullptr;
    QPushButton* BtnExit = nullptr;
    QTreeWidget* LvResults = nullptr;
    QStatusBar* SbDownload = nullptr;
    std::array<QIcon, 2> ImlResults;

    // The module the dialog owns; connected only during a run.
    TDmZarn& Zarn() { return *DmZarn_; }

    void BtnDownloadClick();
    void BtnStopClick();
    std::string GetDatabaseText() const;
    int GetDepthDays() const;
    void UpdateButtons();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void DownloadDays();
    TDbDownloadSettings Settings() const;

    // IDbDownloadView
    void SetStatus(const std::string& Text) override;
    void ClearResults() override;
    int AddResultLine(const std::string& Caption, const std::string& Result) override;
    void SetResultLine(int Index, int Picture, const std::string& Result) override;
    void ProcessMessages() override;
    bool KeepRunning() const override { return Running; }
    void ShowError(const std::string& Message) override;

    std::unique_ptr<TDmZarn> DmZarn_;
};
