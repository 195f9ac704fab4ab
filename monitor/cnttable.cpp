#include "cnttable.h"

#include "Comserv.h"
#include "clock.h"
#include "debuglog.h"
#include "inifile.h"
#include "syserror.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <stdexcept>

namespace {

constexpr std::int64_t kMsPerMinute = 60000;
// Most devices a device file can hold: one per port the suite can name.
constexpr int kMaxDevices = kMaxSerialPort;

std::string DeviceSection(int i)
{
    return "Device" + std::to_string(i);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TChannelTable

TChannelTable::TChannelTable(const TCountingChannel& channel) : Channel(channel)
{
    Reset();
}

void TChannelTable::Reset()
{
    LastCount = 0;
    LastTime = -1;
    Minutes.fill(0);
    Day = -1;
}

void TChannelTable::StartDay(std::int64_t day)
{
    if (day <= Day)
        return;
    Minutes.fill(0);
    Day = day;
}

void TChannelTable::AddCount(std::int32_t count, TDateTime time)
{
    // Times are compared in whole milliseconds, so that a date and a minute come out the
    // same wherever the time is looked at.
    std::int64_t day, ms;
    SplitDateTime(time, day, ms);
    StartDay(day);

    if (LastTime == -1) {
        Channel.Count = count;
        Channel.LastChange = time;
        LastCount = count;
        LastTime = time;
        return;
    }

    std::int64_t lastDay, lastMs;
    SplitDateTime(LastTime, lastDay, lastMs);
    const std::int64_t dtMs = (day - lastDay) * MSecsPerDay + (ms - lastMs);

    // A count that went down (device reset) adds nothing and becomes the new base.
    std::int64_t delta = 0;
    if (count >= LastCount && dtMs > 0)
        delta = std::int64_t(count) - LastCount;

    if (dtMs > 0 && delta * 1000 > std::int64_t(MaxRate) * dtMs) {
        delta = 0;
        WriteLog(3, "cnt rate exceeded: channel " + std::to_string(Channel.Index));
    }

    // Growth seen across midnight, or a record older than the day the totals hold, is
    // added nowhere.
    if (day == lastDay && day == Day) {
        if (dtMs > kMsPerMinute)
            Spread(static_cast<std::int32_t>(delta), LastTime, time);
        else if (dtMs >= 0)
            Minutes[static_cast<std::size_t>(MinuteOf(time))] += static_cast<std::int32_t>(delta);
    }

    Channel.Count = count;
    Channel.LastChange = time;
    LastCount = count;
    LastTime = time;
}

std::int64_t TChannelTable::DayTotal() const
{
    return std::accumulate(Minutes.begin(), Minutes.end(), std::int64_t(0));
}

int TChannelTable::MinuteOf(TDateTime t)
{
    std::int64_t day, ms;
    SplitDateTime(t, day, ms);
    return static_cast<int>(std::min<std::int64_t>((ms + 1000) / kMsPerMinute, MinsPerDay - 1));
}

void TChannelTable::Spread(std::int32_t n, TDateTime t0, TDateTime t1)
{
    if (n <= 0)
        return;
    std::int64_t day0, ms0, day1, ms1;
    SplitDateTime(t0, day0, ms0);
    SplitDateTime(t1, day1, ms1);
    const double m0 = double(ms0) / kMsPerMinute;
    const double m1 = double(ms1) / kMsPerMinute;
    const int i0 = static_cast<int>(ms0 / kMsPerMinute);
    const int i1 = static_cast<int>(ms1 / kMsPerMinute);
    if (i1 <= i0) {
        Minutes[static_cast<std::size_t>(i1)] += n;
        return;
    }

    // Shares of the first and the last minute, by the part of each inside the span.
    std::int64_t a = std::llround(std::nearbyint(n * (std::ceil(m0) - m0) / (m1 - m0)));
    std::int64_t b = std::llround(std::nearbyint(n * (m1 - std::floor(m1)) / (m1 - m0)));
    // Rounding both shares up could hand out more than n.
    a = std::clamp<std::int64_t>(a, 0, n);
    b = std::clamp<std::int64_t>(b, 0, n - a);
    std::int64_t rest = n - a - b;

    const int between = i1 - i0 - 1;
    if (between <= 0) {
        // Adjacent minutes: what rounding left over goes with the newest record.
        b += rest;
        rest = 0;
    }
    Minutes[static_cast<std::size_t>(i0)] += static_cast<std::int32_t>(a);
    Minutes[static_cast<std::size_t>(i1)] += static_cast<std::int32_t>(b);
    if (rest > 0) {
        // One by one in turn, earliest first: each minute between gets rest div k, the first
        // rest mod k one more.
        const std::int64_t each = rest / between;
        const std::int64_t extra = rest % between;
        for (int k = 0; k < between; ++k)
            Minutes[static_cast<std::size_t>(i0 + 1 + k)] += static_cast<std::int32_t>(each + (k < extra ? 1 : 0));
    }
}

// ---------------------------------------------------------------------------------------------
// TCountingTable

TCountingTable::TCountingTable() : Folder(ProgramFolder() + "/")
{
    ResetDay();
}

TCountingTable::~TCountingTable()
{
    Clear();
}

void TCountingTable::LoadDevices(const std::string& fileName)
{
    Clear();
    try {
        TIniFile ini(fileName);
        const int numDevices = ini.ReadInteger("CountingDevices", "NumDevices", 0);
        // Each device sits on a port of its own and the suite names at most kMaxSerialPort
        // ports, so a larger (or negative) count comes from a damaged file; building that
        // many sources would hang the program.
        if (numDevices < 0 || numDevices > kMaxDevices) {
            SetLastError(winerr::InvalidData);
            throw std::range_error("Wrong number of devices " + std::to_string(numDevices));
        }
        for (int i = 0; i < numDevices; ++i) {
            // The kind is read for the record; a ZIV source is made whatever it says.
            (void)TCountingSource::ReadSourceType(fileName, DeviceSection(i));
            std::unique_ptr<TZivSource> source = MakeSource ? MakeSource() : std::make_unique<TZivSource>();
            source->Folder = Folder;
            source->LogTransactions = LogTransactions;
            Sources.push_back(std::move(source));
        }
    } catch (const std::exception& e) {
        WriteLog(3, "Error reading data from " + fileName + " : " + e.what() + " (" + SysErrorText(GetLastError()) + ")");
    }

    for (std::size_t i = 0; i < Sources.size(); ++i)
        Sources[i]->LoadSettingsFromFile(fileName, DeviceSection(static_cast<int>(i)));

    for (const auto& source : Sources) {
        const int n = source->LockedChannelCount();
        for (int j = 0; j < n; ++j) {
            TCountingChannel channel;
            source->LockedGetChannel(j, channel);
            Tables.push_back(std::make_unique<TChannelTable>(channel));
            Tables.back()->Source = source.get();
        }
    }
}

void TCountingTable::SetRunning(bool on)
{
    Running = on;
    if (on) {
        for (std::size_t i = 0; i < Sources.size(); ++i) {
            try {
                Sources[i]->Start();
            } catch (...) {
                // A start that fails leaves nothing running: the sources started so far, and
                // whatever the failing one opened, are stopped again (each waits for its
                // thread), and the table is not running.
                for (std::size_t k = 0; k <= i; ++k) {
                    try {
                        Sources[k]->Stop();
                    } catch (...) {
                        // The start's error is the one to report; freeing the source ends the rest.
                    }
                }
                Running = false;
                throw;
            }
        }
        return;
    }
    std::exception_ptr first;
    for (const auto& source : Sources) {
        try {
            source->Stop();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void TCountingTable::PollSources()
{
    std::int64_t today, ms;
    SplitDateTime(Now(), today, ms);
    for (const auto& table : Tables)
        table->StartDay(today);

    for (const auto& source : Sources) {
        TCountingChannel channel;
        while (source->LockedHasChanges()) {
            if (!source->LockedGetChangedChannel(channel))
                break;
            for (const auto& table : Tables) {
                if (table->Source == source.get() && table->Channel.Name == channel.Name
                    && table->Channel.Index == channel.Index) {
                    table->AddCount(channel.Count, channel.LastChange);
                    break;
                }
            }
        }
    }
}

void TCountingTable::ResetDay()
{
    for (const auto& table : Tables)
        table->Reset();
}

TCountingSource* TCountingTable::Source(int i) const
{
    if (i < 0 || i >= SourceCount())
        return nullptr;
    return Sources[static_cast<std::size_t>(i)].get();
}

TCountingChannel TCountingTable::TableChannel(int i) const
{
    return Tables.at(static_cast<std::size_t>(i))->Channel;
}

std::int64_t TCountingTable::DayTotal(int i) const
{
    return Tables.at(static_cast<std::size_t>(i))->DayTotal();
}

void TCountingTable::Clear()
{
    Tables.clear();
    // Each source stops and waits for its thread as it is freed.
    while (!Sources.empty())
        Sources.pop_back();
}
