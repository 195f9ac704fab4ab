// The day file: header writing and reading, line classes, data-line parsing, whole-file
// reading with the events, and the rewrite with a fresh header and signature.
#include "zivcfg.h"

#include "Comserv.h"
#include "cipher.h"
#include "clock.h"
#include "debuglog.h"
#include "filelock.h"
#include "formatsettings.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Control characters would break a header line in two or shift its fields.
std::string DropControls(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            r += c;
    return r;
}

// Calls f(line) for each line of text; a line ends at LF, with an optional CR before it.
template <typename F>
void ForEachLine(std::string_view text, F&& f)
{
    size_t start = 0;
    while (start < text.size()) {
        const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
        size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        size_t end = lf;
        if (hit && end > start && text[end - 1] == '\r')
            --end;
        if (!f(text.substr(start, end - start)))
            return;
        start = lf + 1;
    }
}

// One or two digits at pos: the two-character text first, then one character.
bool ReadSmallNumber(std::string_view line, size_t& pos, int& out)
{
    if (pos >= line.size())
        return false;
    std::string_view two = line.substr(pos, 2);
    if (TryStrToIntStrict(two, out)) {
        pos += two.size();
        return true;
    }
    if (two.size() == 2 && TryStrToIntStrict(two.substr(0, 1), out)) {
        pos += 1;
        return true;
    }
    return false;
}

// A count field: the field without surrounding blanks read as a whole decimal number; -1
// when it does not read (or is negative, which counts the same: nothing).
std::int32_t CountFieldValue(const char* b, const char* e)
{
    while (b < e && static_cast<unsigned char>(*b) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) <= ' ')
        --e;
    if (b < e && *b == '+')
        ++b;
    if (b == e)
        return -1;
    std::uint64_t v = 0;
    for (; b < e; ++b) {
        const unsigned d = static_cast<unsigned char>(*b) - static_cast<unsigned>('0');
        if (d > 9)
            return -1;
        v = v * 10 + d;
        if (v > 0x7FFFFFFF)
            return -1;
    }
    return static_cast<std::int32_t>(v);
}

constexpr std::uint64_t SwarOnes = 0x0101010101010101ULL;
constexpr std::uint64_t SwarLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t SwarHigh = 0x8080808080808080ULL;

// High bit set in exactly the bytes of x that are zero.
inline std::uint64_t SwarZeroBytes(std::uint64_t x)
{
    return ~(((x & SwarLow7) + SwarLow7) | x | SwarLow7);
}

// A count field b..e (without its TAB). The usual form, blanks then one to eight digits, is
// read as the eight bytes that end with the field, without a branch per character; any
// other form, or a field too near the start of the line for that read, takes
// CountFieldValue.
inline std::int32_t CountField(const char* lineBegin, const char* b, const char* e)
{
    const std::ptrdiff_t k = e - b;
    if (k >= 1 && k <= 8 && e - lineBegin >= 8) {
        std::uint64_t w;
        std::memcpy(&w, e - 8, 8);
        // The field is the top k bytes; the bytes below it belong to earlier fields.
        const std::uint64_t below = (~0ULL >> 1) >> (8 * k - 1);
        const std::uint64_t fieldHigh = SwarHigh & ~below;
        const std::uint64_t t = w ^ (SwarOnes * '0');
        // High bit set where the byte is not a digit (t >= 10, or above 127).
        const std::uint64_t notDigit = (((t & SwarLow7) + SwarOnes * (128 - 10)) | t) & fieldHigh;
        const std::uint64_t blank = SwarZeroBytes(w ^ (SwarOnes * ' ')) & fieldHigh;
        // Every byte that is no digit is a blank, and the blanks lead: with the bytes below
        // they make one run from the bottom that stops before the last byte.
        const std::uint64_t lead = ((notDigit >> 7) * 0xFF) | below;
        if (notDigit == blank && (lead & (lead + 1)) == 0 && (lead >> 56) == 0) {
            // Digits in place (the first the most significant), everything else zero.
            std::uint64_t v = t & ~lead;
            v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
            v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
            v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
            return static_cast<std::int32_t>(v);
        }
    }
    // A field is cut at 255 characters.
    return CountFieldValue(b, k > 255 ? b + 255 : e);
}

