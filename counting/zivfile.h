// Reading a folder of day files a window at a time. TInTextFile reads line-oriented text
// files into a list of owned items; TZivFile keeps the sorted list of the folder's day files
// and a sliding window of loaded days (at most 64, 128 with the empty days put into gaps);
// each loaded day is a TDateSeries of 96 quarter-hour points with the day's visitor and
// shop-window totals, drawn later by the day view.
//
// Ownership: a reader owns its items; a series handed out by a getter stays valid until the
// reader removes it (Clear, Delete, Remove, RemoveDate, a page step that drops it).
#pragma once

#include "datetime.h"
#include "zivcfg.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Texts of the string table used here.
inline constexpr const char* SFileDoesNotExist = "File does not exist";
inline constexpr const char* SFileCannotBeRead = "File cannot be read";
inline constexpr const char* SLineNumberSuffix = " (line %d)";

// A malformed line of an input text file.
class EWrongData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text file that cannot be loaded (missing, unreadable), or another error of a load; the
// message names the file or the line.
class EInTextFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a TInTextFile holds: any item with a shown/hidden flag.
class TInTextItem {
public:
    virtual ~TInTextItem() = default;
    bool Active = true;
};

class TDateSeries;

class TInTextFile {
public:
    using TNotifyEvent = std::function<void(TInTextFile& Sender)>;
    using TBeforeLoadEvent = std::function<void(TInTextFile& Sender, const std::string& FileName)>;
    using TProgressEvent = std::function<void(TInTextFile& Sender, int Percent)>;

    TInTextFile();
    virtual ~TInTextFile();
    TInTextFile(const TInTextFile&) = delete;
    TInTextFile& operator=(const TInTextFile&) = delete;

    TInTextItem* GetItem(int n) const;
    int Count() const { return static_cast<int>(Items.size()); }
    // Items whose Active flag is set (for day series: the shown ones).
    int ActiveCount() const;

    // Frees every item, then raises OnClear.
    virtual void Clear();
    void Delete(int n);
    // Frees Item when it is in the list; nothing otherwise.
    void Remove(TInTextItem* Item);

    void LoadFromFile(const std::string& FileName, bool ClearFirst);
    // Clears first when asked and items exist, reads FileName, then OnFileLoaded and OnChange.
    void Load(bool ClearFirst);

    // Time of day of the first point above 0 (23:45 when none) and of the last one (00:00
    // when none).
    static TDateTime FirstValueTime(const TDateSeries& Series);
    static TDateTime LastValueTime(const TDateSeries& Series);

    TBeforeLoadEvent OnBeforeLoad;
    TNotifyEvent OnChange;
    TNotifyEvent OnClear;
    TNotifyEvent OnFileLoaded;
    TProgressEvent OnProgress;
    int HeaderLines = 0;
    std::string FileName;

protected:
    virtual std::unique_ptr<TInTextItem> CreateItem(TDateTime Date) = 0;
    // One line of the file; may throw EWrongData. CurrentDate starts at -1 and CurrentItem
    // empty for each file.
    virtual void ParseLine(const std::string& Line, TDateTime& CurrentDate, TInTextItem*& CurrentItem) = 0;
    // Called once per file before its first line, after OnBeforeLoad, with the path the file
    // was read from (the name as found on disk).
    virtual void StartFile(const std::string& /*Path*/) {}
    // Called once per file after its last line.
    virtual void EndFile() {}
    // Reads FileName line by line into the items; errors carry the line number.
    void ReadLines();
    void RaiseChange();

    std::vector<std::unique_ptr<TInTextItem>> Items;
    // Number (from 1) of the line ParseLine is given.
    int LineNumber = 0;
};

// One loaded day: 96 quarter-hour points, point i at i/96 of a day, drawn as stairs. The
// totals are what loading fills; the points follow them when SetViewMode is called.
class TDateSeries : public TInTextItem {
public:
    struct TPoint {
        double X = 0;
        double Y = 0;
    };
    static constexpr int PointCount = 96;

    TDateSeries();

    // Stores Value and makes the title the date in the user's short date format.
    void SetDate(TDateTime Value);
    // Points follow WindowTotals for mode 2, DoorTotals for any other mode.
    void SetViewMode(int Mode);
    void AddFileName(const std::string& Name);
    std::string GetLastFileName() const;
    std::string GetFileRangeText() const;

    // Files read into this day since it was made: a file adds its lines to a day once.
    bool HasSourceFile(const std::string& Name) const { return SourceFiles.count(Name) != 0; }
    void AddSourceFile(const std::string& Name) { SourceFiles.insert(Name); }

    std::string FirstFile;
    std::string LastFile;
    TDateTime Date = 0;
    int ViewMode = 0;
    std::array<int, PointCount> DoorTotals{};
    std::array<int, PointCount> WindowTotals{};

    std::string Title;
    bool Stairs = true;
    bool XValuesDateTime = true;
    std::array<TPoint, PointCount> Points{};
    // Raised when the points changed (the chart repaints).
    std::function<void(TDateSeries&)> OnRepaint;

private:
    std::set<std::string> SourceFiles;
};

