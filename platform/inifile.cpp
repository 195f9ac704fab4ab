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

// Blanks around names and values, a stray CR, and Ctrl-Z: the end-of-text mark an old editor or
// a DOS copy left at the end of the file, where lines appended later ("echo ... >>") begin
// with it or the line before them ends with it. Taken as part of a name, it would hide the key
// appended after it, and the run would go on with the default.
bool IsPadding(char c)
{
    return IsBlank(c) || c == '\r' || c == '\x1A';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsPadding(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsPadding(s.back()))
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

using TIniLine = TIniFile::TIniLine;

// A key whose value is a password.
bool IsSecretKey(std::string_view key)
{
    return UpperCase(key).find("PASSWORD") != std::string::npos;
}

bool IsUtf16(TTextEncoding E)
{
    return E == TTextEncoding::Utf16LE || E == TTextEncoding::Utf16BE || E == TTextEncoding::Utf16LENoMark ||
           E == TTextEncoding::Utf16BENoMark;
}

bool IsBigEndian(TTextEncoding E)
{
    return E == TTextEncoding::Utf16BE || E == TTextEncoding::Utf16BENoMark;
}

std::string_view MarkOf(TTextEncoding E)
{
    switch (E) {
    case TTextEncoding::Utf8Bom:
        return kUtf8Bom;
    case TTextEncoding::Utf16LE:
        return "\xFF\xFE";
    case TTextEncoding::Utf16BE:
        return "\xFE\xFF";
    default:
        return {};
    }
}

// Bytes read in code units: single bytes, or UTF-16 units of one byte order.
struct TUnits {
    std::string_view Bytes;
    std::size_t Width; // 1 or 2
    bool Big = false;
    std::size_t Count() const { return Bytes.size() / Width; }
    char32_t At(std::size_t k) const
    {
        if (Width == 1)
            return static_cast<unsigned char>(Bytes[k]);
        const unsigned char a = static_cast<unsigned char>(Bytes[2 * k]), b = static_cast<unsigned char>(Bytes[2 * k + 1]);
        return Big ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    }
};

struct TRawLine {
    std::size_t Begin, Size; // bytes
    std::string End; // the line end as text
};

// A text's lines as editors end them. CR LF, LF or CR alone each end a line (an old Mac editor,
// or one set to it, saves CR alone), and so does CR CR LF: a CR LF file that went once more
// through a conversion of LF to CR LF (a text-mode copy, an editor's save of such a file)
// holds it after every line, meaning one line end, not a line end and an empty line. A last
// line without a line end is kept; the empty text after a final line end is not a line.
// With EndMark, Ctrl-Z (0x1A) at the very end is the end-of-text mark DOS editors saved: no
// line; TextEnd is where it begins (in bytes), for a rewrite to put it back at the end.
struct TRawSplit {
    std::vector<TRawLine> Lines;
    std::size_t TextEnd = 0;
};

TRawSplit SplitRawLines(const TUnits& U, bool EndMark)
{
    TRawSplit split;
    const std::size_t whole = U.Count();
    const bool leftover = whole * U.Width != U.Bytes.size(); // an odd byte after UTF-16 units
    std::size_t n = whole;
    while (EndMark && !leftover && n > 0 && U.At(n - 1) == 0x1A)
        --n;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && U.At(end) != '\r' && U.At(end) != '\n')
            ++end;
        TRawLine line{start * U.Width, (end - start) * U.Width, {}};
        if (end == n) {
            split.Lines.push_back(line);
            start = n;
            break;
        }
        if (U.At(end) == '\r' && end + 2 < n && U.At(end + 1) == '\r' && U.At(end + 2) == '\n')
            line.End = "\r\r\n";
        else if (U.At(end) == '\r' && end + 1 < n && U.At(end + 1) == '\n')
            line.End = "\r\n";
        else
            line.End = std::string(1, char(U.At(end)));
        start = end + line.End.size();
        split.Lines.push_back(std::move(line));
    }
    split.TextEnd = n * U.Width;
    if (leftover) {
        // Part of the last line, broken as a character: kept with it.
        if (!split.Lines.empty() && split.Lines.back().End.empty())
            ++split.Lines.back().Size;
        else
            split.Lines.push_back({whole * U.Width, 1, {}});
        split.TextEnd = U.Bytes.size();
    }
    return split;
}

