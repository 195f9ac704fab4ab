// The inner pages of the parameters dialog for the outputs, the weekday
// corrections, the alarms and the alarm mail: their controls, rules, the write
// and read of their settings, and the test mail.
#include "options.h"

#include "formatsettings.h"
#include "optionsconv.h"
#include "strutil.h"
#include "zephsettings.h"
#include "zivwserv.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string& Text)
{
    return AnsiToQString(Text);
}

std::string S(const QString& Text)
{
    return QStringToAnsi(Text);
}

// Text of an edit converted and trimmed, the form most text settings are read back in.
std::string T(const QLineEdit* Edit)
{
    return Trim(QStringToAnsi(Edit->text()));
}

// Names the widget and returns it, so creation and naming fit in one expression.
template <class T> T* Named(T* Widget, const char* Name)
{
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QLineEdit* NewEdit(const char* Name, const char* Text = "")
{
    return Named(new QLineEdit(QString::fromLatin1(Text)), Name);
}

// Items of the output list, by index. BRICKSTREAM comes last, after the items the other
// outputs always had, so that their places stay.
const char* const OutputNames[] = {"ACE", "ADVANTAGE", "ALVEON", "AUBADE", "CEGID", "CYLANDE", "DETAY", "DOTSOFT",
    "ISISOFT", "GENERIX", "REYMARK", "IPSOFT", "LS", "VCS", "WINPARF", "BRICKSTREAM"};
// Row order of the output list: each value indexes OutputNames, the list rows and the panel array
// in ShowOutputPanel, so the three must stay in step.
enum TOutputItem {
    oiAce,
    oiAdvantage,
    oiAlveon,
    oiAubade,
    oiCegid,
    oiCylande,
    oiDetay,
    oiDotsoft,
    oiEasy,
    oiGenerix,
    oiReymark,
    oiIpsoft,
    oiLsil,
    oiVcs,
    oiWinparf,
    oiBrickstream,
    // Sixteen items, the size of the panel array in ShowOutputPanel.
    oiCount
};

// Minutes of the items of the mail delay list.
const int DelayMinutes[] = {1, 60, 360, 1440};

// Marks an edit red when its text does not read, the style's standard base colour otherwise;
// nothing typed is refused here.
void SetValid(QLineEdit* Edit, bool Valid)
{
    QPalette p = Edit->palette();
    p.setColor(QPalette::Base, Valid ? Edit->style()->standardPalette().color(QPalette::Base) : QColor(Qt::red));
    Edit->setPalette(p);
}

} // namespace

// Adds a panel to PnOutputs; with FolderEdit it also creates the folder edit and its browse
// button, records the pair and connects the button through Guarded so a browse error reaches
// OnException.
QWidget* TOptionsDlg::NewOutputPanel(const char* Name, QLineEdit** FolderEdit)
{
    auto* panel = Named(new QWidget, Name);
    auto* v = new QVBoxLayout(panel);
    if (FolderEdit) {
        v->addWidget(new QLabel(QStringLiteral("put file to")));
        auto* row = new QHBoxLayout;
        *FolderEdit = new QLineEdit;
        auto* browse = new QPushButton(QStringLiteral("..."));
        browse->setToolTip(QStringLiteral("Browse"));
        row->addWidget(*FolderEdit);
        row->addWidget(browse);
        v->addLayout(row);
        QLineEdit* edit = *FolderEdit;
        OutputBrowseButtons.emplace_back(browse, edit);
        connect(
            browse, &QPushButton::clicked, this, [this, edit] { Guarded([this, edit] { BrowseOutputDir(edit); }); });
    }
    // PnOutputs must exist before the first call; panels are stacked in creation order, but
    // ShowOutputPanel picks them by widget, not index.
    PnOutputs->addWidget(panel);
    return panel;
}

