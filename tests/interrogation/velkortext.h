// Settings files as editors save them, for the velkor tests: the UTF-8 mark, UTF-16 bytes of
// a UTF-8 text and back, and how often a text holds another.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

namespace velkortest {

inline const std::string kBom8 = "\xEF\xBB\xBF";

// UTF-8 text as UTF-16LE bytes, without a mark.
inline std::string Utf16LENoMark(const std::string& Utf8)
{
    std::string out;
    for (char16_t u : QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())).toStdU16String()) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    }
    return out;
}

// UTF-8 text as UTF-16 bytes of either order, without a mark.
inline std::string Utf16NoMark(const std::string& Utf8, bool BigEndian)
{
    std::string out;
    for (char16_t u : QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())).toStdU16String()) {
        out += char(BigEndian ? u >> 8 : u & 0xFF);
        out += char(BigEndian ? u & 0xFF : u >> 8);
    }
    return out;
}

inline std::string FromUtf16(const std::string& Bytes, bool BigEndian)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
        const unsigned a = (unsigned char)Bytes[i], b = (unsigned char)Bytes[i + 1];
        units += char16_t(BigEndian ? (a << 8) | b : a | (b << 8));
    }
    return QString::fromStdU16String(units).toStdString();
}

inline std::string FromUtf16LE(const std::string& Bytes)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2)
        units += char16_t((unsigned char)Bytes[i] | ((unsigned char)Bytes[i + 1] << 8));
    return QString::fromStdU16String(units).toStdString();
}

inline std::size_t Count(const std::string& Text, const std::string& What)
{
    std::size_t n = 0;
    for (std::size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
        ++n;
    return n;
}

} // namespace velkortest
