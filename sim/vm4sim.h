// Stand-in for a VM4 counting concentrator, for tests and the demo only: serves the
// request/answer protocol on a pseudo-terminal linked into the port map as a COM port.
// Counters, alarm states and faults come from a script or from calls; faults apply to
// the following answers one by one, in the order given.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TVm4Fault {
    enum Kind {
        Refuse,    // answer "N" + Arg (two characters, e.g. "22")
        BadCS,     // answer with a wrong checksum
        LowerCS,   // checksum letters in lower case
        Split,     // answer in two pieces, DelayMs apart
        Trailing,  // Arg appended after the CR
        Silent,    // no answer at all
        HangUp,    // close the line instead of answering; the simulator stops
        Raw        // answer Arg exactly as given (no framing added)
    };
    TVm4Fault(Kind k = Silent, std::string arg = {}, int delayMs = 50)
        : kind(k), Arg(std::move(arg)), DelayMs(delayMs) {}
    Kind kind;
    std::string Arg;
    int DelayMs;
};

class TVm4Simulator {
public:
    TVm4Simulator();
    ~TVm4Simulator();
    TVm4Simulator(const TVm4Simulator&) = delete;
    TVm4Simulator& operator=(const TVm4Simulator&) = delete;

    // Script lines (CR LF or LF; '#' starts a comment):
    //   counter <door 1..32> <entries> <exits>
    //   alarms <text>            payload of the alarm answer
    //   fault refuse <code> | badcs | lowercs | split [ms] | trailing <text> | silent | hangup
    //         | raw <text>       (in raw, \r stands for CR)
    // Throws std::runtime_error naming the bad line.
    void LoadScript(const std::string& text);

    void SetCounter(int door, std::uint32_t entries, std::uint32_t exits);
    // Passages through a door: adds to its counters (a device reset in between is kept).
    void AddPassages(int door, std::uint32_t entries, std::uint32_t exits);
    void SetAlarms(const std::string& alarms);
    void AddFault(const TVm4Fault& fault);

    // Makes the pseudo-terminal and links it as <port map>/<portName> (portName "COMn");
    // the serving thread runs until Stop. Returns the pseudo-terminal's path.
    std::string Start(const std::string& portName);
    void Stop();
    bool Running() const { return running_; }
    const std::string& DevicePath() const { return slavePath_; }

    // Frames received (without their CR), and how many device resets were done.
    std::vector<std::string> Received() const;
    int ResetCount() const;

    // The answer payload and full answer line for one command text (no I/O, no faults).
    std::string AnswerFor(const std::string& commandText);

private:
    void Serve();
    void HandleFrame(const std::string& frame);
    void Send(const std::string& bytes);
    void CloseLine();

    mutable std::mutex mutex_;
    std::uint32_t entries_[32] = {};
    std::uint32_t exits_[32] = {};
    std::string alarms_;
    std::deque<TVm4Fault> faults_;
    std::vector<std::string> received_;
    int resets_ = 0;

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkPath_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
