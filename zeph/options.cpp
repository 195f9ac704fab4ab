// The parameters dialog: its frame, the "Manager", "Technical" and "Advanced"
// pages, the cash-register, validation and centralisation pages, their rules
// and buttons, and the write and read of every setting in the main window's
// order.
#include "options.h"

#include "dbdownload.h"
#include "debuglog.h"
#include "optionsconv.h"
#include "strutil.h"
#include "syserror.h"
#include "winpath.h"
#include "zephmodes.h"
#include "zephsettings.h"
#include "zivdwl.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace {

// Converts stored Windows-1252 text to a QString, for every setting shown in a widget.
QString Q(const std::string& Text)
{
    return AnsiToQString(Text);
}

// Converts widget text back to Windows-1252 for storage; the line-edit check set up in FormCreate
// keeps characters out that the conversion cannot carry.
std::string S(const QString& Text)
{
    return QStringToAnsi(Text);
}

// Gives the widget an object name and returns the same pointer, so creation, naming and assignment
// fit on one line.
template <class T> T* Named(T* Widget, const char* Name)
{
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

// Creates a named spin box with a range and a step. For example, NewSpin("SeMStart", 0, 45, 15)
// accepts only 0, 15, 30 and 45 through its arrows.
QSpinBox* NewSpin(const char* Name, int Min, int Max, int Step = 1)
{
    auto* se = Named(new QSpinBox, Name);
    se->setRange(Min, Max);
    se->setSingleStep(Step);
    return se;
}

// Hour and minute of a stored time of day, for the cash-register and
// central-send times.
void SetTimeSpins(QSpinBox* H, QSpinBox* M, TDateTime Value)
{
    // DecodeTime also yields seconds and milliseconds; they are dropped because the spins show
    // only hours and minutes, and ReadSettings writes both back as zero.
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(Value, h, m, s, ms);
    H->setValue(h);
    M->setValue(m);
}

// Fills SDirCreationError in order. The first "%s" gets the folder, the "%d" gets the code and the
// next "%s" gets the text. The second find("%s") reaches the remaining placeholder because the
// first one has already been replaced.
std::string Sprintf3(const std::string& Folder, int Code, const std::string& Text)
{
    std::string out = SDirCreationError;
    out.replace(out.find("%s"), 2, Folder);
    const std::string code = std::to_string(Code);
    out.replace(out.find("%d"), 2, code);
    out.replace(out.find("%s"), 2, Text);
    return out;
}

} // namespace

// The whole dialog is built in the constructor, so every control pointer is set before any public
// method is called.
TOptionsDlg::TOptionsDlg(QWidget* Owner)
    : QDialog(Owner)
{
    FormCreate();
}

TOptionsDlg::~TOptionsDlg() = default;

// Builds the three top pages, then the message label and the OK/Cancel row. It then sets defaults,
// runs every rule once, sets up the character check on each line edit, and measures the heights
// that event() uses to resize.
void TOptionsDlg::FormCreate()
{
    setObjectName(QStringLiteral("OptionsDlg"));
    setWindowTitle(QString::fromLatin1(SOptionsCaption));
    auto* main = new QVBoxLayout(this);
    PageCtrl = Named(new QTabWidget(this), "PageCtrl");
    main->addWidget(PageCtrl);
    CreateManagerPage();
    CreateTechPage();
    CreateAdvancedPage();
    auto* buttons = new QHBoxLayout;
    LabRefused = Named(new QLabel, "LabRefused");
    LabRefused->setWordWrap(true);
    buttons->addWidget(LabRefused, 1);
    BtnOK = Named(new QPushButton(QStringLiteral("OK")), "BtnOK");
    BtnCancel = Named(new QPushButton(QStringLiteral("Cancel")), "BtnCancel");
    BtnOK->setDefault(true);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    main->addLayout(buttons);
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // These defaults are set after all pages exist, because ApplyRules reads these combos. Index 1
    // of CbItrFreq means "Every 15 minutes".
    CbSynch->setCurrentIndex(0);
    CbCentral->setCurrentIndex(0);
    CbItrFreq->setCurrentIndex(1);
    // No maintenance readout has run yet; RunMaintenanceReadOut sets this to true.
    ReadOutDone = false;
    // Runs after the defaults above, so the enabled and visible states start out matching them.
    ApplyRules();
    PageCtrl->setCurrentWidget(TsTech);
    PgcSpecial->setCurrentWidget(TsMoreOutput);
    SetFontCharset(this);
    // Every setting is kept as Windows-1252 text: a character it lacks is refused where it is
    // typed, never saved as '?'. Edits that check their text already (those of the spin boxes,
    // the number fields) keep their own check.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (!edit->validator())
            KeepEditAnsi(edit, [this](const QString& Why) { LabRefused->setText(Why); });

    // activate() makes the layout compute its geometry now, so the heights read next are real ones
    // and not those of an unlaid-out widget.
    resize(620, 560);
    main->activate();
    // FHeightOverhead is everything around the tab widget (margins and the button row); event()
    // adds it to a requested tab height.
    FInitialHeight = height();
    FHeightOverhead = height() - PageCtrl->height();
}

// Builds the "Manager" tab: the shop name and the default opening and closing times as hour and
// minute spins.
void TOptionsDlg::CreateManagerPage()
{
    TsGeneral = Named(new QWidget, "TsGeneral");
    auto* v = new QVBoxLayout(TsGeneral);
    auto* shop = new QHBoxLayout;
    shop->addWidget(new QLabel(QStringLiteral("Shop name")));
    EdShopName = Named(new QLineEdit, "EdShopName");
    shop->addWidget(EdShopName);
    v->addLayout(shop);
    GbStartStop = Named(new QGroupBox(QStringLiteral("Default settings")), "GbStartStop");
    auto* g = new QGridLayout(GbStartStop);
    SeHStart = NewSpin("SeHStart", 0, 23);
    // Minutes move in quarter hours: the range 0 to 45 with step 15.
    SeMStart = NewSpin("SeMStart", 0, 45, 15);
    SeHStop = NewSpin("SeHStop", 0, 23);
    SeMStop = NewSpin("SeMStop", 0, 45, 15);
    g->addWidget(new QLabel(QStringLiteral("Store opens at")), 0, 0);
    g->addWidget(SeHStart, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("h")), 0, 2);
    g->addWidget(SeMStart, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("m")), 0, 4);
    g->addWidget(new QLabel(QStringLiteral("Store closes at")), 1, 0);
    g->addWidget(SeHStop, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("h")), 1, 2);
    g->addWidget(SeMStop, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("m")), 1, 4);
    // The label spans all five grid columns under the two time rows.
    LabStartStop = Named(new QLabel(QStringLiteral("You may change this setting for each particular day. Use +/- "
                                                   "buttons at the bottom of the chart on the main screen.")),
        "LabStartStop");
    LabStartStop->setWordWrap(true);
    g->addWidget(LabStartStop, 2, 0, 1, 5);
    v->addWidget(GbStartStop);
    v->addStretch();
    PageCtrl->addTab(TsGeneral, QStringLiteral("Manager"));
}