// Set bits of a mask (without a library call where the popcnt instruction is not assumed).
inline std::size_t BitCount64(std::uint64_t m)
{
    m = m - ((m >> 1) & 0x5555555555555555ULL);
    m = (m & 0x3333333333333333ULL) + ((m >> 2) & 0x3333333333333333ULL);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((m * 0x0101010101010101ULL) >> 56);
}

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at p equals c.
inline unsigned ByteMask16(const char* p, char c)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))));
}
#endif

// Positions of the TABs of a line: the first Max are stored, all are counted. Pos has room
// for Max + 64 entries: the first sixteen positions of a 64-byte block are stored without
// asking how many TABs it has, which spares a mispredicted branch per block.
std::size_t FindTabs(std::string_view s, std::size_t* pos, std::size_t max)
{
    std::size_t n = 0, i = 0;
#if defined(__SSE2__)
    const auto store = [&](std::size_t at, std::uint64_t m) {
        const std::size_t found = BitCount64(m);
        if (n < max) {
            for (int k = 0; k < 16; ++k) {
                pos[n + k] = at + static_cast<std::size_t>(std::countr_zero(m));
                m &= m - 1;
            }
            for (std::size_t k = n + 16; m; ++k) {
                pos[k] = at + static_cast<std::size_t>(std::countr_zero(m));
                m &= m - 1;
            }
        }
        n += found;
    };
    const char* const p = s.data();
    for (; i + 64 <= s.size(); i += 64)
        store(i, ByteMask16(p + i, '\t') | static_cast<std::uint64_t>(ByteMask16(p + i + 16, '\t')) << 16 |
                     static_cast<std::uint64_t>(ByteMask16(p + i + 32, '\t')) << 32 |
                     static_cast<std::uint64_t>(ByteMask16(p + i + 48, '\t')) << 48);
    for (; i + 16 <= s.size(); i += 16)
        store(i, ByteMask16(p + i, '\t'));
    // The rest as the last 16 bytes of the line, without the bytes already seen.
    if (i < s.size() && s.size() >= 16) {
        const std::size_t at = s.size() - 16;
        store(at, ByteMask16(p + at, '\t') & (0xFFFFu << (i - at)));
        i = s.size();
    }
#endif
    for (; i < s.size(); ++i)
        if (s[i] == '\t') {
            if (n < max)
                pos[n] = i;
            ++n;
        }
    return n;
}

// True when every value field from p (just after a TAB) to end is blanks followed by
// digits: only digits, blanks and TABs, no blank after a digit, a digit before every TAB
// and at the end. Such fields read with PlainCountField.
bool PlainValueFields(const char* p, const char* end)
{
    const std::size_t size = static_cast<std::size_t>(end - p);
    std::size_t i = 0;
    unsigned prevDigit = 0; // the byte before p is a TAB
#if defined(__SSE2__)
    const auto bad = [&](const char* q, unsigned checked) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
        const unsigned digit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
        const unsigned blank = ByteMask16(q, ' ');
        const unsigned tab = ByteMask16(q, '\t');
        const unsigned afterDigit = (digit << 1) | prevDigit; // bit j: byte j-1 is a digit
        prevDigit = (digit >> 15) & 1;
        return (((digit | blank | tab) ^ 0xFFFFu) | (blank & afterDigit) | (tab & ~afterDigit)) & checked;
    };
    for (; i + 16 <= size; i += 16)
        if (bad(p + i, 0xFFFFu))
            return false;
    if (i < size && size >= 16) {
        // The last 16 bytes; the bytes before them are known there, so the carried bit is
        // not needed.
        const std::size_t at = size - 16;
        if (bad(p + at, 0xFFFFu << (i - at)))
            return false;
        i = size;
    }
#endif
    for (; i < size; ++i) {
        const char ch = p[i];
        if (ch >= '0' && ch <= '9') {
            prevDigit = 1;
        } else if ((ch != ' ' && ch != '\t') || (ch == ' ' && prevDigit) || (ch == '\t' && !prevDigit)) {
            return false;
        } else {
            prevDigit = 0;
        }
    }
    return size > 0 && prevDigit;
}

