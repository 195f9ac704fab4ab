// The read-out dialog on the offscreen platform: it starts by itself once shown, keeps at most
// 512 log lines, and ends by its timer or its Close button, also when the library is missing.
#include "zivdwl.h"

#include "clock.h"
#include "countingstate.h"
#include "qtapp.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class DownloadDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        CountingState().Reset();
        setenv("ZIV_LIB_ZIVINTR", (std::string(ZIV_BINARY_DIR) + "/sim/libzivintr.so").c_str(), 1);
        setenv("ZIV_LIB_VM4INTR", (std::string(ZIV_BINARY_DIR) + "/sim/libvm4intr.so").c_str(), 1);
        setenv("ZIV_INTR_SCRIPT", dir.file("script.txt").c_str(), 1);
        // Cleared so that a value left in the caller's environment cannot change how the dialog
        // runs.
        unsetenv("ZIV_INTR_RECORD");
        // The script named by ZIV_INTR_SCRIPT drives the simulated library. Its "vm4" line dated
        // 05/03/2009 supplies the values that later tests expect to be saved: the fourth of "3 4 5
        // 6" is the 6 read back as Counts[3].
        testutil::writeFile(dir.file("script.txt"), "open 0\n"
                                                    "sent R\\r\n"
                                                    "received 0 0 A;1;2\\r\n"
                                                    "vm4 05/03/2009 10:00 3 4 5 6\n"
                                                    "close 0\n");
        cfg.SetDeviceType("VM4");
        cfg.SetPort("COM4");
        cfg.Mode = 7;
    }
    // The three variables set in SetUp are unset, and the counting state is reset again, so the
    // next test starts from the same conditions.
    void TearDown() override
    {
        for (const char* v : {"ZIV_LIB_ZIVINTR", "ZIV_LIB_VM4INTR", "ZIV_INTR_SCRIPT"})
            unsetenv(v);
        CountingState().Reset();
    }
    // Each test calls this before show(), because the start timer may fire soon after. DataFolder
    // points at the temporary folder, so a saved file lands at dir + "/090305.ziv".
    void Prepare(TZivDownloadDlg& dlg, bool autoClose)
    {
        dlg.SetConfig(&cfg);
        dlg.Readout().DataFolder = dir.str();
        dlg.SetAutoClose(autoClose);
    }
    static std::vector<std::string> LogTexts(const TZivDownloadDlg& dlg)
    {
        std::vector<std::string> out;
        for (int i = 0; i < dlg.LvLog->count(); ++i)
            out.push_back(dlg.LvLog->item(i)->text().toStdString());
        return out;
    }

    testutil::TempDir dir;
    // The clock is fixed at noon on 6 March 2009, the day after the date of the script's data.
    ScopedFixedClock clock{EncodeDateTime(2009, 3, 6, 12, 0)};
    TZivConfig cfg;
};

} // namespace

TEST_F(DownloadDlg, StartsHiddenLogAndNarrowsForAutoClose)
{
    TZivDownloadDlg dlg;
    EXPECT_EQ(dlg.Readout().ShopCode(), "001");
    EXPECT_EQ(dlg.Readout().Config().GetDeviceType(), "ZIV01");
    EXPECT_EQ(dlg.size(), QSize(375, 62));
    EXPECT_FALSE(dlg.BtnClose->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.BtnClose->text(), "Close");
    EXPECT_TRUE(dlg.TmrStartStop->isActive());
    EXPECT_EQ(dlg.TmrStartStop->interval(), 200);

    // A null config leaves the title empty. Passing &cfg afterwards gives the title "VM4" and
    // carries over the port "COM4".
    dlg.SetConfig(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "");
    dlg.SetConfig(&cfg);
    EXPECT_EQ(dlg.windowTitle(), "VM4");
    EXPECT_EQ(dlg.Readout().Config().GetPort(), "COM4");

    dlg.SetAutoClose(true);
    EXPECT_EQ(dlg.width(), 245); // the picture alone
    dlg.SetAutoClose(false);
    EXPECT_EQ(dlg.width(), 369); // up to the Close button's right edge
}

