// What the outputs remove, as other local accounts meet it: the scheduled index keeps its cap
// by removing the oldest files of the folder it listed, and the VCS relay removes the staging
// file it relayed, even when a member of the group turns a link on the folder's way to root's
// own folder the moment the first file goes.
#include "export_vcs.h"
#include "formatsettings.h"
#include "scheduled_index.h"

#include "sharedaccounts.h"
#include "syscallstops.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class SharedRemovals : public SharedAccounts {};

// Files of B in B's folder "bout" (reached through B's link "out"), oldest first, a minute
// apart; root's folder holds files of the same names.
void PlantFiles(const std::string& BFolder, const std::string& RootFolder, const std::vector<std::string>& Names)
{
    for (std::size_t i = 0; i < Names.size(); ++i) {
        ASSERT_EQ(AsB([&] {
                      testutil::writeFile(BFolder + "/" + Names[i], "1\t11/12/2026\t10:00\t5\t4\t0\r\n");
                      const timespec times[2] = {{1700000000 + 60 * long(i), 0}, {1700000000 + 60 * long(i), 0}};
                      return ::utimensat(AT_FDCWD, (BFolder + "/" + Names[i]).c_str(), times, 0);
                  }),
                  0);
        testutil::writeFile(RootFolder + "/" + Names[i], "root's");
    }
}

TEST_F(SharedRemovals, RemovalsStayInTheFolderTheyFound)
{
    ASSERT_EQ(AsB([&] {
                  return (::mkdir(Shop("bout").c_str(), 0775) != 0) + (::symlink("bout", Shop("out").c_str()) != 0);
              }),
              0);
    const std::string outside = MakeFolder("outside", 0, SuiteGroup, 02770);
    struct TCase {
        const char* What;
        std::string Folder; // under "bout" and under root's folder
        std::vector<std::string> Names;
        std::function<void()> Run; // as root
        std::vector<std::string> Left; // in B's folder afterwards
    };
    const std::vector<std::string> records = {"2026-12-10-00-00.txt", "2026-12-10-00-15.txt", "2026-12-10-00-30.txt",
                                              "2026-12-10-00-45.txt", "2026-12-10-01-00.txt"};
    const TCase cases[] = {
        {"the scheduled index's cap", "index", records,
         [&] {
             TScheduledIndex index(Shop("out/index"));
             index.MaxFiles = 2;
             index.Process([](const std::string&, const std::string&, const TIndexArguments&) { return true; }, {});
         },
         {records[3], records[4], "sched_index.txt"}},
        {"the VCS relay", "vcs", {"VELKOR_VCS.DAT"},
         [&] {
             FormatSettings format;
             format.DateSeparator = '/';
             format.TimeSeparator = ':';
             format.ShortDateFormat = "dd/mm/yyyy";
             format.ShortTimeFormat = "hh:nn";
             format.LongTimeFormat = "hh:nn:ss";
             RelayVcsOutput(Shop("out/vcs/VELKOR_VCS.DAT"), Shop("out/vcs/index_vcs.txt"), outside + "/VELKOR_VCS.DAT",
                            format);
         },
         {"index_vcs.txt"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(AsB([&] { return ::mkdir(Shop("bout/" + c.Folder).c_str(), 0775); }), 0);
        ASSERT_EQ(::mkdir(Keep(c.Folder).c_str(), 0755), 0);
        PlantFiles(Shop("bout/" + c.Folder), Keep(c.Folder), c.Names);
        bool swapped = false;
        const int rc = testutil::RunTraced(0, 0, {}, [&] {
            c.Run();
            return 0;
        }, [&](const testutil::TSyscallStop& s) {
            // The first of the files is about to go: B's link now leads to root's folder.
            if (swapped || !s.Entry || (s.Number != SYS_unlink && s.Number != SYS_unlinkat))
                return;
            const std::string name =
                std::filesystem::path(s.Text(s.Args[s.Number == SYS_unlink ? 0 : 1])).filename().string();
            if (std::find(c.Names.begin(), c.Names.end(), name) == c.Names.end())
                return;
            swapped = true;
            EXPECT_EQ(AsB([&] {
                          return ::rename(Shop("out").c_str(), Shop("out.b").c_str()) +
                                 ::symlink(keep_.c_str(), Shop("out").c_str());
                      }),
                      0);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(swapped);
        EXPECT_EQ(testutil::folderNames(Keep(c.Folder)), c.Names);
        EXPECT_EQ(testutil::folderNames(Shop("bout/" + c.Folder)), c.Left);
        // B's link back where it was.
        ASSERT_EQ(AsB([&] {
                      return ::unlink(Shop("out").c_str()) + ::rename(Shop("out.b").c_str(), Shop("out").c_str());
                  }),
                  0);
    }
}

} // namespace