// Builds the "Technical" tab: the data source, the ZIV folder, the second copy, the special
// sub-pages, periodic interrogation and start-up options, plus hidden controls that only carry
// settings.
void TOptionsDlg::CreateTechPage()
{
    TsTech = Named(new QWidget, "TsTech");
    auto* v = new QVBoxLayout(TsTech);

    GbDataMode = Named(new QGroupBox(QStringLiteral("Get counting data from")), "GbDataMode");
    auto* g = new QGridLayout(GbDataMode);
    RbInterrog = Named(new QRadioButton(QStringLiteral("Counting concentrator")), "RbInterrog");
    RbFiles = Named(new QRadioButton(QStringLiteral("Files in default folder")), "RbFiles");
    RbDatabase = Named(new QRadioButton(QStringLiteral("Database")), "RbDatabase");
    // An explicit button group keeps the three source radios exclusive, because they sit in a grid
    // with other buttons.
    FModeGroup = new QButtonGroup(this);
    FModeGroup->addButton(RbInterrog);
    FModeGroup->addButton(RbFiles);
    FModeGroup->addButton(RbDatabase);
    // Interrogation is the starting source until WriteSettings loads a stored one.
    RbInterrog->setChecked(true);
    // Two different glyphs: one button downloads at once, the other sets the database up.
    BtnDownload = Named(new QPushButton, "BtnDownload");
    BtnDownload->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    BtnDownload->setToolTip(QStringLiteral("download now"));
    BtnDatabaseParams = Named(new QPushButton, "BtnDatabaseParams");
    BtnDatabaseParams->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BtnDatabaseParams->setToolTip(QStringLiteral("database parameters"));
    g->addWidget(RbInterrog, 0, 0, 1, 3);
    g->addWidget(RbFiles, 1, 0, 1, 3);
    g->addWidget(RbDatabase, 2, 0);
    g->addWidget(BtnDownload, 2, 1);
    g->addWidget(BtnDatabaseParams, 2, 2);
    // Column 0 takes the spare width, so the two icon buttons stay narrow beside the Database
    // radio.
    g->setColumnStretch(0, 1);
    v->addWidget(GbDataMode);

    auto* folder = new QHBoxLayout;
    folder->addWidget(new QLabel(QStringLiteral("ZIV files default folder")));
    EdZivFolderDef = Named(new QLineEdit, "EdZivFolderDef");
    BtnBrowseZIVFolder = Named(new QPushButton(QStringLiteral("...")), "BtnBrowseZIVFolder");
    BtnBrowseZIVFolder->setToolTip(QStringLiteral("Browse"));
    folder->addWidget(EdZivFolderDef);
    folder->addWidget(BtnBrowseZIVFolder);
    v->addLayout(folder);

    // PnTech groups the options below the folder row; its zero margins line it up with the rest of
    // the page.
    PnTech = Named(new QWidget, "PnTech");
    auto* pv = new QVBoxLayout(PnTech);
    pv->setContentsMargins(0, 0, 0, 0);
    auto* copy = new QHBoxLayout;
    Cb2ndCopy = Named(new QCheckBox(QStringLiteral("Put copy of data files to")), "Cb2ndCopy");
    Ed2ndCopyDir = Named(new QLineEdit, "Ed2ndCopyDir");
    BtnBrowse2ndCopyDir = Named(new QPushButton(QStringLiteral("...")), "BtnBrowse2ndCopyDir");
    BtnBrowse2ndCopyDir->setToolTip(QStringLiteral("Browse"));
    copy->addWidget(Cb2ndCopy);
    copy->addWidget(Ed2ndCopyDir);
    copy->addWidget(BtnBrowse2ndCopyDir);
    pv->addLayout(copy);
    PgcSpecial = Named(new QTabWidget, "PgcSpecial");
    pv->addWidget(PgcSpecial);
    // Must run after PgcSpecial is created, because it adds the sub-pages to it.
    CreateSpecialPages();
    auto* itr = new QHBoxLayout;
    CbItrOnHour = Named(new QCheckBox(QStringLiteral("Interrogate ZIV periodically (quasi real-time)")), "CbItrOnHour");
    CbItrFreq = Named(new QComboBox, "CbItrFreq");
    // The item order is tied to ReadSettings and WriteSettings: index 0 is 24, index 1 is 96 and
    // index 2 is 1440 interrogations per day.
    CbItrFreq->addItems(
        {QStringLiteral("Every hour"), QStringLiteral("Every 15 minutes"), QStringLiteral("Every minute")});
    itr->addWidget(CbItrOnHour);
    itr->addWidget(CbItrFreq);
    pv->addLayout(itr);
    CbRunMinimized = Named(new QCheckBox(QStringLiteral("Minimize ZEPH at startup")), "CbRunMinimized");
    pv->addWidget(CbRunMinimized);

    // Never shown; they only carry their settings.
    CbMaskPwd = Named(new QCheckBox(QStringLiteral("Mask password by ***"), PnTech), "CbMaskPwd");
    // Giving PnTech as parent makes the dialog own these widgets, even though no layout holds
    // them.
    CbTrayIcon = Named(new QCheckBox(QStringLiteral("Minimize ZEPH to Tray area"), PnTech), "CbTrayIcon");
    CbUpdateToviDb
        = Named(new QCheckBox(QStringLiteral("Update TOVI database automatically"), PnTech), "CbUpdateToviDb");
    CbOneDay = Named(new QCheckBox(QStringLiteral("Display only one day from a data file"), PnTech), "CbOneDay");
    CbLoadLast = Named(new QCheckBox(QStringLiteral("Load last available ZIV file at startup"), PnTech), "CbLoadLast");
    RgFnameFormat = Named(new QGroupBox(QStringLiteral("Format of ZIV file names"), PnTech), "RgFnameFormat");
    auto* rg = new QHBoxLayout(RgFnameFormat);
    // These radios get no parent here; adding them to rg reparents them to RgFnameFormat. Sharing
    // that parent also makes them auto-exclusive.
    RbFnameY2 = new QRadioButton(QStringLiteral("YYMMDD"));
    RbFnameY4 = new QRadioButton(QStringLiteral("YYYYMMDD"));
    rg->addWidget(RbFnameY2);
    rg->addWidget(RbFnameY4);
    for (QWidget* w :
        {static_cast<QWidget*>(CbMaskPwd), static_cast<QWidget*>(CbTrayIcon), static_cast<QWidget*>(CbUpdateToviDb),
            static_cast<QWidget*>(CbOneDay), static_cast<QWidget*>(CbLoadLast), static_cast<QWidget*>(RgFnameFormat)})
        w->hide();
    v->addWidget(PnTech);
    PageCtrl->addTab(TsTech, QStringLiteral("Technical"));

    // toggled fires both for the radio losing its check and for the one gaining it. The handler
    // only reads the current state, so running twice is harmless.
    for (QRadioButton* rb : {RbInterrog, RbFiles, RbDatabase})
        connect(rb, &QRadioButton::toggled, this, [this] { RbZivModeClick(); });
    // Guarded catches what a click handler throws, because an exception must not leave a Qt slot.
    connect(BtnDownload, &QPushButton::clicked, this, [this] { Guarded([this] { BtnDownloadClick(); }); });
    connect(BtnDatabaseParams, &QPushButton::clicked, this, [this] { Guarded([this] { BtnDatabaseParamsClick(); }); });
    connect(
        BtnBrowseZIVFolder, &QPushButton::clicked, this, [this] { Guarded([this] { BtnBrowseZIVFolderClick(); }); });
    connect(
        BtnBrowse2ndCopyDir, &QPushButton::clicked, this, [this] { Guarded([this] { BtnBrowse2ndCopyDirClick(); }); });
    // The lambda drops the toggled flag; CbItrOnHourClick reads the box itself.
    connect(CbItrOnHour, &QCheckBox::toggled, this, [this] { CbItrOnHourClick(); });
}

