/*
 * Checks the text forms of the three mode enumerations in both directions. It also checks that
 * WriteAppLog appends lines stamped with the user's date and time settings to zephlog.txt in the
 * current folder, and gives up quietly when that file cannot be written.
 */
#include "clock.h"
#include "dropprivileges.h"
#include "formatsettings.h"
#include "testutil.h"
#include "usersettings.h"
#include "zephmodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(ZephModes, TextsBothWays)
{
    const char* dataModes[] = {"sdmInterrog", "sdmFiles", "sdmDatabase"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DataRetrieveModeToStr(static_cast<TDataRetrieveMode>(i)), dataModes[i]);
        EXPECT_EQ(static_cast<int>(StrToDataRetrieveMode(dataModes[i])), i);
    }
    const char* crModes[] = {"crInternal", "crLocalOnly", "crBatchSync", "crBatchHour", "crBatchTime", "crExternal"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(CRModeToStr(static_cast<TCRMode>(i)), crModes[i]);
        EXPECT_EQ(static_cast<int>(StrToCRMode(crModes[i])), i);
    }
    const char* csModes[] = {"csNever", "csSync", "csTime"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CSModeToStr(static_cast<TCSMode>(i)), csModes[i]);
        EXPECT_EQ(static_cast<int>(StrToCSMode(csModes[i])), i);
    }
    // Matching is case-sensitive. An unknown text, whether in lower case or empty, gives the first
    // value of its enumeration.
    EXPECT_EQ(StrToCRMode("crbatchhour"), TCRMode::crInternal);
    EXPECT_EQ(StrToCSMode("csTime"), TCSMode::csTime);
    EXPECT_EQ(StrToDataRetrieveMode(""), TDataRetrieveMode::sdmInterrog);
    // Values out of range, above or below, also give the first name.
    EXPECT_EQ(CRModeToStr(static_cast<TCRMode>(9)), "crInternal");
    EXPECT_EQ(CSModeToStr(static_cast<TCSMode>(-1)), "csNever");
}

TEST(ZephModes, AppLogStampsWithUserSettings)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    // Dates and times both written with dots, the date day first.
    FormatSettings fi;
    fi.DateSeparator = '.';
    fi.TimeSeparator = '.';
    // Each slash in the pattern is written as DateSeparator, so 1 February 2026 becomes 1.2.2026.
    // Each part of the time is padded to two digits.
    fi.ShortDateFormat = "d/m/yyyy";
    testutil::UserSettings user(fi);
    ScopedFixedClock clock(EncodeDateTime(2026, 2, 1, 9, 7, 3));
    WriteAppLog("Acquisition start");
    WriteAppLog("Acquisition end");
    EXPECT_EQ(testutil::readFile("zephlog.txt"),
              "1.2.2026 09.07.03  Acquisition start\r\n1.2.2026 09.07.03  Acquisition end\r\n");
}

TEST(ZephModes, AppLogThatCannotBeWrittenIsSwallowed)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    // Only the file's own read-only mode should stop the write, so the folder is opened to all.
    testutil::writeFile("zephlog.txt", "kept\r\n");
    ::chmod("zephlog.txt", 0444);
    ::chmod(dir.str().c_str(), 0777);
    // Root writes read-only files: the denial holds only for another user.
    EXPECT_EQ(testutil::RunAsNobody([] {
                  // WriteAppLog must return without throwing. The exit code 0 and the unchanged
                  // file show that it did and added nothing.
                  WriteAppLog("lost");
                  return 0;
              }),
              0);
    EXPECT_EQ(testutil::readFile("zephlog.txt"), "kept\r\n");
}
