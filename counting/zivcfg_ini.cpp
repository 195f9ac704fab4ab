// The box configuration in INI form: the sections [Concentrator], [Door1]..[Door32] and
// [DataColumn1]..[DataColumn64] of the box interrogation program's settings file.
#include "zivcfg.h"

#include "inifile.h"
#include "strutil.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* SecConcentrator = "Concentrator";

std::string DoorSection(int n) { return "Door" + std::to_string(n); }
std::string ColumnSection(int n) { return "DataColumn" + std::to_string(n); }

// Mode is kept as a signed 32-bit integer, as the registry form keeps it: bit 31 never
// belongs to a configuration, and a negative value is refused rather than wrapped into a
// different set of flags.
// The error names the value, its key and the file, so that whoever reads it knows what to mend.
class EZivRangeError : public std::runtime_error {
public:
    EZivRangeError(const std::string& Value, const std::string& FileName)
        : std::runtime_error("Range check error (Mode=" + Value + " in [" + SecConcentrator + "] of " + FileName +
                             ")")
    {
    }
};

std::uint32_t ReadMode(const TIniFile& Ini)
{
    const std::string text = Trim(Ini.ReadString(SecConcentrator, "Mode", ""));
    int value = 0;
    if (TIniFile::TryParseInteger(text, value)) {
        if (value < 0)
            throw EZivRangeError(text, Ini.FileName());
        return static_cast<std::uint32_t>(value);
    }
    // Digits beyond the integer range are as wrong as a negative value.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        throw EZivRangeError(text, Ini.FileName());
    return ZivDefaultMode;
}

} // namespace

void TZivConfig::LoadFromIni(const std::string& FileName)
{
    TIniFile ini(FileName);
    // Settings that cannot be read, or are no INI file, are no settings: nothing of this
    // configuration changes.
    ini.CheckSettingsFile();
    // A bad section is said and the next one read; the file itself failing ends the reading.
    auto readSection = [](const auto& Body) {
        try {
            Body();
        } catch (const EIniFileException&) {
            throw;
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivIniReadError) + e.what());
        }
    };
    std::string type = "VM4";
    readSection([&] {
        type = ini.ReadString(SecConcentrator, "ConcentratorType", "VM4");
        SetPort(ini.ReadString(SecConcentrator, "Port", "COM1"));
        Mode = ReadMode(ini);
    });
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        readSection([&] {
            const std::string sec = DoorSection(n);
            TZivDoor& d = Doors_[n - 1];
            d.Enabled = ini.ReadBool(sec, "Enabled", true);
            d.Name = ini.ReadString(sec, "Name", std::string(SZivDoor) + " " + std::to_string(n)).substr(0, 32);
            const std::string kind = ini.ReadString(sec, "Type", "D");
            d.Kind = kind.empty() ? 'D' : kind[0];
            d.Exits = ini.ReadBool(sec, "Exits", true);
            ValidateDoor(d);
        });
    }
    for (int n = 1; n <= ZivMaxColumns; ++n) {
        readSection([&] {
            const std::string sec = ColumnSection(n);
            TZivColumn& c = Columns_[n - 1];
            c.Import = ini.ReadBool(sec, "Import", n <= 4);
            c.Exits = ini.ReadBool(sec, "Exits", false);
            c.CntType = ini.ReadInteger(sec, "CntType", 0);
            c.DoorRef = ini.ReadInteger(sec, "DoorRef", n <= 4 ? n : 1);
            c.ColId = ini.ReadString(sec, "ColId", "");
            ValidateColumn(c);
        });
    }
    SetDeviceType(type);
}

void TZivConfig::SaveToIni(const std::string& FileName, const TZivConfig* Unchanged) const
{
    TIniFile ini(FileName);
    // Hundreds of keys: write the file once at the end, where a file that cannot be written
    // (or read) fails once.
    ini.BeginUpdate();
    // A key whose value is the one read (Unchanged) is not this run's change: it stays as the
    // file holds it now, whatever another program or account wrote there meanwhile.
    const TZivConfig& read = Unchanged ? *Unchanged : *this;
    auto put = [&](const std::string& Section, const char* Key, const std::string& Value, const std::string& Read) {
        if (!Unchanged || Value != Read)
            ini.WriteString(Section, Key, Value);
    };
    auto flag = [](bool Value) { return std::string(Value ? "1" : "0"); };
    try {
        put(SecConcentrator, "ConcentratorType", DeviceType_, read.DeviceType_);
        put(SecConcentrator, "Port", Port_, read.Port_);
        if (Mode & 0x80000000u)
            throw EZivRangeError(std::to_string(Mode), ini.FileName());
        put(SecConcentrator, "Mode", std::to_string(static_cast<int>(Mode)), std::to_string(static_cast<int>(read.Mode)));
    } catch (const std::exception& e) {
        ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
    }
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        try {
            const std::string sec = DoorSection(n);
            const TZivDoor& d = Doors_[n - 1];
            const TZivDoor& r = read.Doors_[n - 1];
            put(sec, "Enabled", flag(d.Enabled), flag(r.Enabled));
            put(sec, "Name", d.Name, r.Name);
            put(sec, "Type", std::string(1, d.Kind), std::string(1, r.Kind));
            put(sec, "Exits", flag(d.Exits), flag(r.Exits));
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
        }
    }
    for (int n = 1; n <= ZivMaxColumns; ++n) {
        try {
            const std::string sec = ColumnSection(n);
            const TZivColumn& c = Columns_[n - 1];
            const TZivColumn& r = read.Columns_[n - 1];
            put(sec, "Import", flag(c.Import), flag(r.Import));
            put(sec, "Exits", flag(c.Exits), flag(r.Exits));
            put(sec, "CntType", std::to_string(c.CntType), std::to_string(r.CntType));
            put(sec, "DoorRef", std::to_string(c.DoorRef), std::to_string(r.DoorRef));
            put(sec, "ColId", c.ColId, r.ColId);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
        }
    }
    try {
        ini.EndUpdate();
    } catch (const std::exception& e) {
        ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
    }
}