// Builds the sub-pages of PgcSpecial in tab order: cash register, validation, the hidden
// centralisation tab, then the pages made by the four Create calls at the end.
void TOptionsDlg::CreateSpecialPages()
{
    // Cash-register data.
    TsCR = Named(new QWidget, "TsCR");
    auto* g = new QGridLayout(TsCR);
    RbCrInternal = Named(new QRadioButton(QStringLiteral("From keyboard in ZEPH")), "RbCrInternal");
    RbCrLocal = Named(new QRadioButton(QStringLiteral("From keyboard in ZEPH (local usage only)")), "RbCrLocal");
    RbCrBatch = Named(new QRadioButton(QStringLiteral("By executing batch file")), "RbCrBatch");
    // The group is parented to the dialog, which deletes it; it keeps the three cash-register
    // radios exclusive.
    auto* crGroup = new QButtonGroup(this);
    for (QRadioButton* rb : {RbCrInternal, RbCrLocal, RbCrBatch})
        crGroup->addButton(rb);
    RbCrInternal->setChecked(true);
    EdCrBatch = Named(new QLineEdit, "EdCrBatch");
    BtnBrowseBatch = Named(new QPushButton(QStringLiteral("...")), "BtnBrowseBatch");
    BtnBrowseBatch->setToolTip(QStringLiteral("Browse"));
    CbSynch = Named(new QComboBox, "CbSynch");
    // Index i stands for crBatchSync + i; ReadCrModeIndex and WriteSettings rely on that order.
    CbSynch->addItems({QStringLiteral("Synchronously with ZIV download"), QStringLiteral("Once a hour"),
        QStringLiteral("At specified time")});
    SeCrH = NewSpin("SeCrH", 0, 23);
    // Unlike the store-time spins, these minutes take any value from 0 to 59.
    SeCrM = NewSpin("SeCrM", 0, 59);
    LabCrH = Named(new QLabel(QStringLiteral("h")), "LabCrH");
    LabCrM = Named(new QLabel(QStringLiteral("m")), "LabCrM");
    g->addWidget(RbCrInternal, 0, 0, 1, 5);
    g->addWidget(RbCrLocal, 1, 0, 1, 5);
    g->addWidget(RbCrBatch, 2, 0);
    g->addWidget(EdCrBatch, 2, 1, 1, 3);
    g->addWidget(BtnBrowseBatch, 2, 4);
    g->addWidget(CbSynch, 3, 0);
    g->addWidget(SeCrH, 3, 1);
    g->addWidget(LabCrH, 3, 2);
    g->addWidget(SeCrM, 3, 3);
    g->addWidget(LabCrM, 3, 4);
    g->setRowStretch(4, 1);
    PgcSpecial->addTab(TsCR, QStringLiteral("Cash Register data"));
    for (QRadioButton* rb : {RbCrInternal, RbCrLocal, RbCrBatch})
        connect(rb, &QRadioButton::toggled, this, [this] { RbCrClick(); });
    // activated fires only on a user choice, not on setCurrentIndex, which is why WriteSettings
    // calls CbSynchClick itself.
    connect(CbSynch, &QComboBox::activated, this, [this] { CbSynchClick(); });
    connect(BtnBrowseBatch, &QPushButton::clicked, this, [this] { Guarded([this] { BtnBrowseBatchClick(); }); });

    // Cash-register data validation.
    TsValidation = Named(new QWidget, "TsValidation");
    auto* vg = new QGridLayout(TsValidation);
    // The limits start at "0"; ReadSettings also reads unparsable text as 0.
    EdLimitSales = Named(new QLineEdit(QStringLiteral("0")), "EdLimitSales");
    EdLimitTickets = Named(new QLineEdit(QStringLiteral("0")), "EdLimitTickets");
    EdLimitArticles = Named(new QLineEdit(QStringLiteral("0")), "EdLimitArticles");
    vg->addWidget(new QLabel(QStringLiteral("Sales per day can't exceed")), 0, 0);
    vg->addWidget(EdLimitSales, 0, 1);
    vg->addWidget(new QLabel(QStringLiteral("Number of tickets per day can't exceed")), 1, 0);
    vg->addWidget(EdLimitTickets, 1, 1);
    vg->addWidget(new QLabel(QStringLiteral("Number of articles per day can't exceed")), 2, 0);
    vg->addWidget(EdLimitArticles, 2, 1);
    vg->setRowStretch(3, 1);
    PgcSpecial->addTab(TsValidation, QStringLiteral("CR data validation"));

    // Centralisation: its tab is never shown, its controls carry settings.
    TsCentral = Named(new QWidget, "TsCentral");
    auto* cv = new QVBoxLayout(TsCentral);
    LabNoKadrix = Named(new QLabel(QStringLiteral("Kadrix was not found on this machine. To provide an ability to send "
                                                  "out data to Centralization please install Kadrix software.")),
        "LabNoKadrix");
    LabNoKadrix->setWordWrap(true);
    cv->addWidget(LabNoKadrix);
    PnCs = Named(new QWidget, "PnCs");
    auto* cg = new QGridLayout(PnCs);
    cg->addWidget(
        new QLabel(QStringLiteral("The data located in departure box will be sent out to central:")), 0, 0, 1, 5);
    CbCentral = Named(new QComboBox, "CbCentral");
    // Index 0 is csNever, 1 csSync and 2 csTime, as ReadSettings and WriteSettings map them.
    CbCentral->addItems({QStringLiteral("Never"), QStringLiteral("Synchronously with ZIV download"),
        QStringLiteral("At specified time")});
    SeCsH = NewSpin("SeCsH", 0, 23);
    SeCsM = NewSpin("SeCsM", 0, 59);
    LabCsH = Named(new QLabel(QStringLiteral("h")), "LabCsH");
    LabCsM = Named(new QLabel(QStringLiteral("m")), "LabCsM");
    cg->addWidget(CbCentral, 1, 0);
    cg->addWidget(SeCsH, 1, 1);
    cg->addWidget(LabCsH, 1, 2);
    cg->addWidget(SeCsM, 1, 3);
    cg->addWidget(LabCsM, 1, 4);
    cv->addWidget(PnCs);
    CbSendInternalCr = Named(new QCheckBox(QStringLiteral("Send out keyboard data")), "CbSendInternalCr");
    CbSendInternalCr->setChecked(true);
    cv->addWidget(CbSendInternalCr);
    cv->addStretch();
    // The tab stays in PgcSpecial but hidden, so its controls are read and written like any
    // others.
    const int central = PgcSpecial->addTab(TsCentral, QStringLiteral("Centralization"));
    PgcSpecial->setTabVisible(central, false);
    connect(CbCentral, &QComboBox::activated, this, [this] { CbCentralClick(); });

    // These run after the three sub-pages above, so their tabs follow them in PgcSpecial.
    CreateOutputPage();
    CreateCorrectionPage();
    CreateAlarmPage();
    CreateMailPage();
}

