/*
 * The monitor's main window, which counts through a concentrator on a serial port. Start writes a
 * one-device settings file, loads it into the counting table and runs it, and a 200 ms timer then
 * polls the first source and mirrors its channels into the list. The list's delegate hands the
 * state, raw count and passages cells back to the window, which paints LEDs and odometer digits
 * instead of text. UpdateActions derives every enabled and checked state from whether the table is
 * running and is called after each change. Detection runs inside the click handler and selects the
 * port it finds.
 */
#include "vamo_main.h"

#include "Comserv.h"
#include "ctr_detection.h"
#include "debuglog.h"
#include "inifile.h"
#include "odometer.h"
#include "serialports.h"
#include "strutil.h"
#include "syserror.h"
#include "vamopictures.h"
#include "zivwserv.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace {

// The poll period: five ticks a second.
constexpr int kTimerInterval = 200; // ms
// Size of the window as designed, and its least height.
constexpr int kFormWidth = 490;
constexpr int kFormHeight = 500;
// The window may be shortened to this height but never made narrower than its designed width.
constexpr int kFormMinHeight = 400;
constexpr int kPairs = 32;          // channel pairs of a device (entries and exits of a door)
constexpr int kRowHeight = 20;      // room for the 16-pixel digits

// The data of a row: the channel Index.
constexpr int kIndexRole = Qt::UserRole;

// The status-bar LED panel: its picture comes from the window.
class TLedPanel : public QWidget {
public:
    // The panel has no state of its own: SbMainDrawPanel picks the picture from the window's
    // LedState.
    TLedPanel(TVamoMain* Form, QWidget* Parent) : QWidget(Parent), Form_(Form) { setFixedWidth(20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        Form_->SbMainDrawPanel(p, rect());
    }

private:
    TVamoMain* Form_;
};

// "Device<n>" with n the canonical decimal form, as the section of device n is named
// (section names are compared without regard to case).
bool DeviceSectionNumber(const std::string& Section, int& Number)
{
    // "device12" gives 12, since sections are compared without regard to case; "Device012" and
    // "Device+5" fail the round trip through to_string, and "Device" alone fails the size check.
    constexpr std::string_view prefix = "Device";
    if (Section.size() <= prefix.size() || !SameText(Section.substr(0, prefix.size()), prefix))
        return false;
    const std::string digits = Section.substr(prefix.size());
    return TryStrToIntStrict(digits, Number) && std::to_string(Number) == digits;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TChannelDelegate

void TChannelDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    // Columns 0 and 1 give -1 and 0 and are drawn as text; from the third column on, state, raw
    // count and passages by the header labels, the window draws a picture.
    const int subItem = Index.column() - 1;
    if (subItem >= 1) {
        // The row's background (selection included) goes under the picture.
        QStyleOptionViewItem opt = Option;
        initStyleOption(&opt, Index);
        // The text is cleared so the panel primitive paints only the background and selection,
        // with no text under the picture.
        opt.text.clear();
        QStyle* style = Option.widget ? Option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, Painter, Option.widget);
        // The painter's state is saved around the window's drawing, so the view gets the painter
        // back as it was.
        Painter->save();
        const bool drawn = Form_->LvChannelsCustomDrawSubItem(*Painter, Option.rect,
                                                              Index.data(Qt::DisplayRole).toString(), subItem);
        Painter->restore();
        if (drawn)
            return;
    }
    QStyledItemDelegate::paint(Painter, Option, Index);
}

QSize TChannelDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    // At least kRowHeight, whatever the font asks for.
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(std::max(size.height(), kRowHeight));
    return size;
}

// ---------------------------------------------------------------------------------------------
// TVamoMain

TVamoMain::TVamoMain(QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("VamoMain");
    // Every error the window reports goes through this one hook, as a modal box.
    ShowError = [this](const QString& Text) { QMessageBox::critical(this, QString(), Text, QMessageBox::Ok); };
    // The order matters: FormCreate fills the widgets built here, and FitCaptions measures the
    // captions that FormCreate sets.
    BuildComponents();
    FormCreate();
    FitCaptions();
}

