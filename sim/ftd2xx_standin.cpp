// Stand-in for the FTDI D2XX driver library, for tests and the demo only.
// Devices come from a scenario file named by ZIV_FTD2XX_SCENARIO, one device per line:
//   <description> [TAB <path of a serial line>]
// Index = line number among device lines (lines starting with '#' and empty lines are
// skipped). The description "!" makes reading that device's description fail. Opening a
// device with a path opens that line (for instance a pseudo-terminal of the concentrator
// simulator), so reads and writes reach whatever answers there.
// Built a second time with ZIV_SIM_OMIT_FT_WRITE to stand for a library lacking an entry.
#include "ftd2xx_api.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// C linkage keeps the entry names unmangled, and default visibility keeps them exported, so they
// can be looked up by name in the shared library.
#define ZIV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One device line of the scenario; an empty path lists the device but makes FT_Open fail with
// FT_DEVICE_NOT_OPENED.
struct Device {
    std::string description;
    std::string path;
};

// Allocated by FT_Open, handed out as the FT_HANDLE and freed by FT_Close; both timeouts are in
// milliseconds.
struct Handle {
    int fd = -1;
    FT_DWORD readTimeout = 0; // 0: wait until everything asked for has arrived
    // 0 makes FT_Write keep polling until every byte has gone out.
    FT_DWORD writeTimeout = 0;
};

// The file is read again on every call, so a test can change it between calls; an unset variable
// or an unreadable file gives no devices.
std::vector<Device> LoadScenario()
{
    std::vector<Device> devices;
    const char* file = std::getenv("ZIV_FTD2XX_SCENARIO");
    if (!file)
        return devices;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        Device d;
        const auto tab = line.find('\t');
        // A line without a TAB is all description, because substr up to npos takes the whole line.
        d.description = line.substr(0, tab);
        if (tab != std::string::npos)
            d.path = line.substr(tab + 1);
        devices.push_back(d);
    }
    return devices;
}

// Casts without any check, so the caller must pass a handle returned by FT_Open and not yet
// closed.
Handle* H(FT_HANDLE h)
{
    return static_cast<Handle*>(h);
}

} // namespace

ZIV_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags)
{
    const auto devices = LoadScenario();
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            return FT_INVALID_PARAMETER;
        *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(devices.size());
        return FT_OK;
    }
    if ((flags & FT_LIST_BY_INDEX) && (flags & FT_OPEN_BY_DESCRIPTION)) {
        // For a listing by index, arg1 carries the index as its pointer value; it is not a pointer
        // to the index.
        const auto index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg1));
        if (index >= devices.size())
            return FT_DEVICE_NOT_FOUND;
        if (devices[index].description == "!")
            return FT_IO_ERROR;
        // The driver fills up to 64 bytes and does not promise a terminating zero.
        std::memset(arg2, 'x', 64);
        // A description of 10 characters copies 11 bytes with its zero and leaves 53 'x'; one of
        // 70 characters copies only its first 64, so no zero follows.
        std::memcpy(arg2, devices[index].description.c_str(),
                    std::min<std::size_t>(devices[index].description.size() + 1, 64));
        return FT_OK;
    }
    // Any other flag combination is rejected.
    return FT_INVALID_PARAMETER;
}

ZIV_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    *handle = nullptr;
    // The handle was cleared first, so each failure below leaves it null.
    const auto devices = LoadScenario();
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= devices.size())
        return FT_DEVICE_NOT_FOUND;
    const std::string& path = devices[static_cast<std::size_t>(deviceNumber)].path;
    if (path.empty())
        return FT_DEVICE_NOT_OPENED;
    // The non-blocking mode makes read and write return EAGAIN, which lets FT_Read and FT_Write
    // apply their own timeouts with poll.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    termios tio{};
    // Raw mode passes bytes unchanged; if the path is not a terminal, tcgetattr fails and the
    // descriptor is used as it is.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    auto* h = new Handle;
    h->fd = fd;
    *handle = h;
    return FT_OK;
}

ZIV_EXPORT FT_STATUS FT_OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle)
{
    if (!handle)
        return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (!(flags & FT_OPEN_BY_DESCRIPTION) || !arg1)
        return FT_INVALID_PARAMETER;
    const auto devices = LoadScenario();
    // With duplicate descriptions the lowest index wins.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].description == static_cast<const char*>(arg1))
            return FT_Open(static_cast<int>(i), handle);
    return FT_DEVICE_NOT_FOUND;
}

ZIV_EXPORT FT_STATUS FT_Close(FT_HANDLE handle)
{
    if (!handle)
        return FT_INVALID_HANDLE;
    ::close(H(handle)->fd);
    delete H(handle);
    return FT_OK;
}

