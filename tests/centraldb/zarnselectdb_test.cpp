// The database selection: service databases read from "zarnsvc.ini" and "tovisvc.ini" (in
// the program folder or beside the registered services), the values of each kind of
// database, the kind shown for the current settings, the shop-name rule, and the dialog on
// the offscreen platform with its message boxes, test run and folder browser answered here.
#include "zarnselectdb.h"

#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zarnconfig.h"
#include "zivwserv.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Slots 0, 5 and 9 used; slot 5 keeps the defaults for its login.
const char* const ZarnIni = "[General]\r\n"
                            "TimeBetweenActions=30\r\n"
                            "[Directory0]\r\n"
                            "TrackDirectory=d:\\Track0\r\n"
                            "Host=localhost\r\n"
                            "Database=d:\\NORD\\zarn.fdb\r\n"
                            "Username=NORD\r\n"
                            "Password=pw_nord\r\n"
                            "[Directory5]\r\n"
                            "TrackDirectory=d:\\Track5\r\n"
                            "Host=server5\r\n"
                            "Database=e:\\Sud\\zarn.fdb\r\n"
                            "[Directory9]\r\n"
                            "TrackDirectory=d:\\Track9\r\n"
                            "Database=d:\\OUEST\\zarn.fdb\r\n"
                            "Username=OUEST\r\n"
                            "Password=pw_ouest\r\n"
                            "[Directory7]\r\n"
                            "Database=d:\\UNUSED\\zarn.fdb\r\n";

// The cash-register service has a single [General] section, so it adds one database named by its
// ShopName (BOUTIQUE); with no Host key it comes out as localhost, and TimeBetweenActions (15)
// becomes that record's Interval.
const char* const ToviIni = "[General]\r\n"
                            "TimeBetweenActions=15\r\n"
                            "Database=c:\\Tovi\\tovi.fdb\r\n"
                            "Username=TOVI\r\n"
                            "Password=pw_tovi\r\n"
                            "ShopName=BOUTIQUE\r\n";

// Each test gets its own temporary folder; the registry and the drive root are redirected into it,
// so registered services and "C:\..." paths written by one test are never seen by another or taken
// from the machine.
class SelectDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third argument 1 overwrites any value left in the environment; both roots must be
        // set before any registry or drive access in the test.
        setenv("ZIV_REGISTRY_ROOT", tmp.file("registry").c_str(), 1);
        setenv("ZIV_DRIVE_ROOT", tmp.file("drive").c_str(), 1);
        fs::create_directories(tmp.file("prog"));
        fs::create_directories(tmp.file("drive"));
        // The trailing slash matters because the loaders treat the folder as a plain prefix: an
        // unregistered service's file is prog + "x.ini".
        prog = tmp.file("prog") + "/";
        // Cleared so ChoicePassword falls back to the built-in "tarnwell" unless a test sets this
        // variable itself.
        unsetenv("ZIV_DB_USER_PASSWORD");
    }
    void TearDown() override
    {
        unsetenv("ZIV_REGISTRY_ROOT");
        unsetenv("ZIV_DRIVE_ROOT");
    }
    // Creates the service key (the true argument allows creation) and stores ImagePath, which
    // ServiceIniFile reads to find the folder of the service program. A failed ASSERT_TRUE here
    // only leaves this helper; the calling test still goes on.
    void RegisterService(const std::string& Service, const std::string& ImagePath)
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\" + Service, true));
        reg.WriteString("ImagePath", ImagePath);
    }
    // Reduces the records to their names, so a single comparison checks both the count and the
    // order.
    static std::vector<std::string> Names(const std::vector<TDatabaseStd>& list)
    {
        std::vector<std::string> out;
        for (const TDatabaseStd& d : list)
            out.push_back(d.Name);
        return out;
    }

    testutil::TempDir tmp;
    std::string prog;
};

} // namespace

