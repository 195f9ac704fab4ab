#include "textfile.h"

#include "accessrights.h"
#include "filelock.h"
#include "savetarget.h"
#include "syserror.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

bool ReadFileBytes(const std::string& path, std::string& out)
{
    // Never blocking at the open: a FIFO planted under a data file's name would wait for a
    // writer that never comes. Anything but a regular file is refused, saying what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : NoteNotAFile(st.st_mode);
        ::close(fd);
        errno = e;
        return false;
    }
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

bool WriteAt(const TSaveTarget& target, std::string_view bytes, TFileAccess access)
{
    SweepStaleTempFilesOnce(target);
    TFileLock lock;
    if (!lock.Lock(target))
        return false;

    // A name of our own, created afresh: never another writer's half-written file. Nobody
    // but its writer can read it until it has the old file's owner and mode.
    const int folder = target.Folder();
    std::string tmp;
    int fd = -1;
    const mode_t createMode = access == TFileAccess::Secret || target.Exists() ? 0600 : 0666;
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
    if (ok && ::renameat(folder, tmp.c_str(), folder, target.Name().c_str()) != 0) {
        ok = false;
        e = errno;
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
    TSaveTarget target;
    return target.Resolve(path) && WriteAt(target, bytes, access);
}

bool CopyFileAtomic(const std::string& Source, const std::string& Target)
{
    TSaveTarget target;
    if (!target.Resolve(Target))
        return false;
    TFileLock lock;
    if (!lock.Lock(target))
        return false;
    std::string bytes;
    return ReadFileBytes(Source, bytes) && WriteAt(target, bytes, TFileAccess::Normal);
}

bool ClearReadOnlyAttribute(const std::string& Path)
{
    TSaveTarget target;
    if (!target.Resolve(Path))
        return false;
    if (!target.Exists() || (target.File().st_mode & S_IWUSR))
        return true;
    // The file the walk found, opened without following a link; changed only if it still is.
    const int fd = ::openat(target.Folder(), target.Name().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_dev != target.File().st_dev || st.st_ino != target.File().st_ino)) {
        ok = false;
        errno = S_ISREG(st.st_mode) ? ESTALE : NoteNotAFile(st.st_mode);
    }
    ok = ok && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

namespace {

// Takes back what a failed append wrote: the file (Fd, named Name in the folder Dir) is cut
// back to where the append began (Start; below 0 when nothing was written), and a file the
// append made (Created) is removed again. Bytes another writer appended after ours are kept,
// and ours with them: cutting would lose theirs.
void UndoAppend(int Dir, const std::string& Name, int Fd, bool Created, off_t Start, off_t End)
{
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return;
    if (Start >= 0) {
        if (End < 0 || st.st_size != End || ::ftruncate(Fd, Start) != 0)
            return;
        st.st_size = Start;
    }
    if (!Created || st.st_size != 0)
        return;
    // Only while the name still stands for the file made here.
    struct stat named {};
    if (::fstatat(Dir, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
        ::unlinkat(Dir, Name.c_str(), 0);
}

} // namespace

bool AppendFileBytes(const std::string& path, std::string_view bytes)
{
    // Found as a save finds its file (never through another account's link), and the folder
    // held open, so that the file made here, and nothing else, is what a failure removes.
    TSaveTarget target;
    if (!target.Resolve(path))
        return false;
    const int dir = target.Folder();
    const std::string& name = target.Name();
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    bool created = true;
    int fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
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
    if (created)
        GiveCreatedFileGroup(fd, target.FolderStat().st_gid);
    // Where these bytes begin and end in the file: appended at its end as it is at each
    // write, whatever other writers appended since the file was opened.
    off_t start = -1, end = -1;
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
        end = ::lseek(fd, 0, SEEK_CUR);
        if (start < 0 && end >= 0)
            start = end - n;
    }
    int e = errno;
    // A line cut short (a full disk) would spoil the file for its readers and for the retry.
    if (!ok)
        UndoAppend(dir, name, fd, created, start, end);
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    errno = e;
    return ok;
}
