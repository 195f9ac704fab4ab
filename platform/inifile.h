// INI files with the semantics of the Windows profile functions: sections and keys are
// case-blind, the first of duplicate sections or keys counts, blanks around keys and values
// are ignored, a value enclosed in matching single or double quotes loses the quotes, and
// every line the class does not change (comments, unknown lines, spacing) is kept.
// Each write goes to the file at once, as the Windows functions do: under the file's lock the
// file is read again, changed and rewritten whole through a temporary file (never
// half-written), so writes of other programs to other keys are never lost. Reads see changes
// made by others. A file holding a key whose name contains "Password" is written for the
// suite's group only (TFileAccess::Secret).
// A file that begins with a byte-order mark is read as editors and Windows save it: UTF-8
// (EF BB BF) or UTF-16 (FF FE, FE FF) text, converted to the suite's Windows-1252 text; the
// mark is no part of the first line. A file without a mark is UTF-8 where it is valid UTF-8
// holding at least one multi-byte sequence (today's editors' default), UTF-16 where it holds
// NUL bytes and reads as UTF-16 settings in one byte order (told on the whole file, whatever its
// comments hold), unreadable where it holds NUL bytes otherwise, and Windows-1252 bytes, read
// and written as they are, in every other case. A rewrite writes the file back in the encoding
// it was read in, with the mark it came with or without one: the encoding decided at a read is
// carried to the write and to the reads of what was written, never told again from the bytes
// the suite wrote; and what is written any reader reads back as written (where the file's
// encoding could not say it, the one of its kind that can: UTF-8 for Windows-1252 bytes that
// would read as UTF-8, the mark for UTF-16 that would not read as UTF-16 without one). CR LF,
// LF, CR alone and CR CR LF each end a line; a rewrite ends every line as most lines of the
// file end (CR LF for a new file). Ctrl-Z at the very end is no line: it stays the end, after
// what a rewrite adds. U+FEFF where a line begins (a mark saved twice, two marked files
// joined) is taken off there.
// Comments and other lines no reader takes may hold characters Windows-1252 lacks: they are
// kept as they came. A key or section line holding one, or text that is not valid in the
// encoding its mark tells, makes the file unreadable ("Cannot read <file>: <why>"), as it
// could be neither read as written nor rewritten without loss.
// A missing file reads as empty. Unlike Windows, a file that is there but cannot be read (of
// another account, a folder in its place) is never taken for an empty one: every read and
// write throws EIniFileException "Cannot read <file>: <why>", so that its caller stops
// instead of going on with defaults and writing them over settings it never saw.
#pragma once

