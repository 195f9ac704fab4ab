#include "zivreadout.h"

#include "datetime.h"
#include "debuglog.h"
#include "security.h"
#include "strutil.h"
#include "syserror.h"
#include "winpath.h"
#include "ziv_savefile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// A text from the library; a null pointer reads as empty.
std::string LibText(const char* Text)
{
    return Text ? std::string(Text) : std::string();
}

// One read-out at a time in the process: window messages run inside the callbacks, and a
// read-out started from there (by this object or another one) would nest in the library's call.
std::atomic<bool> gReadoutActive{false};

// Marks a read-out as running for the life of the guard.
class TRunningGuard {
public:
    explicit TRunningGuard(bool& Flag) : flag_(Flag) { flag_ = true; }
    ~TRunningGuard()
    {
        flag_ = false;
        gReadoutActive = false;
    }

private:
    bool& flag_;
};

} // namespace

std::string ZivInterfaceLibrary(std::string_view DeviceType)
{
    return DeviceType == "VM4" ? "VM4INTR.DLL" : "ZIVINTR.DLL";
}

std::string ZivLoadErrorText(const TDynLib& Library, const std::string& MissingEntries)
{
    const bool loaded = Library.IsLoaded();
    // The loader's own words add what the sentence does not say (which file or library is
    // missing, why a file is no library), but not a second wording of a refusal.
    const std::string detail =
        loaded ? MissingEntries : Library.LoadError() == winerr::AccessDenied ? std::string() : Library.ErrorText();
    std::string text = SZivLoadError + (loaded ? SysErrorText(winerr::ProcNotFound) : Library.LoadErrorText());
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

std::string ShowCR(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        if (c == '\r')
            out += "<CR>";
        else
            out += c;
    }
    return out;
}

std::string NoDirectoryText(const std::string& DataFolder)
{
    // A share not mounted, or a path Windows refuses, is why the folder is not there.
    const std::string why = WindowsPathRefusal(DataFolder);
    return SZivNoDirectory + DataFolder + (why.empty() ? std::string() : " (" + why + ")");
}

void PrepareDataFolder(const std::string& Folder)
{
    try {
        const std::string path = MapWindowsPath(Folder);
        if (path.empty())
            return;
        CreateMappedFolder(Folder);
        GrantAccess(path, EveryoneSid(), FILE_ALL_ACCESS);
    } catch (...) {
        // The save reports a folder that is not there.
    }
}

TZivReadout::TZivReadout()
    : Vm4Buffer_(std::make_unique<TVm4DownloadBuffer>()), ZivBuffer_(std::make_unique<TZivDownloadBuffer>())
{
}

TZivReadout::~TZivReadout() = default;

void TZivReadout::SetConfig(const TZivConfig* Config)
{
    if (Config)
        Config_.Assign(*Config);
}

void TZivReadout::SetShopCode(const std::string& Code)
{
    ShopCode_ = Trim(Code).empty() ? std::string("001") : Code;
}

bool TZivReadout::BindLibrary()
{
    UnbindLibrary();
    BindError_.clear();
    Library_ = TDynLib::Load(ZivInterfaceLibrary(Config_.GetDeviceType()));
    if (!Library_.IsLoaded()) {
        BindError_ = ZivLoadErrorText(Library_, {});
        SetLastError(Library_.LoadError());
        return false;
    }
    GetDeviceData_ = Library_.GetProc<TZivGetDeviceDataProc>(ZIV_GET_DEVICE_DATA_NAME);
    if (!GetDeviceData_) {
        // Keep the code of the missing entry across the release of the module.
        const std::uint32_t code = GetLastError();
        BindError_ = ZivLoadErrorText(Library_, ZIV_GET_DEVICE_DATA_NAME);
        Library_ = TDynLib();
        SetLastError(code);
        return false;
    }
    return true;
}

void TZivReadout::UnbindLibrary()
{
    GetDeviceData_ = nullptr;
    Library_ = TDynLib();
}

void TZivReadout::Log(int Kind, const std::string& Text)
{
    if (OnLog)
        OnLog(Kind, Text);
}

void TZivReadout::Fail(const std::string& Text)
{
    Log(lkError, Text);
    ResultText = Text;
}

int TZivReadout::ReadDevice()
{
    if (!LibraryBound()) {
        SetLastError(winerr::ProcNotFound);
        return int(winerr::ProcNotFound);
    }
    // Nothing of an earlier read-out may pass for this one's counts.
    std::memset(Vm4Buffer_.get(), 0, sizeof(TVm4DownloadBuffer));
    std::memset(ZivBuffer_.get(), 0, sizeof(TZivDownloadBuffer));

    const bool vm4 = Config_.GetDeviceType() == "VM4";
    void* buffer = vm4 ? static_cast<void*>(Vm4Buffer_.get()) : static_cast<void*>(ZivBuffer_.get());
    const std::string port = Config_.GetPort();
    const int result = GetDeviceData_(buffer, port.c_str(), DllFlags | Config_.Mode, &CbPortOpen, this,
                                      &CbPortClose, this, &CbDataSent, this, &CbDataReceived, this,
                                      &CbDeviceMessage, this);

    // Every reader walks Count records: keep it within the buffer.
    Vm4Buffer_->Count = std::clamp<std::int32_t>(Vm4Buffer_->Count, 0, Vm4MaxRecords);
    ZivBuffer_->Count = std::clamp<std::int32_t>(ZivBuffer_->Count, 0, ZivMaxHourRecords);
    return result;
}

