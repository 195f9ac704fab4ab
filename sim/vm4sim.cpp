/*
 * Simulates a VM4 concentrator on a pseudo-terminal. Start opens the master and slave pair, links
 * the slave into the port map and starts a thread running Serve, which cuts incoming bytes into
 * CR-ended frames for HandleFrame. HandleFrame logs each frame, builds the normal answer with
 * AnswerFor, then pops at most one queued fault to distort or withhold that answer. Counters,
 * alarms, the fault queue, the received log and the reset count are shared between the caller's
 * thread and the serving thread under mutex_, while stop_ and running_ are atomics. Stop joins the
 * thread before closing the descriptors, and the destructor calls it.
 */
#include "vm4sim.h"

#include "serialport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Sums the byte values modulo 256 and prints them as two upper-case hex digits; "01S" gives
// 48+49+83 = 180 = 0xB4, so "B4".
std::string Checksum(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", sum & 0xFFu);
    return buf;
}

std::string Hex8(std::uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Only backslash followed by r becomes CR; any other backslash is kept, so "\n" stays two
// characters.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Until SetAlarms or an "alarms" script line, the S answer's payload is 64 '0' characters.
TVm4Simulator::TVm4Simulator() : alarms_(64, '0') {}

TVm4Simulator::~TVm4Simulator()
{
    Stop();
}

void TVm4Simulator::LoadScript(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key))
            continue;
        // The error quotes the line after its CR and comment were removed.
        auto bad = [&] { return std::runtime_error("vm4sim script line " + std::to_string(lineNo) + ": " + line); };
        if (key == "counter") {
            long door;
            // Counts are read wide and then cast to 32 bits, so values above 2^32-1 are reduced
            // modulo 2^32.
            unsigned long long in_, out_;
            if (!(words >> door >> in_ >> out_) || door < 1 || door > 32)
                throw bad();
            SetCounter(static_cast<int>(door), static_cast<std::uint32_t>(in_), static_cast<std::uint32_t>(out_));
        } else if (key == "alarms") {
            std::string a;
            if (!(words >> a))
                throw bad();
            SetAlarms(a);
        } else if (key == "fault") {
            std::string kind;
            // A missing kind leaves an empty word, which falls through to the final throw.
            words >> kind;
            TVm4Fault f;
            if (kind == "refuse") {
                f.kind = TVm4Fault::Refuse;
                if (!(words >> f.Arg))
                    throw bad();
            } else if (kind == "badcs") {
                f.kind = TVm4Fault::BadCS;
            } else if (kind == "lowercs") {
                f.kind = TVm4Fault::LowerCS;
            } else if (kind == "split") {
                f.kind = TVm4Fault::Split;
                // The delay is optional; without it the constructor's 50 ms default stays.
                int ms;
                if (words >> ms)
                    f.DelayMs = ms;
            } else if (kind == "trailing") {
                f.kind = TVm4Fault::Trailing;
                if (!(words >> f.Arg))
                    throw bad();
            } else if (kind == "silent") {
                f.kind = TVm4Fault::Silent;
            } else if (kind == "hangup") {
                f.kind = TVm4Fault::HangUp;
            } else if (kind == "raw") {
                f.kind = TVm4Fault::Raw;
                // The text is one blank-free word; use \r inside it for CR.
                if (!(words >> f.Arg))
                    throw bad();
                f.Arg = Unescape(f.Arg);
            } else {
                throw bad();
            }
            AddFault(f);
        } else {
            throw bad();
        }
    }
}

void TVm4Simulator::SetCounter(int door, std::uint32_t entries, std::uint32_t exits)
{
    if (door < 1 || door > 32)
        throw std::out_of_range("door");
    std::lock_guard lock(mutex_);
    entries_[door - 1] = entries;
    exits_[door - 1] = exits;
}

