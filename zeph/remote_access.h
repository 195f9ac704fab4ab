// The choice of the remote-support system, asked before the maintenance pages appear.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

// Texts of the string table used here.
inline constexpr const char* SRemoteAccessCaption = "Remote Access";
inline constexpr const char* SRemoteAccessSelect = "Select remote access system to be used";
inline constexpr const char* SRemoteAccessAnyDesk = "AnyDesk";
inline constexpr const char* SRemoteAccessTeamViewer = "Team Viewer";

class TRaccessDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRaccessDlg(QWidget* Owner = nullptr);

    void FormCreate();
    // True when "Team Viewer" (item 1) is selected.
    bool UseTeamViewer() const;
    // The selected item of RgAccess: 0 AnyDesk, 1 Team Viewer.
    int ItemIndex() const;
    void SetItemIndex(int Index);

    QGroupBox* RgAccess = nullptr;
    QButtonGroup* RgAccessItems = nullptr;
    QRadioButton* RbAnyDesk = nullptr;
    QRadioButton* RbTeamViewer = nullptr;
    QPushButton* BtnOk = nullptr;
};
