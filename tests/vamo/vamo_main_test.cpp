// The monitor window, offscreen: enabling rules, the device file it writes, detection
// through the stand-in detector, and live runs against the concentrator simulator on a
// pseudo-terminal (counts, passages, LEDs, errors, closing).
#include "Comserv.h"
#include "inifile.h"
#include "qtapp.h"
#include "testutil.h"
#include "vamo_main.h"
#include "vm4sim.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

class VamoWindow : public ::testing::Test {
protected:
    VamoWindow()
    {
        testutil::EnsureQApplication();
        std::filesystem::create_directories(ports_);
        SetProgramFolderForTesting(dir_.str());
    }
    ~VamoWindow() override
    {
        form_.reset();
        sim_.Stop();
        SetProgramFolderForTesting(GetProgramFolder());
    }
    // The window, made after the ports it should list exist.
    TVamoMain& Form()
    {
        if (!form_) {
            form_ = std::make_unique<TVamoMain>();
            form_->ShowError = [this](const QString& text) { errors_.push_back(text); };
            form_->show();
        }
        return *form_;
    }
    // A choice in the port list as the user makes it.
    void ChoosePort(const QString& port)
    {
        QComboBox* cb = Form().CbCport;
        const int i = cb->findText(port);
        ASSERT_GE(i, 0) << port.toStdString();
        cb->setCurrentIndex(i);
        emit cb->activated(i);
    }
    void ChooseType(int i)
    {
        Form().CbCtype->setCurrentIndex(i);
        emit Form().CbCtype->activated(i);
    }
    QTreeWidgetItem* Row(int i) { return Form().LvChannels->topLevelItem(i); }
    QString Cell(int row, int column)
    {
        QTreeWidgetItem* item = Row(row);
        return item ? item->text(column) : QString();
    }
    // Colour at the centre of a cell of the channel list, as drawn.
    QColor CellCentre(int row, int column)
    {
        QTreeWidget* lv = Form().LvChannels;
        const QRect r = lv->visualItemRect(Row(row));
        const QHeaderView* h = lv->header();
        const QPoint centre(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, r.center().y());
        const QImage shot = lv->viewport()->grab().toImage();
        return shot.pixelColor(centre * shot.devicePixelRatio());
    }
    static bool IsRed(const QColor& c) { return c.red() > 150 && c.green() < 110 && c.blue() < 110; }
    static bool IsGreen(const QColor& c) { return c.green() > 120 && c.red() < 110 && c.blue() < 110; }

    testutil::TempDir dir_;
    testutil::ChangeDir cd_{dir_.path()}; // debug.txt lands here
    std::string ports_ = dir_.file("ports");
    testutil::ScopedEnv portMap_{"ZIV_PORT_MAP", ports_};
    testutil::ScopedEnv detectorScript_{"ZIV_DETECTOR_SCRIPT", dir_.file("detector.txt")};
    testutil::ScopedEnv detectorRecord_{"ZIV_DETECTOR_RECORD", dir_.file("record.txt")};
    TVm4Simulator sim_;
    std::unique_ptr<TVamoMain> form_;
    std::vector<QString> errors_;
};

TEST_F(VamoWindow, CaptionsAndComponents)
{
    TVamoMain& f = Form();
    EXPECT_EQ(f.objectName(), "VamoMain");
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Moniteur du Concentrateur de Comptage"));
    EXPECT_EQ(f.AcStart->text(), QString::fromUtf8("Démarrer"));
    EXPECT_EQ(f.AcStop->toolTip(), QString::fromUtf8("Arrêter de comptage"));
    EXPECT_EQ(f.BtnDetect->text(), QString::fromUtf8("Découvrir le concentrateur"));
    EXPECT_EQ(f.LvChannels->headerItem()->text(ColRawCount), QString::fromUtf8("Ñompteur cru"));
    EXPECT_EQ(f.LvChannels->columnWidth(ColChannel), 70);
    EXPECT_EQ(f.LvChannels->columnWidth(ColName), 150);
    EXPECT_EQ(f.LvChannels->columnWidth(ColState), f.LvChannels->header()->defaultSectionSize());
    EXPECT_EQ(f.LvChannels->columnWidth(ColRawCount), 100);
    EXPECT_EQ(f.LvChannels->columnWidth(ColPassages), 80);
    EXPECT_EQ(f.ImgOdoDigits.size(), QSize(110, 16));
    EXPECT_EQ(f.LedGreen.size(), QSize(13, 13));
    EXPECT_EQ(f.TmrMain->interval(), 200);
    EXPECT_FALSE(f.TmrMain->isActive());
    QStringList types;
    for (int i = 0; i < f.CbCtype->count(); ++i)
        types << f.CbCtype->itemText(i);
    EXPECT_EQ(types, QStringList({"QBOX", "VM4", "ZIV", "ZIV8", "ZIV16", "ORBIT32"}));
    EXPECT_EQ(f.CbCtype->currentIndex(), -1);
    EXPECT_EQ(f.CbCport->currentIndex(), -1);
    EXPECT_EQ(f.DeviceFile, dir_.file("vamo_device.ini"));
}

