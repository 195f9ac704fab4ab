// The settings of the registry key as a table: name, field, default and the step that
// follows the reading, in the order they are written (and read).
#pragma once

#include "zephsettings.h"

#include <string>
#include <variant>
#include <vector>

using TSettingField = std::variant<std::string*, bool*, int*, double*, TDataRetrieveMode*, TCRMode*, TCSMode*>;
using TSettingValue = std::variant<std::string, bool, int, double, TDataRetrieveMode, TCRMode, TCSMode>;

enum class TSettingStep {
    None,
    ExpandMacro,  // "<ZephApp>" replaced after reading, written expanded
    ClearBit4,    // bit 4 (value 16) cleared after reading
    CrBatch,      // stored through SetCrBatch
    ViewAlwaysOn, // OneDayVisible and AutoLoadLast end true whatever was stored
    StoredDate,   // a date-time kept as text of the stored-date format
};

struct TSettingDef {
    const char* Name;
    TSettingField (*Field)(TZEPHSettings&);
    TSettingValue Default;
    TSettingStep Step = TSettingStep::None;
};

const std::vector<TSettingDef>& ZephSettingDefs();
