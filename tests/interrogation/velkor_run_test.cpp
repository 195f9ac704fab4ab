// The built velkor program in automatic mode, on a shop folder with the stand-in detector
// and interface library: it must read once, write the day file (checked against its own
// SHA-1 computed here), the remainders and the message file, copy them, store its settings
// and end by itself. A read that fails still saves what arrived without carrying it twice;
// a save that fails carries nothing; settings that cannot be read stop the run before the
// box is read; two runs at once keep each other's carries; every failure of a run that
// nobody watches reaches the debug log under one name, with its reason, and in the exit
// code.
#include "datetime.h"
#include "dropprivileges.h"
#include "formatsettings.h"
#include "velkorprogram.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::TempDir;
namespace fs = std::filesystem;

using namespace velkortest;

TEST_F(VelkorProgram, AutomaticRunReadsSavesAndEndsByItself)
{
    testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                  "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir= " + copy +
                                                  " \r\nShopName=007\r\n[Concentrator]\r\nConcentratorType=VM4\r\n"
                                                  "Port=COM1\r\nMode=7\r\n");
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\npower=1\n");
    testutil::writeFile(dir.file("intr.txt"), "open 0\nsent >R\\r\nreceived 0 0 A00\\r\n"
                                              "vm4 " + dmy + " 09:00 5 3 0 1\n"
                                              "vm4 " + dmy + " 09:15 6 2 1 0\n"
                                              "close 0\n");
    // Channel 1 halved for this run only.
    const TProcessResult r = Run({"-R:2"});
    ASSERT_TRUE(r.Started) << r.StartErrorText;
    ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(fs::exists(prog + "/debug.txt"));

    EXPECT_EQ(testutil::readFile(dir.file("record.txt")),
              "vm4intr port=COM3 flags=" + std::to_string(7 | 32) + " zeroed=1\n");

    // The day file: channel 1 halved with its odd unit carried (5 -> 2 r1, 6+1 -> 3 r1).
    const std::string file = shop + "/" + yymmdd + ".ziv";
    const std::string text = testutil::readFile(file);
    std::vector<std::string> data;
    std::string stored;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("#S", 0) == 0)
            stored = line.substr(2);
        if (line.rfind("007\t", 0) == 0)
            data.push_back(line);
    }
    std::string signed_;
    for (const auto& l : data)
        signed_ += l + "\r\n";
    EXPECT_EQ(stored, Sha1Hex(signed_));
    EXPECT_NE(text.find("007\t" + dmy + "\t09:00\t 2\t 3\t 0\t 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("007\t" + dmy + "\t09:15\t 3\t 2\t 1\t 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#R2111111111111111"), std::string::npos) << text;
    EXPECT_EQ(testutil::readFile(copy + "/" + yymmdd + ".ziv"), text);

    // Remainders of today: channel 1 keeps its odd unit.
    const std::string rem = testutil::readFile(prog + "/VELKOR_REMAINDERS.INI");
    EXPECT_NE(rem.find("Channel1=1\r\n"), std::string::npos) << rem;
    EXPECT_NE(rem.find("Channel2=0\r\n"), std::string::npos) << rem;

    // The power breakdown: beside COMPTAGE, in Messages, and copied.
    const std::string msg = testutil::readFile(dir.file("TARNWELL/Messages/" + todayYymmdd + ".msg"));
    EXPECT_EQ(msg.rfind("Power breakdown reported by concentrator at ", 0), 0u);
    // One line: the date and the time, two blanks between them.
    const std::string stamp = msg.substr(std::string("Power breakdown reported by concentrator at ").size());
    ASSERT_GE(stamp.size(), 2u);
    EXPECT_EQ(stamp.substr(stamp.size() - 2), "\r\n");
    EXPECT_EQ(stamp.find('\n'), stamp.size() - 1);
    const std::size_t gap = stamp.find("  ");
    ASSERT_NE(gap, std::string::npos) << msg;
    EXPECT_GT(gap, 0u);
    EXPECT_NE(stamp[gap + 2], ' ') << msg;
    EXPECT_EQ(testutil::readFile(copy + "/" + todayYymmdd + ".msg"), msg);

    // The run changed no setting (the detected port is not stored): the file stays as it was.
    EXPECT_EQ(testutil::readFile(prog + "/VELKOR.INI"),
              "[FileOptions]\r\nFolderZiv=" + shop + "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir= " + copy +
                  " \r\nShopName=007\r\n[Concentrator]\r\nConcentratorType=VM4\r\nPort=COM1\r\nMode=7\r\n");
}

// VELKOR.INI away for the first moments of a run (an editor saving it by deleting and renaming,
// a share that blinks, a member moving the folder) and back while the box is read: the run goes
// on with the defaults and says so in the debug log, and at its close writes into the file only
// what it changed itself (a port given on the command line), never the defaults over the shop's
// settings. A file still missing at the close is made, whole.
TEST_F(VelkorProgram, ASettingsFileAwayAtTheStartIsNeverWrittenOverWithTheDefaults)
{
    const std::string ini = prog + "/VELKOR.INI", away = dir.file("VELKOR.INI.away");
    const std::string head = "; the shop's own settings\r\n[FileOptions]\r\nFolderZiv=" + shop +
                             "\r\nShopName=042\r\n[Concentrator]\r\nConcentratorType=VM4\r\n";
    const std::string settings = head + "Port=COM9\r\nMode=7\r\n";
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        bool Back;
        std::string Expected; // the file after the run, when it came back
    } cases[] = {
        {"back while the box is read", {}, true, settings},
        {"back, a port given on the command line", {"-P:5"}, true, head + "Port=COM5\r\nMode=7\r\n"},
        {"still missing at the close", {}, false, ""},
    };
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(ini);
        fs::remove(prog + "/debug.txt");
        fs::remove(dir.file("record.txt"));
        testutil::writeFile(away, settings);
        // The box is read for a while; the file comes back once its read has begun.
        testutil::writeFile(dir.file("intr.txt"), "delay 1500\nvm4 " + dmy + " 09:00 5 3 0 1\n");
        std::thread back([&] {
            for (int i = 0; i < 3000 && !fs::exists(dir.file("record.txt")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (c.Back)
                fs::rename(away, ini);
        });
        const TProcessResult r = Run(c.Args);
        back.join();
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);
        ASSERT_TRUE(fs::exists(dir.file("record.txt"))) << "the box was not read";
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find("\tVELKOR.INI was not found in " + prog + "/ at start: this run uses the default settings."),
                  std::string::npos)
            << log;
        const std::string after = testutil::readFile(ini);
        if (c.Back) {
            EXPECT_EQ(after, c.Expected);
        } else {
            for (const char* line : {"FolderZiv=C:\\TARNWELL\r\n", "ShopName=001\r\n", "Port=COM1\r\n",
                                     "[Door32]\r\n", "[DataColumn64]\r\n"})
                EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
        }
    }
}

