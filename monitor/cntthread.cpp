#include "cntthread.h"

#include "ftdi_transport.h"
#include "syserror.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char CR = '\r';
// At most this many characters of a command go out in one write.
constexpr std::size_t kMaxCommand = 255;
// Longest wait on the line before the thread looks at its terminate flag again.
constexpr std::chrono::milliseconds::rep kStopCheckMs = 10;

} // namespace

// ---------------------------------------------------------------------------------------------
// TManualEvent

void TManualEvent::SetEvent()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cond_.notify_all();
}

void TManualEvent::ResetEvent()
{
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool TManualEvent::WaitFor(int milliseconds)
{
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                          [this] { return set_; });
}

// ---------------------------------------------------------------------------------------------
// TCountingThread

TCountingThread::TCountingThread() = default;

TCountingThread::~TCountingThread()
{
    Stop();
    WaitFor();
}

void TCountingThread::Resume()
{
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TCountingThread::Stop()
{
    terminated_ = true;
    StopEvent.SetEvent();
}

void TCountingThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

int TCountingThread::PauseFor(int loopTime, int count)
{
    const int pause = count > 0 ? (loopTime - 100 * count) / count : 0;
    return pause < 10 ? 10 : pause;
}

void TCountingThread::Execute()
{
    // Requests added later (a reset) do not change the pause.
    const int pause = PauseFor(LoopTime, Requests.Count());
    Requests.ResetCursor();
    while (!Terminated()) {
        if (TRequest* request = Requests.Next()) {
            try {
                if (request->Rebuild)
                    request->BuildCommand();
                Transact(*request);
                if (request->OneShot)
                    Requests.Remove(request);
            } catch (const std::exception&) {
                // One failed request must not end the polling.
            }
        }
        if (!Terminated())
            AfterRequest();
        if (!Terminated())
            StopEvent.WaitFor(pause);
    }
}

// ---------------------------------------------------------------------------------------------
// TQorCountingThread

TQorCountingThread::TQorCountingThread(ISerialTransport* handle, bool isUsb) : Handle(handle), IsUsb(isUsb) {}

TQorCountingThread::~TQorCountingThread()
{
    // End the run before this object's parts go: Execute still calls into them.
    Stop();
    WaitFor();
}

void TQorCountingThread::RequestReset()
{
    std::lock_guard lock(ResetLock);
    ResetPending = true;
}

void TQorCountingThread::AfterRequest()
{
    std::lock_guard lock(ResetLock);
    if (!ResetPending)
        return;
    ResetPending = false;
    // Handed out when the cursor reaches the end of the list; removed after its exchange.
    Requests.Add(std::make_unique<TZivResetRequest>(0));
}

std::string TQorCountingThread::LineErrorText(const ESerialError& e) const
{
    if (const auto* ft = dynamic_cast<const EFtdiError*>(&e))
        return FtStatusText(ft->Status);
    return SysErrorText(ErrnoToWinError(e.Code));
}

void TQorCountingThread::Transact(TRequest& request)
{
    // A failure below is described by its own last error, not by one left from before.
    SetLastError(0);
    request.Answered = false;
    try {
        SendCommand(request);
        if (Terminated())
            return;
        const std::string answer = ReadAnswer(request);
        if (Terminated())
            return;
        request.ProcessAnswer(answer);
    } catch (const ERequestError& e) {
        // Failures of the exchange itself (line errors, time-outs) carry their whole reason.
        request.ErrorText = e.what();
    } catch (const std::exception& e) {
        request.ErrorText = e.what();
        if (const std::uint32_t code = GetLastError(); code != 0)
            request.ErrorText += " (" + std::to_string(code) + ") - " + SysErrorText(code);
    }
    if (OnRequestDone)
        OnRequestDone(request);
}

void TQorCountingThread::SendCommand(TRequest& request)
{
    if (Terminated())
        return;
    // Bytes of an earlier answer (after its CR) are no part of the next one.
    Pending.clear();
    try {
        Handle->Purge();
    } catch (const ESerialError&) {
        // A purge that fails leaves old bytes at worst; the write below reports a dead line.
    }
    const std::size_t n = std::min(request.Command.size(), kMaxCommand);
    std::memcpy(writeBuffer_, request.Command.data(), n);
    std::size_t written = 0;
    try {
        written = Handle->Write(writeBuffer_, n);
    } catch (const ESerialError& e) {
        throw ERequestError("Write error: " + LineErrorText(e));
    }
    if (written < n)
        throw ERequestError("Write timeout");
}

std::string TQorCountingThread::ReadAnswer(TRequest& request)
{
    std::string answer;
    if (Terminated())
        return answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(request.AnswerTimeout());
    try {
        while (!Terminated() && Clock::now() < deadline) {
            // Returns at once with what has arrived (COM: no time-out; USB: what is queued).
            const std::size_t n = Handle->Read(readBuffer_, sizeof readBuffer_);
            if (n > 0) {
                Pending.append(readBuffer_, n);
                const auto cr = Pending.find(CR);
                if (cr != std::string::npos) {
                    answer = Pending.substr(0, cr + 1);
                    Pending.erase(0, cr + 1);
                    return answer;
                }
                continue;
            }
            // Wait on the line itself, so that an answer is taken as soon as it arrives; in
            // steps of kStopCheckMs at most, so that a stop is noticed in time.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left > 0 && !Terminated())
                Handle->WaitForData(static_cast<int>(std::min(left, kStopCheckMs)));
        }
    } catch (const ESerialError& e) {
        throw ERequestError("Read error: " + LineErrorText(e));
    }
    if (!Terminated())
        throw ERequestError("Read timeout");
    return answer;
}
