// Counting table of the concentrator monitor: owns the counting sources made from the
// device file "vamo_device.ini" and one channel table per enabled channel, and turns the
// raw counts the sources read into passages per minute of the day.
//
// Threads: everything here runs on the window thread; channel records are reached only
// through the sources' Locked... operations.
#pragma once

#include "cntsource.h"
#include "datetime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One channel's day: 1440 minute totals fed with the growth of its raw count.
class TChannelTable {
public:
    explicit TChannelTable(const TCountingChannel& channel);

    TCountingChannel Channel;     // copy taken when the table was made; Count and LastChange follow AddCount
    std::int32_t LastCount = 0;   // raw count of the previous AddCount
    TDateTime LastTime = -1;      // time of the previous AddCount; -1 when there is none
    std::int32_t MaxRate = 2;     // counts per second; faster growth is dropped
    std::array<std::int32_t, MinsPerDay> Minutes{}; // passages per minute since midnight
    // The date (whole days) the minute totals belong to; -1 before the first record.
    std::int64_t Day = -1;
    // The source whose channel this is (set by the counting table; not owned). Two devices
    // may name a door alike, so a record is matched within its own source.
    const TCountingSource* Source = nullptr;

    // No base count, no totals.
    void Reset();
    // Adds the growth of the raw count since the previous call to the minute totals.
    void AddCount(std::int32_t count, TDateTime time);
    // Empties the minute totals when day is later than the day they belong to.
    void StartDay(std::int64_t day);
    // Sum of the 1440 minute totals.
    std::int64_t DayTotal() const;

    // Minute of the day a record at t counts in: whole minutes of (time of day + 1 s),
    // 1439 at most.
    static int MinuteOf(TDateTime t);
    // Hands n passages out over the minutes from t0 to t1 of one day: a share to the first
    // and to the last minute by the part of each that lies in the span, the rest one by one
    // to the minutes between, earliest first. The parts always add up to n.
    void Spread(std::int32_t n, TDateTime t0, TDateTime t1);
};

class TCountingTable {
public:
    TCountingTable();
    ~TCountingTable();
    TCountingTable(const TCountingTable&) = delete;
    TCountingTable& operator=(const TCountingTable&) = delete;

    std::vector<std::unique_ptr<TCountingSource>> Sources; // device-file order
    std::vector<std::unique_ptr<TChannelTable>> Tables;    // by source, then enabled channel
    bool Running = false;
    std::string Folder;           // the program's folder (with its final '/'); the sources' log folder
    bool LogTransactions = false; // given to each source
    // Makes the source of each device; empty: a ZIV source. Tests put in sources of their own.
    std::function<std::unique_ptr<TZivSource>()> MakeSource;

    // Rebuilds sources and tables from the device file. A file that cannot be read leaves
    // the sources made so far (none when it is missing); a number of devices that cannot be
    // right (negative, or more than there are ports) is logged and makes none. The file is
    // only read.
    void LoadDevices(const std::string& fileName);
    // Running = on, then every source is started (on) or stopped (off). Stopping waits for
    // each source's thread; a source that fails to stop does not keep the others running.
    // A source whose start throws stops the sources started before it (and itself) again,
    // Running becomes false and the error goes on to the caller.
    void SetRunning(bool on);
    // Feeds the changed channels of every source into that source's tables. Totals of an
    // earlier day are emptied first, so each table shows today's passages.
    void PollSources();
    // Reset of every channel table.
    void ResetDay();

    int SourceCount() const { return static_cast<int>(Sources.size()); }
    // The i-th source; nullptr when there is none.
    TCountingSource* Source(int i) const;
    int TableCount() const { return static_cast<int>(Tables.size()); }
    TCountingChannel TableChannel(int i) const;
    std::int64_t DayTotal(int i) const;
    // Frees every channel table, then every source (each stops and waits for its thread).
    void Clear();
};
