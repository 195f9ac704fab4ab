/*
 * Checks that TVersionInfo reads the numbers and texts of the version data set by
 * SetProgramVersion, for the running program or a named file and translation, and gives zeros and
 * empty texts for files without such data.
 */
#include "verinfo.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace {

TVersionData Sample()
{
    TVersionData d;
    d.Major = 4;
    d.Minor = 4;
    d.Release = 50;
    d.Build = 1385;
    d.PreRelease = true;
    d.FileDescription = "ZEPH counting report";
    d.LegalCopyright = "(c) Tarnwell";
    d.Comments = "shop edition";
    return d;
}

} // namespace

TEST(VersionInfo, RunningProgramGivesItsVersionText)
{
    SetProgramVersion(Sample());
    TVersionInfo v;
    EXPECT_EQ(v.FileName, ProgramFile());
    EXPECT_EQ(v.Translation, "040c04e4");
    // The argument counts the numbers after Major, held to 0 through 3: 2 gives 4.4.50, 5 gives
    // all four and -1 only Major.
    struct Case {
        int parts;
        const char* text;
    } cases[] = {{2, "4.4.50"}, {0, "4"}, {1, "4.4"}, {3, "4.4.50.1385"}, {5, "4.4.50.1385"}, {-1, "4"}};
    for (const auto& c : cases)
        EXPECT_EQ(v.GetVersionText(c.parts), c.text) << c.parts;
    EXPECT_TRUE(v.PreRelease);
    EXPECT_FALSE(v.Debug);
    EXPECT_EQ(v.FileDescription, "ZEPH counting report");
    EXPECT_EQ(v.LegalCopyright, "(c) Tarnwell");
    EXPECT_EQ(v.Comments, "shop edition");
}

TEST(VersionInfo, OtherTranslationReadsNumbersButNoTexts)
{
    SetProgramVersion(Sample());
    // An empty name reads the running program. The numbers do not depend on the translation, but
    // the texts do.
    TVersionInfo v("", "040904E4");
    EXPECT_EQ(v.GetVersionText(3), "4.4.50.1385");
    EXPECT_EQ(v.FileDescription, "");
    TVersionInfo same(ProgramFile(), "040C04E4"); // case-blind
    EXPECT_EQ(same.Comments, "shop edition");
}

TEST(VersionInfo, FileWithoutVersionDataGivesZerosWithoutError)
{
    SetProgramVersion(Sample());
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("plain.exe"), "MZ");
    // A two-byte file and a file that does not exist both give the same empty result.
    for (const std::string& name : {tmp.file("plain.exe"), tmp.file("missing.exe")}) {
        TVersionInfo v(name);
        EXPECT_EQ(v.GetVersionText(3), "0.0.0.0") << name;
        EXPECT_EQ(v.Translation, "");
        EXPECT_EQ(v.FileDescription, "");
        EXPECT_FALSE(v.PreRelease);
    }
}
