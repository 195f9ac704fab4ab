/*
 * Builds the error dialog: a critical-message icon beside a word-wrapped message label that starts
 * empty, with OK and Notepad buttons below. The buttons end the dialog with mrOk and mrYes, so the
 * value exec() returns tells the caller which one was pressed.
 */
#include "dataerr.h"

#include "zivwserv.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TDataErrDlg::TDataErrDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("DataErrDlg"));
    setWindowTitle(QString::fromLatin1(SZephDataErrCaption));

    ImgErr = new QLabel(this);
    ImgErr->setObjectName(QStringLiteral("ImgErr"));
    ImgErr->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    LabErrMessage = new QLabel(this);
    LabErrMessage->setObjectName(QStringLiteral("LabErrMessage"));
    LabErrMessage->setWordWrap(true);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    // done() passes mrOk itself as the result, where accept() would give QDialog::Accepted.
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    BtnNotepad = new QPushButton(QString::fromLatin1(SZephShowInNotepad), this);
    BtnNotepad->setObjectName(QStringLiteral("BtnNotepad"));
    connect(BtnNotepad, &QPushButton::clicked, this, [this] { done(mrYes); });

    auto* message = new QHBoxLayout;
    message->addWidget(ImgErr, 0, Qt::AlignTop);
    message->addWidget(LabErrMessage, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnNotepad);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(message, 1);
    layout->addLayout(buttons);

    SetFontCharset(this);
}
