/*
 * Builds and runs the box configuration editor page: a tab page holding three device panels
 * (ZIV01, VM4, ZIV08) stacked at the same top-left corner, with only the panel of the model's
 * current type shown. Controls pass the user's actions to Model_, then redraw themselves from
 * Model_.EditConfig(). SetConfig and the type combo refill the ports, load the model, run Layout
 * and post the wanted page height to the window hosting the page. The page can be lent to another
 * tab control and taken back. Dragging a VM4 or ZIV08 channel image onto the commutation picture
 * wires it, with the preview drawing the dragged line.
 */
#include "zivtab.h"

#include "zivwserv.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Geometry of the page: every device panel fills it from the top-left corner; the door
// edits lie on the page over the panel, at the right.
constexpr int kPageWidth = 470;
// Heights of the three panels; the ZIV08 one, the tallest, also sizes the editor and its tab
// control in FormCreate so any panel fits.
constexpr int kZiv01Height = 330;
constexpr int kVm4Height = 330;
constexpr int kZiv08Height = 440;
constexpr int kEditLeft = 352;
constexpr int kEditWidth = 106;
constexpr int kRowHeight = 22;
constexpr int kTypeLeft = 288;
// The commutation picture starts ZivTerminalLeft before the preview's right edge (222 + 50 = 272),
// so its left part lies over the preview's last pixels: with a ZivTerminalLeft of t it stands at
// 272 - t.
constexpr int kCommutLeft = TChannelPreview::PreviewLeft + TChannelPreview::PreviewWidth - ZivTerminalLeft;
// Channel images stand at 172, left of the preview where its wiring lines begin.
constexpr int kChannelLeft = TChannelPreview::PreviewLeft - 50;
constexpr int kChannelModeLeft = 22;

// ZIV01 door n (1-4) sits at this top, door 1 lowest; VM4 and ZIV08 doors from 200 down.
int Ziv01RowTop(int Door) { return 284 - 28 * (Door - 1); }
// Both layouts share a 28-pixel pitch: wiring door 1 at 200, door 2 at 228, door 8 at 396; ZIV01
// door 1 at 284 and door 4 at 200.
int WiringRowTop(int Door) { return 200 + 28 * (Door - 1); }

// Dynamic property names that let one click handler serve many buttons: the door of a kind button,
// and the panel and channel or door of a mode button.
const char* const kPropDoor = "zivDoor";
const char* const kPropPanel = "zivPanel";
const char* const kPropButton = "zivButton";

// Caption of a mode button: halved counting shows "1/2", full counting "1/1".
QString ModeCaption(bool Halved) { return Halved ? QStringLiteral("1/2") : QStringLiteral("1/1"); }

QLabel* MakeImage(QWidget* Parent, const QString& Name, const QPixmap& Picture, const QRect& Rect)
{
    auto* img = new QLabel(Parent);
    img->setObjectName(Name);
    img->setPixmap(Picture);
    img->setGeometry(Rect);
    // The buttons under the pictures take the clicks.
    img->setAttribute(Qt::WA_TransparentForMouseEvents);
    return img;
}

QToolButton* MakeToolButton(QWidget* Parent, const QString& Name, const QRect& Rect)
{
    auto* b = new QToolButton(Parent);
    b->setObjectName(Name);
    b->setGeometry(Rect);
    b->setAutoRaise(true);
    return b;
}

// Every mode button starts as "1/1" until ShowMode sets the model's captions; Panel and Button are
// stored as properties and read back in BtnModeClick.
QPushButton* MakeModeButton(QWidget* Parent, const QString& Name, const QRect& Rect, TZivPanel Panel, int Button)
{
    auto* b = new QPushButton(ModeCaption(false), Parent);
    b->setObjectName(Name);
    b->setGeometry(Rect);
    b->setProperty(kPropPanel, static_cast<int>(Panel));
    b->setProperty(kPropButton, Button);
    return b;
}

// A page added to a QTabWidget is reparented into the tab widget's internal stack, so the stack is
// its parent and the tab widget the stack's parent; a null page gives null.
QWidget* PageOwnerStack(QWidget* Page) { return Page ? Page->parentWidget() : nullptr; }

// The tab widget found through the parents counts as owner only when it still lists the page;
// otherwise the result is null.
QTabWidget* PageOwner(QWidget* Page)
{
    QWidget* stack = PageOwnerStack(Page);
    auto* tw = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tw && tw->indexOf(Page) >= 0 ? tw : nullptr;
}

