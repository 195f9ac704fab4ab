// Door names travel between Windows-1252 bytes and the widgets' Unicode.
#include "zivpictures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZivCp1252, EveryByteComesBackAsItWent)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(ToCp1252(FromCp1252(all)), all);
}

TEST(ZivCp1252, CharactersOfTheCodePage)
{
    struct Case {
        const char* bytes;
        char16_t unicode;
    };
    const Case cases[] = {
        {"\x80", 0x20AC}, // euro sign
        {"\x8C", 0x0152}, // OE ligature
        {"\x96", 0x2013}, // en dash
        {"\x9F", 0x0178}, // Y diaeresis
        {"\xE9", 0x00E9}, // e acute
        {"\x81", 0x0081}, // undefined in the code page: kept as is
    };
    for (const auto& k : cases) {
        const QString u = FromCp1252(k.bytes);
        ASSERT_EQ(u.size(), 1) << k.bytes;
        EXPECT_EQ(u.at(0).unicode(), k.unicode);
        EXPECT_EQ(ToCp1252(u), k.bytes);
    }
    // Outside the code page.
    EXPECT_EQ(ToCp1252(QString::fromUtf8("\u0416\u4e2d")), "??");
}

} // namespace
