/*
 * Reads day files of counts into per-day series of 96 quarter-hour slots, and pages through a
 * folder of such files. TInTextFile owns a list of items and reads a file line by line: it skips
 * header, empty and '#' lines, reports progress, and hands each remaining line to ParseLine
 * between StartFile and EndFile. TZivFile fills those hooks. It adds door and window totals into
 * TDateSeries items and records which file fed which day, so reading a file again adds nothing
 * twice. Navigate loads a page of files before, after or around a day, trims to MaxLoadedDays,
 * then FillGaps drops future days and inserts empty ones. Passed-over lines are tallied per
 * reason, and each message is logged once per reader and its seekers.
 */
#include "zivfile.h"

#include "Comserv.h"
#include "clock.h"
#include "debuglog.h"
#include "formatsettings.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

std::string BaseName(const std::string& Path)
{
    // Both separator kinds count; a path with no separator is its own base name.
    const size_t slash = Path.find_last_of("\\/");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Totals of a very busy day must not become undefined behaviour: they wrap like the
// 32-bit integers they are.
int AddWrap(int a, int b)
{
    // Unsigned addition wraps modulo 2^32, and the conversion back is modular from C++20 on:
    // 2147483647 + 1 gives -2147483648.
    return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// TDateTime counts days with the time as a fraction, so 45000.75 becomes 45000.
TDateTime WholeDay(TDateTime D) { return std::floor(D); }

// Restores OnChange when a batch of loads ends, also after an error.
class ChangeSuppressor {
public:
    // The handler is moved out before the event is cleared, so nothing fires during the batch; the
    // destructor moves it back even when a load throws.
    explicit ChangeSuppressor(TInTextFile::TNotifyEvent& Event) : event_(Event), saved_(std::move(Event))
    {
        event_ = nullptr;
    }
    ~ChangeSuppressor() { event_ = std::move(saved_); }
    ChangeSuppressor(const ChangeSuppressor&) = delete;
    ChangeSuppressor& operator=(const ChangeSuppressor&) = delete;

private:
    TInTextFile::TNotifyEvent& event_;
    TInTextFile::TNotifyEvent saved_;
};

} // namespace

// ---- TInTextFile ----

TInTextFile::TInTextFile() = default;

TInTextFile::~TInTextFile()
{
    // Items go without OnClear: whoever listens may already be gone.
    Items.clear();
}

TInTextItem* TInTextFile::GetItem(int n) const
{
    // Besides reading, this is Delete's range check: a bad index throws before anything is erased.
    if (n < 0 || n >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(n) + ")");
    return Items[static_cast<size_t>(n)].get();
}

int TInTextFile::ActiveCount() const
{
    return static_cast<int>(std::count_if(Items.begin(), Items.end(), [](const auto& i) { return i->Active; }));
}

void TInTextFile::Clear()
{
    Items.clear();
    if (OnClear)
        OnClear(*this);
}

void TInTextFile::Delete(int n)
{
    GetItem(n);
    Items.erase(Items.begin() + n);
}

void TInTextFile::Remove(TInTextItem* Item)
{
    // Matches by pointer; an item not in the list is ignored. Erasing destroys the owned item, and
    // neither OnClear nor OnChange fires.
    auto it = std::find_if(Items.begin(), Items.end(), [Item](const auto& i) { return i.get() == Item; });
    if (it != Items.end())
        Items.erase(it);
}

void TInTextFile::LoadFromFile(const std::string& Name, bool ClearFirst)
{
    FileName = Name;
    Load(ClearFirst);
}

void TInTextFile::Load(bool ClearFirst)
{
    // OnClear fires only when there was something to clear.
    if (ClearFirst && !Items.empty())
        Clear();
    ReadLines();
    if (OnFileLoaded)
        OnFileLoaded(*this);
    RaiseChange();
}

void TInTextFile::RaiseChange()
{
    if (OnChange)
        OnChange(*this);
}

void TInTextFile::ReadLines()
{
    // The Windows-form name is mapped for the existence check and the read; messages show only the
    // base name.
    const std::string path = MapWindowsPath(FileName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw EInTextFileError(std::string(SFileDoesNotExist) + " " + BaseName(FileName));
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        throw EInTextFileError(std::string(SFileCannotBeRead) + " " + BaseName(FileName));

    // Runs only after the bytes were read, and before StartFile and any ParseLine, so a header
    // read here is in place for the lines.
    if (OnBeforeLoad)
        OnBeforeLoad(*this, FileName);
    StartFile(path);

    // Rounded up past the size to a multiple of 128: a 1000-byte file gives 1024, and a 298-byte
    // first line (300 with its two end bytes) reports 29 percent.
    const std::uint64_t total = (bytes.size() / 128 + 1) * 128;
    TDateTime currentDate = -1.0;
    TInTextItem* currentItem = nullptr;
    std::uint64_t byteCount = 0;
    int lineNo = 0;
    int lastPercent = -1;
    for (const std::string& line : SplitLines(bytes)) {
        byteCount += line.size() + 2;
        ++lineNo;
        // Skipped lines still count for line numbers and progress.
        if (!line.empty() && lineNo > HeaderLines && line[0] != '#') {
            // Kept in a member so parse hooks such as NotePassedOver can name the line.
            LineNumber = lineNo;
            try {
                ParseLine(line, currentDate, currentItem);
            } catch (const std::exception& e) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, SLineNumberSuffix, lineNo);
                const std::string message = std::string(e.what()) + suffix;
                // The line number is appended and the kind kept: EWrongData stays EWrongData, and
                // every other std::exception becomes EInTextFileError.
                if (dynamic_cast<const EWrongData*>(&e))
                    throw EWrongData(message);
                throw EInTextFileError(message);
            }
        }
        const int percent = static_cast<int>(byteCount * 100 / total);
        // Progress fires only when the whole percent grows, at most once per value.
        if (percent > lastPercent) {
            lastPercent = percent;
            if (OnProgress)
                OnProgress(*this, percent);
        }
    }
    // Reached only when no line threw.
    EndFile();
}

