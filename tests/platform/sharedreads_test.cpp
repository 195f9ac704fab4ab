// What a save reads, as other local accounts meet it: a read of a shared file (a plain read,
// an INI or registry value, a copy's source) follows only the links a save follows, and a
// read that feeds a save reads the very file that save replaces, even when a member of the
// group swaps the file for its link to a root-only file the moment the saver holds the lock.
#include "inifile.h"
#include "registry.h"
#include "syserror.h"
#include "textfile.h"

#include "sharedaccounts.h"
#include "syscallstops.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>

namespace {

const std::string RootSecret = "rootsecret";

// Whether any regular file under Folder (hidden ones too) holds Text.
bool AnyFileHolds(const std::string& Folder, const std::string& Text)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder))
        if (entry.is_regular_file() && !entry.is_symlink() &&
            testutil::readFile(entry.path().string()).find(Text) != std::string::npos)
            return true;
    return false;
}

class SharedReads : public SharedAccounts {
protected:
    void SetUp() override
    {
        SharedAccounts::SetUp();
        if (IsSkipped())
            return;
        // Root's own files: one for root alone, one anybody may read.
        testutil::writeFile(Keep("secret"), "[Root]\r\nPassword=" + RootSecret + "\r\n");
        ASSERT_EQ(::chmod(Keep("secret").c_str(), 0600), 0);
        testutil::writeFile(Keep("open"), "[Root]\r\nN=open\r\n");
        ASSERT_EQ(::chmod(Keep("open").c_str(), 0644), 0);
    }

    // Path made by Who as a file of its own, readable by the group.
    void FileOf(int (*Who)(const std::function<int()>&), const std::string& Path, const std::string& Text)
    {
        ASSERT_EQ(Who([&] {
                      testutil::writeFile(Path, Text);
                      return ::chmod(Path.c_str(), 0640);
                  }),
                  0);
    }
    void LinkOf(int (*Who)(const std::function<int()>&), const std::string& To, const std::string& Link)
    {
        ASSERT_EQ(Who([&] { return ::symlink(To.c_str(), Link.c_str()); }), 0) << Link;
    }
};