// At the default size every caption of the window shows whole, also with a larger font than
// this machine's. The pictures of the window land in the build folder
// (vamo_window_default<points>.png) for a person to look at.
TEST_F(VamoWindow, DefaultSizeShowsWholeCaptions)
{
    const QFont normal = QApplication::font();
    for (const int points : {0, 11, 13}) {
        SCOPED_TRACE(points);
        QFont font = normal;
        if (points > 0)
            font.setPointSize(points);
        QApplication::setFont(font);
        form_.reset();
        TVamoMain& f = Form();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_GE(f.width(), 490);
        EXPECT_EQ(f.height(), 500);
        const QPushButton* b = f.BtnDetect;
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text()));
        EXPECT_LE(b->geometry().right(), b->parentWidget()->width());
        EXPECT_GE(f.LabCport->width(), f.LabCport->sizeHint().width());
        EXPECT_GE(f.LabCtype->width(), f.LabCtype->sizeHint().width());
        // Shrunk as far as it goes, the window still shows them whole.
        f.resize(f.minimumSize());
        QApplication::processEvents();
        EXPECT_GE(b->width(), b->sizeHint().width());
        f.resize(f.minimumSize().width(), 500);
        QApplication::processEvents();
        const std::string png = std::string(ZIV_BINARY_DIR) + "/vamo_window_default" + std::to_string(points) + ".png";
        EXPECT_TRUE(f.grab().save(QString::fromStdString(png)));
    }
    form_.reset();
    QApplication::setFont(normal);
}

// At the default size the five columns show whole, the passages included, also with the
// 32 rows of an ORBIT32 and their vertical scroll bar: nobody has to scroll sideways to see
// the counts.
TEST_F(VamoWindow, DefaultSizeShowsEveryColumnWhole)
{
    TVamoMain& f = Form();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (int i = 0; i < 32; ++i)
        new QTreeWidgetItem(f.LvChannels, {QString::number(i + 1), "Porte", "0", "0", "0"});
    ASSERT_TRUE(WaitFor([&] { return f.LvChannels->verticalScrollBar()->isVisible(); }));
    const QHeaderView* h = f.LvChannels->header();
    EXPECT_LE(h->sectionPosition(ColPassages) + h->sectionSize(ColPassages), f.LvChannels->viewport()->width());
    EXPECT_EQ(f.LvChannels->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.height(), 500);
}

TEST_F(VamoWindow, StartNeedsAPortAndAType)
{
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM2"));
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM7"));
    TVamoMain& f = Form();
    ASSERT_EQ(f.CbCport->count(), 2);

    const struct {
        int Port, Type;
        bool Start;
        int Channels;
        const char* TypeName;
    } cases[] = {
        {-1, -1, false, 0, "VM4"}, {0, -1, false, 0, "VM4"},  {-1, 4, false, 16, "ZIV16"},
        {1, 0, true, 4, "QBOX"},   {1, 5, true, 32, "ORBIT32"}, {0, 2, true, 8, "ZIV"},
    };
    for (const auto& c : cases) {
        f.CbCport->setCurrentIndex(c.Port);
        f.CbCtype->setCurrentIndex(c.Type);
        f.UpdateActions();
        EXPECT_EQ(f.AcStart->isEnabled(), c.Start) << c.Port << "," << c.Type;
        EXPECT_EQ(f.ChannelsForType(), c.Channels);
        EXPECT_EQ(f.TypeName(), c.TypeName);
        EXPECT_EQ(f.SelectedPort(), c.Port < 0 ? "" : c.Port == 0 ? "COM2" : "COM7");
        EXPECT_FALSE(f.AcStop->isEnabled());
        EXPECT_FALSE(f.AcResetDev->isEnabled());
        EXPECT_FALSE(f.AcResetCnt->isEnabled());
        EXPECT_TRUE(f.AcDetect->isEnabled());
        EXPECT_TRUE(f.BtnDetect->isEnabled());
        EXPECT_EQ(f.LedState, 0);
    }

    // Choosing a port chooses "VM4".
    f.CbCtype->setCurrentIndex(-1);
    f.CbCport->setCurrentIndex(-1);
    f.UpdateActions();
    ChoosePort("COM7");
    EXPECT_EQ(f.CbCtype->currentText(), "VM4");
    EXPECT_TRUE(f.AcStart->isEnabled());
    // Taking the type away again disables the start.
    f.CbCtype->setCurrentIndex(-1);
    emit f.CbCtype->activated(-1);
    EXPECT_FALSE(f.AcStart->isEnabled());
}

