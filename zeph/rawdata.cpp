/*
 * Formats the count records of a download buffer as fixed-width text and shows them in a read-only
 * dialog. RawDataHeading and RawDataLine produce matching column widths. ShowBuffer writes the
 * heading in bold and then one text block per record, so the columns only line up in the monospace
 * font the constructor sets.
 */
#include "rawdata.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

std::string RawDataHeading()
{
    // The 17-character lead matches a record's prefix: one flag character plus the 16 characters
    // of "YYYY-MM-DD HH:MM".
    std::string text = " Date       Time ";
    char ch[16];
    for (int i = 1; i <= 4; ++i) {
        // Each "   chN" label is six characters, the same width as a " %5d" count, so each label
        // sits above its count.
        std::snprintf(ch, sizeof(ch), "   ch%d", i);
        text += ch;
    }
    return text;
}

std::string RawDataLine(const TVm4CountRecord& Record)
{
    char text[128];
    // The first character is "*" for any nonzero Flags and a space otherwise.
    int n = std::snprintf(text, sizeof(text), "%s%4.4d-%2.2d-%2.2d %2.2d:%2.2d", Record.Flags != 0 ? "*" : " ",
                          Record.Year, Record.Month, Record.Day, Record.Hour, Record.Minute);
    // Appending stops once snprintf reports an error (negative n) or truncation (n reaching the
    // buffer size), so text + n never points past the array.
    for (int i = 0; i < 4 && n > 0 && n < static_cast<int>(sizeof(text)); ++i)
        n += std::snprintf(text + n, sizeof(text) - n, " %5d", Record.Counts[i]);
    return text;
}

TRawDataDlg::TRawDataDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("RawDataDlg"));
    ReData = new QTextEdit(this);
    ReData->setObjectName(QStringLiteral("ReData"));
    ReData->setReadOnly(true);
    // Without wrapping, each record stays on one line and its columns stay aligned.
    ReData->setLineWrapMode(QTextEdit::NoWrap);
    QFont font(QStringLiteral("Courier New"));
    // The style hint lets Qt fall back to another monospace family if Courier New is not
    // installed.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    ReData->setFont(font);

    PnControls = new QWidget(this);
    PnControls->setObjectName(QStringLiteral("PnControls"));
    OKBtn = new QPushButton(QString::fromLatin1(SZephRawDataClose), PnControls);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    auto* controls = new QHBoxLayout(PnControls);
    controls->addStretch(1);
    controls->addWidget(OKBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ReData, 1);
    layout->addWidget(PnControls);
    resize(480, 400);
}

void TRawDataDlg::ShowBuffer(const TVm4DownloadBuffer& Buffer)
{
    // With updates off and all inserts in one edit block, the text is laid out once rather than
    // after every line.
    ReData->setUpdatesEnabled(false);
    ReData->clear();
    QTextCursor cursor(ReData->document());
    cursor.beginEditBlock();
    QTextCharFormat normal;
    normal.setFontWeight(QFont::Normal);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QString::fromLatin1(RawDataHeading().c_str()), bold);
    cursor.setCharFormat(normal);
    // Clamping stops a negative or oversized Count from reading outside Records; a Count of 0
    // leaves only the heading.
    const int count = std::clamp<int>(Buffer.Count, 0, Vm4MaxRecords);
    for (int i = 0; i < count; ++i) {
        // A new block before each record puts it on its own line under the heading, with no
        // trailing empty line.
        cursor.insertBlock(QTextBlockFormat(), normal);
        cursor.insertText(QString::fromLatin1(RawDataLine(Buffer.Records[i]).c_str()), normal);
    }
    cursor.endEditBlock();
    ReData->setUpdatesEnabled(true);
}
