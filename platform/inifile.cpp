#include "inifile.h"

#include "filelock.h"
#include "savetarget.h"
#include "strutil.h"
#include "syserror.h"
#include "textencoding.h"
#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>
#include <tuple>
#include <unordered_set>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Section name when the line is a section header.
bool ParseHeader(std::string_view line, std::string_view& name)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    size_t close = line.find(']');
    if (close != std::string_view::npos)
        line = line.substr(0, close);
    name = TrimBlanks(line);
    return true;
}

// Key and raw value when the line is a key line.
bool ParseKey(std::string_view line, std::string_view& key, std::string_view& value)
{
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimBlanks(t.substr(0, eq));
    if (key.empty())
        return false;
    value = TrimBlanks(t.substr(eq + 1));
    return true;
}

// Each name once, in file order and its first spelling (names are case-blind).
std::vector<std::string> NamesOnce(const std::vector<std::string_view>& Names)
{
    std::vector<std::string> out;
    for (std::size_t i : FirstOfEachText(Names))
        out.emplace_back(Names[i]);
    return out;
}

std::string Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

// A line of a UTF-8 or UTF-16 file that holds characters Windows-1252 lacks is kept as it came:
// this mark, then its UTF-8. ';' first, so that nothing takes it for a key or a section; '\0'
// second, which begins no line converted to the suite's text (U+0000 counts as lacking).
constexpr std::string_view kKeptLine{";\0", 2};

// A key whose value is a password.
bool IsSecretKey(std::string_view key)
{
    return UpperCase(key).find("PASSWORD") != std::string::npos;
}

bool IsKeptLine(std::string_view line)
{
    return line.substr(0, kKeptLine.size()) == kKeptLine;
}

// A text's lines as editors end them. CR LF, LF or CR alone each end a line (an old Mac editor,
// or one set to it, saves CR alone), and so does CR CR LF: a CR LF file that went once more
// through a conversion of LF to CR LF (a text-mode copy, an editor's save of such a file)
// holds it after every line, meaning one line end, not a line end and an empty line. A last
// line without a line end is kept; the empty text after a final line end is not a line.
// Ctrl-Z (0x1A) at the very end is the end-of-text mark DOS editors saved: no line, kept aside
// (Trailer) for a rewrite to put back at the end, after the lines it adds.
struct TSplitText {
    std::vector<std::string> Lines;
    std::string LineEnd; // the line end most lines have (CR LF where as many have another); empty: none
    std::string Trailer; // the Ctrl-Z at the end
    int Ends = 0; // number of line ends
};

TSplitText SplitEditorLines(std::string_view text)
{
    TSplitText split;
    const std::size_t eof = text.find_last_not_of('\x1A') + 1; // 0 when all of it is Ctrl-Z
    split.Trailer.assign(text.substr(eof));
    text = text.substr(0, eof);
    int crlf = 0, lf = 0, cr = 0, crcrlf = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            split.Lines.emplace_back(text.substr(start));
            break;
        }
        split.Lines.emplace_back(text.substr(start, end - start));
        if (text.substr(end, 3) == "\r\r\n") {
            ++crcrlf;
            start = end + 3;
        } else if (text.substr(end, 2) == "\r\n") {
            ++crlf;
            start = end + 2;
        } else {
            ++(text[end] == '\n' ? lf : cr);
            start = end + 1;
        }
    }
    split.Ends = crlf + lf + cr + crcrlf;
    const int most = std::max({crlf, lf, cr, crcrlf});
    if (most == 0)
        split.LineEnd.clear();
    else
        split.LineEnd = crlf == most ? "\r\n" : lf == most ? "\n" : cr == most ? "\r" : "\r\r\n";
    return split;
}