// One line of the file as the class holds it. A UTF-16 line is read as UTF-16; an 8-bit line
// as its bytes plainly are: UTF-8 where they are valid UTF-8 holding a multi-byte sequence
// (Utf8 set), else Windows-1252 bytes. U+FEFF where a line begins (a mark saved twice, two
// marked files joined) would hide a header or a key: it is no part of the text.
TIniLine MakeLine(std::string_view Raw, std::string End, bool Wide, bool Big, bool Tail, int Number, bool& Utf8)
{
    TIniLine line;
    line.Raw.assign(Raw);
    line.End = std::move(End);
    line.Kept = true;
    line.Wide = Wide;
    line.Tail = Tail;
    line.Number = Number;
    Utf8 = false;
    if (Wide) {
        const TUnits u{Raw, 2, Big};
        std::size_t k = 0;
        while (k < u.Count() && u.At(k) == 0xFEFF)
            ++k;
        line.Text = Utf16ToAnsiMarked(Raw.substr(2 * k), Big);
        return line;
    }
    while (Raw.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        Raw.remove_prefix(kUtf8Bom.size());
    Utf8 = IsUnmarkedUtf8(Raw);
    line.Text = Utf8 ? Utf8ToAnsiMarked(Raw) : std::string(Raw);
    return line;
}

// A section or key line whose name is plain ASCII, as 8-bit text.
bool HoldsAsciiSetting(std::string_view Bytes)
{
    const TRawSplit split = SplitRawLines(TUnits{Bytes, 1}, true);
    for (const TRawLine& l : split.Lines) {
        const std::string_view line = Bytes.substr(l.Begin, l.Size);
        std::string_view name, value;
        if (!ParseHeader(line, name) && !ParseKey(line, name, value))
            continue;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
            return true;
    }
    return false;
}

// Where the UTF-16 text of a body ends and 8-bit text that was added to it begins (by "echo
// ... >>", by a tool that writes 8-bit text): after the last code unit holding a NUL byte,
// which every UTF-16 line end and ASCII character holds and 8-bit text never does, when what
// follows is plainly 8-bit text: no UTF-16 (an odd number of bytes, a broken surrogate), or
// ending with an 8-bit line end, or holding an ASCII section or key line. Read as UTF-16 those
// bytes would be CJK-like characters nobody typed. The body's size when nothing follows so.
std::size_t Utf16HeadLength(std::string_view Body, bool Big)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < Body.size(); i += 2)
        if (Body[i] == '\0' || Body[i + 1] == '\0')
            last = i + 2;
    const std::string_view tail = Body.substr(last);
    if (tail.empty())
        return Body.size();
    std::string probe;
    if (!DecodeMarkedText(tail, Big ? TTextEncoding::Utf16BENoMark : TTextEncoding::Utf16LENoMark, probe))
        return last;
    const std::size_t end = tail.find_last_not_of('\x1A');
    if (end != std::string_view::npos && (tail[end] == '\r' || tail[end] == '\n'))
        return last;
    return HoldsAsciiSetting(tail) ? last : Body.size();
}

// A file's text as the class holds it: its lines, and what a rewrite keeps of the file (its
// encoding, line end and end mark).
struct TFileText {
    TTextEncoding Encoding = TTextEncoding::Ansi;
    TTextEncoding TailEncoding = TTextEncoding::Ansi;
    std::vector<TIniLine> Lines;
    std::string LineEnd; // empty: none seen (a rewrite ends lines with CR LF)
    std::string Trailer;
};

// The body (the bytes after the mark) as lines of the encoding: UTF-16 lines, and 8-bit lines
// after them where 8-bit text was added (Utf16HeadLength); 8-bit lines alone otherwise. Each
// line is read as its own bytes are. An 8-bit file without a mark holding a UTF-8 line is
// UTF-8 for the text a rewrite adds (unless Carried); so is the 8-bit text after UTF-16.
void SplitBody(std::string_view Body, TTextEncoding Encoding, bool Carried, TFileText& out)
{
    out = {};
    out.Encoding = Encoding;
    const bool wide = IsUtf16(Encoding), big = IsBigEndian(Encoding);
    const std::size_t head = wide ? Utf16HeadLength(Body, big) : Body.size();
    int number = 0, crlf = 0, lf = 0, cr = 0, crcrlf = 0;
    bool utf8Head = false, utf8Tail = false;
    auto add = [&](std::string_view Part, bool Wide, bool Tail, bool EndMark) {
        const TRawSplit split = SplitRawLines(TUnits{Part, std::size_t(Wide ? 2 : 1), big}, EndMark);
        for (const TRawLine& l : split.Lines) {
            bool utf8 = false;
            out.Lines.push_back(MakeLine(Part.substr(l.Begin, l.Size), l.End, Wide, big, Tail, ++number, utf8));
            (Tail ? utf8Tail : utf8Head) |= utf8;
            if (l.End == "\r\n")
                ++crlf;
            else if (l.End == "\n")
                ++lf;
            else if (l.End == "\r")
                ++cr;
            else if (!l.End.empty())
                ++crcrlf;
        }
        return Part.substr(split.TextEnd);
    };
    std::string_view trailer = add(Body.substr(0, head), wide, false, head == Body.size());
    if (head < Body.size())
        trailer = add(Body.substr(head), false, true, true);
    out.Trailer.assign(trailer);
    if (!Carried && Encoding == TTextEncoding::Ansi && utf8Head)
        out.Encoding = TTextEncoding::Utf8NoMark;
    out.TailEncoding = utf8Tail ? TTextEncoding::Utf8NoMark : TTextEncoding::Ansi;
    const int most = std::max({crlf, lf, cr, crcrlf});
    if (most > 0)
        out.LineEnd = crlf == most ? "\r\n" : lf == most ? "\n" : cr == most ? "\r" : "\r\r\n";
}