TVamoMain::~TVamoMain()
{
    FormDestroy();
}

void TVamoMain::BuildComponents()
{
    resize(kFormWidth, kFormHeight);
    setMinimumSize(kFormWidth, kFormMinHeight);

    LedRed = MakeLedPicture(TLedColour::Red);
    LedGrey = MakeLedPicture(TLedColour::Grey);
    LedGreen = MakeLedPicture(TLedColour::Green);
    ImgOdoDigits = MakeOdometerStrip();

    AclMain = new QActionGroup(this);
    AclMain->setObjectName("AclMain");
    // The group makes nothing exclusive: the checked state of start and stop is set by
    // UpdateActions.
    AclMain->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    auto makeAction = [this](const char* name, TVamoImage image) {
        auto* a = new QAction(MakeVamoIcon(image), QString(), this);
        a->setObjectName(name);
        AclMain->addAction(a);
        return a;
    };
    AcDetect = makeAction("AcDetect", TVamoImage::Detect);
    AcStart = makeAction("AcStart", TVamoImage::Start);
    AcStop = makeAction("AcStop", TVamoImage::Stop);
    AcResetDev = makeAction("AcResetDev", TVamoImage::ResetDevice);
    AcResetCnt = makeAction("AcResetCnt", TVamoImage::ResetCounts);
    // Start and stop are grouped check buttons: the one of the current state stays down.
    AcStart->setCheckable(true);
    AcStop->setCheckable(true);
    connect(AcStart, &QAction::triggered, this, [this] { AcStartExecute(); });
    connect(AcStop, &QAction::triggered, this, [this] { AcStopExecute(); });
    connect(AcDetect, &QAction::triggered, this, [this] { AcDetectExecute(); });
    connect(AcResetDev, &QAction::triggered, this, [this] { AcResetDevExecute(); });
    connect(AcResetCnt, &QAction::triggered, this, [this] { AcResetCntExecute(); });

    TbMain = addToolBar(QString());
    TbMain->setObjectName("TbMain");
    TbMain->setMovable(false);
    TbMain->setIconSize(QSize(32, 32));
    TbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    TbMain->addAction(AcDetect);
    TbMain->addSeparator();
    TbMain->addAction(AcStart);
    TbMain->addAction(AcStop);
    TbMain->addSeparator();
    TbMain->addAction(AcResetDev);
    TbMain->addAction(AcResetCnt);
    // widgetForAction gives the tool button that addAction made; when there is none, the name is
    // not set and the member stays null.
    auto button = [this](QAction* a, const char* name) {
        auto* b = qobject_cast<QToolButton*>(TbMain->widgetForAction(a));
        if (b)
            b->setObjectName(name);
        return b;
    };
    TbnDetect = button(AcDetect, "TbnDetect");
    TbnStart = button(AcStart, "TbnStart");
    TbnStop = button(AcStop, "TbnStop");
    TbnResetDev = button(AcResetDev, "TbnResetDev");
    TbnResetCnt = button(AcResetCnt, "TbnResetCnt");

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    LabCport = new QLabel(central);
    LabCport->setObjectName("LabCport");
    CbCport = new QComboBox(central);
    CbCport->setObjectName("CbCport");
    BtnDetect = new QPushButton(central);
    BtnDetect->setObjectName("BtnDetect");
    LabCtype = new QLabel(central);
    LabCtype->setObjectName("LabCtype");
    CbCtype = new QComboBox(central);
    CbCtype->setObjectName("CbCtype");
    LabCport->setBuddy(CbCport);
    LabCtype->setBuddy(CbCtype);
    grid->addWidget(LabCport, 0, 0);
    grid->addWidget(CbCport, 0, 1);
    grid->addWidget(BtnDetect, 0, 2);
    grid->addWidget(LabCtype, 1, 0);
    grid->addWidget(CbCtype, 1, 1);
    grid->setColumnStretch(1, 1);
    // activated fires only on the user's choice, so the SetComboIndex calls made by the code never
    // reach these handlers.
    connect(CbCport, &QComboBox::activated, this, [this](int) { CbCportClick(); });
    connect(CbCtype, &QComboBox::activated, this, [this](int) { CbCtypeClick(); });
    // The button follows its action.
    connect(BtnDetect, &QPushButton::clicked, AcDetect, &QAction::trigger);
    // The changed signal also carries the caption and hint that SetCaptions gives the action
    // later, so the button shows them too.
    connect(AcDetect, &QAction::changed, BtnDetect, [this] {
        BtnDetect->setEnabled(AcDetect->isEnabled());
        BtnDetect->setText(AcDetect->text());
        BtnDetect->setToolTip(AcDetect->toolTip());
    });

    LvChannels = new QTreeWidget(central);
    LvChannels->setObjectName("LvChannels");
    LvChannels->setColumnCount(ColCount);
    LvChannels->setRootIsDecorated(false);
    LvChannels->setUniformRowHeights(true);
    LvChannels->setItemsExpandable(false);
    LvChannels->setAllColumnsShowFocus(true);
    LvChannels->setSelectionMode(QAbstractItemView::SingleSelection);
    LvChannels->header()->setStretchLastSection(false);
    LvChannels->header()->setSectionsMovable(false);
    LvChannels->setColumnWidth(ColChannel, 70);
    LvChannels->setColumnWidth(ColName, 150);
    // The state column keeps the list's default width.
    LvChannels->setColumnWidth(ColRawCount, 100);
    LvChannels->setColumnWidth(ColPassages, 80);
    // The delegate keeps the window, so that painting can call back into
    // LvChannelsCustomDrawSubItem.
    LvChannels->setItemDelegate(new TChannelDelegate(this, LvChannels));
    grid->addWidget(LvChannels, 2, 0, 1, 3);
    grid->setRowStretch(2, 1);
    setCentralWidget(central);

    SbMain = new QStatusBar(this);
    SbMain->setObjectName("SbMain");
    SbMain->setSizeGripEnabled(true);
    SbMainLed = new TLedPanel(this, SbMain);
    SbMainLed->setObjectName("SbMainLed");
    SbMainText = new QLabel(SbMain);
    SbMainText->setObjectName("SbMainText");
    SbMain->addWidget(SbMainLed);
    SbMain->addWidget(SbMainText, 1);
    setStatusBar(SbMain);

    TmrMain = new QTimer(this);
    TmrMain->setObjectName("TmrMain");
    TmrMain->setInterval(kTimerInterval);
    // The timer is only started by AcStartExecute.
    connect(TmrMain, &QTimer::timeout, this, [this] { TmrMainTimer(); });
}

