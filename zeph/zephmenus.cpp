// The menu bar and the tool bar of the main window, laid out once every action exists: the
// File, View and About menus and the buttons of the tool bar, in their order. Menu items
// carry their own captions (with accelerators) and follow the action they start.
#include "zephmain.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace {

// A menu item on Action: its own name and caption, the action's enabled, visible and
// checked states, and a click that executes the action.
QAction* MenuItem(QMenu* Menu, const char* Name, QAction* Action)
{
    auto* item = Menu->addAction(Action->text());
    item->setObjectName(QString::fromLatin1(Name));
    item->setCheckable(Action->isCheckable());
    auto follow = [item, Action] {
        item->setEnabled(Action->isEnabled());
        item->setVisible(Action->isVisible());
        item->setChecked(Action->isChecked());
    };
    follow();
    QObject::connect(Action, &QAction::changed, item, follow);
    QObject::connect(Action, &QAction::toggled, item, follow);
    QObject::connect(item, &QAction::triggered, Action, [item, Action] {
        // A radio item stays as its action decides.
        item->setChecked(Action->isChecked());
        Action->trigger();
    });
    return item;
}

// A menu of the menu bar; its own item (the menu's caption) gets a name too.
QMenu* NewMenu(QMenuBar* Bar, const char* Title, const char* Name, const char* ItemName, QAction*& Item)
{
    auto* menu = new QMenu(QString::fromLatin1(Title), Bar);
    menu->setObjectName(QString::fromLatin1(Name));
    Item = menu->menuAction();
    Item->setObjectName(QString::fromLatin1(ItemName));
    return menu;
}

QToolButton* ToolButton(QToolBar* Bar, const char* Name, QAction* Action)
{
    auto* button = new QToolButton(Bar);
    button->setObjectName(QString::fromLatin1(Name));
    button->setDefaultAction(Action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Bar->addWidget(button);
    return button;
}

} // namespace

void TZEPHMainScreen::BuildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* file = NewMenu(bar, "&File", "MnuFile", "MniFile", MniFile);
    MniFileOpen = MenuItem(file, "MniFileOpen", AcOpen);
    MniFileCRLoad = MenuItem(file, "MniFileCRLoad", AcCRLoad);
    MniFilePrint = MenuItem(file, "MniFilePrint", AcPrint);
    MniFileParams = MenuItem(file, "MniFileParams", AcOptions);
    file->addSeparator();
    MniFileExit = MenuItem(file, "MniFileExit", AcExit);
    // A day may have been shown or hidden since the print actions were last set.
    connect(file, &QMenu::aboutToShow, this, [this] { UpdatePrintActions(); });

    QMenu* view = NewMenu(bar, "&View", "MnuView", "MniView", MniView);
    MniViewVisitors = MenuItem(view, "MniViewVisitors", AcVisitors);
    MniViewWindows = MenuItem(view, "MniViewWindows", AcWindows);

    // The About menu holds the about box and the maintenance.
    QMenu* about = bar->findChild<QMenu*>(QStringLiteral("MnuAbout"));
    bar->clear();
    bar->addMenu(file);
    bar->addMenu(view);
    if (about)
        bar->addMenu(about);

    TbMain = addToolBar(QStringLiteral("Main"));
    TbMain->setObjectName(QStringLiteral("TbMain"));
    TbMain->setMovable(false);
    TbnOpen = ToolButton(TbMain, "TbnOpen", AcOpen);
    TbnOpen->setMenu(PmRecall);
    TbnOpen->setPopupMode(QToolButton::MenuButtonPopup);
    TbnZiv = ToolButton(TbMain, "TbnZiv", AcZiv);
    TbnStore = ToolButton(TbMain, "TbnStore", AcStore);
    TbnPrint = ToolButton(TbMain, "TbnPrint", AcPrintSilent);
    TbnCalendar = ToolButton(TbMain, "TbnCalendar", AcCalendar);
    TbMain->addSeparator();
    TbnMaintenance = ToolButton(TbMain, "TbnMaintenance", AcMaintenance);
}
