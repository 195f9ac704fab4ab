// The command line of velkor: each option letter in both cases with both prefixes, values
// from the fourth character, the halving mask, the data folder's trailing separator and the
// arguments that are passed over.
#include "velkorcmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TVelkorStartup Parse(std::vector<std::string> Args)
{
    TVelkorStartup s;
    ParseVelkorCommandLine(Args, s);
    return s;
}

} // namespace

TEST(VelkorCommandLine, NoArgumentsMeansAutomaticCompact)
{
    const TVelkorStartup s = Parse({});
    EXPECT_TRUE(s.AutomaticMode);
    EXPECT_TRUE(s.CompactWindow);
    EXPECT_FALSE(s.ForceNormalRead);
    EXPECT_EQ(s.DataFolderOverride, "");
    EXPECT_EQ(s.ShopNameOverride, "");
    EXPECT_EQ(s.PortOverride, "");
    EXPECT_EQ(s.HalvingMask, 0u);
}

TEST(VelkorCommandLine, EachLetterInBothCasesWithBothPrefixes)
{
    for (const char* prefix : {"-", "/"}) {
        for (bool upper : {true, false}) {
            auto arg = [&](char letter, const std::string& rest) {
                return std::string(prefix) + static_cast<char>(upper ? std::toupper(letter) : std::tolower(letter)) +
                       rest;
            };
            SCOPED_TRACE(std::string(prefix) + (upper ? " upper" : " lower"));

            TVelkorStartup c = Parse({arg('c', "")});
            EXPECT_FALSE(c.AutomaticMode);
            EXPECT_FALSE(c.CompactWindow);

            TVelkorStartup w = Parse({arg('w', "")});
            EXPECT_TRUE(w.AutomaticMode);
            EXPECT_FALSE(w.CompactWindow);

            TVelkorStartup a = Parse({arg('c', ""), arg('a', "")});
            EXPECT_TRUE(a.AutomaticMode);
            EXPECT_FALSE(a.CompactWindow);

            EXPECT_TRUE(Parse({arg('y', "")}).ForceNormalRead);
            EXPECT_EQ(Parse({arg('d', ":C:\\data")}).DataFolderOverride, "C:\\data");
            EXPECT_EQ(Parse({arg('m', "=  042 ")}).ShopNameOverride, "042");
            EXPECT_EQ(Parse({arg('p', ":5")}).PortOverride, "COM5");
            EXPECT_EQ(Parse({arg('r', ":1212")}).HalvingMask, (1u << 13) | (1u << 15));
        }
    }
}

TEST(VelkorCommandLine, ValueStartsAtTheFourthCharacterWhateverTheSeparator)
{
    EXPECT_EQ(Parse({"-D=C:\\data"}).DataFolderOverride, "C:\\data");
    EXPECT_EQ(Parse({"/DxC:\\data"}).DataFolderOverride, "C:\\data");
    EXPECT_EQ(Parse({"-D:  /srv/shop  "}).DataFolderOverride, "/srv/shop");
    // Nothing after the separator: an empty value.
    EXPECT_EQ(Parse({"-M:"}).ShopNameOverride, "");
    EXPECT_EQ(Parse({"-M"}).ShopNameOverride, "");
}

// The port goes to the library and into the settings: only COM1 to COM256 are taken; any
// other value is refused with a message naming the argument, and no port is set.
TEST(VelkorCommandLine, PortMustNameASerialPort)
{
    struct Case {
        const char* Arg;
        const char* Port; // empty: refused
    } cases[] = {
        {"-P:1", "COM1"},   {"-P:256", "COM256"}, {"/p= 12 ", "COM12"}, {"-P", ""},     {"-P:", ""},
        {"-P:1;x", ""},     {"-P:0", ""},         {"-P:257", ""},       {"-P:05", ""},  {"-P:USB0", ""},
        {"-P:1 2", ""},     {"-P:-1", ""},        {"-P:../x", ""},
    };
    for (const auto& c : cases) {
        const TVelkorStartup s = Parse({c.Arg});
        EXPECT_EQ(s.PortOverride, c.Port) << c.Arg;
        if (*c.Port)
            EXPECT_EQ(s.PortError, "") << c.Arg;
        else
            EXPECT_EQ(s.PortError, std::string("Port refused (COM1 to COM256 expected): ") + c.Arg) << c.Arg;
    }
    // A refused port after a good one leaves no port; a good one after a refused one clears the refusal.
    EXPECT_EQ(Parse({"-P:3", "-P:x"}).PortOverride, "");
    const TVelkorStartup s = Parse({"-P:x", "-P:4"});
    EXPECT_EQ(s.PortOverride, "COM4");
    EXPECT_EQ(s.PortError, "");
}

TEST(VelkorCommandLine, DataFolderLosesOneTrailingSeparator)
{
    struct Case {
        const char* Arg;
        const char* Folder;
    } cases[] = {
        {"-D:C:\\data\\", "C:\\data"},
        {"-D:C:\\data\\\\", "C:\\data\\"},
        {"-D:/srv/shop/", "/srv/shop"},
        {"-D:C:\\data", "C:\\data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse({c.Arg}).DataFolderOverride, c.Folder) << c.Arg;
}

TEST(VelkorCommandLine, HalvingMaskTakesSixteenCharactersOfTwos)
{
    struct Case {
        const char* Arg;
        std::uint32_t Mask;
    } cases[] = {
        {"-R:2", 1u << 12},
        {"-R:1212", (1u << 13) | (1u << 15)},
        {"-R:22222222222222222222", 0xFFFFu << 12}, // twenty digits: channels 1 to 16 only
        {"-R:x2y2", (1u << 13) | (1u << 15)},       // other characters set nothing
        {"-R:1111", 0u},
        {"-R:", 0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse({c.Arg}).HalvingMask, c.Mask) << c.Arg;
}

TEST(VelkorCommandLine, OthersArePassedOver)
{
    const TVelkorStartup s = Parse({"-X", "D:\\x", "-", "/", "", "C", "-Q:5", "--P:5"});
    EXPECT_TRUE(s.AutomaticMode);
    EXPECT_TRUE(s.CompactWindow);
    EXPECT_EQ(s.DataFolderOverride, "");
    EXPECT_EQ(s.PortOverride, "");
}

TEST(VelkorCommandLine, LaterArgumentsWin)
{
    const TVelkorStartup s = Parse({"-P:3", "-P:7", "-M:1", "-M:2", "-R:2", "-R:12"});
    EXPECT_EQ(s.PortOverride, "COM7");
    EXPECT_EQ(s.ShopNameOverride, "2");
    // The masks of several R options add up.
    EXPECT_EQ(s.HalvingMask, (1u << 12) | (1u << 13));
}