// The box ends the read in an error after some records came: they are saved with the
// day's carried remainders as any read's, and the run still fails with the read's reason.
TEST_F(VelkorProgram, FailedReadSavesWhatArrivedAndFailsWithItsReason)
{
    testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                  "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
    const std::string file = shop + "/" + yymmdd + ".ziv";
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 4 0 0 0\n");
    TProcessResult r = Run({"-P:3"});
    ASSERT_FALSE(r.TimedOut);
    ASSERT_EQ(r.ExitCode, 0);

    // Channel 1 halved: 5 -> 2 carrying 1, then 6 -> 3 still carrying 1.
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\npower=1\n");
    testutil::writeFile(dir.file("intr.txt"), "open 0\nvm4 " + dmy + " 09:15 5 3 0 1\n"
                                              "vm4 " + dmy + " 09:30 6 2 1 0\n"
                                              "received 4 0\nclose 0\nresult 2\n");
    r = Run({"/p=7", "-R:2"});
    ASSERT_TRUE(r.Started);
    ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
    // Nobody watched: the failure is in the exit code and in the debug log.
    EXPECT_EQ(r.ExitCode, 1);
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: QOR does not respond\r\n"), std::string::npos) << log;
    const std::vector<std::string> calls = Lines(testutil::readFile(dir.file("record.txt")));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].rfind("vm4intr port=COM7 ", 0), 0u) << calls[1];

    // The earlier quarter hour stays, the two that came before the error are added.
    const std::string text = testutil::readFile(file);
    EXPECT_NE(text.find("001\t" + dmy + "\t09:00\t 4\t 0\t 0\t 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("001\t" + dmy + "\t09:15\t 2\t 3\t 0\t 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("001\t" + dmy + "\t09:30\t 3\t 2\t 1\t 0\r\n"), std::string::npos) << text;
    // The box hands these records out again with the next read: the unit they carry is not
    // carried now, or it would be carried twice.
    EXPECT_NE(testutil::readFile(prog + "/VELKOR_REMAINDERS.INI").find("Channel1=0\r\n"), std::string::npos);
    // A port given: no detection, no message file; the port is stored.
    EXPECT_FALSE(fs::exists(dir.file("TARNWELL/Messages")));
    EXPECT_NE(testutil::readFile(prog + "/VELKOR.INI").find("Port=COM7"), std::string::npos);
}

