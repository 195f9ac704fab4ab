// The exchange log of the box interrogation program: at most 256 lines, each with a kind
// that is also its picture and colours (information, sent, received, error).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

enum TVelkorLogKind : int { vlInfo = 0, vlSent = 1, vlReceived = 2, vlError = 3 };

constexpr std::size_t VelkorLogMaxLines = 256;

struct TVelkorLogLine {
    int Kind = vlInfo;
    std::string Text;
};

struct TRgb {
    int R, G, B;
    bool operator==(const TRgb&) const = default;
};

struct TVelkorLogColors {
    TRgb Background;
    TRgb Text;
};

// Colours of a line that is not selected; kinds other than 1 to 3 draw black on white.
TVelkorLogColors VelkorLogColors(int Kind);

class TVelkorLog {
public:
    // Deletes the oldest line first when the log is full; returns false when it did.
    bool Add(int Kind, std::string Text);
    void Clear() { Lines_.clear(); }
    std::size_t Count() const { return Lines_.size(); }
    const TVelkorLogLine& Line(std::size_t Index) const { return Lines_.at(Index); }

private:
    std::deque<TVelkorLogLine> Lines_;
};
