// Administration of the central database server for the database test: server version,
// database users and their rights, restore from a backup, bringing a database online.
// Each operation logs in to the server's services as SYSDBA with the administrator password
// of the settings (DefaultAdminPassword), reports each step through Report with its own
// prefix (Indent) before the text, and raises its errors (EFbError from the server,
// std::runtime_error for files).
#pragma once

#include <functional>
#include <string>

using TReportLineProc = std::function<void(const std::string&)>;

// Line "SQL-server is running <version> (<implementation>)".
void CheckServerVersion(const std::string& Server, const std::string& Indent, const TReportLineProc& Report);

// Adds User with Password unless the server has a user of that name (whose password then
// stays as it is). User must be a plain name (see IsPlainUserName): the server would cut or
// fold any other name into a different user.
void AddDatabaseUser(const std::string& Server, const std::string& User, const std::string& Password,
                     const std::string& Indent, const TReportLineProc& Report);

// Writes the user's copy of ProgramFolder + "zarn_script_user.sql" beside the database and
// runs it on Server + ":" + Database as administrator.
void GrantUserRights(const std::string& Server, const std::string& Database, const std::string& User,
                     const std::string& Indent, const std::string& ProgramFolder, const TReportLineProc& Report);

// Restores BackupFile on this PC's server as "zarn_restored.fdb" beside DatabaseFile, shuts
// both down, replaces DatabaseFile by the restored file and brings it online. Verbose adds
// the restore's own output lines.
void RestoreDatabase(const std::string& BackupFile, const std::string& DatabaseFile, bool Verbose,
                     const std::string& Indent, const TReportLineProc& Report);

// Brings a database of this PC's server back online after a shutdown.
void BringDatabaseOnline(const std::string& DatabaseFile, const std::string& Indent, const TReportLineProc& Report);

// A user name the server keeps as written apart from case: 1 to 31 characters, letters,
// digits, '_' and '$', beginning with a letter.
bool IsPlainUserName(const std::string& User);

// Folder (ending with a separator) + "zarn_script_" + User in lower case + ".sql"; any
// character of User other than a letter, a digit, '_' or '$' becomes '_', so that the name
// never leaves Folder.
std::string UserScriptFileName(const std::string& Folder, const std::string& User);

// Copies the lines of Template to Target with every "ZARN_USER" replaced by User as an SQL
// identifier: the name as the server keeps it, in double quotes (inside quotes the template
// already has, the name alone). User must be a plain name; raises otherwise and when a file
// cannot be read or written.
void ExpandUserScript(const std::string& Template, const std::string& User, const std::string& Target);

// The folder part of a Windows-shaped or Linux path, with its final separator ("" for a bare
// name).
std::string ExtractFilePath(const std::string& Path);
// The same without the final separator.
std::string ExtractFileDir(const std::string& Path);