// Whatever fails in an unattended run, its reason reaches the debug log named the same way
// and the run exits with 1; what could be saved is saved.
TEST_F(VelkorProgram, EveryFailureIsNamedTheSameWay)
{
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        std::vector<std::string> Lines; // in the debug log, each after its time stamp
        bool DayFileSaved;
    };
    const std::string blocked = dir.file("blocked");
    const std::vector<Case> cases{
        {"remainders not writable",
         [&] { fs::create_directories(prog + "/VELKOR_REMAINDERS.INI"); },
         {"\tVelkor automatic interrogation failed: "},
         true},
        {"second copy not writable",
         [&] {
             testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                           "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" + blocked +
                                                           "/copy\r\n");
         },
         {"\tVelkor automatic interrogation failed: "},
         true},
        {"data folder missing",
         [&] {
             testutil::writeFile(prog + "/VELKOR.INI",
                                 "[FileOptions]\r\nFolderZiv=" + blocked + "/data\r\n");
         },
         {"\tVelkor automatic interrogation failed: Directory does not exist: " + blocked +
          "/data. Days not saved: " + dmy + ".\r\n"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(prog + "/VELKOR_REMAINDERS.INI");
        fs::remove(prog + "/debug.txt");
        fs::remove_all(shop);
        fs::create_directories(shop);
        testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop + "\r\n");
        // A file where a folder should be: nothing can be made under it.
        testutil::writeFile(blocked, "");
        testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
        c.Prepare();

        const TProcessResult r = Run({"-P:3"});
        ASSERT_FALSE(r.TimedOut) << "velkor did not end by itself";
        EXPECT_EQ(r.ExitCode, 1);
        const std::string log = testutil::readFile(prog + "/debug.txt");
        std::size_t at = 0;
        for (const std::string& line : c.Lines) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        }
        ExpectEveryFailureNamed(log);
        EXPECT_EQ(fs::exists(shop + "/" + yymmdd + ".ziv"), c.DayFileSaved);
    }
}