// A count field of one to eight characters that PlainValueFields accepted, ending at e with
// at least eight bytes of the line before e: blanks read as zeros (their low four bits are
// 0), the bytes before the field are masked off.
inline std::int32_t PlainCountField(const char* e, std::ptrdiff_t k)
{
    static constexpr std::uint64_t Keep[9] = {
        0,
        0xFF00000000000000ULL, 0xFFFF000000000000ULL, 0xFFFFFF0000000000ULL, 0xFFFFFFFF00000000ULL,
        0xFFFFFFFFFF000000ULL, 0xFFFFFFFFFFFF0000ULL, 0xFFFFFFFFFFFFFF00ULL, 0xFFFFFFFFFFFFFFFFULL,
    };
    std::uint64_t v;
    std::memcpy(&v, e - 8, 8);
    v &= Keep[k] & 0x0F0F0F0F0F0F0F0FULL;
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
    return static_cast<std::int32_t>(v);
}

// A short number field of a date or time: plain digits read directly, anything else (a
// sign, a blank) by the strict reader.
inline bool ReadDateNumber(std::string_view text, int& out)
{
    int v = 0;
    for (char ch : text) {
        const unsigned d = static_cast<unsigned char>(ch) - static_cast<unsigned>('0');
        if (d > 9)
            return TryStrToIntStrict(text, out);
        v = v * 10 + static_cast<int>(d);
    }
    if (text.empty())
        return false;
    out = v;
    return true;
}

std::int32_t AddWrap(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

char KindLetter(int cntType, bool exits)
{
    static const char letters[3][2] = {{'E', 'X'}, {'A', 'B'}, {'C', 'D'}};
    if (cntType < 0 || cntType > 2)
        cntType = 0;
    return letters[cntType][exits ? 1 : 0];
}

// Whole file; false when it does not exist; throws when it exists but cannot be read.
bool ReadExistingFile(const std::string& fileName, std::string& bytes)
{
    if (ReadFileBytes(fileName, bytes))
        return true;
    if (errno == ENOENT)
        return false;
    throw EZivDayFileError("Cannot read " + fileName + ": " + SysErrorText(SetLastErrorFromErrno(errno)));
}

} // namespace

std::string DayFileSignature(const std::vector<std::string>& DataLines)
{
    if (DataLines.empty())
        return {};
    std::string bytes;
    size_t total = 0;
    for (const auto& l : DataLines)
        total += l.size() + 2;
    bytes.reserve(total);
    for (const auto& l : DataLines) {
        bytes += l;
        bytes += "\r\n";
    }
    return Sha1HexUpper(bytes);
}

std::string FormatDataLine(std::string_view ShopCode, TDateTime Date, int Hour, int Minute,
                           std::span<const std::int32_t> Counts)
{
    int y, m, d;
    DecodeDate(Date, y, m, d);
    std::string s;
    s.reserve(ShopCode.size() + 20 + Counts.size() * 8);
    s += ShopCode;
    fmt::format_to(std::back_inserter(s), "\t{:02d}/{:02d}/{:04d}\t{:02d}:{:02d}", d, m, y, Hour, Minute);
    for (std::int32_t c : Counts) {
        s += "\t ";
        s += fmt::format_int(c).c_str();
    }
    return s;
}

// ---- File names ----

