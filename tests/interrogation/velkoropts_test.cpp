// The program options in "VELKOR.INI": defaults, a round trip beside the box configuration,
// and the error line of a file that cannot be written.
#include "velkoropts.h"

#include "inifile.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <filesystem>

using testutil::TempDir;

TEST(VelkorOptions, MissingFileGivesDefaults)
{
    TempDir dir;
    TVelkorOptions o;
    // ShopName starts as "999" so that the load can be seen to replace an earlier value with the
    // default "001", not leave it in place.
    o.ShopName = "999";
    std::vector<std::string> errors;
    // A missing file is not an error: the callback must receive no line.
    LoadVelkorOptions(dir.file("VELKOR.INI"), o, [&](const std::string& l) { errors.push_back(l); });
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(o.Autostart);
    EXPECT_EQ(o.FolderZiv, "C:\\TARNWELL");
    EXPECT_FALSE(o.Ziv2ndCopy);
    EXPECT_EQ(o.Ziv2ndCopyDir, "C:\\Depart");
    EXPECT_EQ(o.ShopName, "001");
    EXPECT_FALSE(o.FileExtAsShopId);
}

TEST(VelkorOptions, RoundTripBesideTheBoxConfiguration)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    // The box configuration is written to the same file first, so that the later checks show
    // SaveVelkorOptions keeps its keys (the port "COM4" is read back at the end).
    TZivConfig cfg;
    cfg.SetDeviceType("VM4");
    cfg.SetPort("COM4");
    cfg.SaveToIni(file);

    TVelkorOptions a;
    a.Autostart = true;
    a.FolderZiv = "D:\\Shop\\Comptage";
    a.Ziv2ndCopy = true;
    a.Ziv2ndCopyDir = "E:\\copies";
    a.ShopName = "042";
    a.FileExtAsShopId = true;
    SaveVelkorOptions(file, a, {});

    TVelkorOptions b;
    LoadVelkorOptions(file, b, {});
    EXPECT_TRUE(b.Autostart);
    EXPECT_EQ(b.FolderZiv, a.FolderZiv);
    EXPECT_TRUE(b.Ziv2ndCopy);
    EXPECT_EQ(b.Ziv2ndCopyDir, a.Ziv2ndCopyDir);
    EXPECT_EQ(b.ShopName, "042");
    EXPECT_TRUE(b.FileExtAsShopId);

    // Reading the raw keys shows that true booleans are stored as "1", in the sections "General"
    // and "FileOptions".
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("General", "Autostart", ""), "1");
    EXPECT_EQ(ini.ReadString("FileOptions", "FileExtAsShopId", ""), "1");
    TZivConfig back;
    back.LoadFromIni(file);
    EXPECT_EQ(back.GetPort(), "COM4");
}

TEST(VelkorOptions, UnwritableFileGivesOneErrorLine)
{
    TempDir dir;
    const std::string file = dir.file("VELKOR.INI");
    // A folder at the file's path makes writing fail.
    std::filesystem::create_directory(file);
    std::vector<std::string> errors;
    SaveVelkorOptions(file, TVelkorOptions{}, [&](const std::string& l) { errors.push_back(l); });
    ASSERT_EQ(errors.size(), 1u);
    // rfind at position 0 tests only the prefix; more text may follow it.
    EXPECT_EQ(errors[0].rfind("Error writing data to INI-file: ", 0), 0u);
}
