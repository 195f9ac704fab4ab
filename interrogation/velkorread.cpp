#include "velkorread.h"

#include "Comserv.h"
#include "clock.h"
#include "ctr_detection.h"
#include "formatsettings.h"
#include "savetarget.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "ziv_savefile.h"
#include "zivreadout.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::uint32_t HalvingBits = 0x0FFFF000u; // bits 12..27
constexpr const char* SFileDeviceDataDir = "ZivFileDeviceDataDir";
constexpr const char* SFileDeviceData = "ZivFileDeviceData";

std::string Text(const char* p) { return p ? std::string(p) : std::string(); }

// Creates a folder (Windows-shaped or not) with its parents; returns the Linux path.
std::string CreateFolder(const std::string& Folder)
{
    const std::error_code ec = CreateMappedFolder(Folder);
    if (ec) {
        // A file in the way is named as such, not as "cannot find the path".
        std::string why = FolderErrorText(Folder, ec);
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
            why += LinkOnTheWayText(MapWindowsPath(Folder));
        throw std::runtime_error("Cannot create folder " + Folder + ": " + why);
    }
    return MapWindowsPath(Folder);
}

std::string BaseName(const std::string& Path)
{
    const auto slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string WithoutTrailingSeparators(std::string Folder)
{
    while (Folder.size() > 1 && (Folder.back() == '\\' || Folder.back() == '/'))
        Folder.pop_back();
    return Folder;
}

// Copies File into Folder under its own name, replacing a file of that name; the copy is
// written whole before it takes the name. Empty when done, else why not.
std::string CopyInto(const std::string& File, const std::string& Folder)
{
    const std::string target = JoinPath(MapWindowsPath(Folder), BaseName(File));
    if (CopyFileAtomic(File, target))
        return {};
    const int e = errno;
    std::string why = WriteErrorText(e);
    // A refusal met through a link (another account's, to a folder of its own) names it.
    if (e == EACCES || e == EPERM)
        why += LinkOnTheWayText(target);
    return why;
}

// Copies each of Files into the copy folder Folder (made with its parents first), every one
// tried whatever befell the others. Empty when all were copied; else one text naming each
// file not copied with why, so that someone can copy them by hand. No folder set names no
// place: nothing is copied (not into the current folder), and that is said too.
std::string CopyAll(const std::vector<std::string>& Files, const std::string& Folder)
{
    const std::string dir = Trim(Folder);
    // (reason, files) in the order met: files that failed alike are named together.
    std::vector<std::pair<std::string, std::vector<std::string>>> failed;
    const auto note = [&](const std::string& File, const std::string& Why) {
        for (auto& [why, files] : failed)
            if (why == Why)
                return files.push_back(File);
        failed.push_back({Why, {File}});
    };
    std::string folderError;
    if (!dir.empty()) {
        try {
            CreateFolder(dir);
        } catch (const std::exception& e) {
            folderError = e.what();
        }
    }
    for (const std::string& file : Files) {
        if (dir.empty())
            note(file, {});
        else if (!folderError.empty())
            note(file, folderError);
        else if (const std::string why = CopyInto(file, dir); !why.empty())
            note(file, why);
    }
    if (dir.empty()) {
        std::string text = SVelkorNoCopyFolder;
        for (std::size_t i = 0; !failed.empty() && i < failed[0].second.size(); ++i)
            text += (i == 0 ? " Not copied: " : ", ") + failed[0].second[i];
        return failed.empty() ? text : text + ".";
    }
    if (failed.empty())
        return {};
    std::string text = "Not copied to " + dir + ":";
    for (std::size_t g = 0; g < failed.size(); ++g) {
        text += g == 0 ? " " : "; ";
        for (std::size_t i = 0; i < failed[g].second.size(); ++i)
            text += (i == 0 ? "" : ", ") + failed[g].second[i];
        text += " (" + failed[g].first + ")";
    }
    return text + ".";
}

// Gives the configuration its own Mode back however the save ends.
class TModeGuard {
public:
    TModeGuard(TZivConfig& Config, std::uint32_t Temporary) : Config_(Config), Saved_(Config.Mode)
    {
        Config_.Mode = Temporary;
    }
    ~TModeGuard() { Config_.Mode = Saved_; }
    TModeGuard(const TModeGuard&) = delete;
    TModeGuard& operator=(const TModeGuard&) = delete;

private:
    TZivConfig& Config_;
    std::uint32_t Saved_;
};

std::string ReadResultText(std::int32_t Result)
{
    switch (Result) {
    case ZIV_RESULT_NO_ANSWER:
        return SZivNoAnswer;
    case ZIV_RESULT_BAD_PARAMETERS:
        return SZivBadReadParameters;
    default:
        return SZivReadError;
    }
}

// The failure with its reason: an unattended run leaves nothing else to tell why. A box that
// moves on with each read does not hand the records of the days left unsaved out again:
// they are named, so that someone can fetch them from the box's memory.
std::string SaveResultText(int Result, const std::string& DataFolder)
{
    std::string text;
    switch (Result) {
    case ZivSaveBadParameters:
        text = SZivBadSaveParameters;
        break;
    case ZivSaveNoFolder:
        text = NoDirectoryText(DataFolder);
        break;
    default:
        text = LastSaveError().empty() ? std::string(SZivSaveError) : SZivSaveError + (": " + LastSaveError());
        break;
    }
    const std::vector<std::string>& days = LastUnsavedDays();
    // The reason is a sentence of its own before the days: one that ends without its full stop
    // (a folder's name, "not a file") gets one.
    if (!days.empty() && !text.empty() && text.back() != '.')
        text += '.';
    for (std::size_t i = 0; i < days.size(); ++i)
        text += (i == 0 ? " Days not saved: " : ", ") + days[i];
    if (!days.empty())
        text += ".";
    return text;
}

} // namespace