bool TZivConfig::IsSafeShopCode(std::string_view ShopCode)
{
    if (ShopCode.find("..") != std::string_view::npos)
        return false;
    for (char c : ShopCode) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::string TZivConfig::DayFileName(TDateTime Day, std::string_view ShopCode) const
{
    std::string name = FormatDateTime("yymmdd", Day, FixedFormatSettings());
    if (!(Mode & ZivModeShopCodeExt))
        return name + ".ziv";
    if (!IsSafeShopCode(ShopCode))
        throw EZivConfigError("Shop code not allowed in a file name: \"" + DropControls(ShopCode) + "\"");
    // The extension is part of a file name Windows must hold, as a folder's name is.
    const std::size_t refused = ShopCode.find_first_of("\"<>|?*:");
    if (refused != std::string_view::npos)
        throw EZivConfigError("Shop code not allowed in a file name: \"" + std::string(ShopCode) +
                              "\": a file name may not hold the character '" + ShopCode[refused] + "'.");
    return name + "." + std::string(ShopCode);
}

// ---- Header writing ----

void TZivConfig::WriteHeader(std::vector<std::string>& List) const
{
    List.clear();
    List.push_back("#T" + DeviceType_);
    if (!ShopName_.empty())
        List.push_back("# Shop name: " + DropControls(ShopName_));
    List.push_back(std::string("#M ") + SZivLastUpdatedAt +
                   FormatDateTime("dd/mm/yyyy hh:nn", Now(), UserFormatSettings()));

    int lastDoor;
    if (DeviceType_ == "VM4") {
        lastDoor = 4;
        for (int i = 0; i < ZivMaxDoors; ++i)
            if (Doors_[i].Enabled)
                lastDoor = std::max(lastDoor, i + 1);
    } else if (DeviceType_ == "KXR") {
        lastDoor = 32;
    } else if (DeviceType_ == "ZIV08") {
        lastDoor = 8;
    } else {
        lastDoor = 4;
    }
    for (int n = 1; n <= lastDoor; ++n) {
        const TZivDoor& d = Doors_[n - 1];
        char kind = (d.Kind == 'D' || d.Kind == 'C' || d.Kind == 'P') ? d.Kind : 'D';
        List.push_back(fmt::format("#D{}{}{}", n, kind, DropControls(d.Name)));
    }

    const bool fromColumns = DeviceType_ == "VM4" || DeviceType_ == "KXR" || DeviceType_ == "ZIV08";
    int lastColumn = 0;
    if (DeviceType_ == "VM4") {
        lastColumn = 8;
        for (int i = 0; i < ZivMaxColumns; ++i)
            if (Columns_[i].Import)
                lastColumn = std::max(lastColumn, i + 1);
    } else if (DeviceType_ == "KXR") {
        lastColumn = 64;
    } else if (DeviceType_ == "ZIV08" || DeviceType_ == "ZIV01") {
        lastColumn = 8;
    }
    for (int n = 1; n <= lastColumn; ++n) {
        const TZivColumn& c = Columns_[n - 1];
        char import, kind;
        int door;
        if (fromColumns) {
            import = c.Import ? 'Y' : 'I';
            kind = KindLetter(c.CntType, c.Exits);
            door = c.DoorRef;
        } else {
            door = ((n - 1) % 4) + 1;
            const TZivDoor& d = Doors_[door - 1];
            if (n <= 4) {
                import = d.Enabled ? 'Y' : 'I';
                kind = KindLetter(c.CntType, false);
            } else {
                import = d.Enabled && d.Exits ? 'Y' : 'I';
                kind = KindLetter(c.CntType, true);
            }
        }
        std::string line = fmt::format("#C{}{}{}{}", n, import, kind, door);
        std::string id = DropControls(c.ColId);
        if (!id.empty())
            line += " " + id;
        List.push_back(std::move(line));
    }

    std::string r = "#R";
    for (int i = 0; i < 16; ++i)
        r += (Mode & (1u << (12 + i))) ? '2' : '1';
    List.push_back(r);
    List.push_back(fmt::format("#K{:5.3f}", Coefficient));
    List.push_back(fmt::format("#F{}", StaffPassages));
    List.push_back("#S" + StoredSignature);
}

std::string TZivConfig::GetHeaderText() const
{
    std::vector<std::string> lines;
    WriteHeader(lines);
    return JoinLinesCRLF(lines);
}

// ---- Line classes ----

bool TZivConfig::IsHeaderLine(std::string_view Line)
{
    return Line.size() > 1 && Line[0] == '#';
}

bool TZivConfig::IsDataLine(std::string_view Line)
{
    return Line.size() > 1 && Line[0] != '#' && Line.find("Magasin") == std::string_view::npos &&
           Line.find("CNL") == std::string_view::npos;
}

// ---- Header reading ----

bool TZivConfig::ParseDoorLine(std::string_view Line)
{
    if (Line.size() <= 3)
        return false;
    size_t pos = 2;
    int n;
    if (!ReadSmallNumber(Line, pos, n) || n < 1 || n > ZivMaxDoors)
        return false;
    TZivDoor& d = Doors_[n - 1];
    d.Kind = pos < Line.size() ? Line[pos] : 'D';
    std::string_view rest = pos + 1 < Line.size() ? Line.substr(pos + 1) : std::string_view{};
    d.Name = std::string(TrimView(rest).substr(0, 32));
    ValidateDoor(d);
    HasDoorLines = true;
    return true;
}

bool TZivConfig::ParseColumnLine(std::string_view Line)
{
    if (Line.size() <= 5)
        return false;
    size_t pos = 2;
    int n;
    if (!ReadSmallNumber(Line, pos, n) || n < 1 || n > ZivMaxColumns)
        return false;
    if (pos + 2 > Line.size())
        return false;
    const char importChar = Line[pos++];
    const char kindChar = Line[pos++];
    int door;
    if (!ReadSmallNumber(Line, pos, door) || door < 1 || door > ZivMaxDoors)
        return false;
    ++pos; // the blank before the identifier
    TZivColumn& c = Columns_[n - 1];
    c.Import = importChar != 'I';
    switch (kindChar) {
    case 'A': c.CntType = 1; c.Exits = false; break;
    case 'B': c.CntType = 1; c.Exits = true; break;
    case 'C': c.CntType = 2; c.Exits = false; break;
    case 'D': c.CntType = 2; c.Exits = true; break;
    case 'X': c.CntType = 0; c.Exits = true; break;
    default: c.CntType = 0; c.Exits = false; break;
    }
    if (DeviceType_ == "ZIV01" && n > 4)
        c.Exits = true;
    c.DoorRef = door;
    c.ColId = pos < Line.size() ? std::string(Line.substr(pos, 64)) : std::string();
    return true;
}

void TZivConfig::HandleHeaderLineImpl(std::string_view Line)
{
    if (Line.size() < 2)
        return;
    const std::string_view rest = Line.substr(2);
    switch (Line[1]) {
    case ' ': {
        size_t colon = Line.find(':');
        if (colon != std::string_view::npos)
            ShopName_ = std::string(TrimView(Line.substr(colon + 1)).substr(0, 32));
        break;
    }
    case 'T':
        StoreDeviceType(TrimView(rest));
        ResetColumns();
        break;
    case 'D':
        ParseDoorLine(Line);
        break;
    case 'C':
        ParseColumnLine(Line);
        break;
    case 'R':
        Mode &= ~(0xFFFFu << 12);
        for (size_t i = 0; i < 16 && i < rest.size(); ++i)
            if (rest[i] == '2')
                Mode |= 1u << (12 + i);
        break;
    case 'K': {
        double v;
        if (TryStrToFloatFixed(TrimView(rest), v))
            Coefficient = v;
        break;
    }
    case 'F':
        StaffPassages = StrToIntDef(TrimView(rest), 0);
        break;
    case 'S':
        StoredSignature = std::string(rest);
        break;
    default:
        break;
    }
}

void TZivConfig::HandleHeaderLine(std::string_view Line)
{
    HandleHeaderLineImpl(Line);
}

void TZivConfig::FinishHeader()
{
    DoorsFromColumns();
    MergeDoorsByName();
    if (OnDoorFound) {
        for (int i = 0; i < ZivMaxDoors; ++i) {
            TZivDoor& d = Doors_[i];
            if (!d.Enabled)
                continue;
            std::uint16_t id = static_cast<std::uint16_t>(i + 1);
            OnDoorFound(*this, d.Name, d.Kind, id);
            d.Id = id;
        }
    }
    if (OnHeaderDone)
        OnHeaderDone(*this);
}

void TZivConfig::ReadHeader(std::string_view Text)
{
    SetDefaults();
    ForEachLine(Text, [this](std::string_view line) {
        if (!IsHeaderLine(line))
            return true;
        try {
            HandleHeaderLineImpl(line);
        } catch (const std::exception&) {
            // One bad header line does not stop the header.
        }
        if (OnHeaderLine)
            OnHeaderLine(*this, std::string(line));
        return true;
    });
    FinishHeader();
}

// ---- Data lines ----

bool TZivConfig::ParseDataLine(std::string_view Line, TDateTime ContextDate)
{
    return ParseDataLineAt(Line, ContextDate, Date());
}

bool TZivConfig::ParseDataLineAt(std::string_view Line, TDateTime ContextDate, TDateTime Today)
{
    CurrentLine.assign(Line.data(), Line.size());
    DataLineRefusal = nullptr;
    if (Line.empty() || Line[0] == '#')
        return false;

    TZivDataLine& L = Line_;
    L.ShopCode.clear();
    L.Date = 0;
    L.Time.clear();
    std::memset(L.Doors.data(), 0, sizeof L.Doors);
    std::memset(L.Values.data(), 0, sizeof L.Values);
    L.TotalD = L.TotalC = L.TotalP = 0;

    // Shop code, date, time and at most 64 values: 66 TABs are all that can be used.
    std::size_t tabPos[ZivMaxColumns + 2 + 64];
    const auto tabs = static_cast<std::int64_t>(FindTabs(Line, tabPos, ZivMaxColumns + 2));
    L.ValueCount = static_cast<std::int32_t>(tabs - 2);
    if (L.ValueCount > ZivMaxColumns) {
        DataLineRefusal = "more values than a day file holds";
        return false;
    }

    // Field i of the line from the TABs found above; empty when the line has fewer fields.
    const auto field = [&](std::int64_t i) {
        if (i > tabs)
            return std::string_view{};
        const std::size_t b = i == 0 ? 0 : tabPos[i - 1] + 1;
        const std::size_t e = i < tabs ? tabPos[i] : Line.size();
        // A field holds at most 255 characters.
        return Line.substr(b, std::min<std::size_t>(e - b, 255));
    };
    L.ShopCode.assign(TrimView(field(0)).substr(0, 5));

    // Date: "dd/mm/yyyy", "dd/mm/yy" or "dd/mm" (year from the context date).
    const std::string_view dateText = TrimView(field(1));
    const TDateTime base = ContextDate > 0 ? ContextDate : Today;
    int day, month, year;
    DataLineRefusal = "no date that can be read";
    if (!ReadDateNumber(dateText.substr(0, 2), day) ||
        dateText.size() < 4 || !ReadDateNumber(dateText.substr(3, 2), month))
        return false;
    if (dateText.size() == 10) {
        if (!ReadDateNumber(dateText.substr(6, 4), year))
            return false;
    } else if (dateText.size() == 8) {
        if (!ReadDateNumber(dateText.substr(6, 2), year))
            return false;
        year += year > 90 ? 1900 : 2000;
    } else {
        int by, bm, bd;
        DecodeDate(base, by, bm, bd);
        year = month > bm ? by - 1 : by;
    }
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date))
        return false;
    if (date > Today + 1) {
        DataLineRefusal = "dated after tomorrow";
        return false;
    }
    L.Date = date;
    DataLineRefusal = "no time of day that can be read";

    const std::string_view timeText = TrimView(field(2));
    int hour, minute;
    if (!ReadDateNumber(timeText.substr(0, 2), hour) || timeText.size() < 4 ||
        !ReadDateNumber(timeText.substr(3, 2), minute) || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return false;
    DataLineRefusal = nullptr;
    char tbuf[8];
    tbuf[0] = static_cast<char>('0' + hour / 10);
    tbuf[1] = static_cast<char>('0' + hour % 10);
    tbuf[2] = ':';
    tbuf[3] = static_cast<char>('0' + minute / 10);
    tbuf[4] = static_cast<char>('0' + minute % 10);
    L.Time.assign(tbuf, 5);

    // The value fields are the bulk of a day file: each is read in place between the TABs
    // found above, so one field's reading does not wait for the previous one's.
    // A line whose value fields are all blanks and digits (as writers write them) is read
    // without checking each field again.
    const char* const text = Line.data();
    tabPos[tabs] = Line.size(); // the last field ends with the line
    const int valueCount = L.ValueCount;
    const bool plain = valueCount > 0 && tabPos[2] >= 6 && PlainValueFields(text + tabPos[2] + 1, text + Line.size());
    for (int n = 1; n <= valueCount; ++n) {
        const TZivColumn& c = Columns_[n - 1];
        if (!c.Import)
            continue;
        const char* const b = text + tabPos[n + 1] + 1;
        const char* const e = text + tabPos[n + 2];
        const std::int32_t v = plain && e - b <= 8 ? PlainCountField(e, e - b)
                                                   : std::max<std::int32_t>(CountField(text, b, e), 0);
        L.Values[n - 1] = v;
        // A column brought in out of range counts nowhere rather than outside the table.
        if (c.DoorRef < 1 || c.DoorRef > ZivMaxDoors || c.CntType < 0 || c.CntType > 2)
            continue;
        auto& counter = L.Doors[c.DoorRef - 1][DoorCounterIndex(c.CntType, c.Exits)];
        counter = AddWrap(counter, v);
    }

    // Totals kept in registers: each door's entries are masked into its kind's sum.
    std::uint32_t totalD = 0, totalC = 0, totalP = 0;
    for (int i = 0; i < ZivMaxDoors; ++i) {
        const TZivDoor& d = Doors_[i];
        const std::uint32_t entries = d.Enabled ? static_cast<std::uint32_t>(L.Doors[i][0]) : 0;
        totalD += d.Kind == 'D' ? entries : 0;
        totalC += d.Kind == 'C' ? entries : 0;
        totalP += d.Kind == 'P' ? entries : 0;
    }
    L.TotalD = static_cast<std::int32_t>(totalD);
    L.TotalC = static_cast<std::int32_t>(totalC);
    L.TotalP = static_cast<std::int32_t>(totalP);
    return true;
}

