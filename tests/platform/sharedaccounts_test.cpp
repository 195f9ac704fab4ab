// Shared files as other local accounts meet them: lock files that another account of the
// suite's group replaced by a link, a FIFO or a file of its own; secrets that every account of
// the group keeps using; rewrites that keep whose file it is. The accounts are real numeric ids
// (fork, setgroups, setgid, setuid): 1001 and 1002, each with a primary group of its own and
// the suite's group 3000 beside it. These tests need root to make them and are skipped without.
#include "filebatch.h"
#include "filelock.h"
#include "inifile.h"
#include "registry.h"
#include "textfile.h"

#include "sharedaccounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A member of the group replaces lock files by links: to a file of root's, and to a name where
// nothing is yet. Whoever saves next (root, or another account of the group) neither changes
// the link's target nor creates a file where it points; the save fails and names the lock file.
TEST_F(SharedAccounts, LinksPlantedAsLockFilesTurnNoSaveAgainstAnotherFile)
{
    const std::string secret = Keep("secret");
    testutil::writeFile(secret, "root's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        reg.WriteString("Shop", "12");
    }
    const std::vector<std::pair<std::string, std::string>> planted = {
        {".ZEPH.INI.~lock", secret},
        {".240305.ziv.~lock", Keep("made")},
        {"HKEY_LOCAL_MACHINE.reg.lock", secret},
    };
    ASSERT_EQ(AsB([&] {
                  int failed = 0;
                  for (const auto& [name, to] : planted) {
                      ::unlink(Shop(name).c_str());
                      failed += ::symlink(to.c_str(), Shop(name).c_str()) != 0;
                  }
                  return failed;
              }),
              0);

    for (const auto& [who, run] : std::vector<std::pair<const char*, int (*)(const std::function<int()>&)>>{
             {"root", AsRoot}, {"account A", AsA}}) {
        SCOPED_TRACE(who);
        EXPECT_EQ(run([&] {
                      const bool written = WriteFileAtomic(Shop("ZEPH.INI"), "[General]\r\n");
                      const std::string why = WriteErrorText(errno);
                      std::string iniError;
                      try {
                          TIniFile(Shop("240305.ziv")).WriteString("S", "K", "v");
                      } catch (const EIniFileException& e) {
                          iniError = e.what();
                      }
                      TFileLock lock(Shop("ZEPH.INI"));
                      std::string regError;
                      TRegistry reg;
                      reg.SetRootKey(HKEY_LOCAL_MACHINE);
                      const bool read = reg.OpenKeyReadOnly("\\SOFTWARE\\TARNWELL\\ZEPH") && reg.ReadString("Shop") == "12";
                      try {
                          TRegistry writer;
                          writer.SetRootKey(HKEY_LOCAL_MACHINE);
                          if (writer.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true))
                              writer.WriteString("Shop", "13");
                          else
                              regError = RegistryErrorText(writer.LastError());
                      } catch (const ERegistryException& e) {
                          regError = e.what();
                      }
                      return Failures({
                          {!written, "the save went on"},
                          {Contains(why, Shop(".ZEPH.INI.~lock")), "the save's error names the lock file"},
                          {Contains(iniError, Shop(".240305.ziv.~lock")), "the INI write names the lock file"},
                          {!lock.Locked() && lock.Refused(), "the lock was refused"},
                          {read, "the registry still reads"},
                          {Contains(regError, Shop("HKEY_LOCAL_MACHINE.reg.lock")), "the registry write names it"},
                      });
                  }),
                  0);
        EXPECT_EQ(StatOf(secret).st_mode & 07777, 0600u);
        EXPECT_EQ(testutil::readFile(secret), "root's own");
        EXPECT_EQ(::access(Keep("made").c_str(), F_OK), -1) << "a file was made where the link points";
        EXPECT_EQ(::access(Shop("ZEPH.INI").c_str(), F_OK), -1);
        EXPECT_EQ(::access(Shop("240305.ziv").c_str(), F_OK), -1);
        for (const auto& [name, to] : planted)
            EXPECT_TRUE(S_ISLNK(StatOf(Shop(name)).st_mode)) << name;
    }
}