TDateTime TInTextFile::FirstValueTime(const TDateSeries& Series)
{
    for (const auto& p : Series.Points)
        if (p.Y > 0)
            return p.X;
    // 95/96 of a day is 23:45, the start of the last slot.
    return 95.0 / 96.0;
}

TDateTime TInTextFile::LastValueTime(const TDateSeries& Series)
{
    for (auto it = Series.Points.rbegin(); it != Series.Points.rend(); ++it)
        if (it->Y > 0)
            return it->X;
    // 0 is midnight, the first slot's time.
    return 0;
}

// ---- TDateSeries ----

TDateSeries::TDateSeries()
{
    // Slot i starts at i/96 of a day, 15 minutes each: slot 34 is 08:30.
    for (int i = 0; i < PointCount; ++i)
        Points[static_cast<size_t>(i)] = {i / 96.0, 0};
}

void TDateSeries::SetDate(TDateTime Value)
{
    if (Value == Date)
        return;
    Date = Value;
    // Rebuilt only when the date changes; "ddddd" is the short date form of the user's settings.
    Title = FormatDateTime("ddddd", Value, UserFormatSettings());
}

void TDateSeries::SetViewMode(int Mode)
{
    ViewMode = Mode;
    // Mode 2 shows window totals and any other mode door totals. Y is a copy, so totals added
    // later show only at the next SetViewMode.
    const auto& totals = Mode == 2 ? WindowTotals : DoorTotals;
    for (size_t i = 0; i < Points.size(); ++i)
        Points[i].Y = totals[i];
    if (OnRepaint)
        OnRepaint(*this);
}

// Keeps the earliest and latest names by the date in the name. With two names, A then an earlier
// B, they are swapped so FirstFile is B.
void TDateSeries::AddFileName(const std::string& Name)
{
    if (Name == FirstFile || Name == LastFile)
        return;
    if (FirstFile.empty()) {
        FirstFile = Name;
    } else if (LastFile.empty()) {
        LastFile = Name;
        const TDateTime first = DateFromFileName(FirstFile);
        const TDateTime last = DateFromFileName(LastFile);
        if (first != -1 && last != -1 && first > last)
            std::swap(FirstFile, LastFile);
    } else {
        const TDateTime d = DateFromFileName(Name);
        // Once both ends are set, a name with no date changes nothing.
        if (d == -1)
            return;
        if (d < DateFromFileName(FirstFile))
            FirstFile = Name;
        else if (d > DateFromFileName(LastFile))
            LastFile = Name;
    }
}