// Builds the "Advanced" tab: interrogation at start-up, auto-closing the console, the shop number
// used for readouts and three maintenance readout buttons, plus hidden outside-program settings.
void TOptionsDlg::CreateAdvancedPage()
{
    TsAdvanced = Named(new QWidget, "TsAdvanced");
    auto* v = new QVBoxLayout(TsAdvanced);
    CbItrAtStartup = Named(new QCheckBox(QStringLiteral("Interrogate ZIV at startup")), "CbItrAtStartup");
    CbConClose = Named(new QCheckBox(QStringLiteral("Close interrogator window automatically")), "CbConClose");
    v->addWidget(CbItrAtStartup);
    v->addWidget(CbConClose);
    auto* shop = new QHBoxLayout;
    shop->addWidget(new QLabel(QStringLiteral("Set Shop# to")));
    // An empty shop number is read as "001" by ReadZivShopId.
    EdShopId = Named(new QLineEdit, "EdShopId");
    shop->addWidget(EdShopId);
    v->addLayout(shop);
    auto* buttons = new QHBoxLayout;
    BtnAllH = Named(new QPushButton(QStringLiteral("All hours")), "BtnAllH");
    BtnCurrH = Named(new QPushButton(QStringLiteral("Current hour")), "BtnCurrH");
    BtnZero = Named(new QPushButton(QStringLiteral("Set counters to zero")), "BtnZero");
    buttons->addWidget(BtnAllH);
    buttons->addWidget(BtnCurrH);
    buttons->addWidget(BtnZero);
    v->addLayout(buttons);
    v->addStretch();

    // The outside download program: never shown, its settings still travel.
    CbDosZiv = Named(new QCheckBox(QStringLiteral("Use DOS interrogation program"), TsAdvanced), "CbDosZiv");
    LabDosPort = Named(new QLabel(QStringLiteral("Serial port#"), TsAdvanced), "LabDosPort");
    EdDosPort = Named(new QLineEdit(TsAdvanced), "EdDosPort");
    CbDosIrq = Named(new QCheckBox(QStringLiteral("IRQ# of the port"), TsAdvanced), "CbDosIrq");
    // NewSpin creates the spin without a parent; setParent makes TsAdvanced own it like the other
    // hidden controls.
    SeDosIrq = NewSpin("SeDosIrq", 3, 15);
    SeDosIrq->setParent(TsAdvanced);
    for (QWidget* w : {static_cast<QWidget*>(CbDosZiv), static_cast<QWidget*>(LabDosPort),
             static_cast<QWidget*>(EdDosPort), static_cast<QWidget*>(CbDosIrq), static_cast<QWidget*>(SeDosIrq)})
        w->hide();
    PageCtrl->addTab(TsAdvanced, QStringLiteral("Advanced"));

    // Each button runs a maintenance readout with its own flag, ORed with ZivWinModeFixed in
    // BtnInterrogClick.
    connect(BtnAllH, &QPushButton::clicked, this, [this] { Guarded([this] { BtnInterrogClick(ReadOutAllHours); }); });
    connect(
        BtnCurrH, &QPushButton::clicked, this, [this] { Guarded([this] { BtnInterrogClick(ReadOutCurrentHour); }); });
    connect(BtnZero, &QPushButton::clicked, this, [this] { Guarded([this] { BtnInterrogClick(ReadOutZero); }); });
    connect(CbDosZiv, &QCheckBox::toggled, this, [this] { CbDosZivClick(); });
    connect(CbDosIrq, &QCheckBox::toggled, this, [this] { CbDosIrqClick(); });
    // Fires on every text change, including setText from WriteSettings, so a stored port that does
    // not parse also raises the message.
    connect(EdDosPort, &QLineEdit::textChanged, this, [this] { EdDosPortChange(); });
}