// Settings that are there but cannot be read (a folder in their place, a file of another
// account) are no settings: the run fails before the box is read, saying why once, saves
// nowhere (not into the default folder), and leaves the file as it was.
TEST_F(VelkorProgram, SettingsThatCannotBeReadStopTheRunBeforeTheBoxIsRead)
{
    const std::string ini = prog + "/VELKOR.INI";
    const std::string settings = "[FileOptions]\r\nFolderZiv=" + shop + "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" +
                                 copy + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n";
    constexpr gid_t Suite = 3000;
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        uid_t Account; // 0: this account
    };
    const std::vector<Case> cases{
        {"a folder in its place", [&] { fs::create_directories(ini); }, 0},
        {"a file of another account",
         [&] {
             testutil::writeFile(ini, settings);
             ASSERT_EQ(::chown(ini.c_str(), 1001, Suite), 0);
             ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
         },
         1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Account != 0 && ::geteuid() != 0) {
            std::printf("skipped: %s needs root to act as other accounts\n", c.Name);
            continue;
        }
        fs::remove_all(ini);
        fs::remove_all(dir.file("drive"));
        fs::remove(prog + "/debug.txt");
        fs::remove(dir.file("record.txt"));
        fs::create_directories(shop);
        for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), shop, prog}) {
            ASSERT_EQ(::chown(folder.c_str(), 0, Suite), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
        }
        testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
        c.Prepare();
        struct stat before {};
        ASSERT_EQ(::lstat(ini.c_str(), &before), 0);

        const auto run = [&] {
            const TProcessResult r = Run({"-P:3"});
            return r.TimedOut ? 98 : r.ExitCode;
        };
        const int rc = c.Account == 0 ? run() : testutil::RunAsAccount(c.Account, c.Account, {Suite}, run);
        EXPECT_EQ(rc, 1);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the box was read";
        EXPECT_TRUE(fs::is_empty(shop));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(dir.file("drive"))) << "the default data folder was made";
        EXPECT_FALSE(fs::exists(prog + "/VELKOR_REMAINDERS.INI"));
        struct stat after {};
        ASSERT_EQ(::lstat(ini.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (S_ISREG(after.st_mode))
            EXPECT_EQ(testutil::readFile(ini), settings);
        else
            EXPECT_TRUE(fs::is_empty(ini));

        const std::string log = testutil::readFile(prog + "/debug.txt");
        const std::string said =
            "\tVelkor automatic interrogation failed: Error reading data from INI-file: Cannot read " + ini + ": ";
        const std::size_t at = log.find(said);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once\n" << log;
        if (c.Account != 0)
            EXPECT_NE(log.find(said + "Access is denied.\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Error writing data"), std::string::npos) << log;
        ExpectEveryFailureNamed(log);
    }
}

// A halving run leaves a carried unit in the remainders file for the day; a later run of
// the same day without halving must save the box's own count, not one more.
TEST_F(VelkorProgram, ARunWithoutHalvingAfterAHalvingRunSavesTheCount)
{
    testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                  "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 0 0 0\n");
    const std::string file = shop + "/" + yymmdd + ".ziv";

    TProcessResult r = Run({"-P:3", "-R:2"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(testutil::readFile(file).find("001\t" + dmy + "\t09:00\t 2\t 0\t 0\t 0\r\n"), std::string::npos);
    EXPECT_NE(testutil::readFile(prog + "/VELKOR_REMAINDERS.INI").find("Channel1=1\r\n"), std::string::npos);

    r = Run({"-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    const std::string text = testutil::readFile(file);
    EXPECT_NE(text.find("001\t" + dmy + "\t09:00\t 5\t 0\t 0\t 0\r\n"), std::string::npos) << text;
}

// Two accounts of the suite's group read the box in turn. The remainders file of the first
// is its own (0600): the second cannot read it, so its run is a failure that says why, and
// the file stays for the first, whose carry is still owed to the day; the counts are saved.
TEST_F(VelkorProgram, RemaindersAnotherAccountCannotReadAreNamedAndKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    constexpr gid_t Suite = 3000;
    fs::create_directories(shop);
    for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), shop, prog}) {
        ASSERT_EQ(::chown(folder.c_str(), 0, Suite), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    }
    const std::string ini = prog + "/VELKOR.INI";
    testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n"
                             "Mode=7\r\n");
    ASSERT_EQ(::chown(ini.c_str(), 1001, Suite), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0660), 0);
    const std::string remainders = prog + "/VELKOR_REMAINDERS.INI";
    auto runAs = [&](uid_t Uid, const std::string& Script) {
        testutil::writeFile(dir.file("intr.txt"), Script);
        return testutil::RunAsAccount(Uid, Uid, {Suite}, [&] {
            const TProcessResult r = Run({"-P:3", "-R:2"});
            return r.TimedOut ? 98 : r.ExitCode;
        });
    };

    // 5 halved: 2 saved, 1 carried by the first account.
    ASSERT_EQ(runAs(1001, "vm4 " + dmy + " 09:00 5 0 0 0\n"), 0);
    ASSERT_EQ(::chmod(remainders.c_str(), 0600), 0);
    const std::string owed = testutil::readFile(remainders);
    ASSERT_NE(owed.find("Channel1=1\r\n"), std::string::npos) << owed;
    ::unlink((prog + "/debug.txt").c_str());

    EXPECT_EQ(runAs(1002, "vm4 " + dmy + " 09:15 4 0 0 0\n"), 1);
    EXPECT_EQ(testutil::readFile(remainders), owed);
    struct stat st {};
    ASSERT_EQ(::stat(remainders.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: Cannot read " + remainders + ": Access is denied."),
              std::string::npos)
        << log;
    ExpectEveryFailureNamed(log);
    // The second account's counts are in the day file all the same.
    const std::string day = testutil::readFile(shop + "/" + yymmdd + ".ziv");
    EXPECT_NE(day.find("001\t" + dmy + "\t09:00\t 2\t 0\t 0\t 0\r\n"), std::string::npos) << day;
    EXPECT_NE(day.find("001\t" + dmy + "\t09:15\t 2\t 0\t 0\t 0\r\n"), std::string::npos) << day;
}