void TOptionsDlg::CreateOutputPage()
{
    // PgcSpecial must exist already: the page is added to it as a tab at the end.
    TsMoreOutput = Named(new QWidget, "TsMoreOutput");
    auto* g = new QGridLayout(TsMoreOutput);
    CbOutput = Named(new QListWidget, "CbOutput");
    for (const char* name : OutputNames) {
        auto* item = new QListWidgetItem(QString::fromLatin1(name), CbOutput);
        // The check mark is the output's switch; the current row only chooses which panel is
        // shown.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    PnOutputs = Named(new QStackedWidget, "PnOutputs");
    // Created first, shown whenever no valid row is current.
    PnOutUndef = NewOutputPanel("PnOutUndef", nullptr);
    PnOutAce = NewOutputPanel("PnOutAce", &EdDirAce);
    PnOutAdvantage = NewOutputPanel("PnOutAdvantage", nullptr);
    PnOutAlveon = NewOutputPanel("PnOutAlveon", &EdDirAlveon);
    PnOutAubade = NewOutputPanel("PnOutAubade", nullptr);

    PnOutCegidPgi = NewOutputPanel("PnOutCegidPgi", &EdDirCegidPgi);
    {
        // The panel's layout is the QVBoxLayout NewOutputPanel gave it, so the cast holds; extra
        // rows go under the folder row.
        auto* v = static_cast<QVBoxLayout*>(PnOutCegidPgi->layout());
        v->addWidget(new QLabel(QStringLiteral("Shop name")));
        // These defaults stand only until WriteOutputSettings sets the stored values.
        EdShopIDCegidPgi = NewEdit("EdShopIDCegidPgi", "00001");
        v->addWidget(EdShopIDCegidPgi);
        RbCegidPgi = Named(new QRadioButton(QStringLiteral("CEGID PGI")), "RbCegidPgi");
        RbCegidPgiBusiness = Named(new QRadioButton(QStringLiteral("CEGID business retail")), "RbCegidPgiBusiness");
        auto* group = new QButtonGroup(PnOutCegidPgi);
        group->addButton(RbCegidPgi);
        group->addButton(RbCegidPgiBusiness);
        RbCegidPgi->setChecked(true);
        v->addWidget(RbCegidPgi);
        v->addWidget(RbCegidPgiBusiness);
        LabCodeCegidPgi = Named(new QLabel(QStringLiteral("Code")), "LabCodeCegidPgi");
        EdCodeCegidPgi = NewEdit("EdCodeCegidPgi", "GCEC1");
        v->addWidget(LabCodeCegidPgi);
        v->addWidget(EdCodeCegidPgi);
        // A switch toggles both buttons, so the rule runs twice; it reads only the business
        // button, so the result is the same.
        connect(RbCegidPgi, &QRadioButton::toggled, this, [this] { RbCegidPgiClick(); });
        connect(RbCegidPgiBusiness, &QRadioButton::toggled, this, [this] { RbCegidPgiClick(); });
    }

    PnOutCylande = NewOutputPanel("PnOutCylande", &EdDirCyl);
    // Parented to the panel but not in its layout, hidden and disabled: the values still pass
    // through write and read, but cannot be changed here.
    CbCylNoDivide = Named(new QCheckBox(QStringLiteral("Do not divide values by 2"), PnOutCylande), "CbCylNoDivide");
    CbCyl217 = Named(new QCheckBox(QStringLiteral("WinStore 2.17"), PnOutCylande), "CbCyl217");
    for (QCheckBox* cb : {CbCylNoDivide, CbCyl217}) {
        cb->hide();
        cb->setEnabled(false);
    }
    PnOutDetay = NewOutputPanel("PnOutDetay", nullptr);

    PnOutDotsoft = NewOutputPanel("PnOutDotsoft", &EdDirDotsoft);
    {
        auto* v = static_cast<QVBoxLayout*>(PnOutDotsoft->layout());
        v->addWidget(new QLabel(QStringLiteral("Store code (appears in output file name)")));
        EdFCodeDotsoft = NewEdit("EdFCodeDotsoft");
        v->addWidget(EdFCodeDotsoft);
        v->addWidget(new QLabel(QStringLiteral("Line code (appears at the beginning of each file line)")));
        EdLCodeDotsoft = NewEdit("EdLCodeDotsoft");
        v->addWidget(EdLCodeDotsoft);
    }

    PnOutEasysoft = NewOutputPanel("PnOutEasysoft", &EdDirEasy);
    {
        auto* v = static_cast<QVBoxLayout*>(PnOutEasysoft->layout());
        RbEasyRaw = Named(new QRadioButton(QStringLiteral("Raw data")), "RbEasyRaw");
        RbEasyDivided = Named(new QRadioButton(QStringLiteral("ZEPH data")), "RbEasyDivided");
        auto* group = new QButtonGroup(PnOutEasysoft);
        group->addButton(RbEasyRaw);
        group->addButton(RbEasyDivided);
        RbEasyRaw->setChecked(true);
        v->addWidget(RbEasyRaw);
        v->addWidget(RbEasyDivided);
    }
    PnOutGenerix = NewOutputPanel("PnOutGenerix", &EdDirGenerix);

    PnOutReymark = NewOutputPanel("PnOutReymark", &EdDirReymark);
    {
        auto* v = static_cast<QVBoxLayout*>(PnOutReymark->layout());
        // Captions, edits and the object names below are paired by position.
        const std::pair<const char*, QLineEdit**> rows[] = {{"Brand name", &EdBrandReymark},
            {"Country code", &EdCountryReymark}, {"Store code", &EdStoreReymark}, {"Serial number", &EdSerialReymark}};
        const char* names[] = {"EdBrandReymark", "EdCountryReymark", "EdStoreReymark", "EdSerialReymark"};
        int i = 0;
        for (const auto& [caption, edit] : rows) {
            v->addWidget(new QLabel(QString::fromLatin1(caption)));
            *edit = NewEdit(names[i++]);
            v->addWidget(*edit);
        }
    }
    PnOutIpsoft = NewOutputPanel("PnOutIpsoft", nullptr);

    PnOutLsil = NewOutputPanel("PnOutLsil", nullptr);
    {
        auto* v = static_cast<QVBoxLayout*>(PnOutLsil->layout());
        v->addWidget(new QLabel(QStringLiteral("Country code")));
        CbLsilCc = Named(new QComboBox, "CbLsilCc");
        // Only IN and PK can be chosen; WriteOutputSettings falls back to the first for any other
        // stored code.
        CbLsilCc->addItems({QStringLiteral("IN"), QStringLiteral("PK")});
        v->addWidget(CbLsilCc);
        v->addWidget(new QLabel(QStringLiteral("Store code")));
        EdLsilCode = NewEdit("EdLsilCode");
        v->addWidget(EdLsilCode);
    }

    PnOutVcs = NewOutputPanel("PnOutVcs", &EdDirVcs);
    CbNoErrVcs = Named(new QCheckBox(QStringLiteral("Do not write error code to the DAT file")), "CbNoErrVcs");
    PnOutVcs->layout()->addWidget(CbNoErrVcs);

    PnOutWinParf = NewOutputPanel("PnOutWinParf", &EdWprfDir);
    PnOutWinParf->layout()->addWidget(new QLabel(QStringLiteral("membership number")));
    EdWprfMemn = NewEdit("EdWprfMemn");
    PnOutWinParf->layout()->addWidget(EdWprfMemn);

    PnOutCegid = NewOutputPanel("PnOutCegid", &EdDirCegid);
    PnOutBrickstream = NewOutputPanel("PnOutBrickstream", &EdDirBrick);
    PnOutBrickstream->layout()->addWidget(new QLabel(QStringLiteral("Division ID")));
    EdDividBrick = NewEdit("EdDividBrick");
    PnOutBrickstream->layout()->addWidget(EdDividBrick);
    PnOutBrickstream->layout()->addWidget(new QLabel(QStringLiteral("Store ID")));
    EdStridBrick = NewEdit("EdStridBrick");
    PnOutBrickstream->layout()->addWidget(EdStridBrick);

    // Folder edits made by NewOutputPanel are unnamed until here.
    const std::pair<QLineEdit*, const char*> folderNames[] = {{EdDirAce, "EdDirAce"}, {EdDirAlveon, "EdDirAlveon"},
        {EdDirCegidPgi, "EdDirCegidPgi"}, {EdDirCyl, "EdDirCyl"}, {EdDirDotsoft, "EdDirDotsoft"},
        {EdDirEasy, "EdDirEasy"}, {EdDirGenerix, "EdDirGenerix"}, {EdDirReymark, "EdDirReymark"},
        {EdDirVcs, "EdDirVcs"}, {EdWprfDir, "EdWprfDir"}, {EdDirCegid, "EdDirCegid"}, {EdDirBrick, "EdDirBrick"}};
    for (const auto& [edit, name] : folderNames)
        edit->setObjectName(QString::fromLatin1(name));

    CbOutputRestrict
        = Named(new QCheckBox(QStringLiteral("Use only data belonging to Open/Close time range")), "CbOutputRestrict");
    // Each panel's fields sit at its top, their labels right above them, whatever the
    // height the list gives the panels.
    for (int i = 0; i < PnOutputs->count(); ++i)
        if (auto* v = qobject_cast<QVBoxLayout*>(PnOutputs->widget(i)->layout()))
            v->addStretch(1);
    g->addWidget(CbOutput, 0, 0);
    g->addWidget(PnOutputs, 0, 1);
    g->addWidget(CbOutputRestrict, 1, 0, 1, 2);
    PgcSpecial->addTab(TsMoreOutput, QStringLiteral("Additional output"));
    // Changing the current row swaps the shown panel; checking items alone does not.
    connect(CbOutput, &QListWidget::currentRowChanged, this, [this] { CbOutputClick(); });
}

void TOptionsDlg::CreateCorrectionPage()
{
    TsCoeffs = Named(new QWidget, "TsCoeffs");
    auto* g = new QGridLayout(TsCoeffs);
    CbUseCorr
        = Named(new QCheckBox(QStringLiteral("Use correction coefficients for the counting values")), "CbUseCorr");
    CbUseStaffRem = Named(new QCheckBox(QStringLiteral("Staff passages")), "CbUseStaffRem");
    g->addWidget(CbUseCorr, 0, 1);
    g->addWidget(CbUseStaffRem, 0, 2);
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QLocale locale;
    for (int i = 0; i < 7; ++i) {
        // Day 1 is Monday in QLocale, matching days[] and the Monday-first order of the
        // coefficients.
        LabDay[i] = new QLabel(locale.dayName(i + 1, QLocale::LongFormat));
        EdCorr[i] = NewEdit("", "1.00");
        EdCorr[i]->setObjectName(QStringLiteral("EdCorr") + QString::fromLatin1(days[i]));
        // The initial "1.00" is replaced at once by the same value in the user's separator, e.g.
        // "1,00".
        EdCorr[i]->setText(
            QStringLiteral("1") + QChar::fromLatin1(UserFormatSettings().DecimalSeparator) + QStringLiteral("00"));
        EdStaff[i] = NewEdit("", "0");
        EdStaff[i]->setObjectName(QStringLiteral("EdStaff") + QString::fromLatin1(days[i]));
        g->addWidget(LabDay[i], i + 1, 0);
        g->addWidget(EdCorr[i], i + 1, 1);
        g->addWidget(EdStaff[i], i + 1, 2);
        // The filter refuses typed characters the field cannot hold (see eventFilter).
        EdCorr[i]->installEventFilter(this);
        EdStaff[i]->installEventFilter(this);
        // Validation runs on every text change, including the setText calls of
        // WriteOutputSettings.
        connect(EdCorr[i], &QLineEdit::textChanged, this, [this, i] { EdCorrChange(i); });
        connect(EdStaff[i], &QLineEdit::textChanged, this, [this, i] { EditStaffChange(i); });
    }
    g->setRowStretch(8, 1);
    PgcSpecial->addTab(TsCoeffs, QStringLiteral("Correction"));
    // Both switches go through one rule that keeps at most one of them on after a click.
    connect(CbUseCorr, &QCheckBox::toggled, this, [this] { CbUseStaffRemClick(CbUseCorr); });
    connect(CbUseStaffRem, &QCheckBox::toggled, this, [this] { CbUseStaffRemClick(CbUseStaffRem); });
}

void TOptionsDlg::CreateAlarmPage()
{
    TsAlarm = Named(new QWidget, "TsAlarm");
    auto* g = new QGridLayout(TsAlarm);
    CbAlarmUse4 = Named(new QCheckBox(QStringLiteral("Use channel #4 for alarm")), "CbAlarmUse4");
    CbAlarmSound = Named(new QCheckBox(QStringLiteral("Play alarm sound")), "CbAlarmSound");
    CbAlarmMail = Named(new QCheckBox(QStringLiteral("Send e-mail to")), "CbAlarmMail");
    EdAlarmMailAddr = NewEdit("EdAlarmMailAddr");
    LabAlarmMailDelay = Named(new QLabel(QStringLiteral("No more than once per")), "LabAlarmMailDelay");
    CbAlarmMailDelay = Named(new QComboBox, "CbAlarmMailDelay");
    const char* const delays[] = {"minute", "hour", "6 hours", "day"};
    for (int i = 0; i < 4; ++i)
        CbAlarmMailDelay->addItem(QString::fromLatin1(delays[i]), DelayMinutes[i]);
    // Index 3, once a day, until the settings are written.
    CbAlarmMailDelay->setCurrentIndex(3);
    LabAlarmMailBody = Named(new QLabel(QStringLiteral("Alarm message")), "LabAlarmMailBody");
    MemAlarmMailBody = Named(new QPlainTextEdit, "MemAlarmMailBody");
    g->addWidget(CbAlarmUse4, 0, 0, 1, 2);
    g->addWidget(CbAlarmSound, 1, 0, 1, 2);
    g->addWidget(CbAlarmMail, 2, 0);
    g->addWidget(EdAlarmMailAddr, 2, 1);
    g->addWidget(LabAlarmMailDelay, 3, 0);
    g->addWidget(CbAlarmMailDelay, 3, 1);
    g->addWidget(LabAlarmMailBody, 4, 0, 1, 2);
    g->addWidget(MemAlarmMailBody, 5, 0, 1, 2);
    PgcSpecial->addTab(TsAlarm, QStringLiteral("Alarms"));
    connect(CbAlarmUse4, &QCheckBox::toggled, this, [this] { CbAlarmUse4Click(); });
    connect(CbAlarmMail, &QCheckBox::toggled, this, [this] { CbAlarmMailClick(); });
}

void TOptionsDlg::CreateMailPage()
{
    TsEmail = Named(new QWidget, "TsEmail");
    auto* g = new QGridLayout(TsEmail);
    RbConnDirect = Named(new QRadioButton(QStringLiteral("Direct connection")), "RbConnDirect");
    RbConnProxy = Named(new QRadioButton(QStringLiteral("Via proxy")), "RbConnProxy");
    auto* group = new QButtonGroup(TsEmail);
    group->addButton(RbConnDirect);
    group->addButton(RbConnProxy);
    RbConnDirect->setChecked(true);
    LabProxyType = Named(new QLabel(QStringLiteral("Type")), "LabProxyType");
    CbProxyType = Named(new QComboBox, "CbProxyType");
    // Index 0 (SOCKS) is stored as proxy type 1 and index 1 (HTTP) as 2.
    CbProxyType->addItems({QStringLiteral("SOCKS"), QStringLiteral("HTTP")});
    CbProxyType->setCurrentIndex(0);
    LabProxyAddr = Named(new QLabel(QStringLiteral("Address")), "LabProxyAddr");
    EdProxyAddr = NewEdit("EdProxyAddr");
    LabProxyPort = Named(new QLabel(QStringLiteral("Port")), "LabProxyPort");
    // The defaults 3128, 25 and 110 equal the fallbacks used when these edits do not read as
    // numbers.
    EdProxyPort = NewEdit("EdProxyPort", "3128");
    CbAlarmMailDefault = Named(new QCheckBox(QStringLiteral("Default mail system parameters")), "CbAlarmMailDefault");
    CbAlarmMailDefault->setChecked(true);
    LabSmtpHost = Named(new QLabel(QStringLiteral("Outgoing mail (SMTP)")), "LabSmtpHost");
    EdSmtpHost = NewEdit("EdSmtpHost");
    LabSmtpPort = Named(new QLabel(QStringLiteral("Port")), "LabSmtpPort");
    EdSmtpPort = NewEdit("EdSmtpPort", "25");
    LabPop3Host = Named(new QLabel(QStringLiteral("Incoming mail (POP3)")), "LabPop3Host");
    EdPop3Host = NewEdit("EdPop3Host");
    LabPop3Port = Named(new QLabel(QStringLiteral("Port")), "LabPop3Port");
    EdPop3Port = NewEdit("EdPop3Port", "110");
    LabAlarmMailUser = Named(new QLabel(QStringLiteral("Login (usually email)")), "LabAlarmMailUser");
    EdAlarmMailUser = NewEdit("EdAlarmMailUser");
    LabAlarmMailPassword = Named(new QLabel(QStringLiteral("Password")), "LabAlarmMailPassword");
    EdAlarmMailPassword = NewEdit("EdAlarmMailPassword");
    EdAlarmMailPassword->setEchoMode(QLineEdit::Password);
    CbMaskPsw = Named(new QCheckBox(QStringLiteral("Mask password")), "CbMaskPsw");
    CbMaskPsw->setChecked(true);
    BtnAlarmMailTest = Named(new QPushButton(QStringLiteral("Test e-mail")), "BtnAlarmMailTest");

    g->addWidget(RbConnDirect, 0, 0, 1, 2);
    g->addWidget(RbConnProxy, 1, 0, 1, 2);
    g->addWidget(LabProxyType, 2, 0);
    g->addWidget(CbProxyType, 2, 1);
    g->addWidget(LabProxyAddr, 2, 2);
    g->addWidget(EdProxyAddr, 2, 3);
    g->addWidget(LabProxyPort, 2, 4);
    g->addWidget(EdProxyPort, 2, 5);
    g->addWidget(CbAlarmMailDefault, 3, 0, 1, 6);
    g->addWidget(LabSmtpHost, 4, 0);
    g->addWidget(EdSmtpHost, 4, 1, 1, 3);
    g->addWidget(LabSmtpPort, 4, 4);
    g->addWidget(EdSmtpPort, 4, 5);
    g->addWidget(LabPop3Host, 5, 0);
    g->addWidget(EdPop3Host, 5, 1, 1, 3);
    g->addWidget(LabPop3Port, 5, 4);
    g->addWidget(EdPop3Port, 5, 5);
    g->addWidget(LabAlarmMailUser, 6, 0);
    g->addWidget(EdAlarmMailUser, 6, 1, 1, 3);
    g->addWidget(LabAlarmMailPassword, 7, 0);
    g->addWidget(EdAlarmMailPassword, 7, 1, 1, 3);
    g->addWidget(CbMaskPsw, 7, 4, 1, 2);
    g->addWidget(BtnAlarmMailTest, 8, 0, 1, 2);
    g->setRowStretch(9, 1);
    PgcSpecial->addTab(TsEmail, QStringLiteral("E-mail"));

    // Port edits take ASCII digits only; the separator is allowed in coefficient edits alone.
    for (QLineEdit* e : {EdSmtpPort, EdPop3Port, EdProxyPort})
        e->installEventFilter(this);
    connect(RbConnDirect, &QRadioButton::toggled, this, [this] { RbConnProxyClick(); });
    connect(RbConnProxy, &QRadioButton::toggled, this, [this] { RbConnProxyClick(); });
    connect(CbAlarmMailDefault, &QCheckBox::toggled, this, [this] { CbAlarmMailDefaultClick(); });
    connect(CbMaskPsw, &QCheckBox::toggled, this, [this] { CbMaskPswClick(); });
    // Guarded passes an error escaping the send to OnException.
    connect(BtnAlarmMailTest, &QPushButton::clicked, this, [this] { Guarded([this] { BtnAlarmMailTestClick(); }); });
}

// ---- Rules ----

void TOptionsDlg::CbOutputClick()
{
    ShowOutputPanel();
}

void TOptionsDlg::ShowOutputPanel()
{
    // currentRow gives -1 when no row is current; that and any row past oiCount show PnOutUndef.
    static constexpr int none = -1;
    QWidget* const panels[oiCount]
        = {PnOutAce, PnOutAdvantage, PnOutAlveon, PnOutAubade, PnOutCegidPgi, PnOutCylande, PnOutDetay, PnOutDotsoft,
            PnOutEasysoft, PnOutGenerix, PnOutReymark, PnOutIpsoft, PnOutLsil, PnOutVcs, PnOutWinParf,
            PnOutBrickstream};
    const int row = CbOutput->currentRow();
    PnOutputs->setCurrentWidget(row == none || row >= oiCount ? PnOutUndef : panels[row]);
}

void TOptionsDlg::RbCegidPgiClick()
{
    // The code edit is live only for business retail; when off, its text is also drawn in the
    // style's button colour so it blends in.
    const bool on = RbCegidPgiBusiness->isChecked();
    LabCodeCegidPgi->setEnabled(on);
    EdCodeCegidPgi->setEnabled(on);
    QPalette p = EdCodeCegidPgi->palette();
    p.setColor(
        QPalette::Text, EdCodeCegidPgi->style()->standardPalette().color(on ? QPalette::WindowText : QPalette::Button));
    EdCodeCegidPgi->setPalette(p);
}

void TOptionsDlg::CbUseStaffRemClick(QCheckBox* Sender)
{
    // Unchecking the other box emits toggled and re-enters here; the guard ends that nested call,
    // so the controls are updated once. Checking CbUseCorr while staff removal is on unchecks
    // staff removal, enables the coefficient column and disables the staff column.
    if (FCorrGuard)
        return;
    FCorrGuard = true;
    if (Sender == CbUseCorr && CbUseCorr->isChecked())
        CbUseStaffRem->setChecked(false);
    else if (Sender == CbUseStaffRem && CbUseStaffRem->isChecked())
        CbUseCorr->setChecked(false);
    FCorrGuard = false;
    UpdateCorrectionControls();
}

// Only enabled states change; the texts stay as they are.
void TOptionsDlg::UpdateCorrectionControls()
{
    for (int i = 0; i < 7; ++i) {
        EdCorr[i]->setEnabled(CbUseCorr->isChecked());
        EdStaff[i]->setEnabled(CbUseStaffRem->isChecked());
    }
}

void TOptionsDlg::EdCorrChange(int Day)
{
    double v = 0;
    // With a comma separator, "1,25" stays white and "1.25" turns red.
    SetValid(EdCorr[Day], ParseCoefficient(S(EdCorr[Day]->text()), v));
}

void TOptionsDlg::EditStaffChange(int Day)
{
    int v = 0;
    // Staff counts must be plain decimal integers.
    SetValid(EdStaff[Day], ParseStaffCount(S(EdStaff[Day]->text()), v));
}

// For the edits that install it, a key press is refused unless it is an ASCII digit or, in a
// coefficient edit, the user's decimal separator; other events pass to QDialog.
bool TOptionsDlg::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(Watched, Event);
    // Ctrl+V yields a control character and passes, so pasted text is not filtered here; the red
    // marking from the text-change check still shows it.
    const QString text = static_cast<QKeyEvent*>(Event)->text();
    // Only typed characters are filtered; moving keys and shortcuts pass.
    if (text.size() != 1 || text[0] < QChar(' ') || text[0] == QChar(0x7F))
        return false;
    const QChar c = text[0];
    // isDigit alone would pass digits of other scripts; the code check keeps to 0 to 9. A minus
    // sign is refused everywhere.
    bool pass = c.isDigit() && c.unicode() < 128;
    if (!pass && std::find(EdCorr.begin(), EdCorr.end(), Watched) != EdCorr.end())
        pass = c == QChar::fromLatin1(UserFormatSettings().DecimalSeparator);
    if (pass)
        return false;
    // A refused key beeps and is consumed, so the edit never sees it.
    QApplication::beep();
    return true;
}

