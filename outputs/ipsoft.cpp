/*
 * Exports download records as IPSOFT lines giving shop totals, first into the all-records file and
 * then into one file per month. Each line goes through TIpSoftFile, whose key (characters 17 to
 * 32) is exactly the "mm/dd/yyyy hh:nn" field after the 16-character "1|1|…|" prefix, so a record
 * exported again replaces its line. Halved channels are divided with carries shared for the whole
 * program. Those carries are noted before the all-records file and restored before the month
 * files, so both passes start from the same remainders. All files are opened through one
 * TExportRunScope, which is finished after the last file.
 */
#include "ipsoft.h"

#include "Comserv.h"
#include "export_run.h"
#include "keyed_file.h"
#include "writer_support.h"
#include "zivcfg.h"

#include <algorithm>
#include <cstdio>
#include <utility>

TChannelCarries& IpSoftCarries()
{
    // A function-local static is built on first use and kept for the rest of the program, so
    // remainders carry over from one export to the next.
    static TChannelCarries carries{};
    return carries;
}

std::string FormatIpSoftLine(const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits)
{
    char buf[160];
    // Hour 9 and minute 5 give "09:05" in the date field and "0905" in the next field.
    std::snprintf(buf, sizeof buf, "1|1|1|1|1|1|1|1|%2.2d/%2.2d/%4.4d %2.2d:%2.2d|%2.2d%2.2d|%lld|%lld|1", Record.Month,
                  Record.Day, Record.Year, Record.Hour, Record.Minute, Record.Hour, Record.Minute,
                  static_cast<long long>(Entries), static_cast<long long>(Exits));
    return buf;
}

void WriteIpSoftLines(TKeyedFile& File, const TZivConfig& Config, const TVm4DownloadBuffer& Copy, int Month)
{
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Config.Mode);
    const int count = CopyRecordCount(Copy);
    for (int i = 0; i < count; ++i) {
        const TVm4CountRecord& r = Copy.Records[i];
        // Month 0 takes every record; for any other value, only the records of that month are
        // taken.
        if (Month != 0 && r.Month != Month)
            continue;
        // The shared carries are passed in here, which is why ExportIpSoft restores them between
        // the two passes.
        const TShopTotals totals = ShopTotals(r, Config, divisors, IpSoftCarries());
        File.AddOrReplace(FormatIpSoftLine(r, totals.Entries, totals.Exits));
    }
}

void ExportIpSoft(const TZivConfig& Config, const TVm4DownloadBuffer& Copy)
{
    // The folder is made before the empty check, so it exists even when there is nothing to write.
    ForceExportFolder(IpSoftFolder);
    const int count = CopyRecordCount(Copy);
    if (count == 0)
        return;

    TExportRunScope scope;
    const TChannelCarries noted = IpSoftCarries();
    {
        TIpSoftFile& all = OpenRunKeyedFile<TIpSoftFile>(scope.Run(), JoinPath(IpSoftFolder, IpSoftAllFile), "IPSOFT", nullptr);
        WriteIpSoftLines(all, Config, Copy, 0);
    }
    // The month files divide the same records again and must start from the same carries.
    IpSoftCarries() = noted;

    // The range comes from the first and last records only. For example, a copy running from month
    // 12 to month 1 swaps to 1..12 and opens all twelve month files.
    int low = Copy.Records[0].Month;
    int high = Copy.Records[count - 1].Month;
    if (high < low)
        std::swap(low, high);
    // A month outside 1..12 (a damaged record) names no month file: month 0 would take every
    // record and a wild month would create thousands of files.
    low = std::max(low, 1);
    high = std::min(high, 12);
    for (int m = low; m <= high; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "%2.2d.ZIV", m);
        TIpSoftFile& month = OpenRunKeyedFile<TIpSoftFile>(scope.Run(), JoinPath(IpSoftFolder, name), "IPSOFT", nullptr);
        WriteIpSoftLines(month, Config, Copy, m);
    }
    scope.FinishOrThrow();
}
