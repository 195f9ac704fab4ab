// Box configuration editor on screen (offscreen): layout per device type, the controls'
// effect on the configuration, the wiring menu and drag and drop, the page lent to a host
// and the height it asks for, and pictures of both previews.
#include "qtapp.h"
#include "zivtab.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TZivConfig Vm4FourDoors()
{
    TZivConfig c;
    c.SetDeviceType("VM4");
    for (int n = 1; n <= 4; ++n)
        c.Column(n) = {true, false, n, 0, ""};
    c.DoorsFromColumns();
    for (int n = 1; n <= 4; ++n)
        c.SetDoorName(n, "Door " + std::to_string(n));
    return c;
}

// A ZIV08 wired door n entries on stored channel n and exits on channel n + 4, for doors
// 1-3; door 4 counts entries only.
TZivConfig Ziv08ThreeAndAHalfDoors()
{
    TZivConfig c;
    c.SetDeviceType("ZIV08");
    for (int n = 1; n <= 8; ++n)
        c.Column(n) = {n != 8, n > 4, (n - 1) % 4 + 1, 0, ""};
    c.DoorsFromColumns();
    c.SetDoorType(2, 'C');
    return c;
}

class ZivConfigTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        tab = std::make_unique<TZivConfigTab>(
            nullptr, [] { return std::vector<std::string>{"com1", "com2", "usb0"}; });
    }
    void TearDown() override
    {
        tab.reset();
        QApplication::processEvents();
    }

    static bool Shown(const QWidget* w) { return !w->isHidden(); }

    // Sends a drag of Source over (and optionally dropped on) a commutation picture at Pos;
    // returns whether the picture allowed the drop there.
    static bool DragOver(QWidget* Target, const QMimeData* Data, QPoint Pos)
    {
        QDragEnterEvent enter(Pos, Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(Pos, Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &move);
        return move.isAccepted();
    }
    static void Drop(QWidget* Target, const QMimeData* Data, QPoint Pos)
    {
        DragOver(Target, Data, Pos);
        QDropEvent drop(QPointF(Pos), Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Target, &drop);
    }

    std::unique_ptr<TZivConfigTab> tab;
};

TEST_F(ZivConfigTabTest, Ziv01LayoutShowsEnabledDoorsLowestFirst)
{
    TZivConfig c;
    c.SetDoorEnabled(3, true);
    c.SetDoorExits(3, true);
    c.SetDoorType(3, 'C');
    c.SetDoorName(3, "Vitrine");
    c.SetPort("com2");
    c.ColumnsFromDoors();
    tab->SetConfig(c);

    EXPECT_EQ(tab->CbConcentrator->currentIndex(), 0);
    EXPECT_TRUE(Shown(tab->PnZiv));
    EXPECT_FALSE(Shown(tab->PnVm4));
    EXPECT_FALSE(Shown(tab->PnZiv8));
    const int tops[] = {284, 256, 228, 200};
    for (int n = 1; n <= 4; ++n) {
        const bool on = n == 1 || n == 3;
        EXPECT_EQ(tab->EdDoor[n - 1]->y(), tops[n - 1]) << n;
        EXPECT_EQ(Shown(tab->EdDoor[n - 1]), on) << n;
        EXPECT_EQ(Shown(tab->ImgPlug[n - 1][0]), on) << n;
        EXPECT_EQ(Shown(tab->ImgPlug[n - 1][1]), on) << n;
        EXPECT_EQ(Shown(tab->BtnType[n - 1]), on) << n;
        EXPECT_EQ(Shown(tab->BtnMode[n - 1]), on) << n;
        EXPECT_EQ(Shown(tab->ImgLed[n - 1][1]), n == 3) << n;
        EXPECT_EQ(Shown(tab->ImgLed[n - 1][0]), n != 3) << n;
    }
    for (int n = 5; n <= 8; ++n)
        EXPECT_FALSE(Shown(tab->EdDoor[n - 1])) << n;
    EXPECT_EQ(tab->EdDoor[2]->text(), QStringLiteral("Vitrine"));
    EXPECT_EQ(tab->BtnType[2]->icon().cacheKey(), tab->ImlTypes[1].cacheKey());
    EXPECT_EQ(tab->BtnType[0]->icon().cacheKey(), tab->ImlTypes[0].cacheKey());
    EXPECT_FALSE(Shown(tab->LabNoDoors));
    EXPECT_EQ(tab->LabNoDoors->text(), QStringLiteral("There are no doors/windows attached to the ZIV box"));
    EXPECT_EQ(tab->PgcZiv->tabText(0), QStringLiteral("ZIV box"));

    // Ports in upper case, the configuration's own selected.
    ASSERT_EQ(tab->CbPort->count(), 3);
    EXPECT_EQ(tab->CbPort->itemText(2), QStringLiteral("USB0"));
    EXPECT_EQ(tab->CbPort->currentText(), QStringLiteral("COM2"));
    // Default mode: channels 1-4 halved.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(tab->BtnMode[n - 1]->text(), QStringLiteral("1/2")) << n;
    for (int n = 5; n <= 8; ++n)
        EXPECT_EQ(tab->BtnZiv8Mode[n - 1]->text(), QStringLiteral("1/1")) << n;
}

