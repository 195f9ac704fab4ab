// Settings of the cash-register collection service ("tovisvc.ini"): the general options of
// both services plus the one database it feeds, in [General].
#pragma once

#include "ftconfigbase.h"

#include <string>

class TQvsConfig : public TBaseFtConfig {
public:
    void AssignTo(TBaseFtConfig& Dest) const override;
    void Assign(const TBaseFtConfig& Source) override;
    void CopyFrom(const TBaseFtConfig& Source) override;
    void ReadIni(const TIniFile& Ini) override;
    void WriteIni(TIniFile& Ini) const override;

    const std::string& GetDatabase() const { return database_; }
    const std::string& GetUserName() const { return username_; }
    const std::string& GetPassword() const { return password_; }
    const std::string& GetShopName() const { return shopName_; }
    void SetDatabase(const std::string& Text) { database_ = Text; }
    void SetUserName(const std::string& Text) { username_ = Text; }
    void SetPassword(const std::string& Text) { password_ = Text; }
    void SetShopName(const std::string& Text) { shopName_ = Text; }

private:
    std::string database_;
    std::string username_;
    std::string password_;
    std::string shopName_;
};