// Slots are taken in section-number order (0, 5, 9), then the cash-register database is appended.
// Directory7 is missing from the result: it has a Database but no TrackDirectory.
TEST_F(SelectDb, ServiceSlotsFirstThenTheCashRegisterService)
{
    testutil::writeFile(prog + "zarnsvc.ini", ZarnIni);
    testutil::writeFile(prog + "tovisvc.ini", ToviIni);
    std::vector<TDatabaseStd> list;
    LoadZarnDatabases(list, prog);
    LoadToviDatabase(list, prog);

    // SUD shows where a slot's name comes from: the folder of its Database, upper-cased
    // ("e:\Sud\zarn.fdb" gives "SUD"), not its Username, which slot 5 lacks.
    ASSERT_EQ(Names(list), (std::vector<std::string>{"NORD", "SUD", "OUEST", "BOUTIQUE"}));
    EXPECT_EQ(list[0].Host, "localhost");
    EXPECT_EQ(list[0].Database, "d:\\NORD\\zarn.fdb");
    EXPECT_EQ(list[0].UserName, "NORD");
    EXPECT_EQ(list[0].Password, "pw_nord");
    // Interval comes from the [General] TimeBetweenActions (30), shared by every slot of the file.
    EXPECT_EQ(list[0].Interval, 30);
    // A slot without its own login has the service's defaults.
    EXPECT_EQ(list[1].Host, "server5");
    // With no Username or Password in the slot, the record falls back to SYSDBA and
    // DefaultAdminPassword().
    EXPECT_EQ(list[1].UserName, "SYSDBA");
    EXPECT_EQ(list[1].Password, DefaultAdminPassword());
    // Slot 9 has no Host key, so it defaults to localhost.
    EXPECT_EQ(list[2].Host, "localhost");
    EXPECT_EQ(list[3].Host, "localhost");
    EXPECT_EQ(list[3].Database, "c:\\Tovi\\tovi.fdb");
    EXPECT_EQ(list[3].UserName, "TOVI");
    EXPECT_EQ(list[3].Password, "pw_tovi");
    EXPECT_EQ(list[3].Interval, 15);
}

TEST_F(SelectDb, RegisteredServiceFilesLieBesideTheServiceProgram)
{
    // The program folder's files are not used once the service is registered.
    testutil::writeFile(prog + "zarnsvc.ini", ZarnIni);
    testutil::writeFile(prog + "tovisvc.ini", ToviIni);
    fs::create_directories(tmp.file("drive") + "/Program Files/Zarn");
    testutil::writeFile(tmp.file("drive") + "/Program Files/Zarn/zarnsvc.ini",
                        "[Directory3]\r\nTrackDirectory=x\r\nDatabase=d:\\EST\\zarn.fdb\r\n");
    // The quoted ImagePath has an argument after it; the quotes and "-service" are dropped and the
    // INI is looked for beside zarnsvc.exe, which lies under the redirected drive root.
    RegisterService("ZarnSvc", "\"C:\\Program Files\\Zarn\\zarnsvc.exe\" -service");
    RegisterService("ToviSvc", "C:\\Tovi\\tovisvc.exe"); // no INI file there

    std::vector<TDatabaseStd> list;
    LoadZarnDatabases(list, prog);
    LoadToviDatabase(list, prog);
    // Only EST appears: the registered Zarn service's file replaces the program folder's, and the
    // registered Tovi service has no file beside it, yet the program folder's tovisvc.ini is not
    // used as a fallback.
    EXPECT_EQ(Names(list), std::vector<std::string>{"EST"});
    // The path is built from ImagePath even though no file exists there.
    EXPECT_EQ(ServiceIniFile("ToviSvc", "tovisvc.ini", prog), "C:\\Tovi\\tovisvc.ini");
    // A service without a registry key falls back to the program folder prefix.
    EXPECT_EQ(ServiceIniFile("Other", "x.ini", prog), prog + "x.ini");
}

