#include "regstore.h"

#include "accessrights.h"
#include "filelock.h"
#include "savetarget.h"
#include "secdesc.h"
#include "textfile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace regstore {

bool SplitKeyPath(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    if (path.empty())
        return true;
    std::vector<std::string> parts = SplitString(path, '\\');
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    for (const std::string& p : parts)
        if (p.empty())
            return false;
    names = std::move(parts);
    return true;
}

RegKey* FindKey(RegKey& root, const std::vector<std::string>& names)
{
    RegKey* key = &root;
    for (const std::string& n : names) {
        key = key->Sub(n);
        if (!key)
            return nullptr;
    }
    return key;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The store file: a header line, then for each key a "K" line with its full path, an optional
// "S" line with its security descriptor in hex, and one "V" line per value:
//   V <TAB> type <TAB> name <TAB> data
// Names, paths and string data escape '%', control bytes and DEL as %XX; DWORDs are 8 hex
// digits, binary data hex pairs.

const char kHeader[] = "ZIVREG 1";

std::string Escape(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '%')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(std::string_view s, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size())
            return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string ToHex(std::string_view s)
{
    std::string out;
    for (unsigned char c : s)
        out += fmt::format("{:02X}", c);
    return out;
}

bool FromHex(std::string_view s, std::string& out)
{
    out.clear();
    if (s.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

struct TypeName {
    TRegDataType type;
    const char* name;
};
const TypeName kTypeNames[] = {
    {TRegDataType::rdString, "SZ"},
    {TRegDataType::rdExpandString, "EXPAND_SZ"},
    {TRegDataType::rdInteger, "DWORD"},
    {TRegDataType::rdBinary, "BINARY"},
};

void SerializeKey(const RegKey& key, const std::string& path, std::vector<std::string>& lines)
{
    lines.push_back("K\t" + Escape(path));
    if (key.security)
        lines.push_back("S\t" + ToHex(*key.security));
    for (const RegValue& v : key.values) {
        const char* typeName = "BINARY";
        for (const TypeName& t : kTypeNames)
            if (t.type == v.type)
                typeName = t.name;
        std::string data;
        if (v.type == TRegDataType::rdString || v.type == TRegDataType::rdExpandString)
            data = Escape(v.data);
        else
            data = ToHex(v.data);
        lines.push_back(fmt::format("V\t{}\t{}\t{}", typeName, Escape(v.name), data));
    }
    for (const auto& [upper, sub] : key.subkeys)
        SerializeKey(*sub, path.empty() ? sub->name : path + "\\" + sub->name, lines);
}

std::string Serialize(const RegKey& root)
{
    std::vector<std::string> lines{kHeader};
    SerializeKey(root, "", lines);
    return JoinLinesCRLF(lines);
}

// Whether two values of a key, or of a key below it, share a name (names are case-blind).
bool HasDuplicateValueNames(const RegKey& key)
{
    std::vector<std::string_view> names;
    names.reserve(key.values.size());
    for (const RegValue& v : key.values)
        names.push_back(v.name);
    if (FirstOfEachText(names).size() != names.size())
        return true;
    for (const auto& [upper, sub] : key.subkeys)
        if (HasDuplicateValueNames(*sub))
            return true;
    return false;
}

bool Parse(std::string_view bytes, RegKey& root)
{
    std::vector<std::string> lines = SplitLines(bytes);
    if (lines.empty())
        return true; // an empty file is an empty store
    if (lines[0] != kHeader)
        return false;
    RegKey* current = &root;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            continue;
        std::vector<std::string> f = SplitString(line, '\t');
        if (f[0] == "K" && f.size() == 2) {
            std::string path;
            std::vector<std::string> names;
            if (!Unescape(f[1], path) || !SplitKeyPath(path, names))
                return false;
            current = &root;
            for (const std::string& n : names)
                current = current->AddSub(n);
        } else if (f[0] == "S" && f.size() == 2) {
            std::string sd;
            if (!FromHex(f[1], sd) || !IsValidSecurityDescriptor(sd))
                return false;
            current->security = sd;
        } else if (f[0] == "V" && f.size() == 4) {
            RegValue v;
            bool known = false;
            for (const TypeName& t : kTypeNames)
                if (f[1] == t.name) {
                    v.type = t.type;
                    known = true;
                }
            if (!known || !Unescape(f[2], v.name))
                return false;
            bool text = v.type == TRegDataType::rdString || v.type == TRegDataType::rdExpandString;
            if (!(text ? Unescape(f[3], v.data) : FromHex(f[3], v.data)))
                return false;
            if (v.type == TRegDataType::rdInteger && v.data.size() != 4)
                return false;
            current->values.push_back(std::move(v));
        } else {
            return false;
        }
    }
    // Two values of one name in a key: the store is damaged.
    return !HasDuplicateValueNames(root);
}

// ---------------------------------------------------------------------------------------------
// Files and locks.

} // namespace

const char* RootName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    default: return nullptr;
    }
}