// Every rule once, so that they hold from creation on.
void TOptionsDlg::ApplyRules()
{
    // Runs each rule with the current control states; called only from FormCreate.
    RbZivModeClick();
    // The FLoading guard stops this first run from checking CbConClose on its own.
    FLoading = true;
    CbItrOnHourClick();
    FLoading = false;
    RbCrClick();
    CbCentralClick();
    // An empty location is the "not installed" state: the Kadrix notice shows, and the TOVI
    // checkbox is disabled and unchecked.
    SetKadrixLocation({});
    SetToviLocation({});
    CbDosZivClick();
    RbCegidPgiClick();
    UpdateCorrectionControls();
    CbAlarmUse4Click();
    CbAlarmMailClick();
    CbAlarmMailDefaultClick();
    CbMaskPswClick();
    RbConnProxyClick();
}

// ---- Rules ----

void TOptionsDlg::UpdateModePages()
{
    // True only in interrogation mode, whether chosen directly or with no radio checked.
    const bool box = !RbFiles->isChecked() && !RbDatabase->isChecked();
    // ConfigTab may be null, and its TsZiv page may not be in PageCtrl; indexOf then returns -1
    // and the tab is left alone.
    for (QWidget* page : {TsAdvanced, ConfigTab ? ConfigTab->TsZiv : nullptr}) {
        const int i = page ? PageCtrl->indexOf(page) : -1;
        if (i >= 0)
            PageCtrl->setTabVisible(i, box);
    }
}

void TOptionsDlg::RbZivModeClick()
{
    // The database buttons work only while the Database source is chosen.
    const bool db = RbDatabase->isChecked();
    BtnDatabaseParams->setEnabled(db);
    BtnDownload->setEnabled(db);
    UpdateModePages();
}

void TOptionsDlg::CbItrOnHourClick()
{
    // A user who switches on periodic interrogation also gets the console closing on its own.
    // FLoading stops this while settings are loaded, so a stored CloseConsole is kept.
    if (CbItrOnHour->isChecked() && !FLoading)
        CbConClose->setChecked(true);
    CbItrFreq->setEnabled(CbItrOnHour->isChecked());
}

void TOptionsDlg::RbCrClick()
{
    // The batch file, its browse button and the timing combo are enabled only for batch mode.
    // Sending keyboard data is enabled only for crInternal, not for the local-only mode.
    const bool batch = RbCrBatch->isChecked();
    EdCrBatch->setEnabled(batch);
    BtnBrowseBatch->setEnabled(batch);
    CbSynch->setEnabled(batch);
    CbSendInternalCr->setEnabled(RbCrInternal->isChecked());
    // Whether the time spins show depends on the radio too, so that rule runs again here.
    CbSynchClick();
}

int TOptionsDlg::ReadCrModeIndex() const
{
    // Local wins over batch when checked. In batch mode the combo index picks the variant; index
    // 0, or -1 with nothing selected, gives crBatchSync. For example, batch with index 2 gives
    // crBatchTime.
    if (RbCrLocal->isChecked())
        return static_cast<int>(TCRMode::crLocalOnly);
    if (RbCrBatch->isChecked()) {
        switch (CbSynch->currentIndex()) {
        case 1:
            return static_cast<int>(TCRMode::crBatchHour);
        case 2:
            return static_cast<int>(TCRMode::crBatchTime);
        default:
            return static_cast<int>(TCRMode::crBatchSync);
        }
    }
    return static_cast<int>(TCRMode::crInternal);
}

void TOptionsDlg::CbSynchClick()
{
    // The hour and minute spins show only in batch mode with "At specified time"; with another
    // radio checked they stay hidden whatever the combo shows.
    const bool time = ReadCrModeIndex() == static_cast<int>(TCRMode::crBatchTime);
    for (QWidget* w : {static_cast<QWidget*>(SeCrH), static_cast<QWidget*>(SeCrM), static_cast<QWidget*>(LabCrH),
             static_cast<QWidget*>(LabCrM)})
        w->setVisible(time);
}

void TOptionsDlg::CbCentralClick()
{
    // Index 2 is "At specified time", the only choice that needs a send time.
    const bool time = CbCentral->currentIndex() == 2;
    for (QWidget* w : {static_cast<QWidget*>(SeCsH), static_cast<QWidget*>(SeCsM), static_cast<QWidget*>(LabCsH),
             static_cast<QWidget*>(LabCsM)})
        w->setVisible(time);
}

void TOptionsDlg::SetKadrixLocation(const std::string& Location)
{
    // With a location the send controls show; without one only the notice asking to install Kadrix
    // shows.
    PnCs->setVisible(!Location.empty());
    LabNoKadrix->setVisible(Location.empty());
}

void TOptionsDlg::SetToviLocation(const std::string& Location)
{
    // With no TOVI location, automatic update is cleared and cannot be turned on by a click.
    if (Location.empty()) {
        CbUpdateToviDb->setEnabled(false);
        CbUpdateToviDb->setChecked(false);
        CbUpdateToviDb->setToolTip({});
        return;
    }
    CbUpdateToviDb->setEnabled(true);
    // The tooltip joins the hint and "located at" text with a carriage return, ending in the
    // location.
    CbUpdateToviDb->setToolTip(Q(std::string(SToviHint) + "\r" + SToviLocatedAt + Location));
}

namespace {

// The window colour when on, the button face otherwise.
void SetEditColour(QWidget* Edit, bool On)
{
    // Uses the style's standard palette, so a disabled edit shows the button colour and an enabled
    // one the normal base colour.
    QPalette p = Edit->palette();
    p.setColor(QPalette::Base, Edit->style()->standardPalette().color(On ? QPalette::Base : QPalette::Button));
    Edit->setPalette(p);
}

} // namespace

