/*
 * Holds the suite's clock as a replaceable function under a mutex and falls back to local system
 * time when none is set. ScopedFixedClock installs a lambda reading its atomic value and clears
 * the override when destroyed.
 */
#include "clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace {

std::mutex g_clockMutex;
std::function<TDateTime()> g_clock;

TDateTime SystemNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    // A leap second (tm_sec 60) is clamped to 59 because EncodeTime rejects 60.
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms));
}

} // namespace

TDateTime Now()
{
    std::function<TDateTime()> c;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        // The function is copied under the lock and called after the lock is released, so the
        // mutex is not held while the clock runs.
        c = g_clock;
    }
    return c ? c() : SystemNow();
}

TDateTime Date()
{
    return DateOf(Now());
}

void SetClockForTesting(std::function<TDateTime()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

ScopedFixedClock::ScopedFixedClock(TDateTime now) : now_(now)
{
    SetClockForTesting([this] { return now_.load(); });
}

ScopedFixedClock::~ScopedFixedClock()
{
    SetClockForTesting({});
}

void ScopedFixedClock::Set(TDateTime now)
{
    now_ = now;
}