namespace {

int ErrnoCode(int err, int otherwise)
{
    switch (err) {
    case ENOENT: return REG_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return REG_ERROR_ACCESS_DENIED;
    default: return otherwise;
    }
}

// Why this thread's last change of a store was refused at its lock file (see StoreErrorText).
thread_local int refusedCode = 0;
thread_local std::string refusedText;

class LockFile {
public:
    ~LockFile()
    {
        if (fd_ >= 0)
            close(fd_); // also releases the lock
    }
    // The lock file is opened as every lock file of the suite (OpenLockFile: no link followed,
    // never blocking, a regular file only, 0660 when made here). Shared: when it is missing,
    // read-only for this account or anything but a lock file, reading goes on without it, as
    // where it is missing. Exclusive: a lock file that cannot be used fails the change, with
    // a text naming it.
    int Open(const std::string& path, bool exclusive)
    {
        bool folderRefused = false;
        fd_ = OpenLockFile(path, true, &folderRefused);
        if (fd_ < 0) {
            const int err = errno;
            if (!exclusive)
                return 0;
            const int code = err == ELOOP || err == ErrnoNotAFile ? REG_ERROR_CANTWRITE : ErrnoCode(err, REG_ERROR_CANTWRITE);
            refusedCode = folderRefused ? 0 : code;
            refusedText = LockFileErrorText(path, err);
            return code;
        }
        if (exclusive && (fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            // Changes lock a lock file they may write (over NFS an exclusive lock needs it).
            refusedCode = REG_ERROR_ACCESS_DENIED;
            refusedText = LockFileErrorText(path, EACCES);
            return REG_ERROR_ACCESS_DENIED;
        }
        while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0)
            if (errno != EINTR)
                return exclusive ? REG_ERROR_CANTWRITE : REG_ERROR_BADDB;
        if (exclusive)
            refusedCode = 0;
        return 0;
    }

private:
    int fd_ = -1;
};

// Reads the store as ReadFileBytes finds a file: never through another account's link, and
// under the store file's lock taken by its path (ChangeStore), the file that the change's save
// then replaces.
int ReadStoreFile(const std::string& file, RegKey& root)
{
    std::string bytes;
    if (!ReadFileBytes(file, bytes)) {
        const int err = errno;
        if (err == ENOENT)
            return 0;
        if (err == ELOOP || err == ErrnoChanged) {
            // Refused, naming the link or the name that changed.
            refusedCode = REG_ERROR_ACCESS_DENIED;
            refusedText = WriteErrorText(err);
            return REG_ERROR_ACCESS_DENIED;
        }
        return ErrnoCode(err, REG_ERROR_BADDB);
    }
    return Parse(bytes, root) ? 0 : REG_ERROR_BADDB;
}

} // namespace

int LoadStore(HKEY root, RegKey& store)
{
    if (!RootName(root))
        return REG_ERROR_INVALID_HANDLE;
    std::string file = TRegistry::StoreFile(root);
    LockFile lock;
    if (int rc = lock.Open(file + ".lock", false))
        return rc;
    return ReadStoreFile(file, store);
}

namespace {

int EnsureStoreFolder()
{
    std::string folder = TRegistry::StoreFolder();
    std::error_code ec;
    const bool existed = std::filesystem::is_directory(folder, ec);
    if (!existed) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return ErrnoCode(ec.value(), REG_ERROR_CANTWRITE);
    }
    // Its rights are changed on the folder opened, found as a save finds it; one that cannot
    // be is left to the store's own reading and writing to report.
    TSaveTarget found;
    const int fd = found.ResolveFolder(folder) ? openat(found.Folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0)
        return 0;
    struct stat st;
    if (existed) {
        // The store holds passwords: others may not even enter its folder (one made by an
        // older version was open to them).
        if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXO) && st.st_uid == geteuid())
            fchmod(fd, st.st_mode & 07770);
    } else {
        // The store is shared by every account of the suite's group, and by nobody else.
        fchmod(fd, 0770);
        gid_t gid;
        if (SuiteGroupId(gid))
            OpenDescriptorToGroup(fd, gid, TGroupRights{}, true);
    }
    close(fd);
    return 0;
}

} // namespace

