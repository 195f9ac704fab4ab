// Counting sources of the concentrator monitor: one concentrator on one port, its 64
// channel records, the port, the polling thread that fills the records, a status text, a
// log file and the recent messages. The window and the counting table reach a running
// source only through the Locked... operations; the polling thread writes under the same
// lock (LogLock).
//
// Ownership and order on stop:
//   TZivSource --owns--> Thread (TQorCountingThread) --borrows--> Handle (the line)
//   TZivSource --owns--> Handle
//   Stop: signal the thread, wait for it to end, free it; only then close the line.
#pragma once

#include "cntthread.h"
#include "datetime.h"
#include "ftdi_transport.h"
#include "serialport.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TIniFile;

// One door and direction of a concentrator; copied whole between source, table and window.
struct TCountingChannel {
    std::int32_t Index = 0;    // 0..63; door = Index div 2 + 1; even = entries, odd = exits
    bool Enabled = false;      // polled and shown
    std::string Name;          // door name shown in the window
    char Type = 'D';           // channel type letter
    bool Enters = false;       // entries channel, for display
    std::int32_t Count = -1;   // last raw count read; -1 until the first answer
    bool Changed = false;      // Count or Alarm changed since the table last took the record
    TDateTime LastChange = 0;  // when Count or Alarm last changed (local clock)
    bool Divide2 = false;      // kept with the settings only
    bool Alarm = false;        // alarm state from the last alarm answer
};

// Number of channel records of a source.
inline constexpr int kSourceChannels = 64;
// Most recent messages a source keeps.
inline constexpr std::size_t kMaxMessages = 128;

class TCountingSource {
public:
    TCountingSource();
    virtual ~TCountingSource();
    TCountingSource(const TCountingSource&) = delete;
    TCountingSource& operator=(const TCountingSource&) = delete;

    // Guards the channel records, StatusText, the error count and the log file.
    std::recursive_mutex LogLock;
    // Guards Messages.
    std::mutex ListLock;

    int LoopTime = 500;           // ms, target duration of one pass over all requests
    std::string SourceType = "ZIV";
    std::string Folder;           // folder of the log file, with its final '/'
    bool LogTransactions = false; // also log every completed request
    bool DeviceView = true;       // kept with the settings only
    std::string StatusText;       // empty after a good exchange, else the error (LogLock)
    std::deque<std::string> Messages; // newest first, at most kMaxMessages (ListLock)

    // The operations below without "Locked" expect LogLock held (or no thread running).
    virtual bool IsRunning() = 0;
    virtual bool GetChangedChannel(TCountingChannel& channel) = 0;
    virtual std::string GetName() = 0;
    virtual int ChannelCount() = 0;
    virtual void GetChannel(int i, TCountingChannel& channel) = 0;
    virtual bool HasChanges() = 0;
    // Writes the source's keys to section (the base: SourceType, LoopTime, DeviceView).
    virtual void SaveSettings(TIniFile& ini, const std::string& section);
    // Reads LoopTime; DeviceView becomes true.
    virtual void LoadSettings(TIniFile& ini, const std::string& section);
    virtual void CheckConnection() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void ResetDevice() = 0;

    // Forms for the window and the table, each under LogLock.
    int LockedChannelCount();
    void LockedGetChannel(int i, TCountingChannel& channel);
    bool LockedHasChanges();
    bool LockedGetChangedChannel(TCountingChannel& channel);
    std::string LockedStatusText();

    // Appends "dd/mm/yy hh:nn:ss<TAB>text" to Folder + GetName() + ".log"; nothing when the
    // name is empty; file failures are ignored.
    void Log(const std::string& text);
    // Puts text first in Messages, dropping the oldest beyond kMaxMessages.
    void AddMessage(const std::string& text);
    // Copy of Messages, newest first.
    std::vector<std::string> LockedMessages();

    // Open the INI file and call LoadSettings / SaveSettings; errors go to the debug log
    // and give false.
    bool LoadSettingsFromFile(const std::string& fileName, const std::string& section);
    bool SaveSettingsToFile(const std::string& fileName, const std::string& section);
    // Value of "SourceType" in section; empty when missing or unreadable.
    static std::string ReadSourceType(const std::string& fileName, const std::string& section);
};

// A VM4 concentrator (or a device of another type that takes the same commands) on a COM
// port or an FTDI USB adapter.
class TZivSource : public TCountingSource {
public:
    TZivSource();
    ~TZivSource() override;

    std::array<TCountingChannel, kSourceChannels> Channels; // index = channel Index (LogLock)
    std::string PortName;       // "COM3", "USB0"
    std::string SubType = "VM4"; // device type chosen in the window
    std::unique_ptr<ISerialTransport> Handle; // the line; null when closed
    std::unique_ptr<TQorCountingThread> Thread; // running thread, or null
    FT_STATUS FtStatus = 0;     // last D2XX status
    bool IsVm4 = false;         // SubType was "VM4" when the thread started
    std::uint32_t ErrorCount = 0; // failed requests since the last start (LogLock)

    bool IsRunning() override;
    bool GetChangedChannel(TCountingChannel& channel) override;
    std::string GetName() override;
    int ChannelCount() override;
    void GetChannel(int i, TCountingChannel& channel) override;
    bool HasChanges() override;
    void SaveSettings(TIniFile& ini, const std::string& section) override;
    void LoadSettings(TIniFile& ini, const std::string& section) override;
    // Restarts the source when its line is closed or more than 64 requests failed.
    void CheckConnection() override;
    // ErrorCount 0, open and set up the line, start polling. On failure the source stays
    // stopped with StatusText set.
    void Start() override;
    // Ends the polling thread (waits for it), then closes the line.
    void Stop() override;
    // Asks the running thread for one device reset; ignored when stopped.
    void ResetDevice() override;

    // A port whose name holds "USB" (any case) is an FTDI device.
    bool IsUsbPort() const;
    // Fills list with the requests for the enabled channels (and the alarm request of a VM4).
    void BuildRequests(TRequestList& list);
    // Stores the outcome of a finished request (polling thread).
    void OnRequestDone(TRequest& request);
    // Both expect LogLock held.
    void SetCount(int channel, std::int32_t value);
    void SetAlarms(const std::string& alarms);

protected:
    void OpenPort();
    bool SetupPort();
    void ClosePort();
    void StartThread();
    void StopThread();

private:
    // Text of the last failure of the line: the driver's status for USB, else the system's.
    std::string PortErrorText() const;

    TFtd2xxRef ftdi_; // the D2XX library, held while the source lives (when present)
};
