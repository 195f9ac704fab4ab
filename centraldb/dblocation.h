// Where a central database lives, as the server is asked for it. Settings keep the database
// path as typed, often Windows-shaped ("d:\STORE9\zarn.fdb"); a database on this machine is
// a file here, so its path goes through the one mapping of the file system both when files
// are made, restored or checked and when a connection names it. A remote server's path is
// its own business and is sent as typed.
#pragma once

#include <string>

// The host as the client is given it: blanks around it removed, an IPv6 address
// ("::1", "fe80::1/3051") put in brackets ("[::1]", "[fe80::1]/3051"); empty stays empty.
std::string DbHostName(const std::string& Host);

// The host names this machine: empty, "localhost", "127.0.0.1", "::1" or "[::1]", or this
// machine's own name (full or short), compared without regard to case; a "/port" after the
// host is not part of the name.
bool IsThisMachine(const std::string& Host);

// The server to ask: DbHostName(Host), or "localhost" when that is empty.
std::string DbServerName(const std::string& Host);

// The database path the server on Host is given: on this machine a drive or rooted path
// ("d:\x.fdb", "\x.fdb", "/x.fdb") mapped to the file system (MapWindowsPath); otherwise
// (a remote host, or an alias) Database as typed.
std::string DbServerPath(const std::string& Host, const std::string& Database);

// The name a connection uses: DbServerName(Host) + ":" + DbServerPath(Host, Database).
std::string DbConnectionString(const std::string& Host, const std::string& Database);
