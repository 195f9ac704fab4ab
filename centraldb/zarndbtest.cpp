/*
 * Builds the Qt dialog that drives the test and repair inherited from TDbTestRun: a read-only,
 * unwrapped report above three buttons, plus a start timer that fires once. The timer handler and
 * the Test button both call RunTests and pass any std::exception to ShowError. UpdateState,
 * ReportChanged and Delay override TDbTestRun's virtuals. UpdateState enables or hides the buttons
 * according to Running and AutoStart, ReportChanged redraws the whole report with its styles, and
 * Delay waits while the event loop keeps running.
 */
#include "zarndbtest.h"

#include "Comserv.h"
#include "zivwserv.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

TDbTestDlg::TDbTestDlg(QWidget* Parent) : QDialog(Parent)
{
    // FormCreate.
    setObjectName("DbTestDlg");
    // No title-bar buttons: the dialog closes through its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setMinimumSize(514, 320);
    resize(514, 320);

    // These are the starting values of TDbTestRun state, which the caller may change before the
    // timer fires. ProgramFolder gets a trailing '/' so file names can be appended to it directly.
    SlotFilter = -1;
    NoErrors = true;
    ProgramFolder = ::ProgramFolder();
    if (ProgramFolder.empty() || ProgramFolder.back() != '/')
        ProgramFolder += '/';

    ReResult = new QTextEdit(this);
    ReResult->setObjectName("ReResult");
    ReResult->setReadOnly(true);
    ReResult->setLineWrapMode(QTextEdit::NoWrap);
    BtnBack = new QPushButton("Back to Configuration", this);
    BtnBack->setObjectName("BtnBack");
    BtnContinue = new QPushButton("Continue", this);
    BtnContinue->setObjectName("BtnContinue");
    BtnTest = new QPushButton("Test and Repair", this);
    BtnTest->setObjectName("BtnTest");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnBack);
    buttons->addStretch(1);
    buttons->addWidget(BtnTest);
    buttons->addWidget(BtnContinue);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ReResult, 1);
    layout->addLayout(buttons);

    connect(BtnBack, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnTest, &QPushButton::clicked, this, [this] { BtnTestClick(); });

    TmrAutoStart = new QTimer(this);
    TmrAutoStart->setInterval(100);
    connect(TmrAutoStart, &QTimer::timeout, this, [this] { TmrAutoStartTimer(); });
    // The timer is started here but fires only once the event loop runs. That gives the caller
    // time between construction and exec() to set Config, AutoStart and SlotFilter; the handler
    // stops the timer, so it fires once.
    TmrAutoStart->start();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // UpdateState runs now and again when the timer fires, because AutoStart may have changed in
    // between.
    UpdateState();
}

TDbTestDlg::~TDbTestDlg() = default;

void TDbTestDlg::ShowError(const std::string& Text)
{
    // A test can set ErrorBox to capture the message instead of showing a modal box.
    if (ErrorBox)
        ErrorBox(Text);
    else
        QMessageBox::critical(this, windowTitle(), AnsiToQString(Text));
}

void TDbTestDlg::TmrAutoStartTimer()
{
    TmrAutoStart->stop();
    UpdateState();
    try {
        // Without Config nothing can run. The error is shown through ShowError like any failure
        // raised by RunTests.
        if (!Config)
            throw std::runtime_error("ZARN service configuration udefined");
        RunTests();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDbTestDlg::BtnTestClick()
{
    try {
        RunTests();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDbTestDlg::UpdateState()
{
    // All three buttons are disabled while a run is in progress. With AutoStart, Continue is shown
    // in place of Test.
    const bool idle = !Running;
    BtnBack->setEnabled(idle);
    BtnContinue->setEnabled(idle);
    BtnTest->setEnabled(idle);
    BtnTest->setVisible(!AutoStart);
    BtnContinue->setVisible(AutoStart);
    BtnContinue->setText(AnsiToQString(ContinueCaption()));
    setWindowTitle(AnsiToQString(Caption()));
}

void TDbTestDlg::ReportChanged()
{
    ReResult->clear();
    QTextCursor cursor(ReResult->document());
    for (size_t i = 0; i < Report.size(); ++i) {
        QTextCharFormat format;
        if (Report[i].Style == TReportStyle::Bold)
            format.setFontWeight(QFont::Bold);
        else if (Report[i].Style == TReportStyle::Error)
            format.setForeground(Qt::red);
        // A new block is started before every line but the first, so the report has no empty
        // leading line.
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(AnsiToQString(Report[i].Text), format);
    }
    // The newest line in view from its start: long lines are not wrapped, and a view
    // scrolled to the end of the last one would cut the start of every line.
    cursor.movePosition(QTextCursor::StartOfBlock);
    ReResult->setTextCursor(cursor);
    ReResult->ensureCursorVisible();
    ReResult->horizontalScrollBar()->setValue(0);
    // The test runs on the main thread: let the window repaint and the buttons answer.
    QCoreApplication::processEvents();
}

void TDbTestDlg::Delay(int Milliseconds)
{
    // The local event loop keeps the window painting and answering input during the wait, and the
    // single-shot timer ends it. The buttons stay disabled while Running, so they cannot start a
    // second run meanwhile.
    QEventLoop loop;
    QTimer::singleShot(Milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Every close request is accepted as it comes.
void TDbTestDlg::closeEvent(QCloseEvent* Event) { Event->accept(); }
