#pragma once
// The pan button's right-click menu: copy one event's pan and paste it onto
// the inspected event or the selected events.
#include <vector>

#include "core/ProjectModel.h"

struct ProjectContext;

// One copied pan for the whole process (interface thread).
struct PanClipboard {
    bool filled = false;
    bool manual = false;
    float x = 0.0f, y = 1.0f, z = 0.0f;
};
PanClipboard& GetPanClipboard();

// Copies the event's pan; nothing for an invalid index.
void CopyEventPan(const ProjectModel& model, int eventIdx);
// Writes the clipboard's pan onto each valid target in one undo step
// (non-finite values fall back to the centre front at ear level) and
// re-pans their voices.
void PastePanOnto(ProjectContext& ctx, const std::vector<int>& targets);

// The "##panctx" menu of the item drawn just before: Copy Pan from
// eventIndex, Paste Pan onto the selection (toSelection) or onto eventIndex.
void DrawPanContextMenu(ProjectContext& ctx, bool toSelection, int eventIndex);