// How bytes without a mark read as UTF-16 in one byte order (up to 8-bit text added after).
struct TUtf16Reading {
    bool Text = false; // valid UTF-16 without a NUL character
    int Settings = 0; // section and key lines that read as the suite's text
    int Structure = 0; // section and key lines, also those holding characters Windows-1252 lacks
    bool CommentsOnly = true; // every line blank or a comment
    int Ends = 0; // line ends
    std::size_t HighNuls = 0; // code units whose high byte, in this order, is NUL
    int NulLine = 0; // the first line holding a NUL character (valid UTF-16 otherwise); 0: none
};

TUtf16Reading ReadAsUtf16(std::string_view bytes, bool BigEndian)
{
    TUtf16Reading r;
    const std::string_view head = bytes.substr(0, Utf16HeadLength(bytes, BigEndian));
    std::string text;
    if (!DecodeMarkedText(head, BigEndian ? TTextEncoding::Utf16BENoMark : TTextEncoding::Utf16LENoMark, text))
        return r;
    r.Text = text.find('\0') == std::string::npos;
    for (std::size_t i = BigEndian ? 0 : 1; i < head.size(); i += 2)
        r.HighNuls += head[i] == '\0';
    const TRawSplit split = SplitRawLines(TUnits{head, 2, BigEndian}, true);
    int number = 0;
    for (const TRawLine& l : split.Lines) {
        bool utf8 = false;
        const TIniLine line = MakeLine(head.substr(l.Begin, l.Size), l.End, true, BigEndian, false, 0, utf8);
        r.Ends += !l.End.empty();
        ++number;
        const TUnits units{head.substr(l.Begin, l.Size), 2, BigEndian};
        for (std::size_t k = 0; r.NulLine == 0 && k < units.Count(); ++k)
            if (units.At(k) == 0)
                r.NulLine = number;
        std::string_view name, key, value;
        if (ParseHeader(line.Text, name) || ParseKey(line.Text, key, value)) {
            ++r.Structure;
            r.Settings += line.Text.find('\0') == std::string::npos ? 1 : 0;
            r.CommentsOnly = false;
            continue;
        }
        const std::string_view t = TrimBlanks(line.Text);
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
    const TUtf16Reading le = ReadAsUtf16(bytes, false), be = ReadAsUtf16(bytes, true);
    auto reads = [](const TUtf16Reading& r) { return r.Text && (r.Structure > 0 || (r.CommentsOnly && r.Ends > 0)); };
    auto rank = [](const TUtf16Reading& r) { return std::tuple(r.Settings, r.Structure, r.Ends, r.HighNuls); };
    if (!reads(le) && !reads(be))
        return TTextEncoding::Ansi;
    if (reads(be) && (!reads(le) || rank(be) > rank(le)))
        return TTextEncoding::Utf16BENoMark;
    return TTextEncoding::Utf16LENoMark;
}

// The file's bytes as lines. The encoding is the one Carried gives (that in which this object
// last read or wrote these very bytes), else the file's own: its byte-order mark; without one,
// UTF-16 where it holds NUL (UnmarkedUtf16Of), else 8-bit lines. Why the bytes cannot be read,
// naming the line (empty when they can).
std::string DecodeFile(std::string_view bytes, const TTextEncoding* Carried, TFileText& out)
{
    TTextEncoding encoding = Carried ? *Carried : EncodingOf(bytes);
    if (!Carried && encoding == TTextEncoding::Ansi && bytes.find('\0') != std::string_view::npos) {
        encoding = UnmarkedUtf16Of(bytes);
        if (encoding == TTextEncoding::Ansi) {
            // UTF-16 without a mark but for NUL characters (a save cut short, padded with
            // NULs): the line named is where they are as the file's editor shows it.
            const TUtf16Reading le = ReadAsUtf16(bytes, false), be = ReadAsUtf16(bytes, true);
            const TUtf16Reading& utf16 = be.Structure > le.Structure ? be : le;
            if (utf16.NulLine > 0 && utf16.Structure > 0)
                return "Line " + std::to_string(utf16.NulLine) +
                       " holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text.";
            const TRawSplit split = SplitRawLines(TUnits{bytes, 1}, true);
            std::size_t n = 0;
            while (n < split.Lines.size() &&
                   bytes.substr(split.Lines[n].Begin, split.Lines[n].Size).find('\0') == std::string_view::npos)
                ++n;
            return "Line " + std::to_string(n + 1) +
                   " holds a NUL byte, so the file is neither Windows-1252 text nor UTF-16 text.";
        }
    }
    SplitBody(bytes.substr(MarkOf(encoding).size()), encoding, Carried != nullptr, out);
    // The mark of the other byte order where a line begins: a UTF-16 file of that order joined
    // on. Read in this order its lines are one line of CJK-like characters, whose sections and
    // keys no reader would see: the run would go on with defaults. It is named instead.
    for (const TIniLine& line : out.Lines) {
        if (!line.Wide)
            continue;
        const TUnits u{line.Raw, 2, IsBigEndian(out.Encoding)};
        std::size_t k = 0;
        while (k < u.Count() && u.At(k) == 0xFEFF)
            ++k;
        if (k < u.Count() && u.At(k) == 0xFFFE)
            return "Line " + std::to_string(line.Number) +
                   " begins with the byte-order mark of UTF-16 in the other byte order, so the file is not text of "
                   "one encoding.";
    }
    return {};
}

// A line's text as the bytes of its place: UTF-16 of the file's order, or 8-bit text, UTF-8
// where the file's (or the added 8-bit text's) new text is UTF-8, else Windows-1252 bytes,
// unless those would read as UTF-8 (the letters Ã© are the bytes C3 A9): then UTF-8.
std::string EncodeText(std::string_view Text, bool Wide, bool Big, TTextEncoding Encoding8)
{
    if (Wide)
        return EncodeMarkedText(AnsiToUtf8(Text), Big ? TTextEncoding::Utf16BENoMark : TTextEncoding::Utf16LENoMark);
    if (Encoding8 == TTextEncoding::Ansi && !IsUnmarkedUtf8(Text))
        return std::string(Text);
    return AnsiToUtf8(Text);
}

// The lines as a file: each line not changed as the bytes it was read from, each changed or
// new one in the encoding of its place, every line ended (a new one, or one that another now
// follows, with the file's most common line end); the mark first, the end mark last.
std::string EncodeLines(const std::vector<TIniLine>& lines, TTextEncoding encoding, TTextEncoding tailEncoding,
                        const std::string& lineEnd, const std::string& trailer)
{
    const std::string eol = lineEnd.empty() ? std::string("\r\n") : lineEnd;
    const bool big = IsBigEndian(encoding);
    std::string out(MarkOf(encoding));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TIniLine& line = lines[i];
        const bool wide = line.Kept ? line.Wide : IsUtf16(encoding) && !line.Tail;
        std::string end = line.End.empty() && (i + 1 < lines.size() || !line.Kept) ? eol : line.End;
        out += line.Kept ? line.Raw : EncodeText(line.Text, wide, big, line.Tail ? tailEncoding : encoding);
        out += EncodeText(end, wide, big, TTextEncoding::Ansi);
    }
    out += trailer;
    return out;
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
        tailEncoding_ = TTextEncoding::Ansi;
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
    tailEncoding_ = text.TailEncoding;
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
    int firstKey = -1, firstText = -1;
    // The text reaches logs and windows: what Windows-1252 cannot hold shows as '?'.
    auto shown = [](std::string_view Text) {
        std::string out(TrimBlanks(Text));
        std::replace(out.begin(), out.end(), '\0', '?');
        return out;
    };
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i].Text;
        std::string_view name, key, value;
        if (ParseHeader(line, name)) {
            if (firstKey < 0)
                return;
            // A password is named by its key alone.
            std::string what = shown(lines_[firstKey].Text);
            if (ParseKey(lines_[firstKey].Text, key, value) && IsSecretKey(key))
                what = shown(key) + " (a password's value is not shown)";
            throw EIniFileException("Cannot read " + fileName_ + ": Line " + std::to_string(lines_[firstKey].Number) +
                                    " holds a key before any section line: " + what);
        }
        if (firstKey < 0 && ParseKey(line, key, value))
            firstKey = int(i);
        const std::string_view text = TrimBlanks(line);
        if (firstText < 0 && !text.empty() && text.front() != ';')
            firstText = int(i);
    }
    if (firstText >= 0)
        throw EIniFileException("Cannot read " + fileName_ + ": Line " + std::to_string(lines_[firstText].Number) +
                                " is no comment, and the file has no section line, so it is not an INI file.");
}

