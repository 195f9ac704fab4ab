// The suite's registered messages as the reporting program knows them, and the receiver that
// hands the messages posted to a window class to the main thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class TWindowClassEndpoint;

// Identifiers of the eleven suite messages (0 until RegisterSuiteMessages ran).
struct TSuiteMessages {
    unsigned Ta_RegChanged = 0;
    unsigned Ta_CntChanged = 0;
    unsigned Ta_CssChanged = 0;
    unsigned Ta_FifChanged = 0;
    unsigned Ta_MailChanged = 0;
    unsigned Ta_MailDeliver = 0;
    unsigned Ze_Reactivate = 0;
    unsigned Ze_Download = 0;
    unsigned Tr_Reactivate = 0;
    unsigned Tr_Exit = 0;
    unsigned Zi_Reactivate = 0;
};

// Registers the eleven messages in their fixed order and keeps their identifiers; later
// calls change nothing.
void RegisterSuiteMessages();
const TSuiteMessages& SuiteMessages();

// Receives the messages posted to one window class while it lives and calls OnMessage for
// each, from the event loop of the thread that made it.
class TSuiteMessageReceiver : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<void(unsigned Msg, std::int64_t WParam, std::int64_t LParam)>;

    TSuiteMessageReceiver(const std::string& ClassName, THandler OnMessage, QObject* Parent = nullptr);
    ~TSuiteMessageReceiver() override;

    // False when the class's socket could not be had (another window of the class listens,
    // or no runtime folder); the window then simply receives nothing.
    bool Listening() const { return Endpoint != nullptr; }
    // Reads every pending message now (the notifier does the same from the event loop).
    void Drain();

private:
    std::unique_ptr<TWindowClassEndpoint> Endpoint;
    QSocketNotifier* Notifier = nullptr;
    THandler OnMessage;
};
