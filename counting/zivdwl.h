// The reporting program's read-out dialog: a small window that reads the box once by itself
// when shown (through TZivReadout), logs every exchange in a coloured list, saves the counts
// into day files, and then closes by itself or waits for the user.
//
// Use: create it, set the read-out's fields (Readout(), SetConfig, SetShopCode,
// SetAutoClose), show it (modally, or without modality and wait until ModalResult() is not
// 0), then read ResultText(), SavedFiles() and the buffers.
#pragma once

#include "zivreadout.h"

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QStyledItemDelegate>

#include <array>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QWidget;

inline constexpr const char* SZivClose = "Close";

// Most lines the log keeps; the oldest goes first.
constexpr int ZivDownloadLogLines = 512;
// Modal result of a dialog closed by the user or the timer (cancel).
constexpr int ZivModalCancel = 2;

// Colours of a log line by its picture index (unselected).
struct TZivLogColors {
    QColor Background;
    QColor Text;
};
TZivLogColors LogLineColors(int Kind);

// Draws the log lines: background and text colour by kind, picture at the top-left of the icon
// area, text 2 pixels right of and below the label area's corner, focus frame.
class TZivLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

class TZivDownloadDlg : public QDialog {
public:
    explicit TZivDownloadDlg(QWidget* Parent = nullptr);
    ~TZivDownloadDlg() override;

    TZivReadout& Readout() { return Readout_; }
    const TZivReadout& Readout() const { return Readout_; }

    // Copies Config (when given); the caption becomes the device type.
    void SetConfig(const TZivConfig* Config);
    void SetShopCode(const std::string& Code) { Readout_.SetShopCode(Code); }
    // Narrow window (picture only) when true, else room for the Close button.
    void SetAutoClose(bool Value);
    bool AutoClose() const { return AutoClose_; }

    const std::string& ResultText() const { return Readout_.ResultText; }
    const std::vector<std::string>& SavedFiles() const { return Readout_.SavedFiles; }
    const TVm4DownloadBuffer& Vm4Buffer() const { return Readout_.Vm4Buffer(); }
    const TZivDownloadBuffer& ZivBuffer() const { return Readout_.ZivBuffer(); }
    // 0 while the dialog is open; ZivModalCancel once it was closed.
    int ModalResult() const { return result(); }

    // Appends a log line (Kind 0..3, Text in the suite's 8-bit encoding), deleting the oldest
    // when the list is full; the new line gets the focus and is scrolled into view.
    void AddLog(int Kind, const std::string& Text);

    // The read-out, started by the first timer event once the dialog runs.
    void Run();

    // Closing always ends with the cancel result, so that a caller's wait ends too.
    void reject() override;

    // Components.
    QWidget* PnControls = nullptr;
    QLabel* ImgInterrogate = nullptr;
    QPushButton* BtnClose = nullptr;
    QWidget* PnLog = nullptr;
    QListWidget* LvLog = nullptr;
    std::array<QIcon, 4> ImlLog;
    QTimer* TmrStartStop = nullptr;
    int TmrStartStopTag = 0;

private:
    void TmrStartStopTimer();
    // The end of a read-out: the closing timer or the Close button.
    void ArmEnding();

    TZivReadout Readout_;
    bool AutoClose_ = false;
};
