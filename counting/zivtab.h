// The box configuration editor: one page (TsZiv) that shows the user's ZIV01, ZIV08 or VM4
// and edits a private copy of a box configuration. The editor is created once per program
// and never shown itself; hosts take its page into their own page controls and give it back.
#pragma once

#include "zivpictures.h"
#include "zivpreview.h"
#include "zivtabmodel.h"

#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;

// Asks the window that holds the editor's page for the height the page needs.
constexpr int WM_TABHEIGHT = 1028; // WM_USER + 4

// Posted to the parent of the page control that holds the page: WParam is the height the
// page control needs to show the whole device picture, LParam 0.
class TTabHeightEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(WM_TABHEIGHT);
    explicit TTabHeightEvent(int WParamValue, int LParamValue = 0)
        : QEvent(EventType), WParam(WParamValue), LParam(LParamValue)
    {
    }
    int WParam;
    int LParam;
};

// Texts of the editor.
inline constexpr const char* SZivBoxCaption = "ZIV box";
inline constexpr const char* SZivNoDoors = "There are no doors/windows attached to the ZIV box";

class TZivConfigTab : public QWidget {
    Q_OBJECT
public:
    // Lister gives the ports offered (default: the machine's serial and FTDI ports).
    explicit TZivConfigTab(QWidget* Parent = nullptr, TZivPortLister Lister = {});
    ~TZivConfigTab() override;

    // Loads a configuration into the editor and sets every control.
    void SetConfig(const TZivConfig& Config);
    // A copy of the edited configuration, ZIV08 columns in stored order; the configuration
    // given to SetConfig, unchanged, when nothing was edited.
    TZivConfig GetConfig() const;
    void PermuteZiv08Columns(TZivConfig& Config, int Direction) const;
    void FillPorts();
    void UpdateVm4View();
    void UpdateZiv8View();
    // Posts WM_TABHEIGHT to the parent of the page control that holds TsZiv.
    void RequestHostHeight();

    // Moves TsZiv into Host's pages at Index, and back into PgcZiv.
    void LendPage(QTabWidget* Host, int Index);
    void ReturnPage();

    const TZivConfigTabModel& Model() const { return Model_; }
    TChannelPreview* PreviewOf(TZivPanel Panel) const;
    TCommutPicture* CommutOf(TZivPanel Panel) const;

    // ---- Components ----
    QTabWidget* PgcZiv = nullptr;
    QWidget* TsZiv = nullptr;
    QComboBox* CbConcentrator = nullptr;
    QComboBox* CbPort = nullptr;
    std::array<QLineEdit*, 8> EdDoor{};
    // Says why something typed into a door's name was not taken (a character Windows-1252
    // lacks); set by the window that holds the page.
    std::function<void(const QString& Why)> OnRefused;

    TDevicePanel* PnZiv = nullptr;
    std::array<QToolButton*, 4> BtnPlug{};
    std::array<std::array<QLabel*, 2>, 4> ImgPlug{}; // ImgPlug11 .. ImgPlug42
    std::array<QToolButton*, 4> BtnLed{};
    std::array<std::array<QLabel*, 2>, 4> ImgLed{}; // ImgLed11 .. ImgLed42
    std::array<QToolButton*, 4> BtnType{};
    std::array<QPushButton*, 4> BtnMode{};
    QLabel* LabNoDoors = nullptr;

    TDevicePanel* PnZiv8 = nullptr;
    TCommutPicture* ImgCommutZiv8 = nullptr;
    std::array<TChannelImage*, 8> ImgZiv8Cnl{};
    std::array<QToolButton*, 8> BtnZiv8Type{};
    std::array<QPushButton*, 8> BtnZiv8Mode{};
    QLabel* LabNoDoorsZIV8 = nullptr;
    TZIV8Preview* Ziv8Preview = nullptr;

    TDevicePanel* PnVm4 = nullptr;
    TCommutPicture* ImgCommut = nullptr;
    std::array<TChannelImage*, 4> ImgCnl{};
    std::array<QToolButton*, 4> BtnVm4Type{};
    std::array<QPushButton*, 4> BtnVm4Mode{};
    TVM4Preview* Vm4Preview = nullptr;

    std::array<QIcon, 2> ImlTypes;
    QMenu* PmColumnType = nullptr;
    QAction* MniTypeDoor = nullptr;
    QAction* MniTypeCorr = nullptr;
    QMenu* PmCommut = nullptr;
    std::array<std::array<QAction*, 2>, 8> MniD{}; // [door - 1][0 enters, 1 exits]: MniD1E .. MniD8X
    QAction* MniDetach = nullptr;

    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;

    // ---- Event handlers ----
    void CbConcentratorClick();
    void CbPortClick();
    void EdDoorChange(int Door);
    void BtnPlugClick(int Door);
    void BtnLedClick(int Door);
    void BtnTypeClick(QToolButton* Button);
    void BtnModeClick(QPushButton* Button);
    void MniTypeDoorClick(QAction* Item);
    void MniDClick(QAction* Item);
    void ImgCnlMouseUp(TChannelImage* Image, QPoint GlobalPos);
    void ImgCnlStartDrag(TChannelImage* Image);
    void ImgCnlEndDrag(TChannelImage* Image);
    bool ImgCommutDragOver(TChannelImage* Source, QPoint Pos);
    void ImgCommutDragDrop(TChannelImage* Source, QPoint Pos);
    void ImgZiv8CnlStartDrag(TChannelImage* Image);
    void ImgZiv8CnlEndDrag(TChannelImage* Image);
    bool ImgCommutZiv8DragOver(TChannelImage* Source, QPoint Pos);
    void ImgCommutZiv8DragDrop(TChannelImage* Source, QPoint Pos);

    // The type button and channel image a pop-up menu was opened for.
    QToolButton* MenuTypeButton() const { return TypeButton_; }
    TChannelImage* MenuChannel() const { return MenuChannel_; }

private:
    void FormCreate();
    void FormDestroy();
    void CreateZiv01Panel();
    void CreateWiringPanel(TZivPanel Panel);
    void CreateMenus();
    void Layout();
    void ShowNoDoors();
    void ShowMode();
    void ShowKind(QToolButton* Button, int Door);
    void ShowWiring(TZivPanel Panel);
    void StartDrag(TZivPanel Panel, TChannelImage* Image);
    void EndDrag(TZivPanel Panel);
    bool DragOver(TZivPanel Panel, TChannelImage* Source, QPoint Pos);
    void DragDrop(TZivPanel Panel, TChannelImage* Source, QPoint Pos);
    TDevicePanel* VisiblePanel() const;

    TZivConfigTabModel Model_;
    // Watches TsZiv, which a host that is freed while holding it takes along.
    QPointer<QWidget> Page_;
    QToolButton* TypeButton_ = nullptr;
    TChannelImage* MenuChannel_ = nullptr;
};

// Lends the editor's page to a host's page control for as long as it lives: the page goes
// back to the editor when the loan ends, also when the host's work ends in an exception.
class TZivPageLoan {
public:
    TZivPageLoan(TZivConfigTab& Tab, QTabWidget* Host, int Index) : Tab_(Tab) { Tab_.LendPage(Host, Index); }
    ~TZivPageLoan() { Tab_.ReturnPage(); }
    TZivPageLoan(const TZivPageLoan&) = delete;
    TZivPageLoan& operator=(const TZivPageLoan&) = delete;

private:
    TZivConfigTab& Tab_;
};