TEST_F(VamoWindow, DeviceFileHoldsOneDevice)
{
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM5"));
    const std::string file = dir_.file("vamo_device.ini");
    testutil::writeFile(file, "[CountingDevices]\r\nNumDevices=3\r\n[Device0]\r\n"
                              "[device1]\r\nSerialPort=COM1\r\n[Device2]\r\nSerialPort=COM2\r\n"
                              "[Device3]\r\nSerialPort=COM3\r\n[Notes]\r\nkept=yes\r\n");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    ChooseType(4); // ZIV16
    f.WriteDeviceIni(file);
    EXPECT_TRUE(errors_.empty());

    TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("CountingDevices", "NumDevices", -1), 1);
    EXPECT_FALSE(ini.SectionExists("Device1"));
    EXPECT_FALSE(ini.SectionExists("Device2"));
    EXPECT_TRUE(ini.SectionExists("Device3")) << "only the sections below the old count go";
    EXPECT_EQ(ini.ReadString("Notes", "kept", ""), "yes");

    const std::vector<std::string> keys = ini.ReadSection("Device0");
    ASSERT_EQ(keys.size(), 5u + 64u * 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 10),
              (std::vector<std::string>{"SourceType", "LoopTime", "DeviceView", "SerialPort", "ZivSubType",
                                        "00_Enabled", "00_Name", "00_Enters", "00_Type", "00_Divide2"}));
    EXPECT_EQ(ini.ReadString("Device0", "SourceType", ""), "ZIV");
    EXPECT_EQ(ini.ReadString("Device0", "LoopTime", ""), "500");
    EXPECT_EQ(ini.ReadString("Device0", "SerialPort", ""), "COM5");
    EXPECT_EQ(ini.ReadString("Device0", "ZivSubType", ""), "ZIV16");
    for (int i = 0; i < 64; ++i) {
        char p[8];
        std::snprintf(p, sizeof p, "%02d_", i);
        const std::string prefix = p;
        SCOPED_TRACE(prefix);
        EXPECT_EQ(ini.ReadString("Device0", prefix + "Enabled", ""), i < 16 ? "1" : "0");
        EXPECT_EQ(ini.ReadString("Device0", prefix + "Name", ""), "Porte " + std::to_string(i / 2));
        EXPECT_EQ(ini.ReadString("Device0", prefix + "Enters", ""), i % 2 == 0 ? "1" : "0");
        EXPECT_EQ(ini.ReadString("Device0", prefix + "Type", ""), "D");
        EXPECT_EQ(ini.ReadString("Device0", prefix + "Divide2", ""), "0");
    }

    // No type chosen: "VM4" and no channel.
    f.CbCtype->setCurrentIndex(-1);
    f.WriteDeviceIni(file);
    EXPECT_EQ(ini.ReadString("Device0", "ZivSubType", ""), "VM4");
    EXPECT_EQ(ini.ReadString("Device0", "00_Enabled", ""), "0");
}