std::uint32_t VelkorReadFlags(int Special, std::uint32_t Mode, bool ForceNormalRead)
{
    std::uint32_t flags = (Special != 0 ? static_cast<std::uint32_t>(Special) : VelkorCurrentHour) | Mode;
    if (ForceNormalRead)
        flags |= VelkorCurrentHour;
    return flags;
}

std::uint32_t VelkorSaveFlags(int Special, std::uint32_t Mode, bool ExtAsShop, std::uint32_t HalvingMask)
{
    std::uint32_t flags = (Special != 0 ? static_cast<std::uint32_t>(Special) : VelkorCurrentHour) | Mode;
    if (ExtAsShop)
        flags |= ZivModeShopCodeExt;
    if (HalvingMask != 0)
        flags = (flags & ~HalvingBits) | (HalvingMask & HalvingBits);
    return flags;
}

std::string VelkorMessagesFolder(const std::string& DataFolder)
{
    const std::string folder = WithoutTrailingSeparators(DataFolder);
    const auto slash = folder.find_last_of("/\\");
    const std::string last = UpperCase(slash == std::string::npos ? folder : folder.substr(slash + 1));
    if (last == "COMPTAGE" && slash != std::string::npos) {
        std::string parent = folder.substr(0, slash);
        if (parent.empty() || (parent.size() == 2 && parent[1] == ':'))
            parent += folder[slash];
        return JoinPath(parent, "Messages");
    }
    if (last == "TARNWELL")
        return JoinPath(folder, "Messages");
    return folder;
}

TVelkorReader::TVelkorReader(IVelkorHost& Host)
    : Host_(Host), Vm4_(std::make_unique<TVm4DownloadBuffer>()), Ziv_(std::make_unique<TZivDownloadBuffer>())
{
    std::memset(Vm4_.get(), 0, sizeof(TVm4DownloadBuffer));
    std::memset(Ziv_.get(), 0, sizeof(TZivDownloadBuffer));
    Detector = [this](const std::string& Options, std::uint8_t& Flag, std::string& Channels, std::string& Port) {
        RunCtrDetector(Options, Flag, Channels, Port, CtrDetectorTimeLimit, &DetectorFailure_);
    };
}

