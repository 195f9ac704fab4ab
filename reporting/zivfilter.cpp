/*
 * Reads the import filters kept as registry subkeys into a list that owns them. LoadFromRegistry
 * clears the list, opens the filters key, takes its subkey names and closes it. For each name it
 * then appends a default record, which LoadFilter fills from that subkey through the same registry
 * object. Values that cannot be read keep the record's defaults, and errors go through
 * ReportError: to OnError when it is assigned, otherwise to the log at level 3.
 */
#include "zivfilter.h"

#include "debuglog.h"
#include "syserror.h"
#include "zivcfg.h" // registry message texts

#include <exception>

namespace {

// Only the first "%s" is replaced, and a format without one comes back unchanged; for example
// "Cannot open %s" with Key "Filters\A" gives "Cannot open Filters\A".
std::string FormatKeyMessage(const char* Format, const std::string& Key)
{
    std::string out = Format;
    auto at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, Key);
    return out;
}

} // namespace

TZivFilter* TZivFilterList::AddDefault()
{
    // Each record has its own heap block, so the returned pointer stays valid when later pushes
    // grow the vector, until Clear or destruction.
    Items_.push_back(std::make_unique<TZivFilter>());
    return Items_.back().get();
}

void TZivFilterList::Clear()
{
    Items_.clear();
}

void TZivFilterList::ReportError(const std::string& Message) const
{
    if (OnError)
        OnError(Message);
    else
        WriteLog(3, Message);
}

void TZivFilterList::LoadFromRegistry(bool AddDefaultWhenEmpty)
{
    Clear();
    std::vector<std::string> names;
    {
        // The key a first reading creates and its grant: one write.
        TRegistryBatch batch(HKEY_LOCAL_MACHINE);
        TSafeRegistry reg;
        try {
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            // The filters key is closed before the loop because LoadFilter opens each subkey by
            // its full path on the same object; if the key cannot be opened, names stays empty.
            if (reg.OpenKeyGranted(ZivFiltersKey, true)) {
                reg.GetKeyNames(names);
                reg.CloseKey();
            }
            for (const std::string& name : names) {
                // The record is appended before its subkey is read, so a subkey that fails to open
                // still yields one record with the defaults.
                TZivFilter* record = AddDefault();
                LoadFilter(*record, reg, std::string(ZivFiltersKey) + "\\" + name);
            }
        } catch (const std::exception& e) {
            // An exception ends the loop: records already appended stay, and the names after it
            // are not read.
            ReportError(std::string(SZivRegReadError) + e.what());
        }
        // The commit also runs after a failed read.
        if (int rc = batch.Commit())
            ReportError(std::string(SZivRegWriteError) + RegistryErrorText(rc));
    }
    if (Items_.empty() && AddDefaultWhenEmpty)
        AddDefault();
}

void TZivFilterList::LoadFilter(TZivFilter& Record, TSafeRegistry& Registry, const std::string& KeyPath)
{
    if (!Registry.OpenKey(KeyPath, false)) {
        ReportError(FormatKeyMessage(SZivRegOpenError, KeyPath));
        return;
    }
    // The fields are assigned in order, so when one read throws, the fields before it keep what
    // was read and the rest keep their defaults.
    try {
        Record.Description = Registry.ReadStringDef("Description", SZivFilterDescription)
                                 .substr(0, ZivFilterDescriptionMax);
        Record.DefExt = Registry.ReadStringDef("Defext", "ZIV").substr(0, ZivFilterDefExtMax);
        Record.SkipFirstLines = Registry.ReadIntegerDef("SkipFirstLines", 2);
        Record.SkipWrong = Registry.ReadBoolDef("SkipWrong", true);
        Record.ColsNum = Registry.ReadIntegerDef("ColsNum", 4);
        ParseColsEnabled(Registry.ReadStringDef("ColsEnabled", "YYYYNNNN"), Record.ColsEnabled);
        ParseColsType(Registry.ReadStringDef("ColsType", "DDDDDDDD"), Record.ColsType);
    } catch (const std::exception& e) {
        ReportError(std::string(SZivRegReadError) + e.what());
    }
    Registry.CloseKey();
}

void TZivFilterList::ParseColsEnabled(const std::string& Text, std::array<bool, ZivFilterColumns>& Flags)
{
    // Only the length decides the fallback: "YNY" gives
    // true,true,true,true,false,false,false,false, and "yYYYYYYY" gives false for the first column
    // only.
    const std::string letters = Text.size() == ZivFilterColumns ? Text : std::string("YYYYNNNN");
    for (int i = 0; i < ZivFilterColumns; ++i)
        Flags[i] = letters[i] == 'Y';
}

void TZivFilterList::ParseColsType(const std::string& Text, std::array<std::int32_t, ZivFilterColumns>& Types)
{
    // For example "CCDDDDDD" gives 2,2,1,1,1,1,1,1, and a lowercase "c" counts as 1.
    const std::string letters = Text.size() == ZivFilterColumns ? Text : std::string("DDDDDDDD");
    for (int i = 0; i < ZivFilterColumns; ++i)
        Types[i] = letters[i] == 'C' ? 2 : 1;
}