// A port that is not COM1..COM256 goes neither to the library nor into the settings.
TEST_F(VelkorProgram, RefusedPortReadsNothingStoresNothingAndFails)
{
    fs::create_directories(shop);
    testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                  "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nPort=COM2\r\n");
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\n");
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 5 3 0 1\n");
    for (const char* arg : {"-P:1;x", "-P:"}) {
        SCOPED_TRACE(arg);
        fs::remove(prog + "/debug.txt");
        const TProcessResult r = Run({arg});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(fs::exists(dir.file("record.txt"))) << "the library was called";
        EXPECT_TRUE(fs::is_empty(shop));
        const std::string ini = testutil::readFile(prog + "/VELKOR.INI");
        EXPECT_NE(ini.find("Port=COM2\r\n"), std::string::npos) << ini;
        const std::string log = testutil::readFile(prog + "/debug.txt");
        EXPECT_NE(log.find(std::string("\tVelkor automatic interrogation failed: Port refused (COM1 to COM256 "
                                       "expected): ") + arg + "\r\n"),
                  std::string::npos)
            << log;
        // Said once, under the name every failure of an unattended run has.
        ExpectEveryFailureNamed(log);
    }
}

// A box hands the records of a read that failed out again (the stand-in does: its memory
// moves on only after a read that ended well). Whether the failed read brought one record,
// some or all of them, the good read after it leaves the day file and the carried remainders
// exactly as one good read does. All four channels are halved (the default Mode).
TEST_F(VelkorProgram, AFailedReadThenAGoodOneSaveTheDayAsOneGoodRead)
{
    const std::vector<std::string> records{
        "09:00 3 1 1 1", "09:15 5 3 0 1", "09:30 1 1 1 1", "09:45 7 2 3 1", "10:00 1 0 1 0", "10:15 3 5 1 1",
    };
    // Each channel halved with its odd unit carried from one quarter hour to the next, from
    // no carry: channel 1 (3 5 1 7 1 3) gives 1 3 0 4 0 2, channel 2 (1 3 1 2 0 5) 0 2 0 1 0 3,
    // channel 3 (1 0 1 3 1 1) 0 0 1 1 1 0 carrying 1, channel 4 (1 1 1 1 0 1) 0 1 0 1 0 0
    // carrying 1.
    const std::vector<std::string> saved{"09:00\t 1\t 0\t 0\t 0", "09:15\t 3\t 2\t 0\t 1", "09:30\t 0\t 0\t 1\t 0",
                                         "09:45\t 4\t 1\t 1\t 1", "10:00\t 0\t 0\t 1\t 0", "10:15\t 2\t 3\t 0\t 0"};
    const std::string carried = "Channel1=0\r\nChannel2=0\r\nChannel3=1\r\nChannel4=1\r\nChannel5=0\r\n";
    auto script = [&](std::size_t Count) {
        std::string text = "open 0\n";
        for (std::size_t i = 0; i < Count; ++i)
            text += "vm4 " + dmy + " " + records[i] + "\n";
        return text;
    };
    for (const std::size_t failedAfter : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE(failedAfter == 0 ? std::string("one good read") : "failed after " + std::to_string(failedAfter));
        fs::remove_all(shop);
        fs::create_directories(shop);
        fs::remove(prog + "/VELKOR_REMAINDERS.INI");
        testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop +
                                                      "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
        if (failedAfter > 0) {
            testutil::writeFile(dir.file("intr.txt"), script(failedAfter) + "received 4 0\nclose 0\nresult 2\n");
            const TProcessResult r = Run({"-P:3"});
            ASSERT_FALSE(r.TimedOut);
            EXPECT_EQ(r.ExitCode, 1);
        }
        testutil::writeFile(dir.file("intr.txt"), script(records.size()) + "close 0\n");
        const TProcessResult r = Run({"-P:3"});
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0);

        const std::string text = testutil::readFile(shop + "/" + yymmdd + ".ziv");
        for (const std::string& line : saved)
            EXPECT_NE(text.find("001\t" + dmy + "\t" + line + "\r\n"), std::string::npos) << line << "\n" << text;
        const std::string rem = testutil::readFile(prog + "/VELKOR_REMAINDERS.INI");
        EXPECT_NE(rem.find(carried), std::string::npos) << rem;
    }
}

