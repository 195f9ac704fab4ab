/*
 * Builds a fixed-size dialog that offers AnyDesk or Team Viewer as radio buttons and closes
 * through its OK button. The button group ids 0 and 1 are what ItemIndex returns and SetItemIndex
 * accepts, and UseTeamViewer tests for id 1. FormCreate fills in the captions from the string
 * constants.
 */
#include "remote_access.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TRaccessDlg::TRaccessDlg(QWidget* Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("RaccessDlg"));
    auto* layout = new QVBoxLayout(this);
    RgAccess = new QGroupBox(this);
    RgAccess->setObjectName(QStringLiteral("RgAccess"));
    auto* items = new QVBoxLayout(RgAccess);
    RbAnyDesk = new QRadioButton(RgAccess);
    RbTeamViewer = new QRadioButton(RgAccess);
    items->addWidget(RbAnyDesk);
    items->addWidget(RbTeamViewer);
    RgAccessItems = new QButtonGroup(this);
    RgAccessItems->addButton(RbAnyDesk, 0);
    RgAccessItems->addButton(RbTeamViewer, 1);
    // AnyDesk is preselected, so ItemIndex returns 0 rather than -1 before the user chooses.
    RbAnyDesk->setChecked(true);
    layout->addWidget(RgAccess);

    BtnOk = new QPushButton(this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(BtnOk, 0, Qt::AlignHCenter);
    // FormCreate has to run after all the widgets exist, because it sets the text on each of them.
    FormCreate();
    // Fixed size, as laid out.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TRaccessDlg::FormCreate()
{
    setWindowTitle(QString::fromLatin1(SRemoteAccessCaption));
    RgAccess->setTitle(QString::fromLatin1(SRemoteAccessSelect));
    RbAnyDesk->setText(QString::fromLatin1(SRemoteAccessAnyDesk));
    RbTeamViewer->setText(QString::fromLatin1(SRemoteAccessTeamViewer));
    BtnOk->setText(QStringLiteral("OK"));
}

int TRaccessDlg::ItemIndex() const
{
    return RgAccessItems->checkedId();
}

void TRaccessDlg::SetItemIndex(int Index)
{
    // An index with no button, such as -1 or 2, leaves the selection unchanged.
    if (QAbstractButton* b = RgAccessItems->button(Index))
        b->setChecked(true);
}

bool TRaccessDlg::UseTeamViewer() const
{
    return ItemIndex() == 1;
}
