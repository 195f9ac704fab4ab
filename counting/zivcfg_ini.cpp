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

void TZivConfig::SaveToIni(const std::string& FileName) const
{
    TIniFile ini(FileName);
    // Hundreds of keys: write the file once at the end, where a file that cannot be written
    // (or read) fails once.
    ini.BeginUpdate();
    try {
        ini.WriteString(SecConcentrator, "ConcentratorType", DeviceType_);
        ini.WriteString(SecConcentrator, "Port", Port_);
        if (Mode & 0x80000000u)
            throw EZivRangeError(std::to_string(Mode), ini.FileName());
        ini.WriteInteger(SecConcentrator, "Mode", static_cast<int>(Mode));
    } catch (const std::exception& e) {
        ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
    }
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        try {
            const std::string sec = DoorSection(n);
            const TZivDoor& d = Doors_[n - 1];
            ini.WriteBool(sec, "Enabled", d.Enabled);
            ini.WriteString(sec, "Name", d.Name);
            ini.WriteString(sec, "Type", std::string(1, d.Kind));
            ini.WriteBool(sec, "Exits", d.Exits);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivIniWriteError) + e.what());
        }
    }
    for (int n = 1; n <= ZivMaxColumns; ++n) {
        try {
            const std::string sec = ColumnSection(n);
            const TZivColumn& c = Columns_[n - 1];
            ini.WriteBool(sec, "Import", c.Import);
            ini.WriteBool(sec, "Exits", c.Exits);
            ini.WriteInteger(sec, "CntType", c.CntType);
            ini.WriteInteger(sec, "DoorRef", c.DoorRef);
            ini.WriteString(sec, "ColId", c.ColId);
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
