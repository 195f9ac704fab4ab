// Stand-in for the box interface libraries, for tests and the demo only. One source, built
// as libzivintr.so (fills a TZivDownloadBuffer) and libvm4intr.so (fills a
// TVm4DownloadBuffer, ZIV_SIM_VM4 defined).
//
// ZivGetDeviceData plays the script file named by ZIV_INTR_SCRIPT, one step per line
// (empty lines and lines starting with '#' are skipped):
//   open <code>                          OnPortOpen(0, code)
//   close <code>                         OnPortClose(0, code)
//   sent <text>                          OnDataSent(text)
//   received <status> <code> [<text>]    OnDataReceived(text, status, code)
//   message <iserror> [<text>]           OnDeviceMessage(text, iserror)
//   vm4 <dd/mm/yyyy> <hh:nn> <c1> <c2> <c3> <c4> [<flags>]
//                                        next VM4 record (VM4 library only)
//   ziv <dd/mm/yyyy> <hh> [<index>=<value> ...]
//                                        next ZIV hour record (ZIV library only)
//   count <n>                            the buffer's Count field, whatever was filled
//   delay <ms>                           sleeps
//   result <n>                           returns n at once (0 when the script ends without)
//   until now                            later records only once their quarter hour (ZIV:
//                                        their hour) has passed, as a box knows no more
// In texts "\r", "\n", "\t" and "\\" stand for themselves; the text "\null" alone passes a
// null pointer. Without a readable script the call reports an error message and returns 2.
//
// When ZIV_INTR_MEMORY names a file, the library keeps there the time of the last record it
// handed out and later calls hand out only records after it, as a box gives what it counted
// since it was last read.
//
// Each call appends one line to the file named by ZIV_INTR_RECORD (when set):
//   <library> port=<port> flags=<flags> zeroed=<1 when the buffer came in all zero, else 0>
#include "zivbuffers.h"
#include "zivintr_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define ZIV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef ZIV_SIM_VM4
constexpr const char* LibraryName = "vm4intr";
using TBuffer = TVm4DownloadBuffer;
#else
constexpr const char* LibraryName = "zivintr";
using TBuffer = TZivDownloadBuffer;
#endif

struct TText {
    std::string Value;
    bool Null = false;
    const char* Ptr() const { return Null ? nullptr : Value.c_str(); }
};

TText Unescape(const std::string& raw)
{
    TText t;
    if (raw == "\\null") {
        t.Null = true;
        return t;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char c = raw[++i];
            t.Value += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            t.Value += raw[i];
        }
    }
    return t;
}

// Splits off the first Count blank-separated words; the rest of the line (after one blank)
// is the text.
std::vector<std::string> Words(const std::string& line, size_t count, std::string& rest)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (words.size() < count && pos <= line.size()) {
        size_t blank = line.find(' ', pos);
        if (blank == std::string::npos)
            blank = line.size();
        words.push_back(line.substr(pos, blank - pos));
        pos = blank + 1;
    }
    rest = pos <= line.size() ? line.substr(pos) : std::string();
    return words;
}

int Int(const std::string& s)
{
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

bool ParseDate(const std::string& s, int& day, int& month, int& year)
{
    return std::sscanf(s.c_str(), "%d/%d/%d", &day, &month, &year) == 3;
}

bool AllZero(const void* p, size_t size)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

void Record(const char* port, std::uint32_t flags, bool zeroed)
{
    const char* file = std::getenv("ZIV_INTR_RECORD");
    if (!file || !*file)
        return;
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << LibraryName << " port=" << (port ? port : "") << " flags=" << flags << " zeroed=" << (zeroed ? 1 : 0)
        << "\n";
}

// Which records a call hands out: those after the one last handed out (with a memory) and,
// after "until now", those whose period has passed. Times are yyyymmddhhnn numbers.
struct TRecordFilter {
    bool UntilNow = false;
    long long Last = -1;
    long long Newest = -1;

    static long long Stamp(const std::string& date, int hour, int minute)
    {
        int day = 0, month = 0, year = 0;
        if (!ParseDate(date, day, month, year))
            return -1;
        return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100) + minute;
    }
    static long long StampOfNow()
    {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return ((((tm.tm_year + 1900) * 100LL + tm.tm_mon + 1) * 100 + tm.tm_mday) * 100 + tm.tm_hour) * 100 +
               tm.tm_min;
    }
    // Minutes later than Stamp, across hours and days (stamps of a calendar day).
    static long long Later(long long stamp, int minutes)
    {
        std::tm tm{};
        tm.tm_year = int(stamp / 100000000) - 1900;
        tm.tm_mon = int(stamp / 1000000 % 100) - 1;
        tm.tm_mday = int(stamp / 10000 % 100);
        tm.tm_hour = int(stamp / 100 % 100);
        tm.tm_min = int(stamp % 100) + minutes;
        tm.tm_isdst = -1;
        std::mktime(&tm);
        return ((((tm.tm_year + 1900) * 100LL + tm.tm_mon + 1) * 100 + tm.tm_mday) * 100 + tm.tm_hour) * 100 +
               tm.tm_min;
    }
    bool Take(long long stamp, int minutes)
    {
        if (stamp < 0 || stamp <= Last || (UntilNow && Later(stamp, minutes) > StampOfNow()))
            return false;
        if (stamp > Newest)
            Newest = stamp;
        return true;
    }
};

