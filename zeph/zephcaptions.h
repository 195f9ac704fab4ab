// The main window's translatable captions: one row per component, by the component's name.
#pragma once

#include <string>
#include <vector>

struct TZephCaption {
    const char* Component;
    const char* Caption;
};

// Every row, in the order they are applied.
const std::vector<TZephCaption>& ZephCaptions();