// Height of the area a page control gives its pages. A page control not shown yet has laid
// out nothing, so the style is asked where it will put its pages, as the control does.
int PageAreaHeight(QTabWidget* Owner, QWidget* Stack)
{
    // Once shown, the stack already has its real height.
    if (Owner->isVisible())
        return Stack->height();
    QStyleOptionTabWidgetFrame option;
    option.initFrom(Owner);
    option.lineWidth =
        Owner->documentMode() ? 0 : Owner->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Owner);
    const bool rounded = Owner->tabShape() == QTabWidget::Rounded;
    // The shape follows the tab position and tab shape, so the style reserves the tab bar on the
    // correct side.
    switch (Owner->tabPosition()) {
    case QTabWidget::South:
        option.shape = rounded ? QTabBar::RoundedSouth : QTabBar::TriangularSouth;
        break;
    case QTabWidget::West:
        option.shape = rounded ? QTabBar::RoundedWest : QTabBar::TriangularWest;
        break;
    case QTabWidget::East:
        option.shape = rounded ? QTabBar::RoundedEast : QTabBar::TriangularEast;
        break;
    default:
        option.shape = rounded ? QTabBar::RoundedNorth : QTabBar::TriangularNorth;
        break;
    }
    // A tab bar hidden inside the control takes no room.
    option.tabBarSize = Owner->tabBar()->isVisibleTo(Owner) ? Owner->tabBar()->sizeHint() : QSize(0, 0);
    option.tabBarRect = Owner->tabBar()->geometry();
    return Owner->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, Owner).height();
}

} // namespace

// The model takes the port lister; FormCreate then builds every control and loads a default
// configuration.
TZivConfigTab::TZivConfigTab(QWidget* Parent, TZivPortLister Lister) : QWidget(Parent), Model_(std::move(Lister))
{
    FormCreate();
}

// FormDestroy takes back a lent page before the members go.
TZivConfigTab::~TZivConfigTab() { FormDestroy(); }

void TZivConfigTab::FormCreate()
{
    setObjectName(QStringLiteral("ZivConfigTab"));
    // Room for the tallest panel plus the buttons: 490 by 530, with the tab control at 482 by 480
    // and the buttons below it at 492.
    resize(kPageWidth + 20, kZiv08Height + 90);

    PgcZiv = new QTabWidget(this);
    PgcZiv->setObjectName(QStringLiteral("PgcZiv"));
    PgcZiv->setGeometry(4, 4, kPageWidth + 12, kZiv08Height + 40);
    TsZiv = new QWidget;
    TsZiv->setObjectName(QStringLiteral("TsZiv"));
    // SetConfig and several handlers test Page_ before they use the page's controls.
    Page_ = TsZiv;
    SetFontCharset(TsZiv);
    PgcZiv->addTab(TsZiv, QString::fromLatin1(SZivBoxCaption));

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    // OK at 300 and Cancel at 390, both right-aligned under the tab control.
    BtnOK->setGeometry(kPageWidth - 170, kZiv08Height + 52, 80, 26);
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setGeometry(kPageWidth - 80, kZiv08Height + 52, 80, 26);

    // Icon 1 marks a column of kind 'C', icon 0 any other kind (see ShowKind).
    ImlTypes = {ZivTypeIcon(0), ZivTypeIcon(1)};

    // Panels are created before the combos and door edits, which therefore lie above them; Layout
    // decides which panel shows.
    CreateZiv01Panel();
    CreateWiringPanel(TZivPanel::Vm4);
    CreateWiringPanel(TZivPanel::Ziv08);

    CbConcentrator = new QComboBox(TsZiv);
    CbConcentrator->setObjectName(QStringLiteral("CbConcentrator"));
    // The item order must match the panel's integer value: Layout selects the item by that value
    // and CbConcentratorClick hands the index to the model.
    CbConcentrator->addItems({QStringLiteral("ZIV"), QStringLiteral("VM4"), QStringLiteral("ZIV8")});
    CbConcentrator->setGeometry(12, 12, 110, 24);
    // activated fires for the user's choice only, not when SetConfig selects the type.
    connect(CbConcentrator, &QComboBox::activated, this, [this](int) { CbConcentratorClick(); });

    CbPort = new QComboBox(TsZiv);
    CbPort->setObjectName(QStringLiteral("CbPort"));
    CbPort->setGeometry(134, 12, 110, 24);
    connect(CbPort, &QComboBox::activated, this, [this](int) { CbPortClick(); });

    // The eight door edits belong to the page, not to a panel, so one set serves all three panels;
    // Layout moves them onto the rows of the shown panel.
    for (int n = 1; n <= 8; ++n) {
        auto* ed = new QLineEdit(TsZiv);
        ed->setObjectName(QStringLiteral("EdDoor%1").arg(n));
        ed->setGeometry(kEditLeft, WiringRowTop(n), kEditWidth, kRowHeight);
        ed->setMaxLength(32);
        // textEdited: typed by the user, not set by SetConfig.
        connect(ed, &QLineEdit::textEdited, this, [this, n](const QString&) { EdDoorChange(n); });
        // A door's name is kept as Windows-1252 text: a character it lacks is refused where it
        // is typed, and the window holding the page says so.
        KeepEditAnsi(ed, [this](const QString& Why) {
            if (OnRefused)
                OnRefused(Why);
        });
        EdDoor[n - 1] = ed;
    }

    CreateMenus();

    // Drag cursors: made once per process, then handed to the channel images.
    for (int c = 1; c <= 4; ++c)
        ImgCnl[c - 1]->DragCursor = ZivFirstDragCursor + c - 1;
    for (int p = 1; p <= 8; ++p)
        ImgZiv8Cnl[p - 1]->DragCursor = ZivFirstDragCursor + Ziv08DisplayOrder[p - 1] - 1;

    // Loading a default configuration fills the ports and runs Layout, so every control reflects
    // the model from the start.
    SetConfig(TZivConfig{});
}

