// Box configuration: defaults per device type, keeping doors and columns consistent,
// copying and the accessors.
#include "zivcfg.h"

#include "debuglog.h"
#include "strutil.h"

#include <mutex>
#include <utility>

namespace {

// Guards g_reporter, which the setter can replace from one thread while another thread reports.
std::mutex g_reporterLock;
TZivErrorReporter g_reporter;

bool IsKnownType(std::string_view t)
{
    // StoreDeviceType turns any other text into "ZIV01".
    return t == "ZIV01" || t == "VM4" || t == "KXR" || t == "ZIV08";
}

void CheckDoor(int n)
{
    // Door numbers are 1-based, so the valid range 1..32 maps to indices 0..31.
    if (n < 1 || n > ZivMaxDoors)
        throw std::out_of_range("door number out of range: " + std::to_string(n));
}

void CheckColumn(int n)
{
    if (n < 1 || n > ZivMaxColumns)
        throw std::out_of_range("column number out of range: " + std::to_string(n));
}

} // namespace

void SetZivConfigErrorReporter(TZivErrorReporter reporter)
{
    std::lock_guard lock(g_reporterLock);
    g_reporter = std::move(reporter);
}

void ReportZivConfigError(const std::string& message)
{
    // The reporter is copied under the lock and called after the lock is released. A reporter that
    // calls SetZivConfigErrorReporter therefore does not block on the non-recursive mutex.
    TZivErrorReporter r;
    {
        std::lock_guard lock(g_reporterLock);
        r = g_reporter;
    }
    if (r)
        r(message);
    else
        WriteLog(3, message);
}

TZivConfig::TZivConfig()
{
    // DeviceType_ starts as "ZIV01", so a new configuration gets the fallback branch of
    // SetDefaults.
    SetDefaults();
}

void TZivConfig::Assign(const TZivConfig& Source)
{
    // Returning on self-assignment keeps the copy from doing useless work on its own members.
    if (&Source == this)
        return;
    DeviceType_ = Source.DeviceType_;
    Port_ = Source.Port_;
    ShopName_ = Source.ShopName_;
    Mode = Source.Mode;
    Coefficient = Source.Coefficient;
    StaffPassages = Source.StaffPassages;
    HasDoorLines = Source.HasDoorLines;
    FileDate = Source.FileDate;
    Doors_ = Source.Doors_;
    Columns_ = Source.Columns_;
}

void TZivConfig::ClearColumns()
{
    for (auto& c : Columns_)
        c = TZivColumn{};
}

void TZivConfig::ClearDoors()
{
    for (auto& d : Doors_) {
        d = TZivDoor{};
        // The cleared door has an empty name, so ValidateDoor gives it SZivDoor and kind 'D'.
        ValidateDoor(d);
    }
}

void TZivConfig::SetDefaults()
{
    Port_ = "COM1";
    Mode = ZivDefaultMode;
    ClearColumns();
    StoredSignature.clear();
    ComputedSignature.clear();
    // SetDefaults keeps the device type. Only the columns' Import and Exits flags depend on it;
    // every DoorRef stays 1.
    if (DeviceType_ == "VM4") {
        for (int i = 0; i < 4; ++i)
            Columns_[i].Import = true;
    } else if (DeviceType_ == "ZIV08") {
        for (int i = 0; i < 8; ++i)
            Columns_[i].Import = true;
    } else if (DeviceType_ == "KXR") {
        for (auto& c : Columns_)
            c.Import = true;
    } else {
        for (int i = 0; i < 8; ++i)
            Columns_[i].Import = true;
        // For ZIV01, columns 1..8 are imported and columns 5..64 count exits. Columns 5..8 are
        // therefore imported exit columns.
        for (int i = 4; i < ZivMaxColumns; ++i)
            Columns_[i].Exits = true;
    }
    ClearDoors();
    // Only door 1 is enabled after defaults.
    Doors_[0].Enabled = true;
}

void TZivConfig::ResetColumns()
{
    Port_ = "COM1";
    Mode = ZivDefaultMode;
    StoredSignature.clear();
    ComputedSignature.clear();
    ClearColumns();
    // The cleared columns already refer to door 1, which is what these types need.
    if (DeviceType_ == "VM4" || DeviceType_ == "ZIV08") {
        // DoorRef stays 1.
    } else if (DeviceType_ == "KXR") {
        for (int i = 0; i < ZivMaxColumns; ++i) {
            // For KXR, column i+1 goes to door (i mod 16)+1. For example, index 20 gives door 5 as
            // an exit column, because 20 >= 16.
            Columns_[i].DoorRef = (i % 16) + 1;
            Columns_[i].Exits = i >= 16;
        }
    } else {
        for (int i = 0; i < ZivMaxColumns; ++i) {
            // For other types, doors repeat every four columns. For example, index 5 gives door 2,
            // exits. Import stays false on all columns.
            Columns_[i].DoorRef = (i % 4) + 1;
            Columns_[i].Exits = i >= 4;
        }
    }
    ClearDoors();
}

void TZivConfig::StoreDeviceType(std::string_view Text)
{
    // Only the first six characters are compared. "VM4" is kept as it is, and unknown text becomes
    // "ZIV01".
    std::string_view t = Text.substr(0, 6);
    DeviceType_ = IsKnownType(t) ? std::string(t) : std::string("ZIV01");
}

