#include "textfile.h"

#include "accessrights.h"
#include "filelock.h"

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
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

bool WriteFileAtomic(const std::string& path, std::string_view bytes, TFileAccess access)
{
    const size_t slash = path.find_last_of('/');
    SweepStaleTempFilesOnce(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    TFileLock lock(path);

    // A name of our own, created afresh: never another writer's half-written file.
    std::string tmp;
    int fd = -1;
    const mode_t createMode = access == TFileAccess::Secret ? 0600 : 0666;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = UniqueTempPath(path);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    if (access == TFileAccess::Secret) {
        // Before any byte is written: the secret is never readable by others, not even briefly.
        gid_t gid;
        const bool grouped = SuiteGroupId(gid) && ::fchown(fd, static_cast<uid_t>(-1), gid) == 0;
        ok = ::fchmod(fd, grouped ? 0660 : 0600) == 0;
    }
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = e;
    }
    return ok;
}

bool CopyFileAtomic(const std::string& Source, const std::string& Target)
{
    TFileLock lock(Target);
    std::string bytes;
    return ReadFileBytes(Source, bytes) && WriteFileAtomic(Target, bytes);
}

bool AppendFileBytes(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    int e = errno;
    if (::close(fd) != 0)
        ok = false;
    else
        errno = e;
    return ok;
}
