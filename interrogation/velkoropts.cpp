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
        Options.Autostart = ini.ReadBool(SecGeneral, "Autostart", false);
        Options.FolderZiv = ini.ReadString(SecFile, "FolderZiv", "C:\\TARNWELL");
        Options.Ziv2ndCopy = ini.ReadBool(SecFile, "Ziv2ndCopy", false);
        Options.Ziv2ndCopyDir = ini.ReadString(SecFile, "Ziv2ndCopyDir", "C:\\Depart");
        Options.ShopName = ini.ReadString(SecFile, "ShopName", "001");
        Options.FileExtAsShopId = ini.ReadBool(SecFile, "FileExtAsShopId", false);
        return true;
    } catch (const std::exception& e) {
        if (OnError)
            OnError(std::string(SZivIniReadError) + e.what());
        return false;
    }
}

void SaveVelkorOptions(const std::string& FileName, const TVelkorOptions& Options, const TVelkorOptionsError& OnError)
{
    try {
        TIniFile ini(FileName);
        ini.WriteBool(SecGeneral, "Autostart", Options.Autostart);
        ini.WriteString(SecFile, "FolderZiv", Options.FolderZiv);
        ini.WriteBool(SecFile, "Ziv2ndCopy", Options.Ziv2ndCopy);
        ini.WriteString(SecFile, "Ziv2ndCopyDir", Options.Ziv2ndCopyDir);
        ini.WriteString(SecFile, "ShopName", Options.ShopName);
        ini.WriteBool(SecFile, "FileExtAsShopId", Options.FileExtAsShopId);
    } catch (const std::exception& e) {
        if (OnError)
            OnError(std::string(SZivIniWriteError) + e.what());
    }
}
