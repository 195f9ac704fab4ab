/*
 * Turns the quarter-hour records of the table copy into WINPARF lines. WinParfShopCode gives the
 * file name's prefix and each line's first field, FormatWinParfLine builds one line from a record
 * and its four values, and ExportWinParf runs the records through one file step. The values depend
 * on remainders kept across calls by WinParfCarries, so a run snapshots them at its start, works
 * on a local copy and stores that copy back only after every record has been added.
 */
#include "export_winparf.h"

#include "Comserv.h"
#include "export_run.h"
#include "keyed_file.h"
#include "zivcfg.h"

#include <algorithm>
#include <cstdio>

TChannelCarries& WinParfCarries()
{
    // A function-local static: it starts zeroed on the first call and is shared by every later
    // run, so remainders carry from one acquisition to the next.
    static TChannelCarries carries{};
    return carries;
}

std::string WinParfShopCode(const std::string& Memn)
{
    const std::string code = Memn.substr(0, 4);
    // substr yields at most 4 characters, so the padding is 0 to 4 zeros: "12" gives "0012" and
    // "ABCDEF" gives "ABCD".
    return std::string(4 - code.size(), '0') + code;
}

std::string FormatWinParfLine(const std::string& ShopCode, const TVm4CountRecord& Record,
                              const std::array<std::int32_t, ExportChannels>& Values)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, ";%4.4d/%2.2d/%2.2d;%2.2d:%2.2d", Record.Year, Record.Month, Record.Day,
                  Record.Hour, Record.Minute);
    std::string line = ShopCode + buf;
    for (std::int32_t v : Values)
        line += ';' + std::to_string(v);
    for (int i = 0; i < 12; ++i)
        line += ";0";
    return line;
}

int ExportWinParf(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                  const TWinParfSettings& Settings)
{
    const std::string shop = WinParfShopCode(Settings.Memn);
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    const int count = std::clamp(Copy.Count, 0, Vm4MaxRecords);
    TExportRunScope scope;
    // When the run's file cannot be written, the carries go back to the run's start.
    const TChannelCarries atOpen = WinParfCarries();
    // The snapshot is captured by value, so the report can still restore it after the throw has
    // discarded the step's own local copy.
    const TRunFailureReport report = [atOpen](const std::string&) { WinParfCarries() = atOpen; };
    const int result = RunFileStep(
        [&] {
            // The code names the file: it must not lead out of the output folder.
            if (!TZivConfig::IsSafeShopCode(shop))
                throw EZivConfigError("Shop code not allowed in a file name: \"" + shop + "\"");
            TWinParfFile& target =
                OpenRunKeyedFile<TWinParfFile>(scope.Run(), JoinPath(Settings.Folder, shop + "_export.csv"), "WINPARF", report);
            target.LfOnly = true;
            // Working on a copy keeps the shared carries untouched if a later record or the file
            // step raises; they change only at the final store below.
            TChannelCarries carries = WinParfCarries();
            for (int i = 0; i < count; ++i) {
                const TVm4CountRecord& record = Copy.Records[i];
                if (!IsValidRecordTime(record))
                    continue;
                std::array<std::int32_t, ExportChannels> values{};
                for (int k = 1; k <= ExportChannels; ++k) {
                    if (Config.Column(k).Import) {
                        values[k - 1] = DivideWithCarry(record.Counts[k - 1], divisors[k - 1], carries[k - 1]);
                    } else {
                        values[k - 1] = 0;
                        // Zeroing the carry means a column that is imported again later does not
                        // start from an old remainder.
                        carries[k - 1] = 0;
                    }
                }
                target.AddOrReplace(FormatWinParfLine(shop, record, values));
            }
            WinParfCarries() = carries;
        },
        nullptr);
    return scope.Finish(result);
}
