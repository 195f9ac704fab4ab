#include "zephowed.h"
#include "zephmain.h"

#include "Comserv.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zephmodes.h"

#include <QAction>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

std::string DateText(TDateTime Date)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(Date, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
    return buf;
}

std::string TimeText(TDateTime Time)
{
    const int minutes = MinuteOfTheDay(Time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return buf;
}

bool ReadDate(const std::string& Text, TDateTime& Date)
{
    const std::vector<std::string> parts = SplitString(Text, '/');
    int d = 0, m = 0, y = 0;
    return parts.size() == 3 && parts[0].size() == 2 && parts[1].size() == 2 && parts[2].size() == 4 &&
           TryStrToIntStrict(parts[0], d) && TryStrToIntStrict(parts[1], m) && TryStrToIntStrict(parts[2], y) &&
           TryEncodeDate(y, m, d, Date);
}

bool ReadTime(const std::string& Text, TDateTime& Time)
{
    const std::vector<std::string> parts = SplitString(Text, ':');
    int h = 0, n = 0;
    return parts.size() == 2 && TryStrToIntStrict(parts[0], h) && TryStrToIntStrict(parts[1], n) &&
           TryEncodeTime(h, n, 0, 0, Time);
}

} // namespace

std::string FormatOwedDays(const TOwedDays& Days)
{
    std::vector<std::string> lines;
    for (const TFifRecord& f : Days.Filters)
        lines.push_back("FIF | " + DateText(f.Date) + " | " + TimeText(f.FromTime) + " | " + TimeText(f.ToTime) +
                        " |");
    for (const TCrRecord& c : Days.CashRegister)
        lines.push_back("CR | " + DateText(c.Date) + " | " + std::to_string(c.Hour) + " | " +
                        std::to_string(c.Tickets) + " | " + FormatFixed(c.Amount, 2) + " | " +
                        std::to_string(c.Articles) + " |");
    return JoinLinesCRLF(lines);
}

TOwedDays ParseOwedDays(const std::string& Text)
{
    TOwedDays days;
    for (const std::string& line : SplitLines(Text)) {
        std::vector<std::string> fields = SplitString(line, '|');
        for (std::string& f : fields)
            f = Trim(f);
        if (fields.size() == 5 && fields[0] == "FIF" && fields[4].empty()) {
            TFifRecord f;
            if (ReadDate(fields[1], f.Date) && ReadTime(fields[2], f.FromTime) && ReadTime(fields[3], f.ToTime))
                days.Filters.push_back(f);
        } else if (fields.size() == 7 && fields[0] == "CR" && fields[6].empty()) {
            TCrRecord c;
            if (ReadDate(fields[1], c.Date) && TryStrToIntStrict(fields[2], c.Hour) && c.Hour >= 0 && c.Hour <= 23 &&
                TryStrToIntStrict(fields[3], c.Tickets) && TryStrToFloatFixed(fields[4], c.Amount) &&
                TryStrToIntStrict(fields[5], c.Articles))
                days.CashRegister.push_back(c);
        }
    }
    return days;
}

// ---- The window's operations ----

std::string TZEPHMainScreen::OwedFileName() const
{
    return MapWindowsPath(JoinPath(ProgramFolder(), ZephOwedFileName));
}

void TZEPHMainScreen::RestoreOwedDays()
{
    std::string text;
    if (!ReadFileBytes(OwedFileName(), text)) {
        if (errno != ENOENT)
            WriteAppLog("Cannot read " + OwedFileName() + ": " + ErrnoText(errno));
        return;
    }
    FOwedWritten = text;
    const TOwedDays days = ParseOwedDays(text);
    FFifOwed = days.Filters;
    FCrOwed = days.CashRegister;
    MarkOwedFilterDays();
    MarkOwedCashRegisterDays();
}

void TZEPHMainScreen::MarkOwedFilterDays()
{
    if (!FFifLocal || FFifOwed.empty())
        return;
    for (TFifRecord& owed : FFifOwed) {
        // The store's hours when it has the day (another program may have changed them since):
        // those are what the day file gets, and they stay final for the next forward.
        TFifRecord* rec = FFifLocal->FindByDate(owed.Date);
        if (!rec) {
            FFifLocal->SetHours(owed.Date, owed.FromTime, owed.ToTime);
            rec = FFifLocal->FindByDate(owed.Date);
        }
        if (!rec)
            continue;
        rec->Modified = true;
        owed = *rec;
    }
    FFifLocal->Modified = true;
    if (AcFltSave)
        AcFltSave->setVisible(true);
}

void TZEPHMainScreen::MarkOwedCashRegisterDays()
{
    if (!FCrLocal || FCrOwed.empty())
        return;
    for (TCrRecord& owed : FCrOwed) {
        TCrRecord* rec = FCrLocal->FindByDate(owed.Date);
        if (!rec) {
            FCrLocal->AddValues(owed.Date, owed.Hour, owed.Tickets, owed.Amount, owed.Articles, false);
            rec = FCrLocal->FindByDate(owed.Date);
        }
        if (!rec)
            continue;
        rec->Modified = true;
        owed = *rec;
    }
    FCrLocal->Modified = true;
}

void TZEPHMainScreen::KeepOwedDays()
{
    const std::string text = FormatOwedDays({FFifOwed, FCrOwed});
    if (text == FOwedWritten)
        return;
    if (!WriteFileAtomic(OwedFileName(), text))
        throw std::runtime_error("Cannot write " + JoinPath(ProgramFolder(), ZephOwedFileName) + ": " +
                                 WriteErrorText(errno));
    FOwedWritten = text;
}
