#pragma once
// The one activity line of the frame: export, picture conform, picture
// update waiting, background build, library scan, in that priority.
#include "core/Activity.h"

constexpr size_t kExportActivityTextMax = 219;
constexpr size_t kBuildActivityTextMax = 199;
// After the export's text while a run from the Export tab lasts.
constexpr const char* kExportSilentPlaybackNote = " - playback is silent until the export ends";

ActivityNow CurrentActivity();