TEST_F(ZivConfigTabTest, OtherTypesShowTheZiv01AndAPortMissingFromTheListStays)
{
    TZivConfig kxr;
    kxr.SetDeviceType("KXR");
    kxr.SetPort("COM9");
    tab->SetConfig(kxr);
    EXPECT_EQ(tab->CbConcentrator->currentIndex(), 0);
    EXPECT_TRUE(Shown(tab->PnZiv));
    EXPECT_EQ(tab->CbPort->currentIndex(), -1);
    EXPECT_EQ(tab->GetConfig().GetDeviceType(), "KXR");
    EXPECT_EQ(tab->GetConfig().GetPort(), "COM9");
}

TEST_F(ZivConfigTabTest, Ziv08AndVm4Layouts)
{
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    EXPECT_EQ(tab->CbConcentrator->currentIndex(), 2);
    EXPECT_TRUE(Shown(tab->PnZiv8));
    EXPECT_FALSE(Shown(tab->PnZiv));
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(tab->EdDoor[n - 1]->y(), 200 + 28 * (n - 1)) << n;
        EXPECT_EQ(Shown(tab->EdDoor[n - 1]), n <= 4) << n;
        EXPECT_EQ(Shown(tab->BtnZiv8Type[n - 1]), n <= 4) << n;
    }
    EXPECT_EQ(tab->BtnZiv8Type[1]->icon().cacheKey(), tab->ImlTypes[1].cacheKey());
    // The preview holds the display order: position 2 is stored channel 5, door 1 exits.
    const auto& shown = tab->Ziv8Preview->Columns();
    EXPECT_TRUE(shown[1].Import);
    EXPECT_TRUE(shown[1].Exits);
    EXPECT_EQ(shown[1].DoorRef, 1);
    EXPECT_FALSE(shown[7].Import); // position 8 is stored channel 8

    tab->SetConfig(Vm4FourDoors());
    EXPECT_EQ(tab->CbConcentrator->currentIndex(), 1);
    EXPECT_TRUE(Shown(tab->PnVm4));
    EXPECT_FALSE(Shown(tab->PnZiv8));
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(Shown(tab->EdDoor[n - 1]), n <= 4) << n;
    EXPECT_EQ(tab->EdDoor[3]->text(), QStringLiteral("Door 4"));
    EXPECT_EQ(tab->Vm4Preview->Columns()[3].DoorRef, 4);
}