// A FIFO of another account (0644) in place of a lock file: nothing that opens it may wait
// for a writer that never comes. Not the save of that file, not the save of another file of
// the folder (whose sweep looks at the lock of a stale temporary file of the first), not a
// read or a write of the registry.
TEST_F(SharedAccounts, FifosPlantedAsLockFilesHangNothing)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    const std::string stale = Shop(".240305.ziv.~" + std::to_string(DeadPid()) + ".0badf00d.tmp");
    testutil::writeFile(stale, "half");
    SetAge(stale, 3600);
    ASSERT_EQ(AsB([&] {
                  ::unlink(Shop("HKEY_LOCAL_MACHINE.reg.lock").c_str());
                  return (::mkfifo(Shop(".240305.ziv.~lock").c_str(), 0644) == 0 ? 0 : 1) +
                         (::mkfifo(Shop("HKEY_LOCAL_MACHINE.reg.lock").c_str(), 0644) == 0 ? 0 : 1);
              }),
              0);

    EXPECT_EQ(WithinSeconds(10, [&] {
                  return AsA([&] {
                      const bool refused = !WriteFileAtomic(Shop("240305.ziv"), "x");
                      const std::string why = WriteErrorText(errno);
                      const bool other = WriteFileAtomic(Shop("240306.ziv"), "y");
                      TRegistry reg;
                      reg.SetRootKey(HKEY_LOCAL_MACHINE);
                      const bool read = reg.OpenKeyReadOnly("\\K") && reg.ReadInteger("N") == 1;
                      bool written = true;
                      try {
                          TRegistry writer;
                          writer.SetRootKey(HKEY_LOCAL_MACHINE);
                          written = writer.OpenKey("\\K", true);
                          writer.WriteInteger("N", 2);
                      } catch (const ERegistryException&) {
                          written = false;
                      }
                      return Failures({
                          {refused, "the save went on"},
                          {Contains(why, Shop(".240305.ziv.~lock")), "the error names the lock file"},
                          {other, "another file of the folder was not saved"},
                          {read, "the registry does not read"},
                          {!written, "the registry was written without its lock"},
                      });
                  });
              }),
              0);
    EXPECT_EQ(testutil::readFile(Shop("240306.ziv")), "y");
    EXPECT_TRUE(S_ISFIFO(StatOf(Shop(".240305.ziv.~lock")).st_mode));
}

// Without a configured group, two accounts of the suite's group whose primary groups differ
// take turns at the registry store and at an INI file holding a password, in the set-group-id
// folder the suite made: each keeps reading and writing what the other wrote, and others
// never read it.
TEST_F(SharedAccounts, SecretsStayOpenToEveryAccountOfTheGroup)
{
    testutil::ScopedUmask umask(022);
    const std::string ini = Shop("zarnsvc.ini");
    const std::string store = Shop("HKEY_LOCAL_MACHINE.reg");
    auto turn = [&](int Round) {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        const bool opened = reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true);
        const int seen = opened && reg.ValueExists("Round") ? reg.ReadInteger("Round") : 0;
        if (opened)
            reg.WriteInteger("Round", Round);
        TIniFile file(ini);
        const int seenIni = file.ReadInteger("Directory0", "Round", 0);
        file.WriteString("Directory0", "Password", "quillfern");
        file.WriteInteger("Directory0", "Round", Round);
        return Failures({{opened, "the store cannot be opened"},
                         {seen == Round - 1, "the store does not hold the other account's write"},
                         {seenIni == Round - 1, "the INI file does not hold the other account's write"}});
    };
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(round % 2 ? AsA([&] { return turn(round); }) : AsB([&] { return turn(round); }), 0);
        for (const std::string& file : {ini, store}) {
            const struct stat st = StatOf(file);
            EXPECT_EQ(st.st_gid, SuiteGroup) << file;
            EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
        }
    }
    EXPECT_EQ(testutil::RunAsAccount(1003, 1003, {}, [&] {
                  std::string bytes;
                  return ReadFileBytes(ini, bytes) || ReadFileBytes(store, bytes);
              }),
              0);
}

