/*
 * Wraps a D2XX device in the serial transport interface. Open takes a library reference and opens
 * "USBn" by number, and Configure sets line parameters and driver time-outs. Read, WaitForData and
 * Write pass each driver status through Call, which records it and raises EFtdiError on failure.
 * Read and WaitForData share one read-ahead byte, because the driver can only wait by reading;
 * Read hands that byte out before anything queued, and Purge and Close discard it. Close drops the
 * device handle before the library reference.
 */
#include "ftdi_transport.h"

#include "strutil.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Longest frame the suite sends in one call, for the driver's write time-out.
constexpr FT_DWORD kMaxWrite = 256;
// The driver's read time-out. Reads ask only for what is queued, so it bounds just the
// one-byte reads with which WaitForData lets the driver wait for the next byte.
constexpr FT_DWORD kReadWaitMs = 10;

int RemainingMs(Clock::time_point deadline)
{
    // Example: a deadline passed 5 ms ago gives -5 here and 0 as the result, which callers treat
    // as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string FtStatusText(FT_STATUS status)
{
    switch (status) {
    case 0: return {};
    case 1: return "Invalid Handle";
    case 2: return "Device Not Found";
    case 3: return "Device Not Opened";
    case 4: return "General IO Error";
    case 5: return "Insufficient Resources";
    case 6: return "Invalid Parameter";
    case 7: return "D2XX driver is not installed";
    default: return "unknown error";
    }
}

int FtDeviceNumber(const std::string& portName)
{
    // The first three characters are not checked. "USB12" gives 12, "USBX" fails the digit test
    // and gives -1, and a rest that the strict parse rejects gives -1 too.
    if (portName.size() < 4 || portName[3] < '0' || portName[3] > '9')
        return -1;
    int n = 0;
    if (!TryStrToIntStrict(portName.substr(3), n) || n < 0)
        return -1;
    return n;
}

FT_STATUS FtOpenUsb(const std::string& portName, FT_HANDLE& handle)
{
    handle = nullptr;
    const TFtd2xxEntries* ft = Ftd2xx();
    if (!ft)
        return FT_DRIVER_NOT_INSTALLED;
    const int number = FtDeviceNumber(portName);
    if (number < 0)
        return FT_DEVICE_NOT_FOUND;
    FT_HANDLE h = nullptr;
    const FT_STATUS status = ft->FT_Open(number, &h);
    // handle stays nullptr unless FT_Open reports success.
    if (status == FT_OK)
        handle = h;
    return status;
}

TFtdiTransport::~TFtdiTransport()
{
    Close();
}

FT_STATUS TFtdiTransport::Call(FT_STATUS status, const char* what)
{
    // Stored before the check, so LastStatus reflects successful calls as well.
    status_ = status;
    if (status != FT_OK)
        throw EFtdiError(name_ + ": " + what + ": " + FtStatusText(status), status);
    return status;
}

void TFtdiTransport::Open(const std::string& portName)
{
    // Closing first releases any device and reference left from an earlier Open.
    Close();
    name_ = portName;
    auto ref = std::make_unique<TFtd2xxRef>();
    if (!ref->Loaded()) {
        status_ = FT_DRIVER_NOT_INSTALLED;
        throw EFtdiError(portName + ": " + FtStatusText(status_), status_);
    }
    FT_HANDLE h = nullptr;
    Call(FtOpenUsb(portName, h), "open");
    handle_ = h;
    // The reference moves into ref_ only after the open succeeded; when Call raises, the local one
    // goes out of scope and drops it.
    ref_ = std::move(ref);
}

void TFtdiTransport::Configure(const TSerialSettings& settings)
{
    if (!handle_) {
        status_ = FT_INVALID_HANDLE;
        throw EFtdiError(name_ + ": not open", status_);
    }
    // Not null here: an open handle means ref_ holds the library.
    const TFtd2xxEntries* ft = Ftd2xx();
    // 'E' maps to 2, 'O' to 1, and anything else to no parity; only StopBits 2 selects 2, and
    // every other value gives 0, which is FT_STOP_BITS_1.
    const unsigned char parity = settings.Parity == 'E' ? 2 : settings.Parity == 'O' ? 1 : 0;
    const unsigned char stopBits = settings.StopBits == 2 ? 2 : 0;
    // Reset and purge come first, so bytes left over from before configuration do not reach the
    // first Read.
    Call(ft->FT_ResetDevice(handle_), "reset");
    Call(ft->FT_Purge(handle_, FT_PURGE_RX | FT_PURGE_TX), "purge");
    Call(ft->FT_SetBaudRate(handle_, static_cast<FT_DWORD>(settings.BaudRate)), "baud rate");
    Call(ft->FT_SetDataCharacteristics(handle_, static_cast<unsigned char>(settings.DataBits), stopBits, parity),
         "data characteristics");
    // The time-outs set next give 10 ms per read call and 100 + 10 × 256 = 2660 ms per write,
    // sized for the longest frame.
    Call(ft->FT_SetFlowControl(handle_, FT_FLOW_NONE, 0, 0), "flow control");
    // Without these the driver waits for ever on a silent or stuck device.
    Call(ft->FT_SetTimeouts(handle_, kReadWaitMs, 100 + 10 * kMaxWrite), "time-outs");
}

void TFtdiTransport::CheckOpen()
{
    if (!handle_) {
        status_ = FT_INVALID_HANDLE;
        throw EFtdiError(name_ + ": not open", status_);
    }
}

std::size_t TFtdiTransport::Read(void* buffer, std::size_t size)
{
    CheckOpen();
    const TFtd2xxEntries* ft = Ftd2xx();
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    // With timeoutMs_ 0 the deadline is now, so Read returns only the bytes already held or
    // queued.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (got < size) {
        // A byte that WaitForData took from the driver comes first.
        if (hasAhead_) {
            out[got++] = ahead_;
            hasAhead_ = false;
            continue;
        }
        FT_DWORD queued = 0;
        Call(ft->FT_GetQueueStatus(handle_, &queued), "queue status");
        if (queued > 0) {
            // Example: with size 10, got 0 and queued 4, four bytes are read; the next pass finds
            // the queue empty and waits for the rest.
            const auto want = static_cast<FT_DWORD>(std::min<std::size_t>(size - got, queued));
            FT_DWORD n = 0;
            Call(ft->FT_Read(handle_, out + got, want, &n), "read");
            got += n;
            continue;
        }
        const int left = RemainingMs(deadline);
        // On an expired deadline or a wait that saw nothing, the loop ends and the short count is
        // returned instead of an error.
        if (left == 0 || !WaitForData(left))
            break;
    }
    return got;
}

