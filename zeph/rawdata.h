// The dialog that lists the records of the last concentrator read-out: date, time, the four
// channel counts, and a star before each record halved without its carried remainder.
#pragma once

#include "zivbuffers.h"

#include <QDialog>

class QPushButton;
class QTextEdit;
class QWidget;

inline constexpr const char* SZephRawDataClose = "Close";

class TRawDataDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRawDataDlg(QWidget* Parent = nullptr);

    // Lists the buffer's records (at most the 576 it can hold) below a bold heading.
    void ShowBuffer(const TVm4DownloadBuffer& Buffer);

    QTextEdit* ReData = nullptr;
    QWidget* PnControls = nullptr;
    QPushButton* OKBtn = nullptr;
};

// The heading and record lines as ShowBuffer writes them.
std::string RawDataHeading();
std::string RawDataLine(const TVm4CountRecord& Record);
