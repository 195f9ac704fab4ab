// The write path of shared files as other local accounts meet it: a member of the suite's
// group who swaps a folder link while root or another account saves, folders that give new
// files their group, secrets tightened by hand, FIFOs and sockets where files or lock files
// should be, and modes changed only on what a save may write.
#include "accessrights.h"
#include "filebatch.h"
#include "filelock.h"
#include "inifile.h"
#include "registry.h"
#include "syserror.h"
#include "textfile.h"

#include "sharedaccounts.h"
#include "syscallstops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// A member of the group keeps swapping a link of its own between a folder of its own and a
// folder it may not write, until told to stop (a file appears).
pid_t StartFlipping(uid_t Member, const std::string& Link, const std::string& Own, const std::string& Foreign,
                    const std::string& Stop)
{
    return testutil::SpawnChild([=] {
        return testutil::RunAsAccount(Member, Member, {SuiteGroup}, [&] {
            const std::string next = Link + ".next";
            for (long i = 0; ::access(Stop.c_str(), F_OK) != 0; ++i) {
                ::unlink(next.c_str());
                if (::symlink(i % 2 ? Own.c_str() : Foreign.c_str(), next.c_str()) != 0 ||
                    ::rename(next.c_str(), Link.c_str()) != 0)
                    return 1;
            }
            return 0;
        });
    });
}

class SharedWritePath : public SharedAccounts {
protected:
    // B's own corner of the shop: att/ with the link d, real/ with the file secret, and the
    // shared name DATA.INI leading to att/d/secret.
    void PlantSwappableLink()
    {
        ASSERT_EQ(AsB([&] {
                      return (::mkdir(Shop("att").c_str(), 0755) != 0) + (::mkdir(Shop("real").c_str(), 0755) != 0) +
                             (::symlink("../real", Shop("att/d").c_str()) != 0) +
                             (::symlink("att/d/secret", Shop("DATA.INI").c_str()) != 0);
                  }),
                  0);
        ASSERT_EQ(AsB([&] {
                      testutil::writeFile(Shop("real/secret"), "[B]\r\n");
                      return ::chmod(Shop("real/secret").c_str(), 0644);
                  }),
                  0);
    }
};

// While B swaps att/d between its own folder and a folder of root's (or of A's), root (or A)
// saves DATA.INI thousands of times, in every way a save goes: each save lands in B's file or
// is refused, and the foreign folder keeps exactly what it held, file, mode and owner.
TEST_F(SharedWritePath, AFolderSwappedDuringSavesNeverTurnsThemElsewhere)
{
    PlantSwappableLink();
    struct TCase {
        const char* Who;
        uid_t Saver;
        int Saves;
    };
    for (const TCase& c : {TCase{"root", 0, 2000}, TCase{"account A", AccountA, 1000}}) {
        SCOPED_TRACE(c.Who);
        // The folder the saver alone may write, with a file of its own (root's vault, A's home).
        const std::string vault = MakeFolder(std::string("vault-") + (c.Saver ? "a" : "root"), c.Saver, c.Saver, 0700);
        const std::string own = vault + "/.profile";
        testutil::writeFile(own, "mine");
        ASSERT_EQ(::chown(own.c_str(), c.Saver, c.Saver), 0);
        ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
        const std::string stop = dir_.file("stop");
        ::unlink(stop.c_str());
        const pid_t flipper = StartFlipping(AccountB, Shop("att/d"), "../real", vault, stop);

        const int failed = testutil::RunAsAccount(c.Saver, c.Saver, {SuiteGroup}, [&] {
            int wrong = 0;
            for (int i = 0; i < c.Saves; ++i) {
                const std::string text = "[S]\r\nN=" + std::to_string(i) + "\r\n";
                bool saved = false;
                switch (i % 5) {
                case 0:
                    saved = WriteFileAtomic(Shop("DATA.INI"), text);
                    break;
                case 1:
                    saved = WriteFileAtomic(Shop("att/d/.profile"), text, TFileAccess::Secret);
                    break;
                case 2: {
                    TAtomicFileBatch batch;
                    saved = batch.Stage(Shop("DATA.INI"), text) && batch.Commit().empty();
                    break;
                }
                case 3:
                    saved = CopyFileAtomic(Shop("real/secret"), Shop("att/d/new.txt"));
                    break;
                default:
                    saved = ClearReadOnlyAttribute(Shop("att/d/.profile"));
                    break;
                }
                // A refusal names what refused it.
                if (!saved && WriteErrorText(errno).find(Shop("att/d")) == std::string::npos &&
                    WriteErrorText(errno).find("Cannot lock") == std::string::npos && ++wrong < 5)
                    std::fprintf(stderr, "save %d: %s\n", i, WriteErrorText(errno).c_str());
            }
            return wrong;
        });
        testutil::writeFile(stop, "");
        EXPECT_EQ(testutil::ChildExitCode(flipper), 0);
        EXPECT_EQ(failed, 0);

        EXPECT_EQ(testutil::folderNames(vault), std::vector<std::string>{".profile"});
        EXPECT_EQ(testutil::readFile(own), "mine");
        const struct stat st = StatOf(own);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, c.Saver);
        // B's own file got root's saves (A may not write B's folder), and stays B's.
        EXPECT_EQ(StatOf(Shop("real/secret")).st_uid, AccountB);
        if (c.Saver == 0)
            EXPECT_EQ(testutil::readFile(Shop("real/secret")).rfind("[S]\r\nN=", 0), 0u);
        for (const std::string& name : testutil::folderNames(Shop("real")))
            EXPECT_EQ(name.find(".~"), std::string::npos) << "left behind: " << name;
    }
}