void TZivConfigTab::FormDestroy()
{
    // A page still lent out belongs to its host's window; take it back so it dies with the
    // editor that owns it.
    if (Page_ && PageOwner(Page_) != PgcZiv)
        ReturnPage();
}

void TZivConfigTab::CreateZiv01Panel()
{
    PnZiv = new TDevicePanel(TZivPanel::Ziv01, TsZiv);
    PnZiv->setObjectName(QStringLiteral("PnZiv"));
    PnZiv->setGeometry(0, 0, kPageWidth, kZiv01Height);
    // Each ZIV01 door row: an LED button under its two pictures, a plug button with its two
    // pictures, a kind button and a mode button, all at the door's row top.
    for (int n = 1; n <= 4; ++n) {
        const int y = Ziv01RowTop(n);
        auto* led = MakeToolButton(PnZiv, QStringLiteral("BtnLed%1").arg(n), QRect(112, y, 22, kRowHeight));
        connect(led, &QToolButton::clicked, this, [this, n] { BtnLedClick(n); });
        BtnLed[n - 1] = led;
        // Both LED pictures cover the LED button; Layout and BtnLedClick show exactly one, picture
        // 1 when the door counts exits.
        ImgLed[n - 1][0] = MakeImage(PnZiv, QStringLiteral("ImgLed%1%2").arg(n).arg(1), ZivLedPixmap(false), led->geometry());
        ImgLed[n - 1][1] = MakeImage(PnZiv, QStringLiteral("ImgLed%1%2").arg(n).arg(2), ZivLedPixmap(true), led->geometry());

        auto* plug = MakeToolButton(PnZiv, QStringLiteral("BtnPlug%1").arg(n), QRect(150, y, 24, kRowHeight));
        plug->setAutoRaise(false);
        plug->setStyleSheet(QStringLiteral("background:#202020; border:1px solid black; border-radius:3px;"));
        connect(plug, &QToolButton::clicked, this, [this, n] { BtnPlugClick(n); });
        BtnPlug[n - 1] = plug;
        ImgPlug[n - 1][0] = MakeImage(PnZiv, QStringLiteral("ImgPlug%1%2").arg(n).arg(1), ZivPlugPixmap(1), QRect(152, y, 30, 22));
        ImgPlug[n - 1][1] =
            MakeImage(PnZiv, QStringLiteral("ImgPlug%1%2").arg(n).arg(2), ZivPlugPixmap(2), QRect(182, y + 8, 104, 6));

        auto* type = MakeToolButton(PnZiv, QStringLiteral("BtnType%1").arg(n), QRect(kTypeLeft, y, 24, kRowHeight));
        // The door number lets BtnTypeClick and MniTypeDoorClick serve all kind buttons.
        type->setProperty(kPropDoor, n);
        connect(type, &QToolButton::clicked, this, [this, type] { BtnTypeClick(type); });
        BtnType[n - 1] = type;

        auto* mode = MakeModeButton(PnZiv, QStringLiteral("BtnMode%1").arg(n), QRect(316, y, 32, kRowHeight),
                                    TZivPanel::Ziv01, n);
        connect(mode, &QPushButton::clicked, this, [this, mode] { BtnModeClick(mode); });
        BtnMode[n - 1] = mode;
    }
    // Shown by ShowNoDoors when the model reports no doors.
    LabNoDoors = new QLabel(QString::fromLatin1(SZivNoDoors), PnZiv);
    LabNoDoors->setObjectName(QStringLiteral("LabNoDoors"));
    LabNoDoors->setGeometry(12, 110, kPageWidth - 24, 40);
    LabNoDoors->setWordWrap(true);
}

