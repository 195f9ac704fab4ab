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

// A flag given Value for the lifetime of a scope and its earlier value back when it ends, so
// that such scopes nest (the window's own work inside an action the user started).
class TFlagValueScope {
public:
    TFlagValueScope(bool& Flag, bool Value) : Flag_(Flag), Outer_(Flag) { Flag_ = Value; }
    ~TFlagValueScope() { Flag_ = Outer_; }
    TFlagValueScope(const TFlagValueScope&) = delete;
    TFlagValueScope& operator=(const TFlagValueScope&) = delete;

private:
    bool& Flag_;
    bool Outer_;
};
