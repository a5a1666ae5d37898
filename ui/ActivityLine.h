#pragma once
// The one activity line of the frame: export, picture conform, picture
// update waiting, background build, library scan, in that priority.
#include "core/Activity.h"

constexpr size_t kExportActivityTextMax = 219;
constexpr size_t kBuildActivityTextMax = 199;

ActivityNow CurrentActivity();
