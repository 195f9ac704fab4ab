// INI files with the semantics of the Windows profile functions: sections and keys are
// case-blind, the first of duplicate sections or keys counts, blanks around keys and values
// are ignored, a value enclosed in matching single or double quotes loses the quotes, and
// every line the class does not change (comments, unknown lines, spacing) is kept.
// Each write goes to the file at once, as the Windows functions do: under the file's lock the
// file is read again, changed and rewritten whole through a temporary file (never
// half-written), so writes of other programs to other keys are never lost. Reads see changes
// made by others. A file holding a key whose name contains "Password" is written for the
// suite's group only (TFileAccess::Secret).
// Files are read as editors and Windows save them, line by line, each line as its own bytes
// are. A file with a UTF-16 byte-order mark (FF FE, FE FF), or without one where it holds NUL
// bytes and reads as UTF-16 settings in one byte order (told on the whole file, whatever its
// comments hold), is UTF-16 up to its last code unit holding a NUL byte; 8-bit text appended
// after it ("echo ... >>") is read as 8-bit lines. Every other line is an 8-bit line, behind a
// UTF-8 mark (EF BB BF) or not: UTF-8 where it is valid UTF-8 holding a multi-byte sequence,
// Windows-1252 bytes otherwise. Bytes holding NUL that are no UTF-16 are unreadable, naming
// the first line holding one, and so is UTF-16 with a file of the other byte order joined on,
// naming the line where that one's mark is. CR LF, LF, CR alone and CR CR LF each end a line. Ctrl-Z at the
// very end is no line: it stays the end, after what a rewrite adds; where a line begins or ends
// (lines appended after it) it is no part of a name or a value. U+FEFF where a line begins
// (a mark saved twice, two marked files joined) is no part of the line's text.
// A rewrite writes each line it did not change as the bytes it was read from, with its own line
// end, and the mark the file came with; a changed or new line goes in the encoding of its
// place (UTF-16 among the UTF-16 lines, 8-bit after 8-bit lines appended to them; UTF-8 where
// the file is marked UTF-8 or holds a UTF-8 line, else Windows-1252 bytes unless those would
// read as UTF-8), ended as most lines of the file end (CR LF for a new file). The encoding
// decided at a read is carried to the write and to the reads of what was written, and what is
// written any reader reads back as written (UTF-16 that would not read as UTF-16 without a mark
// gets one).
// What Windows-1252 cannot hold (a character it lacks, a NUL, a broken character) stops
// nothing in comments and in sections, keys and values no reader takes: the line is kept as it
// came. A value read that holds one throws "Cannot read <file>: Line <n> holds a character
// that Windows-1252 cannot hold.", as it could be read only as another text.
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
    // program's file, keys without a section) and is as unreadable: "Cannot read <file>: Line
    // <n> is no comment, and the file has no section line, so it is not an INI file." (its
    // first line that is no comment). Empty, missing, only a byte-order mark or
    // only comments passes (a new installation's defaults). Keys before the first section of a
    // file that has sections (its first header left out) are refused with the first of them:
    // "Cannot read <file>: Line <n> holds a key before any section line: <line>" (of a
    // password's line its key alone).
    void CheckSettingsFile() const;

    // Throws EIniFileException naming the line when the value holds what Windows-1252 cannot
    // hold.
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

public:
    // One line of the file. A line this object did not change is written back as the bytes it
    // was read from (Raw), whatever its encoding; a changed or new one in its file's encoding.
    struct TIniLine {
        // The suite's Windows-1252 text, without a U+FEFF where the line begins; a NUL stands
        // for each character Windows-1252 cannot hold (a value holding one is refused when read).
        std::string Text;
        std::string Raw; // the line's bytes as read, without its end; used while Kept
        std::string End; // its line end as text ("\r\n", "\n", "\r", "\r\r\n"); empty: none
        bool Kept = false; // unchanged since read: written back as Raw
        bool Wide = false; // UTF-16 (in the file's byte order), else 8-bit
        bool Tail = false; // among the 8-bit lines that follow the UTF-16 text of a file
        int Number = 0; // line number in the file as read; 0 for a line this object made
    };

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
    mutable std::vector<TIniLine> lines_;
    mutable TTextEncoding encoding_ = TTextEncoding::Ansi; // of the file read (its mark), kept by a rewrite
    // New text after UTF-16 text (in 8-bit lines appended to it): Ansi or Utf8NoMark.
    mutable TTextEncoding tailEncoding_ = TTextEncoding::Ansi;
    mutable std::string lineEnd_; // the line end most of the file's lines have, for new lines; empty: CR LF
    mutable std::string trailer_; // Ctrl-Z at the file's end as read, kept there by a rewrite
    // The bytes this object last read or wrote, and the encoding it decided for them: read
    // again unchanged, new text goes in that encoding, not one told again from the bytes.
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
