/*
 * Converts between Windows-1252 bytes, UTF-8, and UTF-16 with or without a byte-order mark. Every
 * conversion goes through single code points. NextUtf8 reads one from UTF-8, the UTF-16 lambdas
 * read a code unit or a surrogate pair, and AppendUtf8 or AppendUtf16 write one back.
 * AnsiCharToUnicode and UnicodeToAnsiChar map the range 0x80..0x9F through kCp1252High and pass
 * other byte values through unchanged. The strict paths (DecodeMarkedText, Utf8ToAnsi) stop at the
 * first bad character, while the Marked conversions put a NUL byte in its place and go on.
 */
#include "textencoding.h"

namespace {

constexpr std::string_view kUtf16LEBom = "\xFF\xFE";
constexpr std::string_view kUtf16BEBom = "\xFE\xFF";

// Characters of the bytes 0x80..0x9F in Windows-1252; the five bytes the code page leaves
// unassigned stand for the control characters of their own numbers, as Windows maps them.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// C must be at most 0x10FFFF; nothing here checks it. For example, 0xE9 is below 0x800 and gives
// the two bytes C3 A9 (0xC0|3, then 0x80|0x29).
void AppendUtf8(std::string& Out, char32_t C)
{
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | (C >> 6));
        Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += char(0xE0 | (C >> 12));
        Out += char(0x80 | ((C >> 6) & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xF0 | (C >> 18));
        Out += char(0x80 | ((C >> 12) & 0x3F));
        Out += char(0x80 | ((C >> 6) & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
}

// The character at I (moved past it); false on a broken, overlong or surrogate sequence.
bool NextUtf8(std::string_view S, std::size_t& I, char32_t& C)
{
    const unsigned char b0 = static_cast<unsigned char>(S[I]);
    int more;
    char32_t min;
    if (b0 < 0x80) {
        C = b0;
        ++I;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        more = 1, min = 0x80, C = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        more = 2, min = 0x800, C = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        more = 3, min = 0x10000, C = b0 & 0x07;
    } else {
        return false;
    }
    if (S.size() - I <= std::size_t(more))
        return false;
    for (int k = 1; k <= more; ++k) {
        const unsigned char b = static_cast<unsigned char>(S[I + k]);
        if ((b & 0xC0) != 0x80)
            return false;
        C = (C << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below its minimum 0x80), values beyond the
    // Unicode range, and surrogate code points.
    if (C < min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF))
        return false;
    I += std::size_t(more) + 1;
    return true;
}

bool ValidUtf8(std::string_view S)
{
    char32_t c;
    for (std::size_t i = 0; i < S.size();)
        if (!NextUtf8(S, i, c))
            return false;
    return true;
}

// Out is cleared first and holds a partial result after a false return; an odd byte count fails at
// once.
bool DecodeUtf16(std::string_view S, bool BigEndian, std::string& Out)
{
    if (S.size() % 2 != 0)
        return false;
    auto unit = [&](std::size_t i) {
        const unsigned char a = static_cast<unsigned char>(S[i]), b = static_cast<unsigned char>(S[i + 1]);
        return BigEndian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    Out.clear();
    Out.reserve(S.size());
    for (std::size_t i = 0; i < S.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The low half needs two more bytes, at i+2 and i+3.
            if (i + 3 >= S.size())
                return false;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; i then
            // also skips the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(Out, c);
    }
    return true;
}

// The inverse of the pairing in DecodeUtf16: 0x1F600 less 0x10000 is 0xF600, which gives the units
// 0xD800+0x3D and 0xDC00+0x200. Values below 0x10000 are written as one unit without a check.
void AppendUtf16(std::string& Out, char32_t C, bool BigEndian)
{
    auto unit = [&](char32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        Out += BigEndian ? hi : lo;
        Out += BigEndian ? lo : hi;
    };
    if (C >= 0x10000) {
        C -= 0x10000;
        unit(0xD800 + (C >> 10));
        unit(0xDC00 + (C & 0x3FF));
    } else {
        unit(C);
    }
}

} // namespace

char32_t AnsiCharToUnicode(unsigned char Byte)
{
    return Byte >= 0x80 && Byte < 0xA0 ? kCp1252High[Byte - 0x80] : char32_t(Byte);
}

bool UnicodeToAnsiChar(char32_t C, char& Byte)
{
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
        Byte = char(C);
        return true;
    }
    // Values in 0x80..0x9F or above 0xFF succeed only if the table holds them; the index of the
    // match gives the byte.
    for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == C) {
            Byte = char(0x80 + k);
            return true;
        }
    return false;
}

std::string_view WithoutUtf8Bom(std::string_view Bytes)
{
    // Only one mark is removed, and input shorter than the mark comes back unchanged.
    if (Bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        Bytes.remove_prefix(kUtf8Bom.size());
    return Bytes;
}

TTextEncoding EncodingOf(std::string_view Bytes)
{
    // Never returns the NoMark encodings; callers choose those by other tests.
    if (Bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        return TTextEncoding::Utf8Bom;
    if (Bytes.substr(0, 2) == kUtf16LEBom)
        return TTextEncoding::Utf16LE;
    if (Bytes.substr(0, 2) == kUtf16BEBom)
        return TTextEncoding::Utf16BE;
    return TTextEncoding::Ansi;
}

// Empty or pure ASCII input gives false, so such text stays Ansi; any broken sequence gives false
// at once.
bool IsUnmarkedUtf8(std::string_view Bytes)
{
    bool multiByte = false;
    char32_t c;
    for (std::size_t i = 0; i < Bytes.size();) {
        if (!NextUtf8(Bytes, i, c))
            return false;
        multiByte = multiByte || c >= 0x80;
    }
    return multiByte;
}

bool DecodeMarkedText(std::string_view Bytes, TTextEncoding Encoding, std::string& Utf8)
{
    switch (Encoding) {
    case TTextEncoding::Ansi:
        // The bytes are copied without conversion, so Utf8 then holds Windows-1252 bytes rather
        // than UTF-8.
        Utf8.assign(Bytes);
        return true;
    case TTextEncoding::Utf8Bom:
    case TTextEncoding::Utf8NoMark:
        if (Encoding == TTextEncoding::Utf8Bom)
            Bytes = WithoutUtf8Bom(Bytes);
        if (!ValidUtf8(Bytes))
            return false;
        Utf8.assign(Bytes);
        return true;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
        // The two-byte mark is skipped here, while the NoMark cases decode from the first byte.
        return DecodeUtf16(Bytes.substr(2), Encoding == TTextEncoding::Utf16BE, Utf8);
    case TTextEncoding::Utf16LENoMark:
    case TTextEncoding::Utf16BENoMark:
        return DecodeUtf16(Bytes, Encoding == TTextEncoding::Utf16BENoMark, Utf8);
    }
    return false;
}

std::string EncodeMarkedText(std::string_view Utf8, TTextEncoding Encoding)
{
    switch (Encoding) {
    case TTextEncoding::Ansi:
    case TTextEncoding::Utf8NoMark:
        return std::string(Utf8);
    case TTextEncoding::Utf8Bom:
        return std::string(kUtf8Bom) + std::string(Utf8);
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
    case TTextEncoding::Utf16LENoMark:
    case TTextEncoding::Utf16BENoMark: {
        const bool big = Encoding == TTextEncoding::Utf16BE || Encoding == TTextEncoding::Utf16BENoMark;
        const bool marked = Encoding == TTextEncoding::Utf16LE || Encoding == TTextEncoding::Utf16BE;
        std::string out(marked ? (big ? kUtf16BEBom : kUtf16LEBom) : std::string_view());
        // Each UTF-8 byte yields at most two UTF-16 bytes (a four-byte sequence becomes a
        // four-byte pair), plus two for the mark.
        out.reserve(2 + 2 * Utf8.size());
        char32_t c;
        for (std::size_t i = 0; i < Utf8.size();) {
            if (!NextUtf8(Utf8, i, c)) {
                c = 0xFFFD; // not reached with valid input
                ++i;
            }
            AppendUtf16(out, c, big);
        }
        return out;
    }
    }
    return std::string(Utf8);
}

bool Utf8ToAnsi(std::string_view Utf8, std::string& Ansi)
{
    Ansi.clear();
    Ansi.reserve(Utf8.size());
    char32_t c;
    for (std::size_t i = 0; i < Utf8.size();) {
        if (!NextUtf8(Utf8, i, c))
            return false;
        char b;
        if (!UnicodeToAnsiChar(c, b))
            return false;
        Ansi += b;
    }
    return true;
}

std::string AnsiToUtf8(std::string_view Ansi)
{
    std::string out;
    // Only an estimate: each byte of 0x80 or more grows to two or three UTF-8 bytes, and the
    // string grows past the reserve when needed.
    out.reserve(Ansi.size() + Ansi.size() / 4);
    for (char ch : Ansi) {
        const unsigned char b = static_cast<unsigned char>(ch);
        AppendUtf8(out, AnsiCharToUnicode(b));
    }
    return out;
}

std::string Utf8ToAnsiMarked(std::string_view Utf8)
{
    std::string out;
    out.reserve(Utf8.size());
    char32_t c;
    for (std::size_t i = 0; i < Utf8.size();) {
        // Each character adds exactly one byte, whether or not it converts, so the output has one
        // byte per input character.
        char b = '\0';
        if (!NextUtf8(Utf8, i, c))
            ++i; // not reached with valid input
        else if (!UnicodeToAnsiChar(c, b))
            b = '\0';
        out += b;
    }
    return out;
}

std::string Utf16ToAnsiMarked(std::string_view Utf16, bool BigEndian)
{
    auto unit = [&](std::size_t i) {
        const unsigned char a = static_cast<unsigned char>(Utf16[i]), b = static_cast<unsigned char>(Utf16[i + 1]);
        return BigEndian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    std::string out;
    out.reserve(Utf16.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < Utf16.size(); i += 2) {
        char32_t c = unit(i);
        // unit(i + 2) is read only after i + 3 < size shows that both of its bytes exist.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < Utf16.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            i += 2; // a pair: no character of Windows-1252 either
            c = 0;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0;
        }
        char b = '\0';
        if (c == 0 || !UnicodeToAnsiChar(c, b))
            b = '\0';
        out += b;
    }
    // The loop leaves out an odd last byte, which becomes one more NUL: five bytes give two
    // characters and then a NUL.
    if (i < Utf16.size())
        out += '\0';
    return out;
}
