/*
 * Turns host and database settings into the "server:path" name a connection uses. DbHostName trims
 * the host and brackets IPv6 addresses. IsThisMachine strips any port and compares the host with
 * loopback names and this machine's name. DbServerPath maps drive or rooted paths only when the
 * server is this machine.
 */
#include "dblocation.h"

#include "strutil.h"
#include "winpath.h"

#include <unistd.h>

#include <cctype>

namespace {

std::string OwnHostName()
{
    // The zeroed buffer and the length passed one short keep the name terminated even if
    // gethostname truncates it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool IsDriveOrRootedPath(const std::string& Path)
{
    // Drive paths such as "d:..." and paths starting with '\' or '/' match; relative paths and
    // aliases do not.
    if (Path.size() >= 2 && std::isalpha(static_cast<unsigned char>(Path[0])) && Path[1] == ':')
        return true;
    return !Path.empty() && (Path[0] == '\\' || Path[0] == '/');
}

} // namespace

std::string DbHostName(const std::string& Host)
{
    std::string name = Trim(Host);
    // The client reads the first ':' as the end of the host: an IPv6 address goes in
    // brackets, a "/port" after it outside them.
    if (name.empty() || name.front() == '[' || name.find(':') == std::string::npos)
        return name;
    // "fe80::1/3051" becomes "[fe80::1]/3051" and "::1" becomes "[::1]"; "srv/3051" contains no
    // ':' and was already returned unchanged.
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return "[" + name + "]";
    return "[" + name.substr(0, slash) + "]" + name.substr(slash);
}

bool IsThisMachine(const std::string& Host)
{
    // "host/port" names a server on another port of the same host.
    std::string name = DbHostName(Host);
    // Without brackets the name is cut at '/'; with brackets it is kept through ']', so
    // "[fe80::1]/3051" becomes "[fe80::1]".
    if (name.empty() || name.front() != '[') {
        const size_t slash = name.find('/');
        if (slash != std::string::npos)
            name.erase(slash);
    } else if (const size_t close = name.find(']'); close != std::string::npos) {
        name.erase(close + 1);
    }
    if (name.empty() || SameText(name, "localhost") || name == "127.0.0.1" || name == "[::1]")
        return true;
    const std::string own = OwnHostName();
    if (own.empty())
        return false;
    // A full own name with a domain also matches by its part before the first dot.
    return SameText(name, own) || SameText(name, own.substr(0, own.find('.')));
}

std::string DbServerName(const std::string& Host)
{
    const std::string name = DbHostName(Host);
    return name.empty() ? std::string("localhost") : name;
}

std::string DbServerPath(const std::string& Host, const std::string& Database)
{
    if (!IsThisMachine(Host) || !IsDriveOrRootedPath(Database))
        return Database;
    return MapWindowsPath(Database);
}

std::string DbConnectionString(const std::string& Host, const std::string& Database)
{
    return DbServerName(Host) + ":" + DbServerPath(Host, Database);
}
