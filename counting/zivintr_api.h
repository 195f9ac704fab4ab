/* The one entry of the box interface libraries ("ZIVINTR.DLL" for ZIV boxes, "VM4INTR.DLL"
 * for VM4 concentrators): ZivGetDeviceData reads the device once on a port, fills a download
 * buffer and reports its progress through five callbacks.
 *
 * Each callback is a plain function with a context pointer, passed as the pair
 * (function, context); the library hands the context back as the first argument. All
 * callbacks run on the calling thread while ZivGetDeviceData runs. Texts are zero-terminated
 * bytes owned by the library, valid only during the callback; a null text counts as empty.
 * Shared by the programs' binding and by the stand-in libraries used in tests. */
#ifndef ZIV_ZIVINTR_API_H
#define ZIV_ZIVINTR_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Port opened (Code 0) or the opening failed (Code: system error code); Reserved unused. */
typedef void (*TZivPortOpenProc)(void* Context, int32_t Reserved, int32_t Code);
/* Port closed (Code 0) or closing failed (Code: system error code); Reserved unused. */
typedef void (*TZivPortCloseProc)(void* Context, int32_t Reserved, int32_t Code);
/* A frame sent to the device. */
typedef void (*TZivDataSentProc)(void* Context, const char* Text);
/* An answer, possibly empty. Status bit 0 or 1: a system error whose code is Code;
 * Status bit 2: time-out. */
typedef void (*TZivDataReceivedProc)(void* Context, const char* Text, int32_t Status, int32_t Code);
/* A message of the library itself; IsError is 0 or 1. */
typedef void (*TZivDeviceMessageProc)(void* Context, const char* Text, int32_t IsError);

/* Status bits of TZivDataReceivedProc. */
#define ZIV_RX_SYSERROR_MASK 0x3
#define ZIV_RX_TIMEOUT 0x4

/* Flag bits callers add to the configuration's mode bits. */
#define ZIV_FLAG_ALL_HOURS 16u
#define ZIV_FLAG_CURRENT_HOUR 32u
#define ZIV_FLAG_CLEAR_COUNTERS 64u

/* Results as the callers read them; any other value is an error of the read-out. */
#define ZIV_RESULT_DONE 0
#define ZIV_RESULT_NO_ANSWER 2
#define ZIV_RESULT_BAD_PARAMETERS 3

/* Buffer: a TVm4DownloadBuffer for the VM4 library, a TZivDownloadBuffer for the ZIV library.
 * Port: "COMn" or "USB" + FTDI index. Flags: the caller's flags or-ed with the mode bits. */
typedef int32_t (*TZivGetDeviceDataProc)(void* Buffer, const char* Port, uint32_t Flags,
                                         TZivPortOpenProc OnPortOpen, void* OnPortOpenContext,
                                         TZivPortCloseProc OnPortClose, void* OnPortCloseContext,
                                         TZivDataSentProc OnDataSent, void* OnDataSentContext,
                                         TZivDataReceivedProc OnDataReceived, void* OnDataReceivedContext,
                                         TZivDeviceMessageProc OnDeviceMessage, void* OnDeviceMessageContext);

#define ZIV_GET_DEVICE_DATA_NAME "ZivGetDeviceData"

#ifdef __cplusplus
}
#endif

#endif
