/*
 * Holds, for each of the FtConfigSlots tracked-directory slots, the host, database path, login and
 * shop options of the central-database service, and moves them between config objects and the ini
 * file. Every slot starts from DefaultSlot. ReadIni fills each slot from its DirectorySection and
 * uses the default for any missing key. WriteIni checks all texts first, then writes the base
 * options and every slot inside one TIniUpdate. Assign and AssignTo accept only another
 * TZarnConfig and delegate to CopyFrom, which copies the base part and then the whole slot array;
 * the per-slot accessors pass the index through CheckSlot first.
 */
#include "zarnconfig.h"

#include "dblocation.h"
#include "inifile.h"
#include "strutil.h"

#include <cstdlib>

namespace {

constexpr const char* DefaultHost = "localhost";
constexpr const char* DefaultDatabase = "d:\\zarn.fdb";
constexpr const char* DefaultUsername = "SYSDBA";

} // namespace

// The variable is read at every call, so a later change to it reaches slots defaulted afterwards.
// An empty value counts as unset and falls back to the built-in default.
std::string DefaultAdminPassword()
{
    const char* env = std::getenv("ZIV_DB_ADMIN_PASSWORD");
    if (env && *env)
        return env;
    return "quillfern";
}

TZarnConfig::TZarnConfig()
{
    // Every slot gets the same defaults, so a slot that was never set or read still names the
    // default host, database and login.
    slots_.fill(DefaultSlot());
}

TZarnConfig::TSlot TZarnConfig::DefaultSlot() const
{
    TSlot s;
    s.Host = DefaultHost;
    s.Database = DefaultDatabase;
    s.Username = DefaultUsername;
    // DefaultSlot runs once in the constructor and once per ReadIni, so the password default is
    // taken again each time.
    s.Password = DefaultAdminPassword();
    return s;
}

void TZarnConfig::AssignTo(TBaseFtConfig& Dest) const
{
    // Only a TZarnConfig, or a class derived from it, may receive these settings. Any other kind
    // raises EFtConfigConvertError before anything is copied.
    if (!dynamic_cast<TZarnConfig*>(&Dest))
        throw EFtConfigConvertError();
    Dest.CopyFrom(*this);
}

void TZarnConfig::Assign(const TBaseFtConfig& Source)
{
    if (!dynamic_cast<const TZarnConfig*>(&Source))
        throw EFtConfigConvertError();
    CopyFrom(Source);
}

void TZarnConfig::CopyFrom(const TBaseFtConfig& Source)
{
    // The base options are copied first. The slots follow only when Source is a TZarnConfig, so
    // copying from another kind changes just the base part and leaves the slots as they were.
    TBaseFtConfig::CopyFrom(Source);
    if (const auto* zarn = dynamic_cast<const TZarnConfig*>(&Source))
        slots_ = zarn->slots_;
}

void TZarnConfig::ReadIni(const TIniFile& Ini)
{
    TBaseFtConfig::ReadIni(Ini);
    // The defaults are computed once for all slots, so a key missing from any section gets the
    // same value in every slot.
    const TSlot def = DefaultSlot();
    for (int n = 0; n < FtConfigSlots; ++n) {
        const std::string sec = DirectorySection(n);
        TSlot& s = slots_[static_cast<size_t>(n)];
        s.Host = Ini.ReadString(sec, "Host", def.Host);
        s.Database = Ini.ReadString(sec, "Database", def.Database);
        s.Username = Ini.ReadString(sec, "Username", def.Username);
        s.Password = Ini.ReadString(sec, "Password", def.Password);
        s.Autoconvert = Ini.ReadBool(sec, "Autoconvert", def.Autoconvert);
        s.SingleShopMode = Ini.ReadBool(sec, "SingleShopMode", def.SingleShopMode);
        s.ExplicitShopName = Ini.ReadString(sec, "ExplicitShopName", def.ExplicitShopName);
    }
}

void TZarnConfig::WriteIni(TIniFile& Ini) const
{
    // Every text goes through CheckIniText before TIniUpdate starts and before any key is written.
    // A rejected text therefore raises while the file is still untouched.
    for (const TSlot& s : slots_)
        for (const std::string* text : {&s.Host, &s.Database, &s.Username, &s.Password, &s.ExplicitShopName})
            CheckIniText(Ini, *text);
    // The base options and all slots are written under one update. update.Done() is reached only
    // when no write has raised.
    TIniUpdate update(Ini);
    TBaseFtConfig::WriteIni(Ini);
    for (int n = 0; n < FtConfigSlots; ++n) {
        const std::string sec = DirectorySection(n);
        const TSlot& s = slots_[static_cast<size_t>(n)];
        Ini.WriteString(sec, "Host", s.Host);
        Ini.WriteString(sec, "Database", s.Database);
        Ini.WriteString(sec, "Username", s.Username);
        Ini.WriteString(sec, "Password", s.Password);
        Ini.WriteBool(sec, "Autoconvert", s.Autoconvert);
        Ini.WriteBool(sec, "SingleShopMode", s.SingleShopMode);
        Ini.WriteString(sec, "ExplicitShopName", s.ExplicitShopName);
    }
    update.Done();
}

