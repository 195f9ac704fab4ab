// The database test dialog on the offscreen platform against a real Firebird 3 server: it
// starts by itself, shows the report with bold titles and red errors, sets its captions and
// buttons from the result, and hands the shops back to the selection dialog.
#include "zarndbtest.h"

#include "Comserv.h"
#include "zarnselectdb.h"

#include "fbtestdb.h"
#include "qtapp.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>

#include <filesystem>

namespace {

class DbTestDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        sysdba = fbtest::SysdbaPassword();
        setenv("ZIV_DB_ADMIN_PASSWORD", sysdba.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZIV_DB_ADMIN_PASSWORD"); }

    // Shows the dialog and waits until its test has run.
    static void ShowAndWait(TDbTestDlg& dlg)
    {
        dlg.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.TmrAutoStart->isActive() && !dlg.Running; }, 30000));
    }

    std::string sysdba;
};

} // namespace

TEST_F(DbTestDlg, RunsOnOpenAndShowsTheResult)
{
    fbtest::TestDatabase db("CREATE TABLE SHOPS (IDSHOP INTEGER, SHOPNAME VARCHAR(80));\n"
                            "INSERT INTO SHOPS VALUES (1, 'LILLE');\nINSERT INTO SHOPS VALUES (2, 'CAEN');\n");
    TZarnConfig cfg;
    // Slot 3 shares the server; only slot 0 is tested.
    for (int slot : {0, 3}) {
        cfg.SetTrackDirectory(slot, db.Folder());
        cfg.SetDatabase(slot, db.Path());
        cfg.SetUserName(slot, "SYSDBA");
        cfg.SetPassword(slot, sysdba);
    }
    const std::string chain = cfg.GetChainName(0);

    TDbTestDlg dlg;
    EXPECT_EQ(dlg.SlotFilter, -1);
    EXPECT_GE(dlg.minimumWidth(), 514);
    EXPECT_GE(dlg.minimumHeight(), 320);
    EXPECT_TRUE(dlg.TmrAutoStart->isActive());
    EXPECT_EQ(dlg.TmrAutoStart->interval(), 100);
    dlg.Config = &cfg;
    dlg.AutoStart = true;
    dlg.SlotFilter = 0;
    ShowAndWait(dlg);

    EXPECT_EQ(dlg.windowTitle().toStdString(), "Database test: " + chain + ": no errors found");
    EXPECT_EQ(dlg.ShopNames, (std::vector<std::string>{"CAEN", "LILLE"}));
    EXPECT_TRUE(dlg.BtnContinue->isVisible());
    EXPECT_EQ(dlg.BtnContinue->text(), "Continue");
    EXPECT_FALSE(dlg.BtnTest->isVisible());
    EXPECT_TRUE(dlg.BtnBack->isEnabled());
    EXPECT_EQ(dlg.BtnBack->text(), "Back to Configuration");

    // One block per report line, titles in bold; slot 3 was not tested.
    QTextDocument* doc = dlg.ReResult->document();
    ASSERT_EQ(doc->blockCount(), static_cast<int>(dlg.Report.size()));
    EXPECT_EQ(doc->findBlockByNumber(0).text().toStdString(), "Check SQL-server at localhost.");
    EXPECT_EQ(doc->findBlockByNumber(0).begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(doc->findBlockByNumber(3).text().toStdString(), "Checking: " + chain);
    EXPECT_EQ(doc->findBlockByNumber(3).begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(doc->toPlainText().count("Checking:"), 1);

    QTest::mouseClick(dlg.BtnContinue, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(DbTestDlg, NoDatabaseChosenSaysThereWasNothingToTest)
{
    // As the selection dialog hands it over with "Active (this PC)" and no chain chosen.
    TZarnConfig cfg;
    cfg.SetTrackDirectory(0, "");
    cfg.SetHost(0, "localhost");
    cfg.SetDatabase(0, "");
    TDbTestDlg dlg;
    dlg.Config = &cfg;
    dlg.AutoStart = true;
    dlg.SlotFilter = 0;
    ShowAndWait(dlg);

    EXPECT_EQ(dlg.windowTitle().toStdString(), "Database test: nothing to test");
    EXPECT_EQ(dlg.ReResult->document()->toPlainText().toStdString(), "Nothing to test: no database is chosen.");
    EXPECT_TRUE(dlg.ShopNames.empty());
}

TEST_F(DbTestDlg, ErrorsShowInRedAndOnTheContinueButton)
{
    testutil::TempDir dir;
    TZarnConfig cfg;
    cfg.SetTrackDirectory(0, dir.str());
    cfg.SetDatabase(0, dir.str() + "/zarn.fdb");
    setenv("ZIV_DB_ADMIN_PASSWORD", "not-the-password", 1);

    TDbTestDlg dlg;
    dlg.Config = &cfg;
    dlg.AutoStart = true;
    ShowAndWait(dlg);

    EXPECT_EQ(dlg.windowTitle().toStdString(), "Database test: ERRORS FOUND");
    EXPECT_EQ(dlg.BtnContinue->text(), "Continue with errors");
    QTextDocument* doc = dlg.ReResult->document();
    ASSERT_EQ(doc->blockCount(), 2);
    EXPECT_EQ(doc->findBlockByNumber(1).begin().fragment().charFormat().foreground().color(), QColor(Qt::red));

    // Without the automatic start the test runs again by its button.
    dlg.AutoStart = false;
    dlg.UpdateState();
    EXPECT_TRUE(dlg.BtnTest->isVisible());
    EXPECT_FALSE(dlg.BtnContinue->isVisible());
    setenv("ZIV_DB_ADMIN_PASSWORD", sysdba.c_str(), 1);
    QTest::mouseClick(dlg.BtnTest, Qt::LeftButton);
    EXPECT_NE(doc->toPlainText().indexOf("SQL-server is running"), -1);
}

// A report with lines wider than the window is shown from the start of its lines, the last
// one in view; a server's error of several lines continues indented under its first line.
TEST_F(DbTestDlg, ReportShowsTheStartOfItsLinesAndIndentsMultiLineErrors)
{
    testutil::TempDir dir;
    const std::string path = dir.str() + "/" + std::string(60, 'n') + "/zarn.fdb";
    TZarnConfig cfg;
    // Another host name for this machine: no repair, the admin connection fails on the
    // missing file with the server's error of several lines.
    cfg.SetTrackDirectory(0, dir.str());
    cfg.SetHost(0, "127.0.0.1");
    cfg.SetDatabase(0, path);

    TDbTestDlg dlg;
    dlg.Config = &cfg;
    dlg.AutoStart = true;
    ShowAndWait(dlg);
    QCoreApplication::processEvents();

    const QStringList lines = dlg.ReResult->toPlainText().split('\n');
    int first = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("        I/O error during \"open\" operation for file"))
            first = i;
    ASSERT_GE(first, 0) << dlg.ReResult->toPlainText().toStdString();
    ASSERT_LT(first + 2, lines.size());
    EXPECT_EQ(lines[first + 1], "            Error while trying to open file");
    EXPECT_TRUE(lines[first + 2].startsWith("            ") && lines[first + 2][12] != ' ')
        << lines[first + 2].toStdString();
    EXPECT_TRUE(lines.last().startsWith("        Database connection with admin rihts failed. Error code 335544344"))
        << lines.last().toStdString();
    for (int i = first; i < lines.size(); ++i) {
        const QTextBlock block = dlg.ReResult->document()->findBlockByNumber(i);
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor(Qt::red)) << i;
    }

    // Lines wider than the view, shown from their start, with the newest at the bottom.
    QScrollBar* h = dlg.ReResult->horizontalScrollBar();
    QScrollBar* v = dlg.ReResult->verticalScrollBar();
    EXPECT_GT(h->maximum(), 0);
    EXPECT_EQ(h->value(), 0);
    EXPECT_EQ(v->value(), v->maximum());
}

TEST_F(DbTestDlg, WithoutConfigurationShowsItsError)
{
    TDbTestDlg dlg;
    std::vector<std::string> errors;
    dlg.ErrorBox = [&](const std::string& text) { errors.push_back(text); };
    dlg.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors, std::vector<std::string>{"ZARN service configuration udefined"});
    EXPECT_TRUE(dlg.Report.empty());
}

// The whole road from the selection dialog: a database folder on this PC that does not exist
// yet is created, the database restored from the program folder's backup, its user added and
// granted, and the shops offered for the choice.
TEST_F(DbTestDlg, SelectionDialogTestRepairsALocalDatabaseAndOffersItsShops)
{
    testutil::TempDir prog;
    chmod(prog.str().c_str(), 0755);
    {
        fbtest::TestDatabase source("CREATE TABLE SHOPS (IDSHOP INTEGER, SHOPNAME VARCHAR(80));\n"
                                    "INSERT INTO SHOPS VALUES (1, 'METZ');\nINSERT INTO SHOPS VALUES (2, 'DIJON');\n");
        std::string out;
        ASSERT_EQ(fbtest::RunProgram({"gbak", "-b", source.Name(), prog.file("zarn.fbk")},
                                     {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + sysdba}, out),
                  0)
            << out;
    }
    chmod(prog.file("zarn.fbk").c_str(), 0644);
    testutil::writeFile(prog.file("zarn_script_user.sql"), "GRANT SELECT ON SHOPS TO ZARN_USER;\n");
    SetProgramFolderForTesting(prog.str());
    testutil::TempDir parent;
    chmod(parent.str().c_str(), 0755);
    setenv("ZIV_SUITE_GROUP", "firebird", 1);
    setenv("ZIV_DB_USER_PASSWORD", "pw_sel1", 1);
    const std::string user = "SELSTORE" + std::to_string(getpid());
    const std::string folder = parent.str() + "/" + user;

    TSelectDatabaseDlg dlg(nullptr, prog.str() + "/");
    std::vector<std::string> infos;
    dlg.InfoBox = [&](const std::string& t) { infos.push_back(t); };
    dlg.Host = "localhost";
    dlg.Database = folder + "/zarn.fdb";
    dlg.SetShopListVisible(true);
    dlg.SetShopName("DIJON");
    dlg.show();
    ASSERT_EQ(dlg.GetUserName(), user);

    // The test dialog runs by itself; it is closed by its Continue button once done.
    std::string caption, report;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* test = dynamic_cast<TDbTestDlg*>(QApplication::activeModalWidget());
        if (!test || test->Running || test->Report.empty())
            return;
        caption = test->windowTitle().toStdString();
        report = test->ReResult->toPlainText().toStdString();
        test->BtnContinue->click();
    });
    closer.start();
    dlg.BtnTestClick();
    closer.stop();

    EXPECT_EQ(caption, "Database test: " + user + ": no errors found") << report;
    EXPECT_NE(report.find("Adding user \"" + user + "\" at localhost."), std::string::npos) << report;
    EXPECT_NE(report.find("    Check database connection as user \"" + user + "\". Ok."), std::string::npos) << report;
    ASSERT_EQ(dlg.CbShopName->count(), 2);
    EXPECT_EQ(dlg.CbShopName->itemText(0), "DIJON");
    EXPECT_EQ(dlg.CbShopName->itemText(1), "METZ");
    EXPECT_EQ(dlg.GetShopName(), "DIJON");
    EXPECT_TRUE(infos.empty());

    // Clean up: the user and the restored database.
    testutil::writeFile(prog.file("drop.sql"), "DROP USER " + user + ";\nDROP DATABASE;\n");
    std::string out;
    fbtest::RunProgram({"isql-fb", "-q", "-i", prog.file("drop.sql"), "127.0.0.1:" + folder + "/zarn.fdb"},
                       {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + sysdba}, out);
    unsetenv("ZIV_SUITE_GROUP");
    unsetenv("ZIV_DB_USER_PASSWORD");
}
