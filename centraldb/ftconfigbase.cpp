/*
 * Holds the general options and 64 track directories shared by the service configurations. ReadIni
 * and WriteIni map them to keys in the "General" section and one "DirectoryN" section per slot.
 * WriteIni checks every text first and then writes inside a TIniUpdate, so the file is written
 * once. Derived classes extend CopyFrom, ReadIni and WriteIni and call these base versions.
 * LoadFromFile maps the path, reads through ReadIni and logs instead of raising.
 */
#include "ftconfigbase.h"

#include "debuglog.h"
#include "inifile.h"
#include "winpath.h"

#include <exception>

namespace {

constexpr const char* SecGeneral = "General";
constexpr const char* DefaultExactTime = "18:00";

} // namespace

// ExactTime starts as "18:00", which is 64800 seconds.
TBaseFtConfig::TBaseFtConfig() : ExactTime(DefaultExactTime) {}

size_t TBaseFtConfig::CheckSlot(int Slot)
{
    if (Slot < 0 || Slot >= FtConfigSlots)
        throw EFtConfigRangeError();
    return static_cast<size_t>(Slot);
}

// Slot 5 gives the section "Directory5".
std::string TBaseFtConfig::DirectorySection(int Slot)
{
    return "Directory" + std::to_string(Slot);
}

const std::string& TBaseFtConfig::GetTrackDirectory(int Slot) const
{
    return trackDirectory_[CheckSlot(Slot)];
}

void TBaseFtConfig::SetTrackDirectory(int Slot, const std::string& Text)
{
    trackDirectory_[CheckSlot(Slot)] = Text;
}

// Checks the range itself instead of calling CheckSlot, so a bad slot gives false rather than an
// exception.
bool TBaseFtConfig::IsDirectoryEmpty(int Slot) const
{
    return Slot >= 0 && Slot < FtConfigSlots && trackDirectory_[static_cast<size_t>(Slot)].empty();
}

// The base versions accept any configuration; TQvsConfig overrides them to check the class.
void TBaseFtConfig::AssignTo(TBaseFtConfig& Dest) const
{
    Dest.CopyFrom(*this);
}

void TBaseFtConfig::Assign(const TBaseFtConfig& Source)
{
    CopyFrom(Source);
}

void TBaseFtConfig::CopyFrom(const TBaseFtConfig& Source)
{
    LogDetailed = Source.LogDetailed;
    TimeBetweenActions = Source.TimeBetweenActions;
    trackDirectory_ = Source.trackDirectory_;
    ExactTimeMode = Source.ExactTimeMode;
    // Copying through the text drops seconds: 08:30:15 arrives as 08:30.
    ExactTime.SetText(Source.ExactTime.GetText());
}

void TBaseFtConfig::ReadIni(const TIniFile& Ini)
{
    LogDetailed = Ini.ReadBool(SecGeneral, "LogDetailed", false);
    TimeBetweenActions = Ini.ReadInteger(SecGeneral, "TimeBetweenActions", 60);
    ExactTimeMode = Ini.ReadBool(SecGeneral, "ExactTimeMode", false);
    ExactTime.SetText(Ini.ReadString(SecGeneral, "ExactTime", DefaultExactTime));
    // An empty text parses to no times, so the default is restored. A bad word makes SetText
    // throw, which ends ReadIni before the directories are read.
    if (ExactTime.Count() == 0)
        ExactTime.SetText(DefaultExactTime);
    for (int n = 0; n < FtConfigSlots; ++n)
        trackDirectory_[static_cast<size_t>(n)] = Ini.ReadString(DirectorySection(n), "TrackDirectory", "");
}

void TBaseFtConfig::CheckIniText(const TIniFile& Ini, const std::string& Text)
{
    if (Text.find_first_of("\r\n") != std::string::npos)
        throw EIniFileException("Line break in a value for " + Ini.FileName());
}

TBaseFtConfig::TIniUpdate::TIniUpdate(TIniFile& Ini) : ini_(Ini)
{
    ini_.BeginUpdate();
}

// The exception is swallowed because this destructor runs while an error is already unwinding.
TBaseFtConfig::TIniUpdate::~TIniUpdate()
{
    if (done_)
        return;
    // Texts are checked before the first write, so an error leaves nothing held back.
    try {
        ini_.EndUpdate();
    } catch (...) {
    }
}

void TBaseFtConfig::TIniUpdate::Done()
{
    // done_ is set before EndUpdate, so if EndUpdate throws, the destructor does not end the
    // update a second time.
    done_ = true;
    ini_.EndUpdate();
}

void TBaseFtConfig::WriteIni(TIniFile& Ini) const
{
    // Every directory is checked before the update begins, so a line break refuses the write
    // before anything changes.
    for (const std::string& dir : trackDirectory_)
        CheckIniText(Ini, dir);
    TIniUpdate update(Ini);
    Ini.WriteBool(SecGeneral, "LogDetailed", LogDetailed);
    Ini.WriteInteger(SecGeneral, "TimeBetweenActions", TimeBetweenActions);
    Ini.WriteBool(SecGeneral, "ExactTimeMode", ExactTimeMode);
    Ini.WriteString(SecGeneral, "ExactTime", ExactTime.GetText());
    for (int n = 0; n < FtConfigSlots; ++n)
        Ini.WriteString(DirectorySection(n), "TrackDirectory", trackDirectory_[static_cast<size_t>(n)]);
    update.Done();
}

void TBaseFtConfig::LoadFromFile(const std::string& FileName)
{
    const std::string path = MapWindowsPath(FileName);
    TIniFile ini(path);
    try {
        // A service file that exists but cannot be read, or is no INI file, must not pass
        // for one full of defaults: nothing of it is taken.
        ini.CheckSettingsFile();
        ReadIni(ini);
    } catch (const std::exception& e) {
        WriteLog(3, "Error reading data from " + FileName + " : " + e.what());
    }
    // UpdateFile runs even after a failed read, and its error is logged the same way.
    try {
        ini.UpdateFile();
    } catch (const std::exception& e) {
        WriteLog(3, "Error reading data from " + FileName + " : " + e.what());
    }
}
