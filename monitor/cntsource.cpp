/*
 * Keeps one concentrator's channel records filled by a background polling thread and hands them to
 * the window under LogLock. The base class stores settings in an INI section, appends to a
 * per-source log file and keeps a bounded message list. TZivSource opens a serial or FTDI line,
 * builds one request per enabled channel, and starts TQorCountingThread on that line. The thread
 * calls OnRequestDone, which updates counts, alarms, StatusText and ErrorCount under LogLock.
 * Start first stops anything running; Stop ends the thread before it closes the line, because the
 * thread borrows it.
 */
#include "cntsource.h"

#include "Comserv.h"
#include "clock.h"
#include "debuglog.h"
#include "formatsettings.h"
#include "inifile.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"

#include <cstdio>
#include <stdexcept>

namespace {

// More failed requests than this make CheckConnection restart the source.
constexpr std::uint32_t kMaxErrorsBeforeRestart = 64;

// Two-digit, zero-padded key prefix: 5 gives "05_", 63 gives "63_"; the 8-byte buffer holds any
// index up to 63 with its terminator.
std::string ChannelPrefix(int i)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2.2d_", i);
    return buf;
}

// Two channels share a door, so i = 0 and 1 give "Porte1", and i = 5 gives "Porte3".
std::string DefaultChannelName(int i)
{
    return "Porte" + std::to_string(i / 2 + 1);
}

