// Reading a box or concentrator once through its interface library, in process: binding the
// library of the device type, the ZivGetDeviceData call with its callbacks turned into log
// lines, the texts of the outcome, and saving the counts into day files. The read-out
// dialog (zivdwl) is a window over this class; the box interrogation program uses it too.
//
// Everything runs on the calling (main) thread; the library calls back synchronously.
#pragma once

#include "dynlib.h"
#include "zivbuffers.h"
#include "zivcfg.h"
#include "zivintr_api.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Texts of the string table used here.
inline constexpr const char* SZivLoadError = "Failed to load ZIVINTR.DLL: ";
inline constexpr const char* SZivReadDone = "ZIV interrogation finished";
inline constexpr const char* SZivNoAnswer = "QOR does not respond";
inline constexpr const char* SZivBadReadParameters = "Interrogation parameters are wrong";
inline constexpr const char* SZivReadError = "Error found during ZIV interrogation";
inline constexpr const char* SZivSavedIn = "Counting data saved in ";
// A read-out that brought nothing new writes no day file: no "saved in" without a file.
inline constexpr const char* SZivNothingNew = "No new counting data: no day file written";
inline constexpr const char* SZivBadSaveParameters = "Save parameters wrong";
inline constexpr const char* SZivNoDirectory = "Directory does not exist: ";
inline constexpr const char* SZivSaveError = "File save error";
inline constexpr const char* SZivPortOpened = " opened successfully";
inline constexpr const char* SZivPortOpenError = " open error. ";
inline constexpr const char* SZivPortClosed = " closed";
inline constexpr const char* SZivPortCloseError = " close error. ";
inline constexpr const char* SZivNoData = "<No data>";
inline constexpr const char* SZivTimeout = "Timeout";

// Kinds of log lines (also the picture of the line).
enum TZivLogKind : int { lkInfo = 0, lkSent = 1, lkReceived = 2, lkError = 3 };

// Windows name of the interface library of a device type: "VM4INTR.DLL" for "VM4",
// "ZIVINTR.DLL" for any other type.
std::string ZivInterfaceLibrary(std::string_view DeviceType);

// Why an interface library could not be bound: "Failed to load ZIVINTR.DLL: " with the
// system's sentence (not found, access denied, not a valid library), then in brackets the
// loader's own reason when the file did not load (but for a refused one), or the entries it
// lacks (MissingEntries) when it did.
std::string ZivLoadErrorText(const TDynLib& Library, const std::string& MissingEntries);

// Text with every carriage return shown as the four characters "<CR>".
std::string ShowCR(std::string_view Text);

// "Directory does not exist: <folder>", with why in brackets where the path has a reason of its
// own (a share not mounted, a name Windows refuses).
std::string NoDirectoryText(const std::string& DataFolder);

// Creates the folder (a Windows-shaped path is mapped) with all its parents and opens it to
// the suite's group; every error is ignored (a missing folder is reported by the save).
void PrepareDataFolder(const std::string& Folder);

// What a read-out came to.
enum class TZivReadoutOutcome {
    NotBound,   // the library or its entry is missing: only ResultText is set
    ReadFailed, // the library returned an error: nothing saved
    SaveFailed, // the save failed (files written before the error stay)
    Saved,      // counts read and saved
    Busy        // a read-out was already running: nothing done
};

class TZivReadout {
public:
    TZivReadout();
    ~TZivReadout();
    TZivReadout(const TZivReadout&) = delete;
    TZivReadout& operator=(const TZivReadout&) = delete;

    // ---- Set by the caller before the read-out ----

    // Copies Config (when given) into the owned configuration.
    void SetConfig(const TZivConfig* Config);
    const TZivConfig& Config() const { return Config_; }
    // A code that is empty after trimming becomes "001".
    void SetShopCode(const std::string& Code);
    const std::string& ShopCode() const { return ShopCode_; }

    std::string DataFolder;
    std::uint32_t DllFlags = 0;
    bool ClearChannel4 = false; // VM4 only: channel 4 saved as 0 (an alarm input, not a door)
    bool CoefFlag = false;
    std::array<double, 7> Coefficients{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}; // Monday..Sunday
    bool StaffFlag = false;
    std::array<std::int32_t, 7> StaffCounts{}; // Monday..Sunday

    // Where log lines go (Kind, Text); unassigned: dropped.
    std::function<void(int Kind, const std::string& Text)> OnLog;
    // Lets pending window messages run; called once the port was opened.
    std::function<void()> OnProcessMessages;

    // ---- Read by the caller afterwards ----

    std::string ResultText;
    std::vector<std::string> SavedFiles; // full names of the day files written, in order
    TVm4DownloadBuffer& Vm4Buffer() { return *Vm4Buffer_; }
    const TVm4DownloadBuffer& Vm4Buffer() const { return *Vm4Buffer_; }
    TZivDownloadBuffer& ZivBuffer() { return *ZivBuffer_; }
    const TZivDownloadBuffer& ZivBuffer() const { return *ZivBuffer_; }

    // ---- The library ----

    // Releases a library still bound, then loads the device type's library by name and
    // looks up its entry. False (last error 126, 5 or 193 from the loader, or 127) when
    // either is missing or unusable; then BindErrorText() tells why.
    bool BindLibrary();
    const std::string& BindErrorText() const { return BindError_; }
    void UnbindLibrary();
    bool LibraryBound() const { return Library_.IsLoaded() && GetDeviceData_ != nullptr; }

    // ---- The read-out ----

    // Bind, read, save; ResultText tells the outcome. The library stays bound when it was
    // bound: Finish releases it. Not reentrant: a call while one runs (window messages are
    // pumped inside the callbacks), by this object or any other, returns Busy and changes
    // nothing.
    TZivReadoutOutcome Run();
    // Waits UnbindDelay, then releases the library.
    void Finish();
    bool Running() const { return Running_; }
    std::chrono::milliseconds UnbindDelay{100};

    // One call of the bound library on the configuration's port, with DllFlags or-ed with the
    // configuration's Mode: both buffers zeroed first, the Count the library left brought
    // into the buffer's range afterwards. Returns the library's result (127 when unbound).
    int ReadDevice();
    // Prepares DataFolder and saves the buffer of the device type (a VM4 copy with channel 4
    // cleared when asked); returns the saving's result.
    int SaveCounts();

private:
    void Log(int Kind, const std::string& Text);
    // Sets ResultText for a failure and logs it as an error.
    void Fail(const std::string& Text);

    static void CbPortOpen(void* Context, std::int32_t Reserved, std::int32_t Code);
    static void CbPortClose(void* Context, std::int32_t Reserved, std::int32_t Code);
    static void CbDataSent(void* Context, const char* Text);
    static void CbDataReceived(void* Context, const char* Text, std::int32_t Status, std::int32_t Code);
    static void CbDeviceMessage(void* Context, const char* Text, std::int32_t IsError);

    TZivConfig Config_;
    std::string ShopCode_ = "001";
    std::unique_ptr<TVm4DownloadBuffer> Vm4Buffer_;
    std::unique_ptr<TZivDownloadBuffer> ZivBuffer_;
    TDynLib Library_;
    TZivGetDeviceDataProc GetDeviceData_ = nullptr;
    std::string BindError_;
    bool Running_ = false;
};
