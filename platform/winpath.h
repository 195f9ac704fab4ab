// Windows-shaped paths, as users type them into settings, turned into the Linux paths where
// files are touched. Windows names are case-blind: "C:\Comptage" and "C:\COMPTAGE" are one
// folder, so every existing entry is looked up without regard to letter case.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The folder that stands for the root of every drive: $ZIV_DRIVE_ROOT, or "/".
std::string DriveRoot();

// Maps a path to the Linux file system:
// - "X:\rest" or "X:/rest" (any drive letter) and "\rest" go under DriveRoot(): the drive
//   letter itself is dropped, all drives share the one root;
// - a share, "\\server\share\rest" or "//server/share/rest", goes under DriveRoot() as
//   "server/share/rest": the administrator mounts the share there; ".." never climbs above the
//   share;
// - '\' becomes '/'; a path that starts with one '/' is a Linux path already and stays absolute;
// - a relative path stays relative (to the current folder);
// - on a drive, "." and ".." are resolved by name and ".." never climbs above the drive's
//   root ("C:\..\Data" is "C:\Data"), so a drive path always stays under DriveRoot();
// - each component that exists is replaced by its name on disk, found case-blind (an exact
//   match wins; among several case-blind matches the first in byte order); from the first
//   missing component on, the rest is kept as written.
// A trailing separator is kept; repeated separators are collapsed.
std::string MapWindowsPath(std::string_view path);
// Makes Folder (Windows-shaped or not) with its parents. The error when it cannot be made,
// when it maps to no path, or when it names something that is no folder. A path Windows
// refuses is never made (EINVAL), and neither are the server and share folders of a share:
// a share that is not mounted under DriveRoot() fails with ENODEV. FolderErrorText says why.
std::error_code CreateMappedFolder(const std::string& Folder);
// What to say when CreateMappedFolder(Folder) failed with Ec: the refusal of the path where it
// has one (WindowsPathRefusal); the file that stands where Folder or one of its parents
// should be; else the system's sentence for Ec.
std::string FolderErrorText(const std::string& Folder, std::error_code Ec);

// Why a path cannot be used, or empty when it can: a name that Windows refuses (one holding
// '"', '<', '>', '|', '?', '*', a control character, or a ':' past the drive, as a path pasted
// with its quotes has), a share path that names no share (also two separators alone, or three
// or more at the start: "\\\srv\share", "///path"), or a share that is not mounted under
// DriveRoot(). The text names the path.
std::string WindowsPathRefusal(std::string_view Path);
// Throws std::runtime_error with WindowsPathRefusal's text when there is one.
void CheckWindowsPath(std::string_view Path);
// A copy asked for into Folder: throws std::runtime_error when no folder is set (blank) or
// when WindowsPathRefusal refuses it, so that nothing is copied anywhere else.
void CheckCopyFolder(std::string_view Folder);

// Windows wildcard match without regard to case: '*' any run of characters, '?' one
// character; "*.*" matches every name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

struct TFoundFile {
    std::string Name; // as on disk
    bool IsDirectory = false;
    std::int64_t Size = 0;
    std::time_t ModifiedTime = 0;
};

// How many times this process has read a folder's whole listing (a case-blind lookup that
// missed the exact name, or FindFiles); for benchmarks and tests of how often folders are read.
std::uint64_t FolderListingCount();

// Entries of a folder matching a pattern, like FindFirst/FindNext: Pattern is a folder plus a
// mask ("C:\Data\*.ZIV"); the folder is mapped with MapWindowsPath. "." and ".." are left out.
// Names come in case-blind alphabetical order. A missing folder gives an empty list.
std::vector<TFoundFile> FindFiles(std::string_view pattern);
