#include "winpath.h"

#include <filesystem>

#include "accessrights.h"
#include "savetarget.h"
#include "strutil.h"
#include "syserror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> folderListings{0};

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Name of an entry of Folder equal to Name without regard to case; empty when none.
std::string FindCaseBlind(const std::string& folder, const std::string& name)
{
    std::string full = folder.empty() ? name : (folder == "/" ? "/" + name : folder + "/" + name);
    if (Exists(full))
        return name;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    ++folderListings;
    std::string best;
    while (dirent* ent = ::readdir(dir)) {
        std::string_view entry(ent->d_name);
        if (entry == "." || entry == "..")
            continue;
        if (SameText(entry, name) && (best.empty() || entry < best))
            best = std::string(entry);
    }
    ::closedir(dir);
    return best;
}

bool IsDriveSpec(std::string_view p)
{
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A share path: two separators, then the server's name ("\\server\share\rest",
// "//server/share/rest"). Server and Share receive their names (Share empty when the path
// stops at the server); Rest what follows the share.
bool SplitShare(std::string_view Path, std::string& Server, std::string& Share, std::string_view& Rest)
{
    if (Path.size() < 3 || !IsSeparator(Path[0]) || !IsSeparator(Path[1]) || IsSeparator(Path[2]))
        return false;
    std::string_view p = Path.substr(2);
    auto cut = [&p]() {
        size_t end = 0;
        while (end < p.size() && !IsSeparator(p[end]))
            ++end;
        std::string name(p.substr(0, end));
        p.remove_prefix(end);
        while (!p.empty() && IsSeparator(p.front()))
            p.remove_prefix(1);
        return name;
    };
    Server = cut();
    Share = cut();
    Rest = p;
    return true;
}

// A path of separators that names no share: two alone (\\ or //), or three or more at the
// start (\\\srv\share, ///path), which would otherwise map under the drive root or outside it.
bool ExtraSeparators(std::string_view Path)
{
    std::size_t n = 0;
    while (n < Path.size() && IsSeparator(Path[n]))
        ++n;
    return n >= 3 || (n == 2 && n == Path.size());
}

// A share path that names a server and a share: "." and ".." name neither.
bool NamesShare(const std::string& Server, const std::string& Share)
{
    auto named = [](const std::string& Name) { return !Name.empty() && Name != "." && Name != ".."; };
    return named(Server) && named(Share);
}

// The share of a share path as Windows writes it ("\\server\share").
std::string ShareName(const std::string& Server, const std::string& Share)
{
    return "\\\\" + Server + (Share.empty() ? std::string() : "\\" + Share);
}

// Where the share is mounted: its folder under DriveRoot(), without a trailing separator.
std::string MountPoint(const std::string& Server, const std::string& Share)
{
    std::string path = MapWindowsPath(ShareName(Server, Share));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// What Windows refuses in a name of Path, said; empty when nothing.
std::string RefusedCharacter(std::string_view Path)
{
    for (size_t i = 0; i < Path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Path[i]);
        if (c == ':' && i == 1 && IsDriveSpec(Path))
            continue;
        if (c == ':')
            return "a ':' past the drive";
        if (c < 0x20)
            return "a control character";
        if (c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*')
            return std::string("the character '") + static_cast<char>(c) + "'";
    }
    return {};
}

// Makes the folder Name in the folder At holds, the suite's group's (ShareCreatedWithSuite)
// before it appears under its name: it is made under a name of its own, given its group and
// mode, then renamed to Name unless something stands there by then. A run killed on the way
// leaves at most that folder of its own name, never one under Name that the next account of
// the group may not enter. The new folder opened; -1 when Name stood there already (or the
// file system cannot rename without replacing, and Name was made there as before); -2 (errno
// set) when it could not be made.
int MakeSharedFolderAt(int At, const std::string& Name)
{
    struct stat st {};
    if (::fstatat(At, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return -1;
    struct stat parent {};
    const gid_t parentGroup = ::fstat(At, &parent) == 0 ? parent.st_gid : static_cast<gid_t>(-1);
    // Made under its name, and then given to the group: where no folder of its own name can be
    // made (for the system to say why not), or the file system cannot rename without replacing.
    auto underItsName = [&]() -> int {
        if (::mkdirat(At, Name.c_str(), 0777) != 0)
            return errno == EEXIST ? -1 : -2;
        const int fd = ::openat(At, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a folder of this account's is changed: another's put under the name meanwhile
        // stays as it is. A file system without modes (a share mounted without them) keeps
        // its own.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
            (void)ShareCreatedWithSuite(fd, parentGroup);
        return fd;
    };
    const std::string own = "." + Name + ".~" + std::to_string(::getpid());
    if (::mkdirat(At, own.c_str(), 0777) != 0 && errno == EEXIST) {
        // Left by a killed run whose number this process has now: empty, it is removed.
        ::unlinkat(At, own.c_str(), AT_REMOVEDIR);
        (void)::mkdirat(At, own.c_str(), 0777);
    }
    const int made = ::openat(At, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0 || ::fstat(made, &st) != 0 || st.st_uid != ::geteuid()) {
        if (made >= 0)
            ::close(made);
        return underItsName();
    }
    (void)ShareCreatedWithSuite(made, parentGroup);
    if (::renameat2(At, own.c_str(), At, Name.c_str(), RENAME_NOREPLACE) == 0)
        return made;
    const int err = errno;
    ::close(made);
    ::unlinkat(At, own.c_str(), AT_REMOVEDIR);
    if (err == EINVAL || err == ENOSYS)
        return underItsName();
    if (err == EEXIST)
        return -1;
    errno = err;
    return -2;
}

// Makes the folders of Rest (names separated by '/') below the folder Base holds, one at a
// time through the folder made before: nothing above Base is ever made. A folder made here is
// the suite's group's, writable by it and never by others, whatever the umask left and the
// mode of the folder it was made in (ShareCreatedWithSuite), so that the next account of the
// group can save into it; a folder that was there already is left as it is. A link on the
// way is followed only where a save would follow it (MayFollowLink), else ELOOP.
std::error_code MakeFoldersBelow(int Base, const std::string& Rest)
{
    int at = ::fcntl(Base, F_DUPFD_CLOEXEC, 0);
    if (at < 0)
        return {errno, std::generic_category()};
    for (const std::string& name : SplitString(Rest, '/')) {
        if (name.empty() || name == ".")
            continue;
        int next = MakeSharedFolderAt(at, name);
        if (next == -2) {
            const int err = errno;
            ::close(at);
            return {err, std::generic_category()};
        }
        int err = errno;
        if (next < 0) {
            next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            err = errno;
        }
        if (next < 0 && (err == ELOOP || err == ENOTDIR)) {
            // A link is followed as a save follows it: only one this account, root or the
            // owner of the folder it leads to made, never another account's into a folder of
            // this account's or root's. The link looked at is the one opened through: it is the
            // same before and after.
            struct stat link {}, again {}, to {};
            if (::fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                err = errno;
                if (next >= 0 && (::fstat(next, &to) != 0 ||
                                  ::fstatat(at, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                                  again.st_ino != link.st_ino || again.st_dev != link.st_dev ||
                                  !MayFollowLink(link.st_uid, true, to.st_uid))) {
                    ::close(next);
                    next = -1;
                    err = ELOOP;
                }
            }
        }
        ::close(at);
        if (next < 0)
            return {err, std::generic_category()};
        at = next;
    }
    ::close(at);
    return {};
}

} // namespace

std::uint64_t FolderListingCount()
{
    return folderListings.load();
}

std::string DriveRoot()
{
    const char* env = std::getenv("ZIV_DRIVE_ROOT");
    if (env && *env)
        return env;
    return "/";
}

std::string MapWindowsPath(std::string_view path)
{
    std::string base; // folder the components hang under; "" = current folder
    std::string_view rest = path;
    bool onDrive = false;
    std::vector<std::string> comps;
    size_t fixed = 0; // leading components ".." never removes: a share's server and share
    std::string server, share;
    if (SplitShare(path, server, share, rest)) {
        base = DriveRoot();
        onDrive = true;
        // "." and ".." as a server or share name stay at the drive root, as on a drive.
        for (std::string* name : {&server, &share})
            if (!name->empty() && *name != "." && *name != "..")
                comps.push_back(*name);
        fixed = comps.size();
    } else if (IsDriveSpec(rest)) {
        base = DriveRoot();
        rest.remove_prefix(2);
        onDrive = true;
    } else if (!rest.empty() && rest.front() == '\\') {
        base = DriveRoot();
        onDrive = true;
    } else if (!rest.empty() && rest.front() == '/') {
        base = "/";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();

    std::string text(rest);
    std::replace(text.begin(), text.end(), '\\', '/');
    bool trailing = !path.empty() && IsSeparator(path.back());

    for (std::string& comp : SplitString(text, '/')) {
        if (comp.empty())
            continue;
        // On a drive, "." and ".." resolve by name as Windows does, and ".." at the drive's
        // root stays there: "C:\..\x" is "C:\x", never a folder above the drive root.
        if (onDrive && comp == ".")
            continue;
        if (onDrive && comp == "..") {
            if (comps.size() > fixed)
                comps.pop_back();
            continue;
        }
        comps.push_back(std::move(comp));
    }

    std::string result = base;
    bool missing = false;
    for (const std::string& comp : comps) {
        std::string onDisk;
        if (!missing && comp != "." && comp != "..") {
            onDisk = FindCaseBlind(result, comp);
            if (onDisk.empty())
                missing = true;
        }
        if (onDisk.empty())
            onDisk = comp;
        if (result.empty())
            result = onDisk;
        else if (result == "/")
            result += onDisk;
        else
            result += "/" + onDisk;
    }
    if (result.empty())
        result = base.empty() ? "." : base;
    if (trailing && result.back() != '/')
        result += '/';
    return result;
}

bool MatchesMask(std::string_view name, std::string_view mask)
{
    if (mask == "*.*" || mask == "*")
        return true;
    // Iterative wildcard match with back-tracking to the last '*'.
    size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || up(mask[m]) == up(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

std::vector<TFoundFile> FindFiles(std::string_view pattern)
{
    std::string text(pattern);
    size_t cut = text.find_last_of("\\/");
    std::string folderPart = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? text : text.substr(cut + 1);
    if (folderPart.empty() && IsDriveSpec(mask)) { // "C:*.ziv"
        folderPart = mask.substr(0, 2) + "\\";
        mask = mask.substr(2);
    }
    std::string folder = folderPart.empty() ? "." : MapWindowsPath(folderPart);

    std::vector<TFoundFile> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    ++folderListings;
    while (dirent* ent = ::readdir(dir)) {
        std::string name = ent->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, mask))
            continue;
        TFoundFile f;
        f.Name = name;
        struct stat st;
        std::string full = folder.back() == '/' ? folder + name : folder + "/" + name;
        if (::stat(full.c_str(), &st) == 0) {
            f.IsDirectory = S_ISDIR(st.st_mode);
            f.Size = st.st_size;
            f.ModifiedTime = st.st_mtime;
        }
        found.push_back(std::move(f));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const TFoundFile& a, const TFoundFile& b) {
        int c = CompareText(a.Name, b.Name);
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    return found;
}

std::error_code CreateMappedFolder(const std::string& Folder)
{
    if (!RefusedCharacter(Folder).empty() || ExtraSeparators(Folder))
        return std::make_error_code(std::errc::invalid_argument);
    const std::string path = MapWindowsPath(Folder);
    std::error_code ec;
    if (path.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::string server, share;
    std::string_view rest;
    if (SplitShare(Folder, server, share, rest)) {
        // The share is the administrator's to mount: only the folders below it are made, in
        // the share folder opened once.
        if (!NamesShare(server, share))
            return std::make_error_code(std::errc::invalid_argument);
        const std::string sharePath = MountPoint(server, share);
        const int fd = ::open(sharePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::make_error_code(std::errc::no_such_device);
        if (path.compare(0, sharePath.size(), sharePath) != 0 ||
            (path.size() > sharePath.size() && path[sharePath.size()] != '/')) {
            ::close(fd);
            return std::make_error_code(std::errc::no_such_device);
        }
        ec = MakeFoldersBelow(fd, path.substr(sharePath.size()));
        ::close(fd);
        return ec;
    }
    // Made one folder at a time from the root or the current folder, as below a share.
    const int base = ::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return {errno, std::generic_category()};
    ec = MakeFoldersBelow(base, path);
    ::close(base);
    return ec;
}

namespace {

// The part of Folder (as written) that names a file where a folder is needed, or empty.
std::string FileInTheWay(const std::string& Folder)
{
    std::string path = Folder;
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '\\' && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        // The drive ("C:") and the root are folders of the system's own.
        if (prefix.empty() || prefix.back() == ':')
            continue;
        struct stat st;
        if (::stat(MapWindowsPath(prefix).c_str(), &st) != 0)
            return {}; // missing from here on: nothing stands in the way
        if (!S_ISDIR(st.st_mode))
            return prefix;
    }
    return {};
}

} // namespace

std::string FolderErrorText(const std::string& Folder, std::error_code Ec)
{
    const std::string refusal = WindowsPathRefusal(Folder);
    if (!refusal.empty())
        return refusal;
    // The system's sentence for this one ("cannot find the path") hides the cause.
    if (Ec == std::errc::not_a_directory || Ec == std::errc::file_exists) {
        const std::string file = FileInTheWay(Folder);
        if (!file.empty())
            return "The file " + file + " stands where a folder is needed.";
    }
    return ErrnoText(Ec.value());
}

std::string WindowsPathRefusal(std::string_view Path)
{
    const std::string refused = RefusedCharacter(Path);
    if (!refused.empty())
        return "Windows refuses the path " + std::string(Path) + ": a name may not hold " + refused + ".";
    if (ExtraSeparators(Path))
        return "The path " + std::string(Path) + " names no share: a share path begins with exactly two separators.";
    std::string server, share;
    std::string_view rest;
    if (!SplitShare(Path, server, share, rest))
        return {};
    if (!NamesShare(server, share))
        return "The path " + std::string(Path) + " names no share.";
    const std::string sharePath = MountPoint(server, share);
    struct stat st;
    if (::stat(sharePath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The share " + ShareName(server, share) + " is not mounted at " + sharePath + ".";
    return {};
}

void CheckWindowsPath(std::string_view Path)
{
    const std::string refusal = WindowsPathRefusal(Path);
    if (!refusal.empty())
        throw std::runtime_error(refusal);
}

void CheckCopyFolder(std::string_view Folder)
{
    if (Trim(Folder).empty())
        throw std::runtime_error("The copy folder is not set: nothing is copied.");
    CheckWindowsPath(Folder);
}
