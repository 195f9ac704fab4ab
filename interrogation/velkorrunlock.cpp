#include "velkorrunlock.h"

#include "Comserv.h"
#include "filelock.h"
#include "syserror.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds PollInterval{100};

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

// A folder path as the walk's texts give it: ending in '/'.
std::string AsFolderText(std::string Path)
{
    if (!Path.empty() && Path.back() != '/')
        Path += '/';
    return Path;
}

// Where a link on the way led the walk, for a refusal: the folder asked for is not the one
// the refusal is about, and "Access is denied." alone would not say which one that is.
std::string ThroughLinkText(const std::string& FolderPath, const TSaveTarget& Folder)
{
    if (!Folder.Valid() || Folder.FolderText().empty() || Folder.FolderText() == AsFolderText(FolderPath))
        return {};
    return " (" + Quoted(FolderPath) + " is reached through a symbolic link, to " + Quoted(Folder.FolderText()) + ")";
}

// Why the walk to the lock file's folder failed with Err: the refusal the walk noted (the
// link or the name that stopped it) where there is one, else the system's reason; a folder
// that is not there (moved away or removed) is said as such.
std::string RefusalText(const std::string& LockPath, const std::string& FolderPath, int Err)
{
    std::string refusal;
    if (LastLockRefusal(Err, refusal))
        return "Cannot lock " + Quoted(LockPath) + ": " + refusal;
    if (Err == ENOENT)
        return MissingFolderText(LockPath, FolderPath);
    return LockFileErrorText(LockPath, Err) + LinkOnTheWayText(FolderPath);
}

std::string ModeText(const struct stat& St)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(St.st_mode & 07777));
    return mode;
}

// "account 1001 (group 3000, mode 0660)": whose a file or folder is and how it is open.
std::string OwnerText(const struct stat& St)
{
    return "account " + std::to_string(St.st_uid) + " (group " + std::to_string(St.st_gid) + ", mode " +
           ModeText(St) + ")";
}

// Whether a run holds the lock file St describes, and which one where it can be told:
// "a run of account 1001 holds it now (process 1234 (velkor) of account 1001)".
std::string HolderText(const struct stat& St, bool& Held)
{
    const std::string holder = FlockHolderText(St, &Held);
    if (!Held)
        return {};
    return "a run of account " + std::to_string(St.st_uid) + " holds it now" +
           (holder.empty() ? std::string() : " (" + holder + ")");
}

// A lock file this account may not open (another account's, of a group this one is not in):
// whose it is and whether a run holds it, so that one left by a run that was stopped is not
// taken for a run still going.
std::string NotOpenText(int Folder, const std::string& Name)
{
    struct stat st {};
    if (::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    const std::string owner = "account " + std::to_string(st.st_uid);
    std::string text = " The lock file belongs to " + OwnerText(st) + ", which this account may not open";
    bool held = false;
    const std::string holder = HolderText(st, held);
    if (held)
        return text + "; " + holder + ". Run again once that run has ended, or give the folder the suite's group.";
    return text + ", and no run holds it now: a run that was stopped left it behind. Remove it (as " + owner +
           " or an administrator), or give the folder the suite's group, and run again.";
}

// A folder this account may not write makes it no lock file: whose the folder is, what lock
// file stands there and who holds it, and what to do, rather than the system's refusal alone.
std::string FolderNotWritableText(int Folder, const std::string& FolderPath, const std::string& Name)
{
    struct stat folder {};
    if (::fstat(Folder, &folder) != 0)
        return {};
    std::string text = " This account may not write the folder " + Quoted(FolderPath.empty() ? "." : FolderPath) +
                       ", of " + OwnerText(folder) + ", so it can make no lock file there";
    struct stat st {};
    if (::fstatat(Folder, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        text += "; the lock file there belongs to " + OwnerText(st);
        bool held = false;
        const std::string holder = HolderText(st, held);
        text += held ? ", and " + holder : std::string(", and no run holds it now");
    }
    return text + ". Run Velkor as an account that may write the folder, or give the folder the suite's group "
                  "with write for the group, and run again.";
}

} // namespace

std::string MissingFolderText(const std::string& LockPath, const std::string& FolderPath)
{
    return "Cannot lock " + Quoted(LockPath) + ": its folder " + Quoted(FolderPath.empty() ? "." : FolderPath) +
           " is not there (moved away or removed): " + ErrnoText(ENOENT) + " No run reads the box without it.";
}

bool TVelkorRunLock::HoldFile(const std::string& Path, std::optional<THeldWalk>& Walk) const
{
    if (!Locked()) {
        errno = ENOLCK;
        return false;
    }
    const std::size_t slash = Path.find_last_of('/');
    TSaveTarget file;
    if (!folder_.Sibling(slash == std::string::npos ? Path : Path.substr(slash + 1), file))
        return false;
    Walk.emplace(Path, std::move(file));
    return true;
}

std::string TVelkorRunLock::LockPathOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return folder + "." + name + ".~run";
}

void TVelkorRunLock::RequireProgram(const std::string& Name, const struct stat& File)
{
    programName_ = Name;
    program_ = File;
}