namespace {

std::atomic<std::uint64_t> storeWrites{0};

// The batch of one root key on this thread: a copy of the store as read at its first use, with
// its changes applied, and the changes that changed something, to be replayed at its end.
struct Batch {
    int depth = 0;
    bool loaded = false;
    int loadRc = 0;
    bool checked = false;
    int checkRc = 0;
    RegKey copy;
    std::vector<std::function<int(RegKey&, bool&)>> changes;
};

// Per thread: the programs' registry users run on their main thread, and a batch's copy must
// not be seen by another thread before it is written.
thread_local std::map<HKEY, Batch> batches;

Batch* ActiveBatch(HKEY root)
{
    auto it = batches.find(root);
    return it == batches.end() ? nullptr : &it->second;
}

int LoadBatchCopy(HKEY root, Batch& batch)
{
    if (!batch.loaded) {
        batch.loadRc = LoadStore(root, batch.copy);
        batch.loaded = true;
    }
    return batch.loadRc;
}

// Whether the batch will be able to write: the folder is made and the exclusive lock can be
// taken, so that a change inside a batch fails where it would have failed alone.
int CheckBatchWritable(HKEY root, Batch& batch)
{
    if (!batch.checked) {
        batch.checked = true;
        batch.checkRc = EnsureStoreFolder();
        if (batch.checkRc == 0) {
            LockFile lock;
            batch.checkRc = lock.Open(TRegistry::StoreFile(root) + ".lock", true);
        }
    }
    return batch.checkRc;
}

int ChangeInBatch(HKEY root, Batch& batch, const std::function<int(RegKey&, bool&)>& change)
{
    if (int rc = LoadBatchCopy(root, batch))
        return rc;
    if (int rc = CheckBatchWritable(root, batch))
        return rc;
    bool changed = false;
    if (int rc = change(batch.copy, changed))
        return rc;
    if (changed)
        batch.changes.push_back(change);
    return 0;
}

} // namespace

std::uint64_t StoreWriteCount()
{
    return storeWrites.load();
}

int ReadStore(HKEY root, const std::function<int(RegKey&)>& read)
{
    if (Batch* batch = ActiveBatch(root)) {
        if (int rc = LoadBatchCopy(root, *batch))
            return rc;
        return read(batch->copy);
    }
    RegKey store;
    if (int rc = LoadStore(root, store))
        return rc;
    return read(store);
}

void BeginBatch(HKEY root)
{
    ++batches[root].depth;
}

int EndBatch(HKEY root)
{
    auto it = batches.find(root);
    if (it == batches.end() || --it->second.depth > 0)
        return 0;
    std::vector<std::function<int(RegKey&, bool&)>> changes = std::move(it->second.changes);
    batches.erase(it);
    if (changes.empty())
        return 0;
    int replayRc = 0;
    int rc = ChangeStore(root, [&](RegKey& store, bool& changed) {
        for (const auto& change : changes) {
            bool one = false;
            if (int r = change(store, one)) {
                if (replayRc == 0)
                    replayRc = r;
                continue;
            }
            changed = changed || one;
        }
        return 0;
    });
    return rc != 0 ? rc : replayRc;
}

int ChangeStore(HKEY root, const std::function<int(RegKey&, bool&)>& change)
{
    if (!RootName(root))
        return REG_ERROR_INVALID_HANDLE;
    if (Batch* batch = ActiveBatch(root))
        return ChangeInBatch(root, *batch, change);
    if (int rc = EnsureStoreFolder())
        return rc;
    std::string file = TRegistry::StoreFile(root);
    LockFile lock;
    if (int rc = lock.Open(file + ".lock", true))
        return rc;
    // The store file's own lock, taken by its path now (its save takes it anyway): the reading
    // and the save below work on what this one walk found.
    TFileLock fileLock(file);
    if (fileLock.Refused()) {
        const int err = errno;
        refusedCode = ErrnoCode(err, REG_ERROR_CANTWRITE);
        refusedText = fileLock.Error();
        return refusedCode;
    }
    RegKey store;
    if (int rc = ReadStoreFile(file, store))
        return rc;
    bool changed = false;
    if (int rc = change(store, changed))
        return rc;
    if (!changed)
        return 0;
    // Passwords (database, alarm mail, FTP) are stored here: the suite's group only.
    if (!WriteFileAtomic(file, Serialize(store), TFileAccess::Secret)) {
        const int err = errno;
        const int code = ErrnoCode(err, REG_ERROR_CANTWRITE);
        // Refused at the store file's own lock file, or at a link in its place: say which.
        std::string text;
        if (LastLockRefusal(err, text)) {
            refusedCode = code;
            refusedText = text;
        }
        return code;
    }
    ++storeWrites;
    return 0;
}

bool LastStoreRefusal(int code, std::string& text)
{
    if (code == 0 || code != refusedCode || refusedText.empty())
        return false;
    text = refusedText;
    return true;
}

bool StoreWritable()
{
    std::string folder = TRegistry::StoreFolder();
    if (faccessat(AT_FDCWD, folder.c_str(), F_OK, AT_EACCESS) != 0)
        return true; // created on first write; a failure then is reported by the write
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace regstore
