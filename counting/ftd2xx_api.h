/* The entry points of the FTDI D2XX driver library that the suite uses, as its public
 * interface defines them: status 0 is success, handles are opaque pointers.
 * Shared by our run-time binding and by the stand-in library used in tests. */
#ifndef ZIV_FTD2XX_API_H
#define ZIV_FTD2XX_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t FT_DWORD;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_OTHER_ERROR = 18
};

/* FT_ListDevices flags */
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_LIST_ALL 0x20000000u
#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u

/* FT_Purge masks */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

#define FT_BITS_8 8u
#define FT_STOP_BITS_1 0u
#define FT_PARITY_NONE 0u
#define FT_FLOW_NONE 0x0000u

typedef FT_STATUS (*PFT_ListDevices)(void* arg1, void* arg2, FT_DWORD flags);
typedef FT_STATUS (*PFT_OpenEx)(void* arg1, FT_DWORD flags, FT_HANDLE* handle);
typedef FT_STATUS (*PFT_Open)(int deviceNumber, FT_HANDLE* handle);
typedef FT_STATUS (*PFT_ResetDevice)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_Purge)(FT_HANDLE handle, FT_DWORD mask);
typedef FT_STATUS (*PFT_Close)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_SetBaudRate)(FT_HANDLE handle, FT_DWORD baudRate);
typedef FT_STATUS (*PFT_SetDataCharacteristics)(FT_HANDLE handle, unsigned char wordLength,
                                                unsigned char stopBits, unsigned char parity);
typedef FT_STATUS (*PFT_SetFlowControl)(FT_HANDLE handle, unsigned short flowControl,
                                        unsigned char xon, unsigned char xoff);
typedef FT_STATUS (*PFT_SetTimeouts)(FT_HANDLE handle, FT_DWORD readTimeout, FT_DWORD writeTimeout);
typedef FT_STATUS (*PFT_GetQueueStatus)(FT_HANDLE handle, FT_DWORD* rxBytes);
typedef FT_STATUS (*PFT_Read)(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* bytesRead);
typedef FT_STATUS (*PFT_Write)(FT_HANDLE handle, const void* buffer, FT_DWORD toWrite, FT_DWORD* bytesWritten);

#ifdef __cplusplus
}
#endif

#endif