TEST_F(ZivConfigTabTest, ControlsEditTheConfiguration)
{
    tab->SetConfig(TZivConfig{});
    tab->show();

    // Door 2's plug switches it on; door 1's switches it off.
    QTest::mouseClick(tab->BtnPlug[1], Qt::LeftButton);
    EXPECT_TRUE(Shown(tab->EdDoor[1]));
    EXPECT_TRUE(Shown(tab->ImgPlug[1][0]));
    QTest::mouseClick(tab->BtnLed[1], Qt::LeftButton);
    EXPECT_TRUE(Shown(tab->ImgLed[1][1]));
    EXPECT_FALSE(Shown(tab->ImgLed[1][0]));
    QTest::mouseClick(tab->BtnPlug[0], Qt::LeftButton);
    EXPECT_FALSE(Shown(tab->EdDoor[0]));
    EXPECT_FALSE(Shown(tab->LabNoDoors));

    // Door names typed are stored as Windows-1252.
    tab->EdDoor[1]->clear();
    QTest::keyClicks(tab->EdDoor[1], QStringLiteral("Entr"));
    for (const QString& t : {QStringLiteral("\u00e9"), QStringLiteral("e "), QStringLiteral("\u20ac")}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, t);
        QCoreApplication::sendEvent(tab->EdDoor[1], &key);
    }

    // The mode button of door 2 clears bits 13 and 17 of the default mode.
    QTest::mouseClick(tab->BtnMode[1], Qt::LeftButton);
    EXPECT_EQ(tab->BtnMode[1]->text(), QStringLiteral("1/1"));

    // Type menu: shop window for door 2.
    QTest::mouseClick(tab->BtnType[1], Qt::LeftButton);
    EXPECT_EQ(tab->MenuTypeButton(), tab->BtnType[1]);
    tab->MniTypeCorr->trigger();
    tab->PmColumnType->hide();
    EXPECT_EQ(tab->BtnType[1]->icon().cacheKey(), tab->ImlTypes[1].cacheKey());

    tab->CbPort->setCurrentIndex(2);
    emit tab->CbPort->activated(2);

    const TZivConfig out = tab->GetConfig();
    EXPECT_FALSE(out.GetDoorEnabled(1));
    EXPECT_TRUE(out.GetDoorEnabled(2));
    EXPECT_TRUE(out.GetDoorExits(2));
    EXPECT_EQ(out.GetDoorName(2), "Entr\xE9" "e \x80");
    EXPECT_EQ(out.GetDoorType(2), 'C');
    EXPECT_EQ(out.Mode, 61447u & ~(1u << 13));
    EXPECT_EQ(out.GetPort(), "USB0");

    // Switching every door off shows the label.
    QTest::mouseClick(tab->BtnPlug[1], Qt::LeftButton);
    EXPECT_TRUE(Shown(tab->LabNoDoors));
}

TEST_F(ZivConfigTabTest, DeviceTypeChosenByTheUserOnlyRelaysTheEditor)
{
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    // Setting the list from SetConfig is not a choice of the user.
    EXPECT_FALSE(tab->Model().Edited());

    tab->CbConcentrator->setCurrentIndex(2);
    emit tab->CbConcentrator->activated(2);
    EXPECT_TRUE(Shown(tab->PnZiv8));
    TZivConfig out = tab->GetConfig();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(out.Column(n).Import, n != 8) << n;
        EXPECT_EQ(out.Column(n).Exits, n > 4) << n;
        EXPECT_EQ(out.Column(n).DoorRef, (n - 1) % 4 + 1) << n;
    }

    tab->CbConcentrator->setCurrentIndex(1);
    emit tab->CbConcentrator->activated(1);
    EXPECT_TRUE(Shown(tab->PnVm4));
    out = tab->GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "VM4");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(out.Column(n).DoorRef, n) << n;
        EXPECT_FALSE(out.Column(n).Exits) << n;
    }
}

