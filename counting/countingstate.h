// The state that the count buffers and the saving keep for the whole process: the weekday
// coefficient carries, the channel divisors and carried remainders of halved channels, the
// working day and the draws of staff removal. One object, used from the main thread only
// (the saving is not reentrant); tests reset it between cases.
#pragma once

#include "zivbuffers.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TCountingState {
public:
    TCountingState();

    // Back to the state of a fresh process.
    void Reset();

    // Next draw in 0..Range-1 (0 when Range < 1). The generator is never seeded from outside,
    // so every start of the program draws the same sequence.
    int Random(int Range);

    // Rounding differences of ApplyWeekdayCoefficients per channel 1 to 4, kept from call
    // to call.
    std::array<double, 4> WeekdayCarry{};
    // Divisor per channel (index 0 is channel 1): 2 for a halved channel, otherwise 1.
    std::array<std::int32_t, MaxChannels> ChannelDivisors{};
    // Carried remainder per channel of halved counts.
    std::array<std::int32_t, MaxChannels> ChannelReminders{};
    // The day being merged and written by the saving.
    TDayCountTable WorkDay;
    // Why the last save failed; empty after one that ended well.
    std::string LastSaveError;
    // The days ("dd/mm/yyyy") of the records the last failed save left out of every file.
    std::vector<std::string> LastUnsavedDays;

private:
    std::uint32_t RandSeed_ = 0;
};

// The process's one state object.
TCountingState& CountingState();
