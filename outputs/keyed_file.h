// An outside system's import file kept up to date across acquisitions: the file is loaded,
// its header lines told from its data lines, each data line found again by a key drawn from
// the line itself, replaced or appended, and the whole file written back. One subclass per
// format says which lines are data lines and what a line's key is.
//
// The concrete classes load their file in their constructor (C++ cannot dispatch to a
// subclass from the base constructor, so the base leaves loading to them).
//
// Keys are compared without regard to case. The file is written whole to a temporary file
// beside it and renamed over it, so a failed save leaves the old file as it was; a file
// that exists but cannot be read completely raises an error instead of loading less than
// it holds, so that it is never overwritten with less.
#pragma once

#include "filelock.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Reading or writing a keyed file failed (locked or damaged file, missing folder, full disk).
class EKeyedFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The characters Start to Start+Count-1 (Start from 1) of Line; a range past the end of the
// line takes what is there.
std::string CopyChars(std::string_view Line, int Start, int Count);

// A read-only file about to be rewritten as a keyed file first loses its read-only state
// (the owner may write it again); nothing else of its mode changes.
void ClearReadOnly(const std::string& Path);

class TKeyedFile {
public:
    virtual ~TKeyedFile() = default;
    TKeyedFile(const TKeyedFile&) = delete;
    TKeyedFile& operator=(const TKeyedFile&) = delete;

    // True when Line is a keyed data line.
    virtual bool IsDataLine(const std::string& Line) const = 0;
    // The key of a data line.
    virtual std::string GetKey(const std::string& Line) const = 0;

    // Empties the lists and reads the file when it exists: empty lines are dropped, data
    // lines go to DataLines with their keys, other lines to HeaderLines. Lines that share a
    // key are all kept; a later lookup finds the last of them. A missing file leaves the
    // lists empty; a file that cannot be read, or holds NUL bytes (a damaged text file),
    // raises EKeyedFileError. From here to the end of the object the file stays locked
    // (TFileLock), so that another program's merge into it waits and is not lost.
    void Load();
    // Load with Lines in place of the file's lines (the file is locked as Load locks it, its
    // content is not read): for a file set aside and rebuilt from what could be read of it.
    void LoadFromLines(const std::vector<std::string>& Lines);

    void AddHeader(const std::string& Line);
    int HeaderCount() const { return static_cast<int>(HeaderLines_.size()); }
    // An empty line is ignored; a line whose key is known replaces the data line of that key
    // in its place; any other line is appended with its key.
    void AddOrReplace(const std::string& Line);
    // Data lines in ascending order, compared without regard to case; the keys follow their
    // lines, so lookups stay right after sorting.
    void Sort();
    // Folds the data lines that share a key into one, in the place of the first of them:
    // Merge(kept, later) gives the line that stands for both.
    void MergeSameKeys(const std::function<std::string(const std::string& Kept, const std::string& Later)>& Merge);
    // Writes all header lines, then all data lines, each ended by CR LF (LF alone when
    // LfOnly is set). A failure raises EKeyedFileError and leaves the file as it was.
    void Save() const;
    // The whole file as Save writes it.
    std::string Text() const;

    const std::vector<std::string>& HeaderLines() const { return HeaderLines_; }
    const std::vector<std::string>& DataLines() const { return DataLines_; }
    // Entry i is the key of DataLines()[i].
    const std::vector<std::string>& Keys() const { return Keys_; }
    // Index of the last data line with this key (case-blind), or -1.
    int IndexOfKey(std::string_view Key) const;
    // The path as given (it may be Windows-shaped); mapped where the file is touched.
    const std::string& FileName() const { return FileName_; }

    bool LfOnly = false;

protected:
    explicit TKeyedFile(std::string FileName);

private:
    // Empties the lists and takes the file's lock; false when there is no file to read.
    bool LockAndClear(const std::string& Path);
    void TakeLines(const std::vector<std::string>& Lines);
    void AppendDataLine(const std::string& Line);
    void RebuildIndex();

    std::vector<std::string> HeaderLines_;
    std::vector<std::string> DataLines_;
    std::vector<std::string> Keys_;
    std::unordered_map<std::string, std::size_t> Index_; // upper-case key -> last index
    std::string FileName_;
    TFileLock Lock_;
};

// ADVANTAGE: key TAB fields 0, 1 and 2 joined; every line is a data line.
class TAdvantageFile final : public TKeyedFile {
public:
    explicit TAdvantageFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// CEGID: key characters 1 to 18; every line is a data line.
class TCegidFile final : public TKeyedFile {
public:
    explicit TCegidFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// CEGID PGI: key characters 1 to 17 (RetailMode off), 10 to 27 (RetailMode and
// RetailZuvori), or 7 to 23 followed by 34 to 37 (RetailMode without RetailZuvori): door,
// date and time, with the shop field that follows them or ends the line.
class TCegidPgiFile final : public TKeyedFile {
public:
    TCegidPgiFile(const std::string& FileName, bool RetailMode, bool RetailZuvori);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;

    const bool RetailMode;
    const bool RetailZuvori;
};

// EASY: key characters 1 to 16 (date and time); every line is a data line.
class TEasyFile final : public TKeyedFile {
public:
    explicit TEasyFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// IPSOFT: key characters 17 to 32; every line is a data line.
class TIpSoftFile final : public TKeyedFile {
public:
    explicit TIpSoftFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// LSIL: key characters 1 to 19, the end of the half hour ("yyyy-mm-dd hh:nn:00"), never a
// count; a line holding "DateTime" is the header line.
class TLsilFile final : public TKeyedFile {
public:
    explicit TLsilFile(const std::string& FileName);
    // The file with Lines in place of its own (LoadFromLines).
    TLsilFile(const std::string& FileName, const std::vector<std::string>& Lines);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// WINPARF: key characters 1 to 22; every line is a data line (its writer sets LfOnly).
class TWinParfFile final : public TKeyedFile {
public:
    explicit TWinParfFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// GENERIX: key TAB fields 0, 1 and 2 joined; every line is a data line.
class TGenerixFile final : public TKeyedFile {
public:
    explicit TGenerixFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// VCS: key TAB fields 0, 1 and 2 joined; every line is a data line.
class TVcsFile final : public TKeyedFile {
public:
    explicit TVcsFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};

// BRICKSTREAM: key '|' fields 1, "|", 2, "|", 6 and 3; every line is a data line.
class TBrickstreamFile final : public TKeyedFile {
public:
    explicit TBrickstreamFile(const std::string& FileName);
    bool IsDataLine(const std::string& Line) const override;
    std::string GetKey(const std::string& Line) const override;
};