void TZivConfigTab::CreateWiringPanel(TZivPanel Panel)
{
    const bool z8 = Panel == TZivPanel::Ziv08;
    const int channels = PanelChannelCount(Panel);
    auto* pn = new TDevicePanel(Panel, TsZiv);
    pn->setObjectName(z8 ? QStringLiteral("PnZiv8") : QStringLiteral("PnVm4"));
    pn->setGeometry(0, 0, kPageWidth, z8 ? kZiv08Height : kVm4Height);

    // The ZIV08 preview is twice as tall as the VM4 one, 226 against 113.
    const int previewHeight = z8 ? 226 : 113;
    auto* commut = new TCommutPicture(Panel, previewHeight, pn);
    commut->setObjectName(z8 ? QStringLiteral("ImgCommutZiv8") : QStringLiteral("ImgCommut"));
    commut->move(kCommutLeft, TChannelPreview::PreviewTop);
    TChannelPreview* preview = nullptr;
    if (z8) {
        PnZiv8 = pn;
        ImgCommutZiv8 = commut;
        Ziv8Preview = new TZIV8Preview(pn);
        preview = Ziv8Preview;
        // Drag callbacks are bound per panel, so the shared DragOver and DragDrop know which
        // preview and picture to use.
        commut->OnDragOver = [this](TChannelImage* s, QPoint p) { return ImgCommutZiv8DragOver(s, p); };
        commut->OnDragDrop = [this](TChannelImage* s, QPoint p) { ImgCommutZiv8DragDrop(s, p); };
    } else {
        PnVm4 = pn;
        ImgCommut = commut;
        Vm4Preview = new TVM4Preview(pn);
        preview = Vm4Preview;
        commut->OnDragOver = [this](TChannelImage* s, QPoint p) { return ImgCommutDragOver(s, p); };
        commut->OnDragDrop = [this](TChannelImage* s, QPoint p) { ImgCommutDragDrop(s, p); };
    }
    preview->setObjectName(z8 ? QStringLiteral("Ziv8Preview") : QStringLiteral("Vm4Preview"));
    // Behind everything but the commutation picture, whose rows lie just right of it.
    preview->lower();
    // The order of the two calls matters: the widget lowered last ends lowest.
    commut->lower();

    for (int c = 1; c <= channels; ++c) {
        // On the ZIV08 the c-th image shows physical channel Ziv08DisplayOrder[c - 1]; mode
        // buttons are named and stored by that label, so BtnZiv8Mode[k - 1] belongs to channel k
        // wherever its image stands.
        const int label = z8 ? Ziv08DisplayOrder[c - 1] : c;
        // cy is the channel's line in panel coordinates; the image's top goes 10 above it.
        const int cy = TChannelPreview::PreviewTop + *PreviewChannelY(Panel, c);
        auto* img = new TChannelImage(Panel, c, label, pn);
        img->setObjectName(z8 ? QStringLiteral("ImgZiv8Cnl%1").arg(c) : QStringLiteral("ImgCnl%1").arg(c));
        img->move(kChannelLeft, cy - 10);
        img->OnMouseUp = [this](TChannelImage* i, QPoint g) { ImgCnlMouseUp(i, g); };
        if (z8) {
            img->OnStartDrag = [this](TChannelImage* i) { ImgZiv8CnlStartDrag(i); };
            img->OnEndDrag = [this](TChannelImage* i) { ImgZiv8CnlEndDrag(i); };
            ImgZiv8Cnl[c - 1] = img;
        } else {
            img->OnStartDrag = [this](TChannelImage* i) { ImgCnlStartDrag(i); };
            img->OnEndDrag = [this](TChannelImage* i) { ImgCnlEndDrag(i); };
            ImgCnl[c - 1] = img;
        }
        // Kept above the preview and commutation picture so it receives the mouse.
        img->raise();

        // The mode button of the physical channel sits on the body beside its plug.
        const QRect modeRect(kChannelModeLeft, cy - 11, 34, kRowHeight);
        auto* mode = MakeModeButton(pn,
                                    z8 ? QStringLiteral("BtnZiv8Mode%1").arg(label)
                                       : QStringLiteral("BtnVm4Mode%1").arg(label),
                                    modeRect, Panel, label);
        connect(mode, &QPushButton::clicked, this, [this, mode] { BtnModeClick(mode); });
        (z8 ? BtnZiv8Mode[label - 1] : BtnVm4Mode[label - 1]) = mode;
    }
    for (int d = 1; d <= channels; ++d) {
        // A kind button sits 1 pixel above the top of door d's row band (the band with exits
        // false), offset by the preview's top.
        const int top = TChannelPreview::PreviewTop + CommutRowBand(Panel, d, false)->Top - 1;
        auto* type = MakeToolButton(
            pn, z8 ? QStringLiteral("BtnZiv8Type%1").arg(d) : QStringLiteral("BtnVm4Type%1").arg(d),
            QRect(kTypeLeft, top, 24, kRowHeight));
        type->setProperty(kPropDoor, d);
        connect(type, &QToolButton::clicked, this, [this, type] { BtnTypeClick(type); });
        (z8 ? BtnZiv8Type[d - 1] : BtnVm4Type[d - 1]) = type;
    }
    // Only the ZIV08 panel gets its own no-doors label; ShowNoDoors sets both labels.
    if (z8) {
        LabNoDoorsZIV8 = new QLabel(QString::fromLatin1(SZivNoDoors), pn);
        LabNoDoorsZIV8->setObjectName(QStringLiteral("LabNoDoorsZIV8"));
        LabNoDoorsZIV8->setGeometry(12, 110, kPageWidth - 24, 40);
        LabNoDoorsZIV8->setWordWrap(true);
    }
}

