/*
 * Gives each message name a process-wide identifier in a mutex-guarded table, and carries messages
 * between processes as datagrams on one Unix socket per window class, whose path is derived from
 * the single-instance lock file's path. A sender looks up the name registered under its identifier
 * and sends "name, tab, WParam, tab, LParam". The receiver maps that name back to its own
 * identifier, so processes need only register the same names, and must do so before Receive, which
 * drops unknown names. Listen binds the socket inside a held runtime folder and records what it
 * bound, so the destructor removes only that file.
 */
#include "winmsg.h"

#include "singleinstance.h"
#include "strutil.h"
#include "syserror.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Identifiers follow the order of first registration: the first name gets 0xC000, the third
// 0xC002.
constexpr unsigned FirstRegisteredMessage = 0xC000;
constexpr std::uint32_t InvalidWindowHandle = 1400;
// Size of Receive's buffer; a longer datagram is detected through MSG_TRUNC and skipped, never
// parsed cut short.
constexpr std::size_t MaxDatagram = 512;

// Both maps change together under Lock and entries are never removed, so ByName's size is always
// the count of identifiers handed out.
struct TMessageTable {
    std::mutex Lock;
    std::map<std::string, unsigned> ByName; // upper-cased name
    std::map<unsigned, std::string> ById;   // name as first registered
};

TMessageTable& Table()
{
    static TMessageTable table;
    return table;
}

// Refuses an empty path or one whose terminating NUL would not fit in sun_path (108 bytes on
// Linux, so at most 107 characters).
bool MakeAddress(const std::string& Path, sockaddr_un& Addr)
{
    if (Path.empty() || Path.size() >= sizeof(Addr.sun_path))
        return false;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.sun_family = AF_UNIX;
    std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
    return true;
}

