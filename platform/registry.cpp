/*
 * Implements TRegistry and TRegistryBatch on a file-backed store, one file per root key. Every
 * call reads or changes the store afresh through ReadStore or ChangeStore with a callback on the
 * root RegKey. The object keeps only the open key's path and access rights, never its contents,
 * and finds the key again by path at each call. When that key is gone by then, the call fails with
 * REG_ERROR_KEY_DELETED. Most calls record their code in lastError_ and return true only on 0,
 * while the typed reads and writes throw ERegistryException. Integers are stored as four
 * little-endian bytes, floats and dates as the eight bytes of a double, and strings without an
 * ending zero.
 */
#include "registry.h"

#include "regstore.h"
#include "secdesc.h"
#include "strutil.h"
#include "syserror.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <unistd.h>

using namespace regstore;

namespace {

// Any of these rights in the requested access makes OpenKeyWithAccess refuse up front when the
// store cannot be written.
constexpr std::uint32_t kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE_ACCESS | WRITE_DAC | WRITE_OWNER;

// What a key reports when the suite never set its descriptor: owned by Administrators, full
// access for SYSTEM and Administrators, read access for Users, all inherited from the parent.
std::string DefaultKeyDescriptor()
{
    // The owner, the group and the three entries use these identifiers, and every entry is marked
    // inherited for subkeys.
    const TSid system = MakeSid(5, {18});
    const TSid admins = MakeSid(5, {32, 544});
    const TSid users = MakeSid(5, {32, 545});
    const std::uint8_t inherited = CONTAINER_INHERIT_ACE | INHERITED_ACE;
    TSecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = admins;
    sd.group = system;
    sd.dacl = BuildAcl({
        {ACCESS_ALLOWED_ACE_TYPE, inherited, 0, KEY_ALL_ACCESS, system},
        {ACCESS_ALLOWED_ACE_TYPE, inherited, 0, KEY_ALL_ACCESS, admins},
        {ACCESS_ALLOWED_ACE_TYPE, inherited, 0, KEY_READ, users},
    });
    return MakeSelfRelativeSD(sd);
}

// Copies into `into` the parts of `from` named by info.
void MergeSecurity(TSecurityDescriptor& into, const TSecurityDescriptor& from, std::uint32_t info)
{
    // Each requested part brings its own defaulted or present flags along with it. Parts not
    // requested keep their value and flags in `into`.
    if (info & OWNER_SECURITY_INFORMATION) {
        into.owner = from.owner;
        into.control = (into.control & ~SE_OWNER_DEFAULTED) | (from.control & SE_OWNER_DEFAULTED);
    }
    if (info & GROUP_SECURITY_INFORMATION) {
        into.group = from.group;
        into.control = (into.control & ~SE_GROUP_DEFAULTED) | (from.control & SE_GROUP_DEFAULTED);
    }
    if (info & DACL_SECURITY_INFORMATION) {
        into.dacl = from.dacl;
        into.control = (into.control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED)) |
                       (from.control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    }
    if (info & SACL_SECURITY_INFORMATION) {
        into.sacl = from.sacl;
        into.control = (into.control & ~(SE_SACL_PRESENT | SE_SACL_DEFAULTED)) |
                       (from.control & (SE_SACL_PRESENT | SE_SACL_DEFAULTED));
    }
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01, which ReadInteger puts back together in
// reverse.
std::string Dword(std::uint32_t v)
{
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return d;
}

// The size Windows reports: string data counts its ending zero, which the store does not hold, so
// "abc" gives 4. Other types give their byte count.
int DataSize(TRegDataType type, const std::string& data)
{
    bool text = type == TRegDataType::rdString || type == TRegDataType::rdExpandString;
    return static_cast<int>(data.size()) + (text ? 1 : 0);
}

// Creates each missing key along the path; for ChangeStore.
int CreateKeyPath(RegKey& root, const std::vector<std::string>& names, bool& changed)
{
    RegKey* k = &root;
    for (const std::string& n : names) {
        // Sets changed only when a key is added, so a path that exists already leaves it false.
        RegKey* sub = k->Sub(n);
        if (!sub) {
            sub = k->AddSub(n);
            changed = true;
        }
        k = sub;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string TRegistry::StoreFolder()
{
    // An unset or empty variable falls back to the fixed folder.
    const char* env = std::getenv("ZIV_REGISTRY_ROOT");
    return env && *env ? std::string(env) : std::string("/var/lib/zivsuite/registry");
}

std::string TRegistry::StoreFile(HKEY root)
{
    // A root without a name maps to "INVALID.reg".
    const char* name = RootName(root);
    return (std::filesystem::path(StoreFolder()) / (std::string(name ? name : "INVALID") + ".reg")).string();
}

TRegistryBatch::TRegistryBatch(HKEY root) : root_(root)
{
    // The batch begins here and is committed when the object is destroyed, if Commit has not run
    // already; the destructor drops the commit's result.
    BeginBatch(root_);
}

TRegistryBatch::~TRegistryBatch()
{
    Commit();
}

std::string RegistryErrorText(int code)
{
    // A refusal text the store recorded for this code is preferred to the system's message.
    std::string refusal;
    if (regstore::LastStoreRefusal(code, refusal))
        return refusal;
    return SysErrorText(static_cast<std::uint32_t>(code));
}

int TRegistryBatch::Commit()
{
    // A second call returns 0 and ends nothing, so the destructor after an explicit Commit does
    // nothing.
    if (!open_)
        return 0;
    open_ = false;
    return EndBatch(root_);
}

TRegistry::TRegistry() = default;

TRegistry::TRegistry(std::uint32_t access) : access_(access) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root)
{
    CloseKey();
    root_ = root;
}

// Lets `return Fail(code)` record the code and give the call's boolean result in one step.
bool TRegistry::Fail(int code)
{
    lastError_ = code;
    return code == 0;
}

std::string TRegistry::AbsolutePath(const std::string& key, bool& relative) const
{
    // A leading backslash means a path from the root. Otherwise the key is taken relative to the
    // open key, if one is open: with "A\B" open, "C" gives "A\B\C", and "" gives "A\B" itself.
    relative = key.empty() || key[0] != '\\';
    std::string s = relative ? key : key.substr(1);
    if (relative && keyOpen_ && !currentPath_.empty())
        s = s.empty() ? currentPath_ : currentPath_ + "\\" + s;
    return s;
}

bool TRegistry::OpenKeyWithAccess(const std::string& key, bool canCreate, std::uint32_t access)
{
    bool relative;
    std::string path = AbsolutePath(key, relative);
    std::vector<std::string> names;
    if (!SplitKeyPath(path, names))
        return Fail(REG_ERROR_BAD_PATHNAME);
    if ((access & kWriteRights) && !StoreWritable())
        return Fail(REG_ERROR_ACCESS_DENIED);
    // The key is looked up first and created only when missing and canCreate is set. On any
    // failure the key opened before stays open, with its old access.
    bool found = false;
    int rc = ReadStore(root_, [&](RegKey& store) {
        found = FindKey(store, names) != nullptr;
        return 0;
    });
    if (rc == 0 && !found) {
        if (!canCreate)
            rc = REG_ERROR_FILE_NOT_FOUND;
        else
            rc = ChangeStore(root_, [names](RegKey& s, bool& changed) { return CreateKeyPath(s, names, changed); });
    }
    if (rc != 0)
        return Fail(rc);
    keyOpen_ = true;
    currentPath_ = path;
    currentAccess_ = access;
    return Fail(0);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    return OpenKeyWithAccess(key, canCreate, access_);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    return OpenKeyWithAccess(key, false, KEY_READ);
}

bool TRegistry::CreateKey(const std::string& key)
{
    bool relative;
    std::string path = AbsolutePath(key, relative);
    std::vector<std::string> names;
    // An empty path, meaning the root itself, is refused. The open key and its access stay as they
    // were.
    if (!SplitKeyPath(path, names) || names.empty())
        return Fail(REG_ERROR_BAD_PATHNAME);
    int rc = ChangeStore(root_, [names](RegKey& s, bool& changed) { return CreateKeyPath(s, names, changed); });
    return Fail(rc);
}

void TRegistry::CloseKey()
{
    keyOpen_ = false;
    currentPath_.clear();
    currentAccess_ = 0;
}

bool TRegistry::KeyExists(const std::string& key)
{
    bool relative;
    std::vector<std::string> names;
    if (!SplitKeyPath(AbsolutePath(key, relative), names))
        return Fail(REG_ERROR_BAD_PATHNAME);
    return Fail(ReadStore(root_, [&](RegKey& store) { return FindKey(store, names) ? 0 : REG_ERROR_FILE_NOT_FOUND; }));
}

bool TRegistry::DeleteKey(const std::string& key)
{
    bool relative;
    std::vector<std::string> names;
    if (!SplitKeyPath(AbsolutePath(key, relative), names))
        return Fail(REG_ERROR_BAD_PATHNAME);
    if (names.empty())
        return Fail(REG_ERROR_ACCESS_DENIED); // a root key cannot be deleted
    int rc = ChangeStore(root_, [names](RegKey& s, bool& changed) {
        std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        RegKey* parent = FindKey(s, parentNames);
        if (!parent || !parent->Sub(names.back()))
            return REG_ERROR_FILE_NOT_FOUND;
        // The subkeys map is keyed by the upper-case name, so the key is erased under that form.
        parent->subkeys.erase(UpperCase(names.back()));
        changed = true;
        return 0;
    });
    return Fail(rc);
}

namespace {

// Runs fn on the current key of a freshly read store.
template <class Fn>
int WithCurrentKey(HKEY root, bool keyOpen, const std::string& path, Fn fn)
{
    // Fails when no key is open. The path is split again without a check, since OpenKeyWithAccess
    // already split it once.
    if (!keyOpen)
        return REG_ERROR_INVALID_HANDLE;
    std::vector<std::string> names;
    SplitKeyPath(path, names);
    return ReadStore(root, [&](RegKey& store) {
        RegKey* key = FindKey(store, names);
        if (!key)
            return REG_ERROR_KEY_DELETED;
        return fn(*key);
    });
}

} // namespace

bool TRegistry::HasSubKeys()
{
    bool has = false;
    int rc = WithCurrentKey(root_, keyOpen_, currentPath_, [&](RegKey& k) {
        has = !k.subkeys.empty();
        return 0;
    });
    // On failure lastError_ holds the code and the result is false.
    Fail(rc);
    return has;
}

void TRegistry::GetKeyNames(std::vector<std::string>& names)
{
    names.clear();
    // The access check applies only to an open key. Without one, WithCurrentKey gives
    // REG_ERROR_INVALID_HANDLE.
    if (keyOpen_ && !(currentAccess_ & KEY_ENUMERATE_SUB_KEYS)) {
        Fail(REG_ERROR_ACCESS_DENIED);
        return;
    }
    Fail(WithCurrentKey(root_, keyOpen_, currentPath_, [&](RegKey& k) {
        // Names keep the case they were created with, not the upper-case form the map uses as its
        // key.
        for (const auto& [upper, sub] : k.subkeys)
            names.push_back(sub->name);
        return 0;
    }));
}

void TRegistry::GetValueNames(std::vector<std::string>& names)
{
    names.clear();
    if (keyOpen_ && !(currentAccess_ & KEY_QUERY_VALUE)) {
        Fail(REG_ERROR_ACCESS_DENIED);
        return;
    }
    Fail(WithCurrentKey(root_, keyOpen_, currentPath_, [&](RegKey& k) {
        for (const RegValue& v : k.values)
            names.push_back(v.name);
        return 0;
    }));
}

int TRegistry::QueryValue(const std::string& name, TRegDataType& type, std::string& data)
{
    // Returns the code itself rather than a boolean, and sets lastError_ on every path.
    if (keyOpen_ && !(currentAccess_ & KEY_QUERY_VALUE))
        return lastError_ = REG_ERROR_ACCESS_DENIED;
    int rc = WithCurrentKey(root_, keyOpen_, currentPath_, [&](RegKey& k) {
        RegValue* v = k.Value(name);
        if (!v)
            return REG_ERROR_FILE_NOT_FOUND;
        type = v->type;
        data = v->data;
        return 0;
    });
    lastError_ = rc;
    return rc;
}

bool TRegistry::ValueExists(const std::string& name)
{
    TRegDataType type;
    std::string data;
    return QueryValue(name, type, data) == 0;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info)
{
    TRegDataType type;
    std::string data;
    // info is reset first, so a failed query leaves it empty.
    info = TRegDataInfo{};
    if (QueryValue(name, type, data) != 0)
        return false;
    info.RegData = type;
    info.DataSize = DataSize(type, data);
    return true;
}

TRegDataType TRegistry::GetDataType(const std::string& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.RegData : TRegDataType::rdUnknown;
}

int TRegistry::GetDataSize(const std::string& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

bool TRegistry::DeleteValue(const std::string& name)
{
    if (!keyOpen_)
        return Fail(REG_ERROR_INVALID_HANDLE);
    if (!(currentAccess_ & KEY_SET_VALUE))
        return Fail(REG_ERROR_ACCESS_DENIED);
    std::vector<std::string> names;
    SplitKeyPath(currentPath_, names);
    int rc = ChangeStore(root_, [names, name](RegKey& s, bool& changed) {
        RegKey* k = FindKey(s, names);
        if (!k)
            return REG_ERROR_KEY_DELETED;
        // Names are compared without regard to case, and only the first match is removed.
        for (auto it = k->values.begin(); it != k->values.end(); ++it)
            if (SameText(it->name, name)) {
                k->values.erase(it);
                changed = true;
                return 0;
            }
        return REG_ERROR_FILE_NOT_FOUND;
    });
    return Fail(rc);
}

void TRegistry::ReadError(const std::string& name) const
{
    throw ERegistryException(fmt::format("Invalid data type for '{}'", name));
}

std::string TRegistry::GetData(const std::string& name, std::size_t bufSize, TRegDataType& type)
{
    std::string data;
    int rc = QueryValue(name, type, data);
    // Data larger than bufSize counts as a failure (REG_ERROR_MORE_DATA). Like a missing value or
    // a closed key, it throws.
    if (rc == 0 && static_cast<std::size_t>(DataSize(type, data)) > bufSize)
        rc = lastError_ = REG_ERROR_MORE_DATA;
    if (rc != 0)
        throw ERegistryException(fmt::format("Failed to get data for '{}'", name));
    return data;
}

std::string TRegistry::ReadString(const std::string& name)
{
    TRegDataType type;
    std::string data;
    // A missing value reads as empty without throwing, and so does an empty value of a type other
    // than a string. Any other value of a type other than a string throws.
    if (QueryValue(name, type, data) != 0 || DataSize(type, data) <= 0)
        return {};
    if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString)
        ReadError(name);
    // The platform hands back the text up to its first zero.
    return data.substr(0, data.find('\0'));
}

int TRegistry::ReadInteger(const std::string& name)
{
    TRegDataType type;
    // Data above 4 bytes throws through GetData. A 4-byte value of the wrong type, such as the
    // string "abc", passes GetData and throws on the type check here.
    std::string data = GetData(name, 4, type);
    if (type != TRegDataType::rdInteger || data.size() != 4)
        ReadError(name);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(data[i]);
    return static_cast<int>(v);
}

bool TRegistry::ReadBool(const std::string& name)
{
    return ReadInteger(name) != 0;
}

double TRegistry::ReadFloat(const std::string& name)
{
    TRegDataType type;
    std::string data = GetData(name, sizeof(double), type);
    // Only a binary value of exactly eight bytes passes; its bytes are copied as a double in the
    // machine's byte order, as WriteFloat stores them.
    if (type != TRegDataType::rdBinary || data.size() != sizeof(double))
        ReadError(name);
    double v;
    std::memcpy(&v, data.data(), sizeof v);
    return v;
}

TDateTime TRegistry::ReadDateTime(const std::string& name)
{
    // The date and time readers read the same eight-byte form that the matching writers store.
    return ReadFloat(name);
}

TDateTime TRegistry::ReadDate(const std::string& name)
{
    return ReadFloat(name);
}

TDateTime TRegistry::ReadTime(const std::string& name)
{
    return ReadFloat(name);
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize)
{
    TRegDataType type;
    std::string data;
    // A missing value gives 0 without throwing. A value of another type, or one larger than the
    // buffer, throws; an empty value copies nothing.
    if (QueryValue(name, type, data) != 0)
        return 0;
    int size = DataSize(type, data);
    if ((type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown) || size > bufSize)
        ReadError(name);
    if (size > 0)
        std::memcpy(buffer, data.data(), static_cast<std::size_t>(size));
    return size;
}

void TRegistry::PutData(const std::string& name, TRegDataType type, std::string data)
{
    int rc = 0;
    // Needs an open key opened with KEY_SET_VALUE. Every failure sets lastError_ and then throws.
    if (!keyOpen_)
        rc = REG_ERROR_INVALID_HANDLE;
    else if (!(currentAccess_ & KEY_SET_VALUE))
        rc = REG_ERROR_ACCESS_DENIED;
    else {
        std::vector<std::string> names;
        SplitKeyPath(currentPath_, names);
        rc = ChangeStore(root_, [names, name, type, data](RegKey& s, bool& changed) {
            RegKey* k = FindKey(s, names);
            if (!k)
                return REG_ERROR_KEY_DELETED;
            // Writing what is stored already changes nothing, and so writes nothing.
            if (RegValue* v = k->Value(name)) {
                if (v->type == type && v->data == data)
                    return 0;
                v->type = type;
                v->data = data;
            } else {
                k->values.push_back(RegValue{name, type, data});
            }
            changed = true;
            return 0;
        });
    }
    lastError_ = rc;
    if (rc != 0) {
        std::string refusal;
        // The store's refusal text, when it recorded one, goes into the message.
        if (regstore::LastStoreRefusal(rc, refusal))
            throw ERegistryException(fmt::format("Failed to set data for '{}': {}", name, refusal));
        throw ERegistryException(fmt::format("Failed to set data for '{}'", name));
    }
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    PutData(name, TRegDataType::rdString, value);
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value)
{
    PutData(name, TRegDataType::rdExpandString, value);
}

void TRegistry::WriteInteger(const std::string& name, int value)
{
    PutData(name, TRegDataType::rdInteger, Dword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteBool(const std::string& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteFloat(const std::string& name, double value)
{
    // The double's bytes are stored as they are in memory, as a binary value, which is the form
    // ReadFloat accepts.
    std::string data(sizeof value, '\0');
    std::memcpy(data.data(), &value, sizeof value);
    PutData(name, TRegDataType::rdBinary, std::move(data));
}

void TRegistry::WriteDateTime(const std::string& name, TDateTime value)
{
    WriteFloat(name, value);
}

void TRegistry::WriteDate(const std::string& name, TDateTime value)
{
    WriteFloat(name, value);
}

void TRegistry::WriteTime(const std::string& name, TDateTime value)
{
    WriteFloat(name, value);
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int bufSize)
{
    std::string data;
    // A size of 0 or less writes an empty binary value and does not touch the buffer.
    if (bufSize > 0)
        data.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(bufSize));
    PutData(name, TRegDataType::rdBinary, std::move(data));
}

int TRegistry::GetKeySecurity(std::uint32_t securityInformation, std::string& descriptor)
{
    descriptor.clear();
    if (keyOpen_ && !(currentAccess_ & READ_CONTROL))
        return lastError_ = REG_ERROR_ACCESS_DENIED;
    int rc = WithCurrentKey(root_, keyOpen_, currentPath_, [&](RegKey& k) {
        TSecurityDescriptor stored;
        // A key without its own descriptor reports the default one. Stored bytes that do not parse
        // give REG_ERROR_BADDB.
        if (!ParseSecurityDescriptor(k.security ? *k.security : DefaultKeyDescriptor(), stored))
            return REG_ERROR_BADDB;
        // Starts from an empty descriptor, so the result holds only the parts that
        // securityInformation asks for.
        TSecurityDescriptor part;
        MergeSecurity(part, stored, securityInformation);
        descriptor = MakeSelfRelativeSD(part);
        return 0;
    });
    return lastError_ = rc;
}

int TRegistry::SetKeySecurity(std::uint32_t securityInformation, std::string_view descriptor)
{
    int rc = 0;
    TSecurityDescriptor given;
    std::uint32_t needed = 0;
    // Changing the DACL needs WRITE_DAC and changing the owner or the group needs WRITE_OWNER.
    // With OWNER and DACL requested but only WRITE_DAC held, the call is refused.
    if (securityInformation & DACL_SECURITY_INFORMATION)
        needed |= WRITE_DAC;
    if (securityInformation & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        needed |= WRITE_OWNER;
    if (!keyOpen_)
        rc = REG_ERROR_INVALID_HANDLE;
    else if ((currentAccess_ & needed) != needed)
        rc = REG_ERROR_ACCESS_DENIED;
    else if (!ParseSecurityDescriptor(descriptor, given))
        rc = 1338; // ERROR_INVALID_SECURITY_DESCR
    else {
        std::vector<std::string> names;
        SplitKeyPath(currentPath_, names);
        rc = ChangeStore(root_, [names, given, securityInformation](RegKey& s, bool& changed) {
            RegKey* k = FindKey(s, names);
            if (!k)
                return REG_ERROR_KEY_DELETED;
            TSecurityDescriptor stored;
            if (!ParseSecurityDescriptor(k->security ? *k->security : DefaultKeyDescriptor(), stored))
                return REG_ERROR_BADDB;
            // The requested parts of the given descriptor replace those of the stored or default
            // one, and the rest is kept. When the result equals the stored bytes, nothing is
            // written.
            MergeSecurity(stored, given, securityInformation);
            std::string bytes = MakeSelfRelativeSD(stored);
            if (k->security && *k->security == bytes)
                return 0;
            k->security = std::move(bytes);
            changed = true;
            return 0;
        });
    }
    return lastError_ = rc;
}