// ---- Whole files ----

void TZivConfig::ParseDayFile(const std::string& FileName, bool HeaderAlreadyRead)
{
    StoredSignature.clear();
    ComputedSignature.clear();
    HasDoorLines = false;
    std::string bytes;
    if (!ReadExistingFile(FileName, bytes))
        return;

    FileDate = DateFromFileName(FileName);
    const std::uint64_t total = (bytes.size() / 128 + 1) * 128;
    if (!HeaderAlreadyRead)
        ReadHeader(bytes);

    const TDateTime today = Date();
    std::string signed_;
    signed_.reserve(bytes.size());
    std::uint64_t byteCount = 0;
    int lineNo = 0;
    int lastPercent = -1;
    bool cont = true;
    ForEachLine(bytes, [&](std::string_view line) {
        byteCount += line.size() + 2;
        ++lineNo;
        if (IsDataLine(line)) {
            signed_.append(line);
            signed_ += "\r\n";
            if (ParseDataLineAt(TrimView(line), FileDate, today)) {
                if (OnDataLine)
                    OnDataLine(*this);
                bool accept = true;
                if (LineFilter)
                    LineFilter(*this, Line_.Time, accept, Line_.Date);
                if (accept && (OnDoorCounters || OnDoorLine)) {
                    for (int i = 0; i < ZivMaxDoors && cont; ++i) {
                        const TZivDoor& d = Doors_[i];
                        if (!d.Enabled)
                            continue;
                        if (OnDoorCounters)
                            OnDoorCounters(*this, Line_.Time, Line_.Date, d, Line_.Doors[i], cont);
                        else
                            OnDoorLine(*this, lineNo, Line_.Date, Line_.Time, d.Name, d.Kind, d.Id,
                                       Line_.Doors[i][0], Line_.Doors[i][1], cont);
                    }
                }
            }
        }
        const int percent = static_cast<int>(byteCount * 100 / total);
        if (percent > lastPercent) {
            lastPercent = percent;
            if (OnProgress)
                OnProgress(*this, percent, cont);
        }
        return cont;
    });
    if (!signed_.empty())
        ComputedSignature = Sha1HexUpper(signed_);
}

