#include "ctr_detection.h"

#include "Comserv.h"
#include "accessrights.h"
#include "process.h"
#include "serialport.h"
#include "singleinstance.h"
#include "strutil.h"
#include "syserror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

namespace {

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool IsCtrdPortName(std::string_view Port)
{
    // "COM1".."COM256", or "USB" + FTDI index from 0; digits only, no leading zero.
    if (Port.size() < 4)
        return false;
    const std::string_view prefix = Port.substr(0, 3), digits = Port.substr(3);
    if (!AllDigits(digits) || (digits.size() > 1 && digits[0] == '0'))
        return false;
    if (prefix == "COM")
        return SerialPortNumber(std::string(Port)) != 0;
    if (prefix == "USB") {
        int index = 0;
        return TryStrToIntStrict(digits, index) && index >= 0;
    }
    return false;
}

namespace {

// Where the system keeps the shared pages, for messages only.
std::string ShmPathText(const std::string& ShmName) { return "/dev/shm" + ShmName; }

// A page or lock of the suite's: readable and writable by its group, whichever account of
// the suite made it, as the suite's shared files are.
void ShareWithSuite(int Fd)
{
    ::fchmod(Fd, 0660);
    GiveCreatedFileGroup(Fd, ::getegid());
}

// Who owns the page or lock ShmName and how it is open, for a refusal: "account 1001, mode 0600".
std::string OwnerText(const std::string& ShmName)
{
    struct stat st {};
    if (::lstat(ShmPathText(ShmName).c_str(), &st) != 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "account " + std::to_string(st.st_uid) + ", mode " + mode;
}

// Opens the shared object ShmName of the suite, made for the suite's group when missing.
// One of this account's own that is not shared with the suite's group yet (made by an earlier
// version, or before the group was set) is shared now. ReadOnly: opened for reading where it
// may not be written (enough for flock). -1 with errno set otherwise.
int OpenSuiteShared(const std::string& ShmName, bool ReadOnly)
{
    for (int attempt = 0;; ++attempt) {
        int fd = ::shm_open(ShmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            ShareWithSuite(fd);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::shm_open(ShmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES && ReadOnly)
            fd = ::shm_open(ShmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
        // Removed by its maker between the two opens: made afresh.
        if (fd < 0 && errno == ENOENT && attempt < 10)
            continue;
        if (fd < 0)
            return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        gid_t suite = 0;
        if (st.st_uid == ::geteuid() &&
            ((st.st_mode & 0777) != 0660 || (ConfiguredSuiteGroupId(suite) && st.st_gid != suite)))
            ShareWithSuite(fd);
        return fd;
    }
}

} // namespace

TCtrdExchangeLock::TCtrdExchangeLock()
{
    // The page is one name for the whole machine, so the lock lives beside it in the same
    // namespace, shared with the suite's group: every account of the suite takes turns on it.
    const std::string name = std::string("/") + CtrdPageName + ".lock";
    fd_ = OpenSuiteShared(name, true);
    if (fd_ < 0 && (errno == EACCES || errno == EPERM)) {
        // Another account's lock this one may not open: going on without it would collide on
        // the page; said, naming whose it is.
        const int e = errno;
        error_ = "cannot lock the shared page \"" + std::string(CtrdPageName) + "\": its lock " + ShmPathText(name) +
                 " (" + OwnerText(name) + ") is not open to this account: " + ErrnoText(e) +
                 " That account shares it with the suite's group when it next detects with the group set;"
                 " or remove it.";
        return;
    }
    if (fd_ < 0) {
        const std::string folder = RuntimeFolder();
        if (folder.empty())
            return; // no shared memory and no safe place for the lock: go on unlocked
        const std::string path = folder + "/" + CtrdPageName + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

TCtrdExchangeLock::~TCtrdExchangeLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string CtrDetectorPath()
{
    return JoinPath(ProgramFolder(), "ctr_detector");
}

std::string CtrDetectorCommandLine(const std::string& DetectorPath, const std::string& Options)
{
    std::string cmd = DetectorPath.find(' ') != std::string::npos ? "\"" + DetectorPath + "\"" : DetectorPath;
    cmd += " ";
    cmd += CtrdPageName;
    if (!Options.empty())
        cmd += " " + Options;
    return cmd;
}

std::string CtrdChannelString(const std::uint8_t (&Alarms)[32])
{
    std::string s;
    for (std::uint8_t a : Alarms)
        s += a ? '1' : '0';
    const size_t last = s.rfind('1');
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

void RunCtrDetector(const std::string& Options, std::uint8_t& Flag, std::string& ChannelFlags,
                    std::string& Port, std::chrono::milliseconds TimeLimit, std::string* Failure)
{
    Port.clear();
    Flag = 0;
    if (Failure)
        Failure->clear();
    // The page or the start refused: nothing was asked, and "not found" would send the user
    // looking at the concentrator for a fault of this computer (a full disk, a file-size limit).
    auto fail = [&](const std::string& What, int Err) {
        if (Failure)
            *Failure = "Counting concentrator detection failed: " + What + ": " + ErrnoText(Err);
    };
    const std::string detector = CtrDetectorPath();
    if (::access(detector.c_str(), F_OK) != 0)
        return;

    TCtrdExchangeLock lock;
    if (!lock.Error().empty()) {
        if (Failure)
            *Failure = "Counting concentrator detection failed: " + lock.Error();
        return;
    }
    const std::string shmName = std::string("/") + CtrdPageName;
    const std::string pageText = std::string("cannot make the shared page \"") + CtrdPageName + "\"";
    // A page left by an earlier run must not pass for this run's findings: start from a new
    // one. Under the lock nobody else uses it; one left by another account (which this one
    // may not remove from the shared folder) is the suite's, and is emptied instead.
    ::shm_unlink(shmName.c_str());
    int fd = OpenSuiteShared(shmName, false);
    if (fd < 0) {
        const int e = errno;
        const std::string owner = e == EACCES || e == EPERM ? OwnerText(shmName) : std::string();
        if (Failure && !owner.empty())
            *Failure = "Counting concentrator detection failed: " + pageText + ": a page of another account stands "
                       "there (" + ShmPathText(shmName) + ", " + owner + ") that this account may not use: " +
                       ErrnoText(e);
        else
            fail(pageText, e);
        return;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        fail(pageText, e);
        return;
    }
    // Sized by allocating it: a page the file-size limit or a full memory file system refuses
    // fails here, not as a fault when the detector writes it.
    int err = ::posix_fallocate(fd, 0, sizeof(TCtrdMapping));
    if (err == EOPNOTSUPP || err == EINVAL)
        err = ::ftruncate(fd, sizeof(TCtrdMapping)) == 0 ? 0 : errno;
    if (err != 0) {
        ::close(fd);
        ::shm_unlink(shmName.c_str());
        fail(pageText, err);
        return;
    }
    void* view = ::mmap(nullptr, sizeof(TCtrdMapping), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        ::shm_unlink(shmName.c_str());
        fail(pageText, e);
        return;
    }

    TProcessOptions options;
    options.Program = detector;
    options.Args.push_back(CtrdPageName);
    // The hint is one argument, whatever it holds: no shell ever sees it.
    if (!Options.empty())
        options.Args.push_back(Options);
    options.TimeLimit = TimeLimit;
    const TProcessResult result = RunProcess(options);
    if (!result.Started && Failure)
        *Failure = "Counting concentrator detection failed: cannot start " + detector + ": " + result.StartErrorText;

    if (result.Started && !result.TimedOut) {
        TCtrdMapping page;
        std::memcpy(&page, view, sizeof page);
        const std::string port(page.Port, strnlen(page.Port, sizeof page.Port));
        // Anything but a port name the suite can open counts as nothing found.
        if (IsCtrdPortName(port)) {
            Port = port;
            Flag = page.PowerFlag;
            ChannelFlags = CtrdChannelString(page.Alarms);
        }
    }
    ::munmap(view, sizeof(TCtrdMapping));
    ::close(fd);
    ::shm_unlink(shmName.c_str());
}