int TZivReadout::SaveCounts()
{
    PrepareDataFolder(DataFolder);
    const TDateTime from = EncodeTime(8, 0, 0, 0);
    const TDateTime to = EncodeTime(22, 0, 0, 0);
    if (Config_.GetDeviceType() == "VM4") {
        // The caller gets the buffer as read; only the saved copy loses channel 4.
        auto copy = std::make_unique<TVm4DownloadBuffer>(*Vm4Buffer_);
        if (ClearChannel4)
            ClearVm4Channel4(*copy);
        return SaveVm4Counts(DataFolder, copy.get(), &Config_, ShopCode_, &SavedFiles, CoefFlag, Coefficients,
                             StaffFlag, StaffCounts, from, to);
    }
    return SaveZivCounts(DataFolder, ZivBuffer_.get(), &Config_, ShopCode_, &SavedFiles, CoefFlag, Coefficients,
                         StaffFlag, StaffCounts, from, to);
}

TZivReadoutOutcome TZivReadout::Run()
{
    if (gReadoutActive.exchange(true))
        return TZivReadoutOutcome::Busy;
    TRunningGuard running(Running_);

    SavedFiles.clear();
    if (!BindLibrary()) {
        ResultText = BindError_;
        return TZivReadoutOutcome::NotBound;
    }

    switch (const int result = ReadDevice()) {
    case ZIV_RESULT_DONE:
        Log(lkInfo, SZivReadDone);
        break;
    case ZIV_RESULT_NO_ANSWER:
        Fail(SZivNoAnswer);
        return TZivReadoutOutcome::ReadFailed;
    case ZIV_RESULT_BAD_PARAMETERS:
        Fail(SZivBadReadParameters);
        return TZivReadoutOutcome::ReadFailed;
    default:
        (void)result;
        Fail(SZivReadError);
        return TZivReadoutOutcome::ReadFailed;
    }

    // A save that fails part-way has carried the remainders through the days it wrote; the
    // next read saves those days again from the same records, so it must start from the
    // remainders of before this read, or the halved channels are carried twice.
    std::array<std::int32_t, MaxChannels> carries{};
    GetReminders(carries);
    const int saved = SaveCounts();
    // The result code says only that the save failed: the reason goes where support finds it.
    if (saved != ZivSaveDone) {
        SetReminders(carries);
        WriteLog(3, "Saving counts into " + DataFolder + " failed: " + LastSaveError());
    }
    switch (saved) {
    case ZivSaveDone: {
        const std::string saved = SavedFiles.empty() ? std::string(SZivNothingNew) : SZivSavedIn + SavedFiles.back();
        Log(lkInfo, saved);
        ResultText = saved;
        return TZivReadoutOutcome::Saved;
    }
    case ZivSaveBadParameters:
        Fail(SZivBadSaveParameters);
        break;
    case ZivSaveNoFolder:
        Fail(NoDirectoryText(DataFolder));
        break;
    default:
        Fail(SZivSaveError);
        break;
    }
    return TZivReadoutOutcome::SaveFailed;
}

void TZivReadout::Finish()
{
    std::this_thread::sleep_for(UnbindDelay);
    UnbindLibrary();
}

void TZivReadout::CbPortOpen(void* Context, std::int32_t, std::int32_t Code)
{
    auto* self = static_cast<TZivReadout*>(Context);
    const std::string& port = self->Config_.GetPort();
    if (Code == 0)
        self->Log(lkInfo, port + SZivPortOpened);
    else
        self->Log(lkError, port + SZivPortOpenError + SysErrorText(std::uint32_t(Code)));
    // Let the window repaint before the exchange.
    if (self->OnProcessMessages)
        self->OnProcessMessages();
}

void TZivReadout::CbPortClose(void* Context, std::int32_t, std::int32_t Code)
{
    auto* self = static_cast<TZivReadout*>(Context);
    const std::string& port = self->Config_.GetPort();
    if (Code == 0)
        self->Log(lkInfo, port + SZivPortClosed);
    else
        self->Log(lkError, port + SZivPortCloseError + SysErrorText(std::uint32_t(Code)));
}

void TZivReadout::CbDataSent(void* Context, const char* Text)
{
    static_cast<TZivReadout*>(Context)->Log(lkSent, ShowCR(LibText(Text)));
}

void TZivReadout::CbDataReceived(void* Context, const char* Text, std::int32_t Status, std::int32_t Code)
{
    auto* self = static_cast<TZivReadout*>(Context);
    const std::string text = LibText(Text);
    self->Log(lkReceived, text.empty() ? std::string(SZivNoData) : ShowCR(text));
    if (Status & ZIV_RX_SYSERROR_MASK)
        self->Log(lkError, SysErrorText(std::uint32_t(Code)));
    else if (Status & ZIV_RX_TIMEOUT)
        self->Log(lkError, SZivTimeout);
}

void TZivReadout::CbDeviceMessage(void* Context, const char* Text, std::int32_t IsError)
{
    static_cast<TZivReadout*>(Context)->Log(IsError ? lkError : lkInfo, LibText(Text));
}