TVelkorReader::~TVelkorReader() = default;

std::string TVelkorReader::Fail(const std::string& Text)
{
    if (FailureText_.empty())
        FailureText_ = Text;
    Host_.ReportFailure(Text);
    return Text;
}

void TVelkorReader::BindLibrary(const std::string& DeviceType)
{
    ReleaseLibrary();
    Library_ = TDynLib::Load(ZivInterfaceLibrary(DeviceType));
    if (!Library_) {
        Host_.SetStatus(Fail(ZivLoadErrorText(Library_, {})));
        return;
    }
    GetDeviceData_ = Library_.GetProc<TZivGetDeviceDataProc>(ZIV_GET_DEVICE_DATA_NAME);
    FileDeviceDataDir_ = Library_.GetProcAddress(SFileDeviceDataDir);
    FileDeviceData_ = Library_.GetProcAddress(SFileDeviceData);
    // A library without its entries would end the read without a word: say which is missing.
    std::string missing;
    if (!GetDeviceData_)
        missing = ZIV_GET_DEVICE_DATA_NAME;
    else if (!FileDeviceDataDir_ && !FileDeviceData_)
        missing = std::string(SFileDeviceDataDir) + ", " + SFileDeviceData;
    if (!missing.empty()) {
        Host_.SetStatus(Fail(ZivLoadErrorText(Library_, missing)));
        SetLastError(winerr::ProcNotFound);
    }
}

void TVelkorReader::ReleaseLibrary()
{
    GetDeviceData_ = nullptr;
    FileDeviceDataDir_ = nullptr;
    FileDeviceData_ = nullptr;
    Library_ = TDynLib();
}

bool TVelkorReader::LibraryReady() const
{
    return Library_.IsLoaded() && GetDeviceData_ != nullptr &&
           (FileDeviceDataDir_ != nullptr || FileDeviceData_ != nullptr);
}

bool TVelkorReader::DetectConcentrator(const TZivConfig& Config, std::string& Port, bool& PowerBreakdown)
{
    PowerBreakdown = false;
    std::uint8_t flag = 0;
    std::string channels, found;
    DetectorFailure_.clear();
    if (Detector)
        Detector(Config.GetPort(), flag, channels, found);
    if (found.empty()) {
        const std::string text = CtrdOutcomeText(DetectorFailure_, SVelkorNotFound);
        Fail(text);
        Host_.SetStatus(text);
        return false;
    }
    Port = found;
    PowerBreakdown = flag != 0;
    Host_.SetStatus(SVelkorDetectedAt + found);
    return true;
}

void TVelkorReader::WriteMessageFile(const std::string& Folder, bool SecondCopy, const std::string& SecondCopyDir)
{
    try {
        const std::string messages = VelkorMessagesFolder(Folder);
        const std::string path = CreateFolder(messages);
        const std::string file = JoinPath(path, FormatDateTime("yymmdd", Date(), FixedFormatSettings()) + ".msg");
        const std::string line =
            SVelkorPowerBreakdown + FormatDateTime("ddddd  t", Now(), UserFormatSettings()) + "\r\n";
        if (!AppendFileBytes(file, line))
            throw std::runtime_error("Cannot write " + file + ": " + WriteErrorText(errno));
        if (SecondCopy) {
            if (const std::string why = CopyAll({file}, SecondCopyDir); !why.empty())
                throw std::runtime_error(why);
        }
    } catch (const std::exception& e) {
        // The read goes on, but the breakdown it was to record is lost: that is a failure.
        Host_.SetStatus(e.what());
        Host_.ReportFailure(e.what());
    }
}