void TZivConfig::ReadDataLines(const std::string& FileName, std::vector<std::string>& List)
{
    StoredSignature.clear();
    List.clear();
    std::string bytes;
    if (!ReadExistingFile(FileName, bytes))
        return;
    ForEachLine(bytes, [&](std::string_view line) {
        if (IsHeaderLine(line)) {
            if (line[1] == 'S')
                StoredSignature = std::string(line.substr(2));
        } else if (IsDataLine(line)) {
            List.emplace_back(line);
        }
        return true;
    });
}

std::string TZivConfig::SignedDayFileText(std::string_view Text)
{
    std::vector<std::string> lines;
    ForEachLine(Text, [&](std::string_view line) {
        if (!IsHeaderLine(line) && IsDataLine(line))
            lines.emplace_back(line);
        return true;
    });
    ComputedSignature = DayFileSignature(lines);
    StoredSignature = ComputedSignature;

    std::string text = GetHeaderText();
    text += ZivTitleLine1;
    text += "\r\n";
    text += ZivTitleLine2;
    text += "\r\n";
    text += JoinLinesCRLF(lines);
    return text;
}

void TZivConfig::SetHeaderToFile(const std::string& FileName)
{
    // Another program may be saving into this day file: its data lines must not be lost
    // between our reading them and our writing the file back.
    TFileLock lock(FileName);
    if (lock.Refused())
        throw EZivDayFileError("Cannot rewrite " + FileName + ": " + lock.Error());
    std::string bytes;
    ReadExistingFile(FileName, bytes);
    const std::string text = SignedDayFileText(bytes);

    // The whole new file goes to a temporary copy of its own, which is then renamed over the
    // old one: a failure at any step leaves the old file as it was.
    if (WriteFileAtomic(FileName, text))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (WriteFileAtomic(FileName, text))
        return;
    const std::string reason = SysErrorText(SetLastErrorFromErrno(errno));
    WriteLog(3, "SetHeaderToFile: CopyFile 2nd attempt failed: " + reason);
    throw EZivDayFileError("Cannot rewrite " + FileName + ": " + WriteErrorText(errno));
}
