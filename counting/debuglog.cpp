#include "debuglog.h"

#include "Comserv.h"
#include "clock.h"
#include "formatsettings.h"
#include "syserror.h"
#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

constexpr const char* LogFileName = "debug.txt";

// The monitor logs from its polling threads too: one line at a time.
std::mutex g_logMutex;

std::string JoinCrLfPairs(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The file step; the errno of a failure (0 when the line was written). The log is the suite's:
// made for its group, so that every account of the suite running in the folder writes to it.
// With g_logMutex held.
int AppendLocked(const std::string& Bytes)
{
    if (AppendFileBytes(LogFileName, Bytes, true))
        return 0;
    return errno != 0 ? errno : EIO;
}

int AppendLine(const std::string& Line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return AppendLocked(JoinCrLfPairs(Line) + "\r\n");
}

std::string Stamped(const std::string& Text)
{
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", Now(), FixedFormatSettings()) + "\t" + Text;
}

// What a run that may start again has said, and what an earlier start of it said (see
// KeepSaidLines); with g_logMutex held.
bool g_keeping = false;
std::vector<std::string> g_said;
std::vector<std::string> g_saidBefore;

// Whether Text was said by an earlier start of the run: it is then taken, and not written.
bool SaidBefore(const std::string& Text)
{
    const auto it = std::find(g_saidBefore.begin(), g_saidBefore.end(), Text);
    if (it == g_saidBefore.end())
        return false;
    g_saidBefore.erase(it);
    return true;
}

// Texts, each on a line of its own with one time stamp, appended at once; those an earlier
// start said are left out. The errno of a failure, 0 when written (or nothing to write).
int AppendTexts(const std::vector<std::string>& Texts)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> texts;
    for (const std::string& text : Texts)
        if (!SaidBefore(text))
            texts.push_back(text);
    if (texts.empty())
        return 0;
    const std::string stamp = Stamped("");
    std::string block;
    for (const std::string& text : texts)
        block += JoinCrLfPairs(stamp + text) + "\r\n";
    const int err = AppendLocked(block);
    if (err == 0 && g_keeping)
        g_said.insert(g_said.end(), texts.begin(), texts.end());
    return err;
}

} // namespace

void AppendDebugFile(const std::string& Line)
{
    try {
        AppendLine(Line);
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

void WriteLog(int Level, const std::string& Text, const void* Data)
{
    try {
        AppendTexts({Text});
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

void WriteLogLines(int Level, const std::vector<std::string>& Texts)
{
    try {
        AppendTexts(Texts);
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

std::string WriteLogOrWhy(int Level, const std::string& Text)
{
    try {
        const int err = AppendTexts({Text});
        if (err == 0)
            return {};
        return "Cannot write " + JoinPath("", LogFileName) + ": " + ErrnoText(err);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Cannot write " + std::string(LogFileName);
    }
}

void KeepSaidLines(bool On)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_keeping = On;
    if (!On)
        g_said.clear();
}

void WithSaidLines(const std::function<void(const std::vector<std::string>&)>& Use)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    Use(g_said);
}

void AlreadySaid(std::vector<std::string> Texts)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Handed on again if this start too begins again.
    g_said = Texts;
    g_saidBefore = std::move(Texts);
}

void EndSaidLines()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_keeping = false;
    g_said.clear();
    g_saidBefore.clear();
}
