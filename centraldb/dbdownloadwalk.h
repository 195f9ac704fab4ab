// The work of the database download dialog without its window: connecting with the database
// settings being edited, walking a depth of days (or every day with data) newest first, and
// for each day one result line: no data, file updated, or file unchanged. The dialog is one
// view of it; tests drive it through their own view.
#pragma once

#include <string>
#include <vector>

class TDmZarn;

// Texts of the string table used by the download.
inline constexpr const char* SDbDownloadTitle = "Download data from database";
inline constexpr const char* SDbDatabase = "Database";
inline constexpr const char* SDbSearchDepth = "Database search depth";
inline constexpr const char* SDbBtnDownload = "Download";
inline constexpr const char* SDbBtnStop = "Stop";
inline constexpr const char* SDbBtnExit = "Exit";
inline constexpr const char* SDbColDay = "Day";
inline constexpr const char* SDbColResults = "Results";
inline constexpr const char* SDbUndefined = "undefined";
inline constexpr const char* SDbConnectingTo = "Connecting to ";
inline constexpr const char* SDbExtractingDayList = "Extracting list of available days...";
inline constexpr const char* SDbExtractingData = "Extracting data for %s (%d days remain)";
inline constexpr const char* SDbInProgress = "in progress...";
inline constexpr const char* SDbNoData = "no data on the server";
inline constexpr const char* SDbFileUpdated = "ZIV file updated";
inline constexpr const char* SDbFileSame = "ZIV file contain exactly the same data";
inline constexpr const char* SDbDisconnected = "Disconnected from database.";
inline constexpr const char* SDbShopMissing = "Shop %s does not exits.";

// Items of the search-depth list, in order.
inline constexpr const char* const DbDepthItems[] = {"last week",      "last 2 weeks", "last month", "last 3 months",
                                                    "last half year", "last year",    "full"};
constexpr int DbDepthDefaultIndex = 2;
// The depth that walks every day with data in the database.
constexpr int DbDepthFull = 65535;

// Pictures of a result line.
constexpr int DbPictureNoData = 0;
constexpr int DbPictureData = 1;

// The database settings being edited, and the data folder the day files go to.
struct TDbDownloadSettings {
    std::string Host;
    std::string UserName;
    std::string ShopName;
    std::string Database;
    std::string Password;
    std::string DataFolder;
};

// Days of a search-depth index; any other index counts as 7.
int GetDepthDays(int Index);

// "[" + Host + ": " + the name of the folder holding the database file + "/" + ShopName + "]"
// when Database, Host and ShopName are all set; "[undefined]" otherwise.
std::string GetDatabaseText(const TDbDownloadSettings& Settings);

// Connects the module with the settings and returns the shop's id. A refused connection
// raises the client library's error; a shop not in the database disconnects again and raises
// std::runtime_error "Shop <name> does not exits.".
int ConnectDbShop(TDmZarn& Dm, const TDbDownloadSettings& Settings);

// What the walk shows and asks; the dialog implements it.
class IDbDownloadView {
public:
    virtual ~IDbDownloadView() = default;
    virtual void SetStatus(const std::string& Text) = 0;
    virtual void ClearResults() = 0;
    // Appends a result line and returns its index.
    virtual int AddResultLine(const std::string& Caption, const std::string& Result) = 0;
    virtual void SetResultLine(int Index, int Picture, const std::string& Result) = 0;
    // Lets pending window messages run (a click on Stop among them).
    virtual void ProcessMessages() = 0;
    // False once the user asked the walk to stop; read before each day.
    virtual bool KeepRunning() const = 0;
    // The error box with an OK button.
    virtual void ShowError(const std::string& Message) = 0;
};

// One download run: connects, walks the days of the depth (DbDepthFull: every day the
// database lists for the shop), loads each day and rewrites its day file in
// Settings.DataFolder when it differs. Always disconnects at the end; an error of any step
// ends the run with the status cleared and the error box. Never throws.
void DownloadDbDays(TDmZarn& Dm, const TDbDownloadSettings& Settings, int DepthDays, IDbDownloadView& View);

// The days walked for a depth other than DbDepthFull: Today, Today - 1, ..., Today - Depth.
std::vector<int> DepthDayList(int Today, int DepthDays);
