// CEGID PGI import files: the CEGID line without the time separator, for doors of kind 'D'
// only, with the shop field behind it or, in the retail variants, a code field (and the
// shop field) in front; the retail variant with both flags writes one file per export day.
#pragma once

#include "export_common.h"
#include "zivbuffers.h"

#include <cstdint>
#include <string>

class TZivConfig;

// The settings the writer takes, with their defaults.
struct TCegidPgiSettings {
    bool RetailMode = false;           // OutputCEGIDPGIRetailMode
    bool RetailZuvori = false;         // OutputCEGIDPGIRetailZuvori
    std::string ShopId = "00001";      // OutputCEGIDPGIShopId
    std::string Code = "GCEC1";        // OutputCEGIDPGICode
    std::string Folder = "c:\\Comptage\\CEGID"; // OutputCEGIDPGIDir
};

// The CEGID PGI writer's carried remainders of channels 1 to 4 (see CegidCarries).
TChannelCarries& CegidPgiCarries();

// The code field: the first 6 characters of Code, a shorter code followed by '0' up to 6.
std::string CegidPgiCodeField(const std::string& Code);
// The shop field: the last 4 characters of ShopId, a shorter text preceded by '0' up to 4.
std::string CegidPgiShopField(const std::string& ShopId);
// "COMPTAGE.TXT", or with both retail flags "DTCPT" + Today as "ddmmyyyy" + ".txt".
std::string CegidPgiFileName(bool RetailMode, bool RetailZuvori, TDateTime Today);
// One line: [code [shop]] door "%5.5d", "%2.2d%2.2d%4.4d" day, month, year, "%2.2d%2.2d"
// hour, minute, entries and exits "%5.5d", [shop]: 31 characters, 37 with RetailMode.
std::string FormatCegidPgiLine(const TCegidPgiSettings& Settings, int Door, const TVm4CountRecord& Record,
                               std::int64_t Entries, std::int64_t Exits);

// Writes the records of the table copy into the CEGID PGI file in Settings.Folder, like
// ExportCegid (same divisors, carries of its own, the same "COMPTAGE.ERR" lines and
// results), for the enabled doors of kind 'D'.
int ExportCegidPgi(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                   const TCegidPgiSettings& Settings);
