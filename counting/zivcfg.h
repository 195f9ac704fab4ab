// The box configuration (device type, port, mode bits, 32 doors, 64 data columns) and,
// because a day file's header is that configuration written out, the writer and reader of
// the day file: its "#" header, its data lines and its SHA-1 signature.
//
// Doors and columns are kept in 0-based arrays (index 0 is door 1 / column 1); the numbered
// accessors take the numbers users see (doors 1..32, columns 1..64).
#pragma once

#include "datetime.h"
#include "registry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

constexpr int ZivMaxDoors = 32;
constexpr int ZivMaxColumns = 64;
constexpr std::uint32_t ZivDefaultMode = 61447; // 0xF007: library flags 0-2, channels 1-4 halved
constexpr std::uint32_t ZivModeShopCodeExt = 1u << 30; // day files named "." + shop code

// Texts of the string table used here.
inline constexpr const char* SZivDoor = "Door";
inline constexpr const char* SZivLastUpdatedAt = "last updated at ";
inline constexpr const char* SZivRegOpenError = "Error opening %s in Windows Registry";
inline constexpr const char* SZivRegReadError = "Error reading data from Windows Registry: ";
inline constexpr const char* SZivRegWriteError = "Error writing data to Windows Registry: ";
inline constexpr const char* SZivIniReadError = "Error reading data from INI-file: ";
inline constexpr const char* SZivIniWriteError = "Error writing data to INI-file: ";

// The two title lines between the header and the data lines.
inline constexpr std::string_view ZivTitleLine1 = "Magasin \tDate \tHeure \t CANALS\t\t\t";
inline constexpr std::string_view ZivTitleLine2 = "\t\t\tCNL1\tCNL2\tCNL3\tCNL4";

// Errors of the day-file operations (a file that cannot be read or rewritten).
class EZivDayFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that must not become part of a file name or a key.
class EZivConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TZivDoor {
    bool Enabled = false;
    std::string Name; // at most 32 characters
    char Kind = 'D';  // 'D' door, 'C' shop window, 'P' car park
    bool Exits = false;
    std::uint16_t Id = 0;
};

struct TZivColumn {
    bool Import = false;
    bool Exits = false;
    std::int32_t DoorRef = 1; // 1..32
    std::int32_t CntType = 0; // 0..2
    std::string ColId;        // at most 64 characters
};

// Per door: kind 0 entries, kind 0 exits, kind 1 entries, kind 1 exits, kind 2 entries,
// kind 2 exits.
using TDoorCounters = std::array<std::int32_t, 6>;
constexpr int DoorCounterIndex(int cntType, bool exits) { return cntType * 2 + (exits ? 1 : 0); }

struct TZivDataLine {
    std::string ShopCode; // at most 5 characters
    TDateTime Date = 0;
    std::string Time;     // "hh:nn"
    std::array<TDoorCounters, ZivMaxDoors> Doors{};
    std::array<std::int32_t, ZivMaxColumns> Values{};
    std::int32_t ValueCount = 0;
    std::int32_t TotalD = 0, TotalC = 0, TotalP = 0;
};

class TZivConfig;

using TZivNotifyEvent = std::function<void(TZivConfig& Sender)>;
using TZivHeaderLineEvent = std::function<void(TZivConfig& Sender, const std::string& Line)>;
using TZivDoorFoundEvent =
    std::function<void(TZivConfig& Sender, const std::string& Name, char Kind, std::uint16_t& Id)>;
using TZivDoorCountersEvent =
    std::function<void(TZivConfig& Sender, const std::string& Time, TDateTime Date, const TZivDoor& Door,
                       const TDoorCounters& Counters, bool& Continue)>;
using TZivDoorLineEvent = std::function<void(TZivConfig& Sender, int LineNo, TDateTime Date, const std::string& Time,
                                             const std::string& DoorName, char DoorKind, std::uint16_t DoorId,
                                             int Entries, int Exits, bool& Continue)>;
using TZivProgressEvent = std::function<void(TZivConfig& Sender, int Percent, bool& Continue)>;
using TZivLineFilter =
    std::function<void(TZivConfig& Config, const std::string& Time, bool& Accept, TDateTime Date)>;