void TOptionsDlg::CbDosZivClick()
{
    const bool on = CbDosZiv->isChecked();
    EdDosPort->setEnabled(on);
    LabDosPort->setEnabled(on);
    CbDosIrq->setEnabled(on);
    SetEditColour(EdDosPort, on);
    // Turning the outside program off also clears its IRQ option. CbDosIrqClick then disables the
    // IRQ spin, so the whole group follows.
    if (!on)
        CbDosIrq->setChecked(false);
    CbDosIrqClick();
}

void TOptionsDlg::CbDosIrqClick()
{
    const bool on = CbDosIrq->isChecked();
    SeDosIrq->setEnabled(on);
    SetEditColour(SeDosIrq, on);
}

void TOptionsDlg::EdDosPortChange()
{
    // The port is hexadecimal text. Empty or blank text is accepted; any other text that does not
    // parse shows an error, but the text is kept.
    const std::string text = Trim(S(EdDosPort->text()));
    int v = 0;
    if (!text.empty() && !TryParseHex(text, v))
        Message(TOptionsMsg::Error, SDosPortInvalid);
}

std::string TOptionsDlg::GetDatabaseText() const
{
    // Only the host, database and shop name go into the label text; the user name and password are
    // left out.
    TDbDownloadSettings s;
    s.Host = DbHost;
    s.Database = DbDatabase;
    s.ShopName = DbShopname;
    return ::GetDatabaseText(s);
}

bool TOptionsDlg::event(QEvent* Event)
{
    if (Event->type() == TTabHeightEvent::EventType) {
        // WParam carries the height the current tab content needs, and the overhead measured at
        // creation is added to it. For example, with an overhead of 90, a request of 600 gives
        // 690, while a request of 300 gives 390, which is lower than the creation height, so that
        // height is kept.
        const int wanted = static_cast<TTabHeightEvent*>(Event)->WParam + FHeightOverhead;
        resize(width(), std::max(wanted, FInitialHeight));
        return true;
    }
    return QDialog::event(Event);
}

void TOptionsDlg::showEvent(QShowEvent* Event)
{
    // The base handler runs first, so FormShow works on a dialog that Qt already treats as shown.
    QDialog::showEvent(Event);
    FormShow();
}

void TOptionsDlg::FormShow()
{
    // Refreshes the label in case the database values changed while the dialog was closed.
    RbDatabase->setText(Q("Database " + GetDatabaseText()));
    int first = -1;
    // Finds the first row of CbOutput whose box is checked. If none is, the current row becomes -1
    // and no output panel is shown.
    for (int i = 0; i < CbOutput->count() && first < 0; ++i)
        if (CbOutput->item(i)->checkState() == Qt::Checked)
            first = i;
    CbOutput->setCurrentRow(first);
    if (first >= 0)
        ShowOutputPanel();
}

// ---- Buttons ----

void TOptionsDlg::Guarded(const std::function<void()>& Work)
{
    // Only std::exception is caught. It goes to OnException when that is set, otherwise a line is
    // written to the application log.
    try {
        Work();
    } catch (const std::exception& e) {
        if (OnException)
            OnException(e);
        else
            WriteAppLog(std::string("ZEPH exception: ") + e.what());
    }
}

void TOptionsDlg::Message(TOptionsMsg Kind, const std::string& Text)
{
    // A set MessageBox hook takes the place of both Qt message dialogs.
    if (MessageBox) {
        MessageBox(Kind, Text);
        return;
    }
    if (Kind == TOptionsMsg::Error)
        QMessageBox::critical(this, windowTitle(), MessageBoxText(Text), QMessageBox::Ok);
    else
        QMessageBox::information(this, windowTitle(), MessageBoxText(Text), QMessageBox::Ok);
}

int TOptionsDlg::Exec(QDialog& Dialog)
{
    // ExecDialog, when set, runs every child dialog in place of exec(); its result is returned
    // unchanged.
    return ExecDialog ? ExecDialog(Dialog) : Dialog.exec();
}

void TOptionsDlg::BtnBrowseZIVFolderClick()
{
    std::string folder = S(EdZivFolderDef->text());
    // BrowseForFolder starts from the edit's folder and writes the choice back to it; the edit
    // changes only on a confirmed choice.
    if (BrowseForFolder(this, "Select default folder for ZIV files", 0, folder))
        EdZivFolderDef->setText(Q(folder));
}

void TOptionsDlg::BtnBrowse2ndCopyDirClick()
{
    std::string folder = S(Ed2ndCopyDir->text());
    if (BrowseForFolder(this, "Select folder to put copy of ZIV data to", 0, folder))
        Ed2ndCopyDir->setText(Q(folder));
}

void TOptionsDlg::BtnBrowseBatchClick()
{
    std::string file = S(EdCrBatch->text());
    bool chosen = false;
    // A set OpenBatchFile hook takes the place of the file dialog; it edits the path in place and
    // reports whether one was chosen.
    if (OpenBatchFile) {
        chosen = OpenBatchFile(file);
    } else {
        // The stored path is Windows-style, so MapWindowsPath turns it into a start path the file
        // dialog can use. An empty result means the dialog was cancelled.
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Select batch file to download CR data"),
            Q(MapWindowsPath(file)), QStringLiteral("Batch files (*.bat);;All files (*)"));
        chosen = !f.isEmpty();
        if (chosen)
            file = S(f);
    }
    if (chosen)
        EdCrBatch->setText(Q(file));
}

void TOptionsDlg::BtnDatabaseParamsClick()
{
    // Without a SelectDatabase hook this button does nothing.
    if (!SelectDatabase)
        return;
    TDbSelection values {DbHost, DbDatabase, DbUsername, DbPassword, DbShopname};
    // An error (a shop name refused) leaves nothing taken back.
    if (!SelectDatabase(values))
        return;
    // Values are copied back only after a confirmed selection, then the radio label is refreshed
    // to show them.
    DbShopname = values.ShopName;
    DbHost = values.Host;
    DbDatabase = values.Database;
    DbUsername = values.UserName;
    DbPassword = values.Password;
    RbDatabase->setText(Q("Database " + GetDatabaseText()));
}

