/*
 * Computes what the database dialog shows and returns, without its window. Service records come
 * from the INI files found through the services' registry keys. The host, database path, user name
 * and password of a choice follow its kind, and Standard takes them from the chosen record.
 * ShowCurrentDatabase works the other way: it matches the current host and path against the
 * records and, when none matches, splits the path into the Local or Remote fields. Paths stay
 * Windows-shaped or Linux strings and are mapped with MapWindowsPath only where the file system is
 * asked.
 */
#include "dbchoice.h"

#include "dbadmin.h"
#include "registry.h"
#include "strutil.h"
#include "tovisvcconfig.h"
#include "winpath.h"
#include "zarnconfig.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* LocalHost = "localhost";
constexpr const char* DatabaseFileName = "zarn.fdb";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True only for a regular file; a folder or a failing stat gives false.
bool FileExists(const std::string& Path)
{
    struct stat st {};
    return ::stat(MapWindowsPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string StripTrailingSeparators(std::string s)
{
    while (!s.empty() && IsSeparator(s.back()))
        s.pop_back();
    return s;
}

// The last name of a path ("d:\STORE7" gives "STORE7").
std::string LastName(const std::string& Path)
{
    // ':' counts as a separator too, so "d:STORE7" also gives "STORE7"; a path with no separator
    // comes back whole.
    const size_t sep = Path.find_last_of("\\/:");
    return sep == std::string::npos ? Path : Path.substr(sep + 1);
}

// "d:" of "d:\STORE7\zarn.fdb"; empty for a path without a drive.
std::string ExtractFileDrive(const std::string& Path)
{
    // Only a letter followed by ':' is a drive, so "\\server\share" gives "".
    if (Path.size() >= 2 && Path[1] == ':' && std::isalpha(static_cast<unsigned char>(Path[0])))
        return Path.substr(0, 2);
    return {};
}

// The program path of a service's ImagePath: a quoted path loses its quotes (and the
// arguments after them).
std::string ImagePathProgram(const std::string& ImagePath)
{
    // An unquoted ImagePath comes back whole, arguments included; without a closing quote,
    // everything after the opening quote is kept.
    if (!ImagePath.empty() && ImagePath[0] == '"') {
        const size_t close = ImagePath.find('"', 1);
        return ImagePath.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return ImagePath;
}

} // namespace

std::string DefaultUserPassword()
{
    // An empty variable counts as unset.
    const char* env = std::getenv("ZIV_DB_USER_PASSWORD");
    if (env && *env)
        return env;
    return "tarnwell";
}

std::string ServiceIniFile(const std::string& Service, const std::string& IniName, const std::string& ProgramFolder)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Services\\" + Service)) {
        std::string imagePath;
        try {
            imagePath = reg.ReadString("ImagePath");
        } catch (const std::exception&) {
            // A value of another type: no folder.
        }
        // When the key opens but ImagePath cannot be read, imagePath stays empty and the result is
        // IniName alone, not ProgramFolder + IniName.
        return ExtractFilePath(ImagePathProgram(imagePath)) + IniName;
    }
    return ProgramFolder + IniName;
}

void LoadZarnDatabases(std::vector<TDatabaseStd>& List, const std::string& ProgramFolder)
{
    try {
        const std::string file = ServiceIniFile("ZarnSvc", "zarnsvc.ini", ProgramFolder);
        if (!FileExists(file))
            return;
        TZarnConfig cfg;
        cfg.LoadFromFile(file);
        // Slots with an empty directory are skipped, so a record's position in List need not equal
        // its slot number.
        for (int slot = 0; slot < FtConfigSlots; ++slot) {
            if (cfg.IsDirectoryEmpty(slot))
                continue;
            List.push_back({cfg.GetChainName(slot), cfg.GetHost(slot), cfg.GetDatabase(slot), cfg.GetUserName(slot),
                            cfg.GetPassword(slot), cfg.TimeBetweenActions});
        }
    } catch (...) {
        // Services that cannot be read offer no database.
    }
}

void LoadToviDatabase(std::vector<TDatabaseStd>& List, const std::string& ProgramFolder)
{
    try {
        const std::string file = ServiceIniFile("ToviSvc", "tovisvc.ini", ProgramFolder);
        if (!FileExists(file))
            return;
        TQvsConfig cfg;
        cfg.LoadFromFile(file);
        List.push_back({cfg.GetShopName(), LocalHost, cfg.GetDatabase(), cfg.GetUserName(), cfg.GetPassword(),
                        cfg.TimeBetweenActions});
    } catch (...) {
        // As above.
    }
}

std::string ChoiceHost(const TDatabaseChoice& Choice)
{
    switch (Choice.Kind) {
    case dkLocal:
        return LocalHost;
    case dkRemote:
        return Trim(Choice.RemoteHost);
    default:
        // A Standard choice without a Record yields "" here and in the three functions below.
        return Choice.Record ? Choice.Record->Host : std::string();
    }
}

