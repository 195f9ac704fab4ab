// Security identifiers, access-control lists and self-relative security descriptors kept as
// bytes in the Windows layout, so that access lists built by the suite can be checked byte for
// byte and stored with registry keys. All multi-byte fields are little-endian except the SID's
// identifier authority, which is big-endian as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A SID: revision 1, sub-authority count, 6-byte authority, 4-byte sub-authorities.
using TSid = std::string;

inline constexpr std::uint8_t ACL_REVISION = 2;
inline constexpr std::uint8_t SECURITY_DESCRIPTOR_REVISION = 1;

inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr std::uint8_t SYSTEM_AUDIT_ACE_TYPE = 2;

inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
inline constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;
inline constexpr std::uint8_t INHERITED_ACE = 0x10;

inline constexpr std::uint16_t SE_OWNER_DEFAULTED = 0x0001;
inline constexpr std::uint16_t SE_GROUP_DEFAULTED = 0x0002;
inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr std::uint16_t SE_DACL_DEFAULTED = 0x0008;
inline constexpr std::uint16_t SE_SACL_PRESENT = 0x0010;
inline constexpr std::uint16_t SE_SACL_DEFAULTED = 0x0020;
inline constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;

inline constexpr std::uint32_t OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr std::uint32_t GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr std::uint32_t DACL_SECURITY_INFORMATION = 0x4;
inline constexpr std::uint32_t SACL_SECURITY_INFORMATION = 0x8;

inline constexpr std::size_t ACL_HEADER_SIZE = 8;
inline constexpr std::size_t ACE_HEADER_AND_MASK_SIZE = 8; // header (4) + mask (4), SID follows
inline constexpr std::size_t SECURITY_DESCRIPTOR_HEADER_SIZE = 20;

// SIDs.
TSid MakeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities);
bool IsValidSid(std::string_view sid);
// Length of a valid SID (8 + 4 per sub-authority); 0 when not valid.
std::size_t GetLengthSid(std::string_view sid);
bool EqualSid(std::string_view a, std::string_view b);
// "S-1-1-0".
std::string SidToString(std::string_view sid);

// One entry of an access list, as read from its bytes.
struct TAce {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint16_t size = 0;
    std::uint32_t mask = 0;
    // The SID for allowed, denied and audit entries; the raw body after the mask otherwise.
    TSid sid;
};

// Access lists. An ACL is its whole buffer (AclSize bytes): header, entries, free space.
// A new, empty ACL of aclSize bytes (revision 2).
std::string InitializeAcl(std::size_t aclSize, std::uint8_t revision = ACL_REVISION);
// Header and every entry in bounds, SIDs of allowed/denied entries valid.
bool IsValidAcl(std::string_view acl);
std::uint16_t AclSizeOf(std::string_view acl);
std::uint16_t AceCountOf(std::string_view acl);
// Entries in order; empty when the ACL is not valid.
std::vector<TAce> GetAces(std::string_view acl);
// Appends an allowed or denied entry after the last entry; false (no change) when it does not
// fit in the ACL's size or the ACL or SID is not valid.
bool AddAccessAce(std::string& acl, std::uint8_t aceType, std::uint8_t flags, std::uint32_t mask,
                  std::string_view sid);
// Builds an ACL of exactly the entries given (allowed/denied), size the sum of their sizes.
std::string BuildAcl(const std::vector<TAce>& aces);

// A security descriptor in parts; the DACL and SACL are whole ACL buffers.
struct TSecurityDescriptor {
    std::uint8_t revision = SECURITY_DESCRIPTOR_REVISION;
    std::uint16_t control = 0; // SE_* flags apart from SE_SELF_RELATIVE
    std::optional<TSid> owner;
    std::optional<TSid> group;
    std::optional<std::string> sacl; // only with SE_SACL_PRESENT
    std::optional<std::string> dacl; // with SE_DACL_PRESENT; absent there = a NULL DACL
};

// Self-relative bytes: 20-byte header then SACL, DACL, owner, group.
std::string MakeSelfRelativeSD(const TSecurityDescriptor& sd);
// Parses self-relative bytes; false when they are not a valid descriptor.
bool ParseSecurityDescriptor(std::string_view bytes, TSecurityDescriptor& out);
bool IsValidSecurityDescriptor(std::string_view bytes);
