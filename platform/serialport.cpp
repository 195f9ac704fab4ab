/*
 * Maps logical names COMn to paths in the port-map folder and drives a termios serial line through
 * TSerialPort. Open resolves the name, opens the device non-blocking and exclusive, and applies
 * the default settings. Configure, Read, Write, WaitForData and Purge then use that descriptor,
 * and each of them except Purge throws when the port is not open. Read and Write loop over
 * non-blocking calls and wait in poll against one deadline per call. Every failure goes through
 * Raise, which sets the thread's last error and throws ESerialError.
 */
#include "serialport.h"

#include "strutil.h"
#include "syserror.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Every failure also sets the thread's last error, so callers can show its system text.
[[noreturn]] void Raise(const std::string& message, int code)
{
    SetLastErrorFromErrno(code);
    throw ESerialError(message, code);
}

[[noreturn]] void Fail(const std::string& what, int code)
{
    // In the suite's words for the cause ("Access is denied."), as every other failure.
    Raise(what + ": " + ErrnoText(code), code);
}

// Milliseconds left until deadline, clamped at 0; callers use 0 both to stop waiting and so that
// poll is never given a negative, endless time-out.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

speed_t BaudConstant(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // 0 marks a rate not in this list; Configure rejects it before changing anything.
    default: return 0;
    }
}

} // namespace

std::string SerialPortMapFolder()
{
    const char* env = std::getenv("ZIV_PORT_MAP");
    // An empty ZIV_PORT_MAP counts as unset.
    return env && *env ? std::string(env) : std::string("/var/lib/zivsuite/ports");
}

int SerialPortNumber(const std::string& portName)
{
    // Requires at least one character after the prefix; StartsText ignores case, so "com3" is
    // accepted.
    if (portName.size() < 4 || !StartsText("COM", portName))
        return 0;
    const std::string digits = portName.substr(3);
    if (digits[0] < '1' || digits[0] > '9')
        return 0; // no sign, no leading zero: one name per port
    int n = 0;
    // Strict parsing rejects trailing characters such as "COM3x". Examples: "com12" gives 12;
    // "COM0" and "COM257" give 0.
    if (!TryStrToIntStrict(digits, n) || n < 1 || n > kMaxSerialPort)
        return 0;
    return n;
}

std::string SerialPortPath(const std::string& portName)
{
    const int n = SerialPortNumber(portName);
    if (n == 0)
        return {};
    // The path uses the upper-case name, so "com12" and "COM12" map to the same link.
    return SerialPortMapFolder() + "/COM" + std::to_string(n);
}

TSerialPort::~TSerialPort()
{
    Close();
}

void TSerialPort::Open(const std::string& portName)
{
    // Closing first releases any port held from an earlier Open.
    Close();
    const std::string path = SerialPortPath(portName);
    if (path.empty())
        Raise(portName + ": not a serial port name", ENOENT);
    int fd;
    do {
        // O_NONBLOCK keeps open and every later read or write from blocking; O_NOCTTY keeps the
        // line from becoming the process's controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Fail(portName, errno);
    if (!isatty(fd)) {
        ::close(fd);
        Raise(portName + ": not a serial device", ENOTTY);
    }
    // Nobody else may open the line while we hold it.
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        ::close(fd);
        Fail(portName, e);
    }
    // fd_ and name_ are set before Configure, which reads both; a failing Configure closes the
    // port again, so no half-set-up port stays open.
    fd_ = fd;
    name_ = portName;
    try {
        Configure(TSerialSettings{});
    } catch (...) {
        Close();
        throw;
    }
}

void TSerialPort::Configure(const TSerialSettings& settings)
{
    if (fd_ < 0)
        Raise("Configure: port not open", EBADF);
    // Settings are built in a local copy and every check comes before tcsetattr, so a rejected
    // setting leaves the line as it was.
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0)
        Fail(name_, errno);
    cfmakeraw(&tio);
    const speed_t speed = BaudConstant(settings.BaudRate);
    if (speed == 0)
        Raise(name_ + ": unsupported baud rate " + std::to_string(settings.BaudRate), EINVAL);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // Size, parity, stop-bit and hardware flow bits are cleared so that only the requested ones
    // remain.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (settings.DataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: Raise(name_ + ": unsupported data bits", EINVAL);
    }
    if (settings.Parity == 'E')
        tio.c_cflag |= PARENB;
    else if (settings.Parity == 'O')
        tio.c_cflag |= PARENB | PARODD;
    else if (settings.Parity != 'N')
        Raise(name_ + ": unsupported parity", EINVAL);
    if (settings.StopBits == 2)
        tio.c_cflag |= CSTOPB;
    else if (settings.StopBits != 1)
        Raise(name_ + ": unsupported stop bits", EINVAL);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; software flow control
    // is switched off next.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 1 an empty line reads as EAGAIN (the descriptor never blocks), so a read of
    // 0 bytes can only mean that the other end hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0)
        Fail(name_, errno);
}

std::size_t TSerialPort::Read(void* buffer, std::size_t size)
{
    if (fd_ < 0)
        Raise("Read: port not open", EBADF);
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    // One deadline for the whole call; with a time-out of 0, the first EAGAIN ends the call with
    // what has arrived.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (got < size) {
        const ssize_t n = ::read(fd_, out + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            Raise(name_ + ": line hung up", EIO);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail(name_, errno); // EIO: the other end went away
        // Nothing waiting: wait for more against the one deadline of this call.
        const int left = RemainingMs(deadline);
        // Deadline passed: the partial count is returned instead of throwing.
        if (left == 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR)
            Fail(name_, errno);
        // A hang-up with data still waiting is left to the next read, which drains the data first.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
            Raise(name_ + ": line hung up", EIO);
    }
    return got;
}

std::size_t TSerialPort::Write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        Raise("Write: port not open", EBADF);
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    // An allowance of 100 ms plus 10 ms per byte: 50 bytes get 600 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(100 + 10 * static_cast<long>(size));
    while (done < size) {
        const ssize_t n = ::write(fd_, in + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write that returns 0 bytes falls through to poll, as EAGAIN does.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            Fail(name_, errno);
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR)
            Fail(name_, errno);
    }
    return done;
}

bool TSerialPort::WaitForData(int milliseconds)
{
    if (fd_ < 0)
        Raise("Read: port not open", EBADF);
    pollfd p{fd_, POLLIN, 0};
    // A negative wait becomes 0, a plain check, because poll would wait forever on a negative
    // time-out.
    const int r = ::poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    if (r < 0 && errno != EINTR)
        Fail(name_, errno);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
        Raise(name_ + ": line hung up", EIO);
    // Returns false on a time-out and also on an interrupted wait.
    return r > 0;
}

void TSerialPort::Purge()
{
    // Unlike the other calls, Purge on a closed port does nothing.
    if (fd_ >= 0 && tcflush(fd_, TCIOFLUSH) != 0)
        Fail(name_, errno);
}

void TSerialPort::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting fd_ makes Close idempotent, so the destructor and a later Open can call it
        // again.
        fd_ = -1;
    }
}
