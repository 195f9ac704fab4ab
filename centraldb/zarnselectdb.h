// The database selection dialog of the reporting program's parameters: offers the databases
// of the maker's services on this PC (kind Standard), a database folder on this PC (Local)
// or a database on another PC (Remote), computes host, path and login of the choice, can run
// the database test on it and then offers the shop names found there.
//
// Use: create it (the service databases load at once), SetTitle, set Host and Database,
// SetShopName, SetShopListVisible(true), show it modally; after OK read GetShopName (and
// apply NormalizeShopName) and GetHost, GetDatabase, GetUserName, GetPassword.
#pragma once

#include "dbchoice.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TZarnConfig;

class TSelectDatabaseDlg : public QDialog {
public:
    // ProgramFolder (with a trailing separator) holds the service INI files when the
    // services are not registered; empty: the running program's folder.
    explicit TSelectDatabaseDlg(QWidget* Parent = nullptr, const std::string& ProgramFolder = {});
    ~TSelectDatabaseDlg() override;

    // The current settings, set by the caller before showing.
    std::string Host = "localhost";
    std::string Database;
    std::string UserName; // kept, not used here
    std::string Password; // kept, not used here
    bool ShopListVisible = false;

    void SetTitle(const std::string& Text);
    void SetShopName(const std::string& Text);
    void SetShopListVisible(bool Value);
    std::string GetShopName() const;

    int GetDatabaseKind() const;
    // 0 Standard, 2 Remote, any other value Local.
    void SetDatabaseKind(int Kind);
    std::string GetHost() const;
    std::string GetDatabase() const;
    std::string GetUserName() const;
    std::string GetPassword() const;

    const std::vector<TDatabaseStd>& Databases() const { return Databases_; }

    // Components.
    QGroupBox* RgDbType = nullptr;
    QButtonGroup* RgDbTypeItems = nullptr;
    QWidget* PnCentral = nullptr;
    QComboBox* CbChains = nullptr;
    QLabel* LbChainCount = nullptr;
    QWidget* PnLocal = nullptr;
    QLineEdit* EdLocalDir = nullptr;
    QPushButton* BtnBrowseLocalDir = nullptr;
    QWidget* PnRemote = nullptr;
    QLineEdit* EdRemoteHost = nullptr;
    QLineEdit* EdRemoteDbName = nullptr;
    QCheckBox* CbDbExDriveEnabled = nullptr;
    QComboBox* CbDbDrive = nullptr;
    QLabel* LbShopName = nullptr;
    QComboBox* CbShopName = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnTest = nullptr;
    QPushButton* BtnCancel = nullptr;

    // Seams a test answers: message boxes, the database test (returns the shop names it
    // found) and the fixed-disk check of a browsed folder.
    std::function<void(const std::string&)> InfoBox;
    std::function<void(const std::string&)> ErrorBox;
    std::function<std::vector<std::string>(const TZarnConfig&)> RunDbTest;
    std::function<bool(const std::string&)> IsFixedDisk;

    void LoadZarnDatabases();
    void LoadToviDatabase();
    void FillChainList();
    void UpdatePanels();
    int FindCurrentDatabase() const;
    // The chosen record's Host (0), Database (1), UserName (2) or Password (3); "" when no
    // record is chosen.
    std::string GetStdField(int Field) const;

    void FormShow();
    void RgDbTypeClick();
    void CbDbExDriveEnabledClick();
    void BtnBrowseLocalDirClick();
    void BtnTestClick();
    void BtnOKClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TDatabaseChoice Choice() const;
    void ShowInfo(const std::string& Text);
    void ShowError(const std::string& Text);

    std::string ProgramFolder_;
    std::vector<TDatabaseStd> Databases_;
};
