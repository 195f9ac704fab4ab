// Registry access for the suite's settings: keys are opened with Everyone granted full access
// (so every local account can change them), and the typed readers fall back to a default
// instead of failing.
#pragma once

#include "registry.h"

#include <string>

class TSafeRegistry : public TRegistry {
public:
    using TRegistry::TRegistry;

    // Opens (with CanCreate: creates) the key like OpenKey; when it opened, grants Everyone
    // KEY_ALL_ACCESS on it. A failed grant is ignored; the result is that of the open.
    bool OpenKeyGranted(const std::string& key, bool canCreate);

    // The value when it exists with the fitting type (DWORD; 8-byte binary; string or
    // expandable string), else def. None of them raises.
    bool ReadBoolDef(const std::string& name, bool def);
    int ReadIntegerDef(const std::string& name, int def);
    double ReadFloatDef(const std::string& name, double def);
    TDateTime ReadTimeDef(const std::string& name, TDateTime def);
    std::string ReadStringDef(const std::string& name, const std::string& def);
};