TEST_F(DownloadDlg, LogKeepsTheLast512Lines)
{
    TZivDownloadDlg dlg;
    // The timer is stopped so that the dialog does not start reading while lines are being added.
    dlg.TmrStartStop->stop();
    for (int i = 1; i <= 512; ++i)
        dlg.AddLog(i % 4, "line " + std::to_string(i));
    ASSERT_EQ(dlg.LvLog->count(), 512);
    EXPECT_EQ(dlg.LvLog->item(0)->text(), "line 1");

    dlg.AddLog(3, "line 513");
    ASSERT_EQ(dlg.LvLog->count(), 512);
    EXPECT_EQ(dlg.LvLog->item(0)->text(), "line 2");
    EXPECT_EQ(dlg.LvLog->item(511)->text(), "line 513");
    EXPECT_EQ(dlg.LvLog->currentRow(), 511);
    EXPECT_EQ(dlg.LvLog->item(511)->data(Qt::UserRole).toInt(), 3);

    for (int i = 514; i <= 600; ++i)
        dlg.AddLog(0, "line " + std::to_string(i));
    EXPECT_EQ(dlg.LvLog->count(), 512);
    EXPECT_EQ(dlg.LvLog->item(0)->text(), "line 89");

    // Texts are the suite's 8-bit bytes.
    dlg.AddLog(0, "Entr\xe9" "e \x80");
    // The expected text shows byte 0xE9 read as é and byte 0x80 read as €.
    EXPECT_EQ(dlg.LvLog->item(511)->text(), QString::fromUtf8("Entrée €"));
}

// Lines are drawn in the colours of their kind; the current line in the highlight colours.
TEST_F(DownloadDlg, LogLineColours)
{
    TZivDownloadDlg dlg;
    dlg.TmrStartStop->stop();
    // This is the same size the dialog takes when its log is shown (376 by 216).
    dlg.resize(376, 216);
    dlg.show();
    // The last line added becomes current, so row 4 is drawn in the highlight colour. Row 3 is an
    // ordinary kind-0 line.
    for (int kind : {1, 2, 3, 0, 0})
        dlg.AddLog(kind, "x");
    QApplication::processEvents();
    const QImage img = dlg.LvLog->viewport()->grab().toImage();
    for (int row : {0, 1, 2, 3}) {
        const QRect rect = dlg.LvLog->visualItemRect(dlg.LvLog->item(row));
        // The pixel is sampled 3 pixels inside the right edge, at mid-height, away from the text.
        const QColor got = img.pixelColor(rect.right() - 3, rect.center().y());
        // Rows 0 to 2 hold kinds 1 to 3, and row 3 holds kind 0.
        EXPECT_EQ(got, LogLineColors(row == 3 ? 0 : row + 1).Background) << "row " << row;
    }
    const QRect last = dlg.LvLog->visualItemRect(dlg.LvLog->item(4));
    EXPECT_EQ(img.pixelColor(last.right() - 3, last.center().y()),
              dlg.LvLog->palette().color(QPalette::Highlight));
    EXPECT_EQ(LogLineColors(3).Text, QColor(204, 0, 0));
    // A kind outside the ones used above still gets a white background.
    EXPECT_EQ(LogLineColors(7).Background, QColor(Qt::white));
}

TEST_F(DownloadDlg, AutoCloseAfterSavingWithoutModality)
{
    TZivDownloadDlg dlg;
    Prepare(dlg, true);
    QElapsedTimer elapsed;
    elapsed.start();
    dlg.show();
    // The reporting program's own wait: until the dialog has a modal result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ModalResult() != 0; }, 5000));
    // 200 ms to start, 100 ms before the library is released, 200 ms to close.
    EXPECT_GE(elapsed.elapsed(), 450);
    EXPECT_EQ(dlg.ModalResult(), ZivModalCancel);
    EXPECT_FALSE(dlg.isVisible());
    // The file name is the script's date 05/03/2009 written as yymmdd.
    ASSERT_EQ(dlg.SavedFiles(), std::vector<std::string>{dir.str() + "/090305.ziv"});
    EXPECT_EQ(dlg.ResultText(), "Counting data saved in " + dir.str() + "/090305.ziv");
    EXPECT_EQ(dlg.Vm4Buffer().Records[0].Counts[3], 6);
    EXPECT_FALSE(dlg.Readout().LibraryBound());
    EXPECT_EQ(dlg.size(), QSize(245, 62)); // the log stays hidden
    EXPECT_EQ(LogTexts(dlg), (std::vector<std::string>{"COM4 opened successfully", "R<CR>", "A;1;2<CR>",
                                                       "COM4 closed", "ZIV interrogation finished",
                                                       "Counting data saved in " + dir.str() + "/090305.ziv"}));
}

