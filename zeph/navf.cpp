/*
 * Implements TNavDayFiles' side of the stepping that TNavPrevNext drives. When a TZivFile is
 * attached, a step first asks it for the adjacent loaded day. Failing that, it seeks beyond the
 * nearest loaded series with SeekDayWithData, or scans the folder's file names when the date has
 * no series. Without a TZivFile, only the folder scan is used. Results are clamped so Next never
 * moves back and Previous never moves forward, and a step that finds nothing throws ENavException
 * naming the current date.
 */
#include "navf.h"

#include "Comserv.h"
#include "dayfilenames.h"
#include "formatsettings.h"
#include "strutil.h"
#include "winpath.h"
#include "zivfile.h"

#include <cmath>
#include <cstdio>

void TNavDayFiles::SetFourDigitYear(bool Value)
{
    if (Value == FFourDigitYear)
        return;
    FFourDigitYear = Value;
    // Switching the year width changes which names parse as dates, so the button states are
    // recomputed.
    UpdateButtons();
}

TDateTime TNavDayFiles::DateFromName(const std::string& Name) const
{
    return DayFileNameDate(Name, FFourDigitYear);
}

std::string TNavDayFiles::MakeFileName(TDateTime Date) const
{
    // Fixed format settings keep names independent of the user's locale: 8 digits with four-digit
    // years, 6 digits otherwise.
    std::string name = FormatDateTime(FFourDigitYear ? "yyyymmdd" : "yymmdd", Date, FixedFormatSettings());
    if (!GetExtension().empty())
        name += "." + GetExtension();
    if (!GetFolder().empty())
        name = GetFolder() + "\\" + name;
    return name;
}

TDateTime TNavDayFiles::ScanForDay(bool Previous, TDateTime Date) const
{
    if (GetFolder().empty() || Date <= 0)
        return -1;
    // Dropping the time of day means a file of Date's own day counts neither before nor after.
    const TDateTime day = std::floor(Date);
    TDateTime before = -1;
    // Any real file date is below NoLaterDate; if after still equals it after the loop, no later
    // file exists.
    TDateTime after = NoLaterDate;
    for (const TFoundFile& f : FindFiles(JoinPath(GetFolder(), "*." + GetExtension()))) {
        if (f.IsDirectory)
            continue;
        const TDateTime d = DateFromName(f.Name);
        // Names that form no date give -1 and are skipped.
        if (d <= 0)
            continue;
        if (d < day && d > before)
            before = d;
        if (d > day && d < after)
            after = d;
    }
    if (after == NoLaterDate)
        after = -1;
    return Previous ? before : after;
}

void TNavDayFiles::LatestFileName(std::string& FileName)
{
    FileName = LatestDayFileName(GetFolder(), GetExtension(), FFourDigitYear);
}

void TNavDayFiles::FormatDate(std::string& Text, TDateTime Date)
{
    Text = Date > 0 ? FormatDateTime("ddddd", Date, UserFormatSettings()) : std::string();
}

TDateTime TNavDayFiles::SeekFrom(bool Backward, TDateTime Date)
{
    const TDateSeries* s = FZivFile->FindSeries(std::floor(Date));
    if (!s)
        return ScanForDay(Backward, Date);
    TDateTime found = s->Date;
    // Backward seeks from the series' first file, forward from its last. If the seek finds
    // nothing, the series' own date is returned.
    if (FZivFile->SeekDayWithData(Backward ? s->FirstFile : s->GetLastFileName(), Backward, found) && found > 0)
        return found;
    return s->Date;
}

TDateTime TNavDayFiles::StepNext(TDateTime Date)
{
    TDateTime result = -1;
    if (FZivFile) {
        result = FZivFile->AdjacentDate(false, Date);
        if (result < 0)
            result = SeekFrom(false, Date);
    } else
        result = ScanForDay(false, Date);
    // A forward result earlier than Date is raised to Date; -1 is left alone and causes the throw
    // below.
    if (result > 0 && result < Date)
        result = Date;
    if (result < 0) {
        std::string text;
        FormatDate(text, Date);
        throw ENavException(SNavNoNextFile + text);
    }
    return result;
}

TDateTime TNavDayFiles::StepPrevious(TDateTime Date)
{
    TDateTime result = -1;
    if (FZivFile) {
        result = FZivFile->AdjacentDate(true, Date);
        if (result < 0)
            result = SeekFrom(true, Date);
    } else
        result = ScanForDay(true, Date);
    if (result > Date)
        result = Date;
    if (result < 0) {
        std::string text;
        FormatDate(text, Date);
        throw ENavException(SNavNoPreviousFile + text);
    }
    return result;
}

void TNavDayFiles::GetButtonStates(bool& PrevEnabled, bool& NextEnabled, TDateTime Date)
{
    PrevEnabled = false;
    NextEnabled = false;
    // With no date set, both buttons stay disabled.
    if (Date <= 0)
        return;
    if (!FZivFile) {
        PrevEnabled = ScanForDay(true, Date) > 0;
        NextEnabled = ScanForDay(false, Date) > 0;
        return;
    }
    PrevEnabled = FZivFile->AdjacentDate(true, Date) > 0;
    // With no adjacent loaded day, Previous is enabled only if a day with data lies before the
    // earliest loaded series, or, with no series at all, if the folder holds an earlier file.
    if (!PrevEnabled) {
        if (const TDateSeries* e = FZivFile->EarliestSeries()) {
            TDateTime d = e->Date;
            PrevEnabled = FZivFile->SeekDayWithData(e->FirstFile, true, d) && d > 0;
        } else
            PrevEnabled = ScanForDay(true, Date) > 0;
    }
    NextEnabled = FZivFile->AdjacentDate(false, Date) > 0;
    if (!NextEnabled) {
        if (const TDateSeries* l = FZivFile->LatestSeries()) {
            TDateTime d = l->Date;
            NextEnabled = FZivFile->SeekDayWithData(l->GetLastFileName(), false, d) && d > 0;
        } else
            NextEnabled = ScanForDay(false, Date) > 0;
    }
}