void TOptionsDlg::BtnDownloadClick()
{
    // Builds the download settings from the stored database values and the current ZIV folder
    // text, which may not be saved yet.
    TDbDownloadSettings s;
    s.Host = DbHost;
    s.UserName = DbUsername;
    s.ShopName = DbShopname;
    s.Database = DbDatabase;
    s.Password = DbPassword;
    s.DataFolder = S(EdZivFolderDef->text());
    // The same values go both to the constructor and to the dialog's own fields, then the dialog
    // runs modally through Exec.
    TDbDownloadDlg dlg(s, this);
    dlg.Host = s.Host;
    dlg.UserName = s.UserName;
    dlg.ShopName = s.ShopName;
    dlg.Database = s.Database;
    dlg.Password = s.Password;
    dlg.DataFolder = s.DataFolder;
    Exec(dlg);
}

std::string TOptionsDlg::MaintenanceFolder(const std::string& DataFolder)
{
    // Swaps the last path part for "Maintenance". "C:\Data\Ziv" gives "C:\Data\Maintenance",
    // "C:\Data\Ziv\" gives "C:\Data\Ziv\Maintenance", and a path with no backslash gives just
    // "Maintenance".
    const auto p = DataFolder.rfind('\\');
    return (p == std::string::npos ? std::string() : DataFolder.substr(0, p + 1)) + "Maintenance";
}

void TOptionsDlg::BtnInterrogClick(std::uint32_t Flag)
{
    // Every maintenance readout uses the fixed window mode plus the flag of the chosen button.
    RunMaintenanceReadOut(ZivWinModeFixed | Flag);
}

void TOptionsDlg::RunMaintenanceReadOut(std::uint32_t Flags)
{
    const std::string folder = MaintenanceFolder(S(EdZivFolderDef->text()));
    // If the folder cannot be created, the errno value becomes a Windows error code in the
    // message. The exception reaches Guarded, so no readout starts.
    if (const std::error_code ec = CreateMappedFolder(folder)) {
        const std::uint32_t code = ErrnoToWinError(ec.value());
        throw std::runtime_error(Sprintf3(folder, static_cast<int>(code), FolderErrorText(folder, ec)));
    }

    TZivDownloadDlg dlg(this);
    dlg.SetAutoClose(false);
    TZivReadout& r = dlg.Readout();
    r.DataFolder = folder;
    r.DllFlags = Flags;
    dlg.SetShopCode(ReadZivShopId());
    r.CoefFlag = CbUseCorr->isChecked();
    r.Coefficients = ReadCorrCoeffs();
    // The local copy outlives Exec, so the pointer handed to SetConfig stays valid while the
    // dialog runs. Without ConfigTab a default config is used.
    const TZivConfig config = ConfigTab ? ConfigTab->GetConfig() : TZivConfig();
    dlg.SetConfig(&config);
    Exec(dlg);

    // The configuration the readout ended with writes its header into each saved file.
    TZivConfig signer = dlg.Readout().Config();
    for (const std::string& file : dlg.SavedFiles())
        signer.SetHeaderToFile(file);
    // Exec's result is not checked, so the message and ReadOutDone follow every run that gets this
    // far, even if no file was saved.
    Message(TOptionsMsg::Information, SDataWrittenTo + folder);
    ReadOutDone = true;
}

// ---- Settings ----

std::string TOptionsDlg::ReadZivShopId() const
{
    // Blank or empty text gives "001".
    const std::string id = Trim(S(EdShopId->text()));
    return id.empty() ? "001" : id;
}

void TOptionsDlg::WriteStoreSettings(const TZEPHSettings& St)
{
    EdShopName->setText(Q(St.ShopName));
    // SplitSpinTime receives the spin maxima (23 hours and 45 minutes) together with the stored
    // value.
    const TSpinTime start = SplitSpinTime(St.HStart, SeHStart->maximum(), SeMStart->maximum());
    SeHStart->setValue(start.Hours);
    SeMStart->setValue(start.Minutes);
    const TSpinTime stop = SplitSpinTime(St.HStop, SeHStop->maximum(), SeMStop->maximum());
    SeHStop->setValue(stop.Hours);
    SeMStop->setValue(stop.Minutes);
}

void TOptionsDlg::ReadStoreSettings(TZEPHSettings& St) const
{
    St.ShopName = S(EdShopName->text());
    // JoinSpinTime is the reverse of the split used in WriteStoreSettings.
    St.HStart = JoinSpinTime(SeHStart->value(), SeMStart->value());
    St.HStop = JoinSpinTime(SeHStop->value(), SeMStop->value());
}

