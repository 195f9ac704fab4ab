// The registry, stood in by a file store: one file per root key in the folder named by the
// environment variable ZIV_REGISTRY_ROOT (default /var/lib/zivsuite/registry). Key and value
// names keep the case they were created with and are compared without regard to case. Values
// are typed (string, expandable string, DWORD, binary). Every call reads the store under a
// shared lock; every change re-reads it under an exclusive lock, applies itself and replaces
// the file through a temporary file, so processes never lose each other's writes. A change
// that changes nothing writes nothing; TRegistryBatch makes a run of changes one write.
//
// TRegistry is the accessor the suite's code uses, with the behaviour of the VCL class of the
// same name: a root key, a current key opened by a path (a leading '\' starts at the root,
// otherwise the path is relative to the current key), typed readers that raise
// ERegistryException when the stored type does not fit.
#pragma once

#include "datetime.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// Key access rights.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t DELETE_ACCESS = 0x00010000; // DELETE
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t KEY_READ = 0x00020019;
inline constexpr std::uint32_t KEY_WRITE = 0x00020006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0x000F003F;

// Windows result codes the registry gives.
inline constexpr int REG_ERROR_SUCCESS = 0;
inline constexpr int REG_ERROR_FILE_NOT_FOUND = 2; // key or value missing
inline constexpr int REG_ERROR_ACCESS_DENIED = 5;
inline constexpr int REG_ERROR_INVALID_HANDLE = 6; // no key open
inline constexpr int REG_ERROR_INVALID_PARAMETER = 87;
inline constexpr int REG_ERROR_BAD_PATHNAME = 161;
inline constexpr int REG_ERROR_MORE_DATA = 234;
inline constexpr int REG_ERROR_BADDB = 1009;        // store damaged
inline constexpr int REG_ERROR_CANTWRITE = 1013;    // store could not be written
inline constexpr int REG_ERROR_KEY_DELETED = 1018;  // the open key was deleted

// Gathers the registry changes this thread makes to one root key while it lives, and writes
// them at its end in one rewrite of the store (none when they change nothing); readers
// inside see the pending changes. Other processes' changes made meanwhile are kept: the
// store is read again under its exclusive lock before the batch is applied. Batches nest;
// the outermost writes. Use one around a run of writes, such as saving a whole form.
class TRegistryBatch {
public:
    explicit TRegistryBatch(HKEY root);
    // Commits when Commit was not called; its error is then lost.
    ~TRegistryBatch();
    TRegistryBatch(const TRegistryBatch&) = delete;
    TRegistryBatch& operator=(const TRegistryBatch&) = delete;
    // Writes the gathered changes (outermost batch only); 0 or a Windows code (see
    // LastError of TRegistry). Later changes of this thread are no longer gathered.
    int Commit();

private:
    HKEY root_;
    bool open_ = true;
};

// The text for a Windows code the registry gave this thread, for an error shown to the user: a
// change refused at the store's lock file names it; any other code gives the system's sentence.
std::string RegistryErrorText(int code);

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0; // strings count their terminating zero, as on Windows
};

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRegistry {
public:
    // Root key HKEY_CURRENT_USER, access KEY_ALL_ACCESS, no key open.
    TRegistry();
    explicit TRegistry(std::uint32_t access);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return root_; }
    // Closes the current key.
    void SetRootKey(HKEY root);
    std::uint32_t Access() const { return access_; }
    void SetAccess(std::uint32_t access) { access_ = access; }
    // Path of the current key from the root, without leading '\'; empty when none is open.
    const std::string& CurrentPath() const { return currentPath_; }
    bool HasCurrentKey() const { return keyOpen_; }
    // Windows code of the last failing call, 0 after a call that succeeded.
    int LastError() const { return lastError_; }

    // Opens (CanCreate: creates with its missing parents) a key; on failure the current key
    // stays as it was and false is returned.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key with KEY_READ access; writes through it fail.
    bool OpenKeyReadOnly(const std::string& key);
    bool CreateKey(const std::string& key);
    void CloseKey();
    bool KeyExists(const std::string& key);
    // Deletes a key with all its sub-keys; the root cannot be deleted.
    bool DeleteKey(const std::string& key);
    bool HasSubKeys();
    // Names of the sub-keys (case-blind order) or values (creation order) of the current key.
    void GetKeyNames(std::vector<std::string>& names);
    void GetValueNames(std::vector<std::string>& names);

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    bool GetDataInfo(const std::string& name, TRegDataInfo& info);
    // rdUnknown when missing.
    TRegDataType GetDataType(const std::string& name);
    // -1 when missing.
    int GetDataSize(const std::string& name);

    // Typed readers. ReadString accepts string and expandable string; a missing value (or one
    // of size 0) gives ''. ReadInteger/ReadBool accept DWORD only. ReadFloat and the date-time
    // readers accept a binary value of exactly 8 bytes. A value of another type raises
    // "Invalid data type for '<name>'"; a missing value, or one larger than the reader's
    // buffer, raises "Failed to get data for '<name>'".
    std::string ReadString(const std::string& name);
    int ReadInteger(const std::string& name);
    bool ReadBool(const std::string& name);
    double ReadFloat(const std::string& name);
    TDateTime ReadDateTime(const std::string& name);
    TDateTime ReadDate(const std::string& name);
    TDateTime ReadTime(const std::string& name);
    // Copies a binary value into buffer; returns its size (0 when missing). Raises "Invalid
    // data type" when not binary or larger than bufSize.
    int ReadBinaryData(const std::string& name, void* buffer, int bufSize);

    // Writers raise "Failed to set data for '<name>'" when no key is open, the key was
    // opened read-only or the store cannot be written.
    void WriteString(const std::string& name, const std::string& value);
    void WriteExpandString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int value);
    void WriteBool(const std::string& name, bool value);
    void WriteFloat(const std::string& name, double value);
    void WriteDateTime(const std::string& name, TDateTime value);
    void WriteDate(const std::string& name, TDateTime value);
    void WriteTime(const std::string& name, TDateTime value);
    void WriteBinaryData(const std::string& name, const void* buffer, int bufSize);

    // The current key's security descriptor (self-relative bytes holding the parts asked for
    // by securityInformation), like RegGetKeySecurity; returns a Windows code.
    int GetKeySecurity(std::uint32_t securityInformation, std::string& descriptor);
    // Replaces the parts named by securityInformation with those of descriptor, like
    // RegSetKeySecurity; returns a Windows code.
    int SetKeySecurity(std::uint32_t securityInformation, std::string_view descriptor);

    // The store's folder and the file of a root key.
    static std::string StoreFolder();
    static std::string StoreFile(HKEY root);

private:
    bool OpenKeyWithAccess(const std::string& key, bool canCreate, std::uint32_t access);
    // Path of `key` from the root: relative keys are joined to the current path.
    std::string AbsolutePath(const std::string& key, bool& relative) const;
    // Reads a value of the current key: 0, or a Windows code.
    int QueryValue(const std::string& name, TRegDataType& type, std::string& data);
    // Reads a value into a buffer of bufSize bytes, raising "Failed to get data" as the
    // platform does when it is missing or does not fit.
    std::string GetData(const std::string& name, std::size_t bufSize, TRegDataType& type);
    void PutData(const std::string& name, TRegDataType type, std::string data);
    [[noreturn]] void ReadError(const std::string& name) const;
    bool Fail(int code);

    HKEY root_ = HKEY_CURRENT_USER;
    std::uint32_t access_ = KEY_ALL_ACCESS;
    bool keyOpen_ = false;
    std::string currentPath_;
    std::uint32_t currentAccess_ = 0;
    int lastError_ = 0;
};