void TVamoMain::SetCaptions()
{
    setWindowTitle(QString::fromUtf8("Moniteur du Concentrateur de Comptage"));
    const struct {
        QAction* Action;
        const char* Caption;
        const char* Hint;
    } actions[] = {
        {AcStart, "Démarrer", "Démarrer de comptage"},
        {AcStop, "STOP", "Arrêter de comptage"},
        {AcDetect, "Découvrir le concentrateur", "Découvrir le concentrateur dans un des portes disponibles"},
        {AcResetDev, "Amorçage concentrateur",
         "Amorçage au zéro tous les registres intérieurs et les tableaux du concentrateur"},
        {AcResetCnt, "Amorçage passages", "Amorçage au zéro le compteurs des passages"},
    };
    // Each action gets its caption as text and its hint as tool tip.
    for (const auto& a : actions) {
        a.Action->setText(QString::fromUtf8(a.Caption));
        a.Action->setToolTip(QString::fromUtf8(a.Hint));
    }
    LabCport->setText(QString::fromUtf8("Concentrateur a la porte"));
    LabCtype->setText(QString::fromUtf8("Type du concentrateur"));
    LvChannels->setHeaderLabels({QString::fromUtf8("Canal"), QString::fromUtf8("Correspond à"),
                                 QString::fromUtf8("État"), QString::fromUtf8("Ñompteur cru"),
                                 QString::fromUtf8("Passages")});
}