void TOptionsDlg::WriteSettings(
    const TZEPHSettings& St, const std::string& ToviLocation, const std::string& KadrixLocation)
{
    // Fills every control from the settings. Some steps depend on order: the source radios before
    // UpdateModePages, CloseConsole before the guarded CbItrOnHour, and each mode combo before its
    // visibility rule.
    CbDosZiv->setChecked(St.DosModule);
    EdDosPort->setText(Q(FormatDosPort(St.DosPort)));
    CbDosIrq->setChecked(St.UseDosIrq);
    SeDosIrq->setValue(St.DosIrq);
    EdShopName->setText(Q(St.ShopName));
    EdZivFolderDef->setText(Q(St.FolderZiv));
    switch (St.DataRetrieveMode) {
    case TDataRetrieveMode::sdmFiles:
        RbFiles->setChecked(true);
        break;
    case TDataRetrieveMode::sdmDatabase:
        RbDatabase->setChecked(true);
        break;
    default:
        RbInterrog->setChecked(true);
    }
    // Called directly because setChecked on a radio that is already checked emits no toggled, so
    // the rule would not run otherwise.
    UpdateModePages();
    DbHost = St.DbHost;
    DbDatabase = St.DbDatabase;
    DbShopname = St.DbShopname;
    DbUsername = St.DbUsername;
    DbPassword = St.DbPassword;
    CbOneDay->setChecked(St.OneDayVisible);
    WriteOutputSettings(St);
    WriteMailSettings(St);
    CbLoadLast->setChecked(St.AutoLoadLast);
    (St.FileY4 ? RbFnameY4 : RbFnameY2)->setChecked(true);
    WriteStoreSettings(St);
    switch (St.CRMode) {
    case TCRMode::crInternal:
        RbCrInternal->setChecked(true);
        break;
    case TCRMode::crBatchSync:
    case TCRMode::crBatchHour:
    case TCRMode::crBatchTime:
        RbCrBatch->setChecked(true);
        // Relies on crBatchSync, crBatchHour and crBatchTime being consecutive. For example,
        // crBatchHour gives index 1, "Once a hour".
        CbSynch->setCurrentIndex(static_cast<int>(St.CRMode) - static_cast<int>(TCRMode::crBatchSync));
        break;
    // Any other mode shows as local-only.
    default:
        RbCrLocal->setChecked(true);
    }
    // setCurrentIndex does not emit activated, so the time-spin rule is run by hand.
    CbSynchClick();
    EdCrBatch->setText(Q(St.CRBatch));
    SetTimeSpins(SeCrH, SeCrM, St.CRExactTime);
    // csSync maps to 1, csTime to 2 and any other mode to 0, "Never".
    CbCentral->setCurrentIndex(St.CSMode == TCSMode::csSync ? 1 : St.CSMode == TCSMode::csTime ? 2 : 0);
    CbCentralClick();
    SetTimeSpins(SeCsH, SeCsM, St.CSExcatTime);
    CbSendInternalCr->setChecked(St.CRSendInternal);
    EdLimitSales->setText(QString::number(St.LimitSales));
    EdLimitTickets->setText(QString::number(St.LimitTickets));
    EdLimitArticles->setText(QString::number(St.LimitArticles));
    Cb2ndCopy->setChecked(St.Ziv2ndCopy);
    Ed2ndCopyDir->setText(Q(St.Ziv2ndCopyDir));
    CbConClose->setChecked(St.CloseConsole);
    CbItrAtStartup->setChecked(St.ZivItrStartup);
    // The guard keeps the CloseConsole value loaded just above, which CbItrOnHourClick would
    // otherwise force to checked.
    FLoading = true;
    CbItrOnHour->setChecked(St.ZivItrOnHour);
    FLoading = false;
    // The number of interrogations per day picks the row: 24 is every hour and 1440 every minute.
    // Any other count shows as every 15 minutes, which reads back as 96.
    CbItrFreq->setCurrentIndex(St.ZivItrFreq == 24 ? 0 : St.ZivItrFreq == 1440 ? 2 : 1);
    EdShopId->setText(Q(St.ZivShopId));
    CbTrayIcon->setChecked(St.TrayIcon);
    CbRunMinimized->setChecked(St.RunMinimized);
    CbMaskPwd->setChecked(St.MaskPwd);
    // The TOVI location is applied before its stored checkbox value is set.
    SetToviLocation(ToviLocation);
    SetKadrixLocation(KadrixLocation);
    CbUpdateToviDb->setChecked(St.AutoUpdateTOVI);
}

void TOptionsDlg::ReadSettings(TZEPHSettings& St) const
{
    // Reads every control into the settings; values in hidden controls are saved too.
    ReadStoreSettings(St);
    St.FolderZiv = S(EdZivFolderDef->text());
    // No checked radio is read as interrogation, the same as in UpdateModePages.
    St.DataRetrieveMode = RbFiles->isChecked() ? TDataRetrieveMode::sdmFiles
        : RbDatabase->isChecked()              ? TDataRetrieveMode::sdmDatabase
                                               : TDataRetrieveMode::sdmInterrog;
    St.DbHost = DbHost;
    St.DbDatabase = DbDatabase;
    St.DbShopname = DbShopname;
    St.DbUsername = DbUsername;
    St.DbPassword = DbPassword;
    St.OneDayVisible = CbOneDay->isChecked();
    ReadOutputSettings(St);
    ReadMailSettings(St);
    St.AutoLoadLast = CbLoadLast->isChecked();
    St.FileY4 = RbFnameY4->isChecked();
    // The cash-register mode comes from the radios and the timing combo together, as set out in
    // ReadCrModeIndex.
    St.CRMode = static_cast<TCRMode>(ReadCrModeIndex());
    St.CRBatch = S(EdCrBatch->text());
    // Seconds and milliseconds are stored as zero; only the hour and minute spins give the time.
    St.CRExactTime = EncodeTime(SeCrH->value(), SeCrM->value(), 0, 0);
    St.CSMode = CbCentral->currentIndex() == 1 ? TCSMode::csSync
        : CbCentral->currentIndex() == 2       ? TCSMode::csTime
                                               : TCSMode::csNever;
    St.CSExcatTime = EncodeTime(SeCsH->value(), SeCsM->value(), 0, 0);
    St.CRSendInternal = CbSendInternalCr->isChecked();
    // Text that does not parse becomes 0.
    St.LimitSales = StrToIntDef(S(EdLimitSales->text()), 0);
    St.LimitTickets = StrToIntDef(S(EdLimitTickets->text()), 0);
    St.LimitArticles = StrToIntDef(S(EdLimitArticles->text()), 0);
    // Always saved as the fixed window mode, whatever was loaded.
    St.ZivWinMode = ZivWinModeFixed;
    St.Ziv2ndCopy = Cb2ndCopy->isChecked();
    // Spaces around the second-copy folder are trimmed away, while the ZIV folder is stored
    // exactly as typed.
    St.Ziv2ndCopyDir = Trim(S(Ed2ndCopyDir->text()));
    St.CloseConsole = CbConClose->isChecked();
    St.ZivItrStartup = CbItrAtStartup->isChecked();
    St.ZivItrOnHour = CbItrOnHour->isChecked();
    // Row 0 stores 24 and row 2 stores 1440. Row 1, or -1 with nothing selected, stores 96, which
    // is 24 × 4 quarter hours.
    St.ZivItrFreq = CbItrFreq->currentIndex() == 0 ? 24 : CbItrFreq->currentIndex() == 2 ? 1440 : 96;
    St.ZivShopId = ReadZivShopId();
    St.DosModule = CbDosZiv->isChecked();
    // The port is parsed from the same hexadecimal text that EdDosPortChange checks.
    St.DosPort = ParseDosPort(S(EdDosPort->text()));
    St.UseDosIrq = CbDosIrq->isChecked();
    St.DosIrq = SeDosIrq->value();
    St.TrayIcon = CbTrayIcon->isChecked();
    St.RunMinimized = CbRunMinimized->isChecked();
    St.MaskPwd = CbMaskPwd->isChecked();
    St.AutoUpdateTOVI = CbUpdateToviDb->isChecked();
}