// The device file left by older runs and edited by hand: only the sections Device1 to
// Device(n - 1) go, every spelling and every copy of them; every other line stays as it was,
// and Device0 takes its keys where a Windows profile write puts them.
TEST_F(VamoWindow, DeviceFileKeepsEveryOtherLineByteForByte)
{
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM5"));
    const std::string file = dir_.file("vamo_device.ini");
    testutil::writeFile(file, "; vamo devices\r\n"
                              "[CountingDevices]\r\n"
                              "numdevices = 4\n"
                              "[Device0]\r\n"
                              "; first device\r\n"
                              "SerialPort=COM9\r\n"
                              "\r\n"
                              "[device1]\r\n"
                              "SerialPort=COM1\r\n"
                              "[ Device2 ]\n"
                              "SerialPort=COM2\r\n"
                              "[Notes]\r\n"
                              "kept=yes\r\n"
                              "[DEVICE1]\r\n"
                              "SerialPort=COM11\r\n"
                              "[Device02]\r\n"
                              "x=1\r\n"
                              "[Device4]\r\n"
                              "y=2\r\n"
                              "[Device3] old\r\n"
                              "z=3\r\n"
                              "[Device-1]\r\n"
                              "w=4\r\n"
                              "[device0]\r\n"
                              "stale=1\r\n");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    ChooseType(2); // ZIV: 8 channels
    f.WriteDeviceIni(file);
    EXPECT_TRUE(errors_.empty());

    // Device0's keys in the order they are written: those already there keep their place, and
    // a changed line its own line end.
    std::string device0 = "SourceType=ZIV\r\nLoopTime=500\r\nDeviceView=1\r\nZivSubType=ZIV\r\n";
    for (int i = 0; i < 64; ++i) {
        char p[8];
        std::snprintf(p, sizeof p, "%02d_", i);
        device0 += std::string(p) + "Enabled=" + (i < 8 ? "1" : "0") + "\r\n";
        device0 += std::string(p) + "Name=Porte " + std::to_string(i / 2) + "\r\n";
        device0 += std::string(p) + "Enters=" + (i % 2 == 0 ? "1" : "0") + "\r\n";
        device0 += std::string(p) + "Type=D\r\n";
        device0 += std::string(p) + "Divide2=0\r\n";
    }
    EXPECT_EQ(testutil::readFile(file), "; vamo devices\r\n"
                                        "[CountingDevices]\r\n"
                                        "numdevices=1\n"
                                        "[Device0]\r\n"
                                        "; first device\r\n"
                                        "SerialPort=COM5\r\n"
                                        + device0 +
                                        "\r\n"
                                        "[Notes]\r\n"
                                        "kept=yes\r\n"
                                        "[Device02]\r\n"
                                        "x=1\r\n"
                                        "[Device4]\r\n"
                                        "y=2\r\n"
                                        "[Device-1]\r\n"
                                        "w=4\r\n"
                                        "[device0]\r\n"
                                        "stale=1\r\n");
}

TEST_F(VamoWindow, UnwritableDeviceFileShowsTheErrorAndLeavesNoSource)
{
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM5"));
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directory(dir_.file("vamo_device.ini"));
    TVamoMain& f = Form();
    ChoosePort("COM5");
    f.AcStart->trigger();

    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(errors_[0].startsWith(QString::fromStdString("Error writing data to " + dir_.file("vamo_device.ini") + " : ")))
        << errors_[0].toStdString();
    EXPECT_NE(testutil::readFile(dir_.file("debug.txt")).find("Error writing data to"), std::string::npos);
    EXPECT_EQ(f.CountingTable->SourceCount(), 0);
    EXPECT_TRUE(f.CountingTable->Running);
    EXPECT_TRUE(f.AcStop->isEnabled());

    // Timer ticks and both resets find no source and do nothing.
    QTest::qWait(450);
    f.TmrMainTimer();
    f.AcResetDev->trigger();
    f.AcResetCnt->trigger();
    EXPECT_EQ(f.LvChannels->topLevelItemCount(), 0);
    EXPECT_EQ(f.LedState, 1);

    f.AcStop->trigger();
    EXPECT_FALSE(f.TmrMain->isActive());
    EXPECT_TRUE(f.AcStart->isEnabled());
}

TEST_F(VamoWindow, PortThatFailsToOpenTurnsTheLedRed)
{
    // /dev/null is no serial line.
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM9"));
    TVamoMain& f = Form();
    ChoosePort("COM9");
    f.AcStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return f.LvChannels->topLevelItemCount() == 4; }));
    EXPECT_TRUE(WaitFor([&] { return f.LedState == 2; }));
    EXPECT_TRUE(f.StatusText().startsWith("COM9: Failed to open. ")) << f.StatusText().toStdString();
    EXPECT_EQ(Cell(0, ColRawCount), "-1");
    f.AcStop->trigger();
    EXPECT_EQ(f.LedState, 0);
}