std::string TDateSeries::GetLastFileName() const
{
    return LastFile.empty() ? FirstFile : LastFile;
}

std::string TDateSeries::GetFileRangeText() const
{
    if (!LastFile.empty() && LastFile != FirstFile)
        return FirstFile + " - " + LastFile;
    return FirstFile;
}

// ---- TZivFile ----

TZivFile::TZivFile()
    : StartTime(8.0 / 24.0), StopTime(22.0 / 24.0), Config(std::make_unique<TZivConfig>())
{
    // Reads each file's header into Config before its lines are parsed.
    OnBeforeLoad = [this](TInTextFile&, const std::string& Name) { ReadFileHeader(Name); };
}

TZivFile::~TZivFile()
{
    // The handler captures this, so it is dropped with the object.
    OnBeforeLoad = nullptr;
}

void TZivFile::Clear()
{
    // Forgetting ReadFiles makes FileFullyLoaded false again, so files are read anew.
    ReadFiles.clear();
    DaysByDate.clear();
    TInTextFile::Clear();
}

void TZivFile::SetConfig(const TZivConfig& Value)
{
    Config->Assign(Value);
}

void TZivFile::SetFolder(const std::string& Value)
{
    // Only a new folder is scanned; Rescan forces it.
    if (Value == Folder)
        return;
    Folder = Value;
    ScanFolder();
}

void TZivFile::Rescan()
{
    ScanFolder();
}

void TZivFile::ScanFolder()
{
    // Both lists are emptied first, so a missing folder leaves none.
    Files.clear();
    FileDates.clear();
    if (Folder.empty() || !FolderExists(MapWindowsPath(Folder)))
        return;
    // The one listing of the folder: names are kept as found on disk.
    struct TListed {
        TDateTime Date;
        std::string Key; // upper case
        std::string Name;
    };
    std::vector<TListed> found;
    for (const TFoundFile& f : FindFiles(JoinPath(Folder, "*.ZIV"))) {
        if (f.IsDirectory)
            continue;
        const TDateTime d = DateFromFileName(f.Name);
        // A name that holds no date (or a date before 1900) is not a day file.
        if (d <= 0)
            continue;
        found.push_back({d, UpperCase(f.Name), f.Name});
    }
    // By date, not by name: "991231.ZIV" comes before "20000101.ZIV" and "100101.ZIV" after
    // "20091231.ZIV". Names that differ only in case on disk are one file here: the first in
    // byte order, the one a case-blind open of either spelling finds.
    std::stable_sort(found.begin(), found.end(), [](const TListed& a, const TListed& b) {
        return a.Date != b.Date ? a.Date < b.Date : a.Key < b.Key;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const TListed& a, const TListed& b) { return a.Date == b.Date && a.Key == b.Key; }),
                found.end());
    // Files and FileDates stay parallel and sorted by date, which the binary searches of
    // FindFilesBefore and FindFilesAfter need.
    for (TListed& f : found) {
        FileDates.push_back(f.Date);
        Files.push_back(std::move(f.Name));
    }
}

void TZivFile::ReadFileHeader(const std::string& Name)
{
    std::string bytes;
    if (ReadFileBytes(MapWindowsPath(Name), bytes))
        Config->ReadHeader(bytes);
}

std::string TZivFile::FullName(const std::string& Name) const
{
    return JoinPath(Folder, Name);
}

void TZivFile::SetViewMode(int Mode)
{
    ViewMode = Mode;
    for (const auto& item : Items)
        static_cast<TDateSeries*>(item.get())->SetViewMode(Mode);
}

TDateSeries* TZivFile::GetSeries(int n) const
{
    return static_cast<TDateSeries*>(GetItem(n));
}

TDateTime TZivFile::GetDate(int n) const
{
    return GetSeries(n)->Date;
}

