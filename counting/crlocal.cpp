/*
 * Keeps one cash-register day store in memory as one record per date and moves it between text
 * files. Reading adds up every valid line of a day into its record; SetFileName and LoadFromFile
 * load a named store, and Save, SaveToFile, SaveChanges and AppendModified write it out, each
 * record's Modified flag telling which days changed. SaveChanges rereads the store under a file
 * lock and copies only the chosen figures of changed days into that fresh copy before replacing
 * the file, so days written by others since loading are kept. The path of a store whose reading
 * raised is remembered, and Save refuses to overwrite it.
 */
#include "crlocal.h"

#include "Comserv.h"
#include "convert.h"
#include "filelock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

#include <sys/stat.h>

namespace {

std::string LineSuffix(int line)
{
    return fmt::format(" (line {})", line);
}

// Delphi "%m" without a currency sign: thousands and decimal separators of the settings.
std::string FormatMoney(double value, const FormatSettings& fs)
{
    // Digits are grouped on the magnitude and the sign is put back afterwards, but not for a value
    // that rounds to 0.00, such as -0.004.
    const std::string fixed = FormatFixed(std::fabs(value), 2);
    const size_t dot = fixed.find('.');
    std::string whole = fixed.substr(0, dot);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it: 1234567
        // gives 1,234,567 with ','. A zero separator character adds none.
        if (i > 0 && (whole.size() - i) % 3 == 0 && fs.ThousandSeparator)
            grouped += fs.ThousandSeparator;
        grouped += whole[i];
    }
    std::string out = (value < 0 && fixed != "0.00" ? "-" : "") + grouped;
    if (dot != std::string::npos)
        out += fs.DecimalSeparator + fixed.substr(dot + 1);
    return out;
}

// Counts of a day add up line by line; a damaged file with huge counts must not overflow
// them, or the day would be written back negative and dropped at the next reading.
int AddCounts(int a, int b)
{
    int sum = 0;
    // The sum saturates toward the side it overflowed. A positive b can only overflow upward,
    // giving INT_MAX; otherwise the result is INT_MIN.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT_MAX : INT_MIN;
    return sum;
}

} // namespace

void TCrLocalFile::Clear()
{
    Items.clear();
}

void TCrLocalFile::ReadFile(const std::string& Name, std::vector<const TCrRecord*>* InFileOrder)
{
    std::string bytes;
    // A missing file leaves the records as they are and is not an error.
    if (!ReadLocalStore(Name, bytes))
        return;

    int lineNo = 0;
    for (const std::string& line : SplitLines(bytes)) {
        ++lineNo;
        try {
            if (line.empty())
                continue;
            TDateTime date = 0;
            std::string hourText;
            int tickets = 0, articles = 0, reserved = 0;
            double amount = 0;
            ParseCrLine(line, date, hourText, tickets, amount, articles, reserved);
            // Lines without a valid date are skipped, and that includes lines whose amount is
            // beyond CrMaxAbsAmount. Lines with unreadable tickets are skipped too. Unreadable
            // articles count as 0.
            if (date <= 0 || tickets < 0)
                continue;
            if (articles < 0)
                articles = 0;
            // All lines of one day merge into one record: amounts, tickets and articles add up,
            // while the hour is that of the last line read (0 when empty). InFileOrder receives
            // each day once, at its first line.
            TCrRecord* rec = FindByDate(date);
            if (!rec) {
                auto created = std::make_unique<TCrRecord>();
                created->Date = DateOf(date);
                rec = Items.Add(std::move(created));
                if (InFileOrder)
                    InFileOrder->push_back(rec);
            }
            rec->Hour = hourText.empty() ? 0 : HourOfTimeText(hourText);
            rec->Amount += amount;
            rec->Tickets = AddCounts(rec->Tickets, tickets);
            rec->Articles = AddCounts(rec->Articles, articles);
        } catch (const std::exception& e) {
            // Any error while a line is handled is raised again with its line number appended.
            throw std::runtime_error(e.what() + LineSuffix(lineNo));
        }
    }
}

void TCrLocalFile::SetFileName(const std::string& Name)
{
    FileName = Name;
    Clear();
    // The mapped path stays marked as failed until ReadFile returns. If ReadFile raises, the mark
    // remains and Save refuses to replace that file with the partial records.
    FailedLoad_ = MapWindowsPath(Name);
    ReadFile(Name);
    FailedLoad_.clear();
}