void TVamoMain::FitCaptions()
{
    // With a larger font than the form was drawn for, the captions need more than its width:
    // the window grows, and may not shrink, rather than cutting them off.
    const int least = std::max(kFormWidth, minimumSizeHint().width());
    if (least > kFormWidth)
        setMinimumWidth(least);
    // The five columns are wider than the list at the form's width: the window starts wide
    // enough to show the passages whole, room for the scroll bar of 32 rows included.
    int columns = 0;
    // The column widths are summed; for instance, with the state column at 100 px this gives 70 +
    // 150 + 100 + 100 + 80 = 500.
    for (int c = 0; c < ColCount; ++c)
        columns += LvChannels->columnWidth(c);
    const QMargins margins = centralWidget()->layout()->contentsMargins();
    const int list = columns + 2 * LvChannels->frameWidth()
                     + LvChannels->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, LvChannels);
    // For instance, a list of 500 + 2 + 16 = 518 plus margins of 9 on each side needs 536, more
    // than 490, so the window starts 536 wide.
    const int width = std::max(least, list + margins.left() + margins.right());
    if (width != kFormWidth)
        resize(width, height());
}

void TVamoMain::FormCreate()
{
    SetCaptions();
    // The settings source serves only as the template that WriteDeviceIni fills and saves.
    SettingsSource = std::make_unique<TZivSource>();
    // ProgramFolder must already be set up, which main does before building the window.
    DeviceFile = ProgramFolder() + "/vamo_device.ini";
    CountingTable = std::make_unique<TCountingTable>();
    CountingTable->Folder = ProgramFolder() + "/";
    SetLedState(0);

    for (const TVamoDeviceType& type : kVamoDeviceTypes)
        CbCtype->addItem(QString::fromLatin1(type.Name));
    // No type and, below, no port is selected at first, so Start stays disabled until both are
    // chosen.
    SetComboIndex(CbCtype, -1);

    std::vector<std::string> ports;
    ListSerialPorts(ports);
    for (const std::string& port : ports)
        CbCport->addItem(AnsiToQString(port));
    SetComboIndex(CbCport, -1);

    UpdateActions();
}

void TVamoMain::StopAll()
{
    // StopAll runs from both closeEvent and the destructor, so it may run twice and must cope with
    // a table that is already gone.
    if (TmrMain)
        TmrMain->stop();
    if (!CountingTable)
        return;
    try {
        // A failure to stop is swallowed so that the sources are still cleared.
        CountingTable->SetRunning(false);
    } catch (...) {
        // Freeing the sources below stops whatever is left.
    }
    // Each source stops and waits for its thread as it is freed.
    CountingTable->Clear();
}

void TVamoMain::FormDestroy()
{
    // The table, with its sources, goes before the settings source.
    try {
        StopAll();
        CountingTable.reset();
        SettingsSource.reset();
    } catch (...) {
        // Nothing may stop the window from going away.
    }
}

void TVamoMain::closeEvent(QCloseEvent* Event)
{
    // Counting stops on close, and the actions are updated to the stopped state before the window
    // closes.
    StopAll();
    UpdateActions();
    QMainWindow::closeEvent(Event);
}

std::string TVamoMain::SelectedPort() const
{
    // Empty when no port is chosen, which keeps Start disabled.
    if (CbCport->currentIndex() < 0)
        return {};
    return QStringToAnsi(CbCport->currentText());
}

int TVamoMain::ChannelsForType() const
{
    // 0 when no type is chosen, which keeps Start disabled.
    const int i = CbCtype->currentIndex();
    if (i < 0 || i >= static_cast<int>(std::size(kVamoDeviceTypes)))
        return 0;
    return kVamoDeviceTypes[i].Channels;
}

std::string TVamoMain::TypeName() const
{
    const int i = CbCtype->currentIndex();
    // Unlike ChannelsForType, a missing choice falls back to the VM4 type's name.
    if (i < 0 || i >= static_cast<int>(std::size(kVamoDeviceTypes)))
        return kVamoDeviceTypes[kVamoVm4Type].Name;
    return kVamoDeviceTypes[i].Name;
}

