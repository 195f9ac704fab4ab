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
// - '\' becomes '/'; a path that starts with '/' is a Linux path already and stays absolute;
// - a relative path stays relative (to the current folder);
// - on a drive, "." and ".." are resolved by name and ".." never climbs above the drive's
//   root ("C:\..\Data" is "C:\Data"), so a drive path always stays under DriveRoot();
// - each component that exists is replaced by its name on disk, found case-blind (an exact
//   match wins; among several case-blind matches the first in byte order); from the first
//   missing component on, the rest is kept as written.
// A trailing separator is kept; repeated separators are collapsed.
std::string MapWindowsPath(std::string_view path);
// Makes Folder (Windows-shaped or not) with its parents. The error when it cannot be made,
// when it maps to no path, or when it names something that is no folder.
std::error_code CreateMappedFolder(const std::string& Folder);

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
