// The main timer's schedules as plain computations: slots of equal length per day shifted by
// 30 seconds, the last slot at closing time, fixed daily times, and the opening window. All
// arithmetic is done in whole milliseconds of the day and whole days, so a slot boundary never
// drifts by a rounding error and adding a day never depends on daylight-saving changes.
#pragma once

#include "datetime.h"

#include <cstdint>

// A job that is never due: a day in the year 2173.
inline constexpr TDateTime ZephNever = 100000.0;
inline constexpr std::int64_t ZephSlotShiftMs = 30 * 1000;
inline constexpr std::int64_t ZephFixedShiftMs = 60 * 1000;
inline constexpr std::int64_t ZephClosingMarginMs = 300 * 1000;

// The date-time in whole milliseconds since 30/12/1899 (rounded to the millisecond).
std::int64_t DateTimeMs(TDateTime Value);

// Start of the next of SlotsPerDay equal slots after Now: the slot in progress plus 30 s, or
// the one after it when that moment has passed. With Clamp, a slot whose time of day lies after
// HStop, computed before HStop, becomes HStop plus 30 s. SlotsPerDay of 0 or below cannot be
// scheduled: never.
TDateTime ComputeNextSlot(TDateTime Now, int SlotsPerDay, bool Clamp, TDateTime HStop);

// Today's TimeOfDay plus 60 s, or tomorrow's when Now has reached it.
TDateTime ComputeNextFixedTime(TDateTime Now, TDateTime TimeOfDay);

// Now's time of day lies strictly after HStart and strictly before HStop plus 300 s.
bool InOpeningWindow(TDateTime Now, TDateTime HStart, TDateTime HStop);

// A strictly later than B, to the millisecond.
bool IsLaterThan(TDateTime A, TDateTime B);
