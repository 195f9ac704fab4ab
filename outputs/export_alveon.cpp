/*
 * The ALVEON writers forward to the shared counting routines, tagged TCountingOutput::Alveon,
 * which picks the quarter-hour format and index. The carried remainders the ALVEON writer keeps
 * for the program's run live here.
 */
#include "export_alveon.h"

#include "counting_export.h"

TChannelCarries& AlveonCarries()
{
    // Created on the first call; every later call returns this same object, so remainders carry
    // from one export to the next.
    static TChannelCarries carries{};
    return carries;
}

int ExportAlveon(const TVm4DownloadBuffer& Buffer, const TZivConfig& Config, std::uint32_t Mode,
                 TDateTime CurrentTime, bool NoDivide, const std::string& OutputFileName,
                 const std::string& OutputFolder)
{
    return ExportCountingOutput(TCountingOutput::Alveon, Buffer, Config, Mode, CurrentTime, NoDivide, OutputFileName,
                                OutputFolder);
}

int ExportAlveonDayFile(const std::string& DayFile, const std::string& OutputFolder, bool RestrictStartStop,
                        TDateTime HStart, TDateTime HStop, const std::string& OutputFileName, bool NoDivide)
{
    return ExportCountingDayFile(TCountingOutput::Alveon, DayFile, OutputFolder, RestrictStartStop, HStart, HStop,
                                 OutputFileName, NoDivide);
}

int ExportAlveonDayFile(const std::string& DayFile, const TAlveonSettings& Settings)
{
    // Passing an empty name with dividing on makes the dispatch's export use the default output
    // file and halve the channels.
    return ExportAlveonDayFile(DayFile, Settings.OutputALVEONDir, Settings.RestrictStartStop, Settings.HStart,
                               Settings.HStop, std::string(), false);
}