bool TFtdiTransport::WaitForData(int milliseconds)
{
    CheckOpen();
    if (hasAhead_)
        return true;
    const TFtd2xxEntries* ft = Ftd2xx();
    FT_DWORD queued = 0;
    Call(ft->FT_GetQueueStatus(handle_, &queued), "queue status");
    if (queued > 0)
        return true;
    // The driver has no call that only waits: a read of one byte returns as soon as that byte
    // arrives, or after the driver's read time-out; the byte is kept for the next Read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    // Each one-byte read gives up after kReadWaitMs when nothing arrives, so the deadline is
    // checked about every 10 ms; a wait of 0 or less skips the loop and returns false.
    while (RemainingMs(deadline) > 0) {
        FT_DWORD n = 0;
        Call(ft->FT_Read(handle_, &ahead_, 1, &n), "read");
        if (n == 1) {
            hasAhead_ = true;
            return true;
        }
    }
    return false;
}

std::size_t TFtdiTransport::Write(const void* data, std::size_t size)
{
    CheckOpen();
    FT_DWORD written = 0;
    // Returns the count of written bytes as the driver reports it.
    Call(Ftd2xx()->FT_Write(handle_, data, static_cast<FT_DWORD>(size), &written), "write");
    return written;
}

void TFtdiTransport::Purge()
{
    // The read-ahead byte goes with the driver's buffers, since it is input not yet read.
    hasAhead_ = false;
    if (handle_)
        Call(Ftd2xx()->FT_Purge(handle_, FT_PURGE_RX | FT_PURGE_TX), "purge");
}

void TFtdiTransport::Close()
{
    hasAhead_ = false;
    if (handle_) {
        // The status of FT_Close is stored, not raised, so Close and the destructor do not throw
        // from it.
        if (const TFtd2xxEntries* ft = Ftd2xx())
            status_ = ft->FT_Close(handle_);
        handle_ = nullptr;
    }
    // Released only after the handle is closed, since dropping the last reference frees the
    // library whose FT_Close was just called.
    ref_.reset();
}
