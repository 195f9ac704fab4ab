#include "singleinstance.h"

#include "syserror.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string RuntimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return xdg;
    std::string folder = "/tmp/zivsuite-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // A folder in /tmp made by someone else could let them steal or block the lock.
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return folder;
}

std::string TSingleInstanceLock::LockFilePath(std::string_view Name)
{
    std::string file;
    for (char c : Name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        file += ok ? c : '_';
    }
    std::string folder = RuntimeFolder();
    if (folder.empty())
        return {};
    return folder + "/" + file + ".lock";
}

std::unique_ptr<TSingleInstanceLock> TSingleInstanceLock::TryAcquire(std::string_view Name)
{
    std::string path = LockFilePath(Name);
    if (path.empty()) {
        SetLastError(winerr::AccessDenied);
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            SetLastError(winerr::AlreadyExists);
        else
            SetLastErrorFromErrno(err);
        return nullptr;
    }
    SetLastError(0);
    return std::unique_ptr<TSingleInstanceLock>(new TSingleInstanceLock(fd));
}

TSingleInstanceLock::~TSingleInstanceLock()
{
    // The file stays: removing it could let a third process lock a new file while a second
    // one still holds the old one.
    ::close(fd_);
}
