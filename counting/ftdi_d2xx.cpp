#include "ftdi_d2xx.h"

#include "dynlib.h"
#include "syserror.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace {

std::mutex gMutex;
TDynLib gLibrary;
int gRefCount = 0;
TFtd2xxEntries gEntries;

template <typename F>
bool Bind(const TDynLib& library, const char* name, F& entry)
{
    entry = library.GetProc<F>(name);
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
    TDynLib library = TDynLib::Load("ftd2xx.dll");
    if (!library.IsLoaded())
        return false; // last error 126
    TFtd2xxEntries e;
    const bool all = Bind(library, "FT_ListDevices", e.FT_ListDevices)
        && Bind(library, "FT_ListDevices", e.FT_ListDevicesByIndex)
        && Bind(library, "FT_OpenEx", e.FT_OpenEx)
        && Bind(library, "FT_Open", e.FT_Open)
        && Bind(library, "FT_ResetDevice", e.FT_ResetDevice)
        && Bind(library, "FT_Purge", e.FT_Purge)
        && Bind(library, "FT_Close", e.FT_Close)
        && Bind(library, "FT_SetBaudRate", e.FT_SetBaudRate)
        && Bind(library, "FT_SetDataCharacteristics", e.FT_SetDataCharacteristics)
        && Bind(library, "FT_SetFlowControl", e.FT_SetFlowControl)
        && Bind(library, "FT_SetTimeouts", e.FT_SetTimeouts)
        && Bind(library, "FT_GetQueueStatus", e.FT_GetQueueStatus)
        && Bind(library, "FT_Read", e.FT_Read)
        && Bind(library, "FT_Write", e.FT_Write);
    if (!all) {
        // A partial binding would let a caller reach a missing entry: bind nothing, and keep
        // the missing entry's code across the release of the module.
        const std::uint32_t code = GetLastError();
        library = TDynLib();
        SetLastError(code);
        return false;
    }
    gLibrary = std::move(library);
    gEntries = e;
    gRefCount = 1;
    return true;
}

void UnloadFtd2xx()
{
    std::lock_guard lock(gMutex);
    if (gRefCount <= 0)
        return;
    if (--gRefCount > 0)
        return;
    gEntries = TFtd2xxEntries{};
    gLibrary = TDynLib();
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
    const FT_STATUS status = e->FT_ListDevicesByIndex(
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<unsigned>(index))), buffer,
        FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    buffer[sizeof buffer - 1] = '\0';
    if (status == FT_OK)
        text = buffer;
    return status;
}