TEST_F(SelectDb, ValuesOfEachKind)
{
    // Fields in order: Name, Host, Database, UserName, Password, Interval.
    TDatabaseStd rec{"NORD", "srv", "d:\\NORD\\zarn.fdb", "NORD", "pw", 60};
    TDatabaseChoice c;
    // Standard without a chosen record: empty values.
    EXPECT_EQ(ChoiceHost(c), "");
    EXPECT_EQ(ChoiceDatabase(c), "");
    EXPECT_EQ(ChoiceUserName(c), "");
    EXPECT_EQ(ChoicePassword(c), "");
    c.Record = &rec;
    EXPECT_EQ(ChoiceHost(c), "srv");
    EXPECT_EQ(ChoiceDatabase(c), "d:\\NORD\\zarn.fdb");
    EXPECT_EQ(ChoiceUserName(c), "NORD");
    EXPECT_EQ(ChoicePassword(c), "pw");
    // Kinds other than dkLocal and dkRemote take the Standard path, so the chosen record is still
    // read.
    c.Kind = 7; // any other item counts as Standard
    EXPECT_EQ(ChoiceHost(c), "srv");

    c.Kind = dkLocal;
    // Surrounding blanks are trimmed; "\zarn.fdb" is appended and the last folder, upper-cased,
    // becomes the user name.
    c.LocalDir = "  d:\\Store7  ";
    EXPECT_EQ(ChoiceHost(c), "localhost");
    EXPECT_EQ(ChoiceDatabase(c), "d:\\Store7\\zarn.fdb");
    EXPECT_EQ(ChoiceUserName(c), "STORE7");
    EXPECT_EQ(ChoicePassword(c), "tarnwell");
    // A trailing backslash is not doubled, and the user name is still STORE7.
    c.LocalDir = "d:\\Store7\\";
    EXPECT_EQ(ChoiceDatabase(c), "d:\\Store7\\zarn.fdb");
    EXPECT_EQ(ChoiceUserName(c), "STORE7");
    // A path written with slashes is extended with "/" rather than a backslash.
    c.LocalDir = "/srv/db/shop1";
    EXPECT_EQ(ChoiceDatabase(c), "/srv/db/shop1/zarn.fdb");
    EXPECT_EQ(ChoiceUserName(c), "SHOP1");

    // Remote builds the path from the database name alone: trimmed and upper-cased, under the
    // drive "d:" in lower case while no explicit drive is set.
    c.Kind = dkRemote;
    c.RemoteHost = " 10.0.0.5 ";
    c.RemoteDbName = " store9 ";
    EXPECT_EQ(ChoiceHost(c), "10.0.0.5");
    EXPECT_EQ(ChoiceDatabase(c), "d:\\STORE9\\zarn.fdb");
    EXPECT_EQ(ChoiceUserName(c), "STORE9");
    EXPECT_EQ(ChoicePassword(c), "tarnwell");
    c.ExplicitDrive = true;
    c.Drive = "E:";
    // An explicit drive is used exactly as given.
    EXPECT_EQ(ChoiceDatabase(c), "E:\\STORE9\\zarn.fdb");
    c.Drive = "";
    // An explicit but empty drive becomes "D:" in upper case, unlike the lower-case default above.
    EXPECT_EQ(ChoiceDatabase(c), "D:\\STORE9\\zarn.fdb");

    // The built-in password is a setting with the same default.
    setenv("ZIV_DB_USER_PASSWORD", "other-pw", 1);
    EXPECT_EQ(ChoicePassword(c), "other-pw");
    unsetenv("ZIV_DB_USER_PASSWORD");
}

TEST_F(SelectDb, KindShownForTheCurrentSettings)
{
    const std::vector<TDatabaseStd> list = {{"A", "localhost", "d:\\A\\zarn.fdb", "A", "p", 1},
                                            {"B", "Server", "d:\\B\\zarn.fdb", "B", "p", 1}};
    // Host exactly, database ignoring case.
    EXPECT_EQ(FindCurrentDatabase(list, "Server", "D:\\b\\ZARN.FDB"), 1);
    EXPECT_EQ(FindCurrentDatabase(list, "server", "d:\\B\\zarn.fdb"), -1);

    TShownChoice s = ShowCurrentDatabase(list, "localhost", "D:\\a\\zarn.fdb");
    EXPECT_EQ(s.Kind, dkStandard);
    EXPECT_EQ(s.Index, 0);

    // localhost with no matching record counts as a local folder; LocalDir is the database path
    // without its "\zarn.fdb".
    s = ShowCurrentDatabase(list, "localhost", "d:\\STORE7\\zarn.fdb");
    EXPECT_EQ(s.Kind, dkLocal);
    EXPECT_EQ(s.LocalDir, "d:\\STORE7");

    // Any other host counts as remote: the folder becomes the name, and the drive is upper-cased
    // and marked explicit because it is not D.
    s = ShowCurrentDatabase(list, "shop-server", "e:\\STORE9\\zarn.fdb");
    EXPECT_EQ(s.Kind, dkRemote);
    EXPECT_EQ(s.RemoteHost, "shop-server");
    EXPECT_EQ(s.RemoteDbName, "STORE9");
    EXPECT_TRUE(s.ExplicitDrive);
    EXPECT_EQ(s.Drive, "E:");

    // Drive D is the default, so the explicit-drive box stays unchecked.
    s = ShowCurrentDatabase(list, "shop-server", "D:\\STORE9\\zarn.fdb");
    EXPECT_FALSE(s.ExplicitDrive);
    EXPECT_EQ(s.Drive, "D:");
    // A drive the list lacks shows D: (the box stays checked).
    s = ShowCurrentDatabase(list, "shop-server", "a:\\STORE9\\zarn.fdb");
    EXPECT_TRUE(s.ExplicitDrive);
    EXPECT_EQ(s.Drive, "D:");
    // "LOCALHOST" is not "localhost": another PC.
    EXPECT_EQ(ShowCurrentDatabase(list, "LOCALHOST", "d:\\X\\zarn.fdb").Kind, dkRemote);
}

