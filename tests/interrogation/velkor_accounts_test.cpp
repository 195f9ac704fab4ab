// The built velkor program run by two accounts of one shop in turn, as a scheduled read of
// root and the members of the suite's group (3000) run it: each goes on with what the one
// before made (the data folder and its neighbours, the day file, the error file, the message
// file, the second copy, the remainders, the detector's lock), whatever the umask of the one
// that made it and whatever the mode of the folder above.
#include "ctr_detection.h"
#include "dropprivileges.h"
#include "velkorprogram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velkortest;

namespace {

constexpr gid_t Suite = 3000;

// The detector's page and its lock removed, as on a machine where nothing detected yet.
void ClearSharedPage()
{
    TCtrdExchangeLock lock;
    ::shm_unlink("/mmf_ctrd");
    ::shm_unlink("/mmf_ctrd.lock");
}

std::string DmyOf(std::time_t T)
{
    std::tm tm{};
    localtime_r(&T, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
    return buf;
}

struct stat StatOf(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

std::string ModeText(mode_t Mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(Mode));
    return text;
}

} // namespace

// A table of two runs in turn, the first making everything in a shop folder that was empty:
// 1001 then 1002 under umask 022 and 077, below a 1777 folder of root's and a 2775 folder of
// the suite's group; root's scheduled read then 1001, root with the suite's group set (as the
// cron and systemd texts set it) and without it (a shop that never set it, its folder the
// group's). The second run reads the box, finds the concentrator on the page whose lock the
// first left, carries the first's remainder, writes the day file, the error file and the
// message file the first made and copies them: it ends 0. What was made is the group's,
// readable and writable by it, never writable by others; folders set-group-id.
TEST_F(VelkorProgram, EachAccountOfTheGroupGoesOnWithWhatTheOneBeforeMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    struct Case {
        const char* Name;
        uid_t First, Second;
        mode_t Umask;
        mode_t Parent; // 01777 root's, else 02775 of the suite's group
        bool GroupSet; // ZIV_SUITE_GROUP=3000 for both runs
    } cases[] = {
        {"1001 then 1002, umask 022, 1777 parent", 1001, 1002, 022, 01777, true},
        {"1001 then 1002, umask 077, 1777 parent", 1001, 1002, 077, 01777, true},
        {"1001 then 1002, umask 022, 2775 parent", 1001, 1002, 022, 02775, true},
        {"1001 then 1002, umask 077, 2775 parent", 1001, 1002, 077, 02775, true},
        {"root then 1001, umask 077, 1777 parent, group set", 0, 1001, 077, 01777, true},
        {"root then 1001, umask 022, 2775 parent, no group set", 0, 1001, 022, 02775, false},
    };
    ::chmod(dir.str().c_str(), 0755);
    ASSERT_EQ(::chown(prog.c_str(), 0, Suite), 0);
    ASSERT_EQ(::chmod(prog.c_str(), 02770), 0);
    const std::string ini = prog + "/VELKOR.INI", remainders = prog + "/VELKOR_REMAINDERS.INI";
    const std::string tomorrow = DmyOf(std::time(nullptr) + 24 * 3600);
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y%m%d", &tm);
    testutil::writeFile(dir.file("detector.txt"), "port=COM3\npower=1\n");

    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearSharedPage();
        for (const std::string& f : {remainders, prog + "/debug.txt"})
            ::unlink(f.c_str());
        const std::string parent = dir.file("shops" + std::to_string(++row));
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::chown(parent.c_str(), 0, c.Parent == 01777 ? 0 : Suite), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.Parent), 0);
        const std::string tarnwell = parent + "/TARNWELL", data = tarnwell + "/COMPTAGE";
        const std::string messages = tarnwell + "/Messages", depart = parent + "/depart";
        testutil::writeFile(ini, "[FileOptions]\r\nFolderZiv=" + data + "\r\nZiv2ndCopy=1\r\nZiv2ndCopyDir=" + depart +
                                     "\r\n[Concentrator]\r\nConcentratorType=VM4\r\nMode=7\r\n");
        ASSERT_EQ(::chown(ini.c_str(), 0, Suite), 0);
        ASSERT_EQ(::chmod(ini.c_str(), 0660), 0);

        auto runAs = [&](uid_t Uid, const std::string& Script) {
            testutil::writeFile(dir.file("intr.txt"), Script);
            const auto run = [&] {
                ::umask(c.Umask);
                // The test's own folder is root's: nothing of the runs is kept there.
                ::unsetenv("ZIV_INTR_RECORD");
                if (c.GroupSet)
                    ::setenv("ZIV_SUITE_GROUP", "3000", 1);
                else
                    ::unsetenv("ZIV_SUITE_GROUP");
                const TProcessResult r = Run({"-R:2"});
                return r.TimedOut ? 98 : r.ExitCode;
            };
            return Uid == 0 ? testutil::RunAsAccount(0, 0, {}, run) : testutil::RunAsAccount(Uid, Uid, {Suite}, run);
        };
        // Channel 1 halved: 5 gives 2 and carries 1; the second run's 3 with that carry gives
        // 2 (1 without it). Records of tomorrow go to today's error file.
        EXPECT_EQ(runAs(c.First, "vm4 " + dmy + " 09:00 5 0 0 0\nvm4 " + tomorrow + " 09:00 0 7 0 0\n"), 0)
            << testutil::readFile(prog + "/debug.txt");
        EXPECT_EQ(runAs(c.Second, "vm4 " + dmy + " 09:15 3 0 0 0\nvm4 " + tomorrow + " 09:15 0 4 0 0\n"), 0)
            << (fs::exists(prog + "/debug.txt") ? testutil::readFile(prog + "/debug.txt") : std::string());

        const std::string day = data + "/" + yymmdd + ".ziv";
        const std::string text = fs::exists(day) ? testutil::readFile(day) : std::string();
        EXPECT_NE(text.find("001\t" + dmy + "\t09:00\t 2\t 0\t 0\t 0\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("001\t" + dmy + "\t09:15\t 2\t 0\t 0\t 0\r\n"), std::string::npos) << text;
        const std::string err = data + "/" + today + ".err";
        const std::string errText = fs::exists(err) ? testutil::readFile(err) : std::string();
        EXPECT_NE(errText.find("\t09:00\t 0\t 7\t"), std::string::npos) << errText;
        EXPECT_NE(errText.find("\t09:15\t 0\t 4\t"), std::string::npos) << errText;
        const std::string msg = messages + "/" + todayYymmdd + ".msg";
        EXPECT_EQ(Lines(fs::exists(msg) ? testutil::readFile(msg) : std::string()).size(), 2u);
        for (const std::string& f : {day, msg})
            EXPECT_EQ(fs::exists(depart + "/" + fs::path(f).filename().string())
                          ? testutil::readFile(depart + "/" + fs::path(f).filename().string())
                          : std::string("(missing)"),
                      fs::exists(f) ? testutil::readFile(f) : std::string())
                << f;

        // Everything made is the group's, whoever made it and whatever its umask.
        const mode_t others = c.Umask == 022 ? 05 : 0;
        for (const std::string& f : {tarnwell, data, messages, depart}) {
            const struct stat st = StatOf(f);
            EXPECT_EQ(st.st_uid, c.First) << f;
            EXPECT_EQ(st.st_gid, Suite) << f;
            EXPECT_EQ(ModeText(st.st_mode & 07777), ModeText(02770 | others)) << f;
        }
        for (const std::string& f : {day, err, msg, remainders, depart + "/" + yymmdd + ".ziv"}) {
            const struct stat st = StatOf(f);
            EXPECT_EQ(st.st_gid, Suite) << f;
            EXPECT_EQ(ModeText(st.st_mode & 07777), ModeText(0660 | (others & 04))) << f;
        }
    }
    ClearSharedPage();
}
