#pragma once
// A thin stand-in for the session export until it lands: it writes nothing
// and fails with a plain reason. Tests replace its body to play a writer.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "aaf/SessionExportInputs.h"

// The essence clips of the last session export: (clip name, layer index).
std::vector<std::pair<std::string, int32_t>>& ExportClipNames();

using ExportAafFn = std::function<bool(const SessionExportInputs&)>;
// Replaces the session export's body; empty restores the stand-in.
void SetExportAafStandIn(ExportAafFn fn);

// True when the session file was written and kept.
bool ExportAAF(const SessionExportInputs& inputs);
