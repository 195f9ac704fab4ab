/*
 * Keeps a list of per-day working-hour records (a date, a from time and a to time) and reads and
 * writes them as a text file of " dd/mm/yyyy | hh:nn | hh:nn |" lines. Each record carries its own
 * Modified flag and the file carries one for the whole list; the setters raise them and Save and
 * ClearModified lower them. SaveChanges and AppendModified lock the file on disk, load a fresh
 * copy, merge only the modified records into it and write it back, so days written by another
 * program in the meantime are kept. A record dated 0 holds default hours.
 */
#include "fiflocal.h"

#include "convert.h"
#include "filelock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <stdexcept>

namespace {

// Makes from ≤ to; for example, 17:00 and 08:00 become 08:00 and 17:00.
void Order(TDateTime& from, TDateTime& to)
{
    if (from > to)
        std::swap(from, to);
}

} // namespace

void TFifLocalFile::Clear()
{
    Items.clear();
}

TFifRecord* TFifLocalFile::DefaultRecord() const
{
    // Only the last record counts as the default: a record dated 0 anywhere else in the list is
    // not found here.
    if (!Items.empty() && Items.back()->Date == 0)
        return Items.back().get();
    return nullptr;
}

TFifRecord* TFifLocalFile::FindOrCreate(TDateTime Day)
{
    if (TFifRecord* found = Items.Find(Day))
        return found;
    auto rec = std::make_unique<TFifRecord>();
    // The new day is marked modified, so even a call that sets no time makes the file count as
    // changed.
    rec->Date = DateOf(Day);
    rec->Modified = true;
    return Items.Add(std::move(rec));
}

void TFifLocalFile::ReadFile(const std::string& Name)
{
    std::string bytes;
    // A file that cannot be read leaves the list empty without an error.
    if (!ReadLocalStore(Name, bytes))
        return;

    int lineNo = 0;
    for (const std::string& raw : SplitLines(bytes)) {
        ++lineNo;
        try {
            const std::string line = Trim(raw);
            if (line.empty())
                continue;
            TDateTime date = -1, from = -1, to = -1;
            ParseFifLine(line, date, from, to);
            // Lines where any of the three fields is negative are skipped.
            if (date < 0 || from < 0 || to < 0)
                continue;
            TFifRecord* rec = FindOrCreate(date);
            // Records read from disk start unmodified, even a day repeated in the file.
            rec->Modified = false;
            rec->FromTime = from;
            rec->ToTime = to;
        } catch (const std::exception& e) {
            // Parse errors are rethrown with the 1-based line number added.
            throw std::runtime_error(fmt::format("{} (line {})", e.what(), lineNo));
        }
    }
}

void TFifLocalFile::LoadFile(const std::string& Name)
{
    FileName = Name;
    Clear();
    // Stays set only if ReadFile throws, so Save then refuses to overwrite a file that was read
    // only in part.
    FailedLoad_ = MapWindowsPath(Name);
    ReadFile(Name);
    FailedLoad_.clear();
    Modified = false;
}

void TFifLocalFile::Save()
{
    if (FileName.empty())
        throw std::runtime_error("Local FIF file name not specified");
    const std::string path = MapWindowsPath(FileName);
    if (path == FailedLoad_)
        throw std::runtime_error("Local FIF file " + FileName + " was not read completely and is not saved");
    const FormatSettings& fs = UserFormatSettings();
    std::vector<std::string> lines;
    lines.reserve(Items.size());
    for (const auto& rec : Items)
        lines.push_back(fmt::format(" {} | {} | {} |", FormatDateTime("dd/mm/yyyy", rec->Date, fs),
                                    FormatDateTime("hh:nn", rec->FromTime, fs),
                                    FormatDateTime("hh:nn", rec->ToTime, fs)));
    // Each record becomes one line and lines are joined with CR LF; on success every modified flag
    // is cleared.
    if (!WriteFileAtomic(path, JoinLinesCRLF(lines)))
        throw std::runtime_error("Cannot write " + FileName + ": " + WriteErrorText(errno));
    ClearModified();
}

