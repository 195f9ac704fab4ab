/*
 * Adds Database, Username, Password and ShopName, stored in the "General" section, to the base
 * configuration. Assign and AssignTo refuse a configuration of another class. CopyFrom, ReadIni
 * and WriteIni each run the base step first and then handle the four extra fields.
 */
#include "tovisvcconfig.h"

#include "inifile.h"

namespace {
constexpr const char* SecGeneral = "General";
}

void TQvsConfig::AssignTo(TBaseFtConfig& Dest) const
{
    // After the check, Dest.CopyFrom resolves to this class's CopyFrom, so the extra fields are
    // copied too.
    if (!dynamic_cast<TQvsConfig*>(&Dest))
        throw EFtConfigConvertError();
    Dest.CopyFrom(*this);
}

void TQvsConfig::Assign(const TBaseFtConfig& Source)
{
    if (!dynamic_cast<const TQvsConfig*>(&Source))
        throw EFtConfigConvertError();
    CopyFrom(Source);
}

void TQvsConfig::CopyFrom(const TBaseFtConfig& Source)
{
    TBaseFtConfig::CopyFrom(Source);
    // A plain base source passes only the base settings; the four fields keep their values.
    if (const auto* qvs = dynamic_cast<const TQvsConfig*>(&Source)) {
        database_ = qvs->database_;
        username_ = qvs->username_;
        password_ = qvs->password_;
        shopName_ = qvs->shopName_;
    }
}

void TQvsConfig::ReadIni(const TIniFile& Ini)
{
    TBaseFtConfig::ReadIni(Ini);
    database_ = Ini.ReadString(SecGeneral, "Database", "");
    username_ = Ini.ReadString(SecGeneral, "Username", "");
    password_ = Ini.ReadString(SecGeneral, "Password", "");
    shopName_ = Ini.ReadString(SecGeneral, "ShopName", "");
}

void TQvsConfig::WriteIni(TIniFile& Ini) const
{
    // All four texts are checked before the update opens, so a line break in any of them refuses
    // the write with the file unchanged.
    for (const std::string* text : {&database_, &username_, &password_, &shopName_})
        CheckIniText(Ini, *text);
    TIniUpdate update(Ini);
    // The base WriteIni opens its own update inside this one, and the file is written when this
    // outer update's Done runs.
    TBaseFtConfig::WriteIni(Ini);
    Ini.WriteString(SecGeneral, "Database", database_);
    Ini.WriteString(SecGeneral, "Username", username_);
    Ini.WriteString(SecGeneral, "Password", password_);
    Ini.WriteString(SecGeneral, "ShopName", shopName_);
    update.Done();
}
