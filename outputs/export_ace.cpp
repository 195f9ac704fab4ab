/*
 * Both ACE entry points hand their arguments to the shared counting routines, tagged
 * TCountingOutput::Ace, so the hourly output takes its format and staging from that tag. The
 * carries the ACE writer keeps for the program's run live here.
 */
#include "export_ace.h"

#include "counting_export.h"

TChannelCarries& AceCarries()
{
    // A function-local static: built on the first call, after which every call returns the same
    // object until the program ends.
    static TChannelCarries carries{};
    return carries;
}

int ExportAce(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode, TDateTime CurrentTime,
              bool NoDivide, const std::string& OutputFileName, const std::string& OutputFolder)
{
    return ExportCountingOutput(TCountingOutput::Ace, Buffer, Config, Mode, CurrentTime, NoDivide, OutputFileName,
                                OutputFolder);
}

int ExportAceDayFile(const std::string& DayFile, const std::string& OutputFolder, bool RestrictStartStop,
                     TDateTime HStart, TDateTime HStop, const std::string& OutputFileName, bool NoDivide)
{
    return ExportCountingDayFile(TCountingOutput::Ace, DayFile, OutputFolder, RestrictStartStop, HStart, HStop,
                                 OutputFileName, NoDivide);
}

int ExportAceDayFile(const std::string& DayFile, const TAceSettings& Settings)
{
    // An empty file name and NoDivide false make the dispatch's call use the default output name
    // and divide the channels.
    return ExportAceDayFile(DayFile, Settings.OutputACEDir, Settings.RestrictStartStop, Settings.HStart,
                            Settings.HStop, std::string(), false);
}
