// Asks the outside detector program on which port the counting concentrator answers,
// whether it reported a power breakdown and which channels are in alarm. The detector hands
// its findings back through the shared page "mmf_ctrd" that the caller creates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Layout of the shared page, as the detector writes it.
struct TCtrdMapping {
    char Port[32];           // port name, zero-terminated; empty when nothing was found
    std::uint8_t PowerFlag;  // non-zero: the concentrator reported a power breakdown
    char Text[128];          // free text of the detector, not used
    std::uint8_t Alarms[32]; // channels 1..32: non-zero = alarm
    std::uint8_t Unused[3903];
};
static_assert(sizeof(TCtrdMapping) == 4096);
static_assert(offsetof(TCtrdMapping, PowerFlag) == 32);
static_assert(offsetof(TCtrdMapping, Text) == 33);
static_assert(offsetof(TCtrdMapping, Alarms) == 161);

inline constexpr const char* CtrdPageName = "mmf_ctrd";
inline constexpr std::chrono::milliseconds CtrDetectorTimeLimit{15000};

// The page name is global to the machine: two programs of the suite detecting at once, under
// one account or two, share one page. Whoever touches the page holds this lock for the whole
// exchange. The page and the lock are made for the suite's group (0660), so that every account
// of the suite takes turns on them; a lock of this account's made before they were shared is
// shared when it is next taken. Its maker removes the lock as it lets go, so that it never
// stays to stop another account, whatever group each set, nor to be held by anybody; one this
// account may not open (made without the suite's group set) is waited on until it is gone
// while it is held, and named at once when nobody holds it (left by a killed detection). A page or lock that stands there is used only where
// this account made it, root made it, or an account of the suite's group made it for the group
// (its group the suite's), with nothing for others to write: any other could be written or
// held by anybody, and is never read nor waited on. Root also takes turns on a lock of any
// account that left nothing for others to write, then removes it and makes its own.
class TCtrdExchangeLock {
public:
    // Waits for the lock, at most Wait: a holder that never lets go (stuck, or not of the
    // suite) must not stop every later detection.
    explicit TCtrdExchangeLock(std::chrono::milliseconds Wait = CtrDetectorTimeLimit);
    ~TCtrdExchangeLock();
    TCtrdExchangeLock(const TCtrdExchangeLock&) = delete;
    TCtrdExchangeLock& operator=(const TCtrdExchangeLock&) = delete;
    // Why the lock could not be taken: a lock that is not the suite's or not open to this
    // account (naming who made it, its mode and what to do), or one still held after the wait
    // (naming its holder where that can be told). Empty when it is held, or when there is no
    // shared memory to lock at all.
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
    std::string lockName_;
    bool removeAtEnd_ = false;
};

// The detector beside the program: ProgramFolder() + "/ctr_detector".
std::string CtrDetectorPath();
// The detector's command line as the logs show it: the path (quoted when it holds a blank),
// a blank and the page name, then a blank and Options when given.
std::string CtrDetectorCommandLine(const std::string& DetectorPath, const std::string& Options);
// True for the port names a detector may hand back: "COM1".."COM256" and "USB" + FTDI index.
bool IsCtrdPortName(std::string_view Port);
// "1" for each channel in alarm and "0" otherwise, channel 1 first, cut after the last "1".
std::string CtrdChannelString(const std::uint8_t (&Alarms)[32]);

// Runs the detector and reads its findings. Port and Flag are cleared first; on success
// (the detector ended within the limit and left a port name that IsCtrdPortName accepts) they and ChannelFlags receive
// the page's values. Every failure leaves Port empty, Flag 0 and ChannelFlags as the caller
// passed it. Waits up to TimeLimit for the page's lock, then up to TimeLimit for the
// detector; a detector still running then is killed.
// Failure, when given, is cleared first and receives why the detector could not be asked at
// all (its page or its lock is not the suite's, is held past the limit or could not be
// made, the detector could not be started): this computer's fault, which
// callers say instead of "not found". A missing detector, one that found nothing or one that
// ran out of time leave it empty.
void RunCtrDetector(const std::string& Options, std::uint8_t& Flag, std::string& ChannelFlags,
                    std::string& Port, std::chrono::milliseconds TimeLimit = CtrDetectorTimeLimit,
                    std::string* Failure = nullptr);
// The caller's sentence for an empty Port: Failure when the detector could not be asked,
// else NotFound.
inline std::string CtrdOutcomeText(const std::string& Failure, const std::string& NotFound)
{
    return Failure.empty() ? NotFound : Failure;
}
