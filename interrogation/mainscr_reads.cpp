// The velkor window's reads: the normal read that holds the shop's remainders (waiting for
// another run of the shop while the window still answers), the buttons and the automatic
// mode's timers, and how a failure is said (the debug log or the standard error, a box).
#include "mainscr.h"

#include "debuglog.h"
#include "syserror.h"
#include "velkorrunlock.h"
#include "winpath.h"
#include "ziv_savefile.h"
#include "zivreadout.h"
#include "zivtab.h"
#include "zivwserv.h"

#include <QEventLoop>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

// ---- Reads ----

const std::string& TMainScreen::ReadRefusal() const
{
    // The port asked for was refused: reading another one instead could read another box.
    return !PortError.empty() ? PortError : SettingsError;
}

TVelkorReadOutcome TMainScreen::Interrogate(int Special)
{
    if (!ReadRefusal().empty()) {
        SetStatus(ReadRefusal());
        return TVelkorReadOutcome::Refused;
    }
    TVelkorReadRequest request;
    request.Special = Special;
    if (ConfigTab)
        request.Config.Assign(ConfigTab->GetConfig());
    else {
        request.Config.LoadFromIni(IniFileName());
        if (!PortOverride.empty())
            request.Config.SetPort(PortOverride);
    }
    request.PortGiven = !PortOverride.empty();
    request.ForceNormalRead = ForceNormalRead;
    request.DataFolder = DataFolder();
    request.ExtAsShop = ExtAsShop();
    request.HalvingMask = HalvingMask;
    request.ShopCode = ShopCode();
    request.SecondCopy = SecondCopy();
    request.SecondCopyDir = SecondCopyDir();
    return Reader_.Interrogate(request);
}

TVelkorReadOutcome TMainScreen::NormalRead(std::vector<std::string>& Errors)
{
    // Nothing of the shop is touched by a read that may not run (said at start).
    if (!ReadRefusal().empty()) {
        SetStatus(ReadRefusal());
        return TVelkorReadOutcome::Refused;
    }
    // Another run of the shop carries on from the remainders it will write: wait for them.
    // The wait is part of the read: the window answers meanwhile (its pages, its status),
    // but no other read starts and the window does not close.
    TVelkorRunLock lock;
    bool locked = false;
    {
        struct TWaitGuard {
            TMainScreen& W;
            const bool Start = W.BtnStart->isEnabled(), Exit = W.BtnExit->isEnabled(),
                       Special = W.GbSpecial->isEnabled();
            explicit TWaitGuard(TMainScreen& Window) : W(Window)
            {
                W.Waiting_ = true;
                W.BtnStart->setEnabled(false);
                W.BtnExit->setEnabled(false);
                W.GbSpecial->setEnabled(false);
            }
            ~TWaitGuard()
            {
                W.Waiting_ = false;
                W.BtnStart->setEnabled(Start);
                W.BtnExit->setEnabled(Exit);
                W.GbSpecial->setEnabled(Special);
            }
        } waiting(*this);
        locked = lock.Acquire(
            RemaindersFileName(), VelkorRunLockWait,
            [this] {
                const std::string text = "Waiting for another run of Velkor to finish with " + RemaindersFileName();
                WriteLog(0, text);
                SetStatus(text);
            },
            [](std::chrono::milliseconds Interval) {
                QEventLoop loop;
                QTimer::singleShot(Interval, &loop, &QEventLoop::quit);
                loop.exec();
            });
    }
    if (!locked) {
        Errors.push_back(lock.Error());
        SetStatus(lock.Error());
        return TVelkorReadOutcome::Refused;
    }
    // The remainders are read and written in the folder this run locked, never by its name
    // again: a folder moved away for a moment would read as a day without remainders, and the
    // units carried would be lost.
    const std::string remainders = MapWindowsPath(RemaindersFileName());
    const auto holdRemainders = [&](std::optional<THeldWalk>& Held) {
        if (!lock.HoldFile(remainders, Held))
            throw std::runtime_error("Cannot read " + remainders + ": " + ErrnoText(errno));
    };
    bool remaindersRead = true;
    try {
        std::optional<THeldWalk> held;
        holdRemainders(held);
        LoadReminders(RemaindersFileName());
    } catch (const std::exception& e) {
        // The counts are saved all the same; the file stays for the account that can read it.
        Errors.push_back(e.what());
        remaindersRead = false;
    }
    TVelkorReadOutcome outcome = TVelkorReadOutcome::SaveFailed;
    try {
        outcome = Interrogate(0);
    } catch (const std::exception& e) {
        Errors.push_back(e.what());
    }
    // The remainders as the read left them: carried on by a read that saved, those of before
    // it after a failure (the next read saves the same records again).
    if (remaindersRead) {
        try {
            std::optional<THeldWalk> held;
            holdRemainders(held);
            SaveReminders(RemaindersFileName());
        } catch (const std::exception& e) {
            Errors.push_back(e.what());
        }
    }
    return outcome;
}