// A connected datagram socket to the class's receiver, or -1 (errno kept).
int ConnectTo(std::string_view ClassName)
{
    sockaddr_un addr;
    if (!MakeAddress(WindowClassSocketPath(ClassName), addr)) {
        errno = ENOENT;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On a datagram socket connect succeeds only while a socket is bound at the path; a leftover
    // socket file with no receiver gives ECONNREFUSED.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool ParseInt64(const std::string& Text, std::int64_t& Value)
{
    // Only an optional '-' and digits pass, at most 20 characters, so text stoll would otherwise
    // take (leading spaces, '+', trailing letters) is refused; an out-of-range value throws and
    // yields false.
    if (Text.empty() || Text.size() > 20)
        return false;
    std::size_t i = Text[0] == '-' ? 1 : 0;
    if (i == Text.size())
        return false;
    for (std::size_t j = i; j < Text.size(); ++j)
        if (Text[j] < '0' || Text[j] > '9')
            return false;
    try {
        std::size_t used = 0;
        Value = std::stoll(Text, &used, 10);
        return used == Text.size();
    } catch (...) {
        return false;
    }
}

} // namespace

unsigned RegisterWindowMessage(std::string_view Name)
{
    // 0 doubles as "not registered" in RegisteredMessageId, so it is never a real identifier.
    if (Name.empty())
        return 0;
    TMessageTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    // "Reload" and "RELOAD" share one identifier; ById keeps the first spelling, which is the one
    // sent.
    const std::string key = UpperCase(std::string(Name));
    auto it = t.ByName.find(key);
    if (it != t.ByName.end())
        return it->second;
    const unsigned id = FirstRegisteredMessage + static_cast<unsigned>(t.ByName.size());
    t.ByName.emplace(key, id);
    t.ById.emplace(id, std::string(Name));
    return id;
}

unsigned RegisteredMessageId(std::string_view Name)
{
    TMessageTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.ByName.find(UpperCase(std::string(Name)));
    return it == t.ByName.end() ? 0 : it->second;
}

std::string RegisteredMessageName(unsigned Msg)
{
    TMessageTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.ById.find(Msg);
    return it == t.ById.end() ? std::string() : it->second;
}

std::string WindowClassSocketPath(std::string_view ClassName)
{
    // The lock file's name rules, with the socket's own extension.
    std::string lock = TSingleInstanceLock::LockFilePath(ClassName);
    if (lock.empty())
        return {};
    // Cuts the lock path's last five characters and appends ".msg".
    return lock.substr(0, lock.size() - 5) + ".msg";
}

bool FindWindowClass(std::string_view ClassName)
{
    // Connecting is the test, so a bare leftover socket file counts as no window.
    int fd = ConnectTo(ClassName);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool PostClassMessage(std::string_view ClassName, unsigned Msg, std::int64_t WParam, std::int64_t LParam)
{
    const std::string name = RegisteredMessageName(Msg);
    if (name.empty()) {
        SetLastError(winerr::InvalidParameter);
        return false;
    }
    int fd = ConnectTo(ClassName);
    if (fd < 0) {
        SetLastError(InvalidWindowHandle);
        return false;
    }
    // Msg registered as "Reload" with WParam 3 and LParam -1 becomes "Reload\t3\t-1".
    const std::string datagram = name + '\t' + std::to_string(WParam) + '\t' + std::to_string(LParam);
    ssize_t sent;
    do
        sent = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // errno is saved before close can change it; a short send is reported as EIO.
    int err = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(datagram.size())) {
        SetLastErrorFromErrno(sent < 0 ? err : EIO);
        return false;
    }
    SetLastError(0);
    return true;
}

std::unique_ptr<TWindowClassEndpoint> TWindowClassEndpoint::Listen(std::string_view ClassName)
{
    const std::string path = WindowClassSocketPath(ClassName);
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        SetLastError(winerr::AccessDenied);
        return nullptr;
    }
    // The runtime folder, found as a save finds its folder and held: a leftover socket and
    // the socket itself at the end are removed there, and only while the name is a socket.
    TSaveTarget folder;
    // The folder is everything up to and including the last slash; the socket's name is the rest.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !folder.ResolveFolder(path.substr(0, slash + 1))) {
        SetLastErrorFromErrno(slash == std::string::npos ? ENOENT : errno);
        return nullptr;
    }
    const std::string name = path.substr(slash + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // For this account alone from the moment it exists: Linux gives the socket file the mode of
    // the socket (less the umask) when it is bound.
    (void)::fchmod(fd, 0600);
    struct stat st;
    // At most two binds: when a leftover socket holds the name it is unlinked and bind is tried
    // once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            SetLastError(0);
            // What was bound, so that the end removes this socket and no other.
            if (::fstatat(folder.Folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
                st = {};
            return std::unique_ptr<TWindowClassEndpoint>(new TWindowClassEndpoint(fd, std::move(folder), name, st));
        }
        if (errno != EADDRINUSE)
            break;
        // Someone listens: that window is the class's. Otherwise the socket is a leftover.
        if (FindWindowClass(ClassName)) {
            ::close(fd);
            SetLastError(winerr::AlreadyExists);
            return nullptr;
        }
        // Only a socket is removed; any other file under the name ends the attempts with fstatat's
        // error or EADDRINUSE as last error.
        if (::fstatat(folder.Folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
            break;
        ::unlinkat(folder.Folder(), name.c_str(), 0);
    }
    int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return nullptr;
}

TWindowClassEndpoint::~TWindowClassEndpoint()
{
    ::close(fd_);
    // The name is unlinked only when Listen recorded the bound socket and NamesFile holds for it
    // with that record.
    if (bound_.st_ino != 0 && NamesFile(folder_.Folder(), name_, bound_))
        ::unlinkat(folder_.Folder(), name_.c_str(), 0);
}

bool TWindowClassEndpoint::Receive(unsigned& Msg, std::int64_t& WParam, std::int64_t& LParam)
{
    char buffer[MaxDatagram];
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length; on this non-blocking socket an
        // empty queue yields EAGAIN and so false.
        ssize_t got = ::recv(fd_, buffer, sizeof(buffer), MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (static_cast<std::size_t>(got) > sizeof(buffer))
            continue;
        const std::string text(buffer, static_cast<std::size_t>(got));
        const std::size_t tab1 = text.find('\t');
        const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : text.find('\t', tab1 + 1);
        // A non-empty name and two tabs are required; a third tab leaves text in LParam's part,
        // which ParseInt64 then refuses.
        if (tab1 == 0 || tab2 == std::string::npos)
            continue;
        std::int64_t w = 0, l = 0;
        if (!ParseInt64(text.substr(tab1 + 1, tab2 - tab1 - 1), w) || !ParseInt64(text.substr(tab2 + 1), l))
            continue;
        // A name this program never registered cannot be one it handles.
        const unsigned id = RegisteredMessageId(text.substr(0, tab1));
        if (id == 0)
            continue;
        Msg = id;
        WParam = w;
        LParam = l;
        return true;
    }
}