void TCrLocalFile::LoadFromFile(const std::string& Name)
{
    SetFileName(Name);
    // The freshly loaded store counts as unchanged.
    Modified = false;
}

std::string TCrLocalFile::FormatLine(const TCrRecord& Rec) const
{
    const FormatSettings& fs = UserFormatSettings();
    // The reserved column is always written as 0. The amount takes the user's decimal separator,
    // which the reader accepts back when it is ',' or '.'.
    std::string amount = fmt::format("{:10.2f}", Rec.Amount);
    std::replace(amount.begin(), amount.end(), '.', fs.DecimalSeparator);
    return fmt::format(" {} | {} | {:02d} | {:6d} | {} | {:6d} | {:6d} |", Rec.StoreCode,
                       FormatDateTime("dd/mm/yy", Rec.Date, fs), Rec.Hour, Rec.Tickets, amount,
                       Rec.Articles, 0);
}

void TCrLocalFile::Save()
{
    if (FileName.empty())
        throw std::runtime_error("Local CR file name not specified");
    const std::string path = MapWindowsPath(FileName);
    if (path == FailedLoad_)
        throw std::runtime_error("Local CR file " + FileName + " was not read completely and is not saved");
    std::vector<std::string> lines;
    lines.reserve(Items.size());
    for (const auto& rec : Items)
        lines.push_back(FormatLine(*rec));
    // Record flags are cleared only after the whole text has been written.
    if (!WriteFileAtomic(path, JoinLinesCRLF(lines)))
        throw std::runtime_error("Cannot write " + FileName + ": " + WriteErrorText(errno));
    for (auto& rec : Items)
        rec->Modified = false;
    Modified = false;
}

void TCrLocalFile::SaveChanges(const std::function<unsigned(TDateTime)>& Figures,
                               const std::function<void(const TCrLocalFile&)>& BeforeWrite,
                               const std::function<void(const TCrLocalFile&)>& AsRead)
{
    if (FileName.empty())
        throw std::runtime_error("Local CR file name not specified");
    const std::string path = MapWindowsPath(FileName);
    // Held from the reading to the writing: the file read is the file replaced.
    TFileLock lock(path);
    if (!lock.Locked())
        throw std::runtime_error("Cannot write " + FileName + ": " +
                                 (lock.Error().empty() ? WriteErrorText(errno) : lock.Error()));
    // The base of the write is a fresh reading of the store, not the in-memory records. AsRead
    // sees that reading before any change.
    TCrLocalFile file;
    file.FileName = FileName;
    file.ReadFile(FileName);
    if (AsRead)
        AsRead(file);
    for (const auto& rec : Items) {
        if (!rec->Modified)
            continue;
        TCrRecord* to = file.FindByDate(rec->Date);
        // Figures selects, per day, which figures of a changed record replace the file's. A day
        // missing from the file takes all figures.
        unsigned which = Figures ? Figures(rec->Date) : CrAllFigures;
        if (!to) {
            auto created = std::make_unique<TCrRecord>();
            created->Date = DateOf(rec->Date);
            to = file.Items.Add(std::move(created));
            which = CrAllFigures;
        }
        if (which & CrHourFigure)
            to->Hour = rec->Hour;
        if (which & CrTicketsFigure)
            to->Tickets = rec->Tickets;
        if (which & CrAmountFigure)
            to->Amount = rec->Amount;
        if (which & CrArticlesFigure)
            to->Articles = rec->Articles;
    }
    if (BeforeWrite)
        BeforeWrite(file);
    file.Save();
    // The object then holds the merged content exactly as written, with Save having cleared every
    // record flag.
    Items = std::move(file.Items);
    FailedLoad_.clear();
    Modified = false;
}

void TCrLocalFile::SaveToFile(const std::string& Name)
{
    FileName = Name;
    Save();
}