void TOptionsDlg::CbAlarmUse4Click()
{
    // When on, the mail controls follow the mail switch through CbAlarmMailClick; when off, only
    // the address, the body and its label are disabled here.
    const bool on = CbAlarmUse4->isChecked();
    CbAlarmSound->setEnabled(on);
    CbAlarmMail->setEnabled(on);
    if (on) {
        CbAlarmMailClick();
        return;
    }
    EdAlarmMailAddr->setEnabled(false);
    MemAlarmMailBody->setEnabled(false);
    LabAlarmMailBody->setEnabled(false);
}

void TOptionsDlg::CbAlarmMailClick()
{
    const bool on = CbAlarmMail->isChecked();
    // The list reaches into the e-mail page: server fields, the default switch and the test button
    // follow the alarm mail switch, while the proxy controls do not.
    for (QWidget* w : std::initializer_list<QWidget*> {LabAlarmMailDelay, CbAlarmMailDelay, EdAlarmMailAddr,
             MemAlarmMailBody, LabAlarmMailBody, BtnAlarmMailTest, CbAlarmMailDefault, LabSmtpHost, EdSmtpHost,
             LabSmtpPort, EdSmtpPort, LabPop3Host, EdPop3Host, LabPop3Port, EdPop3Port, LabAlarmMailUser,
             EdAlarmMailUser, LabAlarmMailPassword, EdAlarmMailPassword, CbMaskPsw})
        w->setEnabled(on);
}