ZIV_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    // This entry and the other settings entries below ignore their arguments; only a null handle
    // fails.
    return handle ? FT_OK : FT_INVALID_HANDLE;
}

ZIV_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask)
{
    if (!handle)
        return FT_INVALID_HANDLE;
    // A mask with neither bit flushes nothing and still returns FT_OK.
    int what = -1;
    if ((mask & FT_PURGE_RX) && (mask & FT_PURGE_TX))
        what = TCIOFLUSH;
    else if (mask & FT_PURGE_RX)
        what = TCIFLUSH;
    else if (mask & FT_PURGE_TX)
        what = TCOFLUSH;
    if (what >= 0)
        tcflush(H(handle)->fd, what);
    return FT_OK;
}

ZIV_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_DWORD)
{
    return handle ? FT_OK : FT_INVALID_HANDLE;
}

ZIV_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, unsigned char, unsigned char, unsigned char)
{
    return handle ? FT_OK : FT_INVALID_HANDLE;
}

ZIV_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, unsigned short, unsigned char, unsigned char)
{
    return handle ? FT_OK : FT_INVALID_HANDLE;
}

ZIV_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readTimeout, FT_DWORD writeTimeout)
{
    if (!handle)
        return FT_INVALID_HANDLE;
    H(handle)->readTimeout = readTimeout;
    H(handle)->writeTimeout = writeTimeout;
    return FT_OK;
}

ZIV_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rxBytes)
{
    // A null rxBytes is also reported as FT_INVALID_HANDLE.
    if (!handle || !rxBytes)
        return FT_INVALID_HANDLE;
    int n = 0;
    if (ioctl(H(handle)->fd, FIONREAD, &n) != 0)
        return FT_IO_ERROR;
    *rxBytes = static_cast<FT_DWORD>(n);
    return FT_OK;
}

ZIV_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* bytesRead)
{
    if (!handle || !bytesRead)
        return FT_INVALID_HANDLE;
    *bytesRead = 0;
    Handle* h = H(handle);
    const auto start = std::chrono::steady_clock::now();
    // A timeout ends the loop with FT_OK and fewer bytes, so callers must compare *bytesRead with
    // toRead; the time counts from the start of the call, not from the last byte.
    while (*bytesRead < toRead) {
        const ssize_t n = ::read(h->fd, static_cast<char*>(buffer) + *bytesRead, toRead - *bytesRead);
        if (n > 0) {
            *bytesRead += static_cast<FT_DWORD>(n);
            continue;
        }
        // A read of 0 bytes is end of file, for example when the other side of a pseudo-terminal
        // has closed, and fails the call.
        if (n == 0)
            return FT_IO_ERROR;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return FT_IO_ERROR;
        // Without a timeout, poll waits at most 50 ms and the loop repeats until every byte
        // arrives or an error occurs.
        int wait = 50;
        if (h->readTimeout > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start).count();
            if (spent >= h->readTimeout)
                break;
            // Waits the remaining time, so poll wakes at the latest at the deadline; with
            // readTimeout 200 and 120 ms spent, it waits 80.
            wait = static_cast<int>(h->readTimeout - spent);
        }
        pollfd p{h->fd, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
    return FT_OK;
}

#ifndef ZIV_SIM_OMIT_FT_WRITE
ZIV_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, FT_DWORD toWrite, FT_DWORD* bytesWritten)
{
    if (!handle || !bytesWritten)
        return FT_INVALID_HANDLE;
    *bytesWritten = 0;
    Handle* h = H(handle);
    const auto start = std::chrono::steady_clock::now();
    while (*bytesWritten < toWrite) {
        const ssize_t n = ::write(h->fd, static_cast<const char*>(buffer) + *bytesWritten,
                                  toWrite - *bytesWritten);
        if (n > 0) {
            *bytesWritten += static_cast<FT_DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // As the driver: with a write time-out set, a line that takes nothing more ends
            // the call with what went out so far.
            int wait = 50;
            if (h->writeTimeout > 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start).count();
                if (spent >= h->writeTimeout)
                    break;
                // Unlike FT_Read, the wait is capped at 50 ms; with writeTimeout 500 and 100 ms
                // spent, min(400, 50) gives 50.
                wait = static_cast<int>(std::min<long long>(h->writeTimeout - spent, 50));
            }
            pollfd p{h->fd, POLLOUT, 0};
            ::poll(&p, 1, wait);
            continue;
        }
        // Also reached when write returns 0; *bytesWritten still counts what went out before.
        return FT_IO_ERROR;
    }
    return FT_OK;
}
#endif