bool TIniFile::HoldsSecret() const
{
    for (const TIniLine& line : lines_) {
        std::string_view key, value;
        if (ParseKey(line.Text, key, value) && IsSecretKey(key))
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
        if (!DecodeFile(Bytes, nullptr, back).empty() || back.Lines.size() != lines_.size() || back.Trailer != trailer_)
            return false;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (back.Lines[i].Text != lines_[i].Text)
                return false;
        return true;
    };
    TTextEncoding encoding = encoding_;
    std::string bytes = EncodeLines(lines_, encoding, tailEncoding_, lineEnd_, trailer_);
    if (!readsBack(bytes)) {
        // UTF-16 that no longer reads as such without its mark (its last sections erased)
        // gets it.
        encoding = encoding_ == TTextEncoding::Utf16LENoMark   ? TTextEncoding::Utf16LE
                   : encoding_ == TTextEncoding::Utf16BENoMark ? TTextEncoding::Utf16BE
                                                               : encoding_;
        bytes = EncodeLines(lines_, encoding, tailEncoding_, lineEnd_, trailer_);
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
        // A new line goes where the line before it is: among the 8-bit lines after UTF-16 text
        // when it follows one of them, so that they stay after it.
        auto newLine = [this](std::string Text, int Pos) {
            TIniLine line;
            line.Text = std::move(Text);
            line.Tail = Pos > 0 && lines_[Pos - 1].Tail;
            return line;
        };
        std::string line = std::string(TrimBlanks(Ident)) + "=" + Value;
        int h = FindSection(Section);
        if (h < 0) {
            lines_.push_back(newLine("[" + std::string(TrimBlanks(Section)) + "]", int(lines_.size())));
            lines_.push_back(newLine(line, int(lines_.size())));
            return true;
        }
        int k = FindKey(h, Ident);
        if (k >= 0) {
            // The key keeps its spelling in the file; a line that says what it said already
            // keeps its bytes.
            std::string_view key, value;
            ParseKey(lines_[k].Text, key, value);
            if (value == Value)
                return false;
            lines_[k].Text = std::string(key) + "=" + Value;
            lines_[k].Kept = false;
            return true;
        }
        // After the last non-blank line of the section, before blank lines that part it from
        // the next section.
        int pos = SectionEnd(h);
        while (pos > h + 1 && TrimBlanks(lines_[pos - 1].Text).empty())
            --pos;
        lines_.insert(lines_.begin() + pos, newLine(line, pos));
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
            if (ParseHeader(lines_[i].Text, name))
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
        if (ParseHeader(lines_[i].Text, name) && SameText(name, TrimBlanks(Section)))
            return int(i);
    }
    return -1;
}

int TIniFile::SectionEnd(int Header) const
{
    size_t i = size_t(Header) + 1;
    std::string_view name;
    while (i < lines_.size() && !ParseHeader(lines_[i].Text, name))
        ++i;
    return int(i);
}

int TIniFile::FindKey(int Header, std::string_view Ident) const
{
    int end = SectionEnd(Header);
    for (int i = Header + 1; i < end; ++i) {
        std::string_view key, value;
        if (ParseKey(lines_[i].Text, key, value) && SameText(key, TrimBlanks(Ident)))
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
    ParseKey(lines_[k].Text, key, value);
    // A value holding what Windows-1252 cannot hold is never read as another text: its line
    // is named. Nothing else of the file needs it to be readable.
    if (value.find('\0') != std::string_view::npos)
        throw EIniFileException("Cannot read " + fileName_ + ": Line " + std::to_string(lines_[k].Number) +
                                " holds a character that Windows-1252 cannot hold.");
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
        if (ParseKey(lines_[i].Text, key, value))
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
        if (ParseHeader(l.Text, name))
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