TEST(ShopName, Normalized)
{
    // All spaces are removed, inner ones too, and ASCII letters are upper-cased; punctuation such
    // as "!" and "~" passes through.
    EXPECT_EQ(NormalizeShopName("  Lyon Part Dieu "), "LYONPARTDIEU");
    EXPECT_EQ(NormalizeShopName("a!~z"), "A!~Z");
    // Blank input throws; FAIL() catches the case where no exception is raised.
    try {
        NormalizeShopName("   ");
        FAIL();
    } catch (const EShopNameError& e) {
        // The literal is split after "\xe9" because the next letter "c" is a hex digit and would
        // otherwise extend the escape; "Brest" below is split for the same reason.
        EXPECT_STREQ(e.what(), "Nom du magasin non sp\xe9"
                               "cifi\xe9! Vous devez indiquer le nom du magasin.");
    }
    try {
        // A byte outside ASCII is rejected; the message names the character and the shop name with
        // its space already removed.
        NormalizeShopName("Caf\xe9 Brest");
        FAIL();
    } catch (const EShopNameError& e) {
        EXPECT_STREQ(e.what(), "Mauvais charact\xe8re '\xe9' dans le nom du magasin Caf\xe9"
                               "Brest");
    }
    // Only spaces are stripped; a tab is rejected like any other bad character.
    EXPECT_THROW(NormalizeShopName("A\tB"), EShopNameError);
}

namespace {

// Records the folder the browse starts from, replaces it with Answer and reports success every
// time, so each browse in a test counts as confirmed.
class FakeBrowser : public IFolderBrowser {
public:
    std::string Answer;
    std::string StartedAt;
    bool Browse(QWidget*, const std::string&, std::string& Folder) override
    {
        StartedAt = Folder;
        Folder = Answer;
        return true;
    }
};

// Widgets need a QApplication before the dialog is built. TearDown uninstalls the folder browser
// so that a FakeBrowser living on a finished test's stack is never reached later.
class SelectDbDlg : public SelectDb {
protected:
    void SetUp() override
    {
        SelectDb::SetUp();
        testutil::EnsureQApplication();
    }
    void TearDown() override
    {
        SetFolderBrowser(nullptr);
        SelectDb::TearDown();
    }
};

} // namespace

TEST_F(SelectDbDlg, NoServiceFilesNoDatabases)
{
    TSelectDatabaseDlg dlg(nullptr, prog);
    // With no service files the combo is empty, so Standard has no record and every value,
    // including field 0, is empty; the shop list starts hidden.
    EXPECT_EQ(dlg.windowTitle(), "Database");
    EXPECT_EQ(dlg.LbChainCount->text(), "0 Centralization databases found");
    EXPECT_EQ(dlg.GetDatabaseKind(), dkStandard);
    EXPECT_EQ(dlg.GetHost(), "");
    EXPECT_EQ(dlg.GetDatabase(), "");
    EXPECT_EQ(dlg.GetStdField(0), "");
    EXPECT_FALSE(dlg.CbShopName->isVisibleTo(&dlg));
}