// Compares the full value, time part included.
TDateSeries* TZivFile::FindSeries(TDateTime Day) const
{
    for (const auto& item : Items) {
        auto* s = static_cast<TDateSeries*>(item.get());
        if (s->Date == Day)
            return s;
    }
    return nullptr;
}

TDateSeries* TZivFile::FirstActiveSeries() const
{
    for (const auto& item : Items)
        if (item->Active)
            return static_cast<TDateSeries*>(item.get());
    return nullptr;
}

TDateSeries* TZivFile::LatestSeries() const
{
    TDateSeries* best = nullptr;
    for (const auto& item : Items) {
        auto* s = static_cast<TDateSeries*>(item.get());
        // Strict comparison keeps the first of equal dates in list order.
        if (!best || s->Date > best->Date)
            best = s;
    }
    return best;
}

TDateSeries* TZivFile::EarliestSeries() const
{
    TDateSeries* best = nullptr;
    for (const auto& item : Items) {
        auto* s = static_cast<TDateSeries*>(item.get());
        if (!best || s->Date < best->Date)
            best = s;
    }
    return best;
}

void TZivFile::RemoveDate(TDateTime Day)
{
    if (TDateSeries* s = FindSeries(Day))
        Remove(s);
}

// Compares whole days but returns the stored date, -1 when none. Days 44998 and 44999, Day
// 45000.6, Previous gives 44999.
TDateTime TZivFile::AdjacentDate(bool Previous, TDateTime Day) const
{
    const TDateTime day = WholeDay(Day);
    TDateTime result = -1;
    for (const auto& item : Items) {
        const TDateTime d = static_cast<TDateSeries*>(item.get())->Date;
        if (Previous) {
            if (WholeDay(d) < day && (result == -1 || d > result))
                result = d;
        } else {
            if (WholeDay(d) > day && (result == -1 || d < result))
                result = d;
        }
    }
    return result;
}

std::unique_ptr<TInTextItem> TZivFile::CreateItem(TDateTime Date)
{
    auto s = std::make_unique<TDateSeries>();
    s->SetDate(Date);
    return s;
}

void TZivFile::StartFile(const std::string& Path)
{
    // The key is upper case, so spellings differing in case share one record.
    CurrentFileKey = UpperCase(BaseName(Path));
    OpenDays.clear();
    ClosedDays.clear();
    // Creates an empty entry, so a file with no data lines still counts as read.
    ReadFiles[CurrentFileKey];
    // The first day of each date, as FindSeries finds it.
    DaysByDate.clear();
    for (const auto& item : Items) {
        auto* day = static_cast<TDateSeries*>(item.get());
        // emplace keeps the first of equal dates, as FindSeries finds.
        DaysByDate.emplace(day->Date, day);
    }
    PassedOver.clear();
}

void TZivFile::NotePassedOver(const std::string& Why, const std::string& First)
{
    // One entry per reason: it counts the lines and keeps the first line's number and text.
    auto it = std::find_if(PassedOver.begin(), PassedOver.end(), [&](const TPassedOver& P) { return P.Why == Why; });
    if (it == PassedOver.end()) {
        PassedOver.push_back({Why, 0, LineNumber, First});
        it = PassedOver.end() - 1;
    }
    ++it->Lines;
}

void TZivFile::EndFile()
{
    // A seeker logs into its owner's set, so a message already written by either is not written
    // again.
    TZivFile& owner = NamingOwner ? *NamingOwner : *this;
    for (const TPassedOver& p : PassedOver) {
        const std::string text = "Day file " + CurrentFileKey + ": " + std::to_string(p.Lines) +
                                 " line(s) passed over, " + p.Why + " (first: line " + std::to_string(p.FirstLine) +
                                 ", " + p.First + ")";
        if (owner.NamedDamage.insert(text).second)
            WriteLog(3, text);
    }
}