// The additions are unsigned 32-bit, so a counter passing 2^32-1 wraps to small values.
void TVm4Simulator::AddPassages(int door, std::uint32_t entries, std::uint32_t exits)
{
    if (door < 1 || door > 32)
        throw std::out_of_range("door");
    std::lock_guard lock(mutex_);
    entries_[door - 1] += entries;
    exits_[door - 1] += exits;
}

void TVm4Simulator::SetAlarms(const std::string& alarms)
{
    std::lock_guard lock(mutex_);
    alarms_ = alarms;
}

void TVm4Simulator::AddFault(const TVm4Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

std::vector<std::string> TVm4Simulator::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

int TVm4Simulator::ResetCount() const
{
    std::lock_guard lock(mutex_);
    return resets_;
}

// Example: ">01W1E9" arrives as "01W1E9", where E9 is the sum 48+49+87+49 = 233; with 5 entries on
// door 1 the answer is "A" "00000005" "85" CR.
std::string TVm4Simulator::AnswerFor(const std::string& commandText)
{
    // commandText: the frame between ">" and CR, checksum included.
    if (commandText.size() < 3)
        return "N21\r";
    const std::string body = commandText.substr(0, commandText.size() - 2);
    // The comparison is exact, so a host sending lower-case checksum digits gets N02.
    if (commandText.substr(commandText.size() - 2) != Checksum(body))
        return "N02\r";
    // The lock is taken here, after the checksum test; HandleFrame releases its own lock before
    // calling in, so the mutex is never taken twice.
    std::lock_guard lock(mutex_);
    // The address must be "01", and a body of two characters has no command letter.
    if (body.rfind("01", 0) != 0 || body.size() < 3)
        return "N01\r";
    const char cmd = body[2];
    const std::string arg = body.substr(3);
    std::string payload;
    if (cmd == 'W' || cmd == 'w') {
        // One or two digits with no leading zero: "W0" and "W07" are refused here, "W33" by the
        // range test below.
        if (arg.empty() || arg.size() > 2 || arg[0] < '1' || arg[0] > '9')
            return "N21\r";
        int door = 0;
        for (char c : arg) {
            if (c < '0' || c > '9')
                return "N21\r";
            door = door * 10 + (c - '0');
        }
        if (door < 1 || door > 32)
            return "N21\r";
        // Upper-case W reads entries, lower-case w reads exits, each as eight hex digits.
        payload = Hex8(cmd == 'W' ? entries_[door - 1] : exits_[door - 1]);
    } else if (cmd == 'Y') {
        if (!arg.empty())
            return "N21\r";
        // Y zeroes all 64 counters and answers a bare "A" with no payload or checksum.
        for (int i = 0; i < 32; ++i)
            entries_[i] = exits_[i] = 0;
        ++resets_;
        return "A\r";
    } else if (cmd == 'S') {
        if (!arg.empty())
            return "N21\r";
        payload = alarms_;
    } else {
        return "N01\r";
    }
    return "A" + payload + Checksum(payload) + "\r";
}

std::string TVm4Simulator::Start(const std::string& portName)
{
    // Any earlier run is stopped first, so one simulator serves one port at a time.
    Stop();
    const std::string link = SerialPortPath(portName);
    if (link.empty())
        throw std::runtime_error("vm4sim: not a port name: " + portName);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("vm4sim: no pseudo-terminal");
    slavePath_ = ptsname(master_);
    // Hold the line open ourselves, raw, so the master never sees a hang-up between clients
    // and nothing is echoed.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("vm4sim: cannot open " + slavePath_);
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // The master is non-blocking so Send can wait on EAGAIN and Serve's read never blocks.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    std::error_code ec;
    std::filesystem::create_directories(SerialPortMapFolder(), ec);
    // An old link is removed first because create_symlink fails on an existing path; only the
    // symlink's own error code decides the throw.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(slavePath_, link, ec);
    if (ec)
        throw std::runtime_error("vm4sim: cannot link " + link + ": " + ec.message());
    linkPath_ = link;
    // stop_ is cleared before the thread starts, or Serve would end at once after an earlier Stop.
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return slavePath_;
}

void TVm4Simulator::Stop()
{
    // Setting stop_ ends Serve and Send within one 20 ms poll; joining before CloseLine keeps the
    // thread off closed descriptors.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    CloseLine();
    if (!linkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath_, ec);
        linkPath_.clear();
    }
}