const std::string& TZarnConfig::GetHost(int Slot) const { return slots_[CheckSlot(Slot)].Host; }
const std::string& TZarnConfig::GetDatabase(int Slot) const { return slots_[CheckSlot(Slot)].Database; }
const std::string& TZarnConfig::GetUserName(int Slot) const { return slots_[CheckSlot(Slot)].Username; }
const std::string& TZarnConfig::GetPassword(int Slot) const { return slots_[CheckSlot(Slot)].Password; }
bool TZarnConfig::GetAutoconvert(int Slot) const { return slots_[CheckSlot(Slot)].Autoconvert; }
bool TZarnConfig::GetSingleShopMode(int Slot) const { return slots_[CheckSlot(Slot)].SingleShopMode; }
const std::string& TZarnConfig::GetExplicitShopName(int Slot) const
{
    return slots_[CheckSlot(Slot)].ExplicitShopName;
}

void TZarnConfig::SetHost(int Slot, const std::string& Text) { slots_[CheckSlot(Slot)].Host = Text; }
void TZarnConfig::SetDatabase(int Slot, const std::string& Text) { slots_[CheckSlot(Slot)].Database = Text; }
void TZarnConfig::SetUserName(int Slot, const std::string& Text) { slots_[CheckSlot(Slot)].Username = Text; }
void TZarnConfig::SetPassword(int Slot, const std::string& Text) { slots_[CheckSlot(Slot)].Password = Text; }
void TZarnConfig::SetAutoconvert(int Slot, bool Value) { slots_[CheckSlot(Slot)].Autoconvert = Value; }
void TZarnConfig::SetSingleShopMode(int Slot, bool Value) { slots_[CheckSlot(Slot)].SingleShopMode = Value; }
void TZarnConfig::SetExplicitShopName(int Slot, const std::string& Text)
{
    slots_[CheckSlot(Slot)].ExplicitShopName = Text;
}

bool TZarnConfig::IsLocal(int Slot) const
{
    const TSlot& s = slots_[CheckSlot(Slot)];
    // Example: TrackDirectory "d:\track", Database "d:\zarn.fdb" and Host "localhost" give true.
    // An empty TrackDirectory, an empty Database or Host "LOCALHOST" give false.
    return !GetTrackDirectory(Slot).empty() && !s.Database.empty() && s.Host == DefaultHost;
}

std::string TZarnConfig::GetConnectionString(int Slot) const
{
    const TSlot& s = slots_[CheckSlot(Slot)];
    return DbConnectionString(s.Host, s.Database);
}

std::string TZarnConfig::GetChainName(int Slot) const
{
    // Windows takes '\' and '/' as path separators, and ':' ends a drive name.
    const std::string& db = slots_[CheckSlot(Slot)].Database;
    // fileStart is the last separator or drive colon. If there is none (a bare file name), or it
    // is a colon as in "d:zarn.fdb", the file has no folder and the result is empty.
    const size_t fileStart = db.find_last_of("\\/:");
    if (fileStart == std::string::npos || db[fileStart] == ':')
        return {};
    size_t end = fileStart;
    // Doubled separators before the file name are skipped, so "d:\DEMO\\zarn.fdb" still yields
    // "DEMO" rather than an empty name.
    while (end > 0 && (db[end - 1] == '\\' || db[end - 1] == '/'))
        --end;
    // The folder's start is searched just left of its end. Trace for "d:\DEMO\zarn.fdb": fileStart
    // 7, end 7, folderStart 2, begin 3, giving "DEMO". For "d:\zarn.fdb": end 2, folderStart 1
    // (the colon), begin 2, giving "". When end is 0 the path starts with separators only, begin
    // is 0 and the result is "".
    const size_t folderStart = db.find_last_of("\\/:", end == 0 ? std::string::npos : end - 1);
    const size_t begin = (folderStart == std::string::npos || end == 0) ? 0 : folderStart + 1;
    return UpperCase(db.substr(begin, end - begin));
}