TEST_F(ZivConfigTabTest, WiringMenuOfAChannel)
{
    tab->SetConfig(Vm4FourDoors());
    tab->show();
    QTest::mouseClick(tab->ImgCnl[2], Qt::RightButton);
    EXPECT_EQ(tab->MenuChannel(), tab->ImgCnl[2]);
    EXPECT_TRUE(tab->PmCommut->isVisible());
    for (int d = 1; d <= 8; ++d)
        EXPECT_EQ(tab->MniD[d - 1][0]->isVisible(), d <= 4) << d;
    tab->MniD[1][1]->trigger(); // "Door#2 Exits"
    tab->PmCommut->hide();
    EXPECT_EQ(tab->MniD[1][1]->text(), QStringLiteral("Door#2 Exits"));
    TZivConfig out = tab->GetConfig();
    EXPECT_EQ(out.Column(3).DoorRef, 2);
    EXPECT_TRUE(out.Column(3).Exits);
    EXPECT_FALSE(out.GetDoorEnabled(3));
    EXPECT_FALSE(Shown(tab->EdDoor[2]));
    EXPECT_FALSE(Shown(tab->BtnVm4Type[2]));
    EXPECT_EQ(tab->Vm4Preview->Columns()[2].DoorRef, 2);

    // Detach: door 1 had only channel 1.
    QTest::mouseClick(tab->ImgCnl[0], Qt::RightButton);
    tab->MniDetach->trigger();
    tab->PmCommut->hide();
    out = tab->GetConfig();
    EXPECT_FALSE(out.Column(1).Import);
    EXPECT_FALSE(out.GetDoorEnabled(1));
    EXPECT_FALSE(Shown(tab->EdDoor[0]));

    // On a ZIV08 channel the doors 5-8 are offered.
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    QTest::mouseClick(tab->ImgZiv8Cnl[7], Qt::RightButton);
    for (int d = 1; d <= 8; ++d)
        EXPECT_TRUE(tab->MniD[d - 1][1]->isVisible()) << d;
    tab->MniD[7][0]->trigger(); // position 8, stored channel 8 -> door 8 entries
    tab->PmCommut->hide();
    out = tab->GetConfig();
    EXPECT_TRUE(out.Column(8).Import);
    EXPECT_EQ(out.Column(8).DoorRef, 8);
    EXPECT_TRUE(Shown(tab->EdDoor[7]));
}

TEST_F(ZivConfigTabTest, DragAChannelOntoADoorRow)
{
    tab->SetConfig(Vm4FourDoors());
    tab->show();
    TChannelImage* cnl3 = tab->ImgCnl[2];
    EXPECT_EQ(cnl3->DragCursor, 12);
    EXPECT_FALSE(ZivDragCursor(12).isNull());

    tab->ImgCnlStartDrag(cnl3);
    const TDragLine start = tab->Vm4Preview->DragLine();
    EXPECT_EQ(start.FromX, 0);
    EXPECT_EQ(start.FromY, 70);

    std::unique_ptr<QMimeData> data(cnl3->MakeMimeData());
    EXPECT_FALSE(DragOver(tab->ImgCommut, data.get(), QPoint(190, 50)));
    EXPECT_TRUE(DragOver(tab->ImgCommut, data.get(), QPoint(180, 50)));
    // The line's end follows the mouse, in the preview's own coordinates.
    const QPoint inPreview = tab->Vm4Preview->mapFrom(tab->PnVm4, tab->ImgCommut->mapTo(tab->PnVm4, QPoint(180, 50)));
    EXPECT_EQ(tab->Vm4Preview->DragLine().ToX, inPreview.x());
    EXPECT_EQ(tab->Vm4Preview->DragLine().ToY, 50);

    Drop(tab->ImgCommut, data.get(), QPoint(190, 50));
    EXPECT_EQ(tab->GetConfig().Column(3).DoorRef, 3);
    Drop(tab->ImgCommut, data.get(), QPoint(180, 50));
    tab->ImgCnlEndDrag(cnl3);
    EXPECT_FALSE(tab->Vm4Preview->DragLine().Active());
    const TZivConfig out = tab->GetConfig();
    EXPECT_EQ(out.Column(3).DoorRef, 2);
    EXPECT_TRUE(out.Column(3).Exits);
    EXPECT_TRUE(out.Column(3).Import);

    // A ZIV08 plug is not wired on the VM4 picture, nor is a drag from elsewhere.
    std::unique_ptr<QMimeData> other(tab->ImgZiv8Cnl[0]->MakeMimeData());
    EXPECT_FALSE(DragOver(tab->ImgCommut, other.get(), QPoint(180, 22)));
    QMimeData forged;
    forged.setData("application/x-ziv-channel-image", "1:" + QByteArray::number(reinterpret_cast<quintptr>(cnl3)));
    EXPECT_FALSE(DragOver(tab->ImgCommut, &forged, QPoint(180, 22)));
    Drop(tab->ImgCommut, other.get(), QPoint(180, 22));
    EXPECT_FALSE(tab->GetConfig().Column(1).Exits);

    // ZIV08: position 2 (stored channel 5) onto door 6 exits.
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    std::unique_ptr<QMimeData> z(tab->ImgZiv8Cnl[1]->MakeMimeData());
    EXPECT_EQ(tab->ImgZiv8Cnl[1]->DragCursor, 14);
    EXPECT_TRUE(DragOver(tab->ImgCommutZiv8, z.get(), QPoint(185, 163)));
    Drop(tab->ImgCommutZiv8, z.get(), QPoint(185, 163));
    EXPECT_EQ(tab->GetConfig().Column(5).DoorRef, 6);
    EXPECT_TRUE(Shown(tab->EdDoor[5]));
}

