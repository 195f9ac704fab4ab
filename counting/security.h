// Granting access rights: the Everyone identifier, full access for it on a registry key's
// access list, and rights on files and folders. On Linux, Everyone on files and folders is the
// suite's group (ZIV_SUITE_GROUP, default the running user's group).
#pragma once

#include "registry.h"
#include "secdesc.h"

#include <cstdint>
#include <stdexcept>
#include <string>

inline constexpr std::uint32_t FILE_ALL_ACCESS = 0x001F01FF;

// A failed system call of this unit: the message is the system's text of the code.
class ESecurityError : public std::runtime_error {
public:
    ESecurityError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int ErrorCode() const { return code_; }

private:
    int code_;
};

// The thread's last-error value as this unit leaves it (Windows codes).
int SecurityLastError();
void SetSecurityLastError(int code);
// The system's text of a Windows error code.
std::string SecurityErrorText(int code);

// The well-known identifier S-1-1-0, built on first use and kept for the life of the process.
const TSid& EveryoneSid();

// Makes sure sid holds accessMask on the registry's currently open key: nothing changes when an
// allowed entry of sid already holds every bit; otherwise the key's DACL is rebuilt with the
// other identifiers' allowed and denied entries (made explicit), without any entry of sid, and
// with one allowed entry of sid with exactly accessMask at the end. Raises ESecurityError.
void AddKeyAccess(TRegistry& registry, const TSid& sid, std::uint32_t accessMask);

// The access list AddKeyAccess would write for a key whose DACL is oldDacl (nullptr: none).
// Returns false when sid already holds accessMask, i.e. nothing is to be written.
bool BuildGrantedDacl(const std::string* oldDacl, const TSid& sid, std::uint32_t accessMask,
                      std::string& newDacl);

// Grants sid accessMask on a file or folder (a folder's grant is inherited by what is created
// in it). True on success; the result code is left in SecurityLastError(): 2 for a missing
// path, 5 for a path of another account, 1332 for an identifier with no local group.
bool GrantAccess(const std::string& path, const TSid& sid, std::uint32_t accessMask);
