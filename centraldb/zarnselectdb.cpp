/*
 * Lets the user pick the database a service feeds: a known ZARN/TOVI database from a list, a
 * database file on this PC, or one on a remote host, optionally with a shop name. The constructor
 * lays out three panels on top of each other beside the type radio group and loads Databases_.
 * UpdatePanels shows only the panel of the checked kind. On a non-spontaneous show, FormShow fills
 * the fields from what ShowCurrentDatabase reports for Host and Database. Each getter rebuilds a
 * TDatabaseChoice from the current widgets and passes it to the Choice* helpers, so the answer
 * always reflects the fields as they are now.
 */
#include "zarnselectdb.h"

#include "Comserv.h"
#include "dbadmin.h"
#include "zarnconfig.h"
#include "zarndbtest.h"
#include "zivwserv.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr const char* SShopNameMissing = "Please select or type proper shop name!";

// Labels are placed at absolute positions with a fixed height of 18 pixels.
QLabel* NewLabel(const char* Text, QWidget* Parent, int X, int Y, int W)
{
    auto* label = new QLabel(Text, Parent);
    label->setGeometry(X, Y, W, 18);
    return label;
}

} // namespace

TSelectDatabaseDlg::TSelectDatabaseDlg(QWidget* Parent, const std::string& ProgramFolder)
    : QDialog(Parent), ProgramFolder_(ProgramFolder)
{
    // FormCreate.
    setObjectName("SelectDatabaseDlg");
    setWindowTitle("Database");
    // When no folder is given, the program's own folder is used, with a trailing '/'.
    if (ProgramFolder_.empty())
        ProgramFolder_ = ::ProgramFolder() + "/";
    setFixedSize(580, 270);

    RgDbType = new QGroupBox("Database type", this);
    RgDbType->setObjectName("RgDbType");
    RgDbType->setGeometry(8, 8, 160, 110);
    RgDbTypeItems = new QButtonGroup(this);
    auto* items = new QVBoxLayout(RgDbType);
    // The button ids are 0 to 2, and SetDatabaseKind calls button() directly with dkStandard,
    // dkLocal or dkRemote, so those constants must be ids found here.
    const char* captions[] = {"Active (this PC)", "Inactive (this PC)", "Remote"};
    for (int i = 0; i < 3; ++i) {
        auto* item = new QRadioButton(captions[i], RgDbType);
        items->addWidget(item);
        RgDbTypeItems->addButton(item, i);
    }

    // The three panels lie on top of each other, 8 pixels right of the radio group.
    const int panelLeft = RgDbType->geometry().right() + 1 + 8;
    const QRect panelRect(panelLeft, RgDbType->y(), width() - panelLeft - 8, 170);

    PnCentral = new QWidget(this);
    PnCentral->setObjectName("PnCentral");
    PnCentral->setGeometry(panelRect);
    NewLabel("Select one ZARN/TOVI databases from the list below", PnCentral, 0, 0, panelRect.width());
    CbChains = new QComboBox(PnCentral);
    CbChains->setObjectName("CbChains");
    CbChains->setGeometry(0, 24, panelRect.width(), 24);
    LbChainCount = NewLabel("", PnCentral, 0, 56, panelRect.width());
    LbChainCount->setObjectName("LbChainCount");

    PnLocal = new QWidget(this);
    PnLocal->setObjectName("PnLocal");
    PnLocal->setGeometry(panelRect);
    NewLabel("Select database file your local PC", PnLocal, 0, 0, panelRect.width());
    EdLocalDir = new QLineEdit(PnLocal);
    EdLocalDir->setObjectName("EdLocalDir");
    EdLocalDir->setGeometry(0, 24, panelRect.width() - 36, 24);
    BtnBrowseLocalDir = new QPushButton("...", PnLocal);
    BtnBrowseLocalDir->setObjectName("BtnBrowseLocalDir");
    BtnBrowseLocalDir->setGeometry(panelRect.width() - 30, 24, 30, 24);
    NewLabel("do not select database directory on a network drive", PnLocal, 0, 56, panelRect.width());

    PnRemote = new QWidget(this);
    PnRemote->setObjectName("PnRemote");
    PnRemote->setGeometry(panelRect);
    NewLabel("Select database residing on remote PC", PnRemote, 0, 0, panelRect.width());
    NewLabel("Internet name or IP-address", PnRemote, 0, 22, panelRect.width());
    EdRemoteHost = new QLineEdit(PnRemote);
    EdRemoteHost->setObjectName("EdRemoteHost");
    EdRemoteHost->setGeometry(0, 40, panelRect.width(), 24);
    EdRemoteHost->setToolTip("Type internet name or IP-address");
    NewLabel("Database name", PnRemote, 0, 68, panelRect.width());
    EdRemoteDbName = new QLineEdit(PnRemote);
    EdRemoteDbName->setObjectName("EdRemoteDbName");
    EdRemoteDbName->setGeometry(0, 86, 180, 24);
    EdRemoteDbName->setToolTip("Type database name. Change it only if you know what you do for sure.");
    NewLabel("only capital letters, no spaces or special symbols", PnRemote, 0, 112, panelRect.width());
    CbDbExDriveEnabled = new QCheckBox("Specify database drive explicitly", PnRemote);
    CbDbExDriveEnabled->setObjectName("CbDbExDriveEnabled");
    CbDbExDriveEnabled->setGeometry(0, 134, 250, 24);
    CbDbDrive = new QComboBox(PnRemote);
    CbDbDrive->setObjectName("CbDbDrive");
    CbDbDrive->setGeometry(260, 134, 60, 24);
    // The first drive added becomes current. If DriveItems has no "D:", setCurrentText leaves that
    // first drive selected. The combo stays hidden until the explicit-drive box is checked.
    for (const std::string& drive : DriveItems())
        CbDbDrive->addItem(AnsiToQString(drive));
    CbDbDrive->setCurrentText("D:");
    CbDbDrive->setVisible(false);

    LbShopName = NewLabel("Shop name", this, 8, 186, 160);
    CbShopName = new QComboBox(this);
    CbShopName->setObjectName("CbShopName");
    CbShopName->setEditable(true);
    CbShopName->setGeometry(8, 204, 250, 24);
    // The shop fields stay hidden until SetShopListVisible(true); only then do BtnOKClick and
    // BtnTestClick use them.
    LbShopName->setVisible(false);
    CbShopName->setVisible(false);

    BtnOK = new QPushButton("OK", this);
    BtnOK->setObjectName("BtnOK");
    BtnOK->setDefault(true);
    BtnTest = new QPushButton("Test connection", this);
    BtnTest->setObjectName("BtnTest");
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    // The buttons are right-aligned from the bottom-right corner with 8-pixel gaps: Cancel at x
    // 482, Test at 354 and OK at 256, all at y 234.
    BtnCancel->setGeometry(width() - 8 - 90, height() - 8 - 28, 90, 28);
    BtnTest->setGeometry(BtnCancel->x() - 8 - 120, BtnCancel->y(), 120, 28);
    BtnOK->setGeometry(BtnTest->x() - 8 - 90, BtnCancel->y(), 90, 28);

    connect(RgDbTypeItems, &QButtonGroup::idClicked, this, [this](int) { RgDbTypeClick(); });
    connect(CbDbExDriveEnabled, &QCheckBox::toggled, this, [this](bool) { CbDbExDriveEnabledClick(); });
    connect(BtnBrowseLocalDir, &QPushButton::clicked, this, [this] { BtnBrowseLocalDirClick(); });
    connect(BtnTest, &QPushButton::clicked, this, [this] { BtnTestClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The kind is checked first. The list is filled only after both loaders have run, and the
    // panels are shown last.
    SetDatabaseKind(dkStandard);
    LoadZarnDatabases();
    LoadToviDatabase();
    FillChainList();
    UpdatePanels();
}

TSelectDatabaseDlg::~TSelectDatabaseDlg() = default;

void TSelectDatabaseDlg::SetTitle(const std::string& Text) { setWindowTitle(AnsiToQString(Text)); }

void TSelectDatabaseDlg::SetShopName(const std::string& Text) { CbShopName->setEditText(AnsiToQString(Text)); }

void TSelectDatabaseDlg::SetShopListVisible(bool Value)
{
    ShopListVisible = Value;
    LbShopName->setVisible(Value);
    CbShopName->setVisible(Value);
}

std::string TSelectDatabaseDlg::GetShopName() const { return QStringToAnsi(CbShopName->currentText()); }

int TSelectDatabaseDlg::GetDatabaseKind() const
{
    const int id = RgDbTypeItems->checkedId();
    // No checked button (id -1), or any id other than local or remote, counts as standard.
    return id == dkLocal || id == dkRemote ? id : dkStandard;
}

void TSelectDatabaseDlg::SetDatabaseKind(int Kind)
{
    // Any value other than standard or remote selects local.
    const int id = Kind == dkStandard ? dkStandard : Kind == dkRemote ? dkRemote : dkLocal;
    RgDbTypeItems->button(id)->setChecked(true);
    UpdatePanels();
}

TDatabaseChoice TSelectDatabaseDlg::Choice() const
{
    TDatabaseChoice c;
    c.Kind = GetDatabaseKind();
    // The item's data, not its row, indexes Databases_. A missing or out-of-range index leaves
    // Record null.
    const QVariant index = CbChains->currentData();
    if (CbChains->currentIndex() >= 0 && index.isValid()) {
        const int i = index.toInt();
        if (i >= 0 && i < static_cast<int>(Databases_.size()))
            c.Record = &Databases_[static_cast<size_t>(i)];
    }
    c.LocalDir = QStringToAnsi(EdLocalDir->text());
    c.RemoteHost = QStringToAnsi(EdRemoteHost->text());
    c.RemoteDbName = QStringToAnsi(EdRemoteDbName->text());
    c.ExplicitDrive = CbDbExDriveEnabled->isChecked();
    // When no drive item is current, the drive is an empty string.
    c.Drive = CbDbDrive->currentIndex() >= 0 ? QStringToAnsi(CbDbDrive->currentText()) : std::string();
    return c;
}

std::string TSelectDatabaseDlg::GetHost() const { return ChoiceHost(Choice()); }
std::string TSelectDatabaseDlg::GetDatabase() const { return ChoiceDatabase(Choice()); }
std::string TSelectDatabaseDlg::GetUserName() const { return ChoiceUserName(Choice()); }
std::string TSelectDatabaseDlg::GetPassword() const { return ChoicePassword(Choice()); }

void TSelectDatabaseDlg::LoadZarnDatabases() { ::LoadZarnDatabases(Databases_, ProgramFolder_); }
void TSelectDatabaseDlg::LoadToviDatabase() { ::LoadToviDatabase(Databases_, ProgramFolder_); }

void TSelectDatabaseDlg::FillChainList()
{
    CbChains->clear();
    // Each item carries its index into Databases_ as data, which Choice reads back.
    for (size_t i = 0; i < Databases_.size(); ++i)
        CbChains->addItem(AnsiToQString(Databases_[i].Name), static_cast<int>(i));
    // Nothing is preselected; FormShow chooses the entry.
    CbChains->setCurrentIndex(-1);
}

void TSelectDatabaseDlg::UpdatePanels()
{
    PnCentral->setVisible(false);
    PnLocal->setVisible(false);
    PnRemote->setVisible(false);
    switch (GetDatabaseKind()) {
    case dkLocal:
        PnLocal->setVisible(true);
        break;
    case dkRemote:
        PnRemote->setVisible(true);
        break;
    default:
        PnCentral->setVisible(true);
        break;
    }
    // The count is updated whichever panel is visible.
    LbChainCount->setText(QString("%1 Centralization databases found").arg(Databases_.size()));
}

int TSelectDatabaseDlg::FindCurrentDatabase() const { return ::FindCurrentDatabase(Databases_, Host, Database); }

// Field 0 gives the host, 1 the database, 2 the user name and 3 the password of the selected list
// record. Any other field, or no selection, gives an empty string.
std::string TSelectDatabaseDlg::GetStdField(int Field) const
{
    const TDatabaseChoice c = Choice();
    if (!c.Record)
        return {};
    switch (Field) {
    case 0:
        return c.Record->Host;
    case 1:
        return c.Record->Database;
    case 2:
        return c.Record->UserName;
    case 3:
        return c.Record->Password;
    default:
        return {};
    }
}

void TSelectDatabaseDlg::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Only non-spontaneous show events fill the fields, so a show caused by the window system does
    // not overwrite the user's edits.
    if (!Event->spontaneous())
        FormShow();
}

void TSelectDatabaseDlg::FormShow()
{
    const TShownChoice shown = ShowCurrentDatabase(Databases_, Host, Database);
    switch (shown.Kind) {
    case dkStandard:
        CbChains->setCurrentIndex(CbChains->findData(shown.Index));
        break;
    case dkRemote:
        SetEditText(EdRemoteHost, shown.RemoteHost);
        SetEditText(EdRemoteDbName, shown.RemoteDbName);
        CbDbExDriveEnabled->setChecked(shown.ExplicitDrive);
        CbDbDrive->setCurrentText(AnsiToQString(shown.Drive));
        break;
    default:
        SetEditText(EdLocalDir, shown.LocalDir);
        break;
    }
    // The kind is set after the fields so the filled panel is the one shown.
    // CbDbExDriveEnabledClick then syncs the drive combo, since setChecked emits toggled only when
    // the state actually changes.
    SetDatabaseKind(shown.Kind);
    CbDbExDriveEnabledClick();
}

void TSelectDatabaseDlg::RgDbTypeClick() { UpdatePanels(); }

void TSelectDatabaseDlg::CbDbExDriveEnabledClick() { CbDbDrive->setVisible(CbDbExDriveEnabled->isChecked()); }

void TSelectDatabaseDlg::BtnBrowseLocalDirClick()
{
    std::string folder = QStringToAnsi(EdLocalDir->text());
    if (!BrowseForFolder(this, "Select default folder for ZIV files", 0, folder))
        return;
    // A test can supply IsFixedDisk; otherwise IsFixedDiskFolder decides. A rejected folder leaves
    // the field unchanged.
    const bool fixed = IsFixedDisk ? IsFixedDisk(folder) : IsFixedDiskFolder(folder);
    if (!fixed) {
        ShowError("Database must not reside on a network or removable drive");
        return;
    }
    SetEditText(EdLocalDir, folder);
}

void TSelectDatabaseDlg::BtnTestClick()
{
    // This is a temporary config with only slot 0 filled, matching SlotFilter 0 of the test
    // dialog. Its track directory is the folder of the chosen database file.
    TZarnConfig cfg;
    const std::string database = GetDatabase();
    cfg.SetTrackDirectory(0, ExtractFileDir(database));
    cfg.SetHost(0, GetHost());
    cfg.SetDatabase(0, database);
    cfg.SetUserName(0, GetUserName());
    cfg.SetPassword(0, GetPassword());

    std::vector<std::string> shops;
    // When RunDbTest is set, it takes the place of the modal dialog. Either way the result is the
    // list of shop names the test found.
    if (RunDbTest) {
        shops = RunDbTest(cfg);
    } else {
        TDbTestDlg dlg(this);
        dlg.Config = &cfg;
        dlg.AutoStart = true;
        dlg.SlotFilter = 0;
        dlg.exec();
        shops = dlg.ShopNames;
    }

    // The combo is left alone when it is hidden or when the test found no shops.
    if (!ShopListVisible || shops.empty())
        return;
    // The name typed before the test is kept if it is among the shops found. Otherwise the
    // selection is cleared, a message asks for a name, and the list is opened so the user picks
    // one.
    const std::string remembered = GetShopName();
    CbShopName->clear();
    bool found = false;
    for (const std::string& shop : shops) {
        CbShopName->addItem(AnsiToQString(shop));
        found = found || shop == remembered;
    }
    if (found) {
        SetShopName(remembered);
        return;
    }
    CbShopName->setCurrentIndex(-1);
    ShowInfo(SShopNameMissing);
    CbShopName->showPopup();
    CbShopName->setFocus();
}

void TSelectDatabaseDlg::BtnOKClick()
{
    // OK is refused only when the shop field is shown and empty. A typed name is not checked
    // against the list.
    if (ShopListVisible && CbShopName->currentText().isEmpty()) {
        ShowInfo(SShopNameMissing);
        return;
    }
    accept();
}

void TSelectDatabaseDlg::ShowInfo(const std::string& Text)
{
    // InfoBox and ErrorBox let a test receive the messages instead of modal boxes.
    if (InfoBox)
        InfoBox(Text);
    else
        QMessageBox::information(this, windowTitle(), AnsiToQString(Text));
}

void TSelectDatabaseDlg::ShowError(const std::string& Text)
{
    if (ErrorBox)
        ErrorBox(Text);
    else
        QMessageBox::critical(this, windowTitle(), AnsiToQString(Text));
}
