// Text files as editors save them. The suite's text is Windows-1252 bytes; a file a person
// edited may instead begin with a byte-order mark and hold UTF-8 or UTF-16 text (Notepad and
// many Windows editors write one, and Windows' own INI functions read and write UTF-16 with
// its mark). These helpers tell such a file by its mark and convert its text.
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
    // UTF-16 without a mark, as some programs save it: told by its NUL bytes (UnmarkedUtf16Of)
    // and written back without one.
    Utf16LENoMark,
    Utf16BENoMark,
};

// The encoding a file's leading mark tells; Ansi without one.
TTextEncoding EncodingOf(std::string_view Bytes);

// A file without a mark that holds NUL bytes is no Windows-1252 text. It is plainly UTF-16 when
// its length is even, at least half its code units have a NUL high byte (an ASCII character;
// the side of the first NUL tells which byte is high), no unit is NUL whole and the units form
// valid UTF-16: Utf16LENoMark or Utf16BENoMark. Anything else gives Ansi (no NUL, or nothing plain).
TTextEncoding UnmarkedUtf16Of(std::string_view Bytes);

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

// Windows-1252 as UTF-8; every byte has its character (0x81, 0x8D, 0x8F, 0x90, 0x9D as the
// control characters of those numbers, as Windows converts them), so nothing is lost.
std::string AnsiToUtf8(std::string_view Ansi);