void TZivConfigTab::CreateMenus()
{
    PmColumnType = new QMenu(this);
    PmColumnType->setObjectName(QStringLiteral("PmColumnType"));
    // The kind menu items carry only icons, no text.
    MniTypeDoor = PmColumnType->addAction(ImlTypes[0], QString());
    MniTypeDoor->setObjectName(QStringLiteral("MniTypeDoor"));
    MniTypeCorr = PmColumnType->addAction(ImlTypes[1], QString());
    MniTypeCorr->setObjectName(QStringLiteral("MniTypeCorr"));
    for (QAction* a : {MniTypeDoor, MniTypeCorr})
        connect(a, &QAction::triggered, this, [this, a] { MniTypeDoorClick(a); });

    PmCommut = new QMenu(this);
    PmCommut->setObjectName(QStringLiteral("PmCommut"));
    // Sixteen items, an entering and an exiting one per door, named like MniD3E and MniD3X; MniD[d
    // - 1][1] is the exiting one.
    for (int d = 1; d <= 8; ++d) {
        for (int x = 0; x < 2; ++x) {
            QAction* a = PmCommut->addAction(QStringLiteral("Door#%1 %2").arg(d).arg(x ? "Exits" : "Enters"));
            a->setObjectName(QStringLiteral("MniD%1%2").arg(d).arg(x ? 'X' : 'E'));
            connect(a, &QAction::triggered, this, [this, a] { MniDClick(a); });
            MniD[d - 1][x] = a;
        }
    }
    PmCommut->addSeparator();
    MniDetach = PmCommut->addAction(QStringLiteral("Detach"));
    MniDetach->setObjectName(QStringLiteral("MniDetach"));
    // Detach shares MniDClick, which tells it apart by comparing with MniDetach.
    connect(MniDetach, &QAction::triggered, this, [this] { MniDClick(MniDetach); });
}

// ---- Loading ----

void TZivConfigTab::SetConfig(const TZivConfig& Config)
{
    if (!Page_) {
        // The page went with a host freed while holding it: keep editing the configuration
        // only, the controls are gone.
        Model_.SetConfig(Config);
        return;
    }
    // Ports are filled before the model takes the configuration, so Layout can find the configured
    // port among the combo's items.
    FillPorts();
    Model_.SetConfig(Config);
    Layout();
    // Comes after Layout because the shown panel decides the height.
    RequestHostHeight();
}

TZivConfig TZivConfigTab::GetConfig() const { return Model_.GetConfig(); }

void TZivConfigTab::PermuteZiv08Columns(TZivConfig& Config, int Direction) const
{
    Model_.PermuteZiv08Columns(Config, Direction);
}

void TZivConfigTab::FillPorts()
{
    if (!Page_)
        return;
    CbPort->clear();
    for (const auto& p : Model_.PortItems())
        CbPort->addItem(AnsiToQString(p));
}

