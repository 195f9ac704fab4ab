// The database download dialog on screen (offscreen platform), against a real Firebird 3
// server: its controls, a walk of the last week, Stop during a full walk, and the error box.
#include "dbdownload.h"

#include "clock.h"
#include "datetime.h"
#include "fbtestdb.h"
#include "qtapp.h"
#include "testutil.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// One shop, Lyon, with id 1, has visitor rows on 2026-03-04 and 2026-03-01, a vitrine row on
// 2026-02-20 and a parking row on 2026-01-05. With today fixed at 2026-03-04, the last week runs
// from 04/03 back to 25/02, so only 04/03 and 01/03 have data there; the later two dates are
// reached only by deeper walks.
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
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-04', 'Porte A', '10:00:00', 6, 6);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-01', 'Porte A', '10:00:00', 2, 1);
INSERT INTO VITRINES_FLT VALUES (1, '2026-02-20', 'Vitrine', '10:00:00', 2, 1);
INSERT INTO PARKINGS_FLT VALUES (1, '2026-01-05', 'Entree', '10:00:00', 2, 1);
)";

// Each test gets its own database built from Schema, its own output folder and the same fixed
// clock.
class DbDownloadDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets can only be made once an application object exists.
        testutil::EnsureQApplication();
        // An empty message means the server is usable; otherwise the assertion ends SetUp and the
        // test is skipped with that message.
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        // With these cleared, the login comes only from the settings the dialog is given, not from
        // the environment the Firebird client would read.
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        // The database constructor reports failure by throwing, so the error is turned into a test
        // failure here.
        try {
            db_ = std::make_unique<fbtest::TestDatabase>(Schema);
        } catch (const std::exception& e) {
            FAIL() << "cannot build the test database: " << e.what();
        }
    }

    TDbDownloadSettings Settings(const std::string& shop)
    {
        // Order: host, user, shop, database path, password, output folder; only the shop varies
        // between tests, so one test can ask for a shop that is absent.
        return {"127.0.0.1", "SYSDBA", shop, db_->Path(), db_->Password(), dir_.str()};
    }

    // The rows of the result list as "day | result | picture".
    static std::vector<std::string> Results(TDbDownloadDlg& dlg, const std::array<QIcon, 2>& pictures)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < dlg.LvResults->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = dlg.LvResults->topLevelItem(i);
            // Icons are matched by cache key against the two pictures passed in, so 0 and 1 are
            // their positions and -1 means neither.
            int picture = -1;
            for (int p = 0; p < 2; ++p)
                if (it->icon(0).cacheKey() == pictures[p].cacheKey())
                    picture = p;
            rows.push_back(it->text(0).toStdString() + " | " + it->text(1).toStdString() + " | " +
                           std::to_string(picture));
        }
        return rows;
    }

    // Held for the whole test, so "today" is always 4 March 2026 at 15:00.
    ScopedFixedClock clock_{EncodeDateTime(2026, 3, 4, 15, 0)};
    std::unique_ptr<fbtest::TestDatabase> db_;
    // Download output lands here as one file per day named YYMMDD.ziv, e.g. 260304.ziv for 4 March
    // 2026.
    testutil::TempDir dir_;
};

TEST_F(DbDownloadDialog, ShowsItsControlsIdle)
{
    TDbDownloadDlg dlg(Settings("Lyon"));
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Download data from database");
    EXPECT_EQ(dlg.LabDatabase->text(), "Database");
    EXPECT_EQ(dlg.LabDepth->text(), "Database search depth");
    EXPECT_EQ(dlg.LabDatabaseText->text().toStdString(),
              "[127.0.0.1: " + std::filesystem::path(db_->Folder()).filename().string() + "/Lyon]");
    EXPECT_TRUE(dlg.LabDatabaseText->wordWrap());
    QStringList items;
    for (int i = 0; i < dlg.CbDepth->count(); ++i)
        items << dlg.CbDepth->itemText(i);
    EXPECT_EQ(items, (QStringList{"last week", "last 2 weeks", "last month", "last 3 months", "last half year",
                                  "last year", "full"}));
    // Index 2 is "last month", which gives 31 days of depth.
    EXPECT_EQ(dlg.CbDepth->currentIndex(), 2);
    EXPECT_EQ(dlg.GetDepthDays(), 31);
    EXPECT_EQ(dlg.BtnDownload->text(), "Download");
    EXPECT_EQ(dlg.BtnStop->text(), "Stop");
    EXPECT_EQ(dlg.BtnExit->text(), "Exit");
    EXPECT_TRUE(dlg.BtnDownload->isEnabled());
    EXPECT_TRUE(dlg.BtnExit->isEnabled());
    EXPECT_TRUE(dlg.CbDepth->isEnabled());
    EXPECT_FALSE(dlg.BtnStop->isEnabled());
    EXPECT_EQ(dlg.LvResults->headerItem()->text(0), "Day");
    EXPECT_EQ(dlg.LvResults->headerItem()->text(1), "Results");
    EXPECT_EQ(dlg.minimumSize(), QSize(700, 500));
    EXPECT_FALSE(dlg.Running);
    // Showing the dialog does not connect; only Download does.
    EXPECT_FALSE(dlg.Zarn().ZarnDatabase.Connected());

    // Exit closes the dialog.
    QTest::mouseClick(dlg.BtnExit, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());

    // An empty host turns the location label into "[undefined]".
    TDbDownloadSettings none = Settings("Lyon");
    none.Host.clear();
    TDbDownloadDlg undefined(none);
    undefined.show();
    EXPECT_EQ(undefined.LabDatabaseText->text(), "[undefined]");
}