// Every way a shared file is read follows a link only when the reading account, root or the
// owner of what it leads to made it: another account's link is refused, naming it, even to a
// file anybody may read, and nothing behind it is copied. A read-only share is read.
TEST_F(SharedReads, ReadsFollowOnlyTheLinksASaveFollows)
{
    FileOf(AsB, Shop("b.ini"), "[B]\r\nN=b\r\n");
    LinkOf(AsA, Shop("b.ini"), Shop("a-to-b.ini"));
    LinkOf(AsRoot, Keep("open"), Shop("root-to-open.ini"));
    LinkOf(AsB, Shop("b.ini"), Shop("b-to-b.ini"));
    LinkOf(AsB, Keep("open"), Shop("b-to-open.ini"));
    LinkOf(AsB, Keep("secret"), Shop("261213.ziv"));
    // A share the group may only read.
    const std::string share = MakeFolder("share", 0, SuiteGroup, 0550);
    testutil::writeFile(share + "/VELKOR.INI", "[General]\r\nN=share\r\n");
    ASSERT_EQ(::chown((share + "/VELKOR.INI").c_str(), 0, SuiteGroup), 0);
    ASSERT_EQ(::chmod((share + "/VELKOR.INI").c_str(), 0440), 0);
    MakeFolder("shop/copy", 0, SuiteGroup, 02770);

    struct TCase {
        const char* What;
        int (*Who)(const std::function<int()>&);
        std::string Path;
        std::string Section, Value; // what it reads; empty: refused
    };
    const TCase cases[] = {
        {"the reader's own link", AsA, Shop("a-to-b.ini"), "B", "b"},
        {"root's link", AsA, Shop("root-to-open.ini"), "Root", "open"},
        {"a link of the file's owner", AsA, Shop("b-to-b.ini"), "B", "b"},
        {"a read-only share", AsA, share + "/VELKOR.INI", "General", "share"},
        {"another account's link to a file anybody may read", AsA, Shop("b-to-open.ini"), "", ""},
        {"another account's link to root's own file, read by root", AsRoot, Shop("261213.ziv"), "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string copy = Shop("copy/") + std::filesystem::path(c.Path).filename().string();
        EXPECT_EQ(c.Who([&] {
                      std::string bytes;
                      const bool read = ReadFileBytes(c.Path, bytes);
                      const int readErr = errno;
                      const std::string readWhy = WriteErrorText(readErr);
                      std::string value, iniError;
                      try {
                          value = TIniFile(c.Path).ReadString(c.Section.empty() ? "Root" : c.Section, "N", "");
                      } catch (const EIniFileException& e) {
                          iniError = e.what();
                      }
                      const bool copied = CopyFileAtomic(c.Path, copy);
                      const std::string copyWhy = WriteErrorText(errno);
                      if (!c.Value.empty())
                          return Failures({{read && bytes.find("N=" + c.Value) != std::string::npos, "not read"},
                                           {value == c.Value, "not read as an INI file"},
                                           {copied, "not copied"}});
                      const std::string refusal = "\"" + c.Path + "\" is a symbolic link of another account: not read through";
                      return Failures({{!read && readErr == ELOOP && readWhy == refusal, "read through the link"},
                                       {iniError == "Cannot read " + c.Path + ": " + refusal, "read as an INI file"},
                                       {!copied && copyWhy == refusal, "copied through the link"}});
                  }),
                  0);
        EXPECT_EQ(std::filesystem::exists(copy), !c.Value.empty());
    }
    EXPECT_FALSE(AnyFileHolds(shop_, RootSecret));
    // The registry store behind another account's link is not read either.
    LinkOf(AsB, Keep("secret"), Shop("HKEY_LOCAL_MACHINE.reg"));
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Root"));
    EXPECT_EQ(RegistryErrorText(reg.LastError()),
              "\"" + Shop("HKEY_LOCAL_MACHINE.reg") + "\" is a symbolic link of another account: not read through");
}

// Root changes a value of a shared file (an INI key, a registry value) while B, a member of
// the group, swaps that file for B's link to root's own file the moment root holds the file's
// lock, and swaps it back once root has read what the link led to: the change reads the very
// file its save replaces, so it is refused, naming the file, and nothing of root's file
// reaches the shared folder. Without a swap the same change goes through.
TEST_F(SharedReads, AReadForASaveReadsTheFileItsSaveReplaces)
{
    struct TCase {
        const char* What;
        std::string Data;     // the shared file
        std::string LockFile; // the lock taken before it is read
        std::string Secret;   // root's own file of the same form
        std::function<std::string()> Change; // as root: the error, empty when done
        std::function<bool()> Changed;       // the change is in the shared file
    };
    testutil::writeFile(Keep("store"), "ZIVREG 1\r\nK\tK\r\nV\tSZ\tPassword\t" + RootSecret + "\r\n");
    ASSERT_EQ(::chmod(Keep("store").c_str(), 0600), 0);
    const std::string ini = Shop("DATA.INI"), store = Shop("HKEY_LOCAL_MACHINE.reg");
    const TCase cases[] = {
        {"an INI key", ini, Shop(".DATA.INI.~lock"), Keep("secret"),
         [&] {
             try {
                 TIniFile(ini).WriteString("S", "M", "2");
                 return std::string();
             } catch (const EIniFileException& e) {
                 return std::string(e.what());
             }
         },
         [&] { return testutil::readFile(ini) == "[S]\r\nN=1\r\nM=2\r\n"; }},
        {"a registry value", store, store + ".lock", Keep("store"),
         [&] {
             try {
                 TRegistry reg;
                 reg.SetRootKey(HKEY_LOCAL_MACHINE);
                 if (!reg.OpenKey("\\S", true))
                     return RegistryErrorText(reg.LastError());
                 reg.WriteString("M", "2");
                 return std::string();
             } catch (const ERegistryException& e) {
                 return std::string(e.what());
             }
         },
         [&] {
             TRegistry reg;
             reg.SetRootKey(HKEY_LOCAL_MACHINE);
             return reg.OpenKeyReadOnly("\\S") && reg.ReadString("N") == "1" && reg.ReadString("M") == "2";
         }},
    };
    // The shared files as B left them: the INI file B's own, the store root's.
    FileOf(AsB, ini, "[S]\r\nN=1\r\n");
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\S", true));
        reg.WriteString("N", "1");
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        LinkOf(AsB, c.Secret, c.Data + ".link");
        auto swap = [&](const std::string& From, const std::string& To) {
            return AsB([&] {
                return (::rename(c.Data.c_str(), (c.Data + To).c_str()) != 0) +
                       (::rename((c.Data + From).c_str(), c.Data.c_str()) != 0);
            });
        };
        bool swapped = false, back = false;
        const std::string said = dir_.file("said");
        const int rc = testutil::RunTraced(0, 0, {}, [&] {
            const std::string error = c.Change();
            testutil::writeFile(said, error);
            return error.empty() ? 0 : 1;
        }, [&](const testutil::TSyscallStop& s) {
            // The lock just granted: B's link takes the file's place.
            if (!swapped && !s.Entry && s.Number == SYS_flock && (s.Args[1] & LOCK_EX) && s.Result == 0 &&
                s.FdIs(s.Args[0], c.LockFile)) {
                swapped = true;
                EXPECT_EQ(swap(".link", ".orig"), 0);
            }
            // What the link led to has been read: the file is back before the save looks.
            if (swapped && !back && s.Entry && s.Number == SYS_close && s.FdIs(s.Args[0], c.Secret)) {
                back = true;
                EXPECT_EQ(swap(".orig", ".link"), 0);
            }
        });
        EXPECT_TRUE(swapped);
        EXPECT_EQ(rc, 1) << "the change went through";
        // Refused, naming the file.
        EXPECT_TRUE(Contains(testutil::readFile(said), "\"" + c.Data + "\""));
        if (!back)
            EXPECT_EQ(swap(".orig", ".link"), 0);
        EXPECT_FALSE(AnyFileHolds(shop_, RootSecret));
        EXPECT_EQ(StatOf(c.Secret).st_mode & 07777, 0600u);
        EXPECT_NE(testutil::readFile(c.Secret).find(RootSecret), std::string::npos);

        // Without a swap the same change goes through.
        EXPECT_EQ(c.Change(), std::string());
        EXPECT_TRUE(c.Changed());
        ::unlink((c.Data + ".link").c_str());
    }
}

} // namespace
