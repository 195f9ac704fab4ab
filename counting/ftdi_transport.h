// An FTDI USB adapter ("USBn") as a serial transport, through the run-time binding of the
// D2XX library, and the D2XX helpers the concentrator monitor needs (open by port name,
// status texts).
#pragma once

#include "ftdi_d2xx.h"
#include "serialport.h"

#include <cstdint>
#include <memory>
#include <string>

// Status the monitor reports when the D2XX library is not loaded.
inline constexpr FT_STATUS FT_DRIVER_NOT_INSTALLED = 7;

// A failed D2XX call; Status is the driver's status.
class EFtdiError : public ESerialError {
public:
    EFtdiError(const std::string& message, FT_STATUS status) : ESerialError(message, 0), Status(status) {}
    FT_STATUS Status;
};

// Text of a D2XX status: empty for 0, "Invalid Handle", "Device Not Found", ...,
// "unknown error" for a status the table does not hold.
std::string FtStatusText(FT_STATUS status);

// Device number of a port name "USBn" (from the fourth character on, strictly decimal);
// -1 when that part is not a number, so that "USBX" never stands for device 0.
int FtDeviceNumber(const std::string& portName);

// Opens the device that the port name numbers. handle is set to nullptr first; a name
// without a device number gives FT_DEVICE_NOT_FOUND, an unloaded library
// FT_DRIVER_NOT_INSTALLED. Otherwise the status of FT_Open.
FT_STATUS FtOpenUsb(const std::string& portName, FT_HANDLE& handle);

// D2XX device as an ISerialTransport. The driver's own read and write time-outs would be
// "wait for ever"; here every call has a deadline: reads take what is queued and let the
// driver wait for more until their time-out, writes give up after 10 ms per byte + 100 ms.
class TFtdiTransport final : public ISerialTransport {
public:
    TFtdiTransport() = default;
    ~TFtdiTransport() override;
    TFtdiTransport(const TFtdiTransport&) = delete;
    TFtdiTransport& operator=(const TFtdiTransport&) = delete;

    // Throws EFtdiError with the status of the failed open.
    void Open(const std::string& portName) override;
    bool IsOpen() const override { return handle_ != nullptr; }
    // Reset, purge of both buffers, baud rate, data characteristics, no flow control, and the
    // driver's time-outs; stops at the first failing call (EFtdiError; LastStatus() holds it).
    void Configure(const TSerialSettings& settings) override;
    void SetTimeout(int milliseconds) override { timeoutMs_ = milliseconds < 0 ? 0 : milliseconds; }
    std::size_t Read(void* buffer, std::size_t size) override;
    std::size_t Write(const void* data, std::size_t size) override;
    bool WaitForData(int milliseconds) override;
    void Purge() override;
    void Close() override;

    // Status of the last D2XX call made through this object.
    FT_STATUS LastStatus() const { return status_; }

private:
    FT_STATUS Call(FT_STATUS status, const char* what);
    // Throws EFtdiError (FT_INVALID_HANDLE) when the device is not open.
    void CheckOpen();

    std::unique_ptr<TFtd2xxRef> ref_; // holds the library while the device is open
    FT_HANDLE handle_ = nullptr;
    FT_STATUS status_ = FT_OK;
    int timeoutMs_ = 0;
    std::string name_;
    char ahead_ = 0;        // a byte WaitForData read ahead,
    bool hasAhead_ = false; // when this is set
};
