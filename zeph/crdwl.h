// Import of a folder of cash-register day files into one cash-register store, with its
// progress dialog. Each file is checked line by line before it is merged, so that a damaged
// file is refused whole with the line and the reason, instead of adding part of its days.
// Figures of one day found in several files are added up.
#pragma once

#include "crlocal.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

inline constexpr const char* SCrImportCaption = "Loading caisse files";
inline constexpr const char* SCrImporting = "Importing files from ";
inline constexpr const char* SCrImportError = "Import error in ";

// Checks every line of a cash-register day file: store code | dd/mm/yy | hour | tickets |
// amount | articles | reserved |. Empty lines are allowed. Raises on the first line that the
// store would not take as it stands (no fields, a date that is no date or lies after
// tomorrow, an hour, tickets, amount or articles that do not read or are negative), naming
// the field, its text and the line number. A file that cannot be read raises too.
void CheckCrImportFile(const std::string& FileName);

class TCRImportDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCRImportDlg(QWidget* Parent = nullptr);
    ~TCRImportDlg() override;

    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void TmrAutostartTimer();
    void BtnAbortClick();
    void BtnIgnoreThisClick();
    void BtnIgnoreAllClick();

    // Every "*.txt" of the folder that is no folder, as folder + "\" + name, sorted.
    void ListFiles();
    // Merges the files from the current index on; stops in error mode at a failing file
    // unless ignore-all is set; closes the dialog after the last file.
    void ImportFiles();
    void ShowProgressMode(bool Progress);

    TCrLocalFile& Collected() { return *FCollected; }
    const std::vector<std::string>& FileList() const { return FFiles; }
    int FileIndex() const { return FIndex; }
    bool InProgressMode() const { return FProgress; }

    std::string Folder;
    double MaxAmount = 0;
    int MaxTickets = 0;
    int MaxArticles = 0;

    QLabel* LabErrFile = nullptr;
    QLabel* LabErrText = nullptr;
    QPushButton* BtnAbort = nullptr;
    QPushButton* BtnIgnoreThis = nullptr;
    QPushButton* BtnIgnoreAll = nullptr;
    QProgressBar* AnImport = nullptr;
    QTimer* TmrAutostart = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    std::unique_ptr<TCrLocalFile> FCollected;
    std::vector<std::string> FFiles;
    int FIndex = 0;
    bool FIgnoreAll = false;
    bool FProgress = false;
};
