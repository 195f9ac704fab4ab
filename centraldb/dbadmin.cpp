/*
 * Runs administrative steps for the central database on its SQL server. It checks user names, adds
 * users and grants them rights, restores a backup over a database, and brings a database online.
 * Every service connection goes through AttachAdmin as the admin user. Progress goes to the Report
 * callback as lines prefixed with Indent. Failures are thrown as std::runtime_error, except the
 * shutdown and bring-online steps of a restore, which are only reported.
 */
#include "dbadmin.h"

#include "dblocation.h"
#include "fbservices.h"
#include "savetarget.h"
#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"
#include "zarnconfig.h"
#include "zarndmtest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr const char* AdminUser = "SYSDBA";
constexpr const char* LocalServer = "localhost";
// The restored database, beside the database it replaces.
constexpr const char* RestoredName = "zarn_restored.fdb";

// Every TFbService opened in this file is attached here, as the admin user with the default admin
// password.
void AttachAdmin(TFbService& Service, const std::string& Server)
{
    Service.Attach(DbServerName(Server), AdminUser, DefaultAdminPassword());
}

// A database file of the local server, where the server and this program find it.
std::string LocalDbFile(const std::string& Path) { return DbServerPath(LocalServer, Path); }

// Stores the errno as the last error code, then throws that code's system text; it never returns.
[[noreturn]] void RaiseLastOsError(int err)
{
    const std::uint32_t code = SetLastErrorFromErrno(err);
    throw std::runtime_error(SysErrorText(code));
}

void CheckUserName(const std::string& User)
{
    if (!IsPlainUserName(User))
        throw std::runtime_error("Invalid user name \"" + User +
                                 "\": use 1 to 31 letters, digits or '_', beginning with a letter.");
}

} // namespace

// Colon counts as a separator, so "d:\\db\\zarn.fdb" gives "d:\\db\\" and "d:x.fdb" gives "d:"; a
// bare name gives an empty string.
std::string ExtractFilePath(const std::string& Path)
{
    const size_t sep = Path.find_last_of("\\/:");
    return sep == std::string::npos ? std::string() : Path.substr(0, sep + 1);
}

// "d:\\db\\" becomes "d:\\db", while "d:\\" and "/" keep their separator because they are roots.
std::string ExtractFileDir(const std::string& Path)
{
    std::string dir = ExtractFilePath(Path);
    // A root ("d:\" or "/") keeps its separator.
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') && dir[dir.size() - 2] != ':')
        dir.pop_back();
    return dir;
}

// Accepts 1 to 31 bytes, the first an ASCII letter and the rest ASCII letters, digits, '_' or '$'.
// Bytes of 128 and up are rejected before the ctype calls, so no locale can admit them.
bool IsPlainUserName(const std::string& User)
{
    if (User.empty() || User.size() > 31)
        return false;
    const unsigned char first = static_cast<unsigned char>(User[0]);
    if (first >= 128 || !std::isalpha(first))
        return false;
    for (unsigned char c : User)
        if (c >= 128 || !(std::isalnum(c) || c == '_' || c == '$'))
            return false;
    return true;
}

// Lowercases the name and turns every other character into '_', so "Shop-1" gives
// "zarn_script_shop_1.sql". Names that differ only in case or in replaced characters share one
// file.
std::string UserScriptFileName(const std::string& Folder, const std::string& User)
{
    std::string name = LowerCase(User);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 128 || !(std::isalnum(u) || c == '_' || c == '$'))
            c = '_';
    }
    return Folder + "zarn_script_" + name + ".sql";
}

// Writes a copy of Template with every ZARN_USER replaced by the user name as the server stores
// it, and double quotes added where the template has none. The target is written atomically.
void ExpandUserScript(const std::string& Template, const std::string& User, const std::string& Target)
{
    CheckUserName(User);
    const std::string stored = FbUserNameAsStored(User);
    std::vector<std::string> lines;
    if (!ReadTextLines(MapWindowsPath(Template), lines))
        throw std::runtime_error(SysErrorText(ErrnoToWinError(errno)) + " (" + Template + ")");
    static const std::string Placeholder = "ZARN_USER";
    for (std::string& line : lines) {
        std::string out;
        size_t from = 0;
        // The search resumes after each placeholder, so inserted text is never scanned again.
        for (size_t at; (at = line.find(Placeholder, from)) != std::string::npos; from = at + Placeholder.size()) {
            out.append(line, from, at - from);
            // A placeholder already written as "ZARN_USER" keeps its quotes; a bare ZARN_USER is
            // given them. Both cases end as one quoted name.
            const bool quoted = at > 0 && line[at - 1] == '"' && at + Placeholder.size() < line.size() &&
                                line[at + Placeholder.size()] == '"';
            out += quoted ? stored : "\"" + stored + "\"";
        }
        // Copies the rest of the line after the last placeholder, or the whole line when there is
        // none.
        out.append(line, from, std::string::npos);
        line = out;
    }
    if (!WriteFileAtomic(MapWindowsPath(Target), JoinLinesCRLF(lines)))
        throw std::runtime_error(WriteErrorText(errno) + " (" + Target + ")");
}

