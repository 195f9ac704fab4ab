/*
 * Keeps one process-wide binding of the D2XX library behind a mutex. LoadFtd2xx loads and binds
 * the library on the first reference and only counts later ones; UnloadFtd2xx frees it when the
 * count returns to 0. The query functions read the count or hand out the shared entry table under
 * the same lock. FtGetDeviceDescription reaches the driver through Ftd2xx, so it works only
 * between a successful load and its matching unload.
 */
#include "ftdi_d2xx.h"

#include "dynlib.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

std::mutex gMutex;
TDynLib gModule;
// Counts successful LoadFtd2xx calls; gModule and gEntries hold a binding only while it is above
// 0.
int gRefCount = 0;
TFtd2xxEntries gEntries;

template <typename F>
bool Bind(const TDynLib& module, const char* name, F& entry)
{
    entry = module.GetProc<F>(name);
    return entry != nullptr;
}

} // namespace

bool LoadFtd2xx()
{
    std::lock_guard lock(gMutex);
    if (gRefCount > 0) {
        ++gRefCount;
        return true;
    }
    // "ftd2xx.dll" is libftd2xx.so beside the program, or where ZIV_LIB_FTD2XX says.
    TDynLib module = TDynLib::Load("ftd2xx.dll");
    if (!module)
        return false;
    TFtd2xxEntries e;
    const bool all = Bind(module, "FT_ListDevices", e.FT_ListDevices)
        && Bind(module, "FT_ListDevices", e.FT_ListDevicesByIndex)
        && Bind(module, "FT_OpenEx", e.FT_OpenEx)
        && Bind(module, "FT_Open", e.FT_Open)
        && Bind(module, "FT_ResetDevice", e.FT_ResetDevice)
        && Bind(module, "FT_Purge", e.FT_Purge)
        && Bind(module, "FT_Close", e.FT_Close)
        && Bind(module, "FT_SetBaudRate", e.FT_SetBaudRate)
        && Bind(module, "FT_SetDataCharacteristics", e.FT_SetDataCharacteristics)
        && Bind(module, "FT_SetFlowControl", e.FT_SetFlowControl)
        && Bind(module, "FT_SetTimeouts", e.FT_SetTimeouts)
        && Bind(module, "FT_GetQueueStatus", e.FT_GetQueueStatus)
        && Bind(module, "FT_Read", e.FT_Read)
        && Bind(module, "FT_Write", e.FT_Write);
    if (!all) {
        // A partial binding would let a caller reach a missing entry: bind nothing.
        return false;
    }
    // The module and entries are built in locals and published only after every entry resolved, so
    // a failed load leaves the globals and the count as they were.
    gModule = std::move(module);
    gEntries = e;
    gRefCount = 1;
    return true;
}

void UnloadFtd2xx()
{
    std::lock_guard lock(gMutex);
    // An unload without a matching load is ignored, so the count never drops below 0.
    if (gRefCount <= 0)
        return;
    if (--gRefCount > 0)
        return;
    gEntries = TFtd2xxEntries{};
    gModule = TDynLib();
}

int Ftd2xxRefCount()
{
    std::lock_guard lock(gMutex);
    return gRefCount;
}

bool IsFtdiLoaded()
{
    std::lock_guard lock(gMutex);
    return gRefCount > 0;
}

const TFtd2xxEntries* Ftd2xx()
{
    std::lock_guard lock(gMutex);
    return gRefCount > 0 ? &gEntries : nullptr;
}

FT_STATUS FtGetDeviceDescription(int index, std::string& text)
{
    text.clear();
    const TFtd2xxEntries* e = Ftd2xx();
    if (!e)
        return FT_INVALID_HANDLE; // not bound
    // Own buffer per call: callers on different threads must not share one.
    char buffer[64] = {};
    // With FT_LIST_BY_INDEX the index travels in the pointer argument; a negative index becomes a
    // large unsigned value there.
    const FT_STATUS status = e->FT_ListDevicesByIndex(
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<unsigned>(index))), buffer,
        FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    // Forcing the last byte to NUL keeps text at 63 characters at most, even when the driver
    // filled the buffer without a terminator.
    buffer[sizeof buffer - 1] = '\0';
    if (status == FT_OK)
        text = buffer;
    return status;
}