void TVamoMain::UpdateActions()
{
    const bool running = CountingTable && CountingTable->Running;
    AcStart->setEnabled(!running && !SelectedPort().empty() && ChannelsForType() > 0);
    AcStop->setEnabled(running);
    AcResetDev->setEnabled(running);
    AcResetCnt->setEnabled(running);
    AcDetect->setEnabled(!running);
    CbCport->setEnabled(!running);
    CbCtype->setEnabled(!running);
    AcStart->setChecked(running);
    // Stop shows pressed only after a start has loaded sources; before the first start neither
    // button is down.
    AcStop->setChecked(!running && CountingTable && CountingTable->SourceCount() > 0);
    // Green while running, grey otherwise; the timer switches it to red when the source reports a
    // status text.
    SetLedState(running ? 1 : 0);
}

void TVamoMain::SetLedState(int State)
{
    // An unchanged state causes no repaint.
    if (LedState == State)
        return;
    LedState = State;
    SbMainLed->update();
}

void TVamoMain::SetStatusText(const QString& Text)
{
    // An unchanged text causes no update.
    if (SbMainText->text() == Text)
        return;
    SbMainText->setText(Text);
    // A long error does not fit the panel: its tool tip shows it whole.
    SbMainText->setToolTip(Text);
}

QString TVamoMain::StatusText() const
{
    return SbMainText->text();
}

void TVamoMain::CbCportClick()
{
    // Picking a port selects the VM4 type by default.
    SetComboIndex(CbCtype, kVamoVm4Type);
    UpdateActions();
}

void TVamoMain::CbCtypeClick()
{
    UpdateActions();
}

void TVamoMain::WriteDeviceIni(const std::string& FileName)
{
    SettingsSource->PortName = SelectedPort();
    SettingsSource->SubType = TypeName();
    // Pair i drives channel 2i (entries) and 2i + 1 (exits); a type with 8 channels gives half =
    // 4, so pairs 0 to 3, channels 0 to 7, are enabled out of 64.
    const int half = ChannelsForType() / 2;
    {
        // The channels are written while the source's LogLock is held.
        std::lock_guard lock(SettingsSource->LogLock);
        for (int i = 0; i < kPairs; ++i) {
            for (int k = 0; k < 2; ++k) {
                TCountingChannel& c = SettingsSource->Channels[static_cast<std::size_t>(2 * i + k)];
                c.Enabled = i < half;
                // Both channels of a pair share the name; the list adds "(enters)" or "(exits)".
                c.Name = "Porte " + std::to_string(i);
                c.Type = 'D';
                c.Enters = k == 0;
                c.Divide2 = false;
            }
        }
    }

    try {
        TIniFile ini(FileName);
        ini.BeginUpdate();
        // n is the previous device count: with NumDevices 3 and sections Device0, Device1, Device2
        // and Device7, only Device1 and Device2 are erased; Device0 is rewritten below and Device7
        // stays since 7 >= 3.
        const int n = ini.ReadInteger("CountingDevices", "NumDevices", 0);
        // Only sections that exist are erased, so a damaged count costs no time; all of them
        // in one pass over the file.
        std::vector<std::string> erased;
        for (const std::string& section : ini.ReadSections()) {
            int number;
            if (DeviceSectionNumber(section, number) && number >= 1 && number < n)
                erased.push_back(section);
        }
        ini.EraseSections(std::move(erased));
        ini.WriteInteger("CountingDevices", "NumDevices", 1);
        ini.EndUpdate();
    } catch (const std::exception& e) {
        ShowError(AnsiToQString("Error writing data to " + FileName + " : " + e.what() + " ("
                                + SysErrorText(GetLastError()) + ")"));
    }
    SettingsSource->SaveSettingsToFile(FileName, "Device0");
}

void TVamoMain::AcStartExecute()
{
    // The file is written first, then loaded into the table, and only then is counting started.
    WriteDeviceIni(DeviceFile);
    CountingTable->LoadDevices(DeviceFile);
    try {
        CountingTable->SetRunning(true);
    } catch (const std::exception& e) {
        // The table has stopped what it started: the window stays stopped and says why.
        UpdateActions();
        // The reason is logged at level 3 as well as shown; any other exception is rethrown after
        // the actions are updated.
        WriteLog(3, e.what());
        ShowError(AnsiToQString(e.what()));
        return;
    } catch (...) {
        UpdateActions();
        throw;
    }
    TmrMain->start();
    // The rows of an earlier run are dropped; the timer rebuilds them from the source.
    LvChannels->clear();
    UpdateActions();
}

