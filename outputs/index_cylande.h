// The staging index of pending records: a sorted text file of time-stamped records, each
// marked pending or sent and flagged or not. Writers store records into it after each
// acquisition; an export later walks the pending records slot by slot and hands each slot
// to a subclass, which turns it into the outside system's lines and marks it sent.
//
// Index line: sent mark ('-' pending, '*' sent), TAB, flag mark ('*' flagged, '-' not),
// TAB, record time ("yyyy/mm/dd hh:nn:ss", the date alone at midnight), then each field
// preceded by a TAB. Lines are kept in ascending order of the time text, one per time.
//
// TIndexCylande is the CYLANDE output's index ("index_cylande.txt" in the CYLANDE folder):
// 30-minute slots, one line "ddmmyyyy;hh:nn;door;entries;exits" per door and slot appended
// to the outside system's file, and a slot holding a flagged record held back.
#pragma once

#include "datetime.h"
#include "filelock.h"
#include "formatsettings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The index or the export's target file could not be read or written.
class EIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* CylandeIndexName = "index_cylande.txt";
inline constexpr const char* DefaultIndexName = "index.txt";
constexpr int MaxIndexLines = 1024;
// At most this many fields of a line are read by the export.
constexpr int MaxIndexFields = 128;

class TIndexBase {
public:
    // Makes sure Folder exists (missing parents included) and opens it to everyone; an empty
    // IndexName means "index.txt". A folder that cannot be created raises EIndexError.
    TIndexBase(const std::string& Folder, const std::string& IndexName);
    virtual ~TIndexBase() = default;
    TIndexBase(const TIndexBase&) = delete;
    TIndexBase& operator=(const TIndexBase&) = delete;

    // Reads the index file into Lines and drops the malformed lines; a missing file gives an
    // empty list. A file that exists but cannot be read raises EIndexError (it is not to be
    // overwritten with less than it holds).
    void Load();
    // Keeps the newest MaxIndexLines lines, writes Lines (CR LF) and empties Lines. The file
    // is written whole beside the old one and renamed over it; a failure raises EIndexError
    // and leaves the old file and Lines as they were.
    void Save();
    // Drops lines that are not index lines; among flagged lines only the newest keeps its flag.
    void RemoveBadLines();

    // Fields joined, each preceded by a TAB, then StoreLine.
    void AddRecord(const std::vector<std::string>& Fields, bool Flagged, TDateTime Time);
    // A new time is inserted pending in its place; a known time is replaced by a pending line
    // when its fields or its flag differ, else left as it is (sent or not).
    void StoreLine(const std::string& JoinedFields, bool Flagged, TDateTime Time);
    // The line of that time, when there is one, becomes sent.
    void MarkSent(TDateTime Time);
    // Binary search of Lines on the time text (compared byte by byte): true when found;
    // Index is where the line is or would be inserted.
    bool FindTime(const std::string& TimeText, int& Index) const;

    // Walks the pending lines in time order, grouping them into slots of SlotMinutes, and
    // hands them to the slot operations between BeginExport and FinishExport (which also
    // runs when the walk fails). Already sent records of a slot that holds a pending record
    // are handed over again, so that a slot sent once more carries its whole sums.
    void Export(const std::string& TargetFolder, const std::string& TargetName);

    // The record time as the index writes it, and its reading back.
    std::string TimeText(TDateTime Time) const;
    bool TryReadTime(const std::string& Text, TDateTime& Time) const;

    std::string Folder;
    std::string FileName;
    ::FormatSettings FormatSettings;
    std::vector<std::string> Lines;
    int SlotMinutes = 15;
    TFileLock Lock; // taken by Load, held to the end of the object: no run's changes are lost

protected:
    virtual void StartSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                           TDateTime SlotStart);
    virtual void AddToSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                           TDateTime SlotStart);
    virtual void BeginExport(const std::string& TargetFolder, const std::string& TargetName);
    virtual void FinishExport();
};

class TIndexCylande : public TIndexBase {
public:
    TIndexCylande(const std::string& Folder, const std::string& IndexName);

    std::string TargetFile;
    bool SlotFlagged = false;
    TDateTime SlotTime = -1; // -1: no slot open
    std::vector<TDateTime> SlotTimes;
    std::vector<std::int64_t> Accums; // per door: door number, entries, exits
    std::vector<std::string> TargetLines;
    std::vector<std::string> NewLines;

protected:
    void StartSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                   TDateTime SlotStart) override;
    void AddToSlot(const std::vector<std::string>& Fields, bool Flagged, TDateTime RecordTime,
                   TDateTime SlotStart) override;
    void BeginExport(const std::string& TargetFolder, const std::string& TargetName) override;
    void FinishExport() override;

private:
    // Appends the open slot's lines and marks its records sent, unless it holds a flagged record.
    void FlushSlot();
    bool SlotOpen() const { return SlotTime != -1; }
};

// The CYLANDE relay: exports the staging index of StagingFolder into TargetFile (folder and
// file name of the outside system's file) and saves the index. Never raises: a failure
// leaves the index as it was for the next relay and gives false, with why in Why when given.
bool ExportCylandeIndex(const std::string& StagingFolder, const std::string& TargetFile, std::string* Why = nullptr);
