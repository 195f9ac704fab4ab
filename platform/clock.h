// Every "now" and "today" of the suite comes from here, so that tests can set the time.
#pragma once

#include "datetime.h"

#include <atomic>
#include <functional>

// Local date-time now.
TDateTime Now();
// Local date without time.
TDateTime Date();

// Replaces the clock (tests). An empty function returns to the system clock.
void SetClockForTesting(std::function<TDateTime()> clock);

// Sets a fixed clock while in scope.
class ScopedFixedClock {
public:
    explicit ScopedFixedClock(TDateTime now);
    ~ScopedFixedClock();
    void Set(TDateTime now);
    ScopedFixedClock(const ScopedFixedClock&) = delete;
    ScopedFixedClock& operator=(const ScopedFixedClock&) = delete;

private:
    std::atomic<TDateTime> now_;
};