// A save keeps whose file it is: its owner and group where this account may set them, its
// mode; a link stays a link and its target gets the new contents, the temporary file beside
// the target. A link that another account planted is not followed.
TEST_F(SharedAccounts, RewritesKeepOwnerGroupModeAndLinks)
{
    testutil::ScopedUmask umask(022);
    struct TCase {
        const char* What;
        uid_t Owner;
        gid_t Group;
        mode_t Mode;
        uid_t Saver; // 0: root
        uid_t WantOwner;
    };
    const TCase cases[] = {
        {"root saves A's private INI", AccountA, SuiteGroup, 0600, 0, AccountA},
        {"root saves A's shared file", AccountA, AccountA, 0664, 0, AccountA},
        {"B saves A's group file", AccountA, SuiteGroup, 0664, AccountB, AccountB},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string file = Shop("VELKOR.INI");
        testutil::writeFile(file, "[General]\r\n");
        ASSERT_EQ(::chown(file.c_str(), c.Owner, c.Group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
        auto save = [&] {
            TIniFile(file).WriteString("General", "Autostart", "1");
            return 0;
        };
        ASSERT_EQ(c.Saver == 0 ? AsRoot(save) : AsB(save), 0);
        const struct stat st = StatOf(file);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.WantOwner);
        EXPECT_EQ(st.st_gid, c.Group);
        EXPECT_EQ(st.st_mode & 07777, c.Mode);
        EXPECT_EQ(testutil::readFile(file), "[General]\r\nAutostart=1\r\n");
    }

    // Through a link to a file in another folder, the way a shop points a program at its INI.
    const std::string real = MakeFolder("etc", 0, SuiteGroup, 02770) + "/zeph.ini";
    testutil::writeFile(real, "[A]\r\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("../etc/zeph.ini", Shop("ZEPH.INI").c_str()), 0);
    ASSERT_TRUE(WriteFileAtomic(Shop("ZEPH.INI"), "[B]\r\n"));
    EXPECT_TRUE(S_ISLNK(StatOf(Shop("ZEPH.INI")).st_mode));
    EXPECT_EQ(testutil::readFile(real), "[B]\r\n");
    EXPECT_EQ(StatOf(real).st_mode & 07777, 0640u);
    EXPECT_EQ(testutil::folderNames(dir_.file("etc")), std::vector<std::string>{"zeph.ini"});
    // The same through a batch.
    {
        TAtomicFileBatch batch;
        ASSERT_TRUE(batch.Stage(Shop("ZEPH.INI"), "[C]\r\n"));
        EXPECT_TRUE(batch.Commit().empty());
    }
    EXPECT_TRUE(S_ISLNK(StatOf(Shop("ZEPH.INI")).st_mode));
    EXPECT_EQ(testutil::readFile(real), "[C]\r\n");
    EXPECT_EQ(StatOf(real).st_mode & 07777, 0640u);

    // A link of B's to a file of root's: root's save does not go through it.
    const std::string secret = Keep("secret");
    testutil::writeFile(secret, "root's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(AsB([&] { return ::symlink(secret.c_str(), Shop("240305.ziv").c_str()); }), 0);
    EXPECT_FALSE(WriteFileAtomic(Shop("240305.ziv"), "x"));
    EXPECT_TRUE(Contains(WriteErrorText(errno), Shop("240305.ziv")));
    TAtomicFileBatch batch;
    EXPECT_FALSE(batch.Stage(Shop("240305.ziv"), "x"));
    EXPECT_TRUE(Contains(WriteErrorText(errno), Shop("240305.ziv")));
    EXPECT_EQ(testutil::readFile(secret), "root's own");
    EXPECT_EQ(StatOf(secret).st_mode & 07777, 0600u);
}

// A lock file that an account of the group cannot lock (B's own, 0600): A's writes fail with
// an error naming it and change nothing, whatever way they take.
TEST_F(SharedAccounts, ALockThatCannotBeTakenFailsTheWrite)
{
    const std::string file = Shop("counter.txt");
    testutil::writeFile(file, "0");
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    ASSERT_EQ(::chown(file.c_str(), AccountA, SuiteGroup), 0);
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    const std::string before = testutil::readFile(Shop("HKEY_LOCAL_MACHINE.reg"));
    ASSERT_EQ(AsB([&] {
                  ::unlink(Shop("HKEY_LOCAL_MACHINE.reg.lock").c_str());
                  int failed = 0;
                  for (const char* name : {".counter.txt.~lock", "HKEY_LOCAL_MACHINE.reg.lock"}) {
                      const int fd = ::open(Shop(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                      failed += fd < 0;
                      ::close(fd);
                  }
                  return failed;
              }),
              0);
    const std::string lockFile = Shop(".counter.txt.~lock");
    EXPECT_EQ(AsA([&] {
                  const bool written = WriteFileAtomic(file, "1");
                  const std::string why = WriteErrorText(errno);
                  const bool copied = CopyFileAtomic(Shop("HKEY_LOCAL_MACHINE.reg"), file);
                  const std::string copyWhy = WriteErrorText(errno);
                  std::string iniError;
                  try {
                      TIniFile(file).WriteString("S", "K", "v");
                  } catch (const EIniFileException& e) {
                      iniError = e.what();
                  }
                  TAtomicFileBatch batch;
                  const bool staged = batch.Stage(file, "2");
                  const auto failures = batch.Commit();
                  // A run of registry writes, as a settings save makes them.
                  std::string regError;
                  try {
                      TRegistryBatch regBatch(HKEY_LOCAL_MACHINE);
                      TRegistry reg;
                      reg.SetRootKey(HKEY_LOCAL_MACHINE);
                      if (reg.OpenKey("\\K", true))
                          reg.WriteInteger("N", 2);
                      else
                          regError = RegistryErrorText(reg.LastError());
                  } catch (const ERegistryException& e) {
                      regError = e.what();
                  }
                  return Failures({
                      {!written, "WriteFileAtomic went on unlocked"},
                      {Contains(why, lockFile), "its error names the lock file"},
                      {!copied && Contains(copyWhy, lockFile), "CopyFileAtomic went on unlocked"},
                      {Contains(iniError, lockFile), "the INI write names the lock file"},
                      {staged && failures.size() == 1 && Contains(failures[0].Text, lockFile), "the batch went on"},
                      {Contains(regError, Shop("HKEY_LOCAL_MACHINE.reg.lock")), "the registry went on"},
                  });
              }),
              0);
    EXPECT_EQ(testutil::readFile(file), "0");
    EXPECT_EQ(testutil::readFile(Shop("HKEY_LOCAL_MACHINE.reg")), before);
    EXPECT_EQ(testutil::folderNames(shop_), (std::vector<std::string>{".counter.txt.~lock", "HKEY_LOCAL_MACHINE.reg",
                                                                      "HKEY_LOCAL_MACHINE.reg.lock", "counter.txt"}));
}

// The suite's own accounts never meet such a lock file: the lock files they make are 0660 for
// the group whatever their umask, so two accounts with umask 077 saving one file at once both
// get its lock every time, and lose no update.
TEST_F(SharedAccounts, LockFilesTheSuiteMakesAreForItsGroupWhateverTheUmask)
{
    const std::string file = Shop("counter.txt");
    testutil::writeFile(file, "0");
    ASSERT_EQ(::chown(file.c_str(), AccountA, SuiteGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    constexpr int Rounds = 60;
    const std::vector<int> codes = testutil::RunChildrenAtOnce({AccountA, AccountB}, [&](int Id) {
        return testutil::RunAsAccount(static_cast<uid_t>(Id), static_cast<gid_t>(Id), {SuiteGroup}, [&] {
            ::umask(077);
            for (int i = 0; i < Rounds; ++i) {
                TFileLock lock(file);
                std::string bytes;
                if (!lock.Locked() || !ReadFileBytes(file, bytes) ||
                    !WriteFileAtomic(file, std::to_string(std::stoi(bytes) + 1))) {
                    std::fprintf(stderr, "account %d, round %d: %s\n", Id, i,
                                 lock.Locked() ? WriteErrorText(errno).c_str() : lock.Error().c_str());
                    return 1;
                }
            }
            return 0;
        });
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(testutil::readFile(file), std::to_string(2 * Rounds));

    // The lock file while it is held: 0660, the folder's group, or the configured one.
    const std::string plain = MakeFolder("plain", 0, 0, 0777);
    for (const char* group : {"", "3000"}) {
        testutil::ScopedEnv suite("ZIV_SUITE_GROUP", group);
        const std::string folder = *group ? plain : shop_;
        EXPECT_EQ(AsA([&] {
                      ::umask(077);
                      TFileLock lock(folder + "/x.ini");
                      const struct stat st = StatOf(folder + "/.x.ini.~lock");
                      return Failures({{lock.Locked(), "not locked"},
                                       {(st.st_mode & 07777) == 0660, "not 0660"},
                                       {st.st_gid == SuiteGroup, "not the suite's group"}});
                  }),
                  0)
            << (*group ? "configured group" : "folder's group");
    }
}

// The registry store is rewritten as every shared file is, under a lock file of its own
// beside it (".HKEY_LOCAL_MACHINE.reg.~lock") besides the store's lock. A link or a FIFO that
// a member of the group put there stops a change of the registry at once, with an error that
// names that lock file, and the store and root's file stay as they were.
TEST_F(SharedAccounts, ARegistryChangeStoppedAtTheStoreFileNamesWhatStoppedIt)
{
    const std::string secret = Keep("secret");
    testutil::writeFile(secret, "root's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string store = Shop("HKEY_LOCAL_MACHINE.reg");
    const std::string planted = Shop(".HKEY_LOCAL_MACHINE.reg.~lock");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to root's file");
        ::unlink(store.c_str());
        {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey("\\K", true));
            reg.WriteInteger("N", 1);
        }
        const std::string before = testutil::readFile(store);
        ASSERT_EQ(AsB([&] {
                      return fifo ? ::mkfifo(planted.c_str(), 0644) : ::symlink(secret.c_str(), planted.c_str());
                  }),
                  0);
        EXPECT_EQ(WithinSeconds(30, [&] {
                      return AsA([&] {
                          std::string single, batched;
                          try {
                              TRegistry writer;
                              writer.SetRootKey(HKEY_LOCAL_MACHINE);
                              if (writer.OpenKey("\\K", true))
                                  writer.WriteInteger("N", 2);
                          } catch (const ERegistryException& e) {
                              single = e.what();
                          }
                          {
                              // A settings save: many writes, one rewrite at the end.
                              TRegistryBatch batch(HKEY_LOCAL_MACHINE);
                              TRegistry writer;
                              writer.SetRootKey(HKEY_LOCAL_MACHINE);
                              if (writer.OpenKey("\\K", true))
                                  writer.WriteInteger("N", 3);
                              const int rc = batch.Commit();
                              batched = rc ? RegistryErrorText(rc) : std::string("written");
                          }
                          return Failures({{Contains(single, planted), "a single write does not name it"},
                                           {Contains(batched, planted), "a batch does not name it"}});
                      });
                  }),
                  0);
        ASSERT_EQ(::unlink(planted.c_str()), 0);
        EXPECT_EQ(testutil::readFile(store), before);
        EXPECT_EQ(testutil::readFile(secret), "root's own");
        EXPECT_EQ(StatOf(secret).st_mode & 07777, 0600u);
    }
}

// A folder that a member of the group made in place of a lock file is no lock file either:
// saves and registry changes fail and say so, naming it, rather than blaming access rights
// that nobody can mend; reading the registry goes on.
TEST_F(SharedAccounts, AFolderPlantedAsALockFileIsNamedAsNoLockFile)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("N", 1);
    }
    const std::string dayLock = Shop(".240305.ziv.~lock");
    const std::string iniLock = Shop(".ZEPH.INI.~lock");
    const std::string regLock = Shop("HKEY_LOCAL_MACHINE.reg.lock");
    ASSERT_EQ(AsB([&] {
                  ::unlink(regLock.c_str());
                  int failed = 0;
                  for (const std::string& lock : {dayLock, iniLock, regLock})
                      failed += ::mkdir(lock.c_str(), 02770) != 0;
                  return failed;
              }),
              0);
    EXPECT_EQ(AsA([&] {
                  const bool written = WriteFileAtomic(Shop("240305.ziv"), "x");
                  const std::string why = WriteErrorText(errno);
                  std::string iniError;
                  try {
                      TIniFile(Shop("ZEPH.INI")).WriteString("S", "K", "v");
                  } catch (const EIniFileException& e) {
                      iniError = e.what();
                  }
                  TRegistry reg;
                  reg.SetRootKey(HKEY_LOCAL_MACHINE);
                  const bool read = reg.OpenKeyReadOnly("\\K") && reg.ReadInteger("N") == 1;
                  std::string regError;
                  try {
                      TRegistry writer;
                      writer.SetRootKey(HKEY_LOCAL_MACHINE);
                      if (writer.OpenKey("\\K", true))
                          writer.WriteInteger("N", 2);
                      else
                          regError = RegistryErrorText(writer.LastError());
                  } catch (const ERegistryException& e) {
                      regError = e.what();
                  }
                  const std::string notALock = "\": it is a folder, not a lock file";
                  return Failures({
                      {!written, "the save went on"},
                      {Contains(why, dayLock + notALock), "the save's error"},
                      {Contains(iniError, iniLock + notALock), "the INI write's error"},
                      {read, "the registry does not read"},
                      {Contains(regError, regLock + notALock), "the registry write's error"},
                  });
              }),
              0);
    EXPECT_EQ(::access(Shop("240305.ziv").c_str(), F_OK), -1);
    EXPECT_EQ(::access(Shop("ZEPH.INI").c_str(), F_OK), -1);
}

} // namespace