#include "textencoding.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A write that could not reach the file ("Unable to write to <file>: <why>"), or a file that
// is there but cannot be read ("Cannot read <file>: <why>").
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // FileName is a Linux path (map Windows-shaped paths with MapWindowsPath first).
    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return fileName_; }

    // Throws EIniFileException ("Cannot read <file>: <why>") when the file is there but cannot
    // be read; a missing file passes. For a caller that must stop before using any value.
    void CheckReadable() const;
    // CheckReadable for a settings file: a file that is there and holds more than blank lines
    // and comments (';') but has no section line is no INI file (random bytes, another
    // program's file, keys without a section) and is as unreadable: "Cannot read <file>: It
    // has no section line, so it is not an INI file." Empty, missing, only a byte-order mark or
    // only comments passes (a new installation's defaults). Keys before the first section of a
    // file that has sections (its first header left out) are refused with the first of them:
    // "Cannot read <file>: Line <n> holds a key before any section line: <line>" (of a
    // password's line its key alone).
    void CheckSettingsFile() const;

    std::string ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const;
    // The value as Delphi reads it: optional blanks and sign, decimal, or hexadecimal with
    // "$" or "0x"; anything else (also trailing characters) gives Default.
    int ReadInteger(std::string_view Section, std::string_view Ident, int Default) const;
    // ReadInteger(...) != 0, with Default as 1 or 0.
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;
    // A decimal number with '.' (blanks around it allowed, exponent allowed); else Default.
    double ReadFloat(std::string_view Section, std::string_view Ident, double Default) const;

    // The writers throw EIniFileException when the file cannot be written, or exists but cannot
    // be read (writing would drop its other lines), or when a section, key or value holds a
    // line break or a NUL; the old file then stays as it was. A writer that changed the file
    // never throws after that.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, int Value);
    // "1" or "0".
    void WriteBool(std::string_view Section, std::string_view Ident, bool Value);
    // Up to 15 significant digits, '.' as decimal separator ("0.1", "1E20").
    void WriteFloat(std::string_view Section, std::string_view Ident, double Value);

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Ident) const;
    // Key names of a section, in file order (each name once).
    std::vector<std::string> ReadSection(std::string_view Section) const;
    // Section names, in file order (each name once).
    std::vector<std::string> ReadSections() const;
    // "Key=Value" for each key of the section, values as ReadString gives them.
    std::vector<std::string> ReadSectionValues(std::string_view Section) const;

    void EraseSection(std::string_view Section);
    // EraseSection of each name, as one change: the file is gone through once, however many
    // names there are.
    void EraseSections(std::vector<std::string> Sections);
    void DeleteKey(std::string_view Section, std::string_view Ident);
    // Outside BeginUpdate/EndUpdate every write reaches the file at once, as on Windows.
    // Between them writes are kept in memory and EndUpdate writes the file once: a caller
    // writing hundreds of keys would otherwise rewrite the whole file for each. EndUpdate
    // makes the held writes again on the file as it is then, under its lock. A file that
    // cannot be read fails the update once, at its end, not each key held back: the writes
    // after that failure are dropped and the file stays as it was.
    void BeginUpdate();
    // Writes what was held back (when the outermost update ends); throws when that fails.
    void EndUpdate();
    // Writes what is held back, if anything; throws the update's failure, if any.
    void UpdateFile();

    // The value parsers, usable on their own.
    static bool TryParseInteger(std::string_view text, int& out);
    static bool TryParseFloat(std::string_view text, double& out);
    static std::string FloatToText(double value);

private:
    // One write, kept as such while an update holds writes back.
    struct TEdit {
        enum TKind { Write, EraseSection, DeleteKey } Kind;
        std::string Section, Ident, Value;
        std::vector<std::string> Sections; // those EraseSection erases
    };
    // Makes an edit: at once under the file's lock, or held back during an update.
    void Change(TEdit Edit);
    // Makes the edit on lines_; false when nothing changed.
    bool Apply(const TEdit& Edit);
    bool HoldsSecret() const;
    // Reads the file again when it changed; throws when it is there but cannot be read.
    void Refresh() const;
    void Save();
    // Index of the header line of the first section named Section; -1 when missing.
    int FindSection(std::string_view Section) const;
    // End (exclusive) of the section whose header is at line Header.
    int SectionEnd(int Header) const;
    // Index of the key line in the section; -1 when missing.
    int FindKey(int Header, std::string_view Ident) const;

    std::string fileName_;
    mutable std::vector<std::string> lines_;
    mutable TTextEncoding encoding_ = TTextEncoding::Ansi; // of the file read, kept by a rewrite
    mutable std::string lineEnd_; // the line end most of the file's lines have, kept by a rewrite; empty: CR LF
    mutable std::string trailer_; // Ctrl-Z at the file's end, kept there by a rewrite
    // The bytes this object last read or wrote, and the encoding it decided for them: read
    // again unchanged, they are read in that encoding, not told again from the bytes.
    mutable struct {
        bool Known = false;
        std::string Bytes;
        TTextEncoding Encoding = TTextEncoding::Ansi;
    } seen_;
    mutable bool loaded_ = false;
    int updateDepth_ = 0;
    bool dirty_ = false; // lines_ hold writes not yet in the file
    std::vector<TEdit> pending_; // those writes, in order
    std::string updateError_; // why the running update cannot reach the file
    mutable struct {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        long long mtimeNs = 0;
    } stamp_;
};
