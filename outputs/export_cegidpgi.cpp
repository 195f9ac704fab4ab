/*
 * Builds the CEGID PGI line, file name and fixed-width fields, and hands them with this writer's
 * own carries to RunCegidExport. FormatCegidPgiLine places the code and shop fields around the
 * numeric block according to the two retail flags. ExportCegidPgi fixes the target path once per
 * call and supplies a keyed file factory, a filter for doors of kind 'D' and the line formatter.
 */
#include "export_cegidpgi.h"

#include "Comserv.h"
#include "clock.h"
#include "export_cegid.h"
#include "keyed_file.h"
#include "zivcfg.h"

#include <cstdio>

TChannelCarries& CegidPgiCarries()
{
    // A function-local static, so there is one zero-initialised carry array for the whole run of
    // the program, separate from the CEGID writer's.
    static TChannelCarries carries{};
    return carries;
}

std::string CegidPgiCodeField(const std::string& Code)
{
    // Always six characters: the fields behind it are read by position.
    std::string field = Code.substr(0, 6);
    // Shorter codes are padded, so "GCEC1" gives "GCEC10". A longer code was already cut to 6, so
    // the pad count never goes negative.
    field.append(6 - field.size(), '0');
    return field;
}

std::string CegidPgiShopField(const std::string& ShopId)
{
    // For example, ShopId "00001" gives "0001", and "12" gives "0012".
    if (ShopId.size() >= 4)
        return ShopId.substr(ShopId.size() - 4);
    return std::string(4 - ShopId.size(), '0') + ShopId;
}

std::string CegidPgiFileName(bool RetailMode, bool RetailZuvori, TDateTime Today)
{
    if (!(RetailMode && RetailZuvori))
        return CegidFileName;
    const DateParts d = DecodeDate(Today);
    char buf[32];
    std::snprintf(buf, sizeof buf, "DTCPT%2.2d%2.2d%4.4d.txt", d.Day, d.Month, d.Year);
    return buf;
}

std::string FormatCegidPgiLine(const TCegidPgiSettings& Settings, int Door, const TVm4CountRecord& Record,
                               std::int64_t Entries, std::int64_t Exits)
{
    const std::string shop = CegidPgiShopField(Settings.ShopId);
    std::string line;
    if (Settings.RetailMode) {
        line = CegidPgiCodeField(Settings.Code);
        if (Settings.RetailZuvori)
            line += shop;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "%5.5d%2.2d%2.2d%4.4d%2.2d%2.2d%5.5lld%5.5lld", Door, Record.Day, Record.Month,
                  Record.Year, Record.Hour, Record.Minute, static_cast<long long>(Entries),
                  static_cast<long long>(Exits));
    line += buf;
    // Neither flag puts the shop after the counts. RetailMode alone gives code, counts, then shop.
    // Both flags put the shop between the code and the counts instead.
    if (!(Settings.RetailMode && Settings.RetailZuvori))
        line += shop;
    return line;
}

int ExportCegidPgi(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                   const TCegidPgiSettings& Settings)
{
    // The name is taken from today's date once, so every line of this call goes to one file even
    // if midnight passes during the run.
    const std::string target =
        JoinPath(Settings.Folder, CegidPgiFileName(Settings.RetailMode, Settings.RetailZuvori, Date()));
    return RunCegidExport(
        Copy, Config, Mode, Settings.Folder, CegidPgiCarries(),
        [&](TExportRun& Run, const TRunFailureReport& Report) -> TKeyedFile& {
            return Run.Keyed<TCegidPgiFile>(
                target, "CEGID PGI",
                [&] { return std::make_unique<TCegidPgiFile>(target, Settings.RetailMode, Settings.RetailZuvori); },
                Report);
        },
        [](const TZivDoor& d) { return d.Kind == 'D'; },
        [&](int Door, const TVm4CountRecord& Record, std::int64_t Entries, std::int64_t Exits) {
            return FormatCegidPgiLine(Settings, Door, Record, Entries, Exits);
        });
}