// A source whose start fails once its line is open, as when its polling thread cannot be made.
class TThreadlessSource : public TZivSource {
public:
    void Start() override
    {
        TZivSource::Start();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "polling thread not made");
    }
};

TEST_F(VamoWindow, FailedStartLeavesTheWindowStoppedAndSaysWhy)
{
    sim_.SetCounter(1, 3, 4);
    sim_.Start("COM5");
    TVamoMain& f = Form();
    f.CountingTable->MakeSource = [] { return std::make_unique<TThreadlessSource>(); };
    ChoosePort("COM5");
    f.AcStart->trigger();

    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(errors_[0].contains("polling thread not made")) << errors_[0].toStdString();
    EXPECT_NE(testutil::readFile(dir_.file("debug.txt")).find("polling thread not made"), std::string::npos);
    EXPECT_FALSE(f.CountingTable->Running);
    EXPECT_FALSE(f.TmrMain->isActive());
    EXPECT_TRUE(f.AcStart->isEnabled());
    EXPECT_FALSE(f.AcStart->isChecked());
    EXPECT_FALSE(f.AcStop->isEnabled());
    EXPECT_FALSE(f.AcResetDev->isEnabled());
    EXPECT_FALSE(f.AcResetCnt->isEnabled());
    EXPECT_TRUE(f.AcDetect->isEnabled());
    EXPECT_TRUE(f.CbCport->isEnabled());
    EXPECT_TRUE(f.CbCtype->isEnabled());
    EXPECT_EQ(f.LedState, 0);
    auto* source = dynamic_cast<TZivSource*>(f.CountingTable->Source(0));
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->IsRunning());
    EXPECT_EQ(source->Handle, nullptr) << "the line it opened is closed again";
    QTest::qWait(300); // a frame written just before may still be on the line
    const auto frames = sim_.Received().size();
    QTest::qWait(700);
    EXPECT_EQ(sim_.Received().size(), frames) << "nothing polls after the failed start";

    // Once the source can start, the same window runs.
    f.CountingTable->MakeSource = nullptr;
    f.AcStart->trigger();
    EXPECT_TRUE(f.CountingTable->Running);
    EXPECT_TRUE(f.AcStop->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "3"; }));
    f.AcStop->trigger();
    EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(VamoWindow, DetectionChoosesThePortAndVm4)
{
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM3"));
    std::filesystem::create_symlink("/dev/null", dir_.file("ports/COM4"));
    std::filesystem::create_symlink(std::string(ZIV_BINARY_DIR) + "/sim/ctr_detector", dir_.file("ctr_detector"));
    TVamoMain& f = Form();

    testutil::writeFile(dir_.file("detector.txt"), "port=COM4\n");
    f.BtnDetect->click();
    EXPECT_EQ(f.CbCport->currentText(), "COM4");
    EXPECT_EQ(f.CbCtype->currentText(), "VM4");
    EXPECT_EQ(f.StatusText(), "counting concentrator detected at COM4");
    EXPECT_TRUE(f.AcStart->isEnabled());

    // Nothing found: no port chosen; the chosen port was handed to the detector.
    testutil::writeFile(dir_.file("detector.txt"), "exit=1\n");
    f.AcDetect->trigger();
    EXPECT_EQ(f.CbCport->currentIndex(), -1);
    EXPECT_EQ(f.StatusText(), "counting concentrator not found");
    EXPECT_FALSE(f.AcStart->isEnabled());
    EXPECT_EQ(testutil::readFile(dir_.file("record.txt")), "mmf_ctrd\nmmf_ctrd\tCOM4\n");

    // A port outside the list chooses nothing.
    testutil::writeFile(dir_.file("detector.txt"), "port=COM12\n");
    f.AcDetect->trigger();
    EXPECT_EQ(f.CbCport->currentIndex(), -1);
    EXPECT_EQ(f.StatusText(), "counting concentrator detected at COM12");
}