void TVm4Simulator::CloseLine()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    // Resetting to -1 makes a second call close nothing; running_ going false ends the main
    // program's loop.
    master_ = slave_ = -1;
    running_ = false;
}

void TVm4Simulator::Send(const std::string& bytes)
{
    std::size_t done = 0;
    // On EAGAIN or EINTR it waits up to 20 ms for room; any other error, or a zero-byte write,
    // drops the rest of the bytes.
    while (done < bytes.size() && !stop_) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 20);
        } else {
            return;
        }
    }
}

void TVm4Simulator::HandleFrame(const std::string& frame)
{
    {
        std::lock_guard lock(mutex_);
        // Every frame is logged, line noise included.
        received_.push_back(frame);
    }
    // A frame that does not start with '>' is line noise: the device ignores it.
    if (frame.empty() || frame[0] != '>')
        return;
    // The answer is built before a fault is taken, so a Y command still resets the counters even
    // when a fault suppresses its answer.
    std::string answer = AnswerFor(frame.substr(1));

    TVm4Fault fault;
    bool faulty = false;
    {
        std::lock_guard lock(mutex_);
        // Only frames starting with '>' use up a fault.
        if (!faults_.empty()) {
            fault = faults_.front();
            faults_.pop_front();
            faulty = true;
        }
    }
    if (!faulty) {
        Send(answer);
        return;
    }
    switch (fault.kind) {
    case TVm4Fault::Refuse:
        Send("N" + fault.Arg + "\r");
        break;
    case TVm4Fault::BadCS:
        // This flips the next-to-last character between '0' and '1' (anything else becomes '0');
        // the 2-byte "A" CR skips the change, and an N answer has its code's last digit changed
        // instead.
        if (answer.size() >= 4) {
            char& last = answer[answer.size() - 2];
            last = last == '0' ? '1' : '0';
        }
        Send(answer);
        break;
    case TVm4Fault::LowerCS:
        // Covers the last three characters, the checksum digits and CR; N answers have no letters
        // there and pass unchanged.
        for (std::size_t i = answer.size() >= 3 ? answer.size() - 3 : 0; i < answer.size(); ++i)
            if (answer[i] >= 'A' && answer[i] <= 'F')
                answer[i] = static_cast<char>(answer[i] - 'A' + 'a');
        Send(answer);
        break;
    case TVm4Fault::Split:
        // A 12-byte answer goes out as 6 bytes, the pause, then 6 bytes.
        Send(answer.substr(0, answer.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.DelayMs));
        Send(answer.substr(answer.size() / 2));
        break;
    case TVm4Fault::Trailing:
        Send(answer + fault.Arg);
        break;
    case TVm4Fault::Silent:
        break;
    case TVm4Fault::HangUp:
        // This runs on the serving thread: stop_ ends Serve and CloseLine makes Running report
        // false.
        stop_ = true;
        CloseLine();
        break;
    case TVm4Fault::Raw:
        Send(fault.Arg);
        break;
    }
}

void TVm4Simulator::Serve()
{
    std::string pending;
    char buf[256];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms timeout makes the loop re-check stop_ even when no bytes arrive.
        const int r = ::poll(&p, 1, 20);
        if (r <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // Read errors and end of file are ignored and polling goes on.
        if (n <= 0)
            continue;
        // Bytes after the last CR stay pending, so a frame split across reads is joined.
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t pos;
        // stop_ is checked between frames so nothing more is handled after a HangUp closed the
        // line.
        while (!stop_ && (pos = pending.find('\r')) != std::string::npos) {
            const std::string frame = pending.substr(0, pos);
            pending.erase(0, pos + 1);
            HandleFrame(frame);
        }
    }
}