TEST_F(DownloadDlg, AutoCloseShownModally)
{
    TZivDownloadDlg dlg;
    Prepare(dlg, true);
    // The guard ends exec() with 99 after 5 s. A dialog that never closes then fails the check
    // instead of blocking the test run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] { dlg.done(99); });
    guard.start(5000);
    EXPECT_EQ(dlg.exec(), ZivModalCancel);
    EXPECT_EQ(dlg.ResultText(), "Counting data saved in " + dir.str() + "/090305.ziv");
}

TEST_F(DownloadDlg, WithoutAutoCloseTheLogShowsAndTheUserCloses)
{
    // In this script no data arrive, which the log reports as "<No data>" and "Timeout". Nothing
    // is saved.
    testutil::writeFile(dir.file("script.txt"), "open 0\nreceived 4 0\nclose 0\nresult 2\n");
    TZivDownloadDlg dlg;
    Prepare(dlg, false);
    dlg.show();
    // Without auto-close, the end of reading shows the Close button rather than setting a modal
    // result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.BtnClose->isVisible(); }, 5000));
    // Showing the log enlarges the dialog from 245 by 62 to 376 by 216.
    EXPECT_EQ(dlg.size(), QSize(376, 216));
    EXPECT_EQ(dlg.ResultText(), "QOR does not respond");
    EXPECT_EQ(LogTexts(dlg), (std::vector<std::string>{"COM4 opened successfully", "<No data>", "Timeout",
                                                       "COM4 closed", "QOR does not respond"}));
    EXPECT_TRUE(dlg.SavedFiles().empty());
    EXPECT_FALSE(fs::exists(dir.file("090305.ziv")));
    // Nothing closes it but the user.
    QTest::qWait(500);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.ModalResult(), 0);
    if (const char* png = std::getenv("ZIV_GRAB_READOUT_DIALOG")) // for a person to look at
        dlg.grab().save(QString::fromLocal8Bit(png));
    dlg.BtnClose->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.ModalResult(), ZivModalCancel);
}

// A missing library sets only the result text, but the dialog must still end: a caller
// waits for it.
TEST_F(DownloadDlg, EndsAlsoWhenTheLibraryIsMissing)
{
    setenv("ZIV_LIB_VM4INTR", dir.file("absent.so").c_str(), 1);
    // Both endings are checked, with a new dialog for each.
    for (bool autoClose : {true, false}) {
        SCOPED_TRACE(autoClose ? "auto-close" : "Close button");
        TZivDownloadDlg dlg;
        Prepare(dlg, autoClose);
        dlg.show();
        // The wait stops at whichever ending the mode uses: a modal result for auto-close, or a
        // visible Close button otherwise.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ModalResult() != 0 || dlg.BtnClose->isVisible(); }, 5000));
        EXPECT_EQ(dlg.ModalResult(), autoClose ? ZivModalCancel : 0);
        EXPECT_EQ(dlg.ResultText(), "Failed to load ZIVINTR.DLL: The specified module could not be found. (" +
                                        dir.file("absent.so") +
                                        ": cannot open shared object file: No such file or directory)");
        // With no log lines and a height of 62, the log stayed hidden; only the result text tells
        // of the failure.
        EXPECT_EQ(dlg.LvLog->count(), 0);
        EXPECT_EQ(dlg.height(), 62);
    }
}

// A dialog whose start comes while another dialog reads waits for it, then reads and ends.
TEST_F(DownloadDlg, SecondDialogReadsAfterTheFirst)
{
    TZivDownloadDlg first, second;
    Prepare(first, true);
    Prepare(second, true);
    // The second dialog's only start then comes from the hook below, which runs while the first
    // dialog reads.
    second.TmrStartStop->stop();
    bool triedDuringFirst = false;
    first.Readout().OnProcessMessages = [&] {
        second.Run(); // as if its timer fired while the first pumps messages
        triedDuringFirst = true;
        // A refused start re-arms the second dialog's own timer, so it tries again later without
        // logging anything.
        EXPECT_TRUE(second.TmrStartStop->isActive());
        EXPECT_EQ(second.LvLog->count(), 0);
    };
    first.show();
    second.show();
    // Both dialogs must reach a modal result, which shows the second one finished after waiting
    // for the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.ModalResult() != 0 && second.ModalResult() != 0; }, 5000));
    EXPECT_TRUE(triedDuringFirst);
    EXPECT_EQ(first.ResultText(), "Counting data saved in " + dir.str() + "/090305.ziv");
    EXPECT_EQ(second.ResultText(), "Counting data saved in " + dir.str() + "/090305.ziv");
    // The second dialog's log begins with its own port opening, so it did read once the first had
    // finished.
    EXPECT_EQ(second.LvLog->item(0)->text().toStdString(), "COM4 opened successfully");
}
