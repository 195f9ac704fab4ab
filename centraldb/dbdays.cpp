#include "dbdays.h"

#include "debuglog.h"
#include "fbclient.h"
#include "formatsettings.h"
#include "strutil.h"
#include "winpath.h"
#include "zarndm.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

std::string DbDayFileName(const std::string& Folder, TDateTime Date)
{
    std::string folder = Folder;
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += !folder.empty() && folder.front() == '/' ? '/' : '\\';
    return MapWindowsPath(folder + FormatDateTime("yymmdd", Date, FixedFormatSettings()) + ".ziv");
}

void ResetDbBoxConfig(TZivConfig& Config)
{
    Config.SetDeviceType("VM4");
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        TZivDoor& d = Config.Door(n);
        d.Enabled = false;
        d.Name.clear();
        d.Kind = 'D';
        d.Exits = false;
        d.Id = 0;
    }
    for (int n = 1; n <= ZivMaxColumns; ++n) {
        TZivColumn& c = Config.Column(n);
        c.Import = false;
        c.Exits = n % 2 == 0;
        c.DoorRef = (n + 1) / 2;
        c.ColId.clear();
    }
    Config.Mode = 0;
}

int FindOrAddDoor(TZivConfig& Config, const std::string& Name, char Kind)
{
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        const TZivDoor& d = Config.Door(n);
        if (d.Enabled && d.Kind == Kind && d.Name == Name)
            return n;
    }
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        TZivDoor& d = Config.Door(n);
        if (d.Enabled)
            continue;
        d.Enabled = true;
        Config.SetDoorName(n, Name);
        d.Kind = Kind;
        Config.Column(2 * n - 1).Import = true;
        Config.Column(2 * n).Import = true;
        return n;
    }
    return -1;
}

namespace {

const char* TableOfKind(char Kind)
{
    switch (Kind) {
    case 'C':
        return "VITRINES_FLT";
    case 'P':
        return "PARKINGS_FLT";
    default:
        return "VISITORS_FLT";
    }
}

// Rows of one statement left out of the day, told in one debug-log line per reason.
struct TSkippedRows {
    int Rows = 0;
    long long Enters = 0;
    long long Exits = 0;

    void Add(const TFbQuery& Query)
    {
        ++Rows;
        Enters += Query.FieldByName("DENTERS").AsInteger();
        Exits += Query.FieldByName("DEXITS").AsInteger();
    }
    void Log(const char* Why, char Kind, TDateTime Date, int ShopId) const
    {
        if (Rows == 0)
            return;
        WriteLog(1, fmt::format("{} shop {} day {}: {} row(s) {} skipped ({} entries, {} exits)", TableOfKind(Kind),
                                ShopId, FormatDateTime("dd/mm/yyyy", Date, FixedFormatSettings()), Rows, Why,
                                Enters, Exits));
    }
};

} // namespace

void AddDbRows(TZivConfig& Config, TDayCountTable& Day, TFbQuery& Query, char Kind, TDateTime Date, int ShopId)
{
    TSkippedRows unnamed, untimed;
    try {
        Query.ParamByName("IN_IDSHOP").SetInteger(ShopId);
        Query.ParamByName("IN_DATE").SetDateTime(Date);
        Query.Open();
        int door = -1;
        std::optional<std::string> previous;
        for (; !Query.Eof(); Query.Next()) {
            const TFbValue& dname = Query.FieldByName("DNAME");
            const std::string name = dname.AsString();
            // A row that names no door belongs to none: adding it to a door of its own would
            // not last either, since a day file's header reads a blank name back as "Door" and
            // joins doors of one name whatever their kind.
            if (dname.IsNull() || Trim(name).empty()) {
                unnamed.Add(Query);
                continue;
            }
            // A row without a time has no quarter hour to go to.
            if (Query.FieldByName("DTIME").IsNull()) {
                untimed.Add(Query);
                continue;
            }
            if (name != previous) {
                door = FindOrAddDoor(Config, name, Kind);
                // No door left for this name: the statement's remaining rows are dropped.
                if (door < 0)
                    break;
                previous = name;
            }
            AddSlotCounts(Day, 2 * door - 2, Query.FieldByName("DENTERS").AsInteger(),
                          Query.FieldByName("DTIME").AsDateTime(), 2 * door - 1,
                          Query.FieldByName("DEXITS").AsInteger(), -1, 0, -1, 0);
        }
    } catch (...) {
        Query.Close();
        throw;
    }
    Query.Close();
    unnamed.Log("without a door name", Kind, Date, ShopId);
    untimed.Log("without a time", Kind, Date, ShopId);
}