TVelkorReadOutcome TVelkorReader::Interrogate(const TVelkorReadRequest& Request)
{
    if (Running_)
        return TVelkorReadOutcome::Busy;
    Running_ = true;
    FailureText_.clear();
    struct TRunningGuard {
        bool& Flag;
        ~TRunningGuard() { Flag = false; }
    } running{Running_};
    return Run(Request);
}

TVelkorReadOutcome TVelkorReader::Run(const TVelkorReadRequest& Request)
{
    const std::string& type = Request.Config.GetDeviceType();
    BindLibrary(type);
    if (!LibraryReady()) {
        ReleaseLibrary();
        return TVelkorReadOutcome::NoLibrary;
    }

    TZivConfig config;
    config.Assign(Request.Config);
    Host_.BeginRead(type);
    // Step 16 of every read, also when something throws.
    struct TEndGuard {
        TVelkorReader& R;
        ~TEndGuard()
        {
            try {
                R.Host_.EnableLog(true);
                R.Host_.EndRead();
            } catch (...) {
            }
            R.ReleaseLibrary();
        }
    } end{*this};

    ReadPort_ = config.GetPort();
    bool powerBreakdown = false;
    if (!Request.PortGiven) {
        std::string port;
        if (!DetectConcentrator(config, port, powerBreakdown)) {
            // The box was not asked when the detector could not be: the reason, not its silence.
            Host_.AddLog(lkError, DetectorFailure_.empty() ? std::string(SZivNoAnswer) : DetectorFailure_);
            return TVelkorReadOutcome::NotFound;
        }
        ReadPort_ = port;
    }

    Host_.EnableLog(false);
    Host_.ClearLog();
    const std::uint32_t readFlags = VelkorReadFlags(Request.Special, config.Mode, Request.ForceNormalRead);
    if (powerBreakdown)
        WriteMessageFile(Request.DataFolder, Request.SecondCopy, Request.SecondCopyDir);

    // A buffer left from an earlier read must never be shown or saved as this one.
    std::memset(Vm4_.get(), 0, sizeof(TVm4DownloadBuffer));
    std::memset(Ziv_.get(), 0, sizeof(TZivDownloadBuffer));
    void* buffer = type == "VM4" ? static_cast<void*>(Vm4_.get()) : static_cast<void*>(Ziv_.get());
    const std::int32_t result = GetDeviceData_(buffer, ReadPort_.c_str(), readFlags, &CbPortOpen, this,
                                               &CbPortClose, this, &CbDataSent, this, &CbDataReceived, this,
                                               &CbDeviceMessage, this);
    const bool readDone = result == ZIV_RESULT_DONE;
    if (readDone)
        Host_.AddLog(lkInfo, SZivReadDone);
    else
        Host_.AddLog(lkError, Fail(ReadResultText(result)));
    Host_.ShowCounts(type);

    // The buffer was cleared before the call: what it holds arrived in this read, also when
    // the read ended in an error, and a box need not hand those records out again. But a box
    // that does hands them out with the next read, which saves them once more, the days
    // written already included: after a read or a save that failed anywhere, the carried
    // remainders stay as they were before this read, so that they are not carried twice.
    std::array<std::int32_t, MaxChannels> carries{};
    GetReminders(carries);
    const int saved = Save(Request, config);
    if (!readDone || saved != ZivSaveDone)
        SetReminders(carries);
    if (saved != ZivSaveDone) {
        Host_.AddLog(lkError, Fail(SaveResultText(saved, Request.DataFolder)));
        // The days written before the failure are copied all the same: the box has moved on,
        // and no later read would bring them again.
        if (!SavedFiles_.empty())
            CopyToSecondFolder(Request);
        return readDone ? TVelkorReadOutcome::SaveFailed : TVelkorReadOutcome::ReadFailed;
    }
    // After a failed read that brought nothing, a "saved in" line would read as success.
    if (readDone || !SavedFiles_.empty())
        Host_.AddLog(lkInfo, SavedFiles_.empty() ? std::string(SZivNothingNew) : SZivSavedIn + SavedFiles_.back());

    CopyToSecondFolder(Request);
    Host_.ShowCountingPage();
    return readDone ? TVelkorReadOutcome::Saved : TVelkorReadOutcome::ReadFailed;
}

