// One read of the box interrogation program, without its window: binding the interface
// library of the device type, finding the concentrator through the detector, the power-
// breakdown message file, the library call with its callbacks turned into log lines, the
// save into day files and the second copy. The window implements IVelkorHost and calls
// Interrogate; everything runs on its thread, the callbacks inside the library call.
#pragma once

#include "dynlib.h"
#include "zivbuffers.h"
#include "zivcfg.h"
#include "zivintr_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* SVelkorNotFound = "Counting concentrator not found";
inline constexpr const char* SVelkorDetectedAt = "Counting concentrator detected at ";
inline constexpr const char* SVelkorPowerBreakdown = "Power breakdown reported by concentrator at ";
inline constexpr const char* SVelkorNoCopyFolder = "The folder for copies of the data files is not set.";

// Special reads; 0 is the normal read.
constexpr int VelkorAllHours = 16;
constexpr int VelkorCurrentHour = 32;
constexpr int VelkorClearCounters = 64;

// What the window does for a read.
class IVelkorHost {
public:
    virtual ~IVelkorHost() = default;
    virtual void AddLog(int Kind, const std::string& Text) = 0;
    virtual void ClearLog() = 0;
    virtual void SetStatus(const std::string& Text) = 0;
    // A failure of the read, besides its log line or status: for a record that outlasts the
    // window (a read that runs unattended is over before anyone could see the window).
    virtual void ReportFailure(const std::string& Reason) = 0;
    // Lets pending window messages run (inside the library's callbacks).
    virtual void ProcessMessages() = 0;
    // The read starts: buttons off, animation on, the table and graph set up for the type.
    virtual void BeginRead(const std::string& DeviceType) = 0;
    virtual void EnableLog(bool Enabled) = 0;
    // Shows the reader's buffers of the device type.
    virtual void ShowCounts(const std::string& DeviceType) = 0;
    virtual void ShowCountingPage() = 0;
    // The read is over, whatever happened: buttons on, animation off, log enabled.
    virtual void EndRead() = 0;
};

// Everything a read takes from the window.
struct TVelkorReadRequest {
    int Special = 0;
    TZivConfig Config;            // the editor's configuration; its port is the default port
    bool PortGiven = false;       // a port on the command line: no detection
    bool ForceNormalRead = false; // adds the normal-read flag
    std::string DataFolder;
    bool ExtAsShop = false;
    std::uint32_t HalvingMask = 0; // bits 12..27 replace the configuration's halving bits
    std::string ShopCode;
    bool SecondCopy = false;
    std::string SecondCopyDir; // trimmed
};

// How a read ended.
enum class TVelkorReadOutcome {
    Busy,        // a read was already running: nothing done
    Refused,     // the start options forbid reading (a refused port): nothing done
    NoLibrary,   // library missing or incomplete: status text only
    NotFound,    // the detector found no concentrator
    ReadFailed,  // the library reported an error: what its buffer holds is still saved,
                 // the carried remainders staying as before the read
    SaveFailed,  // the save failed: the days written stay, the carried remainders are those
                 // of before the read
    Saved
};

// The detector call (RunCtrDetector's shape), replaceable in tests.
using TVelkorDetector =
    std::function<void(const std::string& Options, std::uint8_t& Flag, std::string& ChannelFlags, std::string& Port)>;

// Read flags: Special (or the normal-read flag for 0) with the mode bits; the normal-read
// flag too when forced.
std::uint32_t VelkorReadFlags(int Special, std::uint32_t Mode, bool ForceNormalRead);
// Save flags: Special (or the normal-read flag) with the mode bits, bit 30 for shop-code
// extensions; a non-zero halving mask replaces bits 12 to 27.
std::uint32_t VelkorSaveFlags(int Special, std::uint32_t Mode, bool ExtAsShop, std::uint32_t HalvingMask);
// The folder for message files of a data folder: the parent's "Messages" beside a folder
// named COMPTAGE, "Messages" inside one named TARNWELL, else the folder itself.
std::string VelkorMessagesFolder(const std::string& DataFolder);

class TVelkorReader {
public:
    explicit TVelkorReader(IVelkorHost& Host);
    ~TVelkorReader();
    TVelkorReader(const TVelkorReader&) = delete;
    TVelkorReader& operator=(const TVelkorReader&) = delete;

    // One read. Not reentrant: a call while one runs returns Busy and changes nothing.
    // An exception still ends the read (host EndRead, library released) and then passes on.
    TVelkorReadOutcome Interrogate(const TVelkorReadRequest& Request);
    bool Running() const { return Running_; }

    // Releases a library still bound, then loads the one of the device type and looks up
    // its three entries; a library that does not load, or lacks an entry, shows why in the
    // status bar (the loader's reason, or the missing entries).
    void BindLibrary(const std::string& DeviceType);
    void ReleaseLibrary();
    // Loaded, with ZivGetDeviceData and at least one of the two file entries.
    bool LibraryReady() const;

    // Runs the detector with the configuration's port as the hint; true with Port and
    // PowerBreakdown set when it found the concentrator. When the detector could not be
    // asked (its page refused by a full disk or a file-size limit), that reason is said
    // instead of "not found".
    bool DetectConcentrator(const TZivConfig& Config, std::string& Port, bool& PowerBreakdown);
    // Appends the power-breakdown line to today's ".msg" file (and copies it to the second
    // folder when asked); errors go to the status bar.
    void WriteMessageFile(const std::string& Folder, bool SecondCopy, const std::string& SecondCopyDir);

    TVelkorDetector Detector; // defaults to RunCtrDetector

    const TVm4DownloadBuffer& Vm4Buffer() const { return *Vm4_; }
    const TZivDownloadBuffer& ZivBuffer() const { return *Ziv_; }
    const std::vector<std::string>& SavedFiles() const { return SavedFiles_; }
    // What ended the last read short (empty after a read that saved): the status or log
    // text of its first failure.
    const std::string& FailureText() const { return FailureText_; }

private:
    TVelkorReadOutcome Run(const TVelkorReadRequest& Request);
    int Save(const TVelkorReadRequest& Request, TZivConfig& Config);
    // Copies the saved files into the second folder when asked, each one tried; when any was
    // not copied (or no copy folder is set), throws once, naming every file not copied with why.
    void CopyToSecondFolder(const TVelkorReadRequest& Request);
    // Reports Text as a failure of this read (the first one is kept) and gives it back.
    std::string Fail(const std::string& Text);

    static void CbPortOpen(void* Context, std::int32_t Reserved, std::int32_t Code);
    static void CbPortClose(void* Context, std::int32_t Reserved, std::int32_t Code);
    static void CbDataSent(void* Context, const char* Text);
    static void CbDataReceived(void* Context, const char* Text, std::int32_t Status, std::int32_t Code);
    static void CbDeviceMessage(void* Context, const char* Text, std::int32_t IsError);

    IVelkorHost& Host_;
    std::unique_ptr<TVm4DownloadBuffer> Vm4_;
    std::unique_ptr<TZivDownloadBuffer> Ziv_;
    std::vector<std::string> SavedFiles_;
    TDynLib Library_;
    TZivGetDeviceDataProc GetDeviceData_ = nullptr;
    void* FileDeviceDataDir_ = nullptr;
    void* FileDeviceData_ = nullptr;
    std::string ReadPort_;
    std::string FailureText_;
    // Why the last detection could not ask the detector at all; empty when it could.
    std::string DetectorFailure_;
    bool Running_ = false;
};