void TOptionsDlg::CbAlarmMailDefaultClick()
{
    const bool own = !CbAlarmMailDefault->isChecked();
    // Visibility, not enabled state, so this stays separate from CbAlarmMailClick: checking
    // default hides the server fields.
    for (QWidget* w : std::initializer_list<QWidget*> {LabSmtpHost, EdSmtpHost, LabSmtpPort, EdSmtpPort, LabPop3Host,
             EdPop3Host, LabPop3Port, EdPop3Port, LabAlarmMailUser, EdAlarmMailUser, LabAlarmMailPassword,
             EdAlarmMailPassword, CbMaskPsw})
        w->setVisible(own);
}

void TOptionsDlg::CbMaskPswClick()
{
    // Unmasked, the password shows only while it is being typed: it is never left
    // on screen.
    EdAlarmMailPassword->setEchoMode(CbMaskPsw->isChecked() ? QLineEdit::Password : QLineEdit::PasswordEchoOnEdit);
}

void TOptionsDlg::RbConnProxyClick()
{
    const bool proxy = RbConnProxy->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> {
             LabProxyType, CbProxyType, LabProxyAddr, EdProxyAddr, LabProxyPort, EdProxyPort})
        w->setEnabled(proxy);
}

// ---- Buttons ----

void TOptionsDlg::BrowseOutputDir(QLineEdit* Edit)
{
    // The Easysoft folder is passed untrimmed, every other folder trimmed; the edit changes only
    // when the picker returns true.
    std::string folder = Edit == EdDirEasy ? S(Edit->text()) : T(Edit);
    if (BrowseForFolder(this, "Select directory to put output file(s) to", 0, folder))
        Edit->setText(Q(folder));
}