TEST_F(SelectDbDlg, CurrentServiceDatabaseIsChosen)
{
    testutil::writeFile(prog + "zarnsvc.ini", ZarnIni);
    testutil::writeFile(prog + "tovisvc.ini", ToviIni);
    TSelectDatabaseDlg dlg(nullptr, prog);
    EXPECT_EQ(dlg.LbChainCount->text(), "4 Centralization databases found");
    ASSERT_EQ(dlg.CbChains->count(), 4);
    EXPECT_EQ(dlg.CbChains->itemText(3), "BOUTIQUE");
    dlg.SetTitle("Select database to attach Orvelles to.");
    // The current settings are set between construction and show(); the checks below see them
    // applied as the shown choice.
    dlg.Host = "localhost";
    dlg.Database = "D:\\ouest\\ZARN.fdb";
    dlg.show();

    EXPECT_EQ(dlg.windowTitle(), "Select database to attach Orvelles to.");
    EXPECT_EQ(dlg.GetDatabaseKind(), dkStandard);
    EXPECT_EQ(dlg.CbChains->currentText(), "OUEST");
    EXPECT_TRUE(dlg.PnCentral->isVisible());
    EXPECT_FALSE(dlg.PnLocal->isVisible());
    EXPECT_EQ(dlg.GetHost(), "localhost");
    // The record's own spelling is returned, not the differently cased path that was matched.
    EXPECT_EQ(dlg.GetDatabase(), "d:\\OUEST\\zarn.fdb");
    EXPECT_EQ(dlg.GetUserName(), "OUEST");
    EXPECT_EQ(dlg.GetPassword(), "pw_ouest");
    // Field 3 of the standard record is its password.
    EXPECT_EQ(dlg.GetStdField(3), "pw_ouest");
    // The panels lie on top of each other, 8 pixels right of the radio group.
    EXPECT_EQ(dlg.PnLocal->geometry(), dlg.PnCentral->geometry());
    EXPECT_EQ(dlg.PnRemote->geometry(), dlg.PnCentral->geometry());
    // right() is the group's last pixel, so the extra 1 reaches the first free column and the 8
    // that follows is the gap.
    EXPECT_EQ(dlg.PnCentral->x(), dlg.RgDbType->geometry().right() + 1 + 8);
    EXPECT_EQ(dlg.PnCentral->y(), dlg.RgDbType->y());

    // Choosing another kind shows its panel.
    QTest::mouseClick(dlg.RgDbTypeItems->button(dkLocal), Qt::LeftButton);
    EXPECT_TRUE(dlg.PnLocal->isVisible());
    EXPECT_FALSE(dlg.PnCentral->isVisible());
}

TEST_F(SelectDbDlg, RemoteDatabaseShowsItsDrive)
{
    TSelectDatabaseDlg dlg(nullptr, prog);
    dlg.Host = "shop-server";
    dlg.Database = "e:\\STORE9\\zarn.fdb";
    dlg.show();
    EXPECT_EQ(dlg.GetDatabaseKind(), dkRemote);
    EXPECT_TRUE(dlg.PnRemote->isVisible());
    // Drive E is not the default D, so the explicit-drive box shows checked with the drive combo
    // visible.
    EXPECT_TRUE(dlg.CbDbExDriveEnabled->isChecked());
    EXPECT_TRUE(dlg.CbDbDrive->isVisible());
    EXPECT_EQ(dlg.CbDbDrive->currentText(), "E:");
    EXPECT_EQ(dlg.GetDatabase(), "E:\\STORE9\\zarn.fdb");

    // The name typed in lower case, the drive box unchecked.
    dlg.EdRemoteDbName->setText("store12");
    QTest::mouseClick(dlg.CbDbExDriveEnabled, Qt::LeftButton);
    EXPECT_FALSE(dlg.CbDbDrive->isVisible());
    // Unchecking the box brings back the lower-case "d:" default, while the typed name is
    // upper-cased.
    EXPECT_EQ(dlg.GetDatabase(), "d:\\STORE12\\zarn.fdb");
    EXPECT_EQ(dlg.GetUserName(), "STORE12");
    EXPECT_EQ(dlg.GetHost(), "shop-server");
}

TEST_F(SelectDbDlg, OkNeedsAShopName)
{
    TSelectDatabaseDlg dlg(nullptr, prog);
    std::vector<std::string> infos;
    // Captures messages instead of showing a modal box, so the click below returns.
    dlg.InfoBox = [&](const std::string& t) { infos.push_back(t); };
    dlg.SetShopListVisible(true);
    dlg.show();
    EXPECT_TRUE(dlg.CbShopName->isVisible());
    QTest::mouseClick(dlg.BtnOK, Qt::LeftButton);
    // OK with no shop name only warns; the dialog stays open.
    EXPECT_EQ(infos, std::vector<std::string>{"Please select or type proper shop name!"});
    EXPECT_TRUE(dlg.isVisible());
    dlg.SetShopName("Lyon");
    QTest::mouseClick(dlg.BtnOK, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetShopName(), "Lyon");
}

