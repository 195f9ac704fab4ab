#include "accessrights.h"

#include "savetarget.h"
#include "strutil.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool SuiteGroupId(gid_t& gid)
{
    const char* env = std::getenv("ZIV_SUITE_GROUP");
    if (!env || !*env) {
        gid = getegid();
        return true;
    }
    int number = 0;
    if (TryStrToIntStrict(env, number) && number >= 0) {
        gid = static_cast<gid_t>(number);
        return true;
    }
    struct group grp;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(env, &grp, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

bool ConfiguredSuiteGroupId(gid_t& gid)
{
    const char* env = std::getenv("ZIV_SUITE_GROUP");
    return env && *env && SuiteGroupId(gid);
}

bool GiveCreatedFileGroup(int Fd, gid_t FolderGroup)
{
    gid_t gid = FolderGroup;
    if (!ConfiguredSuiteGroupId(gid))
        gid = FolderGroup;
    if (gid == static_cast<gid_t>(-1))
        return false;
    struct stat st {};
    if (fstat(Fd, &st) == 0 && st.st_gid == gid)
        return true;
    return fchown(Fd, static_cast<uid_t>(-1), gid) == 0;
}

bool ShareCreatedWithSuite(int Fd, gid_t FolderGroup)
{
    GiveCreatedFileGroup(Fd, FolderGroup);
    struct stat st {};
    if (fstat(Fd, &st) != 0)
        return false;
    const mode_t now = st.st_mode & 07777;
    mode_t wanted = (now | S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) & ~S_IWOTH;
    if (S_ISDIR(st.st_mode))
        wanted |= S_IXUSR | S_IXGRP | S_ISGID;
    if (wanted == now || fchmod(Fd, wanted) == 0)
        return true;
    // A file system that keeps no modes of its own (a share mounted with fixed ones) refuses
    // the change: what it shows stands, unless it leaves write for others.
    const int e = errno;
    if (fstat(Fd, &st) == 0 && !(st.st_mode & S_IWOTH))
        return true;
    errno = e;
    return false;
}

namespace {

acl_perm_t PermBits(TGroupRights r)
{
    acl_perm_t p = 0;
    if (r.read)
        p |= ACL_READ;
    if (r.write)
        p |= ACL_WRITE;
    if (r.execute)
        p |= ACL_EXECUTE;
    return p;
}

int SetEntry(acl_t acl, acl_tag_t tag, acl_perm_t perms)
{
    acl_entry_t entry;
    acl_permset_t set;
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
        acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0)
        return errno;
    for (acl_perm_t p : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if ((perms & p) && acl_add_perm(set, p) != 0)
            return errno;
    return acl_set_permset(entry, set) != 0 ? errno : 0;
}

acl_perm_t ModeBits(mode_t mode, int shift)
{
    acl_perm_t p = 0;
    if (mode & (S_IROTH << shift))
        p |= ACL_READ;
    if (mode & (S_IWOTH << shift))
        p |= ACL_WRITE;
    if (mode & (S_IXOTH << shift))
        p |= ACL_EXECUTE;
    return p;
}

// Default ACL of a folder: owner as now, the group with the granted rights, others as now
// but never with write.
int SetDefaultAcl(const std::string& path, mode_t mode, acl_perm_t groupPerms)
{
    acl_t acl = acl_init(4);
    if (!acl)
        return errno;
    int rc = SetEntry(acl, ACL_USER_OBJ, ModeBits(mode, 6) | ACL_READ | ACL_WRITE | ACL_EXECUTE);
    if (rc == 0)
        rc = SetEntry(acl, ACL_GROUP_OBJ, groupPerms);
    if (rc == 0)
        rc = SetEntry(acl, ACL_MASK, groupPerms);
    if (rc == 0)
        rc = SetEntry(acl, ACL_OTHER, ModeBits(mode, 0) & ~ACL_WRITE);
    if (rc == 0 && acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl) != 0)
        rc = errno;
    acl_free(acl);
    return rc;
}

// With an extended access ACL, chmod only moves the mask: the owning group's own entry must
// get the rights too.
int WidenGroupEntry(int fd, acl_perm_t groupPerms)
{
    acl_t acl = acl_get_fd(fd);
    if (!acl)
        return errno == ENOTSUP ? 0 : errno;
    int rc = 0;
    if (acl_equiv_mode(acl, nullptr) != 0) {
        acl_entry_t entry;
        for (int id = ACL_FIRST_ENTRY; rc == 0 && acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t set;
            if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &set) != 0)
                rc = errno;
            else if (tag == ACL_GROUP_OBJ || tag == ACL_MASK)
                for (acl_perm_t p : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
                    if ((groupPerms & p) && acl_add_perm(set, p) != 0)
                        rc = errno;
        }
        if (rc == 0 && acl_set_fd(fd, acl) != 0)
            rc = errno;
    }
    acl_free(acl);
    return rc;
}

} // namespace

int OpenDescriptorToGroup(int fd, gid_t gid, TGroupRights rights, bool inherit)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (st.st_gid != gid && fchown(fd, static_cast<uid_t>(-1), gid) != 0)
        return errno;
    mode_t mode = st.st_mode & 07777;
    if (rights.read)
        mode |= S_IRGRP;
    if (rights.write)
        mode |= S_IWGRP;
    if (rights.execute)
        mode |= S_IXGRP;
    if (inherit)
        mode |= S_ISGID;
    // Changing the owner group as a non-root owner clears set-group-id; chmod sets it again.
    if (fchmod(fd, mode) != 0)
        return errno;
    if (int rc = WidenGroupEntry(fd, PermBits(rights)))
        return rc;
    // A default ACL has no call that takes a descriptor; the descriptor's /proc name is the
    // very folder opened.
    if (inherit && S_ISDIR(st.st_mode))
        return SetDefaultAcl("/proc/self/fd/" + std::to_string(fd), mode, PermBits(rights));
    return 0;
}

int OpenPathToGroup(const std::string& path, gid_t gid, TGroupRights rights, bool inherit)
{
    // Found as a save finds a file (never through another account's link), and changed on
    // what was found, through its descriptor: a link swapped in afterwards changes nothing.
    TSaveTarget target;
    int fd = -1;
    if (target.ResolveFolder(path))
        fd = openat(target.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    else if (errno == ENOTDIR && target.Resolve(path))
        fd = target.Exists() ? openat(target.Folder(), target.Name().c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                             : (errno = ENOENT, -1);
    if (fd < 0)
        return errno;
    const int rc = OpenDescriptorToGroup(fd, gid, rights, inherit);
    close(fd);
    return rc;
}
