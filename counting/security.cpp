/*
 * Grants access rights to a SID on registry keys and files, and keeps failures as Windows-style
 * codes in the last error. For a key, AddKeyAccess reads the DACL and BuildGrantedDacl rebuilds it
 * with one allow entry for the SID. The result is validated and written back, and each failed step
 * raises ESecurityError. For a file, GrantAccess maps the requested mask onto read, write and
 * execute rights for the suite's group, which stands in for Everyone only.
 */
#include "security.h"

#include "accessrights.h"
#include "syserror.h"

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace {

constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_NONE_MAPPED = 1332;
constexpr int ERROR_INVALID_ACL = 1336;
constexpr int ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr int ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

// Translates errno values: ENOENT gives ERROR_FILE_NOT_FOUND, the three permission errors give
// ERROR_ACCESS_DENIED, and any value not listed gives ERROR_INVALID_PARAMETER.
int WinErrorOf(int err)
{
    switch (err) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

[[noreturn]] void RaiseSecurityError(int code)
{
    throw ESecurityError(code, SecurityErrorText(code));
}

} // namespace

int SecurityLastError()
{
    return static_cast<int>(GetLastError());
}

void SetSecurityLastError(int code)
{
    SetLastError(static_cast<std::uint32_t>(code));
}

std::string SecurityErrorText(int code)
{
    return SysErrorText(static_cast<std::uint32_t>(code));
}

const TSid& EveryoneSid()
{
    // World authority 1, one sub-authority 0.
    static const TSid everyone = MakeSid(1, {0});
    // Built on the first call and shared afterwards; a function-local static is initialised once,
    // even with concurrent callers.
    return everyone;
}

bool BuildGrantedDacl(const std::string* oldDacl, const TSid& sid, std::uint32_t accessMask,
                      std::string& newDacl)
{
    std::vector<TAce> oldAces;
    if (oldDacl) {
        oldAces = GetAces(*oldDacl);
        // Nothing is built when an allow entry for the SID already holds every requested bit. For
        // example, an entry with bits 0x3 and a request of 0x1 give 0x3 & 0x1 == 0x1, so the
        // result is false and newDacl is left untouched.
        for (const TAce& ace : oldAces)
            if (ace.type == ACCESS_ALLOWED_ACE_TYPE && EqualSid(ace.sid, sid) &&
                (ace.mask & accessMask) == accessMask)
                return false;
    }
    // Room for the old entries and one more; dropped entries leave free space at the end.
    std::size_t sidLen = GetLengthSid(sid);
    std::size_t size = oldDacl ? AclSizeOf(*oldDacl) + 8 + sidLen : 16 + sidLen;
    // A null oldDacl gives a fresh list that ends up holding only the new entry.
    newDacl = InitializeAcl(size);
    if (newDacl.empty())
        RaiseSecurityError(ERROR_INVALID_PARAMETER);
    for (const TAce& ace : oldAces) {
        // Only allow and deny entries are carried over; entries of any other type are dropped.
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Every earlier entry for the SID, deny entries included, is dropped. The allow entry
        // appended below becomes its only entry, after the kept entries in their old order.
        if (EqualSid(ace.sid, sid))
            continue;
        // Copied without flags: inherited entries become explicit ones.
        if (!AddAccessAce(newDacl, ace.type, 0, ace.mask, ace.sid))
            RaiseSecurityError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    if (!AddAccessAce(newDacl, ACCESS_ALLOWED_ACE_TYPE, 0, accessMask, sid))
        RaiseSecurityError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return true;
}

void AddKeyAccess(TRegistry& registry, const TSid& sid, std::uint32_t accessMask)
{
    if (!IsValidSid(sid))
        RaiseSecurityError(ERROR_INVALID_PARAMETER);

    // The key's descriptor, DACL part only.
    std::string bytes;
    // Only the DACL part is requested and later written back, so the other parts of the key's
    // descriptor are not touched.
    if (int rc = registry.GetKeySecurity(DACL_SECURITY_INFORMATION, bytes))
        RaiseSecurityError(rc);
    TSecurityDescriptor old;
    if (!ParseSecurityDescriptor(bytes, old))
        RaiseSecurityError(ERROR_INVALID_SECURITY_DESCR);

    // A descriptor without a present DACL counts as having none, so the new list holds just the
    // grant.
    const std::string* oldDacl = (old.control & SE_DACL_PRESENT) && old.dacl ? &*old.dacl : nullptr;
    std::string newDacl;
    if (!BuildGrantedDacl(oldDacl, sid, accessMask, newDacl))
        return;
    if (!IsValidAcl(newDacl))
        RaiseSecurityError(ERROR_INVALID_ACL);

    TSecurityDescriptor sd;
    // The old defaulted flag is carried into the new descriptor.
    sd.control = SE_DACL_PRESENT | (old.control & SE_DACL_DEFAULTED);
    sd.dacl = newDacl;
    std::string sdBytes = MakeSelfRelativeSD(sd);
    if (!IsValidSecurityDescriptor(sdBytes))
        RaiseSecurityError(ERROR_INVALID_SECURITY_DESCR);
    if (int rc = registry.SetKeySecurity(DACL_SECURITY_INFORMATION, sdBytes))
        RaiseSecurityError(rc);
}

bool GrantAccess(const std::string& path, const TSid& sid, std::uint32_t accessMask)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    struct stat st;
    if (ec || stat(full.c_str(), &st) != 0) {
        // The attribute query's own error stays the last error.
        SetSecurityLastError(ec ? WinErrorOf(ec.value()) : WinErrorOf(errno));
        return false;
    }
    int result = 0;
    gid_t gid = 0;
    // Any other SID, or no known suite group, gives ERROR_NONE_MAPPED and a false result.
    if (!EqualSid(sid, EveryoneSid()) || !SuiteGroupId(gid)) {
        // Only Everyone has a local stand-in: the suite's group.
        result = ERROR_NONE_MAPPED;
    } else {
        constexpr std::uint32_t GENERIC_ALL = 0x10000000, GENERIC_EXECUTE = 0x20000000,
                                GENERIC_WRITE = 0x40000000, GENERIC_READ = 0x80000000;
        constexpr std::uint32_t FILE_READ_DATA = 0x1, FILE_WRITE_DATA = 0x2, FILE_APPEND_DATA = 0x4,
                                FILE_EXECUTE = 0x20;
        bool folder = S_ISDIR(st.st_mode);
        TGroupRights rights;
        // A right is set when any of its specific bits or its matching generic bits are requested,
        // so GENERIC_ALL grants all three; GENERIC_READ alone gives read only.
        rights.read = accessMask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL);
        rights.write = accessMask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL);
        // Execute on a file only when it is a program already: data files stay data files.
        rights.execute = (accessMask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL)) &&
                         (folder || (st.st_mode & S_IXUSR));
        // A folder's grant is inherited by its sub-folders and files; a file's is not.
        result = WinErrorOf(OpenPathToGroup(full.string(), gid, rights, folder));
    }
    // The last error is also set on success, to 0, so callers do not see an earlier error.
    SetSecurityLastError(result);
    return result == 0;
}