// Two marked files joined, or a mark an editor saved twice, leave U+FEFF (EF BB BF in UTF-8)
// where a line begins, where it would hide a section header or a key: it is taken off there.
void DropLeadingMarks(std::vector<std::string>& lines)
{
    for (std::string& line : lines) {
        std::size_t n = 0;
        while (line.compare(n, kUtf8Bom.size(), kUtf8Bom) == 0)
            n += kUtf8Bom.size();
        if (n > 0)
            line.erase(0, n);
    }
}

// A file's text as the class holds it: lines of the suite's text, and what a rewrite keeps of
// the file (its encoding, line end and end mark).
struct TFileText {
    TTextEncoding Encoding = TTextEncoding::Ansi;
    std::vector<std::string> Lines;
    std::string LineEnd; // empty: none seen (a rewrite ends lines with CR LF)
    std::string Trailer;
};

// The suite's lines of a text: Windows-1252 bytes as they are, or the UTF-8 of a converted file
// (Converted). Only comments and other lines that no reader takes may hold characters
// Windows-1252 lacks: a key or section holding one could be neither read as written nor written
// back unchanged. Why the text cannot be read, naming that line; empty when it can.
std::string SuiteLines(std::string_view text, bool Converted, TFileText& out)
{
    TSplitText split = SplitEditorLines(text);
    DropLeadingMarks(split.Lines);
    out.LineEnd = std::move(split.LineEnd);
    out.Trailer = std::move(split.Trailer);
    out.Lines.clear();
    if (!Converted) {
        out.Lines = std::move(split.Lines);
        return {};
    }
    int lineNo = 0;
    for (std::string& line : split.Lines) {
        ++lineNo;
        std::string ansi;
        if (Utf8ToAnsi(line, ansi) && ansi.find('\0') == std::string::npos) {
            out.Lines.push_back(std::move(ansi));
            continue;
        }
        // Keys, values and section names are found by their ASCII marks, which UTF-8 keeps.
        std::string_view name, key, value;
        if (ParseHeader(line, name) || ParseKey(line, key, value))
            return "Line " + std::to_string(lineNo) + " holds a character that Windows-1252 cannot hold.";
        out.Lines.push_back(std::string(kKeptLine) + line);
    }
    return {};
}

// The file's bytes read as text of Encoding; why they are none (empty when they are).
std::string DecodeAs(std::string_view bytes, TTextEncoding encoding, TFileText& out)
{
    out.Encoding = encoding;
    if (encoding == TTextEncoding::Ansi)
        return SuiteLines(bytes, false, out);
    std::string text;
    if (!DecodeMarkedText(bytes, encoding, text)) {
        switch (encoding) {
        case TTextEncoding::Utf8Bom:
            return "It begins with a UTF-8 byte-order mark but is not UTF-8 text.";
        case TTextEncoding::Utf16LE:
        case TTextEncoding::Utf16BE:
            return "It begins with a UTF-16 byte-order mark but is not UTF-16 text.";
        case TTextEncoding::Utf8NoMark:
            return "It is not UTF-8 text.";
        default:
            return "It is not UTF-16 text.";
        }
    }
    return SuiteLines(text, true, out);
}

// How bytes without a mark read as UTF-16 in one byte order.
struct TUtf16Reading {
    bool Text = false; // valid UTF-16 without a NUL character
    int Settings = 0; // section and key lines that read as the suite's text
    int Structure = 0; // section and key lines, also those holding characters Windows-1252 lacks
    bool CommentsOnly = true; // every line blank or a comment
    int Ends = 0; // line ends
    std::size_t HighNuls = 0; // code units whose high byte, in this order, is NUL
};

