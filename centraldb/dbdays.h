// One shop's day of central-database rows turned into a box configuration and a day table,
// compared with the day file already in the data folder, and written as a day file when the
// two differ. Used by the database download dialog and by the acquisition's database mode.
// Folders are given as the settings hold them (Windows-shaped or Linux paths).
#pragma once

#include "zivbuffers.h"
#include "zivcfg.h"

#include <string>

class TDmZarn;
class TFbQuery;

// Shop code of the data lines of a database day.
inline constexpr const char* DbDayShopCode = "001";

// The day file of Date in Folder: the folder, a separator, "yymmdd" and ".ziv", mapped to the
// Linux file system.
std::string DbDayFileName(const std::string& Folder, TDateTime Date);

// The configuration of one database day: device type "VM4", Mode 0, 32 doors not enabled,
// 64 channels not imported, channel 2n-1 the entries and 2n the exits of door n.
void ResetDbBoxConfig(TZivConfig& Config);

// The door of that name and kind (exact comparison), or the first free door made its door
// (name cut to 32 characters, both channels imported); -1 when all 32 doors are in use.
int FindOrAddDoor(TZivConfig& Config, const std::string& Name, char Kind);

// Runs the prepared day-row statement Query for the shop and date and adds its rows into Day
// (entries into channel 2n-1, exits into 2n of the row's door n). Rows whose door name is
// NULL or blank, and rows whose time is NULL, belong to no door or quarter hour: they are
// left out, with one debug-log line per statement and reason (rows, entries and exits left
// out). Once no door is left for a name, the statement's remaining rows are dropped. The
// query is closed also after an error.
void AddDbRows(TZivConfig& Config, TDayCountTable& Day, TFbQuery& Query, char Kind, TDateTime Date, int ShopId);

// Fills Config and Day from the visitor, shop-window and car-park rows of the date, in one
// read transaction of the module; a database error rolls back and is raised again. The
// caller resets Config with ResetDbBoxConfig before each day.
void LoadDbDay(TDmZarn& Dm, int ShopId, TZivConfig& Config, TDayCountTable& Day, TDateTime Date);

// The day file of Date in Folder, read into Day; a missing or unreadable file leaves an empty
// table of that date.
TDayFileRead ReadDayFileOfDate(const std::string& Folder, TDayCountTable& Day, TDateTime Date);

// Whether the database day A differs from the file day B (dates, coefficients and staff
// passages are not compared).
bool DayTablesDiffer(const TDayCountTable& A, const TDayCountTable& B);

// Writes Day as the day file of Date in Folder (shop code "001", only the present slots) with
// the "#" header of Config and its signature. The complete file replaces the old one in one
// rename; a failure raises and leaves the old file as it was. FileName receives the file
// written.
void WriteDbDayFile(const std::string& Folder, TZivConfig& Config, const TDayCountTable& Day, std::string& FileName,
                    TDateTime Date);

enum class TDbDayRefresh {
    NoData,    // the database has no counts for the day: its file is left as it is
    Unchanged, // the file already holds the database's counts
    Updated    // the file was (re)written from the database
};

// One day of a download or refresh: loads the day's rows into DbDay (Config reset first),
// reads its day file in Folder into FileDay and rewrites the file when the two differ. A day
// without counts in the database never touches its file, so that an older or emptied
// database cannot wipe counts kept here. FileName receives the file written, if any.
TDbDayRefresh RefreshDbDayFile(TDmZarn& Dm, int ShopId, TZivConfig& Config, TDayCountTable& DbDay,
                               TDayCountTable& FileDay, const std::string& Folder, TDateTime Date,
                               std::string& FileName);
