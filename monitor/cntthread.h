// Polling threads of the concentrator monitor: one thread per running source sends the
// requests of its list in turn over the source's line and hands each finished request to
// a callback. The thread owns its requests, the line during the run, and its buffers.
#pragma once

#include "serialport.h"
#include "zivrequest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Manual-reset event: stays set until reset; waiting on a set event returns at once.
class TManualEvent {
public:
    void SetEvent();
    void ResetEvent();
    // Waits up to milliseconds; true when the event is set.
    bool WaitFor(int milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool set_ = false;
};

// A polling thread, made suspended; Resume starts it. Stop only asks it to end; WaitFor
// waits until it has. The owner must stop and wait before it frees what the thread uses.
class TCountingThread {
public:
    TCountingThread();
    virtual ~TCountingThread();
    TCountingThread(const TCountingThread&) = delete;
    TCountingThread& operator=(const TCountingThread&) = delete;

    TRequestList Requests;   // the thread's alone once it runs
    TManualEvent StopEvent;  // wakes the thread from its pauses
    // Called on the polling thread with every finished request, also after an error.
    std::function<void(TRequest&)> OnRequestDone;
    int LoopTime = 500; // ms for one pass over all requests

    // Starts the thread (once).
    void Resume();
    bool Suspended() const { return !started_; }
    bool Terminated() const { return terminated_.load(); }
    // Sets the terminate flag and wakes the thread; does not wait.
    virtual void Stop();
    // Waits until the thread has ended (nothing when it never started).
    void WaitFor();

    // Pause between two requests so that one pass over count requests lasts about
    // loopTime ms with 100 ms per exchange; never below 10 ms.
    static int PauseFor(int loopTime, int count);

protected:
    virtual void Execute();
    virtual void Transact(TRequest& request) = 0;
    virtual void AfterRequest() = 0;

private:
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
};

// The thread that exchanges requests with a concentrator over a COM port or an FTDI device.
class TQorCountingThread : public TCountingThread {
public:
    // handle: the source's open line, which must stay open until the thread has ended.
    TQorCountingThread(ISerialTransport* handle, bool isUsb);
    ~TQorCountingThread() override;

    // Asks for one device reset, sent after the current request (any thread).
    void RequestReset();

    ISerialTransport* const Handle;
    const bool IsUsb;

protected:
    void Transact(TRequest& request) override;
    void AfterRequest() override;
    void SendCommand(TRequest& request);
    std::string ReadAnswer(TRequest& request);

private:
    // The text of a line failure: the driver's status text for a USB device, the system's
    // text of the error for a COM port.
    std::string LineErrorText(const ESerialError& e) const;

    std::mutex ResetLock;
    bool ResetPending = false; // guarded by ResetLock
    char readBuffer_[255];
    char writeBuffer_[256];
    std::string Pending; // bytes received after the last complete answer
};
