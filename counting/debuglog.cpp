#include "debuglog.h"

#include "clock.h"
#include "formatsettings.h"
#include "textfile.h"

#include <mutex>

namespace {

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

} // namespace

void AppendDebugFile(const std::string& Line)
{
    try {
        std::string line = JoinCrLfPairs(Line);
        line += "\r\n";
        std::lock_guard<std::mutex> lock(g_logMutex);
        AppendFileBytes("debug.txt", line);
    } catch (...) {
        // Logging must never disturb the caller.
    }
}

void WriteLog(int Level, const std::string& Text, const void* Data)
{
    try {
        const std::string stamp = FormatDateTime("dd/mm/yyyy hh:nn:ss", Now(), FixedFormatSettings());
        AppendDebugFile(stamp + "\t" + Text);
    } catch (...) {
    }
}

void WriteLogLines(int Level, const std::vector<std::string>& Texts)
{
    if (Texts.empty())
        return;
    try {
        const std::string stamp = FormatDateTime("dd/mm/yyyy hh:nn:ss", Now(), FixedFormatSettings()) + "\t";
        std::string block;
        for (const std::string& text : Texts)
            block += JoinCrLfPairs(stamp + text) + "\r\n";
        std::lock_guard<std::mutex> lock(g_logMutex);
        AppendFileBytes("debug.txt", block);
    } catch (...) {
    }
}
