#include "lsil.h"

#include "Comserv.h"
#include "clock.h"
#include "export_run.h"
#include "keyed_file.h"
#include "writer_support.h"
#include "zivcfg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

TChannelCarries& LsilCarries()
{
    static TChannelCarries carries{};
    return carries;
}

std::string LsilFileName(const std::string& Cc, const std::string& Code, TDateTime Today)
{
    std::string code = Code.substr(0, 10);
    code.resize(10, '0');
    const DateParts d = DecodeDate(Today);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%2.2s%10.10s.0000000000000000.%4.4d%2.2d%2.2d.traffic.csv", Cc.c_str(),
                  code.c_str(), d.Year, d.Month, d.Day);
    return buf;
}

namespace {

bool SameHalfHour(const TVm4CountRecord& a, const TVm4CountRecord& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute / 30 == b.Minute / 30;
}

std::int32_t HalfHourStart(std::int32_t Minute)
{
    return Minute / 30 * 30;
}

// Counts come from a device: an absurd pair must not wrap around.
std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b)
{
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

} // namespace

void MergeHalfHours(const TVm4DownloadBuffer& Copy, TVm4DownloadBuffer& Merged)
{
    const int count = CopyRecordCount(Copy);
    Merged.Count = 0;
    bool merging = false;
    TVm4CountRecord current{};
    for (int i = 0; i < count; ++i) {
        const TVm4CountRecord& r = Copy.Records[i];
        if (!IsValidRecordTime(r))
            continue;
        if (merging && SameHalfHour(current, r)) {
            for (int k = 0; k < ExportChannels; ++k)
                current.Counts[k] = SaturatingAdd(current.Counts[k], r.Counts[k]);
            continue;
        }
        if (merging)
            Merged.Records[Merged.Count++] = current;
        current = r;
        current.Minute = HalfHourStart(r.Minute);
        merging = true;
    }
    // At most one merged record per record, so the merged copy cannot overflow.
    if (merging)
        Merged.Records[Merged.Count++] = current;
}

std::string FormatLsilLine(const TVm4CountRecord& HalfHour, const TZivConfig& Config, const TDoorSums& Sums)
{
    // The end of the half hour, which for 23:30 is midnight of the next day.
    std::int64_t minutes = std::int64_t{HalfHour.Hour} * 60 + HalfHour.Minute + 30;
    std::int64_t days = minutes / 1440;
    minutes %= 1440;
    if (minutes < 0) {
        minutes += 1440;
        --days;
    }
    const DateParts d =
        DecodeDate(EncodeDate(HalfHour.Year, HalfHour.Month, HalfHour.Day) + static_cast<double>(days));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:00", d.Year, d.Month, d.Day,
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    std::string line = buf;
    for (int n = 1; n <= LsilDoors; ++n) {
        line += ',';
        if (Config.Door(n).Enabled)
            line += std::to_string(Sums.Entries[n - 1] + Sums.Exits[n - 1]);
    }
    return line;
}

int ExportLsil(const TVm4DownloadBuffer& Copy, const TZivConfig& Config, std::uint32_t Mode,
               const TLsilSettings& Settings)
{
    const std::string name = LsilFileName(Settings.Cc, Settings.Code, Date());
    const std::string target = JoinPath(Settings.Dir, name);
    const TChannelDivisors divisors = ChannelDivisorsFromMode(Mode);
    TExportRunScope scope;
    const int result = RunFileStep(
        [&] {
            // Cc and code come from the settings: the name they make must stay in the folder.
            if (!TZivConfig::IsSafeShopCode(name))
                throw EZivConfigError("Cc or code not allowed in a file name: \"" + name + "\"");
            // 23 KB: kept off the stack.
            auto merged = std::make_unique<TVm4DownloadBuffer>();
            MergeHalfHours(Copy, *merged);

            TLsilFile& file = OpenRunKeyedFile<TLsilFile>(scope.Run(), target, "LSIL", nullptr);
            if (file.HeaderCount() == 0)
                file.AddHeader(LsilHeaderLine);
            TDoorSums sums;
            for (int i = 0; i < merged->Count; ++i) {
                const TVm4CountRecord& r = merged->Records[i];
                ReduceRecordToDoors(r, Config, divisors, LsilCarries(), sums);
                file.AddOrReplace(FormatLsilLine(r, Config, sums));
            }
        },
        nullptr);
    return scope.Finish(result);
}