class TZivFile : public TInTextFile {
public:
    static constexpr int MaxLoadedDays = 64;
    static constexpr int MaxDaysWithGaps = 128;
    static constexpr int PageFiles = 32;
    static constexpr int JumpFiles = 16;
    // Day number far in the future: a backward search from it starts at the last file.
    static constexpr TDateTime FarFuture = 3650000;

    TZivFile();
    ~TZivFile() override;

    void Clear() override;

    void SetConfig(const TZivConfig& Value);
    TZivConfig& GetConfig() { return *Config; }
    const std::string& GetFolder() const { return Folder; }
    // A different folder is stored and scanned.
    void SetFolder(const std::string& Value);
    void Rescan();
    const std::vector<std::string>& GetFiles() const { return Files; }
    int GetViewMode() const { return ViewMode; }
    void SetViewMode(int Mode);

    TDateSeries* GetSeries(int n) const;
    TDateTime GetDate(int n) const;
    TDateSeries* FindSeries(TDateTime Day) const;
    TDateSeries* FirstActiveSeries() const;
    TDateSeries* LatestSeries() const;
    TDateSeries* EarliestSeries() const;
    void RemoveDate(TDateTime Day);
    // The latest loaded day before the whole day of Day (Previous) or the earliest after it;
    // -1 when there is none.
    TDateTime AdjacentDate(bool Previous, TDateTime Day) const;

    // Direction < 0: the files before the loaded days; > 0: the files after them; 0: the
    // files around Day, replacing what is loaded.
    void Navigate(int Direction, TDateTime Day);
    // Clears, then loads the latest files.
    void Reload();
    // Nearest day with data before (Backward) or after the day passed in Day, searched from
    // the file FileName without touching the loaded days; Day receives it (-1 when none).
    bool SeekDayWithData(const std::string& FileName, bool Backward, TDateTime& Day);

    // Index of the last file dated on or before Day (-1 when none) and First = max(i - Count, 0).
    int FindFilesBefore(int Count, TDateTime Day, int& First) const;
    // Index of the first file dated on or after Day (-1 when none) and Last = min(i + Count, n - 1).
    int FindFilesAfter(int Count, TDateTime Day, int& Last) const;
    // Removes days after today, sorts the days and puts an empty day into every missing date.
    void FillGaps();

    TDateTime StartTime;
    TDateTime StopTime;

protected:
    std::unique_ptr<TInTextItem> CreateItem(TDateTime Date) override;
    void ParseLine(const std::string& Line, TDateTime& CurrentDate, TInTextItem*& CurrentItem) override;
    void StartFile(const std::string& Path) override;
    void EndFile() override;

private:
    void ScanFolder();
    void ReadFileHeader(const std::string& Name);
    std::string FullName(const std::string& Name) const;
    // Loads files A, A-1, ... B (Down) or A, A+1, ... B (Up), then trims the window.
    void LoadFilesDown(int A, int B);
    void LoadFilesUp(int A, int B);
    void LoadListedFile(int Index);
    // True when every day the file added lines to is still loaded with them.
    bool FileFullyLoaded(const std::string& Name) const;
    // Removes the Excess latest (Latest) or earliest days at once: the days that as many
    // removals of LatestSeries (EarliestSeries) one after the other would take.
    void RemoveExtremeDays(int Excess, bool Latest);

    // Names as found on disk, so that opening one finds it at once: a name in another case
    // would make each open search the whole folder for it.
    std::vector<std::string> Files;
    std::string Folder;
    std::unique_ptr<TZivConfig> Config;
    int ViewMode = 0;

    // Dates of the names in Files, in the same order.
    std::vector<TDateTime> FileDates;
    // Per file read since the last Clear (by its upper-case name: one file whatever the
    // spelling it was opened by): the days it added lines to.
    std::map<std::string, std::set<TDateTime>> ReadFiles;
    // The file being read: its upper-case name and the days it may add to in this read.
    std::string CurrentFileKey;
    std::set<TDateSeries*> OpenDays;
    std::set<TDateSeries*> ClosedDays;
    // The loaded days by date while a file is read (FindSeries without a walk through the
    // days for every change of date): made when the file's reading starts.
    std::map<TDateTime, TDateSeries*> DaysByDate;
    // Lines of the file being read that were passed over, for each reason in the order first
    // met: how many, and the first one (its number, and its date or its text), named in the
    // log when the file ends.
    struct TPassedOver {
        std::string Why;
        int Lines = 0;
        int FirstLine = 0;
        std::string First;
    };
    std::vector<TPassedOver> PassedOver;
    void NotePassedOver(const std::string& Why, const std::string& First);
    // What was named so far, so that a file read again (each page step, each search of the
    // navigator) is named once while the reader lives; a seeker names into its owner's.
    std::set<std::string> NamedDamage;
    TZivFile* NamingOwner = nullptr;
};