namespace {

// The most of a passed-over line the log shows.
constexpr size_t ShownLineLength = 80;

// A line as the log shows it: TABs as blanks, other control characters made visible, cut short.
std::string ShownLine(const std::string& Line)
{
    std::string text = Line.substr(0, ShownLineLength);
    for (char& c : text)
        if (c == '\t')
            c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    // A 100-character line shows its first 80 characters and "...".
    return text.size() < Line.size() ? text + "..." : text;
}

} // namespace

void TZivFile::ParseLine(const std::string& Line, TDateTime& CurrentDate, TInTextItem*& CurrentItem)
{
    // A line the config takes is read through GetLineData below.
    if (!Config->ParseDataLine(Line, -1)) {
        // The column titles are no data; any other line not taken is named with why.
        if (Config->DataLineRefusal && TZivConfig::IsDataLine(Line))
            NotePassedOver(Config->DataLineRefusal, "\"" + ShownLine(Line) + "\"");
        return;
    }
    const TZivDataLine& L = Config->GetLineData();
    // A day no day file can be named for is damage (a box whose clock was lost dates its
    // lines 29/12/1899): it would show as a day of another century, and gaps up to it.
    if (!FileNameHoldsDate(L.Date)) {
        NotePassedOver("dated outside " + std::to_string(FirstFileNameYear) + "-" + std::to_string(LastFileNameYear),
                       FormatDateTime("dd/mm/yyyy", L.Date, FixedFormatSettings()));
        return;
    }
    // No day yet is told by the item, not by a date: every date is some line's date.
    if (!CurrentItem || L.Date != CurrentDate) {
        CurrentDate = L.Date;
        auto known = DaysByDate.find(L.Date);
        if (known != DaysByDate.end()) {
            CurrentItem = known->second;
        } else {
            Items.push_back(CreateItem(L.Date));
            CurrentItem = Items.back().get();
            DaysByDate.emplace(L.Date, static_cast<TDateSeries*>(CurrentItem));
        }
    }
    auto* day = static_cast<TDateSeries*>(CurrentItem);

    // A file adds its lines to a day once: reading it again (the boundary file of a page
    // step) must not add its totals a second time.
    if (ClosedDays.count(day))
        return;
    if (!OpenDays.count(day)) {
        if (day->HasSourceFile(CurrentFileKey)) {
            ClosedDays.insert(day);
            return;
        }
        OpenDays.insert(day);
        day->AddSourceFile(CurrentFileKey);
        // Records which dates a file fed, for FileFullyLoaded.
        ReadFiles[CurrentFileKey].insert(day->Date);
    }

    // Time is "hh:nn", already checked by the line parser.
    const int hour = (L.Time[0] - '0') * 10 + (L.Time[1] - '0');
    const int minute = (L.Time[3] - '0') * 10 + (L.Time[4] - '0');
    // "14:37" gives 14 * 4 + 37 / 15 = 58; anything past 23:59 is held to the last slot, 95.
    const size_t slot = static_cast<size_t>(std::min(hour * 4 + minute / 15, 95));
    day->DoorTotals[slot] = AddWrap(day->DoorTotals[slot], L.TotalD);
    day->WindowTotals[slot] = AddWrap(day->WindowTotals[slot], L.TotalC);
    // The day names its files in upper case: one spelling in the range text whatever the
    // case on disk (the file itself is opened by its name on disk).
    day->AddFileName(CurrentFileKey);
}

// True only if every day the file fed is still loaded and still lists it; a removed day makes it
// false so the file is read again.
bool TZivFile::FileFullyLoaded(const std::string& Name) const
{
    const std::string key = UpperCase(Name);
    auto it = ReadFiles.find(key);
    if (it == ReadFiles.end())
        return false;
    for (TDateTime d : it->second) {
        const TDateSeries* s = FindSeries(d);
        if (!s || !s->HasSourceFile(key))
            return false;
    }
    return true;
}

// Returns the index of the last file dated on or before the whole day, -1 when none; First is
// Count files earlier, at least 0. Dates 10, 12, 15 and Day 13.4 give 1, with First 0 for Count 5.
int TZivFile::FindFilesBefore(int Count, TDateTime Day, int& First) const
{
    const TDateTime day = WholeDay(Day);
    // Last file whose date is not after the day.
    auto it = std::upper_bound(FileDates.begin(), FileDates.end(), day);
    const int i = static_cast<int>(it - FileDates.begin()) - 1;
    First = std::max(i - Count, 0);
    return i;
}