// Where the registry form reports a key it cannot open, read or write (a message box in the
// programs). Unassigned: the message goes to the debug log.
using TZivErrorReporter = std::function<void(const std::string& Message)>;
void SetZivConfigErrorReporter(TZivErrorReporter reporter);
// Hands Message to the reporter (or the debug log).
void ReportZivConfigError(const std::string& Message);

class TZivConfig {
public:
    TZivConfig();

    // Copies the configuration (type, port, shop name, mode, coefficient, staff passages,
    // door-line flag, file date, doors, columns); not the line, the signatures or the events.
    void Assign(const TZivConfig& Source);

    void SetDefaults();
    void ResetColumns();
    void SetDeviceType(std::string_view Text);
    void SyncDoorsAndColumns();
    void DoorsFromColumns();
    void ColumnsFromDoors();
    void MergeDoorsByName();
    static void ValidateDoor(TZivDoor& Door);
    // Brings a column read from outside (registry, INI file) back into range: a door
    // reference outside 1..32 becomes 1, a counter kind outside 0..2 becomes 0.
    static void ValidateColumn(TZivColumn& Column);

    const std::string& GetDeviceType() const { return DeviceType_; }
    const std::string& GetPort() const { return Port_; }
    void SetPort(std::string_view Value);
    const std::string& GetShopName() const { return ShopName_; }
    void SetShopName(std::string_view Value);

    // Doors numbered 1..32; another number throws std::out_of_range.
    bool GetDoorEnabled(int n) const;
    void SetDoorEnabled(int n, bool Value);
    bool GetDoorExits(int n) const;
    void SetDoorExits(int n, bool Value);
    const std::string& GetDoorName(int n) const;
    void SetDoorName(int n, std::string_view Value);
    char GetDoorType(int n) const;
    void SetDoorType(int n, char Value);
    TZivDoor& Door(int n);
    const TZivDoor& Door(int n) const;
    // Columns numbered 1..64; another number throws std::out_of_range.
    TZivColumn& Column(int n);
    const TZivColumn& Column(int n) const;

    int EnabledDoorCount() const;
    bool HasWindowDoors() const;

    // Registry form below KeyPath (the reporting program: HKEY_LOCAL_MACHINE,
    // "\Software\TARNWELL\ZIV Box", with subkeys "\Door%d" and "\DataColumn%d"). Keys are
    // created when missing and opened to everyone; a key that cannot be opened, read or
    // written is reported through the error reporter and the next key is processed.
    // Loading brings door references and counter kinds back into range.
    void LoadFromRegistry(HKEY RootKey, const std::string& KeyPath);
    void SaveToRegistry(HKEY RootKey, const std::string& KeyPath) const;

    TZivDataLine& GetLineData() { return Line_; }
    const TZivDataLine& GetLineData() const { return Line_; }
    std::array<TZivColumn, ZivMaxColumns>& GetColumns() { return Columns_; }
    const std::array<TZivColumn, ZivMaxColumns>& GetColumns() const { return Columns_; }
    std::array<TZivDoor, ZivMaxDoors>& GetDoors() { return Doors_; }
    const std::array<TZivDoor, ZivMaxDoors>& GetDoors() const { return Doors_; }

    // ---- INI form (the box interrogation program's "VELKOR.INI") ----

    // Reads [Concentrator], [Door1]..[Door32] and [DataColumn1]..[DataColumn64], then
    // applies the device type. FileName is a Linux path. A bad [Concentrator] part (a
    // negative Mode included) is reported through the error reporter and leaves Mode as it
    // was; a bad door or column section is reported and the next one is read. A file that is
    // there but cannot be read, or is no INI file (not empty, no section line), throws
    // EIniFileException ("Cannot read <file>: <why>") before anything changes: the caller
    // says it once and must not use this configuration.
    void LoadFromIni(const std::string& FileName);
    // Writes the same keys, booleans as 1 and 0, the file once at the end, into the file as
    // it stands then under its lock; a section that cannot be written is reported and the next
    // one is tried. A file that cannot be written (or read) is reported once. With Unchanged
    // (the configuration as it was read), only the keys whose value differs from it are
    // written: the others stay as the file holds them.
    void SaveToIni(const std::string& FileName, const TZivConfig* Unchanged = nullptr) const;

