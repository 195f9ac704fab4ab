// Settings of the central-database service ("zarnsvc.ini"): per tracked directory the
// Firebird database it feeds and the login to it.
#pragma once

#include "ftconfigbase.h"

#include <array>
#include <string>

// The database administrator's default password, the default of every slot's Password: the
// environment variable ZIV_DB_ADMIN_PASSWORD when set and not empty, else the installation
// default "quillfern".
std::string DefaultAdminPassword();

class TZarnConfig : public TBaseFtConfig {
public:
    TZarnConfig();

    void AssignTo(TBaseFtConfig& Dest) const override;
    void Assign(const TBaseFtConfig& Source) override;
    void CopyFrom(const TBaseFtConfig& Source) override;
    void ReadIni(const TIniFile& Ini) override;
    void WriteIni(TIniFile& Ini) const override;

    // Per slot; a slot outside 0..63 is EFtConfigRangeError.
    const std::string& GetHost(int Slot) const;
    const std::string& GetDatabase(int Slot) const;
    const std::string& GetUserName(int Slot) const;
    const std::string& GetPassword(int Slot) const;
    bool GetAutoconvert(int Slot) const;
    bool GetSingleShopMode(int Slot) const;
    const std::string& GetExplicitShopName(int Slot) const;
    void SetHost(int Slot, const std::string& Text);
    void SetDatabase(int Slot, const std::string& Text);
    void SetUserName(int Slot, const std::string& Text);
    void SetPassword(int Slot, const std::string& Text);
    void SetAutoconvert(int Slot, bool Value);
    void SetSingleShopMode(int Slot, bool Value);
    void SetExplicitShopName(int Slot, const std::string& Text);

    // The slot's TrackDirectory, Database and Host are set and Host is exactly "localhost".
    bool IsLocal(int Slot) const;
    // The name a connection to the slot's database uses: Host + ":" + Database, the path
    // mapped when the database is on this machine (DbConnectionString).
    std::string GetConnectionString(int Slot) const;
    // The folder holding the slot's database file, in upper case: "d:\DEMO\zarn.fdb" gives
    // "DEMO"; a file at a drive root (or a bare file name) gives "".
    std::string GetChainName(int Slot) const;

private:
    struct TSlot {
        std::string Host;
        std::string Database;
        std::string Username;
        std::string Password;
        bool Autoconvert = false;
        bool SingleShopMode = false;
        std::string ExplicitShopName;
    };
    TSlot DefaultSlot() const;

    std::array<TSlot, FtConfigSlots> slots_;
};
