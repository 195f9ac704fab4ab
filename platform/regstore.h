// The registry's file store: the tree of keys and typed values of one root key, read from and
// written to its file under the store's locks. Used by TRegistry only.
#pragma once

#include "registry.h"
#include "strutil.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regstore {

struct RegValue {
    std::string name;
    TRegDataType type = TRegDataType::rdUnknown;
    std::string data;
};

struct RegKey {
    std::string name;
    std::vector<RegValue> values;
    std::map<std::string, std::unique_ptr<RegKey>> subkeys; // by upper-case name
    std::optional<std::string> security;                     // self-relative descriptor

    RegKey* Sub(std::string_view name) const
    {
        auto it = subkeys.find(UpperCase(name));
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    RegKey* AddSub(const std::string& sub)
    {
        if (RegKey* k = Sub(sub))
            return k;
        auto key = std::make_unique<RegKey>();
        key->name = sub;
        RegKey* raw = key.get();
        subkeys.emplace(UpperCase(sub), std::move(key));
        return raw;
    }
    RegValue* Value(std::string_view valueName)
    {
        for (RegValue& v : values)
            if (SameText(v.name, valueName))
                return &v;
        return nullptr;
    }
};

// Splits a key path (without leading '\') into names; a final '\' is allowed, an empty name
// inside the path is not.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& names);
// The key at names below root, or nullptr.
RegKey* FindKey(RegKey& root, const std::vector<std::string>& names);
// "HKEY_LOCAL_MACHINE" and so on; nullptr for an unknown root.
const char* RootName(HKEY root);

// Reads the store of a root key under the shared lock; a missing store is empty. Returns 0 or
// a Windows code (1009 for a damaged store).
int LoadStore(HKEY root, RegKey& store);
// Runs read() on the store of a root key, read under the shared lock; inside a batch of this
// thread, on the batch's copy, which holds the batch's pending changes. Returns the code of
// the reading, else that of read().
int ReadStore(HKEY root, const std::function<int(RegKey&)>& read);
// Applies a change under the exclusive lock, re-reading the store first so that changes of
// other processes are kept. The file is rewritten only when change() returns 0 and says it
// changed something. A damaged store is never overwritten.
// Inside a batch of this thread the change is applied to the batch's copy at once (its result
// is the caller's) and kept; the batch replays its kept changes when it ends. A change must
// therefore hold its data by value.
int ChangeStore(HKEY root, const std::function<int(RegKey&, bool&)>& change);

// A batch gathers the changes of this thread to one root key's store and writes them at its
// end in one rewrite: under the exclusive lock the store is read again, every kept change is
// applied to it in order and the file is written once, only when something changed. So the
// keys and values other processes wrote in the meantime are kept, and a batch whose changes
// change nothing writes nothing. Batches of one root nest; the outermost one writes.
void BeginBatch(HKEY root);
// Ends the batch begun last for root. The outermost end returns the code of the write, or the
// first change that could no longer be applied (its key deleted by another process); the
// other changes are written all the same. Inner ends return 0.
int EndBatch(HKEY root);
// When this thread's last change of a store failed with code at one of the store's lock files
// (a link or anything but a lock file in its place, or one this account cannot write), or at a
// link of another account in place of the store file: the text of that refusal, naming it,
// and true.
bool LastStoreRefusal(int code, std::string& text);
// Whether this process may change the store (opening a key for writing needs it).
bool StoreWritable();
// How many times this process has rewritten a store file (for benchmarks and tests of how
// often the store is written).
std::uint64_t StoreWriteCount();

} // namespace regstore
