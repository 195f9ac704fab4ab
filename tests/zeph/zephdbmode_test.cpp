// The acquisition's database mode against a real Firebird 3 server: recent days rewritten as
// day files from today backwards until a day whose file already holds the same data (at
// most seven days), then taken like delivered files; an unknown shop or a server that cannot
// be reached said on the status line, with the folder scan still run and no stored file lost.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "export_cegid.h"
#include "fbtestdb.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zivcfg.h"

#include <QAction>
#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

const char* const Schema = R"(
CREATE TABLE SHOPS (IDSHOP INTEGER NOT NULL PRIMARY KEY, SHOPNAME VARCHAR(80));
CREATE TABLE VISITORS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE VITRINES_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE PARKINGS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE SALES (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, TICKETS INTEGER);
INSERT INTO SHOPS VALUES (1, 'Lyon');
)";

class TDbScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;

protected:
    bool DownloaderAvailable() override { return true; }
    void ShowErrorDialog(const std::string&) override {}
};

class ZephDatabaseMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        testutil::EnsureQApplication();
        ::chmod(dir.str().c_str(), 0700);
        fs::create_directories(dir.file("prog"));
        fs::create_directories(dir.file("drive/Counts"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir.str()));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.file("prog"));
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("FolderZiv", "D:\\Counts");
        reg.WriteInteger("V30", 1);
        reg.CloseKey();
        CegidCarries() = {};
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
    }

    std::unique_ptr<fbtest::TestDatabase> MakeDb(const std::string& rows)
    {
        try {
            return std::make_unique<fbtest::TestDatabase>(std::string(Schema) + rows);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot build the test database: " << e.what();
            return nullptr;
        }
    }

    TDbScreen* Start(const fbtest::TestDatabase* Db, const std::string& Shop)
    {
        window = new TDbScreen(std::vector<std::string>{});
        window->FormCreate();
        window->DataRetrieveMode = TDataRetrieveMode::sdmDatabase;
        window->AcZiv->setEnabled(true);
        window->DbHost = "127.0.0.1";
        window->DbDatabase = Db ? Db->Path() : "/nonexistent/zarn.fdb";
        window->DbShopname = Shop;
        window->DbUsername = "SYSDBA";
        window->DbPassword = Db ? Db->Password() : "wrong";
        return window.data();
    }

    std::string counts(const std::string& Name) const { return dir.file("drive/Counts/" + Name); }

    TempDir dir;
    QPointer<TDbScreen> window;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 3, 4, 15, 0)};
};

TEST_F(ZephDatabaseMode, RewritesChangedDaysUntilAnUnchangedOneThenTakesThem)
{
    auto db = MakeDb("INSERT INTO VISITORS_FLT VALUES (1, '2026-03-04', 'Porte A', '10:00:00', 6, 5);\n"
                     "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-03', 'Porte A', '09:00:00', 2, 1);\n"
                     "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-01', 'Porte A', '09:00:00', 9, 9);\n");
    ASSERT_TRUE(db);
    auto* w = Start(db.get(), "Lyon");
    w->OutputCEGID = true;
    w->OutputCEGIDDir = "C:\\Out\\Cegid";
    w->AcZiv->trigger();

    // 4 and 3 March differ from their (missing) files; 2 March has neither data nor file, so
    // the walk stops there and 1 March is not looked at.
    EXPECT_TRUE(fs::exists(counts("260304.ziv")));
    EXPECT_TRUE(fs::exists(counts("260303.ziv")));
    EXPECT_FALSE(fs::exists(counts("260302.ziv")));
    EXPECT_FALSE(fs::exists(counts("260301.ziv")));
    EXPECT_EQ(w->StatusText(), "");
    // Both files were then taken like delivered files, newest first.
    EXPECT_EQ(w->DeliveredFileCount(), 2);
    EXPECT_EQ(readFile(dir.file("drive/Out/Cegid/COMPTAGE.TXT")),
              "00001" "04032026" "10:00" "00006" "00005" "\r\n"
              "00001" "03032026" "09:00" "00002" "00001" "\r\n");

    // Today's file already equals the database: nothing rewritten, nothing taken.
    const std::string before = readFile(counts("260304.ziv"));
    const auto stamp = fs::last_write_time(counts("260304.ziv"));
    w->SetStatusText("old text");
    w->AcZiv->trigger();
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(fs::last_write_time(counts("260304.ziv")), stamp);
    EXPECT_EQ(readFile(counts("260304.ziv")), before);
    EXPECT_EQ(w->DeliveredFileCount(), 0);
}

