/*
 * Reads and writes the program options through TIniFile, in the General and FileOptions sections.
 * Load overwrites the fields of Options one key at a time, and an exception from any step ends it.
 * Save can compare against a copy of the options as loaded, so that keys left alone by this run do
 * not overwrite what another writer has put in the file since. Both pass failures to the caller's
 * callback, prefixed with the suite's read or write message.
 */
#include "velkoropts.h"

#include "inifile.h"
#include "zivcfg.h"

#include <exception>

namespace {
constexpr const char* SecGeneral = "General";
constexpr const char* SecFile = "FileOptions";
} // namespace

bool LoadVelkorOptions(const std::string& FileName, TVelkorOptions& Options, const TVelkorOptionsError& OnError)
{
    try {
        TIniFile ini(FileName);
        // Settings that cannot be read, or are no INI file, leave every option as it was.
        ini.CheckSettingsFile();
        // Each default here matches the struct's initialiser, so missing keys read the same as a
        // fresh TVelkorOptions.
        Options.Autostart = ini.ReadBool(SecGeneral, "Autostart", false);
        Options.FolderZiv = ini.ReadString(SecFile, "FolderZiv", "C:\\TARNWELL");
        Options.Ziv2ndCopy = ini.ReadBool(SecFile, "Ziv2ndCopy", false);
        Options.Ziv2ndCopyDir = ini.ReadString(SecFile, "Ziv2ndCopyDir", "C:\\Depart");
        Options.ShopName = ini.ReadString(SecFile, "ShopName", "001");
        Options.FileExtAsShopId = ini.ReadBool(SecFile, "FileExtAsShopId", false);
        return true;
    } catch (const std::exception& e) {
        // Without a callback, the false return is the only sign of the failure.
        if (OnError)
            OnError(std::string(SZivIniReadError) + e.what());
        return false;
    }
}

void SaveVelkorOptions(const std::string& FileName, const TVelkorOptions& Options, const TVelkorOptionsError& OnError,
                       const TVelkorOptions* Unchanged)
{
    // An option whose value is the one read (Unchanged) is not this run's change: it stays as
    // the file holds it now.
    auto changed = [&](auto TVelkorOptions::*Field) { return !Unchanged || Options.*Field != Unchanged->*Field; };
    try {
        TIniFile ini(FileName);
        // Say ShopName was "002" against a read "001" and Autostart was equal to the value read:
        // only ShopName is written. Without Unchanged, all six keys are written.
        if (changed(&TVelkorOptions::Autostart))
            ini.WriteBool(SecGeneral, "Autostart", Options.Autostart);
        if (changed(&TVelkorOptions::FolderZiv))
            ini.WriteString(SecFile, "FolderZiv", Options.FolderZiv);
        if (changed(&TVelkorOptions::Ziv2ndCopy))
            ini.WriteBool(SecFile, "Ziv2ndCopy", Options.Ziv2ndCopy);
        if (changed(&TVelkorOptions::Ziv2ndCopyDir))
            ini.WriteString(SecFile, "Ziv2ndCopyDir", Options.Ziv2ndCopyDir);
        if (changed(&TVelkorOptions::ShopName))
            ini.WriteString(SecFile, "ShopName", Options.ShopName);
        if (changed(&TVelkorOptions::FileExtAsShopId))
            ini.WriteBool(SecFile, "FileExtAsShopId", Options.FileExtAsShopId);
    } catch (const std::exception& e) {
        // Save returns nothing, so this callback is the only way the caller learns of a failed
        // write.
        if (OnError)
            OnError(std::string(SZivIniWriteError) + e.what());
    }
}