TUtf16Reading ReadAsUtf16(std::string_view bytes, bool BigEndian)
{
    TUtf16Reading r;
    std::string text;
    if (!DecodeMarkedText(bytes, BigEndian ? TTextEncoding::Utf16BENoMark : TTextEncoding::Utf16LENoMark, text) ||
        text.find('\0') != std::string::npos)
        return r;
    r.Text = true;
    for (std::size_t i = BigEndian ? 0 : 1; i < bytes.size(); i += 2)
        r.HighNuls += bytes[i] == '\0';
    TSplitText split = SplitEditorLines(text);
    DropLeadingMarks(split.Lines);
    r.Ends = split.Ends;
    for (const std::string& line : split.Lines) {
        std::string_view name, key, value;
        if (ParseHeader(line, name) || ParseKey(line, key, value)) {
            ++r.Structure;
            std::string ansi;
            r.Settings += Utf8ToAnsi(line, ansi) ? 1 : 0;
            r.CommentsOnly = false;
            continue;
        }
        const std::string_view t = TrimBlanks(line);
        r.CommentsOnly = r.CommentsOnly && (t.empty() || t.front() == ';');
    }
    return r;
}

// Bytes without a mark that hold NUL, which Windows-1252 text never does: UTF-16 saved without
// its mark, in the byte order in which the whole file reads as settings. Read in the wrong
// order, the ASCII of section and key lines turns into CJK-like characters with no '[', '=' or
// line end among them, so the file has sections or keys in one order only, whatever its
// comments hold (Chinese, box-drawing rules) and whichever character comes first. A file of
// comments and blank lines alone reads in the order that gives it line ends and comment marks.
// Where both orders read so, the one with more settings wins, then the one with more section
// and key lines, more line ends, and last the one in which more of the NULs fall as high bytes
// (of ASCII characters). Ansi when neither order reads as text: the bytes are no text at all.
TTextEncoding UnmarkedUtf16Of(std::string_view bytes)
{
    if (bytes.size() % 2 != 0)
        return TTextEncoding::Ansi;
    const TUtf16Reading le = ReadAsUtf16(bytes, false), be = ReadAsUtf16(bytes, true);
    auto reads = [](const TUtf16Reading& r) { return r.Text && (r.Structure > 0 || (r.CommentsOnly && r.Ends > 0)); };
    auto rank = [](const TUtf16Reading& r) { return std::tuple(r.Settings, r.Structure, r.Ends, r.HighNuls); };
    if (!reads(le) && !reads(be))
        return TTextEncoding::Ansi;
    if (reads(be) && (!reads(le) || rank(be) > rank(le)))
        return TTextEncoding::Utf16BENoMark;
    return TTextEncoding::Utf16LENoMark;
}

// The file's bytes in the suite's lines. The encoding is the one Carried gives (that in which
// this object last read or wrote these very bytes), else the file's own: its byte-order mark;
// without one, UTF-16 where it holds NUL (UnmarkedUtf16Of), UTF-8 where it is that
// (IsUnmarkedUtf8), else Windows-1252. Why the bytes cannot be read (empty when they can).
std::string DecodeFile(std::string_view bytes, const TTextEncoding* Carried, TFileText& out)
{
    if (Carried)
        return DecodeAs(bytes, *Carried, out);
    TTextEncoding encoding = EncodingOf(bytes);
    if (encoding == TTextEncoding::Ansi && bytes.find('\0') != std::string_view::npos) {
        encoding = UnmarkedUtf16Of(bytes);
        if (encoding == TTextEncoding::Ansi)
            return "It holds NUL bytes, so it is neither Windows-1252 text nor UTF-16 text.";
    } else if (encoding == TTextEncoding::Ansi && IsUnmarkedUtf8(bytes)) {
        encoding = TTextEncoding::Utf8NoMark;
    }
    return DecodeAs(bytes, encoding, out);
}

// The lines as a file of the encoding, with the line end and end mark they came with.
std::string EncodeLines(const std::vector<std::string>& lines, TTextEncoding encoding, const std::string& lineEnd,
                        const std::string& trailer)
{
    const std::string& eol = lineEnd.empty() ? std::string("\r\n") : lineEnd;
    std::string text;
    for (const std::string& line : lines) {
        if (encoding == TTextEncoding::Ansi)
            text += line;
        else
            text += IsKeptLine(line) ? line.substr(kKeptLine.size()) : AnsiToUtf8(line);
        text += eol;
    }
    text += trailer;
    return encoding == TTextEncoding::Ansi ? text : EncodeMarkedText(text, encoding);
}