// A run as a person sees it: rows appear, counts and passages move, alarms and a lost
// line turn LEDs red; a picture of the window goes into the build folder.
TEST_F(VamoWindow, LiveRunAgainstTheSimulator)
{
    sim_.SetCounter(1, 10, 5);
    sim_.SetCounter(2, 7, 0);
    sim_.Start("COM5");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    f.AcStart->trigger();
    EXPECT_TRUE(f.TmrMain->isActive());
    EXPECT_FALSE(f.AcStart->isEnabled());
    EXPECT_TRUE(f.AcStop->isEnabled());
    EXPECT_TRUE(f.AcResetDev->isEnabled());
    EXPECT_FALSE(f.CbCport->isEnabled());
    EXPECT_FALSE(f.BtnDetect->isEnabled());

    ASSERT_TRUE(WaitFor([&] { return Cell(3, ColRawCount) == "0" && Cell(0, ColRawCount) == "10"; }));
    const struct {
        const char* Caption;
        const char* Name;
        const char* Raw;
    } rows[] = {{"1", "Porte 0 (enters)", "10"}, {"2", "Porte 0 (exits)", "5"},
                {"3", "Porte 1 (enters)", "7"},  {"4", "Porte 1 (exits)", "0"}};
    ASSERT_EQ(f.LvChannels->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Cell(i, ColChannel), rows[i].Caption);
        EXPECT_EQ(Cell(i, ColName), rows[i].Name);
        EXPECT_EQ(Cell(i, ColState), "0");
        EXPECT_EQ(Cell(i, ColRawCount), rows[i].Raw);
        EXPECT_EQ(Cell(i, ColPassages), "0") << "the first count only sets the base";
    }
    EXPECT_EQ(f.LedState, 1);
    EXPECT_EQ(f.StatusText(), "");
    EXPECT_TRUE(IsGreen(CellCentre(1, ColState)));

    // Passages: growth slower than two a second counts.
    QTest::qWait(1200);
    sim_.SetCounter(1, 12, 6);
    EXPECT_TRUE(WaitFor([&] { return Cell(0, ColPassages) == "2" && Cell(1, ColPassages) == "1"; }))
        << Cell(0, ColPassages).toStdString() << " " << Cell(1, ColPassages).toStdString();
    EXPECT_EQ(Cell(0, ColRawCount), "12");

    // Growth far above two a second is refused and logged.
    sim_.SetCounter(2, 500, 0);
    ASSERT_TRUE(WaitFor([&] { return Cell(2, ColRawCount) == "500"; }));
    QTest::qWait(300);
    EXPECT_EQ(Cell(2, ColPassages), "0");
    EXPECT_NE(testutil::readFile(dir_.file("debug.txt")).find("cnt rate exceeded: channel 2"), std::string::npos);

    // An alarm on channel 2 (Index 1) turns its state LED red.
    sim_.SetAlarms("0100");
    ASSERT_TRUE(WaitFor([&] { return Cell(1, ColState) == "1"; }));
    EXPECT_EQ(Cell(0, ColState), "0");
    EXPECT_TRUE(IsRed(CellCentre(1, ColState))) << CellCentre(1, ColState).name().toStdString();
    EXPECT_TRUE(IsGreen(CellCentre(0, ColState))) << CellCentre(0, ColState).name().toStdString();

    const std::string png = std::string(ZIV_BINARY_DIR) + "/vamo_window.png";
    EXPECT_TRUE(f.grab().save(QString::fromStdString(png)));

    // The device reset empties the concentrator's counters and the passages start again.
    f.AcResetDev->trigger();
    EXPECT_TRUE(WaitFor([&] { return sim_.ResetCount() == 1 && Cell(0, ColRawCount) == "0"; }));
    EXPECT_EQ(Cell(0, ColPassages), "0");

    // The line goes dead: the failure shows in the status bar with the red LED, as one
    // sentence with its reason, whole in the panel's tool tip, and stays red while the line
    // stays dead (the failing alarm requests do not clear it).
    sim_.AddFault(TVm4Fault(TVm4Fault::HangUp));
    const QString dead = "Write error: The request could not be performed because of an I/O device error.";
    EXPECT_TRUE(WaitFor([&] { return f.LedState == 2 && f.StatusText() == dead; }, 8000)) << f.StatusText().toStdString();
    EXPECT_EQ(f.SbMainText->toolTip(), dead);
    for (int tick = 0; tick < 10; ++tick) {
        QTest::qWait(100);
        EXPECT_EQ(f.LedState, 2) << tick;
        EXPECT_EQ(f.StatusText(), dead) << tick;
    }
    const std::string failed = std::string(ZIV_BINARY_DIR) + "/vamo_window_error.png";
    EXPECT_TRUE(f.grab().save(QString::fromStdString(failed)));

    // Stop: the rows keep their values, the choices come back.
    f.AcStop->trigger();
    EXPECT_FALSE(f.TmrMain->isActive());
    EXPECT_EQ(f.LedState, 0);
    EXPECT_EQ(f.LvChannels->topLevelItemCount(), 4);
    EXPECT_TRUE(f.AcStart->isEnabled());
    EXPECT_TRUE(f.CbCport->isEnabled());
}

