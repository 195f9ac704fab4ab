#include "winpath.h"

#include <filesystem>

#include "strutil.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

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
    if (IsDriveSpec(rest)) {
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
    bool trailing = !text.empty() && text.back() == '/';

    std::vector<std::string> comps;
    for (std::string& comp : SplitString(text, '/')) {
        if (comp.empty())
            continue;
        // On a drive, "." and ".." resolve by name as Windows does, and ".." at the drive's
        // root stays there: "C:\..\x" is "C:\x", never a folder above the drive root.
        if (onDrive && comp == ".")
            continue;
        if (onDrive && comp == "..") {
            if (!comps.empty())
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
    const std::string path = MapWindowsPath(Folder);
    std::error_code ec;
    if (path.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    return ec;
}
