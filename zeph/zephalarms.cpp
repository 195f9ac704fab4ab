// The main window's alarms: message lines for the detector's reports, alarm files, the beep
// and the alarm mail; its about box and raw-data dialog.
#include "zephmain.h"
#include "options.h"

#include "Comserv.h"
#include "aboutbox.h"
#include "alarmfiles.h"
#include "clock.h"
#include "rawdata.h"
#include "securemail.h"
#include "textfile.h"
#include "winpath.h"
#include "zivwserv.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// Calls a function on double clicks that reach the watched widget.
class TDoubleClickFilter : public QObject {
public:
    TDoubleClickFilter(QObject* Parent, std::function<void()> OnDoubleClick)
        : QObject(Parent), FOnDoubleClick(std::move(OnDoubleClick))
    {
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::MouseButtonDblClick) {
            FOnDoubleClick();
            return true;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    std::function<void()> FOnDoubleClick;
};

} // namespace

void TZEPHMainScreen::BuildDialogComponents()
{
    AcAbout = new QAction(QString::fromLatin1(SZephAboutCaption), this);
    AcAbout->setObjectName(QStringLiteral("AcAbout"));
    OnUserAction(AcAbout, [this] { AcAboutExecute(); });
    // One About menu: the about box first, then what else lives there (maintenance).
    QMenu* about = menuBar()->findChild<QMenu*>(QStringLiteral("MnuAbout"));
    if (!about) {
        about = menuBar()->addMenu(QString());
        about->setObjectName(QStringLiteral("MnuAbout"));
    }
    about->setTitle(QStringLiteral("&About"));
    MniAbout = about->menuAction();
    MniAbout->setObjectName(QStringLiteral("MniAbout"));
    about->insertAction(about->actions().value(0), AcAbout);

    auto* filter = new TDoubleClickFilter(StatusBar, [this] { RunUserAction([this] { ShowRawData(); }); });
    StatusBar->installEventFilter(filter);
}

void TZEPHMainScreen::ReportPowerBreakdown()
{
    AppendMessage(PowerBreakdownLine(Now(), UserFormatSettings()));
}

void TZEPHMainScreen::ReportChannelAlarms(const std::string& Text)
{
    AppendMessage(ChannelAlarmsLine(Text, Now(), UserFormatSettings()));
}

void TZEPHMainScreen::ReportNoResponse()
{
    AppendMessage(NoResponseLine(Now(), UserFormatSettings()));
}

void TZEPHMainScreen::AppendMessage(const std::string& Line)
{
    try {
        const std::string name = MessageFileName(Date());
        const std::string file = JoinPath(GetMessagesFolder(), name);
        AppendFileLines(file, {Line});
        if (Ziv2ndCopy) {
            CheckCopyFolder(Ziv2ndCopyDir);
            const std::string copy = JoinPath(Ziv2ndCopyDir, name);
            // The copy is replaced whole, so a reader there never sees half a file, and under its
            // lock, so that velkor copying its own message meanwhile leaves no older copy.
            if (!CopyFileAtomic(MapWindowsPath(file), MapWindowsPath(copy)))
                throw EAlarmFileError("Cannot write file \"" + copy + "\". " + WriteErrorText(errno));
        }
    } catch (const std::exception& e) {
        SetStatusText(e.what());
    }
}

bool TZEPHMainScreen::ListAlarmSlots(std::vector<std::string>& Lines)
{
    Lines.clear();
    if (FVm4Buffer)
        Lines = AlarmSlotLines(*FVm4Buffer);
    return !Lines.empty();
}

void TZEPHMainScreen::AppendAlarmFile(const std::vector<std::string>& Lines)
{
    try {
        AppendFileLines(JoinPath(GetAlarmsFolder(), AlarmFileName(Date())), Lines);
    } catch (const std::exception& e) {
        ErrorBeep();
        SetStatusText(e.what());
    }
}

TAlarmMailMark TZEPHMainScreen::CollectUnmailedAlarms(std::vector<std::string>& Lines)
{
    // What was recorded since the last mail that went out, whatever its quarter hour: an
    // alarm delivered after a mail, or held back by a failed one, still goes.
    return CollectAlarmLinesSince(GetAlarmsFolder(), {AlarmMailedDay, AlarmMailedSize},
                                  AlarmMailSentAt, Date(), Lines);
}