// A day the database holds no counts for (sales only, or a database restored from an old
// backup) keeps its day file: the refresh passes it over and goes on with the day before.
TEST_F(ZephDatabaseMode, DayWithoutCountsInTheDatabaseKeepsItsFile)
{
    const std::string header = "#TVM4\r\n#D1DPorte A\r\n#C1YE1\r\n#C2YX1\r\n";
    const std::string today = header + "001\t04/03/2026\t10:00\t25\t20\r\n";
    const std::string older = header + "001\t02/03/2026\t09:00\t4\t4\r\n";

    // Today: sales only; yesterday: counts; 2 March: nothing, and no file, so the walk ends.
    auto db = MakeDb("INSERT INTO SALES VALUES (1, '2026-03-04', 12);\n"
                     "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-03', 'Porte A', '09:00:00', 2, 1);\n"
                     "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-01', 'Porte A', '09:00:00', 9, 9);\n");
    ASSERT_TRUE(db);
    writeFile(counts("260304.ziv"), today);
    auto* w = Start(db.get(), "Lyon");
    w->AcZiv->trigger();
    EXPECT_EQ(readFile(counts("260304.ziv")), today);
    EXPECT_NE(readFile(counts("260303.ziv")).find("\r\n001\t03/03/2026\t09:00\t 2\t 1\t 0\t 0\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(counts("260302.ziv")));
    EXPECT_FALSE(fs::exists(counts("260301.ziv")));
    // 2 March, without counts or file, agrees with the database: the walk ends there.
    EXPECT_EQ(w->StatusText(), "");
    EXPECT_EQ(w->DeliveredFileCount(), 2);
    delete window.data();

    // A database restored from an old backup: no recent day is emptied.
    auto old = MakeDb("INSERT INTO VISITORS_FLT VALUES (1, '2026-01-10', 'Porte A', '09:00:00', 1, 1);\n");
    ASSERT_TRUE(old);
    writeFile(counts("260302.ziv"), older);
    const std::string yesterday = readFile(counts("260303.ziv"));
    w = Start(old.get(), "Lyon");
    w->AcZiv->trigger();
    EXPECT_EQ(readFile(counts("260304.ziv")), today);
    EXPECT_EQ(readFile(counts("260303.ziv")), yesterday);
    EXPECT_EQ(readFile(counts("260302.ziv")), older);
    EXPECT_EQ(w->StatusText(), "");
    delete window.data();

    // Each of the seven days has a file and none has counts in the database: every file is
    // kept, the walk runs out without a day to stop at, and "Connecting to" does not stay.
    for (const char* f : {"260301.ziv", "260228.ziv", "260227.ziv", "260226.ziv"})
        writeFile(counts(f), older);
    w = Start(old.get(), "Lyon");
    w->AcZiv->trigger();
    EXPECT_EQ(readFile(counts("260304.ziv")), today);
    EXPECT_EQ(readFile(counts("260226.ziv")), older);
    EXPECT_EQ(w->StatusText(), "");
}

TEST_F(ZephDatabaseMode, RewritesAtMostSevenDays)
{
    std::string rows;
    for (int d = 24; d <= 28; ++d)
        rows += "INSERT INTO VISITORS_FLT VALUES (1, '2026-02-" + std::to_string(d) + "', 'P', '10:00:00', 1, 1);\n";
    for (int d = 1; d <= 4; ++d)
        rows += "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-0" + std::to_string(d) + "', 'P', '10:00:00', 1, 1);\n";
    auto db = MakeDb(rows);
    ASSERT_TRUE(db);
    auto* w = Start(db.get(), "Lyon");
    w->AcZiv->trigger();
    for (const char* f : {"260304.ziv", "260303.ziv", "260302.ziv", "260301.ziv", "260228.ziv", "260227.ziv",
                          "260226.ziv"})
        EXPECT_TRUE(fs::exists(counts(f))) << f;
    EXPECT_FALSE(fs::exists(counts("260225.ziv")));
    const std::string label = "[127.0.0.1: " + fs::path(db->Folder()).filename().string() + "/Lyon]";
    EXPECT_EQ(w->DatabaseLabel(), label);
    EXPECT_EQ(w->StatusText(),
              "Donn\xE9" "es \xE0 partir " + label + " sont enregistr\xE9s dans 260226.ziv.");
    EXPECT_EQ(w->DeliveredFileCount(), 7);
}

TEST_F(ZephDatabaseMode, UnknownShopOrUnreachableDatabaseStillScansTheFolder)
{
    auto db = MakeDb("INSERT INTO VISITORS_FLT VALUES (1, '2026-03-04', 'Porte A', '10:00:00', 6, 5);\n");
    ASSERT_TRUE(db);
    const std::string stored = "#TVM4\r\n001\t04/03/2026\t09:00\t3\t3\r\n";
    struct Case {
        const char* name;
        bool reachable;
        const char* shop;
        const char* status; // empty: any text
    } cases[] = {
        {"unknown shop", true, "Nowhere", "Shop Nowhere does not exits."},
        {"server refuses the database", false, "Lyon", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(counts("zephlist.dst"));
        writeFile(counts("260304.ziv"), stored);
        auto* w = Start(c.reachable ? db.get() : nullptr, c.shop);
        w->AcZiv->trigger();
        if (*c.status)
            EXPECT_EQ(w->StatusText(), c.status);
        else
            EXPECT_FALSE(w->StatusText().empty());
        EXPECT_EQ(readFile(counts("260304.ziv")), stored);
        EXPECT_EQ(w->DeliveredFileCount(), 1);
        delete window.data();
    }
}

TEST(ZephDatabaseLabel, NamesHostFolderAndShop)
{
    struct TLabelScreen : TZEPHMainScreen {
        using TZEPHMainScreen::TZEPHMainScreen;
    };
    testutil::EnsureQApplication();
    TLabelScreen w(std::vector<std::string>{});
    w.DbHost = "srv";
    w.DbShopname = "Lyon";
    struct Case {
        const char* database;
        const char* label;
    } cases[] = {{"d:\\data\\zarn\\zarn.fdb", "[srv: zarn/Lyon]"},
                 {"/var/db/central/zarn.fdb", "[srv: central/Lyon]"},
                 {"zarn.fdb", "[srv: /Lyon]"}};
    for (const Case& c : cases) {
        w.DbDatabase = c.database;
        EXPECT_EQ(w.DatabaseLabel(), c.label) << c.database;
    }
}

} // namespace