// Without a configured group and without a set-group-id bit on the folder, what the programs
// create takes the folder's group: a lock file, a secret and the registry store's lock file
// made by one account (root first) are open to every other account of that group.
TEST_F(SharedWritePath, NewFilesTakeTheirFoldersGroup)
{
    const std::string plain = MakeFolder("plain", 0, SuiteGroup, 0770);
    testutil::ScopedEnv registryRoot("ZIV_REGISTRY_ROOT", plain);
    testutil::ScopedUmask umask(022);
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    const std::string ini = plain + "/zarnsvc.ini";
    ASSERT_EQ(AsA([&] {
                  TFileLock lock(plain + "/x.dat");
                  const struct stat lockFile = StatOf(plain + "/.x.dat.~lock");
                  TIniFile(ini).WriteString("Directory0", "Password", "quillfern");
                  return Failures({{lock.Locked(), "not locked"},
                                   {lockFile.st_gid == SuiteGroup, "the lock file is not the folder's group"},
                                   {StatOf(ini).st_gid == SuiteGroup, "the secret is not the folder's group"},
                                   {(StatOf(ini).st_mode & 07777) == 0660, "the secret is not 0660"}});
              }),
              0);
    EXPECT_EQ(AsB([&] {
                  TFileLock lock(plain + "/x.dat");
                  std::string bytes;
                  const bool read = ReadFileBytes(ini, bytes) && bytes.find("quillfern") != std::string::npos;
                  bool written = true;
                  try {
                      TIniFile(ini).WriteString("Directory0", "Password", "fernquill");
                      TRegistry reg;
                      reg.SetRootKey(HKEY_LOCAL_MACHINE);
                      written = reg.OpenKey("\\K", true);
                      reg.WriteInteger("N", 2);
                  } catch (const std::exception& e) {
                      std::fprintf(stderr, "%s\n", e.what());
                      written = false;
                  }
                  return Failures({{lock.Locked(), "A's lock file cannot be locked"},
                                   {read, "A's secret cannot be read"},
                                   {written, "A's secret or the registry cannot be written"}});
              }),
              0);
    // Root's first registry write made the store's lock files; they are the folder's group.
    for (const std::string& name : testutil::folderNames(plain))
        if (name.find("lock") != std::string::npos) {
            EXPECT_EQ(StatOf(plain + "/" + name).st_gid, SuiteGroup) << name;
            EXPECT_EQ(StatOf(plain + "/" + name).st_mode & 07777, 0660u) << name;
        }
}

