/*
 * Gives each log kind its fixed colours and keeps the log as a queue capped at VelkorLogMaxLines.
 */
#include "velkorlog.h"

TVelkorLogColors VelkorLogColors(int Kind)
{
    switch (Kind) {
    case vlSent:
        return {{224, 224, 255}, {0, 0, 102}};
    case vlReceived:
        return {{224, 255, 224}, {51, 102, 0}};
    case vlError:
        return {{255, 224, 224}, {204, 0, 0}};
    default:
        return {{255, 255, 255}, {0, 0, 0}};
    }
}

bool TVelkorLog::Add(int Kind, std::string Text)
{
    bool kept = true;
    // A full log stays at 256 lines: the new line replaces the oldest.
    if (Lines_.size() >= VelkorLogMaxLines) {
        Lines_.pop_front();
        kept = false;
    }
    Lines_.push_back({Kind, std::move(Text)});
    return kept;
}