void TVelkorReader::CopyToSecondFolder(const TVelkorReadRequest& Request)
{
    if (!Request.SecondCopy)
        return;
    // Said by the window as any error inside a read, once every file was tried.
    if (const std::string why = CopyAll(SavedFiles_, Request.SecondCopyDir); !why.empty())
        throw std::runtime_error(why);
}

int TVelkorReader::Save(const TVelkorReadRequest& Request, TZivConfig& Config)
{
    const std::uint32_t flags =
        VelkorSaveFlags(Request.Special, Config.Mode, Request.ExtAsShop, Request.HalvingMask);
    TModeGuard mode(Config, flags);
    SavedFiles_.clear();
    const std::array<double, 7> ones{1, 1, 1, 1, 1, 1, 1};
    const std::array<std::int32_t, 7> none{};
    const TDateTime from = EncodeTime(8, 0, 0, 0);
    const TDateTime to = EncodeTime(22, 0, 0, 0);
    if (Config.GetDeviceType() == "VM4")
        return SaveVm4Counts(Request.DataFolder, Vm4_.get(), &Config, Request.ShopCode, &SavedFiles_, false, ones,
                             false, none, from, to);
    return SaveZivCounts(Request.DataFolder, Ziv_.get(), &Config, Request.ShopCode, &SavedFiles_, false, ones, false,
                         none, from, to);
}

void TVelkorReader::CbPortOpen(void* Context, std::int32_t, std::int32_t Code)
{
    auto* self = static_cast<TVelkorReader*>(Context);
    if (Code == 0)
        self->Host_.AddLog(lkInfo, self->ReadPort_ + SZivPortOpened);
    else
        self->Host_.AddLog(lkError, self->ReadPort_ + SZivPortOpenError + SysErrorText(static_cast<std::uint32_t>(Code)));
    self->Host_.ProcessMessages();
}

void TVelkorReader::CbPortClose(void* Context, std::int32_t, std::int32_t Code)
{
    auto* self = static_cast<TVelkorReader*>(Context);
    if (Code == 0)
        self->Host_.AddLog(lkInfo, self->ReadPort_ + SZivPortClosed);
    else
        self->Host_.AddLog(lkError,
                           self->ReadPort_ + SZivPortCloseError + SysErrorText(static_cast<std::uint32_t>(Code)));
    self->Host_.ProcessMessages();
}

void TVelkorReader::CbDataSent(void* Context, const char* Text_)
{
    auto* self = static_cast<TVelkorReader*>(Context);
    self->Host_.AddLog(lkSent, ShowCR(Text(Text_)));
    self->Host_.ProcessMessages();
}

void TVelkorReader::CbDataReceived(void* Context, const char* Text_, std::int32_t Status, std::int32_t Code)
{
    auto* self = static_cast<TVelkorReader*>(Context);
    if (Status & ZIV_RX_SYSERROR_MASK) {
        self->Host_.AddLog(lkReceived, ShowCR(Text(Text_)));
        self->Host_.AddLog(lkError, SysErrorText(static_cast<std::uint32_t>(Code)));
    } else if (Status & ZIV_RX_TIMEOUT) {
        self->Host_.AddLog(lkError, SZivTimeout);
    } else {
        self->Host_.AddLog(lkReceived, ShowCR(Text(Text_)));
    }
}

void TVelkorReader::CbDeviceMessage(void* Context, const char* Text_, std::int32_t IsError)
{
    auto* self = static_cast<TVelkorReader*>(Context);
    self->Host_.AddLog(IsError ? lkError : lkInfo, Text(Text_));
}
