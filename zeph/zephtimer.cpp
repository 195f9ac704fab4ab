#include "zephtimer.h"

#include "clock.h"
#include "zephmain.h"

#include <QAction>
#include <QTimer>

#include <exception>

namespace {

std::int64_t TimeOfDayMs(TDateTime Value)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Value, days, ms);
    return ms;
}

TDateTime FromDayAndMs(std::int64_t Day, std::int64_t Ms)
{
    return static_cast<double>(Day) + static_cast<double>(Ms) / static_cast<double>(MSecsPerDay);
}

} // namespace

std::int64_t DateTimeMs(TDateTime Value)
{
    std::int64_t days = 0, ms = 0;
    SplitDateTime(Value, days, ms);
    return days * MSecsPerDay + ms;
}

TDateTime ComputeNextSlot(TDateTime Now, int SlotsPerDay, bool Clamp, TDateTime HStop)
{
    if (SlotsPerDay <= 0)
        return ZephNever;
    const std::int64_t n = SlotsPerDay;
    std::int64_t today = 0, nowMs = 0;
    SplitDateTime(Now, today, nowMs);
    // The slot in progress, counted from midnight, and its start plus the shift.
    const std::int64_t k = nowMs * n / MSecsPerDay;
    std::int64_t t = k * MSecsPerDay / n + ZephSlotShiftMs;
    if (nowMs >= t)
        t = (k + 1) * MSecsPerDay / n + ZephSlotShiftMs;
    if (Clamp) {
        const std::int64_t stopMs = TimeOfDayMs(HStop);
        if (t % MSecsPerDay > stopMs && nowMs < stopMs)
            t = stopMs + ZephSlotShiftMs;
    }
    return FromDayAndMs(today, t);
}

TDateTime ComputeNextFixedTime(TDateTime Now, TDateTime TimeOfDay)
{
    std::int64_t today = 0, nowMs = 0;
    SplitDateTime(Now, today, nowMs);
    const std::int64_t t = TimeOfDayMs(TimeOfDay) + ZephFixedShiftMs;
    return FromDayAndMs(nowMs >= t ? today + 1 : today, t);
}

bool InOpeningWindow(TDateTime Now, TDateTime HStart, TDateTime HStop)
{
    const std::int64_t ms = TimeOfDayMs(Now);
    return ms > TimeOfDayMs(HStart) && ms < TimeOfDayMs(HStop) + ZephClosingMarginMs;
}

bool IsLaterThan(TDateTime A, TDateTime B)
{
    return DateTimeMs(A) > DateTimeMs(B);
}

// ---- The window's timer and schedules ----

TDateTime TZEPHMainScreen::NextSlotTime(int SlotsPerDay, bool Clamp) const
{
    // One reading of the clock for all terms, so that midnight cannot fall between them.
    return ComputeNextSlot(Now(), SlotsPerDay, Clamp, HStop);
}

TDateTime TZEPHMainScreen::NextCrBatchTime() const
{
    switch (CRMode) {
    case TCRMode::crInternal:
    case TCRMode::crLocalOnly:
    case TCRMode::crBatchSync:
        return NextSlotTime(ZivItrFreq, true);
    case TCRMode::crBatchHour:
        return NextSlotTime(24, true);
    case TCRMode::crBatchTime:
        return ComputeNextFixedTime(Now(), CRExactTime);
    case TCRMode::crExternal:
        break;
    }
    return ZephNever;
}

TDateTime TZEPHMainScreen::NextCentralSendTime() const
{
    switch (CSMode) {
    case TCSMode::csSync:
        return NextSlotTime(ZivItrFreq, true);
    case TCSMode::csTime:
        return ComputeNextFixedTime(Now(), CSExcatTime);
    case TCSMode::csNever:
        break;
    }
    return ZephNever;
}

void TZEPHMainScreen::StartScheduler()
{
    NextZivAt = NextSlotTime(ZivItrFreq, true);
    NextCrBatchAt = NextCrBatchTime();
    NextCentralSendAt = NextCentralSendTime();
    TmrMain->start();
}

void TZEPHMainScreen::RunScheduledAcquisition()
{
    // The next time moves on first, so a tick that arrives while the job runs (inside a
    // modal dialog) does not start it again.
    NextZivAt = NextSlotTime(ZivItrFreq, true);
    // An acquisition still under way (the timer ticks while it waits) keeps its own tag.
    if (!AcZiv->isEnabled() || FAcquiring)
        return;
    // The action's tag: 1 while the timer runs it with hourly or quarter-hour slots.
    if (ZivItrFreq <= 96)
        AcZiv->setData(1);
    try {
        AcZivExecute();
    } catch (...) {
        AcZiv->setData(0);
        throw;
    }
    AcZiv->setData(0);
}

void TZEPHMainScreen::TmrMainTimer()
{
    const TDateTime now = Now();
    const bool inWindow = InOpeningWindow(now, HStart, HStop);
    // A failing job is logged like any escaped exception and stops neither the other jobs
    // nor the timer.
    auto run = [this](const auto& Job) {
        try {
            Job();
        } catch (const std::exception& e) {
            AppException(e);
        } catch (...) {
            AppException(std::string("unknown exception"));
        }
    };

    if (DataRetrieveMode != TDataRetrieveMode::sdmInterrog) {
        if (IsLaterThan(now, NextZivAt) && inWindow)
            run([this] { RunScheduledAcquisition(); });
        return;
    }
    if (ZivItrOnHour && IsLaterThan(now, NextZivAt) && inWindow)
        run([this] { RunScheduledAcquisition(); });
    if (IsLaterThan(now, NextCrBatchAt) && (CRMode == TCRMode::crBatchTime || inWindow)) {
        NextCrBatchAt = NextCrBatchTime();
        if ((CRMode == TCRMode::crBatchSync || CRMode == TCRMode::crBatchHour || CRMode == TCRMode::crBatchTime) &&
            AcCrBatch->isEnabled())
            run([this] { AcCrBatchExecute(); });
    }
    if (IsLaterThan(now, NextCentralSendAt) && CSMode != TCSMode::csNever &&
        (CSMode == TCSMode::csTime || inWindow)) {
        NextCentralSendAt = NextCentralSendTime();
        if ((CSMode == TCSMode::csSync || CSMode == TCSMode::csTime) && AcCtrSend->isEnabled())
            run([this] { AcCtrSendExecute(); });
    }
}
