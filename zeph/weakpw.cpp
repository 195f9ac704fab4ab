/*
 * Builds the dialog that asks for an access code, and checks a typed code against a list of
 * accepted ones. FormCreate lays out a wrapped prompt, a masked line edit and OK/Cancel buttons
 * wired to accept and reject; after the dialog closes, Text gives the typed code as 8-bit text for
 * IsAccessCode to compare.
 */
#include "weakpw.h"

#include "strutil.h"
#include "zivwserv.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool IsAccessCode(const std::string& Typed, const std::vector<std::string>& Codes)
{
    for (const std::string& code : Codes)
        if (!code.empty() && SameText(Typed, code))
            return true;
    return false;
}

TWeakPasswordDlg::TWeakPasswordDlg(QWidget* Owner)
    : QDialog(Owner)
{
    FormCreate();
}

void TWeakPasswordDlg::FormCreate()
{
    setObjectName(QStringLiteral("WeakPasswordDlg"));
    setWindowTitle(QString::fromLatin1(SPasswordRequired));
    auto* v = new QVBoxLayout(this);
    LabPrompt = new QLabel(QString::fromLatin1(SPasswordPrompt));
    LabPrompt->setObjectName(QStringLiteral("LabPrompt"));
    LabPrompt->setWordWrap(true);
    Password = new QLineEdit;
    Password->setObjectName(QStringLiteral("Password"));
    v->addWidget(LabPrompt);
    v->addWidget(Password);
    auto* h = new QHBoxLayout;
    BtnOK = new QPushButton(QStringLiteral("OK"));
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    // As the default button, OK is pressed by Enter in the line edit, so Enter accepts the dialog.
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"));
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    h->addStretch();
    h->addWidget(BtnOK);
    h->addWidget(BtnCancel);
    v->addLayout(h);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // SetMasked uses Password, so this call must stay after the line edit is created.
    SetMasked(true);
    SetFontCharset(this);
    // The size is fixed last, once the widgets and fonts are set, so that sizeHint reflects them.
    setFixedSize(sizeHint());
}

void TWeakPasswordDlg::SetMasked(bool Masked)
{
    Password->setEchoMode(Masked ? QLineEdit::Password : QLineEdit::PasswordEchoOnEdit);
}

std::string TWeakPasswordDlg::Text() const
{
    return QStringToAnsi(Password->text());
}