std::string ChoiceDatabase(const TDatabaseChoice& Choice)
{
    switch (Choice.Kind) {
    case dkLocal: {
        std::string dir = Trim(Choice.LocalDir);
        // For example, "/data/shop" gives "/data/shop/zarn.fdb", "c:\STORE7" gives
        // "c:\STORE7\zarn.fdb", and an empty folder gives "\zarn.fdb".
        if (dir.empty() || !IsSeparator(dir.back())) {
            // A Linux folder takes '/', a Windows-shaped one '\'.
            dir += (!dir.empty() && dir[0] == '/') ? '/' : '\\';
        }
        return dir + DatabaseFileName;
    }
    case dkRemote: {
        // Without ExplicitDrive the drive is lower-case "d:"; with it but no drive chosen, it is
        // "D:". For example, RemoteDbName " store7 " gives "d:\STORE7\zarn.fdb".
        std::string drive = "d:";
        if (Choice.ExplicitDrive)
            drive = Choice.Drive.empty() ? "D:" : Choice.Drive;
        return drive + "\\" + UpperCase(Trim(Choice.RemoteDbName)) + "\\" + DatabaseFileName;
    }
    default:
        return Choice.Record ? Choice.Record->Database : std::string();
    }
}

std::string ChoiceUserName(const TDatabaseChoice& Choice)
{
    switch (Choice.Kind) {
    case dkLocal:
        // Trailing separators go first, so that "d:\STORE7\" still gives the user "STORE7".
        return UpperCase(LastName(StripTrailingSeparators(Trim(Choice.LocalDir))));
    case dkRemote:
        return UpperCase(Trim(Choice.RemoteDbName));
    default:
        return Choice.Record ? Choice.Record->UserName : std::string();
    }
}

std::string ChoicePassword(const TDatabaseChoice& Choice)
{
    switch (Choice.Kind) {
    case dkLocal:
    case dkRemote:
        return DefaultUserPassword();
    default:
        return Choice.Record ? Choice.Record->Password : std::string();
    }
}

int FindCurrentDatabase(const std::vector<TDatabaseStd>& List, const std::string& Host, const std::string& Database)
{
    // Host must match exactly, including case, while Database ignores case; the first match wins.
    for (size_t i = 0; i < List.size(); ++i)
        if (List[i].Host == Host && SameText(List[i].Database, Database))
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> DriveItems()
{
    std::vector<std::string> items;
    // Gives 24 items, "C:" through "Z:".
    for (char c = 'C'; c <= 'Z'; ++c)
        items.push_back(std::string(1, c) + ":");
    return items;
}

TShownChoice ShowCurrentDatabase(const std::vector<TDatabaseStd>& List, const std::string& Host,
                                 const std::string& Database)
{
    TShownChoice shown;
    shown.Index = FindCurrentDatabase(List, Host, Database);
    if (shown.Index >= 0) {
        shown.Kind = dkStandard;
    } else if (Host != LocalHost) {
        shown.Kind = dkRemote;
        shown.RemoteHost = Host;
        // For example, "d:\STORE7\zarn.fdb" gives ExtractFileDir "d:\STORE7" and so "STORE7"; its
        // drive "d:" leaves ExplicitDrive false and Drive "D:".
        shown.RemoteDbName = LastName(ExtractFileDir(Database));
        const std::string drive = ExtractFileDrive(Database);
        // Any drive other than D:, including no drive at all, sets ExplicitDrive. Drive then stays
        // "D:" unless the loop finds a C:..Z: item, so "A:" or "" also show "D:".
        shown.ExplicitDrive = !SameText(drive, "D:");
        shown.Drive = "D:";
        for (const std::string& item : DriveItems())
            if (SameText(item, drive))
                shown.Drive = item;
    } else {
        shown.Kind = dkLocal;
        shown.LocalDir = ExtractFileDir(Database);
    }
    return shown;
}

std::string NormalizeShopName(const std::string& Name)
{
    std::string name;
    // Only spaces are removed; a tab stays and then fails the 33..126 check below.
    for (char c : Name)
        if (c != ' ')
            name += c;
    if (name.empty())
        throw EShopNameError("Nom du magasin non sp\xe9" "cifi\xe9! Vous devez indiquer le nom du magasin.");
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Rejects control characters, blanks other than space, and every byte above 126, such as
        // accented letters.
        if (u < 33 || u > 126)
            throw EShopNameError("Mauvais charact\xe8re '" + std::string(1, c) + "' dans le nom du magasin " + name);
    }
    return UpperCase(name);
}

bool IsFixedDiskFolder(const std::string& Folder)
{
    const std::string path = MapWindowsPath(Folder);
    struct statfs fs {};
    // A folder that statfs cannot reach is not treated as fixed.
    if (::statfs(path.c_str(), &fs) != 0)
        return false;
    // Network file systems.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x564CUL:     // NCP
    case 0x5346414FUL: // AFS
    case 0x73757245UL: // CODA
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // CEPH
        return false;
    default:
        break;
    }
    // A removable disk: the block device (or the disk of its partition) says so.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // The sysfs entry of the file system's device, named by major:minor (for example
    // "/sys/dev/block/8:1").
    const std::string dev =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition has no "removable" file of its own, so "/../removable" reads it from its parent
    // disk.
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream in(dev + rel);
        char flag = 0;
        // The first file that can be read decides the answer. When neither can be read, the folder
        // counts as fixed.
        if (in >> flag)
            return flag != '1';
    }
    return true;
}
