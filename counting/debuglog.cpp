#include "debuglog.h"

#include "Comserv.h"
#include "clock.h"
#include "formatsettings.h"
#include "syserror.h"
#include "textfile.h"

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
int AppendLine(const std::string& Line)
{
    std::string line = JoinCrLfPairs(Line);
    line += "\r\n";
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (AppendFileBytes(LogFileName, line, true))
        return 0;
    return errno != 0 ? errno : EIO;
}

std::string Stamped(const std::string& Text)
{
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", Now(), FixedFormatSettings()) + "\t" + Text;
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
        AppendDebugFile(Stamped(Text));
    } catch (...) {
    }
}

void WriteLogLines(int Level, const std::vector<std::string>& Texts)
{
    if (Texts.empty())
        return;
    try {
        const std::string stamp = Stamped("");
        std::string block;
        for (const std::string& text : Texts)
            block += JoinCrLfPairs(stamp + text) + "\r\n";
        std::lock_guard<std::mutex> lock(g_logMutex);
        AppendFileBytes(LogFileName, block, true);
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

std::string WriteLogOrWhy(int Level, const std::string& Text)
{
    try {
        const int err = AppendLine(Stamped(Text));
        if (err == 0)
            return {};
        return "Cannot write " + JoinPath("", LogFileName) + ": " + ErrnoText(err);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Cannot write " + std::string(LogFileName);
    }
}
