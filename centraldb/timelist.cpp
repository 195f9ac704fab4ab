/*
 * Turns a blank-separated list of times into seconds since midnight and back. SetText parses the
 * text and then sorts; Parse clears the list, reads each word and throws on the first bad one.
 * FormatList prints hours and minutes only, so a parse followed by a format drops seconds.
 */
#include "timelist.h"

#include "Comserv.h"
#include "strutil.h"

#include <algorithm>
#include <cstdio>

namespace {

// Leading and trailing blanks removed, every run of blanks inside made one blank.
std::string CollapseBlanks(const std::string& Text)
{
    const std::string trimmed = Trim(Text);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        // Only spaces are merged, so "  8:30   9:00 " becomes "8:30 9:00".
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

bool ReadPart(const std::string& Text, int Low, int High, int& Value)
{
    // Accepts a part only if it reads as an integer and lies in Low..High.
    return TryStrToIntStrict(Text, Value) && Value >= Low && Value <= High;
}

} // namespace

TTimeList::TTimeList(const std::string& Text)
{
    SetText(Text);
}

void TTimeList::SetText(const std::string& Text)
{
    Parse(Text, ':');
    // A throw from Parse skips the sort.
    std::stable_sort(items_.begin(), items_.end());
}

void TTimeList::Parse(const std::string& Text, char Separator)
{
    items_.clear();
    const std::string text = CollapseBlanks(Text);
    for (int i = 0;; ++i) {
        const std::string word = GetField(text, ' ', i);
        // The loop ends at the first empty word.
        if (word.empty())
            break;
        const std::string secondText = GetField(word, Separator, 2);
        int hour = 0, minute = 0, second = 0;
        // Seconds are checked only when a third field is present.
        if (!ReadPart(GetField(word, Separator, 0), 0, 23, hour) ||
            !ReadPart(GetField(word, Separator, 1), 0, 59, minute) ||
            (!secondText.empty() && !ReadPart(secondText, 0, 59, second)))
            throw ETimeListError("Wrong time value \"" + word + "\"");
        // For example, "17:05:10" is stored as 61510.
        items_.push_back(hour * 3600 + minute * 60 + second);
    }
}

std::string TTimeList::FormatList(char Separator) const
{
    std::string out;
    for (int t : items_) {
        if (!out.empty())
            out += ' ';
        char buf[16];
        // "%2.2d" pads with zeros, so 3723 seconds prints as "01:02".
        std::snprintf(buf, sizeof buf, "%2.2d", t / 3600);
        out += buf;
        out += Separator;
        std::snprintf(buf, sizeof buf, "%2.2d", t / 60 % 60);
        out += buf;
    }
    return out;
}
