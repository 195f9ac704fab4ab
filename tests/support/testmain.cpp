#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#ifndef ZIV_SHARED_PAGE_TESTS
#define ZIV_SHARED_PAGE_TESTS ""
#endif

namespace {

// The tests that use the detector's one page of the whole machine take turns on a lock file,
// whichever test programs run at the same time (ctest keeps its own runs of them apart; a
// program run whole beside others has only this).
class TSharedPageTurns : public ::testing::EmptyTestEventListener {
public:
    explicit TSharedPageTurns(std::string Patterns) : Patterns_(std::move(Patterns)) {}

    void OnTestStart(const ::testing::TestInfo& Info) override
    {
        if (!UsesThePage(std::string(Info.test_suite_name()) + "." + Info.name()))
            return;
        fd_ = ::open("/tmp/ziv-shared-page-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    bool UsesThePage(const std::string& Name) const
    {
        std::size_t from = 0;
        while (from <= Patterns_.size()) {
            std::size_t colon = Patterns_.find(':', from);
            if (colon == std::string::npos)
                colon = Patterns_.size();
            const std::string pattern = Patterns_.substr(from, colon - from);
            if (!pattern.empty() && ::fnmatch(pattern.c_str(), Name.c_str(), 0) == 0)
                return true;
            from = colon + 1;
        }
        return false;
    }

    std::string Patterns_;
    int fd_ = -1;
};

} // namespace

int main(int argc, char** argv)
{
    // Files are written locale-free; tests must not depend on the runner's locale.
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    if (*ZIV_SHARED_PAGE_TESTS)
        ::testing::UnitTest::GetInstance()->listeners().Append(new TSharedPageTurns(ZIV_SHARED_PAGE_TESTS));
    return RUN_ALL_TESTS();
}
