// Text files as editors save them. The suite's text is Windows-1252 bytes; a file a person
// edited may instead hold UTF-8 or UTF-16 text, behind a byte-order mark (Notepad before 2019
// and many Windows editors write one, and Windows' own INI functions read and write UTF-16
// with its mark) or without one (Notepad's default since 2019 is UTF-8 without a mark). These
// helpers tell such a file by its mark, or tell UTF-8 without one, and convert its text.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Bytes without a leading UTF-8 byte-order mark: a reader of lines that are ASCII in practice
// (cash-register and filter lines) then sees its first line as written.
std::string_view WithoutUtf8Bom(std::string_view Bytes);

enum class TTextEncoding {
    Ansi, // no mark: Windows-1252 bytes, as the suite writes them
    Utf8Bom, // EF BB BF, then UTF-8
    Utf16LE, // FF FE, then UTF-16 little-endian
    Utf16BE, // FE FF, then UTF-16 big-endian
    // UTF-16 without a mark, as some programs save it: told by its NUL bytes and how its lines
    // read (the INI reader tells it), and written back without one.
    Utf16LENoMark,
    Utf16BENoMark,
    // UTF-8 without a mark (IsUnmarkedUtf8), written back without one.
    Utf8NoMark,
};

// The encoding a file's leading mark tells; Ansi without one.
TTextEncoding EncodingOf(std::string_view Bytes);

// Bytes without a mark that are valid UTF-8 and hold at least one multi-byte sequence: UTF-8 as
// today's editors save it. Windows-1252 text almost never is (its accented letters stand alone,
// where UTF-8 wants a lead byte and continuation bytes in a row); pure ASCII is either, and
// stays Windows-1252.
bool IsUnmarkedUtf8(std::string_view Bytes);

// The text after the mark of Encoding as UTF-8 (for Ansi the bytes as they are). False when it
// is no valid text of that encoding (broken UTF-8 sequences, unpaired surrogates, an odd
// number of UTF-16 bytes).
bool DecodeMarkedText(std::string_view Bytes, TTextEncoding Encoding, std::string& Utf8);
// UTF-8 text as a file of Encoding: the mark, then the text. Utf8 must be valid UTF-8 (for Ansi
// the bytes are given back as they are).
std::string EncodeMarkedText(std::string_view Utf8, TTextEncoding Encoding);

// Valid UTF-8 as Windows-1252; false when some character has no place in Windows-1252 (Ansi
// then holds nothing of use).
bool Utf8ToAnsi(std::string_view Utf8, std::string& Ansi);
// One Windows-1252 byte as its character, and back (false for a character the code page lacks).
char32_t AnsiCharToUnicode(unsigned char Byte);
bool UnicodeToAnsiChar(char32_t C, char& Byte);

// Text of one line as the suite's Windows-1252 text, where what the code page cannot hold is
// kept in sight: each character Windows-1252 lacks, each NUL and each broken sequence becomes
// one NUL byte, which no text of the suite holds (the INI reader refuses a value holding one,
// naming its line). Utf8 must be valid UTF-8; Utf16 is read in code units of its byte order
// (an unpaired surrogate or an odd last byte is one broken character).
std::string Utf8ToAnsiMarked(std::string_view Utf8);
std::string Utf16ToAnsiMarked(std::string_view Utf16, bool BigEndian);

// Windows-1252 as UTF-8; every byte has its character (0x81, 0x8D, 0x8F, 0x90, 0x9D as the
// control characters of those numbers, as Windows converts them), so nothing is lost.
std::string AnsiToUtf8(std::string_view Ansi);
