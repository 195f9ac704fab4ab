/*
 * Builds the REYMARK file of one day file and stages it on the export run. ExportReymark reads the
 * day file into a count table and its configuration, checks the brand as part of a file name,
 * names the file by the day of the year and stages the text that ReymarkText makes from the slots
 * inside the day's time window.
 */
#include "reymark.h"

#include "Comserv.h"
#include "export_run.h"
#include "export_common.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "writer_support.h"
#include "zivbuffers.h"
#include "zivcfg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

std::string ReymarkFileName(const std::string& Brand, TDateTime Day)
{
    const DateParts d = DecodeDate(Day);
    // Whole days since 1 January of the same year, so 1 January gives 0 and 2 February gives 32.
    const int dayOfYear = static_cast<int>(std::floor(Day) - EncodeDate(d.Year, 1, 1));
    return Brand + "_RPTC_" + std::to_string(dayOfYear) + ".txt";
}

std::string ReymarkText(const TDayCountTable& Day, const TZivConfig& DayConfig, const TReymarkSettings& Settings)
{
    const TDaySlotWindow window = DaySlotWindow(Day, Settings.RestrictStartStop, Settings.HStart, Settings.HStop);
    // The same identifier tail ends every line, so it is built once.
    const std::string tail = "," + Settings.Country + "," + Settings.Store + "," + Settings.Serial + "\r\n";
    std::string text;
    for (int slot = window.First; slot <= window.Last; ++slot) {
        if (!window.TakesSlot(Day, slot))
            continue;
        const TCountSlot& s = Day.Slots[slot];
        char buf[48];
        std::snprintf(buf, sizeof buf, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d", s.Year, s.Month, s.Day, s.Hour, s.Minute);
        text += buf;
        for (int k = 1; k <= ReymarkChannels; ++k) {
            // A channel beyond the table's channel count, or one not imported in the
            // configuration, writes 0, so each line always has 16 count fields.
            const bool counted = k <= Day.ChannelCount && DayConfig.Column(k).Import;
            text += ',';
            text += std::to_string(counted ? s.Counts[k - 1] : 0);
        }
        text += tail;
    }
    return text;
}

int ExportReymark(const std::string& DayFile, std::uint32_t /*Mode*/, const TReymarkSettings& Settings)
{
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            TZivConfig config;
            auto day = std::make_unique<TDayCountTable>();
            // A day file that cannot be read as input stages nothing.
            if (!ReadDayInput(DayFile, config, *day))
                return;
            // The brand comes from the settings: the name it makes must stay in the folder.
            if (!TZivConfig::IsSafeShopCode(Settings.Brand))
                throw EZivConfigError("Brand not allowed in a file name: \"" + Settings.Brand + "\"");
            const std::string target = JoinPath(Settings.Dir, ReymarkFileName(Settings.Brand, day->Date));
            // Written whole at the end of the export run.
            scope.Run().StageFile(target, ReymarkText(*day, config, Settings), "REYMARK", nullptr);
        },
        nullptr);
    return scope.Finish(result);
}