TEST_F(DbDownloadDialog, LastWeekGivesEightResultLines)
{
    TDbDownloadDlg dlg(Settings("Lyon"));
    std::vector<std::string> errors;
    dlg.ErrorBox = [&](const std::string& m) { errors.push_back(m); };
    dlg.show();
    // Index 0 is "last week".
    dlg.CbDepth->setCurrentIndex(0);
    // While the walk runs only Stop is enabled.
    bool sawRunning = false;
    // The click returns only when the walk is over, so this zero-interval timer can fire only
    // while the walk processes events, sampling the controls mid-run.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (dlg.Running && dlg.BtnStop->isEnabled() && !dlg.BtnDownload->isEnabled() && !dlg.BtnExit->isEnabled() &&
            !dlg.CbDepth->isEnabled())
            sawRunning = true;
    });
    probe.start(0);
    QTest::mouseClick(dlg.BtnDownload, Qt::LeftButton);
    probe.stop();

    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(sawRunning);
    // Newest first, 04/03 down to 25/02 makes eight days; picture 1 marks an updated file, 0 a day
    // without data on the server.
    EXPECT_EQ(Results(dlg, dlg.ImlResults),
              (std::vector<std::string>{
                  "04/03/2026 | ZIV file updated | 1",
                  "03/03/2026 | no data on the server | 0",
                  "02/03/2026 | no data on the server | 0",
                  "01/03/2026 | ZIV file updated | 1",
                  "28/02/2026 | no data on the server | 0",
                  "27/02/2026 | no data on the server | 0",
                  "26/02/2026 | no data on the server | 0",
                  "25/02/2026 | no data on the server | 0",
              }));
    EXPECT_EQ(dlg.SbDownload->currentMessage(), "Disconnected from database.");
    EXPECT_FALSE(dlg.Running);
    EXPECT_TRUE(dlg.BtnDownload->isEnabled());
    EXPECT_FALSE(dlg.BtnStop->isEnabled());
    EXPECT_FALSE(dlg.Zarn().ZarnDatabase.Connected());
    EXPECT_TRUE(std::filesystem::exists(dir_.file("260304.ziv")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("260301.ziv")));
    // Set this variable to a file path to save an image of the finished dialog.
    if (const char* png = std::getenv("ZIV_GRAB_DBDOWNLOAD_DIALOG")) // for a person to look at
        dlg.grab().save(QString::fromLocal8Bit(png));

    // A second run finds the files as written.
    QTest::mouseClick(dlg.BtnDownload, Qt::LeftButton);
    ASSERT_EQ(dlg.LvResults->topLevelItemCount(), 8);
    EXPECT_EQ(dlg.LvResults->topLevelItem(0)->text(1), "ZIV file contain exactly the same data");
    EXPECT_EQ(dlg.LvResults->topLevelItem(3)->text(1), "ZIV file contain exactly the same data");
}

TEST_F(DbDownloadDialog, StopEndsAFullWalkAfterTheDayInProgress)
{
    TDbDownloadDlg dlg(Settings("Lyon"));
    std::vector<std::string> errors;
    dlg.ErrorBox = [&](const std::string& m) { errors.push_back(m); };
    dlg.show();
    // Index 6 is "full", the walk that would reach back to 20/02 and 05/01.
    dlg.CbDepth->setCurrentIndex(6);
    QTimer stopper;
    // In the full walk only days with data get a row, so two rows mean 04/03 and 01/03 are done;
    // Stop is clicked once, while it is still enabled.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (dlg.LvResults->topLevelItemCount() == 2 && dlg.BtnStop->isEnabled())
            QTest::mouseClick(dlg.BtnStop, Qt::LeftButton);
    });
    stopper.start(0);
    QTest::mouseClick(dlg.BtnDownload, Qt::LeftButton);
    stopper.stop();

    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Results(dlg, dlg.ImlResults), (std::vector<std::string>{"04/03/2026 | ZIV file updated | 1",
                                                                       "01/03/2026 | ZIV file updated | 1"}));
    EXPECT_EQ(dlg.SbDownload->currentMessage(), "Disconnected from database.");
    EXPECT_FALSE(dlg.Zarn().ZarnDatabase.Connected());
    // No file for 20/02 shows the walk ended before the vitrine day.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("260220.ziv")));
}

TEST_F(DbDownloadDialog, AMissingShopShowsTheErrorBox)
{
    // No row in SHOPS is named "Nowhere".
    TDbDownloadDlg dlg(Settings("Nowhere"));
    std::vector<std::string> errors;
    dlg.ErrorBox = [&](const std::string& m) { errors.push_back(m); };
    dlg.show();
    QTest::mouseClick(dlg.BtnDownload, Qt::LeftButton);
    // The message is checked word for word as the dialog produces it.
    EXPECT_EQ(errors, std::vector<std::string>{"Shop Nowhere does not exits."});
    EXPECT_EQ(dlg.SbDownload->currentMessage(), "");
    EXPECT_EQ(dlg.LvResults->topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.Running);
    EXPECT_TRUE(dlg.BtnDownload->isEnabled());
    EXPECT_FALSE(dlg.Zarn().ZarnDatabase.Connected());
    // The failed lookup leaves the output folder without any file.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

} // namespace