TEST_F(SelectDbDlg, TestRunsOnTheChoiceAndOffersItsShops)
{
    TSelectDatabaseDlg dlg(nullptr, prog);
    std::vector<std::string> infos;
    dlg.InfoBox = [&](const std::string& t) { infos.push_back(t); };
    std::vector<std::string> shops = {"BREST", "LYON"};
    std::string track, host, database, user, password;
    // The test hook receives a configuration built from the current choice in slot 0 (the local
    // folder doubles as its track directory) and returns the shops it finds.
    dlg.RunDbTest = [&](const TZarnConfig& cfg) {
        track = cfg.GetTrackDirectory(0);
        host = cfg.GetHost(0);
        database = cfg.GetDatabase(0);
        user = cfg.GetUserName(0);
        password = cfg.GetPassword(0);
        return shops;
    };
    dlg.Host = "localhost";
    dlg.Database = "d:\\STORE7\\zarn.fdb";
    dlg.SetShopListVisible(true);
    dlg.SetShopName("LYON");
    dlg.show();
    ASSERT_EQ(dlg.GetDatabaseKind(), dkLocal);

    QTest::mouseClick(dlg.BtnTest, Qt::LeftButton);
    EXPECT_EQ(track, "d:\\STORE7");
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(database, "d:\\STORE7\\zarn.fdb");
    EXPECT_EQ(user, "STORE7");
    EXPECT_EQ(password, "tarnwell");
    ASSERT_EQ(dlg.CbShopName->count(), 2);
    EXPECT_EQ(dlg.CbShopName->itemText(0), "BREST");
    // LYON is among the shops found, so it stays selected.
    EXPECT_EQ(dlg.GetShopName(), "LYON");
    EXPECT_TRUE(infos.empty());

    // A shop the database does not have: the user must choose again.
    dlg.SetShopName("PARIS");
    QTest::mouseClick(dlg.BtnTest, Qt::LeftButton);
    // A name missing from the found shops produces the warning and clears the name.
    EXPECT_EQ(infos, std::vector<std::string>{"Please select or type proper shop name!"});
    EXPECT_EQ(dlg.GetShopName(), "");
    dlg.CbShopName->hidePopup();

    // A test that found no shops leaves the list alone.
    shops.clear();
    dlg.SetShopName("NICE");
    QTest::mouseClick(dlg.BtnTest, Qt::LeftButton);
    EXPECT_EQ(dlg.GetShopName(), "NICE");
    EXPECT_EQ(dlg.CbShopName->count(), 2);
}

TEST_F(SelectDbDlg, BrowsedFolderMustBeOnAFixedDisk)
{
    FakeBrowser browser;
    SetFolderBrowser(&browser);
    TSelectDatabaseDlg dlg(nullptr, prog);
    std::vector<std::string> errors;
    dlg.ErrorBox = [&](const std::string& t) { errors.push_back(t); };
    bool fixed = false;
    dlg.IsFixedDisk = [&](const std::string&) { return fixed; };
    dlg.SetDatabaseKind(dkLocal);
    dlg.EdLocalDir->setText("d:\\OLD");

    browser.Answer = "z:\\NETWORK";
    QTest::mouseClick(dlg.BtnBrowseLocalDir, Qt::LeftButton);
    // The browse starts from the folder currently in the edit.
    EXPECT_EQ(browser.StartedAt, "d:\\OLD");
    EXPECT_EQ(errors, std::vector<std::string>{"Database must not reside on a network or removable drive"});
    // When the chosen folder is not on a fixed disk, an error is shown and the edit keeps its old
    // text.
    EXPECT_EQ(dlg.EdLocalDir->text(), "d:\\OLD");

    fixed = true;
    browser.Answer = "d:\\NEW";
    QTest::mouseClick(dlg.BtnBrowseLocalDir, Qt::LeftButton);
    EXPECT_EQ(dlg.EdLocalDir->text(), "d:\\NEW");
    EXPECT_EQ(errors.size(), 1u);
}

TEST(FixedDisk, LocalFolderIsFixedAMissingOneIsNot)
{
    testutil::TempDir dir;
    // An existing local temporary folder counts as a fixed disk; a path that does not exist does
    // not.
    EXPECT_TRUE(IsFixedDiskFolder(dir.str()));
    EXPECT_FALSE(IsFixedDiskFolder(dir.str() + "/missing"));
}
