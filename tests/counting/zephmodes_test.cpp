#include "clock.h"
#include "formatsettings.h"
#include "testutil.h"
#include "zephmodes.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(StrToCRMode("crbatchhour"), TCRMode::crInternal);
    EXPECT_EQ(StrToCSMode("csTime"), TCSMode::csTime);
    EXPECT_EQ(StrToDataRetrieveMode(""), TDataRetrieveMode::sdmInterrog);
    EXPECT_EQ(CRModeToStr(static_cast<TCRMode>(9)), "crInternal");
    EXPECT_EQ(CSModeToStr(static_cast<TCSMode>(-1)), "csNever");
}

TEST(ZephModes, AppLogStampsWithUserSettings)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    FormatSettings fr;
    fr.DateSeparator = '.';
    fr.ShortDateFormat = "dd/mm/yyyy";
    SetUserFormatSettings(fr);
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 9, 7, 3));
    WriteAppLog("Acquisition start");
    WriteAppLog("Acquisition end");
    SetUserFormatSettings(FixedFormatSettings());
    EXPECT_EQ(testutil::readFile("zephlog.txt"),
              "11.12.2026 09:07:03  Acquisition start\r\n11.12.2026 09:07:03  Acquisition end\r\n");
}