void TZivConfigTab::Layout()
{
    const TZivConfig& cfg = Model_.EditConfig();
    const TZivPanel panel = Model_.Panel();
    // Setting the index from code does not emit activated, so CbConcentratorClick does not run.
    CbConcentrator->setCurrentIndex(static_cast<int>(panel));
    PnZiv->setVisible(panel == TZivPanel::Ziv01);
    PnVm4->setVisible(panel == TZivPanel::Vm4);
    PnZiv8->setVisible(panel == TZivPanel::Ziv08);

    switch (panel) {
    case TZivPanel::Ziv01:
        // All eight edits are hidden first; doors 1-4 are shown below by their plug state, so
        // edits 5-8 stay hidden on the ZIV01.
        for (int n = 1; n <= 8; ++n)
            EdDoor[n - 1]->setVisible(false);
        for (int n = 1; n <= 4; ++n) {
            const bool on = cfg.GetDoorEnabled(n);
            const bool exits = cfg.GetDoorExits(n);
            EdDoor[n - 1]->move(kEditLeft, Ziv01RowTop(n));
            for (QWidget* w : {static_cast<QWidget*>(ImgPlug[n - 1][0]), static_cast<QWidget*>(ImgPlug[n - 1][1]),
                               static_cast<QWidget*>(BtnType[n - 1]), static_cast<QWidget*>(EdDoor[n - 1]),
                               static_cast<QWidget*>(BtnMode[n - 1])})
                w->setVisible(on);
            ImgLed[n - 1][0]->setVisible(!exits);
            ImgLed[n - 1][1]->setVisible(exits);
            ShowKind(BtnType[n - 1], n);
        }
        break;
    case TZivPanel::Ziv08:
        for (int n = 1; n <= 8; ++n) {
            EdDoor[n - 1]->move(kEditLeft, WiringRowTop(n));
            EdDoor[n - 1]->setVisible(true);
        }
        UpdateZiv8View();
        // Called after UpdateZiv8View, which has already hidden the edits and kind buttons of
        // disabled doors.
        for (int n = 1; n <= 8; ++n)
            ShowKind(BtnZiv8Type[n - 1], n);
        // The preview keeps its own copy of the columns and repaints.
        Ziv8Preview->SetColumns(cfg.GetColumns());
        break;
    case TZivPanel::Vm4:
        for (int n = 1; n <= 8; ++n) {
            EdDoor[n - 1]->move(kEditLeft, WiringRowTop(n));
            // Edits 1-4 are made visible here, then UpdateVm4View hides those of disabled doors,
            // so the order of the two steps matters.
            EdDoor[n - 1]->setVisible(n <= 4);
        }
        UpdateVm4View();
        for (int n = 1; n <= 4; ++n)
            ShowKind(BtnVm4Type[n - 1], n);
        Vm4Preview->SetColumns(cfg.GetColumns());
        break;
    }
    // The panels fill the page, so the edits and combos must be raised over whichever panel was
    // shown.
    for (QWidget* w : EdDoor)
        w->raise();
    CbConcentrator->raise();
    CbPort->raise();

    // All eight names are loaded, hidden ones too; setText does not emit textEdited, so the model
    // is not written back.
    for (int n = 1; n <= 8; ++n)
        EdDoor[n - 1]->setText(AnsiToQString(cfg.GetDoorName(n)));

    // The port index is looked up among the combo's current items, in ANSI text as the model holds
    // them.
    std::vector<std::string> items;
    for (int i = 0; i < CbPort->count(); ++i)
        items.push_back(QStringToAnsi(CbPort->itemText(i)));
    CbPort->setCurrentIndex(Model_.PortIndex(items));

    ShowMode();
    ShowNoDoors();
}

void TZivConfigTab::ShowKind(QToolButton* Button, int Door)
{
    Button->setIcon(ImlTypes[Model_.EditConfig().GetDoorType(Door) == 'C' ? 1 : 0]);
}

void TZivConfigTab::ShowMode()
{
    // Updates the mode buttons of all three panels, shown or not, so a type change needs no
    // further refresh.
    for (int n = 1; n <= 4; ++n) {
        BtnMode[n - 1]->setText(ModeCaption(Model_.ModeHalved(TZivPanel::Ziv01, n)));
        BtnVm4Mode[n - 1]->setText(ModeCaption(Model_.ModeHalved(TZivPanel::Vm4, n)));
    }
    for (int n = 1; n <= 8; ++n)
        BtnZiv8Mode[n - 1]->setText(ModeCaption(Model_.ModeHalved(TZivPanel::Ziv08, n)));
}

void TZivConfigTab::ShowNoDoors()
{
    LabNoDoors->setVisible(Model_.NoDoors());
    LabNoDoorsZIV8->setVisible(Model_.NoDoors());
}

void TZivConfigTab::UpdateVm4View()
{
    // Leaves the page alone when it is gone.
    if (!Page_)
        return;
    for (int n = 1; n <= 4; ++n) {
        const bool on = Model_.EditConfig().GetDoorEnabled(n);
        EdDoor[n - 1]->setVisible(on);
        BtnVm4Type[n - 1]->setVisible(on);
    }
}

void TZivConfigTab::UpdateZiv8View()
{
    if (!Page_)
        return;
    for (int n = 1; n <= 8; ++n) {
        const bool on = Model_.EditConfig().GetDoorEnabled(n);
        EdDoor[n - 1]->setVisible(on);
        BtnZiv8Type[n - 1]->setVisible(on);
    }
}

TDevicePanel* TZivConfigTab::VisiblePanel() const
{
    // The ZIV01 panel is the fallback for any other value.
    switch (Model_.Panel()) {
    case TZivPanel::Vm4:
        return PnVm4;
    case TZivPanel::Ziv08:
        return PnZiv8;
    default:
        return PnZiv;
    }
}

TChannelPreview* TZivConfigTab::PreviewOf(TZivPanel Panel) const
{
    // Null for the ZIV01, which has no wiring; callers here pass the panel of a channel image or a
    // VM4 or ZIV08 handler.
    if (Panel == TZivPanel::Vm4)
        return Vm4Preview;
    if (Panel == TZivPanel::Ziv08)
        return Ziv8Preview;
    return nullptr;
}