TEST_F(ZivConfigTabTest, MouseDragOfAPlugDrawsAndClearsTheDragLine)
{
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    tab->show();
    TChannelImage* img = tab->ImgZiv8Cnl[2];
    TDragLine during;
    bool ended = false;
    const auto start = img->OnStartDrag;
    const auto end = img->OnEndDrag;
    img->OnStartDrag = [&](TChannelImage* i) {
        start(i);
        during = tab->Ziv8Preview->DragLine();
    };
    img->OnEndDrag = [&](TChannelImage* i) {
        end(i);
        ended = true;
    };
    QTest::mousePress(img, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 12), img->mapToGlobal(QPointF(40, 12)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(img, &move);
    // Position 3 is channel 2 of the picture row at Y 70.
    EXPECT_EQ(during.FromX, 0);
    EXPECT_EQ(during.FromY, 70);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(tab->Ziv8Preview->DragLine().Active());
    QTest::mouseRelease(img, Qt::LeftButton, Qt::NoModifier, QPoint(40, 12));
}

// A window that keeps the height requests its page control's pages send it.
class THostWindow : public QWidget {
public:
    std::vector<int> Heights;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == TTabHeightEvent::EventType) {
            auto* h = static_cast<TTabHeightEvent*>(e);
            EXPECT_EQ(h->LParam, 0);
            Heights.push_back(h->WParam);
            return true;
        }
        return QWidget::event(e);
    }
};

struct THost {
    THostWindow Window;
    QTabWidget* Pages;
    THost()
    {
        Window.resize(600, 400);
        Pages = new QTabWidget(&Window);
        Pages->setGeometry(10, 10, 560, 300);
        for (const char* t : {"General", "Files", "Outputs"})
            Pages->addTab(new QWidget, QString::fromLatin1(t));
    }
    // What the tab bar and frame take, measured on an ordinary page once laid out.
    int Around() const { return Pages->height() - Pages->widget(0)->height(); }
};

