// A flag set for the lifetime of a scope and cleared when it ends, by an error too: the
// window's "busy" marks (an acquisition, the batch, the parameters dialog, a view update).
#pragma once

class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : Flag_(Flag) { Flag_ = true; }
    ~TFlagScope() { Flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& Flag_;
};