TCommutPicture* TZivConfigTab::CommutOf(TZivPanel Panel) const
{
    if (Panel == TZivPanel::Vm4)
        return ImgCommut;
    if (Panel == TZivPanel::Ziv08)
        return ImgCommutZiv8;
    return nullptr;
}

// ---- The page and its hosts ----

void TZivConfigTab::RequestHostHeight()
{
    if (!Page_)
        return;
    // The page may be lent: its current owner and that owner's parent decide where the height
    // request goes; without either nothing is posted.
    QTabWidget* owner = PageOwner(TsZiv);
    QWidget* host = owner ? owner->parentWidget() : nullptr;
    if (!host)
        return;
    // around is what the owner adds to its page area (frame and tab bar): an owner 480 tall with a
    // 450 page area gives 30, so the ZIV08 panel asks for 470.
    const int around = owner->height() - PageAreaHeight(owner, PageOwnerStack(Page_));
    QCoreApplication::postEvent(host, new TTabHeightEvent(VisiblePanel()->height() + around, 0));
}

void TZivConfigTab::LendPage(QTabWidget* Host, int Index)
{
    // A null host or a page already gone leaves everything as it was.
    if (!Host || !Page_)
        return;
    // removeTab only takes the page off its current owner, without deleting it, before the host
    // takes it.
    if (QTabWidget* owner = PageOwner(TsZiv))
        owner->removeTab(owner->indexOf(TsZiv));
    Host->insertTab(Index, TsZiv, QString::fromLatin1(SZivBoxCaption));
}

void TZivConfigTab::ReturnPage()
{
    if (!Page_)
        return;
    // A page already at home needs nothing; otherwise it leaves whatever owner it has and goes
    // back into PgcZiv.
    QTabWidget* owner = PageOwner(TsZiv);
    if (owner == PgcZiv)
        return;
    if (owner)
        owner->removeTab(owner->indexOf(TsZiv));
    PgcZiv->addTab(TsZiv, QString::fromLatin1(SZivBoxCaption));
}

// ---- Event handlers ----

void TZivConfigTab::CbConcentratorClick()
{
    if (!Page_)
        return;
    // Same order as SetConfig: ports, model, layout, height.
    FillPorts();
    Model_.SelectDeviceType(CbConcentrator->currentIndex());
    Layout();
    RequestHostHeight();
}

void TZivConfigTab::CbPortClick()
{
    // An empty combo gives index -1, which selects an empty port.
    const int i = CbPort->currentIndex();
    Model_.SelectPort(i >= 0 ? QStringToAnsi(CbPort->itemText(i)) : std::string());
}

// Door is 1-based; the edit's text is stored as ANSI text.
void TZivConfigTab::EdDoorChange(int Door) { Model_.SetDoorName(Door, QStringToAnsi(EdDoor[Door - 1]->text())); }

void TZivConfigTab::BtnPlugClick(int Door)
{
    // TogglePlug returns the plug's new state; the same five widgets as in Layout's ZIV01 case
    // follow it, and the no-doors label is rechecked since the change may leave no door.
    const bool on = Model_.TogglePlug(Door);
    for (QWidget* w : {static_cast<QWidget*>(ImgPlug[Door - 1][0]), static_cast<QWidget*>(ImgPlug[Door - 1][1]),
                       static_cast<QWidget*>(BtnType[Door - 1]), static_cast<QWidget*>(EdDoor[Door - 1]),
                       static_cast<QWidget*>(BtnMode[Door - 1])})
        w->setVisible(on);
    ShowNoDoors();
}

void TZivConfigTab::BtnLedClick(int Door)
{
    const bool exits = Model_.ToggleLed(Door);
    ImgLed[Door - 1][0]->setVisible(!exits);
    ImgLed[Door - 1][1]->setVisible(exits);
}

void TZivConfigTab::BtnTypeClick(QToolButton* Button)
{
    // Remembered because popup returns at once; the choice arrives later in MniTypeDoorClick.
    TypeButton_ = Button;
    PmColumnType->popup(Button->mapToGlobal(QPoint(0, 0)));
}

void TZivConfigTab::MniTypeDoorClick(QAction* Item)
{
    if (!TypeButton_ || !Page_)
        return;
    TypeButton_->setIcon(Item->icon());
    // The button shows the chosen item's icon; MniTypeCorr sets kind 'C', the other item 'D'.
    Model_.SetDoorKind(TypeButton_->property(kPropDoor).toInt(), Item == MniTypeCorr ? 'C' : 'D');
}

void TZivConfigTab::BtnModeClick(QPushButton* Button)
{
    // Panel and number come back from the properties set in MakeModeButton; ToggleMode returns
    // whether the channel is now halved.
    const auto panel = static_cast<TZivPanel>(Button->property(kPropPanel).toInt());
    const int n = Button->property(kPropButton).toInt();
    Button->setText(ModeCaption(Model_.ToggleMode(panel, n)));
}

