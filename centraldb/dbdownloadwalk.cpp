/*
 * Carries out a download run without any window: it builds the connection from the settings, finds
 * the shop, picks the day list, then refreshes each day's file through RefreshDbDayFile. Results
 * go through an IDbDownloadView in a fixed order per day: a line is added as in progress, the
 * status is set, messages are processed, then the line gets its picture and result. A failure
 * during the walk is held until the connection has been closed, then shown through the view's
 * error box.
 */
#include "dbdownloadwalk.h"

#include "clock.h"
#include "dbdays.h"
#include "dblocation.h"
#include "formatsettings.h"
#include "zarndm.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

namespace {

// Indexed in the same order as DbDepthItems; the last entry is the DbDepthFull marker rather than
// a count. For example, index 2 gives 31.
const int DepthDays[] = {7, 14, 31, 92, 183, 366, DbDepthFull};

// Replaces only the first occurrence; a text without What comes back unchanged.
std::string ReplaceFirst(std::string Text, const std::string& What, const std::string& With)
{
    size_t p = Text.find(What);
    if (p != std::string::npos)
        Text.replace(p, What.size(), With);
    return Text;
}

// The name of the folder that holds the file of Path ('\' or '/' separated).
std::string FolderNameOf(const std::string& Path)
{
    // For "d:\STORE9\zarn.fdb" the folder is "d:\STORE9" and the part after its last separator is
    // "STORE9". A path with no separator gives an empty name.
    size_t last = Path.find_last_of("\\/");
    if (last == std::string::npos)
        return {};
    std::string folder = Path.substr(0, last);
    size_t prev = folder.find_last_of("\\/:");
    return prev == std::string::npos ? folder : folder.substr(prev + 1);
}

} // namespace

int GetDepthDays(int Index)
{
    // The combo box reports -1 when nothing is selected, which also falls back to 7 here.
    if (Index < 0 || Index >= static_cast<int>(std::size(DepthDays)))
        return 7;
    return DepthDays[Index];
}

std::string GetDatabaseText(const TDbDownloadSettings& Settings)
{
    // UserName and Password are not checked; only these three decide between the real text and
    // "[undefined]".
    if (Settings.Database.empty() || Settings.Host.empty() || Settings.ShopName.empty())
        return std::string("[") + SDbUndefined + "]";
    // For example, Host "srv", Database "d:\STORE9\zarn.fdb" and ShopName "A" give "[srv:
    // STORE9/A]".
    return "[" + Settings.Host + ": " + FolderNameOf(Settings.Database) + "/" + Settings.ShopName + "]";
}

int ConnectDbShop(TDmZarn& Dm, const TDbDownloadSettings& Settings)
{
    // Credentials must be set before SetConnected opens the connection.
    Dm.UserName = Settings.UserName;
    Dm.Password = Settings.Password;
    Dm.SetDatabaseName(DbConnectionString(Settings.Host, Settings.Database));
    Dm.SetConnected(true);
    int shopId = Dm.FindShopId(Settings.ShopName);
    // This code treats 0 from FindShopId as "no such shop".
    if (shopId == 0) {
        // Nothing more will be read over this connection.
        try {
            Dm.SetConnected(false);
        } catch (...) {
        }
        throw std::runtime_error(ReplaceFirst(SDbShopMissing, "%s", Settings.ShopName));
    }
    return shopId;
}

std::vector<int> DepthDayList(int Today, int DepthDays)
{
    std::vector<int> days;
    // The range is inclusive and runs newest first: a depth of 7 gives 8 days, today down to today
    // - 7.
    for (int i = 0; i <= DepthDays; ++i)
        days.push_back(Today - i);
    return days;
}

void DownloadDbDays(TDmZarn& Dm, const TDbDownloadSettings& Settings, int DepthDays, IDbDownloadView& View)
{
    try {
        View.SetStatus("");
        View.ClearResults();
        View.ProcessMessages();

        View.SetStatus(SDbConnectingTo + GetDatabaseText(Settings));
        const int shopId = ConnectDbShop(Dm, Settings);
        View.ProcessMessages();

        // From here on the connection is closed however the walk ends.
        std::exception_ptr failure;
        try {
            TZivConfig config;
            TDayCountTable dbDay, fileDay;
            // floor takes the whole-day part of the current date value, so each day number stands
            // for midnight.
            const int today = static_cast<int>(std::floor(Date()));
            std::vector<int> days;
            if (DepthDays == DbDepthFull) {
                View.SetStatus(SDbExtractingDayList);
                View.ProcessMessages();
                Dm.GetDayList(days, shopId);
                // Sorted descending so that the full list also runs newest first, like
                // DepthDayList.
                std::sort(days.begin(), days.end(), std::greater<int>());
            } else {
                days = DepthDayList(today, DepthDays);
            }

            // KeepRunning is read before each day, so a Stop lets the current day finish.
            for (size_t i = 0; i < days.size() && View.KeepRunning(); ++i) {
                const TDateTime day = days[i];
                const std::string caption = FormatDateTime("dd/mm/yyyy", day, UserFormatSettings());
                const int line = View.AddResultLine(caption, SDbInProgress);
                // With 8 days, the first one shows 7 remaining and the last shows 0.
                View.SetStatus(ReplaceFirst(ReplaceFirst(SDbExtractingData, "%s", caption), "%d",
                                            std::to_string(days.size() - i - 1)));
                View.ProcessMessages();

                std::string fileName;
                // config, dbDay and fileDay are declared outside the loop, so one instance of each
                // is passed to every day's refresh.
                switch (RefreshDbDayFile(Dm, shopId, config, dbDay, fileDay, Settings.DataFolder, day, fileName)) {
                case TDbDayRefresh::NoData:
                    View.SetResultLine(line, DbPictureNoData, SDbNoData);
                    break;
                case TDbDayRefresh::Updated:
                    View.SetResultLine(line, DbPictureData, SDbFileUpdated);
                    break;
                case TDbDayRefresh::Unchanged:
                    View.SetResultLine(line, DbPictureData, SDbFileSame);
                    break;
                }
            }
        } catch (...) {
            // Captured rather than rethrown at once, so that the disconnect below still runs.
            failure = std::current_exception();
        }
        try {
            Dm.SetConnected(false);
        } catch (...) {
            // If both the walk and the disconnect fail, the walk's error is the one reported.
            if (!failure)
                failure = std::current_exception();
        }
        View.SetStatus(SDbDisconnected);
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // On failure, the "Disconnected" status set above is replaced by an empty one before the
        // error box appears.
        View.SetStatus("");
        View.ShowError(e.what());
    } catch (...) {
        View.SetStatus("");
        View.ShowError("Unknown error");
    }
}
