// Serial transport: one small interface for every way the suite reaches a device line
// (a system serial port here, an FTDI adapter through its library elsewhere), and the
// backend for system ports. Logical names "COM1".."COM256" resolve through a port-map
// folder of symbolic links (environment ZIV_PORT_MAP, default /var/lib/zivsuite/ports).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// A failure of the line; Code is the errno value (0 when none applies).
class ESerialError : public std::runtime_error {
public:
    ESerialError(const std::string& message, int code) : std::runtime_error(message), Code(code) {}
    int Code;
};

struct TSerialSettings {
    int BaudRate = 9600;
    int DataBits = 8;   // 5..8
    char Parity = 'N';  // 'N', 'E' or 'O'
    int StopBits = 1;   // 1 or 2
};

class ISerialTransport {
public:
    virtual ~ISerialTransport() = default;

    // Opens the named port for exclusive use; throws ESerialError.
    virtual void Open(const std::string& portName) = 0;
    virtual bool IsOpen() const = 0;
    // Line settings; the line runs raw (no echo, no translation, no flow control).
    virtual void Configure(const TSerialSettings& settings) = 0;
    // Deadline of each Read, in milliseconds. 0: Read returns at once with what has arrived.
    virtual void SetTimeout(int milliseconds) = 0;
    // Reads size bytes, or fewer when the time-out (one deadline for the whole call) passes;
    // returns the number read. Throws ESerialError when the line fails or hangs up.
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
    // Writes all bytes; returns fewer only when the line would not take them in time
    // (10 ms per byte + 100 ms). Throws ESerialError on failure.
    virtual std::size_t Write(const void* data, std::size_t size) = 0;
    // Waits up to milliseconds until bytes are waiting to be read; true when they are.
    // Unlike a sleep it returns as soon as the first byte arrives. Throws ESerialError when
    // the line fails or hangs up.
    virtual bool WaitForData(int milliseconds) = 0;
    // Drops what is waiting in both directions.
    virtual void Purge() = 0;
    virtual void Close() = 0;
};

// Folder of the port map (ZIV_PORT_MAP or the default).
std::string SerialPortMapFolder();
// Highest n of a logical name "COMn".
inline constexpr int kMaxSerialPort = 256;
// Number n of a logical name "COMn" (1..kMaxSerialPort, letters in any case); 0 for any
// other name.
int SerialPortNumber(const std::string& portName);
// Device path behind a logical name: the port-map link itself ("<map>/COMn"); empty when
// the name is not a valid port name.
std::string SerialPortPath(const std::string& portName);

// A system serial port (termios).
class TSerialPort final : public ISerialTransport {
public:
    TSerialPort() = default;
    ~TSerialPort() override;
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    void Open(const std::string& portName) override;
    bool IsOpen() const override { return fd_ >= 0; }
    void Configure(const TSerialSettings& settings) override;
    void SetTimeout(int milliseconds) override { timeoutMs_ = milliseconds < 0 ? 0 : milliseconds; }
    std::size_t Read(void* buffer, std::size_t size) override;
    std::size_t Write(const void* data, std::size_t size) override;
    bool WaitForData(int milliseconds) override;
    void Purge() override;
    void Close() override;

    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    int timeoutMs_ = 0;
    std::string name_;
};