// Where a file written in Encoding would not read back as written, the encoding that does,
// keeping the file's kind: Windows-1252 bytes that a reader would take for UTF-8 (a value whose
// letters are the bytes C3 A9, in a file otherwise ASCII) go as UTF-8; UTF-16 that no longer
// reads as UTF-16 without its mark (its last sections erased) gets its mark. Encoding itself
// where there is none.
TTextEncoding ReadableEncodingFor(TTextEncoding Encoding)
{
    switch (Encoding) {
    case TTextEncoding::Ansi:
        return TTextEncoding::Utf8NoMark;
    case TTextEncoding::Utf16LENoMark:
        return TTextEncoding::Utf16LE;
    case TTextEncoding::Utf16BENoMark:
        return TTextEncoding::Utf16BE;
    default:
        return Encoding;
    }
}

} // namespace

TIniFile::TIniFile(std::string FileName) : fileName_(std::move(FileName)) {}

void TIniFile::Refresh() const
{
    if (dirty_)
        return; // the held-back writes are newer than the file
    auto cannotRead = [this](int Err) {
        // Nothing of the file is kept: the next access tries again.
        lines_.clear();
        loaded_ = false;
        stamp_ = {};
        return EIniFileException("Cannot read " + fileName_ + ": " + WriteErrorText(Err));
    };
    auto missing = [this] {
        lines_.clear();
        encoding_ = TTextEncoding::Ansi;
        lineEnd_.clear();
        trailer_.clear();
        loaded_ = true;
        stamp_ = {};
    };
    // Found as a save finds it. Under the file's lock (a write) it is what that lock's walk
    // found, so that the save replaces the very file read here, never one a link leads to now.
    TSaveTarget own;
    TSaveTarget* target = ReadTargetOf(fileName_, own);
    if (!target) {
        if (errno != ENOENT)
            throw cannotRead(errno);
        missing();
        return;
    }
    // A held walk is read as it stands now, below.
    if (target == &own && !own.Exists()) {
        missing();
        return;
    }
    auto stampOf = [](const struct stat& st) {
        return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    };
    const struct stat& seen = target->File();
    if (loaded_ && target->Exists() && stamp_.dev == seen.st_dev && stamp_.ino == seen.st_ino &&
        stamp_.size == seen.st_size && stamp_.mtimeNs == stampOf(seen))
        return;
    std::string bytes;
    if (!ReadFileBytes(*target, bytes)) {
        // Gone since it was looked at: as missing. Anything else is never an empty file.
        if (errno != ENOENT)
            throw cannotRead(errno);
        missing();
        return;
    }
    // Bytes this object read or wrote last are read in the encoding it decided for them then:
    // a rewrite is what the suite wrote, never guessed again from its bytes.
    TFileText text;
    const std::string why = DecodeFile(bytes, seen_.Known && seen_.Bytes == bytes ? &seen_.Encoding : nullptr, text);
    if (!why.empty()) {
        lines_.clear();
        loaded_ = false;
        stamp_ = {};
        throw EIniFileException("Cannot read " + fileName_ + ": " + why);
    }
    lines_ = std::move(text.Lines);
    encoding_ = text.Encoding;
    lineEnd_ = std::move(text.LineEnd);
    trailer_ = std::move(text.Trailer);
    seen_ = {true, std::move(bytes), encoding_};
    loaded_ = true;
    const struct stat& read = target->File();
    stamp_.dev = read.st_dev;
    stamp_.ino = read.st_ino;
    stamp_.size = read.st_size;
    stamp_.mtimeNs = stampOf(read);
}

void TIniFile::CheckReadable() const
{
    Refresh();
}