void TVamoMain::AcStopExecute()
{
    // The timer stops first, so no poll runs while the table stops.
    TmrMain->stop();
    try {
        CountingTable->SetRunning(false);
    } catch (...) {
        UpdateActions();
        throw;
    }
    UpdateActions();
}

void TVamoMain::AcResetDevExecute()
{
    // Only the first source's device is reset, and then the day's counts; without a source nothing
    // happens.
    TCountingSource* source = CountingTable->Source(0);
    if (!source)
        return;
    source->ResetDevice();
    CountingTable->ResetDay();
}

void TVamoMain::AcResetCntExecute()
{
    CountingTable->ResetDay();
}

void TVamoMain::AcDetectExecute()
{
    // The selected port, or an empty string when none is chosen, is passed to the detector.
    const std::string options = SelectedPort();
    SetStatusText(QStringLiteral("detecting counting concentrator..."));
    // The repaint happens now because the detector runs inside this handler, before the event loop
    // can paint.
    SbMain->repaint();

    std::string port, failure;
    // finish sets the outcome text and the actions on both the normal and the exceptional way out.
    auto finish = [&] {
        SetStatusText(AnsiToQString(port.empty() ? CtrdOutcomeText(failure, "counting concentrator not found")
                                                 : "counting concentrator detected at " + port));
        UpdateActions();
    };
    try {
        std::uint8_t flag = 0;
        std::string channels;
        RunCtrDetector(options, flag, channels, port, CtrDetectorTimeLimit, &failure);
        // Port names are compared as Windows compares them, without regard to case.
        int found = -1;
        for (int i = 0; i < CbCport->count(); ++i) {
            if (SameText(QStringToAnsi(CbCport->itemText(i)), port)) {
                found = i;
                break;
            }
        }
        // A port that is not in the list, or no port at all, gives -1, which clears the selection.
        SetComboIndex(CbCport, found);
        if (found >= 0)
            SetComboIndex(CbCtype, kVamoVm4Type);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

QTreeWidgetItem* TVamoMain::FindRow(int Index, int From) const
{
    const int n = LvChannels->topLevelItemCount();
    if (n == 0)
        return nullptr;
    // Row i usually holds channel i, so the search starts at From and wraps around: with 8 rows
    // and From 10 it checks rows 2 to 7, then 0 and 1; a negative From starts at 0.
    const int start = From < 0 ? 0 : From % n;
    for (int k = 0; k < n; ++k) {
        QTreeWidgetItem* item = LvChannels->topLevelItem((start + k) % n);
        if (item->data(ColChannel, kIndexRole).toInt() == Index)
            return item;
    }
    return nullptr;
}

void TVamoMain::TmrMainTimer()
{
    // Without a source (the device file could not be written or read) there is nothing
    // to show.
    TCountingSource* source = CountingTable->Source(0);
    if (!source)
        return;
    // The sources are polled before their channels are read.
    CountingTable->PollSources();

    // Updates are held back from the first change of a tick to its end, so an unchanged
    // tick redraws nothing.
    bool updating = false;
    auto beginUpdate = [&] {
        if (!updating) {
            LvChannels->setUpdatesEnabled(false);
            updating = true;
        }
    };
    // The destructor turns updates back on at every way out of the tick, exceptions included.
    struct EndUpdate {
        QTreeWidget* List;
        bool& Updating;
        ~EndUpdate()
        {
            if (Updating)
                List->setUpdatesEnabled(true);
        }
    } endUpdate{LvChannels, updating};

    const int count = source->LockedChannelCount();
    for (int i = 0; i < count; ++i) {
        TCountingChannel channel;
        source->LockedGetChannel(i, channel);
        const QString raw = QString::number(channel.Count);
        if (QTreeWidgetItem* item = FindRow(channel.Index, i)) {
            if (item->text(ColRawCount) != raw) {
                beginUpdate();
                item->setText(ColRawCount, raw);
            }
            // The state column holds '1' on alarm and '0' otherwise; the LED is green only for
            // '0'.
            const QChar state = channel.Alarm ? QChar('1') : QChar('0');
            const QString current = item->text(ColState);
            if (current.isEmpty() || current[0] != state) {
                beginUpdate();
                item->setText(ColState, QString(state));
            }
        } else {
            beginUpdate();
            // A channel seen for the first time gets its row, with the passages left empty until
            // the table reports them.
            auto* row = new QTreeWidgetItem(LvChannels);
            row->setData(ColChannel, kIndexRole, channel.Index);
            row->setText(ColChannel, QString::number(channel.Index + 1));
            row->setText(ColName, AnsiToQString(channel.Name + (channel.Enters ? " (enters)" : " (exits)")));
            row->setText(ColState, QStringLiteral("0"));
            row->setText(ColRawCount, raw);
            row->setText(ColPassages, QString());
        }
    }

    const std::string status = source->LockedStatusText();
    const QString text = AnsiToQString(status);
    SetStatusText(text);
    // Green when the source has no status text, red when it reports one.
    SetLedState(status.empty() ? 1 : 2);

    // The passages come from the counting table, matched to rows by channel Index, with
    // DayTotal(i) for table entry i.
    for (int i = 0; i < CountingTable->TableCount(); ++i) {
        const TCountingChannel channel = CountingTable->TableChannel(i);
        if (QTreeWidgetItem* item = FindRow(channel.Index, i)) {
            const QString total = QString::number(CountingTable->DayTotal(i));
            if (item->text(ColPassages) != total) {
                beginUpdate();
                item->setText(ColPassages, total);
            }
        }
    }
}

void TVamoMain::DrawLed(QPainter& Painter, const QRect& Cell, bool Green)
{
    const QImage& picture = Green ? LedGreen : LedRed;
    // The LED picture is centred in the cell.
    const QPoint at(Cell.left() + (Cell.width() - picture.width()) / 2, Cell.top() + (Cell.height() - picture.height()) / 2);
    CopyTransparent(Painter, at, picture, picture.rect());
}

void TVamoMain::DrawOdometer(QPainter& Painter, const QRect& Cell, std::int64_t Value)
{
    const auto places = OdometerPlaces(Cell.left(), Cell.top(), Cell.width(), Cell.height(), ImgOdoDigits.width(),
                                       ImgOdoDigits.height(), Value);
    // The same digit width OdometerPlaces derives from the strip.
    const int digitWidth = ImgOdoDigits.width() / 10;
    for (const TOdometerPlace& place : places)
        CopyTransparent(Painter, QPoint(place.Left, place.Top), ImgOdoDigits,
                        QRect(place.SourceLeft, 0, digitWidth, ImgOdoDigits.height()));
}

bool TVamoMain::LvChannelsCustomDrawSubItem(QPainter& Painter, const QRect& Cell, const QString& Text, int SubItem)
{
    switch (SubItem) {
    case 1:
        // Green only for a text starting with '0'; an empty cell shows red.
        DrawLed(Painter, Cell, !Text.isEmpty() && Text[0] == QChar('0'));
        return true;
    case 2:
    case 3: {
        bool ok = false;
        // A text that is not a number, such as an empty passages cell, shows 00000.
        const qlonglong value = Text.toLongLong(&ok);
        DrawOdometer(Painter, Cell, ok ? value : 0);
        return true;
    }
    default:
        return false;
    }
}

void TVamoMain::SbMainDrawPanel(QPainter& Painter, const QRect& Panel)
{
    // LedState 1 is green, 2 is red and any other value grey.
    const QImage& picture = LedState == 1 ? LedGreen : LedState == 2 ? LedRed : LedGrey;
    const QPoint at(Panel.left() + (Panel.width() - picture.width()) / 2,
                    Panel.top() + (Panel.height() - picture.height()) / 2);
    CopyTransparent(Painter, at, picture, picture.rect());
}
