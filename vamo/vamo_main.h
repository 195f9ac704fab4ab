// The concentrator monitor's only window: the user picks the port and the device type (or
// lets the outside detector find the port), starts and stops counting and watches one row
// per enabled channel with its state LED, its raw count and its passages since the start.
//
// Everything here runs on the window thread. Sources are reached only through the counting
// table and their Locked... operations; a 200 ms timer takes their changes.
#pragma once

#include "cnttable.h"

#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QPainter;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// Device types of the type list, in list order, with the channels each has.
struct TVamoDeviceType {
    const char* Name;
    int Channels;
};
inline constexpr TVamoDeviceType kVamoDeviceTypes[] = {
    {"QBOX", 4}, {"VM4", 4}, {"ZIV", 8}, {"ZIV8", 8}, {"ZIV16", 16}, {"ORBIT32", 32},
};
// Position of "VM4" in the list.
inline constexpr int kVamoVm4Type = 1;

// Columns of the channel list.
enum TVamoColumn { ColChannel, ColName, ColState, ColRawCount, ColPassages, ColCount };

class TVamoMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TVamoMain(QWidget* Parent = nullptr);
    ~TVamoMain() override;

    // Components.
    QToolBar* TbMain = nullptr;
    QToolButton* TbnDetect = nullptr;
    QToolButton* TbnStart = nullptr;
    QToolButton* TbnStop = nullptr;
    QToolButton* TbnResetDev = nullptr;
    QToolButton* TbnResetCnt = nullptr;
    QLabel* LabCport = nullptr;
    QComboBox* CbCport = nullptr;
    QPushButton* BtnDetect = nullptr;
    QLabel* LabCtype = nullptr;
    QComboBox* CbCtype = nullptr;
    QTreeWidget* LvChannels = nullptr;
    QStatusBar* SbMain = nullptr;
    QWidget* SbMainLed = nullptr; // panel 0, drawn by SbMainDrawPanel
    QLabel* SbMainText = nullptr; // panel 1
    QImage LedRed, LedGrey, LedGreen;
    QImage ImgOdoDigits;
    QActionGroup* AclMain = nullptr;
    QAction* AcStart = nullptr;
    QAction* AcStop = nullptr;
    QAction* AcDetect = nullptr;
    QAction* AcResetDev = nullptr;
    QAction* AcResetCnt = nullptr;
    QTimer* TmrMain = nullptr;

    // Window state.
    int LedState = 0; // status-bar LED: 0 grey, 1 green, 2 red
    std::unique_ptr<TCountingTable> CountingTable;
    std::unique_ptr<TZivSource> SettingsSource; // never started; holds what the device file gets
    std::string DeviceFile;                     // program folder + "vamo_device.ini"

    // Shows an error message box (error icon, OK button); tests answer it.
    std::function<void(const QString& Text)> ShowError;

    // Event handlers.
    void FormCreate();
    void FormDestroy();
    void AcStartExecute();
    void AcStopExecute();
    void AcDetectExecute();
    void AcResetDevExecute();
    void AcResetCntExecute();
    void CbCportClick();
    void CbCtypeClick();
    void TmrMainTimer();
    // Draws sub-item SubItem (column SubItem + 1) of a row, whose text is Text, into Cell;
    // false when the cell is left to the default drawing.
    bool LvChannelsCustomDrawSubItem(QPainter& Painter, const QRect& Cell, const QString& Text, int SubItem);
    void SbMainDrawPanel(QPainter& Painter, const QRect& Panel);

    // Writes the chosen port, type and channels as the only device of the device file.
    void WriteDeviceIni(const std::string& FileName);
    void UpdateActions();
    // The chosen port; empty when none.
    std::string SelectedPort() const;
    // Channels of the chosen type; 0 when none is chosen.
    int ChannelsForType() const;
    // The chosen type; "VM4" when none is chosen.
    std::string TypeName() const;
    void SetLedState(int State);
    void DrawLed(QPainter& Painter, const QRect& Cell, bool Green);
    void DrawOdometer(QPainter& Painter, const QRect& Cell, std::int64_t Value);
    void SetCaptions();
    // Widens the window when its captions do not fit the default width.
    void FitCaptions();

    // The text of status panel 1.
    QString StatusText() const;
    // Text of status panel 1, also its tool tip.
    void SetStatusText(const QString& Text);
    // The row whose data is Index, searched from position From onwards and wrapping.
    QTreeWidgetItem* FindRow(int Index, int From) const;

protected:
    // Closing the window stops every source and waits for its thread.
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildComponents();
    void StopAll();
};

// Draws the channel list's state and counter cells through the window.
class TChannelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TChannelDelegate(TVamoMain* Form, QObject* Parent) : QStyledItemDelegate(Parent), Form_(Form) {}
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    TVamoMain* Form_;
};