TEST_F(ZivConfigTabTest, PageLentToAHostAsksForTheHeightOfItsDevice)
{
    THost host;
    host.Window.show();
    QApplication::processEvents();
    const int around = host.Around();
    ASSERT_GT(around, 0);

    tab->LendPage(host.Pages, 2);
    EXPECT_EQ(host.Pages->indexOf(tab->TsZiv), 2);
    EXPECT_EQ(host.Pages->tabText(2), QStringLiteral("ZIV box"));
    EXPECT_EQ(tab->PgcZiv->count(), 0);

    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    tab->SetConfig(Vm4FourDoors());
    tab->SetConfig(TZivConfig{});
    QApplication::processEvents();
    EXPECT_EQ(host.Window.Heights, (std::vector<int>{440 + around, 330 + around, 330 + around}));

    // Choosing another type asks again.
    host.Window.Heights.clear();
    tab->CbConcentrator->setCurrentIndex(2);
    emit tab->CbConcentrator->activated(2);
    QApplication::processEvents();
    EXPECT_EQ(host.Window.Heights, (std::vector<int>{440 + around}));

    tab->ReturnPage();
    EXPECT_EQ(host.Pages->count(), 3);
    EXPECT_EQ(tab->PgcZiv->indexOf(tab->TsZiv), 0);
    EXPECT_EQ(tab->PgcZiv->tabText(0), QStringLiteral("ZIV box"));
}

TEST_F(ZivConfigTabTest, HostNotShownYetGetsTheSameHeight)
{
    int shownHeight = 0;
    {
        THost host;
        host.Window.show();
        QApplication::processEvents();
        shownHeight = 440 + host.Around();
    }
    THost host;
    TZivPageLoan loan(*tab, host.Pages, 2);
    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    QApplication::processEvents();
    EXPECT_EQ(host.Window.Heights, (std::vector<int>{shownHeight}));
}

