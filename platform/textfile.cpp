#include "textfile.h"

#include "accessrights.h"
#include "filelock.h"
#include "savetarget.h"
#include "syserror.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> SplitLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.emplace_back(bytes.substr(start));
            break;
        }
        size_t end = lf;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        lines.emplace_back(bytes.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

std::string JoinLinesCRLF(const std::vector<std::string>& lines)
{
    std::string out;
    size_t total = 0;
    for (const auto& l : lines)
        total += l.size() + 2;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

namespace {

// The whole of an open file; closes it.
bool ReadWhole(int fd, std::string& out)
{
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    out = std::move(data);
    return true;
}

// A regular file reached without any link on its way, opened in one call: where no link is
// met, the walk would find just this file. -1 otherwise (a link on the way, anything but a
// regular file, an error): the walk then finds it, and says what it found.
int OpenWithoutLinks(const std::string& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool ReadFileBytes(TSaveTarget& target, std::string& out)
{
    // Never blocking at the open (a FIFO planted under a data file's name would wait for a
    // writer that never comes), never through a link put there since the walk.
    const int fd = target.OpenForReading();
    return fd >= 0 && ReadWhole(fd, out);
}

bool ReadFileBytes(const std::string& path, std::string& out)
{
    // Under the file's lock, what that lock's walk found; else found as a save finds it, in
    // one call where no link is on the way (most reads).
    if (TSaveTarget* held = HeldSaveTarget(path))
        return ReadFileBytes(*held, out);
    if (const int fd = OpenWithoutLinks(path); fd >= 0)
        return ReadWhole(fd, out);
    TSaveTarget target;
    return target.ResolveForReading(path) && ReadFileBytes(target, out);
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    lines = SplitLines(bytes);
    return true;
}

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool TakeOverAttributes(int Fd, const TSaveTarget& Target, TFileAccess Access)
{
    const struct stat& old = Target.File();
    const bool exists = Target.Exists();
    if (exists) {
        // The owner only root may give; the group any member of it, on a file of its own.
        if (::fchown(Fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(Fd, static_cast<uid_t>(-1), old.st_gid);
    } else if (Access == TFileAccess::Normal) {
        // What the suite makes in a shared place is its group's, writable by it and never by
        // others, whatever the umask left: the next account of the group goes on with it.
        if (!ShareCreatedWithSuite(Fd, Target.FolderStat().st_gid))
            return false;
    } else {
        GiveCreatedFileGroup(Fd, Target.FolderStat().st_gid);
    }
    gid_t suite;
    const bool groupConfigured = Access == TFileAccess::Secret && ConfiguredSuiteGroupId(suite);
    if (groupConfigured)
        (void)::fchown(Fd, static_cast<uid_t>(-1), suite);
    if (Access == TFileAccess::Secret) {
        // Never more than the group may read; a mode its owner made tighter than that stays.
        const bool tighter = exists && (old.st_mode & 0777 & ~0660) == 0;
        mode_t mode = tighter ? (old.st_mode & 0660) | 0600 : 0660;
        struct stat now {};
        if (groupConfigured && !(::fstat(Fd, &now) == 0 && now.st_gid == suite))
            mode &= 0600;
        return ::fchmod(Fd, mode) == 0;
    }
    return !exists || ::fchmod(Fd, old.st_mode & 0777) == 0;
}

std::string WriteErrorText(int Err)
{
    std::string text;
    return LastLockRefusal(Err, text) ? text : ErrnoText(Err);
}

namespace {

// Replaces Target's file with Bytes, or with NoReplace makes it only where none is there yet
// (errno EEXIST otherwise). A new file is made with NewMode, less the umask.
bool WriteAt(TSaveTarget& target, std::string_view bytes, TFileAccess access, bool NoReplace = false,
             mode_t NewMode = 0666)
{
    SweepStaleTempFilesOnce(target);
    TFileLock lock;
    if (!lock.Lock(target))
        return false;
    // What stands there now that no other writer of the suite can change it: the owner and
    // mode to take over are those of the file replaced, and a link put there is refused.
    if (!target.Restat())
        return false;
    if (NoReplace && target.Exists()) {
        errno = EEXIST;
        return false;
    }

    // A name of our own, created afresh: never another writer's half-written file. Nobody
    // but its writer can read it until it has the old file's owner and mode.
    const int folder = target.Folder();
    std::string tmp;
    int fd = -1;
    const mode_t createMode = access == TFileAccess::Secret || target.Exists() ? 0600 : NewMode;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = UniqueTempName(target.Name());
        fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // Before any byte is written: a secret is never readable by others, not even briefly.
    bool ok = TakeOverAttributes(fd, target, access);
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) {
        int rc;
        if (NoReplace) {
            // Not over a file that a program outside the suite put there meanwhile; where the
            // file system has no such rename, the lock has kept the suite's writers out.
            rc = ::renameat2(folder, tmp.c_str(), folder, target.Name().c_str(), RENAME_NOREPLACE);
            if (rc != 0 && errno == EINVAL)
                rc = ::renameat(folder, tmp.c_str(), folder, target.Name().c_str());
        } else {
            rc = ::renameat(folder, tmp.c_str(), folder, target.Name().c_str());
        }
        if (rc != 0) {
            ok = false;
            e = errno;
        }
    }
    if (!ok) {
        ::unlinkat(folder, tmp.c_str(), 0);
        errno = e;
    }
    return ok;
}

} // namespace

bool WriteFileAtomic(const std::string& path, std::string_view bytes, TFileAccess access)
{
    TSaveTarget own;
    TSaveTarget* target = SaveTargetOf(path, own);
    return target && WriteAt(*target, bytes, access);
}

bool WriteNewFileAt(TSaveTarget& Target, std::string_view Bytes)
{
    return WriteAt(Target, Bytes, TFileAccess::Normal, true);
}

bool CopyFileAtomic(const std::string& Source, const std::string& Target, bool Replace)
{
    TSaveTarget own;
    TSaveTarget* target = SaveTargetOf(Target, own);
    if (!target)
        return false;
    TFileLock lock;
    if (!lock.Lock(*target))
        return false;
    if (!Replace && (!target->Restat() || target->Exists())) {
        if (target->Exists())
            errno = EEXIST;
        return false;
    }
    // The source is found as a save finds its file: another account's link named like a day
    // file does not make this account copy what it alone may read.
    TSaveTarget sourceOwn;
    TSaveTarget* source = ReadTargetOf(Source, sourceOwn);
    if (!source)
        return false;
    std::string bytes;
    if (!ReadFileBytes(*source, bytes))
        return false;
    // A new copy of a program (a stub placed for an outside system) can be run as its source
    // can, as a copy made by the system would.
    const mode_t newMode = 0666 | (source->File().st_mode & 0111);
    return WriteAt(*target, bytes, TFileAccess::Normal, !Replace, newMode);
}

bool ClearReadOnlyAttribute(const std::string& Path)
{
    TSaveTarget own;
    TSaveTarget* found = SaveTargetOf(Path, own);
    if (!found)
        return false;
    TSaveTarget& target = *found;
    if (!target.Exists() || (target.File().st_mode & S_IWUSR))
        return true;
    // The file the walk found, opened without following a link; changed only if it still is.
    const struct stat walked = target.File();
    const int fd = target.OpenForReading();
    if (fd < 0)
        return errno == ENOENT;
    const struct stat& st = target.File();
    bool ok = true;
    if (st.st_dev != walked.st_dev || st.st_ino != walked.st_ino) {
        ok = false;
        NoteChangedName(target.FolderText() + target.Name());
        errno = ErrnoChanged;
    }
    ok = ok && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

namespace {

// Takes back what a failed append wrote, while this writer holds the file's lock: the file
// (Fd, named Name in the folder Dir) is cut back to where the append began (Start), and a file
// the append made (Created) is removed again. No other writer of the suite appended meanwhile,
// so only this writer's bytes go.
void UndoAppend(int Dir, const std::string& Name, int Fd, bool Created, off_t Start)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return;
    if (st.st_size > Start) {
        if (::ftruncate(Fd, Start) != 0)
            return;
        st.st_size = Start;
    }
    if (!Created || st.st_size != 0)
        return;
    // Only while the name still stands for the file made here.
    if (NamesFile(Dir, Name, st))
        ::unlinkat(Dir, Name.c_str(), 0);
}

} // namespace

bool AppendFileBytes(const std::string& path, std::string_view bytes, bool ForGroup)
{
    // Found as a save finds its file (never through another account's link), and the folder
    // held open, so that the file made here, and nothing else, is what a failure removes.
    TSaveTarget own;
    TSaveTarget* target = SaveTargetOf(path, own);
    if (!target)
        return false;
    // Appends of the suite to one file take turns: a line is written whole, however many
    // writes it takes, and cutting back a failed one removes only its own bytes. Where this
    // account may make no lock file (a folder it may not write), or may not open the one
    // there (another account's, left by a writer that died, in a folder of a group it is not
    // in), it cannot take turns with that writer's kind: it appends alone, as appends did
    // before they took turns, rather than never again. Anything but a lock file in its place
    // (a link, a FIFO) still fails the append.
    TFileLock lock;
    if (!lock.Lock(*target)) {
        if (errno != EACCES && errno != EPERM)
            return false;
        // Not this append's failure: a refusal of the file itself is said as its own.
        NoteLockRefusal(0, {});
    }
    const int dir = target->Folder();
    const std::string& name = target->Name();
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    bool created = true;
    int fd = -1;
    if (!target->Exists()) {
        // Made whole under a name of its own, the suite's group's, then linked under its name
        // unless something stands there by then: a run killed on the way never leaves under
        // the name a file the next account of the group may not append to.
        const std::string made = UniqueTempName(name);
        fd = ::openat(dir, made.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ShareCreatedWithSuite(fd, target->FolderStat().st_gid);
            int rc = ::linkat(dir, made.c_str(), dir, name.c_str(), 0);
            if (rc != 0 && errno != EEXIST)
                rc = ::renameat2(dir, made.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
            ::unlinkat(dir, made.c_str(), 0);
            // Written through its name, as a file found there is: the very file just linked.
            const int named = rc == 0 ? ::openat(dir, name.c_str(), flags) : -1;
            struct stat a {}, b {};
            const bool same = named >= 0 && ::fstat(fd, &a) == 0 && ::fstat(named, &b) == 0 &&
                              a.st_dev == b.st_dev && a.st_ino == b.st_ino;
            ::close(fd);
            fd = same ? named : -1;
            if (!same && named >= 0)
                ::close(named);
        }
    }
    // Where nothing could be made so (a file system with neither hard links nor exclusive
    // renames), or something stands there now: made, or opened, under its name.
    if (fd < 0)
        fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::openat(dir, name.c_str(), flags);
    }
    struct stat st {};
    if (fd < 0) {
        // What stands there when it is no file (a FIFO without a reader reads "not connected");
        // else the open's own reason, not the look's (nothing there in a folder that refused it).
        const int e = errno;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            errno = NoteNotAFile(st.st_mode);
        else
            errno = e;
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A FIFO with a reader opens: still no file to append to.
        const int e = S_ISREG(st.st_mode) ? errno : NoteNotAFile(st.st_mode);
        ::close(fd);
        errno = e;
        return false;
    }
    // What the suite makes is its group's whatever the umask: the next account of the group
    // appends to it too, and no other account writes into it. A log of this account's own
    // left without the group's rights (made before the group was set, or by an earlier
    // version) is shared now, as its owner writes it. A file its owner made read-only stays so.
    const mode_t mode = st.st_mode & 07777;
    if (created || (ForGroup && st.st_uid == ::geteuid() && (mode & S_IWUSR)))
        ShareCreatedWithSuite(fd, target->FolderStat().st_gid);
    if (created)
        ::fstat(fd, &st);
    // Where these bytes begin: the file's end, which no other writer of the suite moves now.
    const off_t start = st.st_size;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    int e = errno;
    // A line cut short (a full disk) would spoil the file for its readers and for the retry.
    if (!ok)
        UndoAppend(dir, name, fd, created, start);
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    errno = e;
    return ok;
}
