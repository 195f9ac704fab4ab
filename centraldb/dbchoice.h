// What the database selection dialog computes, without its window: the databases of the
// maker's services on this PC (from their INI files), the host, path and login of each kind
// of database, the kind and fields that show a current choice, and the shop-name rule.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// One selectable service database.
struct TDatabaseStd {
    std::string Name;
    std::string Host;
    std::string Database;
    std::string UserName;
    std::string Password;
    int Interval = 0; // the service's TimeBetweenActions
};

enum TDatabaseKind { dkStandard = 0, dkLocal = 1, dkRemote = 2 };

// The login password of a database on this PC that no service uses, and of a database on
// another PC: the environment variable ZIV_DB_USER_PASSWORD when set and not empty, else the
// installation default "tarnwell".
std::string DefaultUserPassword();

// The service's INI file: IniName in the folder of the "ImagePath" of the service's key
// HKLM "SYSTEM\CurrentControlSet\Services\<Service>" when that key opens for reading, else
// in ProgramFolder (which ends with a separator).
std::string ServiceIniFile(const std::string& Service, const std::string& IniName, const std::string& ProgramFolder);

// Adds one record per used slot of "zarnsvc.ini", in slot order. Never raises: what was
// added before an error stays.
void LoadZarnDatabases(std::vector<TDatabaseStd>& List, const std::string& ProgramFolder);
// Adds the one record of "tovisvc.ini" (host "localhost"). Never raises.
void LoadToviDatabase(std::vector<TDatabaseStd>& List, const std::string& ProgramFolder);

// What the user chose in the dialog.
struct TDatabaseChoice {
    int Kind = dkStandard; // anything but dkLocal and dkRemote counts as Standard
    const TDatabaseStd* Record = nullptr; // the chosen service database, or none
    std::string LocalDir;
    std::string RemoteHost;
    std::string RemoteDbName;
    bool ExplicitDrive = false;
    std::string Drive; // the chosen drive item ("C:".."Z:"), empty when none is chosen
};

std::string ChoiceHost(const TDatabaseChoice& Choice);
std::string ChoiceDatabase(const TDatabaseChoice& Choice);
std::string ChoiceUserName(const TDatabaseChoice& Choice);
std::string ChoicePassword(const TDatabaseChoice& Choice);

// The first record with exactly that Host and that Database (ignoring case); -1 when none.
int FindCurrentDatabase(const std::vector<TDatabaseStd>& List, const std::string& Host, const std::string& Database);

// The dialog's fields that show the current Host and Database: the record's kind when one
// matches (Index set), else Remote for any host other than exactly "localhost", else Local.
struct TShownChoice {
    int Kind = dkStandard;
    int Index = -1;
    std::string LocalDir;
    std::string RemoteHost;
    std::string RemoteDbName;
    bool ExplicitDrive = false;
    std::string Drive; // upper case, "D:" when not one of "C:".."Z:"
};
TShownChoice ShowCurrentDatabase(const std::vector<TDatabaseStd>& List, const std::string& Host,
                                 const std::string& Database);

// The drive items "C:" to "Z:".
std::vector<std::string> DriveItems();

// A bad shop name.
class EShopNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shop name without any blank, in upper case; raises EShopNameError for an empty name
// or one with a character outside 33..126.
std::string NormalizeShopName(const std::string& Name);

// The folder is on a fixed disk of this PC (not a network share or a removable drive).
bool IsFixedDiskFolder(const std::string& Folder);