// A secret that its owner made tighter than the group's 0660 stays so after a rewrite by
// anyone; a looser one is brought back to 0660.
TEST_F(SharedWritePath, SecretsKeepAModeTightenedByHand)
{
    const std::string ini = Shop("zarnsvc.ini");
    for (const auto& [mode, want] : std::vector<std::pair<mode_t, mode_t>>{{0600, 0600}, {0640, 0640}, {0664, 0660}}) {
        SCOPED_TRACE(mode);
        testutil::writeFile(ini, "[Directory0]\r\nPassword=quillfern\r\n");
        ASSERT_EQ(::chown(ini.c_str(), AccountA, SuiteGroup), 0);
        ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
        for (auto run : {AsA, AsRoot}) {
            ASSERT_EQ(run([&] {
                          TIniFile(ini).WriteString("Directory0", "Password", "fernquill");
                          return 0;
                      }),
                      0);
            EXPECT_EQ(StatOf(ini).st_mode & 07777, want);
            EXPECT_EQ(StatOf(ini).st_uid, AccountA);
        }
    }
}

// A FIFO where an INI file, the registry store or any data file should be: every read and
// write fails at once, naming it, and nothing waits for a writer that never comes.
TEST_F(SharedWritePath, FifosInPlaceOfDataFilesHangNothing)
{
    const std::string ini = Shop("VELKOR.INI");
    const std::string store = Shop("HKEY_LOCAL_MACHINE.reg");
    ASSERT_EQ(AsB([&] { return (::mkfifo(ini.c_str(), 0666) != 0) + (::mkfifo(store.c_str(), 0666) != 0); }), 0);
    EXPECT_EQ(WithinSeconds(10, [&] {
                  return AsA([&] {
                      std::string bytes;
                      const bool read = ReadFileBytes(ini, bytes);
                      const std::string readWhy = ErrnoText(errno);
                      const bool written = WriteFileAtomic(ini, "[General]\r\n");
                      const std::string writeWhy = WriteErrorText(errno);
                      std::string iniError;
                      try {
                          TIniFile file(ini);
                          (void)file.ReadString("General", "Autostart", "");
                          file.WriteString("General", "Autostart", "1");
                      } catch (const std::exception& e) {
                          iniError = e.what();
                      }
                      TRegistry reg;
                      reg.SetRootKey(HKEY_LOCAL_MACHINE);
                      const bool regRead = reg.OpenKeyReadOnly("\\K");
                      bool regWritten = true;
                      try {
                          TRegistry writer;
                          writer.SetRootKey(HKEY_LOCAL_MACHINE);
                          regWritten = writer.OpenKey("\\K", true);
                          if (regWritten)
                              writer.WriteInteger("N", 2);
                      } catch (const ERegistryException&) {
                          regWritten = false;
                      }
                      return Failures({
                          {!read && readWhy == "It is a FIFO, not a file.", "the read does not say what it is"},
                          {!written && writeWhy == "Cannot write \"" + ini + "\": it is a FIFO, not a file",
                           "the save does not say what it is"},
                          {Contains(iniError, ini), "the INI write does not name it"},
                          {!regRead, "the registry read a FIFO"},
                          {!regWritten, "the registry wrote over a FIFO"},
                      });
                  });
              }),
              0);
    EXPECT_TRUE(S_ISFIFO(StatOf(ini).st_mode));
    EXPECT_TRUE(S_ISFIFO(StatOf(store).st_mode));
}