// Returns the first file dated on or after the whole day, -1 when none; Last is Count files later,
// at most the last index. Dates 10, 12, 15 and Day 11 give 1, with Last 2.
int TZivFile::FindFilesAfter(int Count, TDateTime Day, int& Last) const
{
    const TDateTime day = WholeDay(Day);
    // First file whose date is not before the day.
    auto it = std::lower_bound(FileDates.begin(), FileDates.end(), day);
    const int n = static_cast<int>(FileDates.size());
    int i = static_cast<int>(it - FileDates.begin());
    if (i >= n)
        i = -1;
    Last = std::min(i + Count, n - 1);
    return i;
}

void TZivFile::LoadListedFile(int Index)
{
    const std::string& name = Files[static_cast<size_t>(Index)];
    if (FileFullyLoaded(name))
        return;
    // Adds to the loaded days without clearing them.
    LoadFromFile(FullName(name), false);
}

void TZivFile::LoadFilesDown(int A, int B)
{
    for (int k = A; k >= B; --k)
        LoadListedFile(k);
    // The earliest day may lack lines that an older file holds.
    if (Count() > 1 && B > 0)
        Remove(EarliestSeries());
    // Going back keeps the new older days and drops the latest ones above MaxLoadedDays.
    RemoveExtremeDays(Count() - MaxLoadedDays, true);
}

void TZivFile::LoadFilesUp(int A, int B)
{
    for (int k = A; k <= B; ++k)
        LoadListedFile(k);
    if (Count() > 1 && B < static_cast<int>(Files.size()) - 1)
        Remove(LatestSeries());
    RemoveExtremeDays(Count() - MaxLoadedDays, false);
}

