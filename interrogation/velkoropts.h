// The program options of "VELKOR.INI": target folder, second copy, shop code, file
// extension and automatic start. The box configuration shares the file (TZivConfig's INI
// form); the carried remainders have a file of their own.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* VelkorIniName = "VELKOR.INI";
inline constexpr const char* VelkorRemaindersName = "VELKOR_REMAINDERS.INI";

struct TVelkorOptions {
    bool Autostart = false;
    std::string FolderZiv = "C:\\TARNWELL";
    bool Ziv2ndCopy = false;
    std::string Ziv2ndCopyDir = "C:\\Depart";
    std::string ShopName = "001";
    bool FileExtAsShopId = false;
};

// Receives the error line ("Error reading data from INI-file: " + the error text).
using TVelkorOptionsError = std::function<void(const std::string& Line)>;

// Reads the six keys in order; the first error is reported and the keys after it keep the
// values Options had. FileName is a Linux path. A file that is there but cannot be read, or
// is no INI file (not empty, no section line), is reported ("... Cannot read <file>: <why>")
// and changes nothing: false. True otherwise (a missing or empty file gives the defaults).
bool LoadVelkorOptions(const std::string& FileName, TVelkorOptions& Options, const TVelkorOptionsError& OnError);
// Writes the six keys in order, each into the file as it stands then, under its lock; the
// first error is reported and the keys after it are not written. With Unchanged (the options
// as they were read), only the keys whose value differs from it are written: the others stay
// as the file holds them.
void SaveVelkorOptions(const std::string& FileName, const TVelkorOptions& Options, const TVelkorOptionsError& OnError,
                       const TVelkorOptions* Unchanged = nullptr);
