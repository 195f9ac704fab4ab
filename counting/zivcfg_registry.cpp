// Registry form of the box configuration.
#include "zivcfg.h"

#include "regsafe.h"
#include "syserror.h"

// Declared here only: the registry form is its one user outside zivcfg.cpp.
void ReportZivConfigError(const std::string& message);

namespace {

// The reporting program's registry is read as signed 32-bit integers; bit 31 of Mode never
// belongs to a configuration.
class EZivRangeError : public std::runtime_error {
public:
    EZivRangeError() : std::runtime_error("Range check error") {}
};

std::string KeyOf(const std::string& keyPath, const char* sub, int n)
{
    return keyPath + "\\" + sub + std::to_string(n);
}

// Opens a key for the form; false (reported) when it cannot be opened.
bool OpenFormKey(TSafeRegistry& reg, const std::string& key)
{
    if (reg.OpenKeyGranted(key, true))
        return true;
    std::string message = SZivRegOpenError;
    message.replace(message.find("%s"), 2, key);
    ReportZivConfigError(message);
    return false;
}

// Writes the form's gathered changes at once; a failure is reported like a failed write.
void CommitForm(TRegistryBatch& batch)
{
    if (int rc = batch.Commit())
        ReportZivConfigError(std::string(SZivRegWriteError) + RegistryErrorText(rc));
}

} // namespace

void TZivConfig::LoadFromRegistry(HKEY RootKey, const std::string& KeyPath)
{
    // Opening 97 keys with their grant: the keys a first load creates and the grants it adds
    // are written in one go.
    TRegistryBatch batch(RootKey);
    TSafeRegistry reg;
    reg.SetRootKey(RootKey);
    std::string typeText;
    if (OpenFormKey(reg, KeyPath)) {
        try {
            typeText = reg.ReadStringDef("ConcentratorType", "VM4");
            Port_ = reg.ReadStringDef("Port", "COM1").substr(0, 32);
            const int mode = reg.ReadIntegerDef("Mode", static_cast<int>(ZivDefaultMode));
            if (mode < 0)
                throw EZivRangeError();
            Mode = static_cast<std::uint32_t>(mode);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegReadError) + e.what());
        }
    }

    for (int n = 1; n <= ZivMaxDoors; ++n) {
        TZivDoor& d = Doors_[n - 1];
        if (!OpenFormKey(reg, KeyOf(KeyPath, "Door", n)))
            continue;
        try {
            d.Enabled = reg.ReadBoolDef("Enabled", true);
            d.Name = reg.ReadStringDef("Name", std::string(SZivDoor) + " " + std::to_string(n)).substr(0, 32);
            const std::string kind = reg.ReadStringDef("Type", "D");
            d.Kind = kind.empty() ? '\0' : kind[0];
            d.Exits = reg.ReadBoolDef("Exits", true);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegReadError) + e.what());
        }
        ValidateDoor(d);
    }

    for (int n = 1; n <= ZivMaxColumns; ++n) {
        TZivColumn& c = Columns_[n - 1];
        if (!OpenFormKey(reg, KeyOf(KeyPath, "DataColumn", n)))
            continue;
        try {
            c.Import = reg.ReadBoolDef("Import", n <= 4);
            c.Exits = reg.ReadBoolDef("Exits", false);
            c.CntType = reg.ReadIntegerDef("CntType", 0);
            c.DoorRef = reg.ReadIntegerDef("DoorRef", n <= 4 ? n : 1);
            c.ColId = reg.ReadStringDef("ColId", "").substr(0, 64);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegReadError) + e.what());
        }
        // A stored door reference or counter kind out of range must not index the tables.
        ValidateColumn(c);
    }
    CommitForm(batch);

    SetDeviceType(typeText);
}

void TZivConfig::SaveToRegistry(HKEY RootKey, const std::string& KeyPath) const
{
    // 451 values: one rewrite of the store, none when nothing changed.
    TRegistryBatch batch(RootKey);
    TSafeRegistry reg;
    reg.SetRootKey(RootKey);
    if (OpenFormKey(reg, KeyPath)) {
        try {
            reg.WriteString("ConcentratorType", DeviceType_);
            reg.WriteString("Port", Port_);
            if (Mode & 0x80000000u)
                throw EZivRangeError();
            reg.WriteInteger("Mode", static_cast<int>(Mode));
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegWriteError) + e.what());
        }
    }

    for (int n = 1; n <= ZivMaxDoors; ++n) {
        const TZivDoor& d = Doors_[n - 1];
        if (!OpenFormKey(reg, KeyOf(KeyPath, "Door", n)))
            continue;
        try {
            reg.WriteBool("Enabled", d.Enabled);
            reg.WriteString("Name", d.Name);
            reg.WriteString("Type", std::string(1, d.Kind));
            reg.WriteBool("Exits", d.Exits);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegWriteError) + e.what());
        }
    }

    for (int n = 1; n <= ZivMaxColumns; ++n) {
        const TZivColumn& c = Columns_[n - 1];
        if (!OpenFormKey(reg, KeyOf(KeyPath, "DataColumn", n)))
            continue;
        try {
            reg.WriteBool("Import", c.Import);
            reg.WriteBool("Exits", c.Exits);
            reg.WriteInteger("CntType", c.CntType);
            reg.WriteInteger("DoorRef", c.DoorRef);
            reg.WriteString("ColId", c.ColId);
        } catch (const std::exception& e) {
            ReportZivConfigError(std::string(SZivRegWriteError) + e.what());
        }
    }
    CommitForm(batch);
}
