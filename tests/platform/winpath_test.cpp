#include "winpath.h"
#include "dropprivileges.h"
#include "syscallstops.h"
#include "syserror.h"
#include "testutil.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DriveRootEnv {
public:
    explicit DriveRootEnv(const std::string& root) { ::setenv("ZIV_DRIVE_ROOT", root.c_str(), 1); }
    ~DriveRootEnv() { ::unsetenv("ZIV_DRIVE_ROOT"); }
};

} // namespace

TEST(WinPath, DrivePathsLandUnderTheRootWithNamesAsOnDisk)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Comptage" / "Data");
    testutil::writeFile(tmp.file("Comptage/Data/240131.ziv"), "x");
    DriveRootEnv env(tmp.str());
    const std::string root = tmp.str();

    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\Comptage\\Data\\240131.ziv", root + "/Comptage/Data/240131.ziv"},
        {"c:\\COMPTAGE\\data\\240131.ZIV", root + "/Comptage/Data/240131.ziv"},
        {"D:/comptage/DATA", root + "/Comptage/Data"},
        {"C:\\Comptage\\", root + "/Comptage/"},
        {"\\comptage\\\\data", root + "/Comptage/Data"},
        // Missing entries keep their spelling, also below a missing folder.
        {"C:\\COMPTAGE\\New\\File.TXT", root + "/Comptage/New/File.TXT"},
        {"C:\\", root + "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(WinPath, DotDotOnADriveNeverLeavesTheDriveRoot)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "drive" / "Comptage" / "Data");
    const std::string root = tmp.str() + "/drive";
    DriveRootEnv env(root);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        // As on Windows: ".." at the root of a drive is the root itself.
        {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
        {"\\..\\comptage", root + "/Comptage"},
        {"C:\\Comptage\\..\\..\\..\\Comptage\\DATA", root + "/Comptage/Data"},
        {"C:\\Comptage\\.\\Data\\..\\Data\\x.ziv", root + "/Comptage/Data/x.ziv"},
        {"D:/comptage/../..", root},
        {"C:\\..\\", root + "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(WinPath, LinuxAndRelativePathsStayWhereTheyAre)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Sub");
    DriveRootEnv env("/nonexistent-root");
    // An absolute Linux path is not moved under the drive root, but still matched case-blind.
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/SUB/x.ini"), tmp.str() + "/Sub/x.ini");
    testutil::ChangeDir cd(tmp.path());
    EXPECT_EQ(MapWindowsPath("sub\\VELKOR.INI"), "Sub/VELKOR.INI");
    EXPECT_EQ(MapWindowsPath("..\\sub"), "../sub");
}

TEST(WinPath, DefaultRootIsTheFileSystemRoot)
{
    ::unsetenv("ZIV_DRIVE_ROOT");
    EXPECT_EQ(DriveRoot(), "/");
    EXPECT_EQ(MapWindowsPath("C:\\TMP\\nothing-here"), "/tmp/nothing-here");
}

TEST(WinPath, ExactNameWinsOverOtherCaseVariants)
{
    testutil::TempDir tmp;
    testutil::writeFile(tmp.file("data.TXT"), "a");
    testutil::writeFile(tmp.file("DATA.txt"), "b");
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/DATA.txt"), tmp.str() + "/DATA.txt");
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/data.TXT"), tmp.str() + "/data.TXT");
    // No exact match: the first in byte order, every time.
    EXPECT_EQ(MapWindowsPath(tmp.str() + "/Data.Txt"), tmp.str() + "/DATA.txt");
}

TEST(WinPath, MasksMatchCaseBlind)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.ziv", "*.ZIV", true},      {"240131.ZIV", "*.ziv", true}, {"a.zivx", "*.ziv", false},
        {"README", "*.*", true},        {"240131.txt", "24????.txt", true}, {"24013.txt", "24????.txt", false},
        {"abc", "a*b*c", true},         {"abxc", "a*b*c", true},       {"ab", "a*b*c", false},
        {"", "*", true},                {"x.msg", "*.alr", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(WinPath, FindFilesKeepsDiskNamesInCaseBlindOrder)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Data" / "Sub.ziv");
    testutil::writeFile(tmp.file("Data/b.ziv"), "12345");
    testutil::writeFile(tmp.file("Data/A.ZIV"), "1");
    testutil::writeFile(tmp.file("Data/c.txt"), "1");
    DriveRootEnv env(tmp.str());

    auto found = FindFiles("C:\\DATA\\*.Ziv");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Name, "A.ZIV");
    EXPECT_EQ(found[1].Name, "b.ziv");
    EXPECT_EQ(found[1].Size, 5);
    EXPECT_FALSE(found[1].IsDirectory);
    EXPECT_EQ(found[2].Name, "Sub.ziv");
    EXPECT_TRUE(found[2].IsDirectory);

    EXPECT_TRUE(FindFiles("C:\\Missing\\*.ziv").empty());
}