// The data folder does not let this account write: the save fails, the day's carries stay
// as they were (so the next read saves as in a fresh shop), and the failure's line carries
// its reason after the prefix.
TEST_F(VelkorProgram, AFailedSaveCarriesNothingAndSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    constexpr gid_t Suite = 3000;
    fs::create_directories(shop);
    for (const std::string& folder : {dir.str(), dir.file("TARNWELL"), prog}) {
        ASSERT_EQ(::chown(folder.c_str(), 0, Suite), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    }
    // Only its owner writes into the data folder.
    ASSERT_EQ(::chown(shop.c_str(), 0, Suite), 0);
    ASSERT_EQ(::chmod(shop.c_str(), 0755), 0);
    const std::string ini = prog + "/VELKOR.INI";
    testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
    ASSERT_EQ(::chown(ini.c_str(), 1001, Suite), 0);
    ASSERT_EQ(::chmod(ini.c_str(), 0660), 0);
    auto runAs = [&](const std::string& Script) {
        testutil::writeFile(dir.file("intr.txt"), Script);
        return testutil::RunAsAccount(1001, 1001, {Suite}, [&] {
            const TProcessResult r = Run({"-P:3"});
            return r.TimedOut ? 98 : r.ExitCode;
        });
    };

    // Four odd counts, all halved: had they been saved, each channel would carry one.
    EXPECT_EQ(runAs("vm4 " + dmy + " 10:45 1 1 1 1\n"), 1);
    const std::string file = shop + "/" + yymmdd + ".ziv";
    EXPECT_FALSE(fs::exists(file));
    const std::string log = testutil::readFile(prog + "/debug.txt");
    // The day file with one reason, and the day whose records reached no file.
    EXPECT_NE(log.find("\tVelkor automatic interrogation failed: File save error: Cannot write " + file +
                       ": Access is denied. Days not saved: " + dmy + ".\r\n"),
              std::string::npos)
        << log;
    ExpectEveryFailureNamed(log);
    const std::string rem = testutil::readFile(prog + "/VELKOR_REMAINDERS.INI");
    EXPECT_NE(rem.find("Channel1=0\r\nChannel2=0\r\nChannel3=0\r\nChannel4=0\r\n"), std::string::npos) << rem;

    // Writable again: 5 3 1 1 halved from no carry.
    ASSERT_EQ(::chmod(shop.c_str(), 02770), 0);
    EXPECT_EQ(runAs("vm4 " + dmy + " 11:00 5 3 1 1\n"), 0);
    const std::string text = testutil::readFile(file);
    EXPECT_NE(text.find("001\t" + dmy + "\t11:00\t 2\t 1\t 0\t 0\r\n"), std::string::npos) << text;
}

// A read that spans yesterday and today, today's day file refused (a folder stands where its
// lock file goes): yesterday's file is written and copied to the second folder all the same,
// as the box has moved on and no later read brings it again; the run fails for today's.
TEST_F(VelkorProgram, EveryDayFileWrittenIsCopiedWhenALaterDayFails)
{
    fs::create_directories(shop);
    testutil::writeFile(prog + "/VELKOR.INI", "[FileOptions]\r\nFolderZiv=" + shop + "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" +
                                                  copy + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%d/%m/%Y", &tm);
    const std::string lock = shop + "/." + todayYymmdd + ".ziv.~lock";
    fs::create_directories(lock);
    testutil::writeFile(dir.file("intr.txt"),
                        "vm4 " + dmy + " 23:45 4 0 0 0\nvm4 " + std::string(today) + " 00:00 2 0 0 0\n");
    const TProcessResult r = Run({"-P:3"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);

    const std::string yesterday = testutil::readFile(shop + "/" + yymmdd + ".ziv");
    EXPECT_NE(yesterday.find("001\t" + dmy + "\t23:45\t 4\t 0\t 0\t 0\r\n"), std::string::npos) << yesterday;
    EXPECT_EQ(testutil::readFile(copy + "/" + yymmdd + ".ziv"), yesterday);
    EXPECT_FALSE(fs::exists(shop + "/" + todayYymmdd + ".ziv"));
    EXPECT_FALSE(fs::exists(copy + "/" + todayYymmdd + ".ziv"));
    const std::string log = testutil::readFile(prog + "/debug.txt");
    const std::string said = "\tVelkor automatic interrogation failed: File save error: ";
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(lock), std::string::npos) << log;
    ExpectEveryFailureNamed(log);
}

// Two automatic runs on one shop at once: the second waits for the first to have saved its
// counts and remainders, says so in the debug log, and carries on from them, as if the two
// had run one after the other.
TEST_F(VelkorProgram, TwoRunsAtOnceKeepEachOthersCarries)
{
    fs::create_directories(shop);
    testutil::writeFile(prog + "/VELKOR.INI",
                        "[FileOptions]\r\nFolderZiv=" + shop + "\r\n[Concentrator]\r\nConcentratorType=VM4\r\n");
    // The first run reads 09:00 and stays inside its read for a while.
    testutil::writeFile(dir.file("intr.txt"), "vm4 " + dmy + " 09:00 1 1 1 1\ndelay 4000\n");
    TProcessResult first;
    std::thread firstRun([&] { first = Run({"-P:3"}); });
    // Once the first run is reading, the second starts with the box's next quarter hour.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir.file("record.txt")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    testutil::writeFile(dir.file("next.txt"), "vm4 " + dmy + " 09:15 3 3 1 1\n");
    fs::rename(dir.file("next.txt"), dir.file("intr.txt"));
    const TProcessResult second = Run({"-P:3"});
    firstRun.join();
    ASSERT_FALSE(first.TimedOut);
    ASSERT_FALSE(second.TimedOut);
    EXPECT_EQ(first.ExitCode, 0);
    EXPECT_EQ(second.ExitCode, 0);

    // 1 1 1 1 halved: 0 0 0 0, each channel carrying 1; then 3 3 1 1 with those carries:
    // 2 2 1 1, nothing carried.
    const std::string text = testutil::readFile(shop + "/" + yymmdd + ".ziv");
    EXPECT_NE(text.find("001\t" + dmy + "\t09:00\t 0\t 0\t 0\t 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("001\t" + dmy + "\t09:15\t 2\t 2\t 1\t 1\r\n"), std::string::npos) << text;
    const std::string rem = testutil::readFile(prog + "/VELKOR_REMAINDERS.INI");
    EXPECT_NE(rem.find("Channel1=0\r\nChannel2=0\r\nChannel3=0\r\nChannel4=0\r\n"), std::string::npos) << rem;
    const std::string log = testutil::readFile(prog + "/debug.txt");
    EXPECT_NE(log.find("\tWaiting for another run of Velkor to finish with " + prog + "/VELKOR_REMAINDERS.INI\r\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(prog + "/.VELKOR_REMAINDERS.INI.~run"));
}
