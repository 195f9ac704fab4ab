#include "countingstate.h"

TCountingState::TCountingState()
{
    Reset();
}

void TCountingState::Reset()
{
    WeekdayCarry.fill(0.0);
    ChannelDivisors.fill(1);
    ChannelReminders.fill(0);
    WorkDay = TDayCountTable{};
    LastSaveError.clear();
    LastUnsavedDays.clear();
    RandSeed_ = 0;
}

int TCountingState::Random(int Range)
{
    // Linear congruential generator (multiplier 0x08088405, increment 1); the draw is the
    // high part of seed x Range, so every value of the range is about equally likely.
    RandSeed_ = RandSeed_ * 0x08088405u + 1u;
    if (Range < 1)
        return 0;
    return static_cast<int>((static_cast<std::uint64_t>(RandSeed_) * static_cast<std::uint32_t>(Range)) >> 32);
}

TCountingState& CountingState()
{
    static TCountingState state;
    return state;
}