void TZivConfig::SetDeviceType(std::string_view Text)
{
    StoreDeviceType(Text);
    auto resetFrom = [this](int first) {
        for (int i = first; i < ZivMaxColumns; ++i) {
            Columns_[i].Import = false;
            Columns_[i].Exits = false;
            Columns_[i].DoorRef = 1;
        }
    };
    if (DeviceType_ == "VM4") {
        // Clears Mode bits 16..19 for VM4.
        Mode &= ~(0xFu << 16);
        resetFrom(4);
    } else if (DeviceType_ == "ZIV08") {
        resetFrom(8);
    }
    // ZIV01 derives its columns from the doors; every other type rebuilds its doors from the
    // columns.
    if (DeviceType_ == "ZIV01")
        ColumnsFromDoors();
    else
        DoorsFromColumns();
}

void TZivConfig::SyncDoorsAndColumns()
{
    if (DeviceType_ == "VM4" || DeviceType_ == "KXR" || DeviceType_ == "ZIV08")
        DoorsFromColumns();
    else
        ColumnsFromDoors();
}

void TZivConfig::DoorsFromColumns()
{
    for (auto& d : Doors_) {
        d.Enabled = false;
        d.Exits = false;
    }
    for (const auto& c : Columns_) {
        // Columns that are not imported, or whose door reference is out of range, enable no door.
        if (!c.Import || c.DoorRef < 1 || c.DoorRef > ZivMaxDoors)
            continue;
        auto& d = Doors_[c.DoorRef - 1];
        d.Enabled = true;
        // A door counts exits once any imported exit column refers to it.
        if (c.Exits)
            d.Exits = true;
    }
}

void TZivConfig::ColumnsFromDoors()
{
    // Only ZIV01 has this fixed layout.
    if (DeviceType_ != "ZIV01")
        return;
    ClearColumns();
    // Door k feeds column k with entries and column k+4 with exits. For example, door 2, enabled
    // with exits, imports columns 2 and 6, both with DoorRef 2.
    for (int i = 0; i < 4; ++i) {
        Columns_[i].Import = Doors_[i].Enabled;
        Columns_[i].DoorRef = i + 1;
        Columns_[i + 4].Import = Doors_[i].Enabled && Doors_[i].Exits;
        Columns_[i + 4].Exits = true;
        Columns_[i + 4].DoorRef = i + 1;
    }
}

void TZivConfig::MergeDoorsByName()
{
    // A later enabled door with the same name as an earlier one is disabled, and its columns move
    // to the earlier door. For example, doors 3 and 7 both named "Main" leave door 3 holding door
    // 7's columns.
    for (int p = 0; p < ZivMaxDoors - 1; ++p) {
        if (!Doors_[p].Enabled)
            continue;
        for (int q = p + 1; q < ZivMaxDoors; ++q) {
            if (!Doors_[q].Enabled || Doors_[q].Name != Doors_[p].Name)
                continue;
            Doors_[q].Enabled = false;
            for (auto& c : Columns_)
                if (c.DoorRef == q + 1)
                    c.DoorRef = p + 1;
        }
    }
}

void TZivConfig::ValidateDoor(TZivDoor& Door)
{
    if (Trim(Door.Name).empty())
        Door.Name = SZivDoor;
    // Any kind other than D, C or P becomes 'D'.
    if (Door.Kind != 'D' && Door.Kind != 'C' && Door.Kind != 'P')
        Door.Kind = 'D';
}

void TZivConfig::ValidateColumn(TZivColumn& Column)
{
    if (Column.DoorRef < 1 || Column.DoorRef > ZivMaxDoors)
        Column.DoorRef = 1;
    if (Column.CntType < 0 || Column.CntType > 2)
        Column.CntType = 0;
    // Keeps the first 64 bytes of the identifier.
    if (Column.ColId.size() > 64)
        Column.ColId.resize(64);
}

void TZivConfig::SetPort(std::string_view Value)
{
    // Keeps at most 32 characters.
    Port_ = std::string(Value.substr(0, 32));
}

void TZivConfig::SetShopName(std::string_view Value)
{
    ShopName_ = std::string(Value.substr(0, 32));
}

bool TZivConfig::GetDoorEnabled(int n) const { return Door(n).Enabled; }
void TZivConfig::SetDoorEnabled(int n, bool Value) { Door(n).Enabled = Value; }
bool TZivConfig::GetDoorExits(int n) const { return Door(n).Exits; }
void TZivConfig::SetDoorExits(int n, bool Value) { Door(n).Exits = Value; }
const std::string& TZivConfig::GetDoorName(int n) const { return Door(n).Name; }
void TZivConfig::SetDoorName(int n, std::string_view Value) { Door(n).Name = std::string(Value.substr(0, 32)); }
char TZivConfig::GetDoorType(int n) const { return Door(n).Kind; }
void TZivConfig::SetDoorType(int n, char Value) { Door(n).Kind = Value; }

// CheckDoor throws std::out_of_range before any index is taken.
TZivDoor& TZivConfig::Door(int n)
{
    CheckDoor(n);
    return Doors_[n - 1];
}

const TZivDoor& TZivConfig::Door(int n) const
{
    CheckDoor(n);
    return Doors_[n - 1];
}

TZivColumn& TZivConfig::Column(int n)
{
    CheckColumn(n);
    return Columns_[n - 1];
}

const TZivColumn& TZivConfig::Column(int n) const
{
    CheckColumn(n);
    return Columns_[n - 1];
}

int TZivConfig::EnabledDoorCount() const
{
    int n = 0;
    for (const auto& d : Doors_)
        if (d.Enabled)
            ++n;
    return n;
}

bool TZivConfig::HasWindowDoors() const
{
    // Only enabled doors of kind 'C' count.
    for (const auto& d : Doors_)
        if (d.Enabled && d.Kind == 'C')
            return true;
    return false;
}
