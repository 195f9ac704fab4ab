// Run-time binding of the FTDI D2XX driver library ("ftd2xx.dll", here libftd2xx.so),
// process-wide and reference counted: a machine without the driver still runs, and a
// library missing any entry we use is not bound at all.
#pragma once

#include "ftd2xx_api.h"

#include <string>

// The bound entry points; all of them are set whenever the binding is held.
struct TFtd2xxEntries {
    PFT_ListDevices FT_ListDevices = nullptr;       // number of devices
    PFT_ListDevices FT_ListDevicesByIndex = nullptr; // description of one device by index
    PFT_OpenEx FT_OpenEx = nullptr;
    PFT_Open FT_Open = nullptr;
    PFT_ResetDevice FT_ResetDevice = nullptr;
    PFT_Purge FT_Purge = nullptr;
    PFT_Close FT_Close = nullptr;
    PFT_SetBaudRate FT_SetBaudRate = nullptr;
    PFT_SetDataCharacteristics FT_SetDataCharacteristics = nullptr;
    PFT_SetFlowControl FT_SetFlowControl = nullptr;
    PFT_SetTimeouts FT_SetTimeouts = nullptr;
    PFT_GetQueueStatus FT_GetQueueStatus = nullptr;
    PFT_Read FT_Read = nullptr;
    PFT_Write FT_Write = nullptr;
};

// Takes one reference. The first one loads the library and binds every entry; when the
// library is missing or lacks an entry, nothing stays loaded, the count stays 0 and the
// result is false (last error 126 or 127). Pair every true result with one UnloadFtd2xx.
bool LoadFtd2xx();
// Drops one reference; the last one clears the entries and frees the library.
void UnloadFtd2xx();
// Current reference count (for tests and diagnostics).
int Ftd2xxRefCount();
// True while the library is bound.
bool IsFtdiLoaded();
// The entries, or nullptr when the library is not bound. Valid while the caller holds a
// reference.
const TFtd2xxEntries* Ftd2xx();

// Description of device index by the driver's device list; Text is empty unless the
// status is 0. Call only while holding a reference.
FT_STATUS FtGetDeviceDescription(int index, std::string& text);

// A reference held for the lifetime of the object; Loaded() tells whether it was taken.
class TFtd2xxRef {
public:
    TFtd2xxRef() : loaded_(LoadFtd2xx()) {}
    ~TFtd2xxRef()
    {
        if (loaded_)
            UnloadFtd2xx();
    }
    TFtd2xxRef(const TFtd2xxRef&) = delete;
    TFtd2xxRef& operator=(const TFtd2xxRef&) = delete;
    bool Loaded() const { return loaded_; }
    const TFtd2xxEntries* operator->() const { return Ftd2xx(); }

private:
    bool loaded_;
};