void TZivConfigTab::ImgCnlMouseUp(TChannelImage* Image, QPoint GlobalPos)
{
    const bool z8 = Image->Panel() == TZivPanel::Ziv08;
    // Doors 5-8 exist only on the ZIV08, so the VM4 menu hides their items.
    for (int d = 5; d <= 8; ++d)
        for (QAction* a : MniD[d - 1])
            a->setVisible(z8);
    // Remembered because the popup does not block; MniDClick uses it later.
    MenuChannel_ = Image;
    PmCommut->popup(GlobalPos);
}

void TZivConfigTab::MniDClick(QAction* Item)
{
    if (!MenuChannel_ || !Page_)
        return;
    const int c = MenuChannel_->Channel();
    if (Item == MniDetach) {
        Model_.DetachChannel(c);
    } else {
        // The chosen item is found by scanning the table; column 1 means exits.
        for (int d = 1; d <= 8; ++d)
            for (int x = 0; x < 2; ++x)
                if (MniD[d - 1][x] == Item)
                    Model_.WireChannel(c, d, x == 1);
    }
    ShowWiring(MenuChannel_->Panel());
}

void TZivConfigTab::ShowWiring(TZivPanel Panel)
{
    // Every panel other than the VM4 goes through the ZIV08 update.
    if (Panel == TZivPanel::Vm4)
        UpdateVm4View();
    else
        UpdateZiv8View();
    PreviewOf(Panel)->SetColumns(Model_.EditConfig().GetColumns());
    ShowNoDoors();
}

void TZivConfigTab::StartDrag(TZivPanel Panel, TChannelImage* Image)
{
    // The line starts at the preview's left edge (x 0) at the channel's y; a channel with no y
    // gets no line.
    if (auto y = PreviewChannelY(Panel, Image->Channel()))
        PreviewOf(Panel)->StartDragLine(0, *y);
}

void TZivConfigTab::EndDrag(TZivPanel Panel) { PreviewOf(Panel)->ClearDragLine(); }

bool TZivConfigTab::DragOver(TZivPanel Panel, TChannelImage* Source, QPoint Pos)
{
    // Only the panel's own channel images are wired here.
    if (!Source || Source->Panel() != Panel || Source->parentWidget() != CommutOf(Panel)->parentWidget())
        return false;
    // The hit test works in the commutation picture's own coordinates.
    const auto hit = CommutHitTest(Panel, Pos.x(), Pos.y());
    TChannelPreview* preview = PreviewOf(Panel);
    // Pos goes from the picture to the panel, then into the preview, so the line's end follows the
    // mouse; the result accepts the drag only over a row.
    const QPoint p = preview->mapFrom(CommutOf(Panel)->parentWidget(), CommutOf(Panel)->mapToParent(Pos));
    preview->MoveDragLine(p.x(), p.y());
    return hit.has_value();
}

void TZivConfigTab::DragDrop(TZivPanel Panel, TChannelImage* Source, QPoint Pos)
{
    if (!Source || Source->Panel() != Panel || Source->parentWidget() != CommutOf(Panel)->parentWidget())
        return;
    const auto hit = CommutHitTest(Panel, Pos.x(), Pos.y());
    if (!hit)
        return;
    // The dropped channel is wired to the hit row's door and direction, then the panel and preview
    // are redrawn.
    Model_.WireChannel(Source->Channel(), hit->Door, hit->Exits);
    ShowWiring(Panel);
}

// Thin adapters that bind each channel image's and picture's events to the shared handlers with
// their panel.
void TZivConfigTab::ImgCnlStartDrag(TChannelImage* Image) { StartDrag(TZivPanel::Vm4, Image); }
void TZivConfigTab::ImgCnlEndDrag(TChannelImage*) { EndDrag(TZivPanel::Vm4); }
bool TZivConfigTab::ImgCommutDragOver(TChannelImage* Source, QPoint Pos) { return DragOver(TZivPanel::Vm4, Source, Pos); }
void TZivConfigTab::ImgCommutDragDrop(TChannelImage* Source, QPoint Pos) { DragDrop(TZivPanel::Vm4, Source, Pos); }
void TZivConfigTab::ImgZiv8CnlStartDrag(TChannelImage* Image) { StartDrag(TZivPanel::Ziv08, Image); }
void TZivConfigTab::ImgZiv8CnlEndDrag(TChannelImage*) { EndDrag(TZivPanel::Ziv08); }
bool TZivConfigTab::ImgCommutZiv8DragOver(TChannelImage* Source, QPoint Pos)
{
    return DragOver(TZivPanel::Ziv08, Source, Pos);
}
void TZivConfigTab::ImgCommutZiv8DragDrop(TChannelImage* Source, QPoint Pos)
{
    DragDrop(TZivPanel::Ziv08, Source, Pos);
}