void TIniFile::CheckSettingsFile() const
{
    Refresh();
    // Blank lines and comments hold no setting: without a section they are a new shop's file,
    // as an empty one is. A key line or anything else before any section is not. A key before
    // the first section belongs to no section (a header left out): no reader would see it, so
    // the file would be read as defaults and the key lost at the next rewrite.
    bool settingsLess = true;
    int firstKey = -1;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        std::string_view name, key, value;
        if (ParseHeader(line, name)) {
            if (firstKey < 0)
                return;
            // The text reaches logs and windows: a password is named by its key alone.
            std::string shown(TrimBlanks(lines_[firstKey]));
            if (ParseKey(lines_[firstKey], key, value) && IsSecretKey(key))
                shown = std::string(key) + " (a password's value is not shown)";
            throw EIniFileException("Cannot read " + fileName_ + ": Line " + std::to_string(firstKey + 1) +
                                    " holds a key before any section line: " + shown);
        }
        if (firstKey < 0 && ParseKey(line, key, value))
            firstKey = int(i);
        const std::string_view text = TrimBlanks(IsKeptLine(line) ? std::string_view(line).substr(kKeptLine.size()) : line);
        settingsLess = settingsLess && (text.empty() || text.front() == ';');
    }
    if (!settingsLess)
        throw EIniFileException("Cannot read " + fileName_ + ": It has no section line, so it is not an INI file.");
}

bool TIniFile::HoldsSecret() const
{
    for (const std::string& line : lines_) {
        std::string_view key, value;
        if (ParseKey(line, key, value) && IsSecretKey(key))
            return true;
    }
    return false;
}

void TIniFile::Save()
{
    // A file with a password in it ("zarnsvc.ini") is for the suite's group only.
    const TFileAccess access = HoldsSecret() ? TFileAccess::Secret : TFileAccess::Normal;
    // What the suite writes, any reader of the suite reads back as written, also one that
    // knows only the bytes: where the file's encoding would not give these lines back, the
    // encoding of its kind that does; where none does (a NUL in a value), nothing is written.
    auto readsBack = [this](const std::string& Bytes) {
        TFileText back;
        return DecodeFile(Bytes, nullptr, back).empty() && back.Lines == lines_ && back.Trailer == trailer_;
    };
    TTextEncoding encoding = encoding_;
    std::string bytes = EncodeLines(lines_, encoding, lineEnd_, trailer_);
    if (!readsBack(bytes)) {
        encoding = ReadableEncodingFor(encoding_);
        bytes = EncodeLines(lines_, encoding, lineEnd_, trailer_);
        if (encoding == encoding_ || !readsBack(bytes)) {
            loaded_ = false; // the next access reads the file as it still is
            throw EIniFileException("Unable to write to " + fileName_ + ": Its text would not read back as written.");
        }
    }
    if (!WriteFileAtomic(fileName_, bytes, access)) {
        loaded_ = false; // the next access reads the file as it still is
        throw EIniFileException("Unable to write to " + fileName_ + ": " + WriteErrorText(errno));
    }
    // The file changed: nothing after this reports a failure. The next access reads it again
    // (another program may write it meanwhile), in the encoding written while it is unchanged.
    encoding_ = encoding;
    seen_ = {true, std::move(bytes), encoding};
    loaded_ = false;
}

void TIniFile::Change(TEdit Edit)
{
    if (updateDepth_ > 0) {
        // Kept in memory, and kept as an edit: EndUpdate makes it again on the file as it
        // is then, so that what another program wrote meanwhile is not lost. A file that
        // cannot be read is said once, when the update ends.
        if (!updateError_.empty())
            return;
        try {
            Refresh();
        } catch (const EIniFileException& e) {
            updateError_ = e.what();
            return;
        }
        if (Apply(Edit)) {
            pending_.push_back(std::move(Edit));
            dirty_ = true;
        }
        return;
    }
    // Read, changed and written under the file's lock: two programs changing keys of one
    // file at once each keep their change.
    TFileLock lock(fileName_);
    if (lock.Refused())
        throw EIniFileException("Unable to write to " + fileName_ + ": " + lock.Error());
    loaded_ = false; // what another writer saved a moment ago counts, whatever its time stamp
    Refresh();
    if (Apply(Edit))
        Save();
}