// Resetting the passages leaves the concentrator alone; Stop ends the polling and keeps the
// rows; a new start empties the list and begins with new totals.
TEST_F(VamoWindow, ResetPassagesStopAndStartAgain)
{
    sim_.SetCounter(1, 3, 4);
    sim_.Start("COM5");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    f.AcStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "3" && Cell(1, ColRawCount) == "4"; }));
    QTest::qWait(1100);
    sim_.SetCounter(1, 5, 4);
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColPassages) == "2"; }));

    f.AcResetCnt->trigger();
    EXPECT_TRUE(WaitFor([&] { return Cell(0, ColPassages) == "0"; }));
    EXPECT_EQ(Cell(0, ColRawCount), "5");
    // After the reset the next record only sets the base; the one after it counts.
    sim_.SetCounter(1, 6, 4);
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "6"; }));
    QTest::qWait(600);
    sim_.SetCounter(1, 7, 4);
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "7"; }));
    QTest::qWait(300);
    EXPECT_EQ(Cell(0, ColPassages), "1");
    EXPECT_EQ(sim_.ResetCount(), 0) << "resetting the passages sends nothing to the concentrator";

    f.AcStop->trigger();
    QTest::qWait(300); // a frame written just before may still be on the line
    const auto frames = sim_.Received().size();
    QTest::qWait(600);
    EXPECT_EQ(sim_.Received().size(), frames) << "nothing polls after Stop";
    ASSERT_EQ(f.LvChannels->topLevelItemCount(), 4);
    EXPECT_EQ(Cell(0, ColRawCount), "7");
    EXPECT_EQ(Cell(0, ColPassages), "1");

    f.AcStart->trigger();
    EXPECT_EQ(f.LvChannels->topLevelItemCount(), 0) << "a start empties the list";
    ASSERT_TRUE(WaitFor([&] { return f.LvChannels->topLevelItemCount() == 4 && Cell(0, ColRawCount) == "7"; }));
    QTest::qWait(300);
    EXPECT_EQ(Cell(0, ColPassages), "0") << "new tables begin with the base only";
    f.AcStop->trigger();
}

// Refused requests show their error with the red LED; once requests succeed again the
// panel empties and the LED turns green.
TEST_F(VamoWindow, RefusedRequestsTurnTheLedRedUntilARequestSucceeds)
{
    sim_.SetCounter(1, 3, 4);
    sim_.Start("COM5");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    f.AcStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "3" && f.LedState == 1; }));

    const auto before = sim_.Received().size();
    for (int i = 0; i < 100; ++i)
        sim_.AddFault(TVm4Fault(TVm4Fault::Refuse, "01"));
    EXPECT_TRUE(WaitFor([&] { return f.LedState == 2 && !f.StatusText().isEmpty(); }));
    // Past the refusals, a full round of good answers and a tick.
    ASSERT_TRUE(WaitFor([&] { return sim_.Received().size() >= before + 110; }, 8000));
    QTest::qWait(300);
    EXPECT_EQ(f.LedState, 1);
    EXPECT_EQ(f.StatusText(), "");
    EXPECT_TRUE(f.AcStop->isEnabled());
    f.AcStop->trigger();
}

TEST_F(VamoWindow, ClosingStopsPolling)
{
    sim_.SetCounter(1, 3, 4);
    sim_.Start("COM5");
    TVamoMain& f = Form();
    ChoosePort("COM5");
    f.AcStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Cell(0, ColRawCount) == "3"; }));
    TZivSource* source = dynamic_cast<TZivSource*>(f.CountingTable->Source(0));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->IsRunning());

    f.close();
    EXPECT_FALSE(f.TmrMain->isActive());
    EXPECT_EQ(f.CountingTable->SourceCount(), 0);
    QTest::qWait(300); // a frame written just before may still be on the line
    const auto frames = sim_.Received().size();
    QTest::qWait(700);
    EXPECT_EQ(sim_.Received().size(), frames) << "nothing polls after the window closed";
}

} // namespace
