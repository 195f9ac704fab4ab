#include "ctr_detection.h"

#include "Comserv.h"
#include "accessrights.h"
#include "filelock.h"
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
#include <thread>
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

// Where the system keeps the shared pages: the page and its lock are looked at there before
// they are opened.
std::string ShmPathText(const std::string& ShmName) { return "/dev/shm" + ShmName; }

// The modes of the page and its lock: readable and writable by the suite's group, whichever
// account of the suite made them, never by others: an account outside the group can neither
// read the page nor open the lock to hold it. Both are removed by their maker at the end of a
// detection, so that neither stays to stop another account, whatever group each set; a lock
// another account cannot open meanwhile (its maker's own group's) is waited on until it is gone.
constexpr mode_t PageMode = 0660;
constexpr mode_t LockMode = 0660;

// A page or lock of the suite's: the configured suite group, else this account's own group.
void ShareWithSuite(int Fd, mode_t Mode)
{
    ::fchmod(Fd, Mode);
    GiveCreatedFileGroup(Fd, ::getegid());
}

// "account 1001 (group 3000, mode 0660)": who made a page or lock and how it is open.
std::string OwnerText(const struct stat& St)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
    return "account " + std::to_string(St.st_uid) + " (group " + std::to_string(St.st_gid) + ", mode " + mode + ")";
}

// Whether a page or lock that stands there is the suite's: this account's own; root's (the
// machine's own account, whose scheduled read runs with or without the suite's group set),
// with nothing for others to write; or made by an account of the suite's group for the group
// (its group the suite's, which only a member can give, and nothing for others to write). Any
// other may be written by anybody at any time, or held by anybody for ever: its port would
// pass for a concentrator found, its lock would stop every detection. Root also takes turns on
// the lock of any account that left nothing for others to write, and then removes it to make
// its own (TCtrdExchangeLock): a lock carries nothing root reads, root's wait on it ends with
// the detection's limit naming its holder, and the page itself root always makes afresh.
bool MadeBySuite(const struct stat& St, bool IsLock)
{
    if (!S_ISREG(St.st_mode))
        return false;
    if (St.st_uid == ::geteuid())
        return true;
    if (St.st_mode & S_IWOTH)
        return false;
    if (St.st_uid == 0 || (IsLock && ::geteuid() == 0))
        return true;
    gid_t suite = 0;
    return SuiteGroupId(suite) && St.st_gid == suite;
}

// Why What ("the shared page \"mmf_ctrd\"") at Path is not used: who made it, its mode,
// and what to do.
std::string NotTheSuitesText(const std::string& What, const std::string& Path, const struct stat& St,
                             const char* NeverDone)
{
    std::string text = What + " (" + Path + ")";
    if (S_ISREG(St.st_mode)) {
        gid_t suite = 0;
        text += " was made by " + OwnerText(St) + ": neither this account's nor root's nor made for the suite's group" +
                (SuiteGroupId(suite) ? " " + std::to_string(suite) : std::string()) +
                " with nothing for others to write,";
    } else {
        text += std::string(" is ") + (S_ISLNK(St.st_mode) ? "a symbolic link" : "no file") + " of " + OwnerText(St) +
                ":";
    }
    return text + " it is never " + NeverDone + ". Have account " + std::to_string(St.st_uid) +
           " or an administrator remove it, then detect again.";
}

// Opens the shared object ShmName (What names it for messages) of the suite, made for the
// suite's group when missing. One that stands there is looked at before it is opened, and used
// only where MadeBySuite; one of this account's own not shared with the suite's group yet (made
// by an earlier version, or before the group was set) is shared now. NotOpen: set when the
// refusal is of one of the suite's that this account may not open. IsLock: the page's lock,
// made with LockMode and opened for reading where it may not be written (enough for flock);
// else the page, made with PageMode. -1 otherwise: Refusal says why when something stands
// there that is not the suite's or not open to this account, else errno.
int OpenSuiteShared(const std::string& ShmName, bool IsLock, const std::string& What, const char* NeverDone,
                    std::string& Refusal, bool* NotOpen = nullptr)
{
    Refusal.clear();
    if (NotOpen)
        *NotOpen = false;
    const std::string path = ShmPathText(ShmName);
    const mode_t mode = IsLock ? LockMode : PageMode;
    for (int attempt = 0;; ++attempt) {
        int fd = ::shm_open(ShmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ShareWithSuite(fd, mode);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Removed by its maker in between: made afresh.
        const bool retry = attempt < 10;
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0) {
            if (errno == ENOENT && retry)
                continue;
            return -1;
        }
        if (!MadeBySuite(seen, IsLock)) {
            if (retry) {
                // Made a moment ago by an account of the suite, about to be given the suite's
                // group (each detection makes its lock afresh): looked at once more.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            Refusal = NotTheSuitesText(What, path, seen, NeverDone);
            return -1;
        }
        fd = ::shm_open(ShmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES && IsLock)
            fd = ::shm_open(ShmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT && retry)
            continue;
        if (fd < 0 && (errno == EACCES || errno == EPERM) && retry) {
            // Made a moment ago, its maker about to give it its mode: looked at once more.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            // A member's, or root's, that is not open to this account yet: made by an earlier
            // version, or root's page left by a detection that was killed.
            const int e = errno;
            Refusal = What + " (" + path + ", made by " + OwnerText(seen) + ") is not open to this account: " +
                      ErrnoText(e) +
                      (seen.st_uid == 0 ? std::string(" Root's next detection shares or removes it; or have an "
                                                      "administrator remove it.")
                                        : std::string(" That account shares it with the suite's group when it next "
                                                      "detects with the group set; or have it or an administrator "
                                                      "remove it."));
            if (NotOpen)
                *NotOpen = true;
            return -1;
        }
        if (fd < 0)
            return -1;
        // What was opened must be what was looked at: one put in its place meanwhile is looked at again.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
            ::close(fd);
            if (retry)
                continue;
            errno = EAGAIN;
            return -1;
        }
        gid_t suite = 0;
        if (st.st_uid == ::geteuid() &&
            ((st.st_mode & 07777) != mode || (ConfiguredSuiteGroupId(suite) && st.st_gid != suite)))
            ShareWithSuite(fd, mode);
        return fd;
    }
}