void TMainScreen::BtnStartClick()
{
    if (Reader_.Running() || Waiting_)
        return;
    std::vector<std::string> errors;
    ProcessMessages();
    const TVelkorReadOutcome outcome = NormalRead(errors);
    ShowReadFailure(outcome, errors);
    for (const std::string& error : errors)
        ShowError(error);
}

void TMainScreen::BtnSpecialClick(int Special)
{
    if (Reader_.Running() || Waiting_)
        return;
    try {
        ShowReadFailure(Interrogate(Special));
    } catch (const std::exception& e) {
        ShowReadFailure(TVelkorReadOutcome::SaveFailed, {e.what()});
        ShowError(e.what());
    }
}

void TMainScreen::ShowReadFailure(TVelkorReadOutcome Outcome, const std::vector<std::string>& Errors)
{
    // The counts page comes to the front after a save, also after a read that failed part
    // way: the status bar keeps the first failure in sight of whoever started the read, also
    // once the boxes of the later ones are closed.
    if ((Outcome == TVelkorReadOutcome::ReadFailed || Outcome == TVelkorReadOutcome::SaveFailed) &&
        !Reader_.FailureText().empty())
        SetStatus(Reader_.FailureText());
    else if (!Errors.empty())
        SetStatus(Errors.front());
}

void TMainScreen::TmrStartTimer()
{
    TmrStart->stop();
    if (OnAutomaticRead)
        OnAutomaticRead();
    // Nobody watches an automatic run and its window goes at close: each failure goes to
    // the debug log through ReportFailure, which also sets the exit code.
    std::vector<std::string> errors;
    // A refused port or unreadable settings were reported at start, any other failure of the
    // read by the read itself.
    const TVelkorReadOutcome outcome = NormalRead(errors);
    if (outcome != TVelkorReadOutcome::Saved)
        ExitCode_ = 1;
    // Also in the status, for whoever looks at the window before it goes.
    ShowReadFailure(outcome, errors);
    for (const std::string& error : errors) {
        ShowError(error);
        ExitCode_ = 1;
    }
    Countdown_ = 1;
    TmrStop->start();
}

void TMainScreen::TmrStopTimer()
{
    --Countdown_;
    char text[128];
    std::snprintf(text, sizeof text, SVelkorAutoShutdown, Countdown_);
    SetStatus(text);
    if (Countdown_ <= 0) {
        TmrStop->stop();
        close();
    }
}

bool TMainScreen::Unattended() const
{
    return (AutomaticMode || AutostartChecked()) && !ManualSwitched_;
}

void TMainScreen::ReportFailure(const std::string& Reason)
{
    const bool unattended = Unattended();
    const std::string line = unattended ? SVelkorAutoFailed + Reason : Reason;
    if (unattended)
        ExitCode_ = 1;
    // A failure that reaches no log (a program folder or debug.txt that cannot be written)
    // still reaches whoever started the run, with why the log could not be written.
    const std::string why = WriteLogOrWhy(3, line);
    if (!why.empty())
        std::fprintf(stderr, "%s\nNot in the debug log: %s\n", line.c_str(), why.c_str());
}

void TMainScreen::ShowError(const std::string& Text)
{
    ReportFailure(Text);
    AddLog(lkError, Text);
    // Once a key or a button has turned the run manual, someone is there to answer.
    if (Unattended())
        return;
    if (ErrorBox)
        ErrorBox(Text);
    else
        QMessageBox::critical(this, windowTitle(), MessageBoxText(Text));
}
