// The counting index: a staging file of records ("counting_index.txt") kept sorted by time,
// each line pending ('*') until an export writes it into an outside system's output file,
// then exported ('-'). The newest pending record is held back until the current time of the
// export lies at least Delay seconds after it, so that a quarter hour or an hour still being
// counted is not written early. The output file is itself kept sorted: a line of the same
// time is replaced, a new one inserted at its place.
//
// Index line: time text, TAB, mark, then each value preceded by a TAB. The time text is
// "yyyy/mm/dd hh:nn:ss", or the date alone at exactly midnight.
#pragma once

#include "datetime.h"
#include "filelock.h"
#include "formatsettings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// An index or output file could not be read or written, or an index line did not read.
class ECountingIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record value of the index. Objects and classes of the original kinds have no place
// here; std::monostate stands for a value of an unsupported kind.
struct TIndexClassName {
    std::string Name; // written as the class name
};
using TIndexValue = std::variant<std::monostate, int, std::int64_t, bool, char, double, std::string, TIndexClassName>;

// The sorted output file of an export: lines located by a key drawn from the line.
class TCountingOutputList {
public:
    virtual ~TCountingOutputList() = default;
    // The key of an output line; keys are compared byte by byte, with case.
    virtual std::string LineKey(const std::string& Line) const = 0;
    // Binary search by key: true when a line of Line's key is at Index, else Index is where
    // it would be inserted. On a list out of order the search may miss an existing line.
    bool Find(const std::string& Line, int& Index) const;
    // Puts each of NewLines in turn where Find finds its place: over the line of its key, else
    // inserted there. A list in order with one line per key gets them in one merge; on any
    // other list each search must see what the lines before it left, so they go one at a time.
    void Place(const std::vector<std::string>& NewLines);

    std::vector<std::string> Lines;
};

class TCountingIndex {
public:
    // Folder of the index (created with its parents and opened to the suite's group) and the
    // index name ("counting_index.txt" when empty). A folder that cannot be created raises
    // ECountingIndexError.
    TCountingIndex(const std::string& Folder, const std::string& IndexName);
    virtual ~TCountingIndex() = default;
    TCountingIndex(const TCountingIndex&) = delete;
    TCountingIndex& operator=(const TCountingIndex&) = delete;

    // Reads the index file into Lines; a missing file gives an empty list.
    void Load();
    // Writes Lines to the index file and empties Lines.
    void Save();
    // Adds a pending record, or replaces the line of the same time when its values differ
    // (an unchanged record keeps its mark). A value of an unsupported kind raises
    // ECountingIndexError("TcountingIndex.Add : wrong field type").
    void Add(const std::vector<TIndexValue>& Values, TDateTime RecordTime);
    // Binary search of Lines on the time text (TAB field 0).
    bool Find(const std::string& TimeText, int& Index) const;
    // Writes the pending records into OutputFile (see the unit comment), marks them exported
    // and keeps the newest 1024 index lines. On an error both lists are emptied and the error
    // passes on; files written before it stay written.
    void Export(const std::string& OutputFile, TDateTime CurrentTime);

    // The time text of a record time.
    std::string TimeText(TDateTime Time) const;

    // Keeps the index and the output file OutputFile in memory from now on: Load reads the
    // index only the first time, Save keeps Lines, Export reads the output file only the
    // first time and writes neither file (an error leaves both lists as they were before the
    // Export). SaveHeld then writes the output file and the index, as Export would have.
    void HoldInMemory(const std::string& OutputFile);
    void SaveHeld();

    std::string Folder;
    std::string FileName;
    FormatSettings IndexFormatSettings; // "FormatSettings" of the index lines
    std::vector<std::string> Lines;
    std::unique_ptr<TCountingOutputList> OutputList;
    TFileLock Lock; // taken by Load, held to the end of the object: no run's changes are lost
    int Delay = 0; // seconds; 0: the newest pending record is never exported

    static constexpr int MaxIndexLines = 1024;
    static constexpr int MaxValues = 128;

protected:
    virtual void BeforeExport(TCountingOutputList& List);
    virtual void AfterExport(TCountingOutputList& List);
    virtual std::unique_ptr<TCountingOutputList> CreateOutputList() const = 0;
    virtual void FormatLine(const std::vector<std::string>& Values, std::string& Line, TDateTime RecordTime) const = 0;

private:
    TDateTime ReadTimeText(const std::string& Text) const;
    // Marks the pending records of Lines exported into OutputList and keeps the newest lines.
    void ExportLines(TDateTime CurrentTime);

    bool Held_ = false;
    bool HeldLoaded_ = false;
    bool HeldOutputLoaded_ = false;
    std::set<std::string> HeldExported_; // time texts exported while held
    std::unordered_map<std::string, TDateTime> HeldTimes_; // time texts read while held
    std::string HeldOutput_;
};

// Text of an index value; raises ECountingIndexError for an unsupported kind.
std::string IndexValueText(const TIndexValue& Value);
