// First aid when the counting concentrator stops answering: two pages of instructions with
// pictures (power lamp, USB cable) in English, French and Italian, and the start of the
// remote-support program chosen beforehand, so that the PC can be reached from outside.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;
class TRaccessDlg;

// The remote-support programs, in the reporting program's own folder.
inline constexpr const char* TeamViewerProgramName = "TeamViewerQS_fr";
inline constexpr const char* AnyDeskProgramName = "AnyDesk";

// Texts of the string table used here.
inline constexpr const char* SMaintenanceCaption = "Maintenance";
inline constexpr const char* SRemoteStartError = "Cannot start the remote support program %s: %s";

class TMaintenanceDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the pages; FormCreate, called by the creator once the dialog is complete, sets
    // the texts and asks for the remote-support system.
    explicit TMaintenanceDlg(QWidget* Owner = nullptr);
    ~TMaintenanceDlg() override;

    void FormCreate();
    // One tick, about a second after creation: starts the chosen program once.
    void TmrMaintTimer();
    void StartTeamViewer();
    void StartAnyDesk();
    // 1 Team Viewer, 0 AnyDesk.
    int RemoteChoice() const { return FRemoteChoice; }

    QTabWidget* PgcMaintenance = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QLabel* LabWarn1_1 = nullptr;
    QLabel* LabWarn1_2 = nullptr;
    QLabel* LabWarn1_3 = nullptr;
    QLabel* ImgMaint1 = nullptr;
    QLabel* LabAdv1_1 = nullptr;
    QLabel* LabAdv1_2 = nullptr;
    QLabel* LabAdv1_3 = nullptr;
    QLabel* LabWarn2_1 = nullptr;
    QLabel* LabWarn2_2 = nullptr;
    QLabel* LabWarn2_3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* LabAdv2_1 = nullptr;
    QLabel* LabAdv2_2 = nullptr;
    QLabel* LabAdv2_3 = nullptr;
    QWidget* PnButtons = nullptr;
    QPushButton* BtnOk = nullptr;
    QTimer* TmrMaint = nullptr;

protected:
    // Shows the choice dialog modally; its modal result.
    virtual int ExecAccessDialog(TRaccessDlg& Dlg);
    // A program that could not be started (missing, not executable).
    virtual void ShowStartError(const std::string& Text);

private:
    // Starts Name from the program folder, not waited for; false after an error, reported.
    bool StartRemoteProgram(const std::string& Name);

    int FRemoteChoice = 0;
};