bool TIniFile::Apply(const TEdit& Edit)
{
    const std::string_view Section = Edit.Section, Ident = Edit.Ident;
    switch (Edit.Kind) {
    case TEdit::Write: {
        const std::string& Value = Edit.Value;
        std::string line = std::string(TrimBlanks(Ident)) + "=" + Value;
        int h = FindSection(Section);
        if (h < 0) {
            lines_.push_back("[" + std::string(TrimBlanks(Section)) + "]");
            lines_.push_back(line);
            return true;
        }
        int k = FindKey(h, Ident);
        if (k >= 0) {
            // The key keeps its spelling in the file.
            std::string_view key, value;
            ParseKey(lines_[k], key, value);
            lines_[k] = std::string(key) + "=" + Value;
            return true;
        }
        // After the last non-blank line of the section, before blank lines that part it from
        // the next section.
        int pos = SectionEnd(h);
        while (pos > h + 1 && TrimBlanks(lines_[pos - 1]).empty())
            --pos;
        lines_.insert(lines_.begin() + pos, line);
        return true;
    }
    case TEdit::EraseSection: {
        // Every section of those names goes, header and lines up to the next header, in one
        // pass: erasing a section never changes where another begins or ends, so this is
        // what erasing them one by one gives.
        std::unordered_set<std::string> erased;
        for (const std::string& name : Edit.Sections)
            erased.insert(UpperCase(TrimBlanks(name)));
        bool erasing = false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            std::string_view name;
            if (ParseHeader(lines_[i], name))
                erasing = erased.count(UpperCase(name)) > 0;
            if (erasing)
                continue;
            if (kept != i)
                lines_[kept] = std::move(lines_[i]);
            ++kept;
        }
        const bool changed = kept != lines_.size();
        lines_.resize(kept);
        return changed;
    }
    case TEdit::DeleteKey: {
        int h = FindSection(Section);
        int k = h < 0 ? -1 : FindKey(h, Ident);
        if (k < 0)
            return false;
        lines_.erase(lines_.begin() + k);
        return true;
    }
    }
    return false;
}

int TIniFile::FindSection(std::string_view Section) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (ParseHeader(lines_[i], name) && SameText(name, TrimBlanks(Section)))
            return int(i);
    }
    return -1;
}

int TIniFile::SectionEnd(int Header) const
{
    size_t i = size_t(Header) + 1;
    std::string_view name;
    while (i < lines_.size() && !ParseHeader(lines_[i], name))
        ++i;
    return int(i);
}