// A log file name made from a port name and a device type stays inside the log folder.
std::string SafeFileName(std::string name)
{
    // Replaces '/' and NUL so the name stays a single component: "a/b" becomes "a_b".
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCountingSource

TCountingSource::TCountingSource() : Folder(ProgramFolder() + "/") {}

TCountingSource::~TCountingSource() = default;

// Derived sources call this first and then add their own keys to the same section.
void TCountingSource::SaveSettings(TIniFile& ini, const std::string& section)
{
    ini.WriteString(section, "SourceType", SourceType);
    ini.WriteInteger(section, "LoopTime", LoopTime);
    ini.WriteBool(section, "DeviceView", DeviceView);
}

// SourceType is not read here; ReadSourceType reads it separately. DeviceView is forced true
// whatever was saved.
void TCountingSource::LoadSettings(TIniFile& ini, const std::string& section)
{
    LoopTime = ini.ReadInteger(section, "LoopTime", 500);
    DeviceView = true;
}

// Each Locked form takes the recursive LogLock, so the window never sees a record half-written by
// the polling thread.
int TCountingSource::LockedChannelCount()
{
    std::lock_guard lock(LogLock);
    return ChannelCount();
}

void TCountingSource::LockedGetChannel(int i, TCountingChannel& channel)
{
    std::lock_guard lock(LogLock);
    GetChannel(i, channel);
}

bool TCountingSource::LockedHasChanges()
{
    std::lock_guard lock(LogLock);
    return HasChanges();
}

bool TCountingSource::LockedGetChangedChannel(TCountingChannel& channel)
{
    std::lock_guard lock(LogLock);
    return GetChangedChannel(channel);
}

std::string TCountingSource::LockedStatusText()
{
    std::lock_guard lock(LogLock);
    return StatusText;
}

// The name is read before the lock. The append happens under LogLock, so lines from the thread and
// the window never interleave in the file.
void TCountingSource::Log(const std::string& text)
{
    const std::string name = GetName();
    if (name.empty())
        return;
    try {
        std::lock_guard lock(LogLock);
        const std::string line = FormatDateTime("dd/mm/yy hh:nn:ss", Now()) + "\t" + text + "\r\n";
        AppendFileBytes(Folder + SafeFileName(name) + ".log", line, true);
    } catch (const std::exception&) {
        // The log never disturbs the polling.
    }
}

// ListLock is separate from LogLock, so adding a message never waits on a log file write. At 128
// entries the oldest is dropped first, so the size stays at 128.
void TCountingSource::AddMessage(const std::string& text)
{
    std::lock_guard lock(ListLock);
    if (Messages.size() >= kMaxMessages)
        Messages.pop_back();
    Messages.push_front(text);
}

// The copy is made under the lock, so the caller can walk it without holding ListLock.
std::vector<std::string> TCountingSource::LockedMessages()
{
    std::lock_guard lock(ListLock);
    return {Messages.begin(), Messages.end()};
}

bool TCountingSource::LoadSettingsFromFile(const std::string& fileName, const std::string& section)
{
    try {
        TIniFile ini(fileName);
        LoadSettings(ini, section);
        return true;
    } catch (const std::exception& e) {
        WriteLog(3, "Error reading data from " + fileName + " : " + e.what() + " (" + SysErrorText(GetLastError()) + ")");
        return false;
    }
}

bool TCountingSource::SaveSettingsToFile(const std::string& fileName, const std::string& section)
{
    try {
        TIniFile ini(fileName);
        // Some 300 keys: the file is written once, and not at all when a key fails.
        ini.BeginUpdate();
        SaveSettings(ini, section);
        ini.EndUpdate();
        return true;
    } catch (const std::exception& e) {
        WriteLog(3, "Error writing data to " + fileName + " : " + e.what() + " (" + SysErrorText(GetLastError()) + ")");
        return false;
    }
}

// Gives an empty string both when the key is missing and when the file cannot be opened, so
// callers cannot tell the two apart.
std::string TCountingSource::ReadSourceType(const std::string& fileName, const std::string& section)
{
    try {
        TIniFile ini(fileName);
        return ini.ReadString(section, "SourceType", "");
    } catch (const std::exception& e) {
        WriteLog(3, "Error reading data from " + fileName + " : " + e.what() + " (" + SysErrorText(GetLastError()) + ")");
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// TZivSource

TZivSource::TZivSource()
{
    // Every record starts disabled, with type 'D' and a count of -1. Even indices are entries
    // channels, odd ones exits.
    for (int i = 0; i < kSourceChannels; ++i) {
        TCountingChannel& c = Channels[static_cast<std::size_t>(i)];
        c.Index = i;
        c.Name = DefaultChannelName(i);
        c.Type = 'D';
        c.Enters = (i % 2) == 0;
        c.Count = -1;
    }
}

TZivSource::~TZivSource()
{
    try {
        Stop();
    } catch (...) {
        // Nothing may escape a destructor; the thread has ended before the line closes.
    }
}

// The thread is resumed only after its requests are built, so a suspended thread counts as not
// running.
bool TZivSource::IsRunning()
{
    return Thread && !Thread->Suspended();
}

// Returns the first enabled, changed record in index order and clears its flag, so repeated calls
// drain changes one at a time. Flags on disabled channels stay set.
bool TZivSource::GetChangedChannel(TCountingChannel& channel)
{
    for (TCountingChannel& c : Channels) {
        if (c.Enabled && c.Changed) {
            channel = c;
            c.Changed = false;
            return true;
        }
    }
    return false;
}

std::string TZivSource::GetName()
{
    return PortName + "-" + SubType;
}

int TZivSource::ChannelCount()
{
    int n = 0;
    for (const TCountingChannel& c : Channels)
        if (c.Enabled)
            ++n;
    return n;
}

// i counts enabled records only. With channels 2 and 7 enabled, i = 1 gives channel 7, and i = 2
// throws.
void TZivSource::GetChannel(int i, TCountingChannel& channel)
{
    int n = 0;
    for (const TCountingChannel& c : Channels) {
        if (!c.Enabled)
            continue;
        if (n == i) {
            channel = c;
            return;
        }
        ++n;
    }
    throw std::out_of_range("Wrong channel index " + std::to_string(i));
}

bool TZivSource::HasChanges()
{
    for (const TCountingChannel& c : Channels)
        if (c.Enabled && c.Changed)
            return true;
    return false;
}

// Writes five keys per channel, such as "05_Enabled", for all 64 records, enabled or not. The lock
// is taken because the thread may be writing those records.
void TZivSource::SaveSettings(TIniFile& ini, const std::string& section)
{
    TCountingSource::SaveSettings(ini, section);
    ini.WriteString(section, "SerialPort", PortName);
    ini.WriteString(section, "ZivSubType", SubType);
    std::lock_guard lock(LogLock);
    for (int i = 0; i < kSourceChannels; ++i) {
        const TCountingChannel& c = Channels[static_cast<std::size_t>(i)];
        const std::string p = ChannelPrefix(i);
        ini.WriteBool(section, p + "Enabled", c.Enabled);
        ini.WriteString(section, p + "Name", c.Name);
        ini.WriteBool(section, p + "Enters", c.Enters);
        ini.WriteString(section, p + "Type", std::string(1, c.Type));
        ini.WriteBool(section, p + "Divide2", c.Divide2);
    }
}

void TZivSource::LoadSettings(TIniFile& ini, const std::string& section)
{
    TCountingSource::LoadSettings(ini, section);
    PortName = ini.ReadString(section, "SerialPort", "COM1");
    SubType = ini.ReadString(section, "ZivSubType", "VM4");
    std::lock_guard lock(LogLock);
    for (int i = 0; i < kSourceChannels; ++i) {
        TCountingChannel& c = Channels[static_cast<std::size_t>(i)];
        const std::string p = ChannelPrefix(i);
        c.Enabled = ini.ReadBool(section, p + "Enabled", false);
        c.Name = ini.ReadString(section, p + "Name", DefaultChannelName(i));
        c.Enters = ini.ReadBool(section, p + "Enters", true);
        const std::string type = ini.ReadString(section, p + "Type", "D");
        // Only the first letter is kept, and an empty value falls back to 'D'.
        c.Type = type.empty() ? 'D' : type[0];
        c.Divide2 = ini.ReadBool(section, p + "Divide2", false);
    }
}

// The count is copied under the lock and compared outside it. The restart happens when the line is
// missing or closed, or from the 65th failure on.
void TZivSource::CheckConnection()
{
    std::uint32_t errors;
    {
        std::lock_guard lock(LogLock);
        errors = ErrorCount;
    }
    if (Handle && Handle->IsOpen() && errors <= kMaxErrorsBeforeRestart)
        return;
    Stop();
    Start();
}

void TZivSource::Start()
{
    // A second start must not leave a thread or a line behind.
    if (Thread || Handle)
        Stop();
    {
        std::lock_guard lock(LogLock);
        // Cleared so that failures from the previous run do not trigger an immediate restart.
        ErrorCount = 0;
    }
    // OpenPort may leave Handle null; StartThread then returns without creating a thread, and the
    // source stays stopped.
    OpenPort();
    StartThread();
}

void TZivSource::Stop()
{
    StopThread();
    ClosePort();
}

void TZivSource::ResetDevice()
{
    if (IsRunning())
        Thread->RequestReset();
}

bool TZivSource::IsUsbPort() const
{
    // "usb0" upper-cases to "USB0", so it counts as USB.
    return UpperCase(PortName).find("USB") != std::string::npos;
}

std::string TZivSource::PortErrorText() const
{
    if (IsUsbPort())
        return FtStatusText(FtStatus);
    return SysErrorText(GetLastError());
}

void TZivSource::OpenPort()
{
    // Cleared so that a stale system error does not end up in the failure text.
    SetLastError(0);
    std::unique_ptr<ISerialTransport> line;
    if (!IsUsbPort()) {
        auto port = std::make_unique<TSerialPort>();
        try {
            port->Open(PortName);
            line = std::move(port);
        } catch (const ESerialError&) {
            // The last error names the reason.
        }
    } else if (IsFtdiLoaded()) {
        auto device = std::make_unique<TFtdiTransport>();
        try {
            device->Open(PortName);
            FtStatus = FT_OK;
            line = std::move(device);
        } catch (const EFtdiError& e) {
            FtStatus = e.Status;
        }
    } else {
        FtStatus = FT_DRIVER_NOT_INSTALLED;
    }

    if (!line) {
        const std::string text = PortName + ": Failed to open. " + PortErrorText();
        {
            std::lock_guard lock(LogLock);
            StatusText = text;
        }
        Log(text);
        AddMessage(text);
        return;
    }
    // Handle must be set before SetupPort, which configures it.
    Handle = std::move(line);
    if (SetupPort()) {
        const std::string text = PortName + ": Openened and set up for communication";
        Log(text);
        AddMessage(text);
        return;
    }
    const std::string text = PortName + ": Failed to set up communication parameters. " + PortErrorText();
    {
        std::lock_guard lock(LogLock);
        StatusText = text;
    }
    Log(text);
    AddMessage(text);
    // Closing here leaves Handle null, so StartThread starts no thread on a line that is not set
    // up.
    ClosePort();
}

bool TZivSource::SetupPort()
{
    // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control; reads return at once
    // with what has arrived.
    try {
        Handle->Configure(TSerialSettings{});
        Handle->SetTimeout(0);
        if (auto* device = dynamic_cast<TFtdiTransport*>(Handle.get()))
            FtStatus = device->LastStatus();
        return true;
    } catch (const EFtdiError& e) {
        FtStatus = e.Status;
        return false;
    } catch (const ESerialError&) {
        return false;
    }
}

void TZivSource::ClosePort()
{
    if (!Handle)
        return;
    Handle->Close();
    // The driver status is read before reset() destroys the device.
    if (auto* device = dynamic_cast<TFtdiTransport*>(Handle.get()))
        FtStatus = device->LastStatus();
    Handle.reset();
    const std::string text = PortName + ": Closed ";
    Log(text);
    AddMessage(text);
}

void TZivSource::StartThread()
{
    if (!Handle || !Handle->IsOpen())
        return;
    // The thread gets a raw pointer to the line; Stop ending the thread before ClosePort is what
    // keeps that pointer valid.
    auto thread = std::make_unique<TQorCountingThread>(Handle.get(), IsUsbPort());
    thread->LoopTime = LoopTime;
    // Runs on the polling thread for each finished request.
    thread->OnRequestDone = [this](TRequest& request) { OnRequestDone(request); };
    // Fixed at start, so BuildRequests and the thread use the same choice even if SubType changes
    // later.
    IsVm4 = SubType == "VM4";
    BuildRequests(thread->Requests);
    Thread = std::move(thread);
    Thread->Resume();
}

void TZivSource::StopThread()
{
    // Thread is emptied first, so IsRunning turns false at once and a second call returns
    // immediately.
    std::unique_ptr<TQorCountingThread> thread = std::move(Thread);
    if (!thread)
        return;
    // The exchange under way ends within about 10 ms; the line stays open until then.
    thread->Stop();
    thread->WaitFor();
}

void TZivSource::BuildRequests(TRequestList& list)
{
    // Requests are built under the lock but logged and added outside it, so the log file writes
    // run after the lock is released.
    std::vector<std::unique_ptr<TRequest>> made;
    {
        std::lock_guard lock(LogLock);
        for (const TCountingChannel& c : Channels) {
            if (!c.Enabled)
                continue;
            // Index 5 gives door 3 and, being odd, an exit request.
            const int door = c.Index / 2 + 1;
            if (c.Index % 2 == 0)
                made.push_back(std::make_unique<TZivEnterRequest>(c.Index, door));
            else
                made.push_back(std::make_unique<TZivExitRequest>(c.Index, door));
        }
    }
    // The VM4 alarm request comes after all the channel requests.
    if (IsVm4)
        made.push_back(std::make_unique<TZivAlarmRequest>(0));
    for (auto& request : made) {
        Log(PortName + ": " + request->CommandText + " added to request list");
        list.Add(std::move(request));
    }
}

void TZivSource::OnRequestDone(TRequest& request)
{
    const std::string text = PortName + ": " + request.CommandText + " -> "
        + (request.ErrorText.empty() ? request.AnswerText : request.ErrorText);
    if (LogTransactions)
        Log(text);
    AddMessage(text);

    // The log and message writes above happen before the lock; only the shared state below is
    // changed under it.
    std::lock_guard lock(LogLock);
    const bool isAlarm = dynamic_cast<TZivAlarmRequest*>(&request) != nullptr;
    if (!request.ErrorText.empty()) {
        ++ErrorCount;
        // A VM4 that does not answer the alarm request still counts, so that failure alone
        // does not turn the status red; nor may it clear the error of a dead line, which
        // would show the line healthy between two failing counter requests.
        if (!(isAlarm && SubType == "VM4"))
            StatusText = request.ErrorText;
        return;
    }
    // Any successful exchange clears the error shown, even one from another channel.
    StatusText.clear();
    // A silent refusal ("N22") carries no value: a 0 would move the channel's base.
    if (!request.Answered)
        return;
    if (dynamic_cast<TZivEnterRequest*>(&request) || dynamic_cast<TZivExitRequest*>(&request))
        SetCount(request.Index, request.Value);
    else if (isAlarm)
        SetAlarms(request.Data);
}

void TZivSource::SetCount(int channel, std::int32_t value)
{
    // Indices outside 0..63 are ignored. An unchanged value sets neither the time nor Changed, so
    // the table sees only real changes.
    if (channel < 0 || channel >= kSourceChannels)
        return;
    TCountingChannel& c = Channels[static_cast<std::size_t>(channel)];
    if (c.Count == value)
        return;
    c.Count = value;
    c.LastChange = Now();
    c.Changed = true;
}

void TZivSource::SetAlarms(const std::string& alarms)
{
    // One character per channel from channel 0; any character other than '0' means an alarm. A
    // short string updates only its first channels, and a longer one is cut at 64. Disabled
    // channels are updated too.
    const std::size_t n = std::min<std::size_t>(alarms.size(), kSourceChannels);
    for (std::size_t p = 0; p < n; ++p) {
        TCountingChannel& c = Channels[p];
        const bool alarm = alarms[p] != '0';
        if (c.Alarm == alarm)
            continue;
        c.Alarm = alarm;
        c.LastChange = Now();
        c.Changed = true;
    }
}