void TFifLocalFile::SaveChanges(const std::function<void(const TFifLocalFile&)>& BeforeWrite,
                                const std::function<void(const TFifLocalFile&)>& AsRead)
{
    if (FileName.empty())
        throw std::runtime_error("Local FIF file name not specified");
    const std::string path = MapWindowsPath(FileName);
    // Held from the reading to the writing: the file read is the file replaced.
    TFileLock lock(path);
    if (!lock.Locked())
        throw std::runtime_error("Cannot write " + FileName + ": " +
                                 (lock.Error().empty() ? WriteErrorText(errno) : lock.Error()));
    // A fresh copy read under the lock, not this object's possibly stale items.
    TFifLocalFile file;
    file.LoadFile(FileName);
    if (AsRead)
        AsRead(file);
    // Only days changed here overwrite the file's; its other days are kept as read.
    for (const auto& rec : Items) {
        if (!rec->Modified)
            continue;
        TFifRecord* to = file.FindOrCreate(rec->Date);
        to->FromTime = rec->FromTime;
        to->ToTime = rec->ToTime;
    }
    if (BeforeWrite)
        BeforeWrite(file);
    file.Save();
    // This object takes the merged list, which now matches the file on disk.
    Items = std::move(file.Items);
    FailedLoad_.clear();
    Modified = false;
}

void TFifLocalFile::AppendModified(const std::string& Folder, bool ClearFlags, std::string& DayFileName,
                                   const std::function<void(const std::string&)>& Before)
{
    DayFileName.clear();
    // With nothing modified no day file is touched and DayFileName stays empty.
    if (!Modified)
        return;
    DayFileName = DayFilePath(Folder, ".fif");
    // Read, merged and written back under the file's lock, so that another program's days
    // written meanwhile are kept.
    TFileLock lock(MapWindowsPath(DayFileName));
    if (lock.Refused())
        throw std::runtime_error("Cannot write " + DayFileName + ": " + lock.Error());
    TFifLocalFile day;
    day.LoadFile(DayFileName);
    // Walked from the back, so the default record (date 0) reaches the day file first.
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if ((*it)->Modified)
            day.SetHours((*it)->Date, (*it)->FromTime, (*it)->ToTime);
    if (Before)
        Before(DayFileName);
    day.Save();
    if (ClearFlags)
        ClearModified();
}

bool TFifLocalFile::SetHours(TDateTime Date, TDateTime From, TDateTime To)
{
    // A negative time means "leave it"; only two real times are put in order.
    if (From >= 0 && To >= 0)
        Order(From, To);
    TFifRecord* rec = FindOrCreate(Date);
    if (From >= 0 && From != rec->FromTime) {
        rec->FromTime = From;
        rec->Modified = true;
    }
    if (To >= 0 && To != rec->ToTime) {
        rec->ToTime = To;
        rec->Modified = true;
    }
    // Only ever set here: other days' unsaved changes must not be forgotten.
    if (rec->Modified)
        Modified = true;
    // Returns the whole file's flag, which may be true because of other days even when this call
    // changed nothing.
    return Modified;
}

bool TFifLocalFile::SetDefaultHours(TDateTime From, TDateTime To)
{
    TFifRecord* rec = DefaultRecord();
    // With no default record at the back, one dated 0 is found or created.
    if (!rec)
        rec = FindOrCreate(0);
    TDateTime from = TimeOf(From), to = TimeOf(To);
    Order(from, to);
    if (from != rec->FromTime || to != rec->ToTime) {
        rec->FromTime = from;
        rec->ToTime = to;
        rec->Modified = true;
    }
    if (rec->Modified)
        Modified = true;
    return Modified;
}

void TFifLocalFile::ApplyDefaultHours(TDateTime From, TDateTime To)
{
    TDateTime from = TimeOf(From), to = TimeOf(To);
    Order(from, to);
    // A stored default record wins over the times passed in.
    if (const TFifRecord* def = DefaultRecord()) {
        from = def->FromTime;
        to = def->ToTime;
    }
    // Only modified records get the hours, the default record itself included when it is modified.
    for (auto& rec : Items) {
        if (rec->Modified) {
            rec->FromTime = from;
            rec->ToTime = to;
        }
    }
}

void TFifLocalFile::ClearModified()
{
    for (auto& rec : Items)
        rec->Modified = false;
    Modified = false;
}