// A wait as the messages say it: "15 seconds", "0.5 seconds".
std::string SecondsText(std::chrono::milliseconds Wait)
{
    const long long ms = Wait.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
    return text;
}

constexpr std::chrono::milliseconds LockPollInterval{10};

} // namespace

TCtrdExchangeLock::TCtrdExchangeLock(std::chrono::milliseconds Wait)
{
    // The page is one name for the whole machine, so the lock lives beside it in the same
    // namespace, shared with the suite's group: every account of the suite takes turns on it.
    const std::string name = std::string("/") + CtrdPageName + ".lock";
    const std::string path = ShmPathText(name);
    const std::string what = "the lock of the shared page \"" + std::string(CtrdPageName) + "\"";
    // Polled, not waited for in the kernel: the wait ends with the detection's own limit,
    // whoever holds the lock.
    const auto deadline = std::chrono::steady_clock::now() + Wait;
    auto take = [&] {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return errno;
            if (std::chrono::steady_clock::now() >= deadline)
                return EWOULDBLOCK;
            std::this_thread::sleep_for(LockPollInterval);
        }
    };
    int idleLooks = 0;
    std::string holder;
    for (;;) {
        std::string refusal;
        bool notOpen = false;
        fd_ = OpenSuiteShared(name, true, what, "waited on", refusal, &notOpen);
        if (notOpen) {
            // Root's, or a member's, made without the suite's group set: held now, and removed
            // as its maker lets go. One that nobody holds, look after look (its maker killed
            // and gone, or only just making it), is named at once.
            struct stat seen {};
            bool held = true;
            if (::lstat(path.c_str(), &seen) == 0)
                holder = FlockHolderText(seen, &held);
            idleLooks = held ? 0 : idleLooks + 1;
            if (idleLooks == 0 && std::chrono::steady_clock::now() >= deadline)
                break; // still held when the wait ends: said as any lock held too long
            if (idleLooks < 10) {
                std::this_thread::sleep_for(LockPollInterval);
                continue;
            }
        }
        if (!refusal.empty()) {
            // Going on without it would collide on the page; waiting on it would wait on anybody.
            error_ = refusal;
            return;
        }
        if (fd_ < 0 && (errno == ENOENT || errno == EAGAIN) && ::access("/dev/shm", F_OK) == 0 &&
            std::chrono::steady_clock::now() < deadline) {
            // Made and removed again by other detections as fast as it was looked at (each
            // makes its own and removes it at its end): looked at again, never gone on without.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (fd_ < 0) {
            const std::string folder = RuntimeFolder();
            if (folder.empty())
                return; // no shared memory and no safe place for the lock: go on unlocked
            const std::string file = folder + "/" + CtrdPageName + ".lock";
            fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ >= 0 && take() == EWOULDBLOCK)
                break;
            return; // taken, or no locks here at all: go on as before
        }
        const int taken = take();
        if (taken == EWOULDBLOCK)
            break;
        if (taken != 0)
            return; // no locks here at all: go on as before
        // Taken: but its maker may have removed it as it let go, and another lock stands under
        // the name now (or none); only the one under the name keeps the turns.
        struct stat held {}, named {};
        const bool current = ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                             held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        // Root never makes another account's lock its own: that account, or whoever it let open
        // it, may still hold it open and take it whenever it likes. Taken, it is removed, and
        // root makes its own in its place.
        const bool notRoots = current && ::geteuid() == 0 && held.st_uid != 0;
        if (current && !notRoots) {
            removeAtEnd_ = held.st_uid == ::geteuid();
            lockName_ = name;
            return;
        }
        if (notRoots)
            ::shm_unlink(name.c_str());
        ::close(fd_);
        fd_ = -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;
            error_ = what + " (" + path + ") is removed and made again by others faster than it can be taken";
            return;
        }
    }
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        holder = FlockHolderText(st);
    error_ = "the shared page \"" + std::string(CtrdPageName) + "\" is still in use after " + SecondsText(Wait) +
             ": its lock is held by " + (holder.empty() ? std::string("a process that cannot be named here") : holder) +
             ". Detection waits no longer than it may take itself; detect again once that has ended.";
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TCtrdExchangeLock::~TCtrdExchangeLock()
{
    if (fd_ < 0)
        return;
    // This account's lock is removed while it is still held: nobody can hold it afterwards,
    // nor find it made for a group not its own, and whoever waited on it looks again under the
    // name. Another account's (one it left, killed) this account may not remove.
    if (removeAtEnd_) {
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::lstat(ShmPathText(lockName_).c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::shm_unlink(lockName_.c_str());
    }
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

    TCtrdExchangeLock lock(TimeLimit);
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
    std::string refusal;
    int fd = OpenSuiteShared(shmName, false, "the shared page \"" + std::string(CtrdPageName) + "\"", "read",
                             refusal);
    if (fd < 0) {
        const int e = errno;
        if (Failure && !refusal.empty())
            *Failure = "Counting concentrator detection failed: " + refusal;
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