void TCrLocalFile::AppendModified(const std::string& Folder, bool ClearFlags, std::string& DayFileName,
                                  const std::function<void(const std::string&, std::int64_t)>& Before)
{
    DayFileName.clear();
    if (!Modified)
        return;
    // Changed days are appended to today's .txt day file in the reverse of Items' order; existing
    // lines are not rewritten.
    DayFileName = DayFilePath(Folder, ".txt");
    std::string text;
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if ((*it)->Modified)
            text += FormatLine(**it) + "\r\n";
    // Under the file's lock: a writer replacing the day file meanwhile would lose the lines.
    const std::string path = MapWindowsPath(DayFileName);
    TFileLock lock(path);
    // A lock file refused is named; otherwise the reason is the folder's, said once.
    if (!lock.Locked())
        throw std::runtime_error(lock.Refused() ? "Cannot write " + DayFileName + ": " + lock.Error()
                                                : FileErrorText("Cannot write", DayFileName, errno));
    if (Before) {
        struct stat st {};
        // Before learns the file's size ahead of the append, or 0 when the file cannot be
        // examined.
        Before(DayFileName, ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0);
    }
    if (!AppendFileBytes(path, text))
        throw std::runtime_error(FileErrorText("Cannot write", DayFileName, errno));
    // The object's own Modified flag stays set either way.
    if (ClearFlags)
        for (auto& rec : Items)
            rec->Modified = false;
}

bool TCrLocalFile::AddValues(TDateTime Date, int Hour, int Tickets, double Amount, int Articles, bool Accumulate)
{
    TCrRecord* rec = FindByDate(Date);
    if (!rec) {
        auto created = std::make_unique<TCrRecord>();
        created->Date = DateOf(Date);
        created->Modified = true;
        rec = Items.Add(std::move(created));
    }
    // A negative tickets or articles count leaves that figure as it is. The amount is always added
    // or set.
    if (Accumulate) {
        if (Tickets >= 0)
            rec->Tickets = AddCounts(rec->Tickets, Tickets);
        if (Articles >= 0)
            rec->Articles = AddCounts(rec->Articles, Articles);
        rec->Amount += Amount;
    } else {
        if (Tickets >= 0)
            rec->Tickets = Tickets;
        if (Articles >= 0)
            rec->Articles = Articles;
        rec->Amount = Amount;
    }
    // The day counts as changed when any figure is non-negative or the hour differs. A new record
    // is marked changed from the start.
    if (Tickets >= 0 || Amount >= 0 || Articles >= 0)
        rec->Modified = true;
    if (Hour < 0 || Hour > 23)
        Hour = 23;
    if (rec->Hour != Hour)
        rec->Modified = true;
    rec->Hour = Hour;
    if (rec->Modified)
        Modified = true;
    // This returns the store's flag, so it can be true because of earlier days.
    return Modified;
}

void TCrLocalFile::MergeFile(const std::string& FileName, bool Accumulate, int MaxArticles, int MaxTickets,
                             double MaxAmount)
{
    // The other file's days in the order they come in it: a day beyond a limit stops the
    // merge after the days before it in the file.
    TCrLocalFile other;
    std::vector<const TCrRecord*> inFileOrder;
    other.ReadFile(FileName, &inFileOrder);
    // Days are checked in file order. The first one beyond a limit raises, and the days before it
    // have already been added.
    for (const TCrRecord* rec : inFileOrder) {
        const std::string beyond = CrLimitError(*rec, MaxArticles, MaxTickets, MaxAmount);
        if (!beyond.empty())
            throw std::runtime_error(beyond);
        AddValues(rec->Date, rec->Hour, rec->Tickets, rec->Amount, rec->Articles, Accumulate);
    }
}

std::string CrLimitError(const TCrRecord& Rec, int MaxArticles, int MaxTickets, double MaxAmount)
{
    const FormatSettings& fs = UserFormatSettings();
    // The day is formatted only for a refusal: most records pass.
    auto day = [&] { return FormatDateTime("ddddd", Rec.Date, fs); };
    // A limit of 0 turns that check off. Only the first failure is reported: the amount is checked
    // before tickets, and tickets before articles.
    if (MaxAmount != 0 && std::fabs(Rec.Amount) > MaxAmount)
        return day() + " - wrong sales value " + FormatMoney(Rec.Amount, fs);
    if (MaxTickets != 0 && Rec.Tickets > MaxTickets)
        return day() + " - wrong number of tickets " + std::to_string(Rec.Tickets);
    if (MaxArticles != 0 && Rec.Articles > MaxArticles)
        return day() + " - wrong number of articles " + std::to_string(Rec.Articles);
    return {};
}
