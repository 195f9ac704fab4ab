/*
 * Writes the ADVANTAGE export. Each record of a download copy becomes one line of shop totals,
 * merged by key into the keyed target file, and file failures are reported to the error file. The
 * carries of halved channels live in one function-local static, so their remainders persist from
 * one export call to the next for the whole run of the program.
 */
#include "advantage.h"

#include "Comserv.h"
#include "export_run.h"
#include "keyed_file.h"
#include "writer_support.h"
#include "zivcfg.h"

#include <cstdio>
#include <exception>

TChannelCarries& AdvantageCarries()
{
    static TChannelCarries carries{};
    return carries;
}

std::string FormatAdvantageLine(const std::string& ShopId, const TVm4CountRecord& Record, std::int64_t Entries,
                                std::int64_t Exits)
{
    char buf[128];
    // %2.2d pads day, month, hour and minute to two digits and %4.4d pads the year to four. The
    // leading TAB separates the prepended ShopId from the date.
    std::snprintf(buf, sizeof buf, "\t%2.2d/%2.2d/%4.4d\t%2.2d:%2.2d\t%lld\t%lld", Record.Day, Record.Month,
                  Record.Year, Record.Hour, Record.Minute, static_cast<long long>(Entries),
                  static_cast<long long>(Exits));
    return ShopId + buf;
}

void WriteAdvantageLines(TKeyedFile& File, const std::string& ShopId, const TZivConfig& Config,
                         const TVm4DownloadBuffer& Copy)
{
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Config.Mode);
    TChannelCarries& carries = AdvantageCarries();
    const int count = CopyRecordCount(Copy);
    for (int i = 0; i < count; ++i) {
        const TVm4CountRecord& r = Copy.Records[i];
        const TShopTotals totals = ShopTotals(r, Config, divisors, carries);
        // AddOrReplace lets a quarter hour already in the file take the new line instead of
        // appearing twice.
        File.AddOrReplace(FormatAdvantageLine(ShopId, r, totals.Entries, totals.Exits));
    }
}

void WriteAdvantageError(const std::string& ErrorFile, const std::string& Text)
{
    AppendErrorLine(ErrorFile, TErrorLineForm::Spaced, 0, Text);
}

int ExportAdvantage(const std::string& ShopId, const TZivConfig& Config, const TVm4DownloadBuffer& Copy)
{
    ForceExportFolder(AdvantageFolder);
    const std::string errorFile = JoinPath(AdvantageFolder, AdvantageErrorFile);
    // The lambda captures errorFile by value, so the report stays usable wherever the step or the
    // run calls it.
    const TRunFailureReport report = [errorFile](const std::string& Message) {
        WriteAdvantageError(errorFile, Message);
    };
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            // An empty copy returns before the file is opened, so the target is neither read nor
            // rewritten.
            if (CopyRecordCount(Copy) == 0)
                return;
            TAdvantageFile& file = OpenRunKeyedFile<TAdvantageFile>(
                scope.Run(), JoinPath(AdvantageFolder, AdvantageFile), "ADVANTAGE", report);
            WriteAdvantageLines(file, ShopId, Config, Copy);
        },
        report);
    return scope.Finish(result);
}