bool TZEPHMainScreen::SendAlarmMail(const std::vector<std::string>& Lines)
{
    TMailServer server;
    if (!AlarmMailDefault) {
        server.Pop3Host = AlarmMailPop3Host;
        server.Pop3Port = AlarmMailPop3Port;
        server.SmtpHost = AlarmMailSmtpHost;
        server.SmtpPort = AlarmMailSmtpPort;
        server.User = AlarmMailUser;
        server.Password = AlarmMailPassword;
    }
    std::string error;
    const bool sent = ::SendSecureMail(AlarmMailAddr, SZephAlarmSubject, AlarmMailBodyText(AlarmMailBody, Lines),
                                     std::string(), error, ProxyAddr, ProxyPort, ProxyType,
                                     AlarmMailDefault ? nullptr : &server);
    if (sent)
        SetStatusText(SZephMailSentTo + AlarmMailAddr + SZephMailSentOk);
    else {
        SetStatusText(SZephMailFailedTo + AlarmMailAddr + " : " + error);
        StatusBar->repaint();
    }
    return sent;
}

void TZEPHMainScreen::ProcessAlarms()
{
    std::vector<std::string> lines, fresh;
    if (ListAlarmSlots(lines)) {
        // The buffer holds up to six days: a quarter hour it still holds was recorded and
        // signalled by an earlier acquisition, and is neither recorded nor signalled again.
        fresh = UnrecordedAlarmLines(GetAlarmsFolder(), lines, Date());
        if (!fresh.empty()) {
            AppendAlarmFile(fresh);
            if (AlarmSound)
                AlarmBeep();
        }
    }
    // Also without an alarm in this buffer: one recorded while the delay ran, or held back by
    // a failed mail, goes once the delay has passed instead of waiting for the next alarm.
    if (AlarmMail && WholeMinutesBetween(AlarmMailSentAt, Now()) >= AlarmMailDelay) {
        // What the files hold since the last mail, and what could not be recorded; nothing
        // mailed before.
        std::vector<std::string> unmailed = fresh;
        const TAlarmMailMark mark = CollectUnmailedAlarms(unmailed);
        if (unmailed.empty())
            return;
        // Only a mail that went out moves the mark: the lines of a failed one go with the next.
        if (SendAlarmMail(unmailed)) {
            AlarmMailedDay = mark.Day;
            AlarmMailedSize = mark.Size;
        } else if (AlarmMailedDay <= 0) {
            // No mark yet, and the date of the last mail moves on: from now on the files are
            // read from the day of the old date (day 1 stands for never), so nothing is lost.
            AlarmMailedDay = std::max(std::floor(AlarmMailSentAt), 1.0);
            AlarmMailedSize = 0;
        }
        // Also after a failed mail: the next attempt waits for the delay again.
        AlarmMailSentAt = Now();
        SaveSettings();
    }
}

void TZEPHMainScreen::AlarmBeep()
{
    QApplication::beep();
}

void TZEPHMainScreen::ErrorBeep()
{
    QApplication::beep();
}

int TZEPHMainScreen::ExecModal(QDialog& Dialog)
{
    return Dialog.exec();
}

void TZEPHMainScreen::AcAboutExecute()
{
    TAboutBox box(this);
    TVersionInfo own;
    const TVersionInfo& info = FVersionInfo ? *FVersionInfo : own;
    box.LabDescription->setText(AnsiToQString(info.FileDescription));
    char version[64];
    std::snprintf(version, sizeof(version), "Version %d.%d.%d", info.Major, info.Minor, info.Release);
    box.LabVersion->setText(QString::fromLatin1(version));
    box.LabCopyright->setText(AnsiToQString(info.LegalCopyright));
    box.LabComments->setText(AnsiToQString(info.Comments));
    ExecModal(box);
}

void TZEPHMainScreen::ShowRawData()
{
    TRawDataDlg dialog(this);
    if (FVm4Buffer)
        dialog.ShowBuffer(*FVm4Buffer);
    else {
        TVm4DownloadBuffer empty{};
        dialog.ShowBuffer(empty);
    }
    ExecModal(dialog);
}

// The parameters dialog's test mail goes through the same library call as the alarm mail.
bool TZEPHMainScreen::SendSecureMail(const TSecureMailRequest& Request, std::string& ErrorText)
{
    TMailServer server;
    if (Request.HasServer) {
        server.Pop3Host = Request.Server.Pop3Host;
        server.Pop3Port = Request.Server.Pop3Port;
        server.SmtpHost = Request.Server.SmtpHost;
        server.SmtpPort = Request.Server.SmtpPort;
        server.User = Request.Server.User;
        server.Password = Request.Server.Password;
    }
    const bool sent = ::SendSecureMail(Request.Recipients, Request.Subject, Request.Body, Request.Extra, ErrorText,
                                       Request.ProxyAddr, Request.ProxyPort, Request.ProxyType,
                                       Request.HasServer ? &server : nullptr);
    std::fill(server.Password.begin(), server.Password.end(), '\0');
    return sent;
}