int TIniFile::FindKey(int Header, std::string_view Ident) const
{
    int end = SectionEnd(Header);
    for (int i = Header + 1; i < end; ++i) {
        std::string_view key, value;
        if (ParseKey(lines_[i], key, value) && SameText(key, TrimBlanks(Ident)))
            return i;
    }
    return -1;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const
{
    Refresh();
    int h = FindSection(Section);
    if (h < 0)
        return std::string(Default);
    int k = FindKey(h, Ident);
    if (k < 0)
        return std::string(Default);
    std::string_view key, value;
    ParseKey(lines_[k], key, value);
    return Unquote(value);
}

bool TIniFile::TryParseInteger(std::string_view text, int& out)
{
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16) {
        // Hexadecimal fills the 32 bits: "$FFFFFFFF" is -1.
        std::int32_t bits = std::int32_t(std::uint32_t(v));
        out = neg ? -bits : bits;
        return true;
    }
    if (neg ? v > 2147483648ull : v > 2147483647ull)
        return false;
    out = neg ? int(-std::int64_t(v)) : int(v);
    return true;
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Ident, int Default) const
{
    int v;
    return TryParseInteger(ReadString(Section, Ident, ""), v) ? v : Default;
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::TryParseFloat(std::string_view text, double& out)
{
    std::string_view s = TrimBlanks(text);
    return TryStrToFloatFixed(s, out);
}

double TIniFile::ReadFloat(std::string_view Section, std::string_view Ident, double Default) const
{
    double v;
    return TryParseFloat(ReadString(Section, Ident, ""), v) ? v : Default;
}

std::string TIniFile::FloatToText(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    // Exponent as "E20" / "E-7": upper case, no plus sign, no leading zeros.
    size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+'))
            exp.erase(0, 1);
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Ident, std::string_view Value)
{
    // A line break would cut the value and slip its rest in as keys or sections of its own; a
    // NUL is no character of a text file, which would no longer read as text.
    for (std::string_view part : {Section, Ident, Value}) {
        if (part.find_first_of("\r\n") != std::string_view::npos)
            throw EIniFileException("Line break in a value for " + fileName_);
        if (part.find('\0') != std::string_view::npos)
            throw EIniFileException("NUL character in a value for " + fileName_);
    }
    Change(TEdit{TEdit::Write, std::string(Section), std::string(Ident), std::string(Value), {}});
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int Value)
{
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value)
{
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view Section, std::string_view Ident, double Value)
{
    WriteString(Section, Ident, FloatToText(Value));
}

bool TIniFile::SectionExists(std::string_view Section) const
{
    Refresh();
    return FindSection(Section) >= 0;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Ident) const
{
    Refresh();
    int h = FindSection(Section);
    return h >= 0 && FindKey(h, Ident) >= 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view Section) const
{
    Refresh();
    std::vector<std::string_view> keys;
    int h = FindSection(Section);
    if (h < 0)
        return {};
    int end = SectionEnd(h);
    for (int i = h + 1; i < end; ++i) {
        std::string_view key, value;
        if (ParseKey(lines_[i], key, value))
            keys.push_back(key);
    }
    return NamesOnce(keys);
}

std::vector<std::string> TIniFile::ReadSections() const
{
    Refresh();
    std::vector<std::string_view> names;
    for (const auto& l : lines_) {
        std::string_view name;
        if (ParseHeader(l, name))
            names.push_back(name);
    }
    return NamesOnce(names);
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view Section) const
{
    std::vector<std::string> out;
    for (const auto& key : ReadSection(Section))
        out.push_back(key + "=" + ReadString(Section, key, ""));
    return out;
}

void TIniFile::EraseSection(std::string_view Section)
{
    EraseSections({std::string(Section)});
}

void TIniFile::EraseSections(std::vector<std::string> Sections)
{
    Change(TEdit{TEdit::EraseSection, {}, {}, {}, std::move(Sections)});
}

void TIniFile::DeleteKey(std::string_view Section, std::string_view Ident)
{
    Change(TEdit{TEdit::DeleteKey, std::string(Section), std::string(Ident), {}, {}});
}

void TIniFile::BeginUpdate()
{
    ++updateDepth_;
}

void TIniFile::EndUpdate()
{
    if (updateDepth_ > 0 && --updateDepth_ == 0)
        UpdateFile();
}

void TIniFile::UpdateFile()
{
    if (!updateError_.empty()) {
        // Nothing held back reaches the file: it was never read.
        const std::string error = std::move(updateError_);
        updateError_.clear();
        pending_.clear();
        dirty_ = false;
        loaded_ = false;
        throw EIniFileException(error);
    }
    if (!dirty_)
        return;
    // The held-back edits are made again on the file as it is now, under its lock.
    std::vector<TEdit> edits = std::move(pending_);
    pending_.clear();
    dirty_ = false;
    loaded_ = false;
    TFileLock lock(fileName_);
    if (lock.Refused())
        throw EIniFileException("Unable to write to " + fileName_ + ": " + lock.Error());
    Refresh();
    bool changed = false;
    for (const TEdit& edit : edits)
        changed = Apply(edit) || changed;
    if (changed)
        Save();
}