TEST_F(ZivConfigTabTest, PageComesBackAfterAnError)
{
    THost host;
    try {
        TZivPageLoan loan(*tab, host.Pages, 2);
        EXPECT_EQ(host.Pages->indexOf(tab->TsZiv), 2);
        tab->SetConfig(Vm4FourDoors());
        throw std::runtime_error("host failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(host.Pages->count(), 3);
    EXPECT_EQ(host.Pages->indexOf(tab->TsZiv), -1);
    EXPECT_EQ(tab->PgcZiv->indexOf(tab->TsZiv), 0);
    // The page survives its host.
    EXPECT_EQ(tab->TsZiv->parentWidget()->parentWidget(), tab->PgcZiv);
}

TEST_F(ZivConfigTabTest, EditorFreedWhileItsPageIsLentTakesThePageBack)
{
    THost host;
    tab->LendPage(host.Pages, 2);
    QPointer<QWidget> page = tab->TsZiv;
    tab.reset();
    EXPECT_EQ(host.Pages->count(), 3);
    EXPECT_TRUE(page.isNull());
}

TEST_F(ZivConfigTabTest, HostFreedWithThePageLeavesAnEditorThatCanBeFreed)
{
    {
        THost host;
        tab->LendPage(host.Pages, 2);
        // Menus opened for controls of the page, which then go with the host.
        tab->SetConfig(Vm4FourDoors());
        tab->BtnTypeClick(tab->BtnVm4Type[0]);
        tab->PmColumnType->hide();
        tab->ImgCnlMouseUp(tab->ImgCnl[0], QPoint(0, 0));
        tab->PmCommut->hide();
    }
    tab->ReturnPage();
    tab->RequestHostHeight();
    // The page and its controls went with the host: the editor still takes a configuration
    // and hands it back, without touching controls that are gone.
    tab->SetConfig(Vm4FourDoors());
    tab->FillPorts();
    tab->UpdateVm4View();
    tab->UpdateZiv8View();
    tab->CbConcentratorClick();
    tab->MniDClick(tab->MniDetach);
    tab->MniTypeDoorClick(tab->MniTypeCorr);
    const TZivConfig out = tab->GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "VM4");
    EXPECT_EQ(out.GetDoorName(4), "Door 4");
    tab.reset();
}

TEST_F(ZivConfigTabTest, PageControlWithoutAParentWindowIsNotAsked)
{
    QTabWidget lonely;
    lonely.addTab(new QWidget, QStringLiteral("A"));
    tab->LendPage(&lonely, 1);
    tab->SetConfig(Vm4FourDoors()); // nothing to post to, and nothing breaks
    QApplication::processEvents();
    tab->ReturnPage();
    EXPECT_EQ(lonely.count(), 1);
}

// Pictures of both devices with their wiring, for a person to look at:
// <build>/zivtab_vm4.png, zivtab_ziv08.png, and the previews alone zivpreview_*.png.
TEST_F(ZivConfigTabTest, PreviewsDrawTheWiring)
{
    TZivConfig vm4 = Vm4FourDoors();
    vm4.Column(3) = {true, true, 2, 0, ""}; // channel 3 -> door 2 exits
    vm4.DoorsFromColumns();
    tab->SetConfig(vm4);
    tab->show();
    tab->ImgCnlStartDrag(tab->ImgCnl[3]);
    tab->Vm4Preview->MoveDragLine(45, 100);
    QApplication::processEvents();

    const QImage pv = tab->Vm4Preview->grab().toImage();
    EXPECT_EQ(pv.size(), QSize(50, 113));
    // Channel 1 leaves at (0, 15) in green; channel 3 at (0, 70) in red.
    EXPECT_EQ(QColor(pv.pixel(0, 15)), QColor(0, 128, 0));
    EXPECT_EQ(QColor(pv.pixel(0, 70)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(pv.pixel(49, 50)), QColor(255, 0, 0)); // door 2 exits row
    EXPECT_EQ(QColor(pv.pixel(49, 36)), QColor(0, 128, 0)); // door 2 entries row
    // The dotted drag line from channel 4 (0, 98) to (45, 100): some black, some not.
    int black = 0, other = 0;
    for (int x = 2; x < 44; ++x) {
        const QColor c = pv.pixel(x, 98 + (x * 2 + 22) / 45);
        (c == QColor(Qt::black) ? black : other)++;
    }
    EXPECT_GT(black, 5);
    EXPECT_GT(other, 5);
    pv.save(QStringLiteral(ZIV_BINARY_DIR "/zivpreview_vm4.png"));
    tab->TsZiv->grab().save(QStringLiteral(ZIV_BINARY_DIR "/zivtab_vm4.png"));
    tab->ImgCnlEndDrag(tab->ImgCnl[3]);

    tab->SetConfig(Ziv08ThreeAndAHalfDoors());
    QApplication::processEvents();
    const QImage pz = tab->Ziv8Preview->grab().toImage();
    EXPECT_EQ(pz.size(), QSize(50, 226));
    // Position 2 (stored channel 5, door 1 exits) leaves at (0, 42) in red; position 7
    // (stored channel 4, door 4 entries) at (0, 181) in green; position 8 is not wired.
    EXPECT_EQ(QColor(pz.pixel(0, 42)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(pz.pixel(0, 181)), QColor(0, 128, 0));
    EXPECT_NE(QColor(pz.pixel(0, 209)), QColor(255, 0, 0));
    EXPECT_NE(QColor(pz.pixel(0, 209)), QColor(0, 128, 0));
    pz.save(QStringLiteral(ZIV_BINARY_DIR "/zivpreview_ziv08.png"));
    tab->TsZiv->grab().save(QStringLiteral(ZIV_BINARY_DIR "/zivtab_ziv08.png"));
    TZivConfig ziv01;
    ziv01.SetDoorEnabled(3, true);
    ziv01.SetDoorExits(3, true);
    ziv01.SetDoorType(3, 'C');
    ziv01.SetDoorName(3, "Vitrine");
    tab->SetConfig(ziv01);
    tab->TsZiv->grab().save(QStringLiteral(ZIV_BINARY_DIR "/zivtab_ziv01.png"));
}

} // namespace
