// WINPARF import file: one ';'-separated line per quarter-hour record of the table copy with
// the four channel values, merged into "<shop code>_export.csv" with LF line ends.
#pragma once

#include "export_common.h"
#include "zivbuffers.h"

#include <cstdint>
#include <string>

class TZivConfig;

// The settings the writer takes, with their defaults.
struct TWinParfSettings {
    std::string Memn = "0001";                    // OutputWINPARFMemn
    std::string Folder = "c:\\Tarnwell\\Footfall"; // OutputWINPARFDir
};

// The WINPARF writer's carried remainders of channels 1 to 4; zero when the program starts,
// kept for its whole run, never saved.
TChannelCarries& WinParfCarries();

// The shop code: the first 4 characters of Memn, a shorter text preceded by '0' up to 4.
std::string WinParfShopCode(const std::string& Memn);
// "%s;%4.4d/%2.2d/%2.2d;%2.2d:%2.2d" of the shop code and the record's date and time, ";"
// and each of the four values, then twelve times ";0".
std::string FormatWinParfLine(const std::string& ShopCode, const TVm4CountRecord& Record,
                              const std::array<std::int32_t, ExportChannels>& Values);

// Writes the records of the table copy into "<shop code>_export.csv" in Settings.Folder.
// A channel whose column is imported gives its count divided with carry (Mode bits 12 to
// 15), any other channel 0 with its carry set back to 0. Records with an invalid date or
// one after today are skipped without a message. Result ExportDone, or ExportFileError
// after an error reading or writing the file (nothing else is written or logged; the
// target and the carries stay as they were). A shop code that would lead the file out of
// its folder is such an error.
int ExportWinParf(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
                  const TWinParfSettings& Settings);