bool TVelkorRunLock::RunningProgram(std::string& Name, struct stat& File)
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || ::stat("/proc/self/exe", &File) != 0)
        return false;
    const std::string text(path, static_cast<std::size_t>(n));
    // A program file replaced since it started (an update) stands in no folder any more: its
    // folder cannot be told by it.
    constexpr std::string_view Deleted = " (deleted)";
    if (text.size() >= Deleted.size() && text.compare(text.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
        return false;
    Name = text.substr(text.find_last_of('/') + 1);
    return !Name.empty();
}

bool TVelkorRunLock::Acquire(const std::string& Path, std::chrono::milliseconds Wait,
                             const std::function<void()>& OnBusy, const TVelkorPause& Pause)
{
    Release();
    error_.clear();
    const std::string lockPath = LockPathOf(Path);
    // Without a folder in the path (npos + 1 is 0): the current folder.
    const std::size_t slash = lockPath.find_last_of('/');
    const std::string folderPath = lockPath.substr(0, slash + 1);
    const std::string name = lockPath.substr(slash + 1);
    // A lock in the folder of the program running now (the remainders of velkor's own folder)
    // is taken in that very folder: the one that holds this program.
    std::string programName = programName_;
    struct stat program = program_;
    if (programName.empty() && ProgramFolderIsTheProgramsOwn() &&
        AsFolderText(folderPath) == AsFolderText(::ProgramFolder()))
        RunningProgram(programName, program);
    const auto deadline = std::chrono::steady_clock::now() + Wait;
    bool told = false;
    // A name swapped or moved while it was walked (another account turning the folder into a
    // link and back, or moving it away for a moment) is walked once more; what fails twice is
    // refused with its reason, as a held lock is. A folder that is not there is no exception:
    // the program runs from it, and a run that went on unlocked would read the box beside
    // another one and lose the units it carries.
    for (int walk = 0;; ++walk) {
        const bool lastWalk = walk >= 1;
        // The folder is walked once and held: the lock file is made, checked and removed in
        // it, whatever a link on the way to it is turned to meanwhile.
        TSaveTarget folder;
        if (!folder.ResolveFolder(folderPath)) {
            const int e = errno;
            if (!lastWalk)
                continue;
            error_ = RefusalText(lockPath, folderPath, e);
            return false;
        }
        // Only the program's own folder is locked in: another folder under its name (a link
        // to a folder of another account's) holds none of the runs that take turns here.
        if (!programName.empty()) {
            struct stat st {};
            if (::fstatat(folder.Folder(), programName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                st.st_dev != program.st_dev || st.st_ino != program.st_ino) {
                if (!lastWalk)
                    continue;
                error_ = "Cannot lock " + Quoted(lockPath) + ": " +
                         Quoted(folder.FolderText().empty() ? "." : folder.FolderText()) +
                         " is not the folder the program runs from (it does not hold this " + programName + ")" +
                         ThroughLinkText(folderPath, folder);
                return false;
            }
        }
        for (;;) {
            bool folderRefused = false;
            const int fd = OpenLockFileAt(folder.Folder(), name, true, &folderRefused);
            if (fd < 0) {
                const int e = errno;
                // The folder held was removed since the walk: walked again, it is found
                // missing or where it stands now.
                if (folderRefused && e == ENOENT && !lastWalk)
                    break;
                error_ = folderRefused && e == ENOENT ? MissingFolderText(lockPath, folderPath)
                                                      : LockFileErrorText(lockPath, e) + ThroughLinkText(folderPath, folder);
                if (e == EACCES || e == EPERM)
                    error_ += folderRefused ? FolderNotWritableText(folder.Folder(), folderPath, name)
                                            : NotOpenText(folder.Folder(), name);
                return false;
            }
            // Polled, not waited for in the kernel: the wait must end.
            int rc;
            while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
                   std::chrono::steady_clock::now() < deadline) {
                if (!told && OnBusy)
                    OnBusy();
                told = true;
                if (Pause)
                    Pause(PollInterval);
                else
                    std::this_thread::sleep_for(PollInterval);
            }
            std::string holder;
            if (rc != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
                // Who holds it, as the detection's wait says it: the run stuck or still going
                // can then be found and ended. One that let go as the wait ended leaves it to
                // this run.
                struct stat st {};
                bool held = true;
                if (::fstat(fd, &st) == 0)
                    holder = FlockHolderText(st, &held);
                if (!held && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    rc = 0;
                else
                    errno = EWOULDBLOCK;
            }
            if (rc != 0) {
                const int e = errno;
                ::close(fd);
                if (e == EWOULDBLOCK || e == EINTR) {
                    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Wait).count();
                    error_ = "Another run of Velkor still holds " + Path + " after " + std::to_string(seconds) +
                             (seconds == 1 ? " second" : " seconds") + " (lock file " + lockPath +
                             "): its lock is held by " +
                             (holder.empty() ? std::string("a process that cannot be named here") : holder);
                } else {
                    error_ = LockFileErrorText(lockPath, e);
                }
                return false;
            }
            if (NamesOpenFile(folder.Folder(), name, fd)) {
                fd_ = fd;
                folder_ = std::move(folder);
                name_ = name;
                return true;
            }
            // The holder removed this lock file as it let go: lock the one there now.
            ::close(fd);
        }
    }
}

void TVelkorRunLock::Release()
{
    if (fd_ < 0)
        return;
    const int e = errno;
    // Removed while still held, and only when the name still stands for the file locked: a
    // file put in its place is another's.
    if (NamesOpenFile(folder_.Folder(), name_, fd_))
        ::unlinkat(folder_.Folder(), name_.c_str(), 0);
    ::close(fd_);
    fd_ = -1;
    folder_.Close();
    name_.clear();
    errno = e;
}
