/*
 * Registers the suite's named window messages into one file-local table that SuiteMessages hands
 * out by reference, so identifiers stay 0 until RegisterSuiteMessages has run. A receiver listens
 * on one window class's endpoint and watches its descriptor with a socket notifier, so that Drain
 * empties the queue into the handler from the event loop.
 */
#include "zephmsgs.h"

#include "debuglog.h"
#include "syserror.h"
#include "winmsg.h"

#include <QSocketNotifier>

namespace {
TSuiteMessages g_messages;
}

void RegisterSuiteMessages()
{
    TSuiteMessages& m = g_messages;
    m.Ta_RegChanged = RegisterWindowMessage("Ta_RegChanged");
    m.Ta_CntChanged = RegisterWindowMessage("Ta_CntChanged");
    m.Ta_CssChanged = RegisterWindowMessage("Ta_CssChanged");
    m.Ta_FifChanged = RegisterWindowMessage("Ta_FifChanged");
    m.Ta_MailChanged = RegisterWindowMessage("Ta_MailChanged");
    m.Ta_MailDeliver = RegisterWindowMessage("Ta_MailDeliver");
    m.Ze_Reactivate = RegisterWindowMessage("Ze_Reactivate");
    m.Ze_Download = RegisterWindowMessage("Ze_Download");
    m.Tr_Reactivate = RegisterWindowMessage("Tr_Reactivate");
    m.Tr_Exit = RegisterWindowMessage("Tr_Exit");
    m.Zi_Reactivate = RegisterWindowMessage("Zi_Reactivate");
}

const TSuiteMessages& SuiteMessages()
{
    return g_messages;
}

TSuiteMessageReceiver::TSuiteMessageReceiver(const std::string& ClassName, THandler Handler, QObject* Parent)
    : QObject(Parent), OnMessage(std::move(Handler))
{
    Endpoint = TWindowClassEndpoint::Listen(ClassName);
    // On failure no notifier is made, so Drain returns at once and Listening reports false.
    if (!Endpoint) {
        WriteLog(2, "Messages to " + ClassName + " cannot be received: " + SysErrorText(GetLastError()));
        return;
    }
    Notifier = new QSocketNotifier(Endpoint->Fd(), QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &TSuiteMessageReceiver::Drain);
}

TSuiteMessageReceiver::~TSuiteMessageReceiver()
{
    // Endpoint is destroyed before the QObject base deletes its child notifier, so the notifier is
    // disabled first.
    if (Notifier)
        Notifier->setEnabled(false);
}

void TSuiteMessageReceiver::Drain()
{
    if (!Endpoint)
        return;
    unsigned msg;
    std::int64_t w, l;
    // Loops until Receive finds nothing left, so one activation empties the queue; without a
    // handler the messages are still consumed.
    while (Endpoint->Receive(msg, w, l))
        if (OnMessage)
            OnMessage(msg, w, l);
}