// Removes Excess days, the latest or the earliest, keeping the rest in order. Dates 5, 7, 7, 3
// with Excess 2 and Latest remove both 7s, leaving 5, 3.
void TZivFile::RemoveExtremeDays(int Excess, bool Latest)
{
    if (Excess <= 0)
        return;
    // LatestSeries takes the first of the latest days in the list's order, EarliestSeries
    // the first of the earliest: order by date that way, ties by place, and take the first.
    const auto date = [this](std::size_t i) { return static_cast<TDateSeries*>(Items[i].get())->Date; };
    std::vector<std::size_t> order(Items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto taken = order.begin() + std::min<std::ptrdiff_t>(Excess, static_cast<std::ptrdiff_t>(order.size()));
    std::nth_element(order.begin(), taken - 1, order.end(), [&](std::size_t a, std::size_t b) {
        const TDateTime da = date(a), db = date(b);
        if (da != db)
            return Latest ? da > db : da < db;
        return a < b;
    });
    // Marks, then compacts in one pass, so the kept items keep their order.
    std::vector<char> removed(Items.size(), 0);
    for (auto it = order.begin(); it != taken; ++it)
        removed[*it] = 1;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (!removed[i])
            Items[kept++] = std::move(Items[i]);
    Items.resize(kept);
}

// Direction below 0 loads the page before the loaded days, above 0 the page after, and 0 jumps
// around Day. OnChange fires once at the end; a return for lack of files skips FillGaps and the
// change.
void TZivFile::Navigate(int Direction, TDateTime Day)
{
    if (Files.empty())
        return;
    {
        ChangeSuppressor quiet(OnChange);
        if (Direction < 0) {
            // With nothing loaded the search starts at the newest file. Otherwise the earliest
            // day's first file is found again and re-read; ParseLine adds nothing twice.
            TDateTime ref = FarFuture;
            if (const TDateSeries* e = EarliestSeries()) {
                const TDateTime d = DateFromFileName(e->FirstFile);
                if (d != -1)
                    ref = d;
            }
            int first;
            const int i = FindFilesBefore(PageFiles, ref, first);
            if (i < 0)
                return;
            LoadFilesDown(i, first);
        } else if (Direction > 0) {
            // With nothing loaded, -1 lies before every file date, so paging starts at the oldest
            // file.
            TDateTime ref = -1;
            if (const TDateSeries* l = LatestSeries())
                ref = DateFromFileName(l->GetLastFileName());
            int last;
            const int i = FindFilesAfter(PageFiles, ref, last);
            if (i < 0)
                return;
            LoadFilesUp(i, last);
        } else {
            int first, last;
            const int before = FindFilesBefore(JumpFiles, Day, first);
            int after = FindFilesAfter(JumpFiles, Day, last);
            // A file dated Day is found by both searches; the upward load starts one later so it
            // is read once. Dates 10, 12, 15 and Day 12 give 1 and 2.
            if (after >= 0 && after == before)
                ++after;
            // Cleared only after both searches: a jump replaces every loaded day.
            Clear();
            if (before >= 0)
                LoadFilesDown(before, first);
            // An after moved past last is not loaded.
            if (after >= 0 && after <= last)
                LoadFilesUp(after, last);
        }
        FillGaps();
    }
    RaiseChange();
}

void TZivFile::Reload()
{
    Clear();
    // With nothing loaded, this loads the newest page of files.
    if (!Files.empty())
        Navigate(-1, 0);
}

// Drops days after today, sorts by whole day, then inserts empty days into gaps while the count is
// under MaxDaysWithGaps. Days 10 and 13 gain 11; the next step compares 11 with 13 and adds 12.
void TZivFile::FillGaps()
{
    // The days after today, all at once: removing the latest day while it lies after today
    // takes exactly these.
    const TDateTime today = WholeDay(Date());
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [today](const auto& item) {
                                   return WholeDay(static_cast<TDateSeries*>(item.get())->Date) > today;
                               }),
                Items.end());
    std::stable_sort(Items.begin(), Items.end(), [](const auto& a, const auto& b) {
        return WholeDay(static_cast<TDateSeries*>(a.get())->Date) <
               WholeDay(static_cast<TDateSeries*>(b.get())->Date);
    });
    for (size_t i = 0; i + 1 < Items.size() && Count() < MaxDaysWithGaps; ++i) {
        const TDateTime d0 = WholeDay(static_cast<TDateSeries*>(Items[i].get())->Date);
        const TDateTime d1 = WholeDay(static_cast<TDateSeries*>(Items[i + 1].get())->Date);
        if (d1 - d0 > 1)
            Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(i + 1), CreateItem(d0 + 1));
    }
}

// Reads up to PageFiles files from Name on, one at a time, into a separate reader, until one holds
// a day before or after Day; Day is set to it, else -1 with false.
bool TZivFile::SeekDayWithData(const std::string& Name, bool Backward, TDateTime& Day)
{
    const TDateTime reference = Day;
    Day = -1;
    // The seeker reads files of this reader's list one by one; it needs no list of its own.
    TZivFile seeker;
    // Messages of the seeker go into this reader's set.
    seeker.NamingOwner = this;
    seeker.Folder = Folder;
    seeker.Config->Assign(*Config);
    seeker.StartTime = StartTime;
    seeker.StopTime = StopTime;

    const TDateTime nameDate = DateFromFileName(BaseName(Name));
    if (Backward) {
        int first;
        // A name with no date starts from the newest file.
        const int i = FindFilesBefore(PageFiles, nameDate == -1 ? FarFuture : nameDate, first);
        for (int k = i; k >= 0 && k >= first; --k) {
            // ClearFirst true: the seeker holds one file at a time.
            seeker.LoadFromFile(FullName(Files[static_cast<size_t>(k)]), true);
            seeker.FillGaps();
            Day = seeker.AdjacentDate(true, reference);
            // Day stays -1 when the file holds no day on that side.
            if (Day > 0)
                return true;
        }
    } else {
        int last;
        const int i = FindFilesAfter(PageFiles, nameDate, last);
        for (int k = i; k >= 0 && k <= last; ++k) {
            seeker.LoadFromFile(FullName(Files[static_cast<size_t>(k)]), true);
            seeker.FillGaps();
            Day = seeker.AdjacentDate(false, reference);
            if (Day > 0)
                return true;
        }
    }
    Day = -1;
    return false;
}
