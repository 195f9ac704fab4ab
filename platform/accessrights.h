// "Everyone, full access" as it stands on Linux: access for the suite's group. A folder opened
// to the group gets the group as owner group, the set-group-id bit, group rights and a default
// ACL so that what is created inside stays writable by the group; nothing becomes
// world-writable.
#pragma once

#include <string>
#include <sys/types.h>

// The suite's group: environment ZIV_SUITE_GROUP (a group name or number), else the group of
// the running user. False when ZIV_SUITE_GROUP names no known group.
bool SuiteGroupId(gid_t& gid);
// The suite's group only when ZIV_SUITE_GROUP names one: false when it is unset (files then
// keep the group their folder gives them) or names no known group.
bool ConfiguredSuiteGroupId(gid_t& gid);

// Gives a file this program has just made (Fd) its group: the configured suite group when one
// is set, else FolderGroup, the group of the folder it was made in (as a set-group-id folder
// would), wherever this account may set it; else it keeps the group it was made with. True
// when the file has that group now.
bool GiveCreatedFileGroup(int Fd, gid_t FolderGroup);
// Gives what this program has just made in a folder of group FolderGroup (Fd: a file, or a
// folder) to the suite, so that every account of the group goes on with it whatever the umask
// of the account that made it and whatever the mode of the folder above: its group as
// GiveCreatedFileGroup gives it, read and write for that group (and search, and set-group-id so
// that what is made inside keeps the group, for a folder), others as the umask left them but
// never with write. False (errno set) only when the mode cannot be set and what was made is
// left writable by others.
bool ShareCreatedWithSuite(int Fd, gid_t FolderGroup);

// Rights to give the group.
struct TGroupRights {
    bool read = true;
    bool write = true;
    bool execute = true; // traverse for folders
};

// Gives the group `rights` on a file or folder: owner group set to gid, group permission bits
// added, world write never added. With inherit (folders), also the set-group-id bit and a
// default ACL carrying the same group rights. The path is found as a save finds its file
// (TSaveTarget: ELOOP for a link of another account) and changed through what was found.
// Returns 0 or the errno of the failing step (EPERM/EACCES when the path belongs to another
// account).
int OpenPathToGroup(const std::string& path, gid_t gid, TGroupRights rights, bool inherit);
// The same on a file or folder already opened (for reading: fchmod and the access lists need
// a real descriptor).
int OpenDescriptorToGroup(int fd, gid_t gid, TGroupRights rights, bool inherit);