TEST(WinPath, CreateMappedFolderMakesParentsAndRefusesWhatIsNoFolder)
{
    testutil::TempDir tmp;
    DriveRootEnv env(tmp.str());
    EXPECT_FALSE(CreateMappedFolder("D:\\Shop\\Out\\Index"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Shop" / "Out" / "Index"));
    EXPECT_FALSE(CreateMappedFolder("D:\\Shop\\Out\\Index")) << "an existing folder is no error";
    testutil::writeFile(tmp.file("Shop/file.txt"), "x");
    EXPECT_EQ(CreateMappedFolder("D:\\Shop\\file.txt"), std::make_error_code(std::errc::not_a_directory));

    // The reason names the file in the way, be it the folder itself or a parent of it (as
    // typed, letter case and all); a folder missing for another reason keeps the system's.
    struct Case {
        const char* Folder;
        const char* Text;
    } cases[] = {
        {"D:\\Shop\\file.txt", "The file D:\\Shop\\file.txt stands where a folder is needed."},
        {"D:\\SHOP\\FILE.TXT\\", "The file D:\\SHOP\\FILE.TXT stands where a folder is needed."},
        {"D:\\Shop\\file.txt\\Out\\Lsil", "The file D:\\Shop\\file.txt stands where a folder is needed."},
    };
    for (const Case& c : cases) {
        const std::error_code ec = CreateMappedFolder(c.Folder);
        ASSERT_TRUE(ec) << c.Folder;
        EXPECT_EQ(FolderErrorText(c.Folder, ec), c.Text);
    }
    // No rights on the parent: the system's own sentence, as another account meets it.
    fs::permissions(tmp.path() / "Shop", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tmp.path(), fs::perms::others_exec, fs::perm_options::add);
    const int rc = testutil::RunAsNobody([] {
        const std::error_code ec = CreateMappedFolder("D:\\Shop\\Locked");
        return ec == std::errc::permission_denied && FolderErrorText("D:\\Shop\\Locked", ec) == ErrnoText(EACCES)
                   ? 0
                   : 1;
    });
    EXPECT_EQ(rc, 0);
}

// Under umask 000 the folders made are the suite's (set-group-id) but never writable by others;
// a folder that was there before keeps its mode.
TEST(WinPath, FoldersMadeAreNeverWritableByOthersWhateverTheUmask)
{
    testutil::TempDir tmp;
    DriveRootEnv env(tmp.str());
    ASSERT_EQ(::mkdir(tmp.file("Open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(tmp.file("Open").c_str(), 0777), 0);
    const int rc = testutil::RunAsAccount(0, 0, {}, [] {
        ::umask(0);
        return CreateMappedFolder("D:\\Open\\Shop\\Out") ? 1 : 0;
    });
    ASSERT_EQ(rc, 0);
    for (const char* folder : {"Open/Shop", "Open/Shop/Out"}) {
        struct stat st {};
        ASSERT_EQ(::stat(tmp.file(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 02775u) << folder;
    }
    struct stat open {};
    ASSERT_EQ(::stat(tmp.file("Open").c_str(), &open), 0);
    EXPECT_EQ(open.st_mode & 07777, 0777u);
}

TEST(WinPath, SharePathsLandUnderTheDriveRootAndNeverClimbAboveTheShare)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "Server" / "SHARE" / "Depart");
    const std::string root = tmp.str();
    DriveRootEnv env(root);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"\\\\server\\share\\depart\\x.ziv", root + "/Server/SHARE/Depart/x.ziv"},
        {"//server/share/depart", root + "/Server/SHARE/Depart"},
        {"\\\\SERVER\\Share\\", root + "/Server/SHARE/"},
        {"\\\\server\\share\\..\\..\\etc\\passwd", root + "/Server/SHARE/etc/passwd"},
        {"//other/docs/New", root + "/other/docs/New"},
        // "." and ".." name no server or share: they stay at the drive root.
        {"\\\\..\\..\\..\\etc", root + "/etc"},
        {"//./../x", root + "/x"},
        // One leading '/', or three, is a Linux path as before.
        {"///tmp/x", "/tmp/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(WinPath, PathsWindowsRefusesAndSharesNotMountedAreSaid)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "server" / "share");
    testutil::writeFile(tmp.file("server/file"), "x");
    const std::string root = tmp.str();
    DriveRootEnv env(root);
    struct Case {
        const char* in;
        std::string said;
    } cases[] = {
        {"C:\\Depart", ""},
        {"d:/Comptage/Data", ""},
        {"Depart\\Relative", ""},
        {"%APPDATA%\\Depart", ""},
        {"C:\\PROGRA~1\\Shop", ""},
        {"\\\\server\\share\\Missing\\Below", ""},
        {"\"C:\\Depart\"", "Windows refuses the path \"C:\\Depart\": a name may not hold the character '\"'."},
        {"C:\\Depart\\a:b", "Windows refuses the path C:\\Depart\\a:b: a name may not hold a ':' past the drive."},
        {"C:\\x?", "Windows refuses the path C:\\x?: a name may not hold the character '?'."},
        {"C:\\x>y", "Windows refuses the path C:\\x>y: a name may not hold the character '>'."},
        {"C:\\x\ty", "Windows refuses the path C:\\x\ty: a name may not hold a control character."},
        {"\\\\other\\share\\x", "The share \\\\other\\share is not mounted at " + root + "/other/share."},
        {"//server/docs", "The share \\\\server\\docs is not mounted at " + root + "/server/docs."},
        {"\\\\server\\file\\x", "The share \\\\server\\file is not mounted at " + root + "/server/file."},
        {"\\\\server", "The path \\\\server names no share."},
        {"\\\\..\\..\\x", "The path \\\\..\\..\\x names no share."},
        // One separator too many, or two alone: no share, and neither a drive nor a Linux path.
        {"\\\\\\srv3\\share3\\Comptage",
         "The path \\\\\\srv3\\share3\\Comptage names no share: a share path begins with exactly two separators."},
        {"///path", "The path ///path names no share: a share path begins with exactly two separators."},
        {"\\/\\srv\\share", "The path \\/\\srv\\share names no share: a share path begins with exactly two separators."},
        {"\\\\", "The path \\\\ names no share: a share path begins with exactly two separators."},
        {"//", "The path // names no share: a share path begins with exactly two separators."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsPathRefusal(c.in), c.said) << c.in;
        if (c.said.empty()) {
            EXPECT_NO_THROW(CheckWindowsPath(c.in)) << c.in;
            EXPECT_NO_THROW(CheckCopyFolder(c.in)) << c.in;
        } else {
            EXPECT_THROW(CheckCopyFolder(c.in), std::runtime_error) << c.in;
        }
    }
    for (const char* blank : {"", "  "})
        try {
            CheckCopyFolder(blank);
            ADD_FAILURE() << "a copy without a folder was let through";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The copy folder is not set: nothing is copied.");
        }
}

// The server and share folders are the administrator's to mount, never the program's to make;
// a path Windows refuses is made nowhere, not even as a relative folder.
TEST(WinPath, CreateMappedFolderMakesOnlyBelowAMountedShare)
{
    testutil::TempDir tmp;
    fs::create_directories(tmp.path() / "drive");
    fs::create_directories(tmp.path() / "cwd");
    const std::string root = tmp.str() + "/drive";
    DriveRootEnv env(root);
    testutil::ChangeDir cd(tmp.path() / "cwd");

    for (const char* share : {"\\\\server\\share\\Depart\\Sub", "//server/share/Depart/Sub"}) {
        SCOPED_TRACE(share);
        fs::remove_all(root);
        fs::create_directories(root);
        const std::error_code ec = CreateMappedFolder(share);
        EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_device));
        EXPECT_EQ(FolderErrorText(share, ec), "The share \\\\server\\share is not mounted at " + root + "/server/share.");
        EXPECT_TRUE(fs::is_empty(root)) << "a server or share folder was made";

        fs::create_directories(root + "/SERVER/Share");
        EXPECT_FALSE(CreateMappedFolder(share));
        EXPECT_TRUE(fs::is_directory(root + "/SERVER/Share/Depart/Sub"));
        EXPECT_FALSE(CreateMappedFolder(share)) << "an existing folder is no error";
    }

    for (const char* noShare : {"\\\\server", "\\\\..\\..\\x"})
        EXPECT_EQ(CreateMappedFolder(noShare), std::make_error_code(std::errc::invalid_argument)) << noShare;
    // Nothing is made under the drive root for one separator too many, nor outside it.
    const std::string outside = "///" + tmp.str().substr(1) + "/outside/Comptage";
    for (const std::string& extra : {std::string("\\\\\\srv3\\share3\\Comptage"), outside, std::string("\\\\"),
                                     std::string("//")}) {
        SCOPED_TRACE(extra);
        const std::error_code ec = CreateMappedFolder(extra);
        EXPECT_EQ(ec, std::make_error_code(std::errc::invalid_argument));
        EXPECT_EQ(FolderErrorText(extra, ec), WindowsPathRefusal(extra));
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "outside"));
    for (const char* refused : {"\"C:\\Depart\"", "C:\\De|part\\x", "Sub\\a:b"}) {
        SCOPED_TRACE(refused);
        const std::error_code ec = CreateMappedFolder(refused);
        EXPECT_EQ(ec, std::make_error_code(std::errc::invalid_argument));
        EXPECT_EQ(FolderErrorText(refused, ec).rfind(std::string("Windows refuses the path ") + refused + ": ", 0), 0u);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path() / "cwd"));
    EXPECT_EQ(fs::directory_iterator(root)->path().filename(), "SERVER");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// A link on the way to the folders to make, in a folder every account may write (1777): one
// that account 1003 planted into a folder of the account that runs, or of root's, is not
// followed, and nothing is made or changed in that folder; one the running account made, or
// 1003's into 1003's own folder, is followed, as a save follows it.
TEST(WinPath, FoldersAreMadeThroughALinkOnlyWhereASaveWouldFollowIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    struct Case {
        const char* Name;
        uid_t Runner;    // the account that makes the folders
        uid_t LinkOwner; // who made the link "Open/Shop"
        uid_t Target;    // whose folder it leads to
        mode_t Mode;     // that folder's mode
        bool Followed;
    } cases[] = {
        {"1003's link into root's folder, root makes", 0, 1003, 0, 0755, false},
        {"1003's link into 1001's folder, 1001 makes", 1001, 1003, 1001, 0755, false},
        {"1001's own link into its folder", 1001, 1001, 1001, 0755, true},
        {"1003's link into 1003's own folder, open to all", 1001, 1003, 1003, 0777, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testutil::TempDir tmp;
        ::chmod(tmp.str().c_str(), 0755);
        const std::string open = tmp.file("Open"), target = tmp.file("Target" + std::to_string(++row));
        ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(::chown(target.c_str(), c.Target, c.Target), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.Mode), 0);
        ASSERT_EQ(testutil::RunAsAccount(c.LinkOwner, c.LinkOwner, {},
                                         [&] { return ::symlink(target.c_str(), (open + "/Shop").c_str()) == 0 ? 0 : 1; }),
                  0);
        const int rc = testutil::RunAsAccount(c.Runner, c.Runner, {}, [&] {
            ::umask(022);
            const std::error_code ec = CreateMappedFolder(open + "/Shop/Out");
            return !ec ? 0 : ec.value() == ELOOP ? 1 : 2;
        });
        EXPECT_EQ(rc, c.Followed ? 0 : 1);
        EXPECT_EQ(fs::exists(target + "/Out"), c.Followed);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.Mode) << "the folder led to was changed";
    }
}

// 1001 makes a shop's folders under umask 077 and is killed on the way: right after a folder is
// made, before its group is given, before its mode is set. Below a 1777 folder of root's and a
// 2775 folder of the suite's group, 1002 then makes the same folders and saves into them: what
// the killed run left never stops it, as a folder only appears under its name once it is the
// group's.
TEST(WinPath, AKillWhileAFolderIsMadeLeavesNothingThatStopsTheNextAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    constexpr gid_t Suite = 3000;
    struct Call {
        const char* Name;
        long Number;
        bool AtEntry; // else at its return
    } calls[] = {{"mkdirat's return", SYS_mkdirat, false},
                 {"fchown's entry", SYS_fchown, true},
                 {"fchmod's entry", SYS_fchmod, true}};
    testutil::ScopedEnv group("ZIV_SUITE_GROUP", "3000");
    for (const mode_t parentMode : {01777, 02775}) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.Name) + (parentMode == 01777 ? ", 1777 parent" : ", 2775 parent"));
            testutil::TempDir tmp;
            ::chmod(tmp.str().c_str(), 0755);
            const std::string parent = tmp.file("shops"), out = parent + "/Shop/Out";
            ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
            ASSERT_EQ(::chown(parent.c_str(), 0, parentMode == 01777 ? 0 : Suite), 0);
            ASSERT_EQ(::chmod(parent.c_str(), parentMode), 0);

            bool killed = false;
            (void)testutil::RunTraced(1001, 1001, {Suite}, [&] {
                ::umask(077);
                return CreateMappedFolder(out) ? 1 : 0;
            }, [&](const testutil::TSyscallStop& s) {
                if (!killed && s.Number == call.Number && s.Entry == call.AtEntry && (s.Entry || s.Result == 0)) {
                    killed = true;
                    ::kill(s.Pid, SIGKILL);
                }
            });
            // Below the suite's set-group-id folder, the group needs no change.
            if (call.Number == SYS_fchown && parentMode == 02775)
                continue;
            ASSERT_TRUE(killed);

            const int rc = testutil::RunAsAccount(1002, 1002, {Suite}, [&] {
                ::umask(022);
                if (CreateMappedFolder(out))
                    return 1;
                const int fd = ::open((out + "/261213.ziv").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && ::close(fd) == 0 ? 0 : 2;
            });
            EXPECT_EQ(rc, 0);
            for (const std::string& f : {parent + "/Shop", out}) {
                struct stat st {};
                ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
                EXPECT_EQ(st.st_gid, Suite) << f;
                EXPECT_EQ(st.st_mode & 02070, 02070u) << f;
                EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << f;
            }
        }
    }
}
