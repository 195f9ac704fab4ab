/*
 * Builds the about dialog: the program icon beside four word-wrapped labels in a framed panel,
 * with a centred OK button below that accepts. The labels are created empty, for the caller to
 * fill.
 */
#include "aboutbox.h"

#include "zivwserv.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QString::fromLatin1(SZephAboutCaption));

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setFrameShape(QFrame::StyledPanel);
    ProgramIcon = new QLabel(Panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    QIcon icon = QApplication::windowIcon();
    // Falls back to a standard style icon when the application sets none, so the icon label still
    // gets a picture.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(32, 32));
    // Each text label is a child of the panel, gets its object name and wraps long text.
    auto label = [this](const char* Name) {
        auto* l = new QLabel(Panel);
        l->setObjectName(QString::fromLatin1(Name));
        l->setWordWrap(true);
        return l;
    };
    LabDescription = label("LabDescription");
    LabVersion = label("LabVersion");
    LabCopyright = label("LabCopyright");
    LabComments = label("LabComments");

    auto* texts = new QVBoxLayout;
    texts->addWidget(LabDescription);
    texts->addWidget(LabVersion);
    texts->addWidget(LabCopyright);
    texts->addWidget(LabComments);
    auto* panelLayout = new QHBoxLayout(Panel);
    panelLayout->addWidget(ProgramIcon, 0, Qt::AlignTop);
    panelLayout->addLayout(texts, 1);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel);
    layout->addWidget(BtnOK, 0, Qt::AlignHCenter);

    SetFontCharset(this);
    SetFontCharset(LabDescription);
}
