/*
 * Extends the registry wrapper in two ways. A key open also grants Everyone full access. The typed
 * readers first check the stored value's type and size through GetDataInfo, and return the
 * caller's default when the value is missing, does not fit, or a standard exception is raised
 * along the way.
 */
#include "regsafe.h"

#include "security.h"

#include <exception>

bool TSafeRegistry::OpenKeyGranted(const std::string& key, bool canCreate)
{
    bool opened = OpenKey(key, canCreate);
    if (opened) {
        try {
            // Only std::exception and its subclasses are caught here; anything else leaves the
            // call.
            AddKeyAccess(*this, EveryoneSid(), KEY_ALL_ACCESS);
        } catch (const std::exception&) {
            // A key we may not re-grant is still usable as opened.
        }
    }
    return opened;
}

namespace {

// Reads through reader when the value exists with an accepted type (and size), else def.
template <class T, class Accept, class Reader>
T ReadDef(TRegistry& reg, const std::string& name, T def, Accept accept, Reader reader)
{
    try {
        TRegDataInfo info;
        // Checking type and size first keeps, for example, a string stored under an integer's name
        // from reaching ReadInteger; that case yields def instead.
        if (!reg.GetDataInfo(name, info) || !accept(info))
            return def;
        return reader();
    } catch (const std::exception&) {
        return def;
    }
}

bool IsDword(const TRegDataInfo& info)
{
    return info.RegData == TRegDataType::rdInteger && info.DataSize == 4;
}

bool IsDouble(const TRegDataInfo& info)
{
    // Float and time values are both read from 8-byte binary data.
    return info.RegData == TRegDataType::rdBinary && info.DataSize == 8;
}

bool IsText(const TRegDataInfo& info)
{
    return info.RegData == TRegDataType::rdString || info.RegData == TRegDataType::rdExpandString;
}

} // namespace

bool TSafeRegistry::ReadBoolDef(const std::string& name, bool def)
{
    return ReadDef(*this, name, def, IsDword, [&] { return ReadBool(name); });
}

int TSafeRegistry::ReadIntegerDef(const std::string& name, int def)
{
    return ReadDef(*this, name, def, IsDword, [&] { return ReadInteger(name); });
}

double TSafeRegistry::ReadFloatDef(const std::string& name, double def)
{
    return ReadDef(*this, name, def, IsDouble, [&] { return ReadFloat(name); });
}

TDateTime TSafeRegistry::ReadTimeDef(const std::string& name, TDateTime def)
{
    return ReadDef(*this, name, def, IsDouble, [&] { return ReadTime(name); });
}

std::string TSafeRegistry::ReadStringDef(const std::string& name, const std::string& def)
{
    return ReadDef(*this, name, def, IsText, [&] { return ReadString(name); });
}
