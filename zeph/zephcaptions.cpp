/*
 * Gives the main window's components their captions. ApplyCaptions first sets the font charset on
 * the window and three named widgets. It then finds every object named in each caption row and
 * passes it to SetCaption, which chooses how to show the text from the object's kind. Actions,
 * tool buttons, menus, buttons and labels take the text directly, the LvData row goes to a list
 * view's first column header, and other widgets put it on their tab. Last, the tray menu items
 * copy their actions' text, so the actions must already have their captions.
 */
#include "zephcaptions.h"
#include "zephmain.h"

#include "zivwserv.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

// The first column's header of a list view, whatever kind of view it is.
bool SetFirstColumnCaption(QObject* Object, const QString& Text)
{
    if (auto* tree = qobject_cast<QTreeWidget*>(Object)) {
        tree->headerItem()->setText(0, Text);
        return true;
    }
    if (auto* table = qobject_cast<QTableWidget*>(Object)) {
        // A table with no columns gets one, and a missing header item is created, so setText
        // always has an item to write to.
        if (table->columnCount() < 1)
            table->setColumnCount(1);
        if (!table->horizontalHeaderItem(0))
            table->setHorizontalHeaderItem(0, new QTableWidgetItem);
        table->horizontalHeaderItem(0)->setText(Text);
        return true;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(Object)) {
        // Any other view writes through its model; a view without a model, or an object of no
        // known kind, yields false.
        if (view->model())
            return view->model()->setHeaderData(0, Qt::Horizontal, Text);
    }
    return false;
}

// A page of a tab widget takes its caption as the tab's text.
bool SetTabCaption(QWidget* Page, const QString& Text)
{
    // Only the nearest tab widget above the page is used: if the page is not one of its tabs
    // (indexOf gives -1), the search stops with false instead of trying a higher ancestor.
    for (QWidget* w = Page->parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            const int index = tabs->indexOf(Page);
            if (index < 0)
                return false;
            tabs->setTabText(index, Text);
            return true;
        }
    }
    return false;
}

void SetCaption(QObject* Object, const std::string& Component, const QString& Text)
{
    // The order of tests matters: QToolButton is also a QAbstractButton, and QMenu is a QWidget,
    // so each is tested before the more general branch. A tool button without a default action
    // falls through to setText.
    if (auto* action = qobject_cast<QAction*>(Object))
        action->setText(Text);
    else if (auto* tool = qobject_cast<QToolButton*>(Object); tool && tool->defaultAction())
        // A tool button shows its action's short text, which it takes again whenever the
        // action changes.
        tool->defaultAction()->setIconText(Text);
    else if (auto* menu = qobject_cast<QMenu*>(Object))
        menu->setTitle(Text);
    else if (auto* button = qobject_cast<QAbstractButton*>(Object))
        button->setText(Text);
    else if (auto* label = qobject_cast<QLabel*>(Object))
        label->setText(Text);
    else if (Component == "LvData")
        SetFirstColumnCaption(Object, Text);
    else if (auto* widget = qobject_cast<QWidget*>(Object))
        SetTabCaption(widget, Text);
}

} // namespace

const std::vector<TZephCaption>& ZephCaptions()
{
    // Built once on first call and shared by every later call; several components share the same
    // text.
    static const std::vector<TZephCaption> table = {
        {"AcOpen", "Open"},
        {"AcCRLoad", "Load caisse files..."},
        {"AcZiv", "Download from ZIV"},
        {"AcStore", "Store"},
        {"AcPrint", "Print"},
        {"AcPrintSilent", "Print"},
        {"AcCalendar", "Calendar"},
        {"AcExit", "Exit"},
        {"AcVisitors", "Visitors"},
        {"AcWindows", "Windows"},
        {"AcOptions", "P&arameters..."},
        {"AcTrayRestore", "Restore"},
        {"AcFltSave", "Record schedules for this day"},
        {"AcSaveData", "Save data"},
        {"AcAbout", "About ZEPH"},
        {"AcMaintenance", "Maintenance"},
        {"MniFile", "&File"},
        {"MniFileOpen", "&Open"},
        {"MniFilePrint", "&Print..."},
        {"MniFileParams", "P&arameters..."},
        {"MniFileExit", "E&xit"},
        {"MniView", "&View"},
        {"MniViewVisitors", "&Visitors"},
        {"MniViewWindows", "&Windows"},
        {"MniAbout", "&About"},
        {"TbnMaintenance", "Maint."},
        {"TbnNavPrev", "Prior record"},
        {"TbnNavNext", "Next record"},
        {"LabTotal", "Visitors"},
        {"LabTickets", "Tickets"},
        {"LabSales", "Sales"},
        {"LabArticles", "Articles"},
        {"LabAvSales", "Average"},
        {"LabAvArticles", "Art. per check"},
        {"TsGraph", "Graph"},
        {"TsData", "Source data"},
        {"LvData", "Time"},
    };
    return table;
}

void TZEPHMainScreen::ApplyCaptions()
{
    SetFontCharset(this);
    for (const char* name : {"PnTotals", "LabNavDate", "LabNavDay"})
        if (auto* widget = findChild<QWidget*>(QString::fromLatin1(name)))
            SetFontCharset(widget);
    // Every component exists by now (the constructor built them all).
    for (const TZephCaption& row : ZephCaptions()) {
        // Names and captions are read as Latin-1 bytes.
        const QString name = QString::fromLatin1(row.Component);
        const QString text = QString::fromLatin1(row.Caption);
        // Every descendant with this object name gets the caption; a name with no match changes
        // nothing.
        const QList<QObject*> found = findChildren<QObject*>(name);
        for (QObject* object : found)
            SetCaption(object, row.Component, text);
    }
    // The tray menu's items say what their actions say.
    for (auto [item, action] : {std::pair{MniOptions, AcOptions}, std::pair{MniRestore, AcTrayRestore},
                                std::pair{MniClose, AcExit}})
        if (item && action)
            item->setText(action->text());
}
