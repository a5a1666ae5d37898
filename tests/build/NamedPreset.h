#pragma once
// An event preset with only its name set, for the recipe tests.
#include <string_view>

#include "build/Recipes.h"
#include "core/FixedText.h"

inline EventPreset NamedPreset(std::string_view name) {
    EventPreset preset;
    SetFixedText(preset.name, name);
    return preset;
}
