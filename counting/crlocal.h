// The cash-register store: per day the number of tickets, the sales amount, the number of
// articles and the hour of the last sale, one '|'-separated line per day. The same class
// holds the local store of the reporting program ("ZEPHCR.TXT") and writes the day files
// (yymmdd.txt) handed to the cash-register product's tools.
#pragma once

#include "datetime.h"
#include "dayrecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TCrRecord {
    bool Modified = false;  // changed since the last save or append
    std::string StoreCode = "001";
    TDateTime Date = 0;     // whole day
    int Hour = 0;           // hour of the last sale, 0..23
    int Tickets = 0;
    double Amount = 0;
    int Articles = 0;
    int Reserved = 0;       // always written as 0
};

// The figures of a day, as bits: which of them a change of the day is about.
enum TCrFigures : unsigned {
    CrHourFigure = 1,
    CrTicketsFigure = 2,
    CrAmountFigure = 4,
    CrArticlesFigure = 8,
    CrAllFigures = 15,
};

class TCrLocalFile {
public:
    TCrLocalFile() = default;
    virtual ~TCrLocalFile() = default;
    TCrLocalFile(const TCrLocalFile&) = delete;
    TCrLocalFile& operator=(const TCrLocalFile&) = delete;

    // Frees all records.
    virtual void Clear();

    int Count() const { return static_cast<int>(Items.size()); }
    TCrRecord* GetItem(int Index) const { return Items.at(static_cast<size_t>(Index)).get(); }
    // The record of the whole day of Date, or nullptr.
    TCrRecord* FindByDate(TDateTime Date) const { return Items.Find(Date); }

    // Binds the object to Name and reloads it (clear, read, sort newest first).
    void SetFileName(const std::string& Name);
    // SetFileName, then Modified off.
    void LoadFromFile(const std::string& Name);
    // Rewrites FileName whole with all records, newest first, and clears the change marks.
    void Save();
    void SaveToFile(const std::string& Name);
    // Saves the changed days into FileName as it stands: under the file's lock it is read
    // again, the changed days are put over what it holds and it is written back, so that the
    // days another program wrote meanwhile stay. Figures, when given, says which figures of a
    // changed day are to be put over the file's (a day the file lacks takes all of them); the
    // others stay as the file has them. Items then hold the file as written, without change
    // marks. Raises when the file cannot be read or written; nothing changes then.
    // BeforeWrite, when given, is told the file as it is about to be written, under its lock:
    // what it raises stops the save. AsRead, when given, is told first the file as read under
    // the lock, before the changed days go over it.
    void SaveChanges(const std::function<unsigned(TDateTime)>& Figures = {},
                     const std::function<void(const TCrLocalFile&)>& BeforeWrite = {},
                     const std::function<void(const TCrLocalFile&)>& AsRead = {});

    // Appends the changed days (oldest first) to today's day file "yymmdd.txt" in Folder;
    // DayFileName receives its path, or stays empty when nothing was changed. ClearFlags
    // clears the records' change marks; the file's own Modified flag stays set. Before, when
    // given, is told the day file and its length just before the lines go in, under its lock:
    // what it raises stops the append.
    void AppendModified(const std::string& Folder, bool ClearFlags, std::string& DayFileName,
                        const std::function<void(const std::string&, std::int64_t)>& Before = {});
    // A day's line as the files hold it, without its line end.
    std::string LineOf(const TCrRecord& Rec) const { return FormatLine(Rec); }

    // Sets or accumulates one day's figures; a negative Tickets or Articles leaves the stored
    // value. Returns the file's Modified flag.
    bool AddValues(TDateTime Date, int Hour, int Tickets, double Amount, int Articles, bool Accumulate);

    // Merges another cash-register file into this one through AddValues, record by record in
    // the other file's order; a limit of 0 is not checked. Raises on the first record beyond a
    // limit, keeping the records merged before it.
    void MergeFile(const std::string& FileName, bool Accumulate, int MaxArticles, int MaxTickets,
                   double MaxAmount);

    std::string FileName;
    bool Modified = false;
    // Newest first.
    TDayRecordList<TCrRecord> Items;

private:
    // Reads the file's days into Items; InFileOrder, when given, receives the records in the
    // order their days first come in the file.
    void ReadFile(const std::string& Name, std::vector<const TCrRecord*>* InFileOrder = nullptr);
    std::string FormatLine(const TCrRecord& Rec) const;

    // The file (mapped path) whose last load failed: never saved over, or the days not read would be lost.
    std::string FailedLoad_;
};

// Why a day's figures are beyond the limits (each checked only when it is not 0), as the
// import says it: the day in the user's short date format followed by " - wrong sales value",
// " - wrong number of tickets" or " - wrong number of articles" and the value; empty when
// they are within them.
std::string CrLimitError(const TCrRecord& Rec, int MaxArticles, int MaxTickets, double MaxAmount);