    // ---- Day file ----

    // Name of the day file of Day: "yymmdd.ziv", or "yymmdd." + ShopCode with Mode bit 30.
    // A shop code that could leave the folder or break the name (path separators, "..",
    // control characters) throws EZivConfigError.
    std::string DayFileName(TDateTime Day, std::string_view ShopCode) const;
    static bool IsSafeShopCode(std::string_view ShopCode);

    // Header lines of this configuration; "#S" carries StoredSignature.
    void WriteHeader(std::vector<std::string>& List) const;
    // The same lines, each followed by CR LF.
    std::string GetHeaderText() const;
    // SetDefaults, then every header line of Text (the rest of a file) in order.
    void ReadHeader(std::string_view Text);
    // One header line, dispatched on its second character (as ReadHeader does, without the
    // event and without the door rebuild that ends a header).
    void HandleHeaderLine(std::string_view Line);
    // "#D" and "#C" lines; false when the line is ignored (too short, number out of range).
    bool ParseDoorLine(std::string_view Line);
    bool ParseColumnLine(std::string_view Line);

    static bool IsHeaderLine(std::string_view Line);
    static bool IsDataLine(std::string_view Line);

    // Parses one data line into the line record; false when the line breaks a rule.
    bool ParseDataLine(std::string_view Line, TDateTime ContextDate);
    // Reads a whole day file through the events. A missing file reads nothing; a file that
    // exists but cannot be read throws EZivDayFileError.
    void ParseDayFile(const std::string& FileName, bool HeaderAlreadyRead);
    // Data lines of the file as read; the "#S" value goes into StoredSignature.
    void ReadDataLines(const std::string& FileName, std::vector<std::string>& List);
    // Rewrites the file with this configuration's header over its own data lines and a fresh
    // signature, under the file's lock. The new file is written whole as a temporary copy and
    // renamed over the old one; any failure throws EZivDayFileError and leaves the old file
    // as it was.
    void SetHeaderToFile(const std::string& FileName);
    // The whole day file for the data lines of Text (header lines and any other line left
    // out): this configuration's header with the signature of those lines, the two title
    // lines, then the data lines. Sets both signatures.
    std::string SignedDayFileText(std::string_view Text);

    // ---- Fields ----
    std::uint32_t Mode = ZivDefaultMode;
    double Coefficient = 1.0;
    std::int32_t StaffPassages = 0;
    bool HasDoorLines = false;
    TDateTime FileDate = -1.0;
    std::string CurrentLine;
    // Why ParseDataLine last refused a line, for the reader that names it; nullptr after a
    // line it took, or one it refused as no data line at all (empty, a comment).
    const char* DataLineRefusal = nullptr;
    std::string StoredSignature;
    std::string ComputedSignature;

    TZivDoorLineEvent OnDoorLine;
    TZivDoorCountersEvent OnDoorCounters;
    TZivNotifyEvent OnDataLine;
    TZivNotifyEvent OnHeaderDone;
    TZivHeaderLineEvent OnHeaderLine;
    TZivProgressEvent OnProgress;
    TZivDoorFoundEvent OnDoorFound;
    TZivLineFilter LineFilter;

private:
    void ClearColumns();
    void ClearDoors();
    void StoreDeviceType(std::string_view Text);
    void HandleHeaderLineImpl(std::string_view Line);
    void FinishHeader();
    bool ParseDataLineAt(std::string_view Line, TDateTime ContextDate, TDateTime Today);

    std::string DeviceType_ = "ZIV01";
    std::string Port_ = "COM1";
    std::string ShopName_;
    std::array<TZivDoor, ZivMaxDoors> Doors_{};
    std::array<TZivColumn, ZivMaxColumns> Columns_{};
    TZivDataLine Line_{};
};

// Signature of a day file: SHA-1 over the data lines, each followed by CR LF, as 40
// upper-case hexadecimal digits; empty when there are no lines.
std::string DayFileSignature(const std::vector<std::string>& DataLines);

// One data line: shop code, "dd/mm/yyyy", "hh:nn", then TAB, blank and each count.
std::string FormatDataLine(std::string_view ShopCode, TDateTime Date, int Hour, int Minute,
                           std::span<const std::int32_t> Counts);