void LoadDbDay(TDmZarn& Dm, int ShopId, TZivConfig& Config, TDayCountTable& Day, TDateTime Date)
{
    InitDayTableFromFileName(Day, FormatDateTime("yymmdd", Date, FixedFormatSettings()) + ".ziv");
    static const struct {
        const char* Sql;
        char Kind;
    } statements[] = {{SqlDayRowsVisitors, 'D'}, {SqlDayRowsVitrines, 'C'}, {SqlDayRowsParkings, 'P'}};
    try {
        Dm.ZarnTransRead.StartTransaction();
        for (const auto& s : statements) {
            Dm.QryRead.SetSQL(s.Sql);
            AddDbRows(Config, Day, Dm.QryRead, s.Kind, Date, ShopId);
        }
        Dm.ZarnTransRead.Commit();
    } catch (...) {
        try {
            if (Dm.ZarnTransRead.InTransaction())
                Dm.ZarnTransRead.Rollback();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
}

TDayFileRead ReadDayFileOfDate(const std::string& Folder, TDayCountTable& Day, TDateTime Date)
{
    TZivConfig config;
    const std::string name = DbDayFileName(Folder, Date);
    TDayFileRead r = ReadDayFile(name, Day, config);
    if (r == TDayFileRead::ReadError) {
        // What could not be read counts as nothing: an empty table of that date.
        InitDayTableFromFileName(Day, name);
    }
    return r;
}

bool DayTablesDiffer(const TDayCountTable& A, const TDayCountTable& B)
{
    // A day file always holds at least 4 channels, so a database day of one door (2 channels)
    // is not different on the count alone.
    if (A.ChannelCount >= 4 && A.ChannelCount != B.ChannelCount)
        return true;
    if (A.FirstSlot != B.FirstSlot || A.LastSlot != B.LastSlot)
        return true;
    // Channels the database day lacks count as 0 on its side, so that counts left in the
    // file's extra channels (a door gone from the database) are seen too.
    const int channels = std::clamp(std::max(A.ChannelCount, B.ChannelCount), 0, MaxChannels);
    for (int s = std::max(A.FirstSlot, 0); s <= A.LastSlot && s < SlotsPerDay; ++s) {
        if (A.Present[s] != B.Present[s])
            return true;
        if (!A.Present[s])
            continue;
        for (int c = 0; c < channels; ++c)
            if (A.Slots[s].Counts[c] != B.Slots[s].Counts[c])
                return true;
    }
    return false;
}

void WriteDbDayFile(const std::string& Folder, TZivConfig& Config, const TDayCountTable& Day, std::string& FileName,
                    TDateTime Date)
{
    FileName = DbDayFileName(Folder, Date);
    // The window 01:00..00:00 holds no quarter hour: only the present slots are written.
    WriteSignedDayFile(Day, FileName, Config, DbDayShopCode, EncodeTime(1, 0, 0, 0), EncodeTime(0, 0, 0, 0),
                       std::max(Day.ChannelCount, 4));
}

TDbDayRefresh RefreshDbDayFile(TDmZarn& Dm, int ShopId, TZivConfig& Config, TDayCountTable& DbDay,
                               TDayCountTable& FileDay, const std::string& Folder, TDateTime Date,
                               std::string& FileName)
{
    FileName.clear();
    ResetDbBoxConfig(Config);
    LoadDbDay(Dm, ShopId, Config, DbDay, Date);
    ReadDayFileOfDate(Folder, FileDay, Date);
    if (DbDay.LastSlot < 0)
        return TDbDayRefresh::NoData;
    if (!DayTablesDiffer(DbDay, FileDay))
        return TDbDayRefresh::Unchanged;
    WriteDbDayFile(Folder, Config, DbDay, FileName, Date);
    return TDbDayRefresh::Updated;
}
