#pragma once
// Snapshots of the mixer, colours, event names and picture that the session
// writers carry, taken on the interface thread when an export starts.
#include <cstdint>
#include <string>

#include "delivery/ExportRequest.h"

struct ProjectContext;

// A theme colour (red in the low byte) as 0xRRGGBB, alpha dropped.
int32_t ThemeColorToRgb(uint32_t color);

RPPSessionExtras MakeRPPSessionExtras(ProjectContext& ctx);

// The Pro Tools options: donor sessions beside the program, its version, the
// colours of a fresh extras snapshot and the EQ choice.
PTXSessionOptions MakePTXSessionOptions(ProjectContext& ctx, bool layerEqWanted);
// Points the next Pro Tools options at another donor folder; empty restores
// the program's own. For tests that must not touch the shipped donors.
void SetProToolsTemplatesFolderForTests(std::string folder);
