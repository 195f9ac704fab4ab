// What the outputs remove, as other local accounts meet it: the scheduled index keeps its cap
// by removing the oldest files of the folder it listed, even when a member of the group turns
// a link on the folder's way to root's own folder the moment the first file goes.
#include "scheduled_index.h"

#include "sharedaccounts.h"
#include "syscallstops.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class SharedRemovals : public SharedAccounts {};

TEST_F(SharedRemovals, TheIndexCapRemovesOnlyInTheFolderItListed)
{
    // B's output folder, reached through B's link "out"; root's folder holds files of the same
    // names.
    const std::vector<std::string> names = {"2026-12-10-00-00.txt", "2026-12-10-00-15.txt", "2026-12-10-00-30.txt",
                                            "2026-12-10-00-45.txt", "2026-12-10-01-00.txt"};
    ASSERT_EQ(AsB([&] {
                  int failed = (::mkdir(Shop("bout").c_str(), 0775) != 0) + (::mkdir(Shop("bout/index").c_str(), 0775) != 0) +
                               (::symlink("bout", Shop("out").c_str()) != 0);
                  for (std::size_t i = 0; i < names.size(); ++i) {
                      testutil::writeFile(Shop("bout/index/" + names[i]), "line");
                      // Oldest first, a minute apart.
                      const timespec times[2] = {{1700000000 + 60 * long(i), 0}, {1700000000 + 60 * long(i), 0}};
                      failed += ::utimensat(AT_FDCWD, Shop("bout/index/" + names[i]).c_str(), times, 0) != 0;
                  }
                  return failed;
              }),
              0);
    ASSERT_EQ(::mkdir(Keep("index").c_str(), 0755), 0);
    for (const std::string& name : names)
        testutil::writeFile(Keep("index/" + name), "root's");

    bool swapped = false;
    const int rc = testutil::RunTraced(0, 0, {}, [&] {
        TScheduledIndex index(Shop("out/index"));
        index.MaxFiles = 2;
        index.Process([](const std::string&, const std::string&, const TIndexArguments&) { return true; }, {});
        return 0;
    }, [&](const testutil::TSyscallStop& s) {
        // The first of the files is about to go: B's link now leads to root's folder.
        if (swapped || !s.Entry || (s.Number != SYS_unlink && s.Number != SYS_unlinkat))
            return;
        const std::string path = s.Text(s.Args[s.Number == SYS_unlink ? 0 : 1]);
        if (std::filesystem::path(path).filename().string().rfind("2026-", 0) != 0)
            return;
        swapped = true;
        EXPECT_EQ(AsB([&] {
                      return ::rename(Shop("out").c_str(), Shop("out.old").c_str()) +
                             ::symlink(keep_.c_str(), Shop("out").c_str());
                  }),
                  0);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(testutil::folderNames(Keep("index")), names);
    // The two newest stay in B's folder, with the index.
    EXPECT_EQ(testutil::folderNames(Shop("bout/index")),
              (std::vector<std::string>{names[3], names[4], "sched_index.txt"}));
}

} // namespace
