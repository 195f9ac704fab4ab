// The filter store: per day the shop's opening and closing time, one '|'-separated line per
// day, and a record dated 0 (30/12/1899) holding the default hours. The same class holds the
// local store of the reporting program ("ZEPH.FIF") and the day files (yymmdd.fif) handed to
// the cash-register product's tools, which hold each day once.
#pragma once

#include "datetime.h"
#include "dayrecords.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TFifRecord {
    bool Modified = false; // changed since the last save or append
    TDateTime Date = 0;    // whole day; 0 marks the default hours
    TDateTime FromTime = 0;
    TDateTime ToTime = 0;
};

class TFifLocalFile {
public:
    TFifLocalFile() = default;
    virtual ~TFifLocalFile() = default;
    TFifLocalFile(const TFifLocalFile&) = delete;
    TFifLocalFile& operator=(const TFifLocalFile&) = delete;

    // Frees all records.
    virtual void Clear();

    int Count() const { return static_cast<int>(Items.size()); }
    TFifRecord* GetItem(int Index) const { return Items.at(static_cast<size_t>(Index)).get(); }
    // The default-hours record (the last one, when dated 0), or nullptr.
    TFifRecord* DefaultRecord() const;
    // The record of the whole day of Date, or nullptr.
    TFifRecord* FindByDate(TDateTime Date) const { return Items.Find(Date); }

    // Binds the object to Name, reloads it and clears Modified.
    void LoadFile(const std::string& Name);
    void LoadFromFile(const std::string& Name) { LoadFile(Name); }
    // Rewrites FileName whole with all records, newest first, and clears the change marks.
    void Save();
    // Saves the changed days into FileName as it stands: under the file's lock it is read
    // again, the changed days' hours are put over what it holds and it is written back, so
    // that the days another program wrote meanwhile stay. Items then hold the file as written,
    // without change marks. Raises when the file cannot be read or written; nothing changes then.
    // BeforeWrite, when given, is told the file as it is about to be written, under its lock:
    // what it raises stops the save. AsRead, when given, is told first the file as read under
    // the lock, before the changed days go over it.
    void SaveChanges(const std::function<void(const TFifLocalFile&)>& BeforeWrite = {},
                     const std::function<void(const TFifLocalFile&)>& AsRead = {});

    // Merges the changed days into today's day file "yymmdd.fif" in Folder, which keeps the
    // days it already holds; DayFileName receives its path, or stays empty when nothing was
    // changed. ClearFlags clears the change marks afterwards. Before, when given, is told the
    // day file just before it is written, under its lock: what it raises stops the write.
    void AppendModified(const std::string& Folder, bool ClearFlags, std::string& DayFileName,
                        const std::function<void(const std::string&)>& Before = {});

    // Sets a day's hours (put in order); a negative time leaves the stored one. Returns the
    // file's Modified flag.
    bool SetHours(TDateTime Date, TDateTime From, TDateTime To);
    // Sets the default hours from the time-of-day parts of From and To, put in order.
    bool SetDefaultHours(TDateTime From, TDateTime To);
    // Gives every changed record the default hours, or From..To when there is no default record.
    void ApplyDefaultHours(TDateTime From, TDateTime To);
    void ClearModified();

    std::string FileName;
    bool Modified = false;
    // Newest first; the default record, dated 0, is last.
    TDayRecordList<TFifRecord> Items;

private:
    void ReadFile(const std::string& Name);
    // Finds the record of the day or adds a new one (marked changed).
    TFifRecord* FindOrCreate(TDateTime Day);

    // The file (mapped path) whose last load failed: never saved over, or the days not read would be lost.
    std::string FailedLoad_;
};