void TOptionsDlg::BtnAlarmMailTestClick()
{
    // The wait cursor is restored on both paths; the catch rethrows after restoring so Guarded
    // still sees the error.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TSecureMailRequest r;
    // Addresses are sent with runs of spaces squeezed to one, as ReadMailSettings stores them.
    r.Recipients = SqueezeBlanks(S(EdAlarmMailAddr->text()));
    r.Subject = SAlarmTestSubject;
    r.Body = LinesToCommaText(
        {"ZEPH " + VersionText, "This is a test meassage.", "It is generated to check out e-mail accessibility."});
    // Every line is quoted, as the message holds blanks in each.
    r.HasServer = !CbAlarmMailDefault->isChecked();
    if (r.HasServer) {
        // The cuts keep the 127- and 63-character limits of the mail library's server fields.
        r.Server.Pop3Host = T(EdPop3Host).substr(0, 127);
        // Unreadable ports fall back to 110 and 25.
        r.Server.Pop3Port = StrToIntDef(T(EdPop3Port), 110);
        r.Server.SmtpHost = T(EdSmtpHost).substr(0, 127);
        r.Server.SmtpPort = StrToIntDef(T(EdSmtpPort), 25);
        r.Server.User = T(EdAlarmMailUser).substr(0, 63);
        r.Server.Password = T(EdAlarmMailPassword).substr(0, 63);
    }
    // 0 direct, 1 SOCKS, 2 HTTP, the same mapping ReadMailSettings stores; address and port are
    // filled even for a direct connection.
    r.ProxyType = RbConnProxy->isChecked() ? (CbProxyType->currentIndex() == 1 ? 2 : 1) : 0;
    r.ProxyPort = StrToIntDef(T(EdProxyPort), 3128);
    r.ProxyAddr = T(EdProxyAddr);
    std::string error;
    bool sent = false;
    try {
        // With no send function set, sent stays false and the error text is empty, so the failure
        // message ends after its line break.
        sent = SendSecureMail && SendSecureMail(r, error);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    if (sent)
        Message(TOptionsMsg::Information, SMailSentTo + r.Recipients + SMailSentOk);
    else
        Message(TOptionsMsg::Error, SMailFailedTo + r.Recipients + "\r\n" + error);
}

// ---- Settings ----

std::array<double, 7> TOptionsDlg::ReadCorrCoeffs() const
{
    // An unreadable coefficient reads as 1.0: "abc" gives 1.0, "0,8" with a comma separator gives
    // 0.8.
    std::array<double, 7> c {};
    for (int i = 0; i < 7; ++i)
        if (!ParseCoefficient(S(EdCorr[i]->text()), c[i]))
            c[i] = 1.0;
    return c;
}

void TOptionsDlg::WriteOutputSettings(const TZEPHSettings& St)
{
    // check sets an item's check mark; set trims the text, then cuts it to Cut characters (no cut
    // by default).
    auto check = [this](int Item, bool On) { CbOutput->item(Item)->setCheckState(On ? Qt::Checked : Qt::Unchecked); };
    auto set = [](QLineEdit* Edit, const std::string& Text, std::size_t Cut = std::string::npos) {
        Edit->setText(Q(Trim(Text).substr(0, Cut)));
    };
    CbOutputRestrict->setChecked(St.RestrictStartStop);
    check(oiDetay, St.OutputDETAY);
    check(oiEasy, St.OutputEASY);
    // The Easysoft folder goes in untrimmed, though ReadOutputSettings trims it.
    EdDirEasy->setText(Q(St.OutputEASYDir));
    (St.OutputEASYDivide ? RbEasyDivided : RbEasyRaw)->setChecked(true);
    set(EdDirCegid, St.OutputCEGIDDir);
    // The CEGID row carries the CEGID PGI switch.
    check(oiCegid, St.OutputCEGIDPGI);
    set(EdDirCegidPgi, St.OutputCEGIDPGIDir);
    set(EdShopIDCegidPgi, St.OutputCEGIDPGIShopId);
    set(EdCodeCegidPgi, St.OutputCEGIDPGICode);
    if (St.OutputCEGIDPGIRetailMode)
        RbCegidPgiBusiness->setChecked(true);
    check(oiCylande, St.OutputCYLANDE);
    CbCyl217->setChecked(St.OutputCylande217);
    CbCylNoDivide->setChecked(St.OutputCYLANDEnoDivide);
    set(EdDirCyl, St.OutputCYLANDEDir);
    check(oiLsil, St.OutputLSIL);
    set(EdLsilCode, St.OutputLSILCode);
    // The stored country code is matched against the combo items; an empty or unknown code selects
    // the first, IN.
    const int cc = CbLsilCc->findText(Q(Trim(St.OutputLSILCc)));
    CbLsilCc->setCurrentIndex(cc >= 0 ? cc : 0);
    check(oiGenerix, St.OutputGenerix);
    set(EdDirGenerix, St.OutputGenerixDir);
    check(oiReymark, St.OutputREYMARK);
    set(EdDirReymark, St.OutputReymarkDir);
    set(EdBrandReymark, St.OutputReymarkBrand);
    set(EdStoreReymark, St.OutputReymarkStore, 10);
    set(EdCountryReymark, St.OutputReymarkCountry, 2);
    set(EdSerialReymark, St.OutputReymarkSerial, 16);
    check(oiDotsoft, St.OutputDOTSOFT);
    set(EdDirDotsoft, St.OutputDotsoftDir);
    set(EdFCodeDotsoft, St.OutputDotsoftCode);
    set(EdLCodeDotsoft, St.OutputDotsoftLCode);
    check(oiBrickstream, St.OutputBRICKSTREAM);
    set(EdDirBrick, St.OutputBrickstreamDir);
    set(EdDividBrick, St.OutputBrickstreamDivId);
    set(EdStridBrick, St.OutputBrickstreamStrId);
    check(oiVcs, St.OutputVCS);
    set(EdDirVcs, St.OutputVCSDir);
    CbNoErrVcs->setChecked(St.OutputVCSNoErr);
    check(oiIpsoft, St.OutputIPSOFT);
    check(oiAce, St.OutputACE);
    set(EdDirAce, St.OutputACEDir);
    check(oiAlveon, St.OutputALVEON);
    set(EdDirAlveon, St.OutputALVEONDir);
    check(oiAdvantage, St.OutputADVANTAGE);
    check(oiAubade, St.OutputAUBADE);
    check(oiWinparf, St.OutputWINPARF);
    set(EdWprfMemn, St.OutputWINPARFMemn);
    set(EdWprfDir, St.OutputWINPARFDir);

    // Corrections: each switch runs its rule as it changes, in this order.
    CbUseCorr->setChecked(St.UseCorrCoeffs);
    for (int i = 0; i < 7; ++i)
        EdCorr[i]->setText(Q(FormatCoefficient(St.CorrCoeff[i])));
    // If both stored switches are on, checking this one unchecks CbUseCorr through
    // CbUseStaffRemClick, so staff removal wins.
    CbUseStaffRem->setChecked(St.UseStaffRemoval);
    for (int i = 0; i < 7; ++i)
        EdStaff[i]->setText(QString::number(St.StaffCoeff[i]));
}

void TOptionsDlg::ReadOutputSettings(TZEPHSettings& St) const
{
    auto checked = [this](int Item) { return CbOutput->item(Item)->checkState() == Qt::Checked; };
    St.RestrictStartStop = CbOutputRestrict->isChecked();
    St.OutputDETAY = checked(oiDetay);
    St.OutputEASY = checked(oiEasy);
    St.OutputEASYDir = T(EdDirEasy);
    St.OutputEASYDivide = RbEasyDivided->isChecked();
    // OutputCEGID is always written off; only OutputCEGIDPGI follows the CEGID row.
    St.OutputCEGID = false;
    St.OutputCEGIDDir = T(EdDirCegid);
    St.OutputCEGIDPGI = checked(oiCegid);
    St.OutputCEGIDPGIDir = T(EdDirCegidPgi);
    St.OutputCEGIDPGIShopId = T(EdShopIDCegidPgi);
    St.OutputCEGIDPGICode = T(EdCodeCegidPgi);
    St.OutputCEGIDPGIRetailMode = RbCegidPgiBusiness->isChecked();
    St.OutputCEGIDPGIRetailZuvori = false;
    St.OutputCYLANDE = checked(oiCylande);
    St.OutputCylande217 = CbCyl217->isChecked();
    St.OutputCYLANDEnoDivide = CbCylNoDivide->isChecked();
    St.OutputCYLANDEDir = T(EdDirCyl);
    // The Cylande file name and the LSIL folder are fixed; no control edits them.
    St.OutputCYLANDEFile = SOutputCylandeFile;
    St.OutputLSIL = checked(oiLsil);
    St.OutputLSILDir = SOutputLsilDir;
    St.OutputLSILCode = T(EdLsilCode);
    // With no current item the country code is IN.
    St.OutputLSILCc = CbLsilCc->currentIndex() >= 0 ? S(CbLsilCc->currentText()) : "IN";
    St.OutputGenerix = checked(oiGenerix);
    St.OutputGenerixDir = T(EdDirGenerix);
    St.OutputREYMARK = checked(oiReymark);
    St.OutputReymarkDir = T(EdDirReymark);
    St.OutputReymarkBrand = T(EdBrandReymark);
    // The same cuts as on write: store 10, country 2, serial 16 characters.
    St.OutputReymarkStore = T(EdStoreReymark).substr(0, 10);
    St.OutputReymarkCountry = T(EdCountryReymark).substr(0, 2);
    St.OutputReymarkSerial = T(EdSerialReymark).substr(0, 16);
    St.OutputDOTSOFT = checked(oiDotsoft);
    St.OutputDotsoftDir = T(EdDirDotsoft);
    St.OutputDotsoftCode = T(EdFCodeDotsoft);
    St.OutputDotsoftLCode = T(EdLCodeDotsoft);
    St.OutputBRICKSTREAM = checked(oiBrickstream);
    St.OutputBrickstreamDir = T(EdDirBrick);
    St.OutputBrickstreamDivId = T(EdDividBrick);
    St.OutputBrickstreamStrId = T(EdStridBrick);
    St.OutputVCS = checked(oiVcs);
    St.OutputVCSDir = T(EdDirVcs);
    St.OutputVCSNoErr = CbNoErrVcs->isChecked();
    St.OutputIPSOFT = checked(oiIpsoft);
    St.OutputACE = checked(oiAce);
    St.OutputACEDir = T(EdDirAce);
    St.OutputALVEON = checked(oiAlveon);
    St.OutputALVEONDir = T(EdDirAlveon);
    St.OutputADVANTAGE = checked(oiAdvantage);
    St.OutputAUBADE = checked(oiAubade);
    St.OutputWINPARF = checked(oiWinparf);
    St.OutputWINPARFMemn = T(EdWprfMemn);
    St.OutputWINPARFDir = T(EdWprfDir);

    St.UseCorrCoeffs = CbUseCorr->isChecked();
    St.CorrCoeff = ReadCorrCoeffs();
    St.UseStaffRemoval = CbUseStaffRem->isChecked();
    // An unreadable staff count is stored as 0.
    for (int i = 0; i < 7; ++i)
        if (!ParseStaffCount(S(EdStaff[i]->text()), St.StaffCoeff[i]))
            St.StaffCoeff[i] = 0;
}

void TOptionsDlg::WriteMailSettings(const TZEPHSettings& St)
{
    CbAlarmUse4->setChecked(St.AlarmUse4);
    CbAlarmSound->setChecked(St.AlarmSound);
    CbAlarmMail->setChecked(St.AlarmMail);
    // Minutes not among 1, 60, 360 and 1440, such as 30, show as once a day.
    int delay = 3;
    for (int i = 0; i < 4; ++i)
        if (DelayMinutes[i] == St.AlarmMailDelay)
            delay = i;
    CbAlarmMailDelay->setCurrentIndex(delay);
    EdAlarmMailAddr->setText(Q(St.AlarmMailAddr));
    MemAlarmMailBody->clear();
    QStringList lines;
    // The stored comma text becomes one editor line per item: "\"Door open\",Shop" shows as two
    // lines.
    for (const std::string& l : CommaTextToLines(St.AlarmMailBody))
        lines << Q(l);
    MemAlarmMailBody->setPlainText(lines.join(QLatin1Char('\n')));
    CbAlarmMailDefault->setChecked(St.AlarmMailDefault);
    EdAlarmMailUser->setText(Q(St.AlarmMailUser));
    EdAlarmMailPassword->setText(Q(St.AlarmMailPassword));
    EdPop3Host->setText(Q(St.AlarmMailPop3Host));
    EdPop3Port->setText(QString::number(St.AlarmMailPop3Port));
    EdSmtpHost->setText(Q(St.AlarmMailSmtpHost));
    EdSmtpPort->setText(QString::number(St.AlarmMailSmtpPort));
    // Zero or less is direct, 2 is HTTP, any other positive type SOCKS; for direct the proxy combo
    // keeps its current item.
    if (St.ProxyType <= 0) {
        RbConnDirect->setChecked(true);
    } else {
        RbConnProxy->setChecked(true);
        CbProxyType->setCurrentIndex(St.ProxyType == 2 ? 1 : 0);
    }
    EdProxyAddr->setText(Q(Trim(St.ProxyAddr)));
    EdProxyPort->setText(QString::number(St.ProxyPort));
}

void TOptionsDlg::ReadMailSettings(TZEPHSettings& St) const
{
    St.AlarmUse4 = CbAlarmUse4->isChecked();
    St.AlarmSound = CbAlarmSound->isChecked();
    St.AlarmMail = CbAlarmMail->isChecked();
    const int delay = CbAlarmMailDelay->currentIndex();
    // An out-of-range index stores 1440, once a day.
    St.AlarmMailDelay = delay >= 0 && delay < 4 ? DelayMinutes[delay] : 1440;
    St.AlarmMailAddr = SqueezeBlanks(S(EdAlarmMailAddr->text()));
    std::vector<std::string> lines;
    const QString body = MemAlarmMailBody->toPlainText();
    // An empty body stores an empty text; otherwise each editor line becomes one list item.
    if (!body.isEmpty()) {
        QStringList l = body.split(QLatin1Char('\n'));
        // A last line end starts no line of its own.
        if (body.endsWith(QLatin1Char('\n')))
            l.removeLast();
        for (const QString& s : l)
            lines.push_back(S(s));
    }
    St.AlarmMailBody = LinesToCommaText(lines);
    St.AlarmMailDefault = CbAlarmMailDefault->isChecked();
    // The sender's own address is taken from the login field, the same text as the user name.
    St.AlarmMailAddrSelf = T(EdAlarmMailUser);
    St.AlarmMailUser = T(EdAlarmMailUser);
    St.AlarmMailPassword = T(EdAlarmMailPassword);
    St.AlarmMailPop3Host = T(EdPop3Host);
    // Unreadable ports fall back to 110, 25 and, for the proxy, 3128.
    St.AlarmMailPop3Port = StrToIntDef(T(EdPop3Port), 110);
    St.AlarmMailSmtpHost = T(EdSmtpHost);
    St.AlarmMailSmtpPort = StrToIntDef(T(EdSmtpPort), 25);
    St.ProxyType = RbConnProxy->isChecked() ? (CbProxyType->currentIndex() == 1 ? 2 : 1) : 0;
    St.ProxyAddr = T(EdProxyAddr);
    St.ProxyPort = StrToIntDef(T(EdProxyPort), 3128);
}
