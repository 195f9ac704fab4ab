/*
 * Reads, builds and checks Windows-layout SIDs, ACLs and self-relative security descriptors held
 * in std::string byte buffers. Small helpers read and write little-endian fields in place.
 * GetLengthSid is the one SID parser and WalkAces the one ACL parser; IsValidAcl, GetAces and
 * AddAccessAce all go through WalkAces, so a buffer one of them accepts is accepted by the others.
 * BuildAcl sizes a buffer with InitializeAcl and fills it by repeated AddAccessAce.
 * MakeSelfRelativeSD lays parts after a 20-byte header with offsets, and ParseSecurityDescriptor
 * follows those offsets back, checking every part before its output is written.
 */
#include "secdesc.h"

#include <fmt/format.h>

namespace {

// Little-endian 16-bit read; the caller must make sure at + 1 is inside b.
std::uint16_t Get16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

// Little-endian 32-bit read: bytes are taken from the highest address down, so b[at] ends up as
// the low byte. Needs at + 3 inside b.
std::uint32_t Get32(std::string_view b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Put16 and Put32 overwrite bytes in place and never grow the buffer; the caller must already have
// sized it.
void Put16(std::string& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Grows the buffer by four zero bytes, then writes v over them little-endian.
void Append32(std::string& b, std::uint32_t v)
{
    b.append(4, '\0');
    Put32(b, b.size() - 4, v);
}

// Length of the SID starting at data[at], or 0 when it does not fit or is not valid.
std::size_t SidLengthAt(std::string_view data, std::size_t at)
{
    // Eight bytes is the smallest SID (header and authority, no sub-authorities); the check also
    // keeps substr from being called with at past the end.
    if (at + 8 > data.size())
        return 0;
    return GetLengthSid(data.substr(at));
}

bool IsAccessAceType(std::uint8_t type)
{
    // Only these types carry a SID right after the mask; WalkAces parses that SID and keeps the
    // bodies of other types raw.
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE || type == SYSTEM_AUDIT_ACE_TYPE;
}

} // namespace

TSid MakeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities)
{
    TSid sid;
    // Revision byte, then the sub-authority count byte; GetLengthSid rejects counts above 15.
    sid.push_back(1);
    sid.push_back(static_cast<char>(subAuthorities.size()));
    // The 48-bit authority goes most significant byte first, unlike every other field. MakeSid(1,
    // {0}) gives 01 01 00 00 00 00 00 01 00 00 00 00, 12 bytes, shown as S-1-1-0.
    for (int i = 5; i >= 0; --i)
        sid.push_back(static_cast<char>((authority >> (8 * i)) & 0xFF));
    for (std::uint32_t s : subAuthorities)
        Append32(sid, s);
    return sid;
}

// Trailing bytes after the SID are allowed and not counted: a 12-byte SID at the start of a
// 20-byte view returns 12.
std::size_t GetLengthSid(std::string_view sid)
{
    if (sid.size() < 8 || static_cast<std::uint8_t>(sid[0]) != 1)
        return 0;
    std::size_t count = static_cast<std::uint8_t>(sid[1]);
    if (count > 15)
        return 0;
    std::size_t len = 8 + 4 * count;
    return len <= sid.size() ? len : 0;
}

// Unlike GetLengthSid, any trailing bytes make the SID not valid.
bool IsValidSid(std::string_view sid)
{
    return GetLengthSid(sid) == sid.size();
}

bool EqualSid(std::string_view a, std::string_view b)
{
    std::size_t la = GetLengthSid(a);
    // Only the declared bytes are compared, so trailing data is ignored; an invalid a never equals
    // anything, not even itself.
    return la != 0 && la == GetLengthSid(b) && a.substr(0, la) == b.substr(0, la);
}

std::string SidToString(std::string_view sid)
{
    std::size_t len = GetLengthSid(sid);
    if (len == 0)
        return {};
    std::uint64_t authority = 0;
    // The authority is read back big-endian into 64 bits; the sub-authorities are little-endian
    // and printed in decimal.
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | static_cast<std::uint8_t>(sid[i]);
    std::string text = fmt::format("S-1-{}", authority);
    for (std::size_t at = 8; at < len; at += 4)
        text += fmt::format("-{}", Get32(sid, at));
    return text;
}

std::string InitializeAcl(std::size_t aclSize, std::uint8_t revision)
{
    // The size lives in a 16-bit header field, so sizes above 0xFFFF, or below the 8-byte header,
    // give an empty string.
    if (aclSize < ACL_HEADER_SIZE || aclSize > 0xFFFF)
        return {};
    // Zero fill leaves the entry count and the reserved bytes at 0, and the space after the header
    // free for AddAccessAce.
    std::string acl(aclSize, '\0');
    acl[0] = static_cast<char>(revision);
    Put16(acl, 2, static_cast<std::uint16_t>(aclSize));
    return acl;
}

std::uint16_t AclSizeOf(std::string_view acl)
{
    // Header fields are read without validation; 0 for a buffer shorter than the header.
    return acl.size() >= ACL_HEADER_SIZE ? Get16(acl, 2) : 0;
}

std::uint16_t AceCountOf(std::string_view acl)
{
    return acl.size() >= ACL_HEADER_SIZE ? Get16(acl, 4) : 0;
}

namespace {

// Walks the entries; false when any is out of bounds or malformed. end receives the offset
// after the last entry.
bool WalkAces(std::string_view acl, std::vector<TAce>* out, std::size_t& end)
{
    if (acl.size() < ACL_HEADER_SIZE)
        return false;
    std::uint8_t rev = static_cast<std::uint8_t>(acl[0]);
    // Revisions 2 to 4 are accepted.
    if (rev < 2 || rev > 4)
        return false;
    std::size_t size = Get16(acl, 2);
    // The declared AclSize bounds the walk, not the buffer: bytes past it are ignored, and it must
    // not exceed the buffer.
    if (size < ACL_HEADER_SIZE || size > acl.size())
        return false;
    std::size_t at = ACL_HEADER_SIZE;
    for (std::size_t i = 0, n = Get16(acl, 4); i < n; ++i) {
        // Each entry needs its 4-byte header inside AclSize before its size is read.
        if (at + 4 > size)
            return false;
        TAce ace;
        ace.type = static_cast<std::uint8_t>(acl[at]);
        ace.flags = static_cast<std::uint8_t>(acl[at + 1]);
        ace.size = Get16(acl, at + 2);
        // Entry sizes are whole multiples of 4; an entry of size 4 has no mask, so mask stays 0.
        if (ace.size < 4 || ace.size % 4 != 0 || at + ace.size > size)
            return false;
        if (ace.size >= ACE_HEADER_AND_MASK_SIZE)
            ace.mask = Get32(acl, at + 4);
        std::string_view body = acl.substr(at, ace.size);
        if (IsAccessAceType(ace.type)) {
            // The SID's own count byte decides its length, which must fit inside the entry;
            // padding after it is allowed and dropped.
            std::size_t sidLen = SidLengthAt(body, ACE_HEADER_AND_MASK_SIZE);
            if (sidLen == 0 || ACE_HEADER_AND_MASK_SIZE + sidLen > ace.size)
                return false;
            ace.sid = TSid(body.substr(ACE_HEADER_AND_MASK_SIZE, sidLen));
        } else if (ace.size > ACE_HEADER_AND_MASK_SIZE) {
            ace.sid = TSid(body.substr(ACE_HEADER_AND_MASK_SIZE));
        }
        at += ace.size;
        if (out)
            out->push_back(std::move(ace));
    }
    // end is where AddAccessAce writes the next entry; the bytes from end up to AclSize are free
    // space.
    end = at;
    return true;
}

} // namespace

bool IsValidAcl(std::string_view acl)
{
    std::size_t end = 0;
    return WalkAces(acl, nullptr, end);
}

std::vector<TAce> GetAces(std::string_view acl)
{
    std::vector<TAce> aces;
    std::size_t end = 0;
    // A malformed ACL yields an empty vector, never the entries read before the failing one.
    if (!WalkAces(acl, &aces, end))
        return {};
    return aces;
}

bool AddAccessAce(std::string& acl, std::uint8_t aceType, std::uint8_t flags, std::uint32_t mask,
                  std::string_view sid)
{
    std::size_t end = 0;
    std::size_t sidLen = GetLengthSid(sid);
    // Both checks come before any write, so on false the buffer is unchanged.
    if (sidLen == 0 || !WalkAces(acl, nullptr, end))
        return false;
    // SID lengths are 8 + 4n, so the entry stays a multiple of 4 as WalkAces requires. Example: an
    // empty 20-byte ACL has end 8; a 12-byte SID makes a 20-byte entry, and 28 exceeds 20, so it
    // fails. A 28-byte ACL takes it exactly.
    std::size_t aceSize = ACE_HEADER_AND_MASK_SIZE + sidLen;
    if (end + aceSize > AclSizeOf(acl))
        return false;
    acl[end] = static_cast<char>(aceType);
    acl[end + 1] = static_cast<char>(flags);
    Put16(acl, end + 2, static_cast<std::uint16_t>(aceSize));
    Put32(acl, end + 4, mask);
    // Replacing sidLen bytes with sidLen bytes keeps the buffer's length; only the declared SID
    // bytes are copied, not trailing data.
    acl.replace(end + ACE_HEADER_AND_MASK_SIZE, sidLen, sid.substr(0, sidLen));
    // The count goes up last, once the entry is complete.
    Put16(acl, 4, static_cast<std::uint16_t>(AceCountOf(acl) + 1));
    return true;
}

std::string BuildAcl(const std::vector<TAce>& aces)
{
    // Header plus 8 + SID length per entry, leaving no free space. A total above 0xFFFF makes
    // InitializeAcl return an empty string, and every AddAccessAce on it then returns false.
    std::size_t size = ACL_HEADER_SIZE;
    for (const TAce& a : aces)
        size += ACE_HEADER_AND_MASK_SIZE + GetLengthSid(a.sid);
    std::string acl = InitializeAcl(size);
    for (const TAce& a : aces)
        AddAccessAce(acl, a.type, a.flags, a.mask, a.sid);
    return acl;
}

std::string MakeSelfRelativeSD(const TSecurityDescriptor& sd)
{
    // Offsets are counted from the start of the buffer; an absent part keeps offset 0, and byte 1
    // stays zero.
    std::string out(SECURITY_DESCRIPTOR_HEADER_SIZE, '\0');
    out[0] = static_cast<char>(sd.revision);
    std::uint16_t control = sd.control | SE_SELF_RELATIVE;
    if (sd.sacl)
        control |= SE_SACL_PRESENT;
    // Records the current end as the part's offset in the given header field (owner 4, group 8,
    // SACL 12, DACL 16), then appends the part.
    auto place = [&out](std::size_t field, std::string_view part) {
        Put32(out, field, static_cast<std::uint32_t>(out.size()));
        out.append(part);
    };
    if (sd.sacl)
        place(12, *sd.sacl);
    // With SE_DACL_PRESENT but no dacl, the offset stays 0, which ParseSecurityDescriptor reads
    // back as an absent dacl with the flag kept.
    if ((control & SE_DACL_PRESENT) && sd.dacl)
        place(16, *sd.dacl);
    if (sd.owner)
        place(4, *sd.owner);
    if (sd.group)
        place(8, *sd.group);
    // Control is written last because SE_SACL_PRESENT may be added above.
    Put16(out, 2, control);
    return out;
}

bool ParseSecurityDescriptor(std::string_view bytes, TSecurityDescriptor& out)
{
    if (bytes.size() < SECURITY_DESCRIPTOR_HEADER_SIZE ||
        static_cast<std::uint8_t>(bytes[0]) != SECURITY_DESCRIPTOR_REVISION)
        return false;
    std::uint16_t control = Get16(bytes, 2);
    if (!(control & SE_SELF_RELATIVE))
        return false;
    TSecurityDescriptor sd;
    sd.revision = SECURITY_DESCRIPTOR_REVISION;
    // SE_SELF_RELATIVE is dropped, so parsing followed by MakeSelfRelativeSD gives back the same
    // control word.
    sd.control = control & static_cast<std::uint16_t>(~SE_SELF_RELATIVE);
    auto sidAt = [&](std::size_t field, std::optional<TSid>& into) {
        std::uint32_t off = Get32(bytes, field);
        // Offset 0 means the part is absent, which is not an error.
        if (off == 0)
            return true;
        // The first test keeps the offset inside bytes; SidLengthAt then needs 8 bytes and a
        // complete SID there.
        std::size_t len = off < bytes.size() ? SidLengthAt(bytes, off) : 0;
        if (len == 0)
            return false;
        into = TSid(bytes.substr(off, len));
        return true;
    };
    auto aclAt = [&](std::size_t field, std::optional<std::string>& into) {
        std::uint32_t off = Get32(bytes, field);
        if (off == 0)
            return true;
        // The ACL header must fit before its AclSize is read, and the whole declared size must fit
        // before IsValidAcl walks it.
        if (off + ACL_HEADER_SIZE > bytes.size())
            return false;
        std::size_t size = Get16(bytes, off + 2);
        if (off + size > bytes.size())
            return false;
        std::string_view acl = bytes.substr(off, size);
        if (!IsValidAcl(acl))
            return false;
        into = std::string(acl);
        return true;
    };
    // Owner and group are read whatever the control flags say; the ACLs are read only when their
    // present flag is set.
    if (!sidAt(4, sd.owner) || !sidAt(8, sd.group))
        return false;
    if ((control & SE_SACL_PRESENT) && !aclAt(12, sd.sacl))
        return false;
    if ((control & SE_DACL_PRESENT) && !aclAt(16, sd.dacl))
        return false;
    // out is written only on success.
    out = std::move(sd);
    return true;
}

bool IsValidSecurityDescriptor(std::string_view bytes)
{
    TSecurityDescriptor sd;
    // Parses into a descriptor that is thrown away.
    return ParseSecurityDescriptor(bytes, sd);
}