void CheckServerVersion(const std::string& Server, const std::string& Indent, const TReportLineProc& Report)
{
    TFbService service;
    AttachAdmin(service, Server);
    std::string version, implementation;
    service.GetServerVersion(version, implementation);
    Report(Indent + "SQL-server is running " + version + " (" + implementation + ")");
}

void AddDatabaseUser(const std::string& Server, const std::string& User, const std::string& Password,
                     const std::string& Indent, const TReportLineProc& Report)
{
    CheckUserName(User);
    TFbService service;
    AttachAdmin(service, Server);
    const std::string stored = FbUserNameAsStored(User);
    // Compares against the stored form of the name, so an existing user written in another case is
    // found. An existing user is reported, not raised, and its password is left as it is.
    for (const std::string& name : service.ListUsers()) {
        if (name == stored) {
            Report(Indent + "User \"" + User + "\" already exists at " + Server + ".");
            return;
        }
    }
    Report(Indent + "Adding user \"" + User + "\" at " + Server + ".");
    service.AddUser(User, Password);
}

void GrantUserRights(const std::string& Server, const std::string& Database, const std::string& User,
                     const std::string& Indent, const std::string& ProgramFolder, const TReportLineProc& Report)
{
    Report(Indent + "Create script for user \"" + User + "\".");
    // The expanded script is written beside the database file.
    const std::string target = UserScriptFileName(ExtractFilePath(Database), User);
    ExpandUserScript(ProgramFolder + "zarn_script_user.sql", User, target);
    Report(Indent + "User script stored in " + target + ".");
    Report(Indent + "Granting access privileges to user " + User + ".");
    {
        TDmZarnTest dm;
        dm.SetDatabaseName(DbConnectionString(Server, Database));
        dm.UserName = AdminUser;
        dm.Password = DefaultAdminPassword();
        dm.SetConnected(true);
        // When the script fails, disconnecting is tried with its own error swallowed, so the
        // script's exception is the one rethrown.
        try {
            dm.RunScript(target);
        } catch (...) {
            try {
                dm.SetConnected(false);
            } catch (...) {
            }
            throw;
        }
        dm.SetConnected(false);
    }
    Report(Indent + " Ok.");
}

void RestoreDatabase(const std::string& BackupFile, const std::string& DatabaseFile, bool Verbose,
                     const std::string& Indent, const TReportLineProc& Report)
{
    // The backup is restored under a fixed name in the database's folder, then renamed over the
    // database.
    const std::string restored = ExtractFilePath(DatabaseFile) + RestoredName;
    Report(Indent + "Restoring database from " + BackupFile + " to " + restored + "...");
    {
        TFbService service;
        AttachAdmin(service, LocalServer);
        // Restores with a page size of 4096; the service's progress lines are passed on only when
        // Verbose is set.
        service.Restore(MapWindowsPath(BackupFile), LocalDbFile(restored), 4096, [&](const std::string& line) {
            if (Verbose)
                Report(Indent + line);
        });
    }
    Report(Indent + "Restore finished successfully.");

    // Nobody may hold either file while one replaces the other; a failure here is reported
    // and the repair goes on.
    auto shutdown = [&](const std::string& file) {
        Report(Indent + "Shutting down " + file + ".");
        try {
            TFbService service;
            AttachAdmin(service, LocalServer);
            service.ShutdownDatabase(LocalDbFile(file));
        } catch (const std::exception& e) {
            Report(Indent + file + ": " + e.what());
        }
    };
    // Both files are found once, as a save finds a file, and the delete and the rename work in
    // the folder found: another account swapping a link on the way meanwhile turns neither
    // elsewhere.
    TSaveTarget database, restoredFile;
    // If either path cannot be resolved, the error is thrown before any database is shut down.
    if (!database.Resolve(LocalDbFile(DatabaseFile)) || !database.Sibling(RestoredName, restoredFile)) {
        const int err = errno;
        SetLastErrorFromErrno(err);
        throw std::runtime_error(WriteErrorText(err));
    }
    // The database is deleted only when it exists; a missing database is simply replaced by the
    // rename.
    shutdown(restored);
    if (database.Exists()) {
        shutdown(DatabaseFile);
        Report(Indent + "Delete " + DatabaseFile + ".");
        if (::unlinkat(database.Folder(), database.Name().c_str(), 0) != 0)
            RaiseLastOsError(errno);
    }
    Report(Indent + "Rename " + restored + " to " + DatabaseFile + ".");
    // The rename works in the folders resolved above, not on the path strings.
    if (::renameat(restoredFile.Folder(), restoredFile.Name().c_str(), database.Folder(), database.Name().c_str()) != 0)
        RaiseLastOsError(errno);
    Report(Indent + "Bring " + DatabaseFile + " online.");
    // A failure here is only reported, because the files are already swapped; BringDatabaseOnline
    // lets the same failure propagate.
    try {
        TFbService service;
        AttachAdmin(service, LocalServer);
        service.BringOnline(LocalDbFile(DatabaseFile));
    } catch (const std::exception& e) {
        Report(Indent + DatabaseFile + ": " + e.what());
    }
}

void BringDatabaseOnline(const std::string& DatabaseFile, const std::string& Indent, const TReportLineProc& Report)
{
    TFbService service;
    AttachAdmin(service, LocalServer);
    Report(Indent + "Bring " + DatabaseFile + " online.");
    service.BringOnline(LocalDbFile(DatabaseFile));
}
