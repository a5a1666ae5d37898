#pragma once
// Widgets of the Events tab that other work replaces under these names: the
// keyword field's completion list, the face tabs, the pins button, the
// palette filter, the delivery chip and the pan menu. Each notes its call;
// the few the inspector needs to work draw a plain control.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"

struct MaterialCoverage;
struct UILayout;

void DrawPinsButton(SyncEvent& event, int eventIdx, const ImVec2& pos, float width, float height);
// The library and palette filter button; true when the filter changed.
bool DrawPaletteFilter(const char* id, char* buffer, size_t size, const ImVec2& buttonSize, int idBase);

// The inspector's sections drawn by other parts of the Events tab.
// The "##panctx" menu of the control drawn before it: Copy Pan and Paste Pan
// for one event or, with batch, for the selected events.
void PanContextMenu(bool batch, int eventIdx);