#ifdef ZIV_SIM_VM4
void AddRecord(TBuffer& buffer, int& next, const std::vector<std::string>& w, TRecordFilter& filter)
{
    if (w[0] != "vm4" || w.size() < 7 || next < 0 || next >= Vm4MaxRecords)
        return;
    int hour = 0, minute = 0;
    std::sscanf(w[2].c_str(), "%d:%d", &hour, &minute);
    if (!filter.Take(TRecordFilter::Stamp(w[1], hour, minute), 15))
        return;
    TVm4CountRecord& r = buffer.Records[next++];
    ParseDate(w[1], r.Day, r.Month, r.Year);
    std::sscanf(w[2].c_str(), "%d:%d", &r.Hour, &r.Minute);
    for (int c = 0; c < 4; ++c)
        r.Counts[c] = Int(w[3 + c]);
    r.Flags = w.size() > 7 ? Int(w[7]) : 0;
    buffer.Count = next;
}
#else
void AddRecord(TBuffer& buffer, int& next, const std::vector<std::string>& w, TRecordFilter& filter)
{
    if (w[0] != "ziv" || w.size() < 3 || next < 0 || next >= ZivMaxHourRecords)
        return;
    if (!filter.Take(TRecordFilter::Stamp(w[1], Int(w[2]), 0), 60))
        return;
    std::int32_t* v = buffer.Records[next++].Values;
    ParseDate(w[1], v[ZivIdxDay], v[ZivIdxMonth], v[ZivIdxYear]);
    v[ZivIdxHour] = Int(w[2]);
    for (size_t i = 3; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos)
            continue;
        const int index = Int(w[i].substr(0, eq));
        if (index >= 0 && index < ZivHourRecordInts)
            v[index] = Int(w[i].substr(eq + 1));
    }
    buffer.Count = next;
}
#endif

} // namespace

ZIV_EXPORT int32_t ZivGetDeviceData(void* Buffer, const char* Port, uint32_t Flags, TZivPortOpenProc OnPortOpen,
                                    void* OnPortOpenContext, TZivPortCloseProc OnPortClose, void* OnPortCloseContext,
                                    TZivDataSentProc OnDataSent, void* OnDataSentContext,
                                    TZivDataReceivedProc OnDataReceived, void* OnDataReceivedContext,
                                    TZivDeviceMessageProc OnDeviceMessage, void* OnDeviceMessageContext)
{
    auto* buffer = static_cast<TBuffer*>(Buffer);
    Record(Port, Flags, buffer && AllZero(buffer, sizeof(TBuffer)));

    // Each library may play its own script (a demo holds both kinds of device); else the
    // common one.
#ifdef ZIV_SIM_VM4
    const char* ownScript = std::getenv("ZIV_VM4INTR_SCRIPT");
#else
    const char* ownScript = std::getenv("ZIV_ZIVINTR_SCRIPT");
#endif
    const char* scriptName = ownScript && *ownScript ? ownScript : std::getenv("ZIV_INTR_SCRIPT");
    std::ifstream script(scriptName ? scriptName : "", std::ios::binary);
    if (!scriptName || !script) {
        if (OnDeviceMessage)
            OnDeviceMessage(OnDeviceMessageContext, "stand-in library: no script", 1);
        return ZIV_RESULT_NO_ANSWER;
    }

    TRecordFilter filter;
    const char* memory = std::getenv("ZIV_INTR_MEMORY");
    if (memory && *memory) {
        std::ifstream in(memory);
        in >> filter.Last;
    }
    // The memory moves on only with a read-out that ended well.
    auto remember = [&](int result) {
        if (result == ZIV_RESULT_DONE && memory && *memory && filter.Newest > filter.Last)
            std::ofstream(memory, std::ios::trunc) << filter.Newest << "\n";
        return result;
    };

    int next = 0;
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string rest;
        const std::string verb = Words(line, 1, rest)[0];
        if (verb == "open" && OnPortOpen) {
            OnPortOpen(OnPortOpenContext, 0, Int(rest));
        } else if (verb == "close" && OnPortClose) {
            OnPortClose(OnPortCloseContext, 0, Int(rest));
        } else if (verb == "sent" && OnDataSent) {
            OnDataSent(OnDataSentContext, Unescape(rest).Ptr());
        } else if (verb == "received" && OnDataReceived) {
            const auto w = Words(line, 3, rest);
            OnDataReceived(OnDataReceivedContext, Unescape(rest).Ptr(), w.size() > 1 ? Int(w[1]) : 0,
                           w.size() > 2 ? Int(w[2]) : 0);
        } else if (verb == "message" && OnDeviceMessage) {
            const auto w = Words(line, 2, rest);
            OnDeviceMessage(OnDeviceMessageContext, Unescape(rest).Ptr(), w.size() > 1 ? Int(w[1]) : 0);
        } else if ((verb == "vm4" || verb == "ziv") && buffer) {
            std::istringstream in(line);
            std::vector<std::string> w;
            for (std::string word; in >> word;)
                w.push_back(word);
            AddRecord(*buffer, next, w, filter);
        } else if (verb == "count" && buffer) {
            buffer->Count = Int(rest);
        } else if (verb == "delay") {
            std::this_thread::sleep_for(std::chrono::milliseconds(Int(rest)));
        } else if (verb == "until") {
            filter.UntilNow = rest == "now";
        } else if (verb == "result") {
            return remember(Int(rest));
        }
    }
    return remember(ZIV_RESULT_DONE);
}

// The real libraries also read a device's data from files; callers only check that these
// entries exist, so the stand-in offers them and does nothing.
ZIV_EXPORT int32_t ZivFileDeviceDataDir(void)
{
    return ZIV_RESULT_BAD_PARAMETERS;
}

ZIV_EXPORT int32_t ZivFileDeviceData(void)
{
    return ZIV_RESULT_BAD_PARAMETERS;
}
