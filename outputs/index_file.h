// The relay index of the VCS output ("index_vcs.txt"): the quarter hours already relayed
// into the outside system's folder, one line per quarter hour, "yyyy/mm/dd hh:nn; 1" (sent)
// or "; 0", in time order. A quarter hour relayed once is not relayed again while its line
// is kept; lines older than a week are purged.
#pragma once

#include "datetime.h"
#include "formatsettings.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class EIndexFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TIndexElement {
    TDateTime Time = 0; // a quarter hour
    bool Sent = false;  // relayed in an earlier run
    bool New = false;   // to be relayed in this run
};

class TIndexFile {
public:
    TIndexFile();

    // Empties Items, then reads the file when it exists; unreadable lines are dropped. A file
    // that exists but cannot be read raises EIndexFileError.
    void LoadFromFile(const std::string& Path);
    // Sorts, marks every new element sent and writes the file (replaced whole). Raises
    // EIndexFileError when it cannot be written; the old file then stays.
    void SaveToFile(const std::string& Path);
    // The element of Time gets New = not Sent; a time not yet known is appended unsent and
    // new. Returns the element's New.
    bool MarkIfNew(TDateTime Time);
    void Add(const TIndexElement& Element);
    // Removes every element earlier than Time.
    void PurgeBefore(TDateTime Time);
    // From the last element backwards, the first whose time is less than a second from Time;
    // nullptr when none.
    TIndexElement* FindTime(TDateTime Time);
    // Orders the elements by time in whole seconds (times less than a second apart are equal).
    void Sort();

    FormatSettings IndexFormatSettings; // "FormatSettings": "yyyy/mm/dd", "hh:nn"
    std::vector<std::unique_ptr<TIndexElement>> Items;
};

// A flag text of the relay index: "0" false, any other number true, "True" and "False" in
// any case, anything else true.
bool IndexFlagValue(const std::string& Text);