// Appends (logs, message and error files that others read) go where a save would: never
// through another account's link, never into a FIFO; a file they make takes its folder's group.
TEST_F(SharedWritePath, AppendsGoWhereASaveWould)
{
    const std::string secret = Keep("secret");
    testutil::writeFile(secret, "root's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string plain = MakeFolder("plain", 0, SuiteGroup, 0770);
    ASSERT_EQ(AsB([&] {
                  return (::symlink(secret.c_str(), Shop("20261213.err").c_str()) != 0) +
                         (::mkfifo(Shop("debug.txt").c_str(), 0666) != 0);
              }),
              0);
    EXPECT_EQ(WithinSeconds(10, [&] {
                  return AsRoot([&] {
                      const bool linked = AppendFileBytes(Shop("20261213.err"), "line\r\n");
                      const std::string linkWhy = WriteErrorText(errno);
                      const bool fifo = AppendFileBytes(Shop("debug.txt"), "line\r\n");
                      const std::string fifoWhy = ErrnoText(errno);
                      return Failures({{!linked && Contains(linkWhy, Shop("20261213.err")), "appended through B's link"},
                                       {!fifo && fifoWhy == "It is a FIFO, not a file.", "appended to a FIFO"}});
                  });
              }),
              0);
    EXPECT_EQ(testutil::readFile(secret), "root's own");
    EXPECT_EQ(AsA([&] { return AppendFileBytes(plain + "/zephlog.txt", "line\r\n") ? 0 : 1; }), 0);
    EXPECT_EQ(StatOf(plain + "/zephlog.txt").st_gid, SuiteGroup);
}

// A link that another account planted in a data folder does not let a save's mode change
// reach the file it points to (read-only day files and keyed files are made writable before
// they are replaced); a file of the folder is still made writable.
TEST_F(SharedWritePath, ModesChangeOnlyOnWhatASaveMayWrite)
{
    const std::string setgid = Keep("setgid");
    const std::string readOnly = Keep("readonly");
    testutil::writeFile(setgid, "root's");
    testutil::writeFile(readOnly, "root's");
    ASSERT_EQ(::chmod(setgid.c_str(), 02555), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(AsB([&] {
                  return (::symlink(setgid.c_str(), Shop("090305.ziv").c_str()) != 0) +
                         (::symlink(readOnly.c_str(), Shop("COMPTAGE.TXT").c_str()) != 0);
              }),
              0);
    EXPECT_FALSE(ClearReadOnlyAttribute(Shop("090305.ziv")));
    EXPECT_TRUE(Contains(WriteErrorText(errno), Shop("090305.ziv")));
    EXPECT_FALSE(ClearReadOnlyAttribute(Shop("COMPTAGE.TXT")));
    EXPECT_EQ(StatOf(setgid).st_mode & 07777, 02555u);
    EXPECT_EQ(StatOf(readOnly).st_mode & 07777, 0444u);

    // A folder the suite opens to its group ("Everyone, full access"), replaced by a link to
    // root's folder: root's folder keeps its group and mode.
    ASSERT_EQ(AsB([&] { return ::symlink(keep_.c_str(), Shop("Export").c_str()); }), 0);
    EXPECT_EQ(OpenPathToGroup(Shop("Export"), SuiteGroup, TGroupRights{}, true), ELOOP);
    EXPECT_EQ(StatOf(keep_).st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(keep_).st_gid, 0u);
    ASSERT_EQ(::mkdir(Shop("Import").c_str(), 0755), 0);
    EXPECT_EQ(OpenPathToGroup(Shop("Import"), SuiteGroup, TGroupRights{}, true), 0);
    EXPECT_EQ(StatOf(Shop("Import")).st_mode & 07777, 02775u);

    const std::string own = Shop("090306.ziv");
    testutil::writeFile(own, "day");
    ASSERT_EQ(::chmod(own.c_str(), 0444), 0);
    EXPECT_TRUE(ClearReadOnlyAttribute(own));
    EXPECT_EQ(StatOf(own).st_mode & 07777, 0644u);
}

// Each refusal says what stands there and names it: a socket or a folder where a lock file
// should be, one's own link to a folder where a file should be, a folder that refuses lock
// files.
TEST_F(SharedWritePath, RefusalsSayWhatStandsThere)
{
    const std::string socketLock = Shop(".sock.ini.~lock");
    ASSERT_EQ(AsB([&] {
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  sockaddr_un addr{};
                  addr.sun_family = AF_UNIX;
                  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketLock.c_str());
                  return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
              }),
              0);
    const std::string closed = MakeFolder("closed", 0, 0, 0755);
    testutil::writeFile(closed + "/open.txt", "");
    ASSERT_EQ(::chmod((closed + "/open.txt").c_str(), 0666), 0);
    for (auto run : {AsRoot, AsA}) {
        EXPECT_EQ(run([&] {
                      const bool socketSaved = WriteFileAtomic(Shop("sock.ini"), "x");
                      const std::string socketWhy = WriteErrorText(errno);
                      // One's own link to a folder.
                      const std::string link = Shop("mine-" + std::to_string(::geteuid()));
                      ::symlink(".", link.c_str());
                      const bool folderSaved = WriteFileAtomic(link, "x");
                      const std::string folderWhy = WriteErrorText(errno);
                      ::unlink(link.c_str());
                      const bool closedSaved = ::geteuid() == 0 || WriteFileAtomic(closed + "/open.txt", "x");
                      const std::string closedWhy = WriteErrorText(errno);
                      return Failures({
                          {!socketSaved && socketWhy == "Cannot lock \"" + socketLock + "\": it is a socket, not a lock file",
                           "a socket lock file"},
                          {!folderSaved && folderWhy == "Cannot write \"" + link + "\": it is a folder, not a file",
                           "a link to a folder"},
                          {::geteuid() == 0 || (!closedSaved && closedWhy == "Cannot lock \"" + closed +
                                                                                 "/.open.txt.~lock\": Access is denied."),
                           "a folder that refuses the lock file"},
                      });
                  }),
                  0);
    }
}

// A socket where a data file should be reads as what it is, for every way the file is met,
// never as "The device is not connected.".
TEST_F(SharedWritePath, SocketsInPlaceOfDataFilesAreSaid)
{
    const std::string day = Shop("090305.ziv"), ini = Shop("VELKOR.INI");
    ASSERT_EQ(AsB([&] {
                  int failed = 0;
                  for (const std::string& path : {day, ini}) {
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un addr{};
                      addr.sun_family = AF_UNIX;
                      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
                      failed += ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
                  }
                  return failed;
              }),
              0);
    const std::string socket = "It is a socket, not a file.";
    for (auto run : {AsA, AsRoot}) {
        EXPECT_EQ(run([&] {
                      std::string bytes, iniError;
                      const bool read = ReadFileBytes(day, bytes);
                      const std::string readWhy = ErrnoText(errno);
                      try {
                          (void)TIniFile(ini).ReadString("General", "Autostart", "");
                      } catch (const EIniFileException& e) {
                          iniError = e.what();
                      }
                      const bool copied = CopyFileAtomic(day, Shop("copy.ziv"));
                      const std::string copyWhy = WriteErrorText(errno);
                      const bool appended = AppendFileBytes(day, "line\r\n");
                      const std::string appendWhy = WriteErrorText(errno);
                      const bool saved = WriteFileAtomic(day, "x");
                      const std::string saveWhy = WriteErrorText(errno);
                      return Failures({
                          {!read && readWhy == socket, "the read"},
                          {iniError == "Cannot read " + ini + ": " + socket, "the INI read"},
                          {!copied && copyWhy == socket, "the copy"},
                          {!appended && appendWhy == "Cannot write \"" + day + "\": it is a socket, not a file",
                           "the append"},
                          {!saved && saveWhy == "Cannot write \"" + day + "\": it is a socket, not a file", "the save"},
                      });
                  }),
                  0);
    }
    EXPECT_FALSE(std::filesystem::exists(Shop("copy.ziv")));
}

// A name that another account changes in the middle of a walk (a link replaced by a file just
// before it is read, a folder replaced by a link just before it is opened) fails the save or
// the read with a text that names it and says what changed.
TEST_F(SharedWritePath, ANameChangedUnderAWalkIsNamed)
{
    PlantSwappableLink();
    ASSERT_EQ(AsB([&] {
                  testutil::writeFile(Shop("att/plain"), "");
                  return ::mkdir(Shop("real/sub").c_str(), 0755);
              }),
              0);
    struct TCase {
        const char* What;
        std::string Path;           // what is saved or read, as account A
        long Call;                  // the call at whose moment B changes the name
        bool AtEntry;
        std::string Name;           // the name that call is given
        std::function<int()> Swap;  // as B
        std::function<int()> Undo;  // as B
        std::string Said;
    };
    const TCase cases[] = {
        {"a link replaced by a file", Shop("att/d/x.ini"), SYS_readlinkat, true, "d",
         [&] { return ::rename(Shop("att/plain").c_str(), Shop("att/d").c_str()); },
         [&] {
             return ::rename(Shop("att/d").c_str(), Shop("att/plain").c_str()) + ::symlink("../real", Shop("att/d").c_str());
         },
         "\"" + Shop("att/d") + "\" changed while it was being opened: it is no longer a symbolic link"},
        {"a folder replaced by a link", Shop("att/d/sub/x.ini"), SYS_newfstatat, false, "sub",
         [&] { return ::rename(Shop("real/sub").c_str(), Shop("real/sub.old").c_str()) + ::symlink("sub.old", Shop("real/sub").c_str()); },
         [&] { return ::unlink(Shop("real/sub").c_str()) + ::rename(Shop("real/sub.old").c_str(), Shop("real/sub").c_str()); },
         "\"" + Shop("real/sub") + "\" changed while it was being opened: it is no longer a folder"},
    };
    for (const TCase& c : cases) {
        for (const bool save : {true, false}) {
            SCOPED_TRACE(std::string(c.What) + (save ? ", saved" : ", read"));
            bool swapped = false;
            // Where the child, as account A, says what it was told.
            const std::string said = dir_.file("said");
            testutil::writeFile(said, "");
            ASSERT_EQ(::chmod(said.c_str(), 0666), 0);
            const int rc = testutil::RunTraced(AccountA, AccountA, {SuiteGroup}, [&] {
                std::string bytes;
                const bool done = save ? WriteFileAtomic(c.Path, "[S]\r\n") : ReadFileBytes(c.Path, bytes);
                const int err = errno;
                testutil::writeFile(said, WriteErrorText(err) + "\n" + ErrnoText(err));
                return done ? 1 : err == ErrnoChanged ? 0 : 2;
            }, [&](const testutil::TSyscallStop& s) {
                if (!swapped && s.Number == c.Call && s.Entry == c.AtEntry && s.Text(s.Args[1]) == c.Name) {
                    swapped = true;
                    EXPECT_EQ(AsB(c.Swap), 0);
                }
            });
            ASSERT_TRUE(swapped);
            EXPECT_EQ(AsB(c.Undo), 0);
            EXPECT_EQ(rc, 0);
            const std::size_t cut = c.Said.find(": it is");
            EXPECT_EQ(testutil::readFile(said), c.Said + "\n" + c.Said.substr(0, cut) + ".");
        }
    }
}

// A path that goes on with "/" or "/." after a file's name names a folder: every save, read,
// append and copy of it is refused as the system refuses it, and the file stays as it was.
TEST_F(SharedWritePath, APathEndingInASlashAfterAFileNamesNoFile)
{
    const std::string file = Shop("f.txt");
    testutil::writeFile(file, "[S]\r\nN=1\r\n");
    ASSERT_EQ(::mkdir(Shop("dir").c_str(), 0755), 0);
    for (const std::string& path : {file + "/", file + "/.", file + "/./", Shop("dir/"), Shop("dir/.")}) {
        SCOPED_TRACE(path);
        const int want = path.find("dir") != std::string::npos ? ErrnoNotAFile : ENOTDIR;
        std::string bytes, iniError;
        EXPECT_FALSE(WriteFileAtomic(path, "x"));
        EXPECT_EQ(errno, want);
        EXPECT_FALSE(ReadFileBytes(path, bytes));
        EXPECT_EQ(errno, want);
        EXPECT_FALSE(AppendFileBytes(path, "x"));
        EXPECT_EQ(errno, want);
        EXPECT_FALSE(CopyFileAtomic(file, path));
        EXPECT_EQ(errno, want);
        EXPECT_FALSE(CopyFileAtomic(path, Shop("copy.txt")));
        EXPECT_EQ(errno, want);
        try {
            TIniFile(path).WriteString("S", "N", "2");
        } catch (const EIniFileException& e) {
            iniError = e.what();
        }
        EXPECT_EQ(iniError.rfind("Cannot read " + path + ": ", 0), 0u) << iniError;
    }
    EXPECT_EQ(testutil::readFile(file), "[S]\r\nN=1\r\n");
    EXPECT_EQ(testutil::folderNames(Shop("dir")), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(Shop("copy.txt")));
}

} // namespace
