// The built velkor program on records a day file's two-digit name cannot date (a box whose
// clock was reset hands back 01/01/1970; a year before 1991 or after 2090 reads back in
// another century) and on a detector page this computer cannot make.
#include "velkorprogram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velkortest;

// Records of 1970 and of 1924 beside a good day, from either kind of box: the good day is
// saved, the others go to today's error file under today's date with their times, no file of
// 2070 is made and the day of 2024 the 1924 record would have replaced stays as it was.
TEST_F(VelkorProgram, RecordsOfADayTheFileNameCannotHoldGoToTheErrorFile)
{
    struct Case {
        const char* Type;
        std::string Script;
        std::vector<std::string> Good;  // yesterday's quarter hours
        std::vector<std::string> Error; // today's error file
    };
    const Case cases[] = {
        {"VM4",
         "vm4 01/01/1970 09:00 4 0 0 0\n"
         "vm4 " + dmy + " 10:00 5 3 0 1\n"
         "vm4 01/01/1924 11:00 7 0 0 2\n",
         {"10:00\t 5\t 3\t 0\t 1"},
         {"09:00\t 4\t 0\t 0\t 0", "11:00\t 7\t 0\t 0\t 2"}},
        {"ZIV01",
         "ziv 01/01/1970 09 12=4\n"
         "ziv " + dmy + " 10 12=5 28=3\n"
         "ziv 01/01/1924 11 12=7 29=2\n",
         {"10:00\t 5\t 0\t 0\t 0\t 3\t 0\t 0\t 0"},
         {"09:00\t 4\t 0\t 0\t 0\t 0\t 0\t 0\t 0", "09:15\t 0\t 0\t 0\t 0\t 0\t 0\t 0\t 0",
          "11:00\t 7\t 0\t 0\t 0\t 0\t 0\t 0\t 0", "11:15\t 0\t 0\t 0\t 0\t 2\t 0\t 0\t 0"}},
    };
    const std::string day2024 = "#TVM4\r\n#S\r\n001\t01/01/2024\t11:00\t 77\t 0\t 0\t 0\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        fs::remove_all(dir.file("TARNWELL"));
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        fs::create_directories(shop);
        testutil::writeFile(shop + "/240101.ziv", day2024);
        testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                      "\r\n[Concentrator]\r\nConcentratorType=" + c.Type +
                                                      "\r\nMode=7\r\n");
        testutil::writeFile(dir.file("intr.txt"), c.Script);
        const TProcessResult r = Run({"-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);

        const std::vector<std::string> good = DataLines(shop + "/" + yymmdd + ".ziv");
        for (const std::string& q : c.Good)
            EXPECT_NE(std::find(good.begin(), good.end(), "001\t" + dmy + "\t" + q), good.end()) << q;
        const std::string errFile =
            shop + "/20" + todayYymmdd + ".err"; // "yyyymmdd": the run is in this century
        const std::vector<std::string> err = DataLines(errFile);
        for (const std::string& q : c.Error)
            EXPECT_NE(std::find(err.begin(), err.end(), "001\t" + todayDmy + "\t" + q), err.end())
                << q << "\n" << testutil::readFile(errFile);
        EXPECT_FALSE(fs::exists(shop + "/700101.ziv"));
        EXPECT_EQ(testutil::readFile(shop + "/240101.ziv"), day2024);
        std::vector<std::string> names = testutil::folderNames(shop);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"20" + todayYymmdd + ".err", "240101.ziv", yymmdd + ".ziv"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

// The detector's page of 4096 bytes under a file-size limit of 2 KiB: the run says that
// reason, as it says a full disk, where it said "Counting concentrator not found", and the
// box is not read.
TEST_F(VelkorProgram, ADetectorPageTheFileSizeLimitRefusesIsSaidNotTakenForNotFound)
{
    fs::create_directories(shop);
    testutil::writeFile(prog + "/VELKOR.INI",
                        "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 10:00 5 3 0 1\n");
    const TCaptured r = RunCaptured({}, 0, 2048);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: Counting concentrator detection failed: cannot "
                       "make the shared page \"mmf_ctrd\": There is not enough space on the disk.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("not found"), std::string::npos) << log;
    ExpectEveryFailureNamed(log);
    EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
    EXPECT_FALSE(fs::exists(shop + "/" + yymmdd + ".ziv"));
}
