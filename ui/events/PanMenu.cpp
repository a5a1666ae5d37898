/*
 * Carries one event's pan to others through a single process-wide clipboard. Copying fills it from
 * a valid event; pasting rebuilds a PanPosition from it, passes that to PasteEventsPan and hands
 * the result to ApplyEditResult with the interface state. The menu has to be drawn straight after
 * the item it belongs to, because its right-click test reads the last item's hover state.
 */
#include "ui/events/PanMenu.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <imgui.h>

#include "edits/PanEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/events/PannerArea.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

PanClipboard& GetPanClipboard() {
    static PanClipboard clipboard;
    return clipboard;
}

void CopyEventPan(const ProjectModel& model, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& e = model.events[static_cast<size_t>(eventIdx)];
    PanClipboard& c = GetPanClipboard();
    c.filled = true;
    c.manual = e.panManual;
    c.x = e.panX;
    c.y = e.panY;
    c.z = e.panZ;
}

// Does not look at the filled flag: before any copy the clipboard holds its defaults (not manual,
// 0, 1, 0), so the menu checks the flag first.
void PastePanOnto(ProjectContext& ctx, const std::vector<int>& targets) {
    const ProjectModel& model = ctx.model;
    const PanClipboard& c = GetPanClipboard();
    PanPosition pan;
    pan.manual = c.manual;
    pan.x = c.x;
    pan.y = c.y;
    pan.z = c.z;
    ApplyEditResult(GetUIState(), model, PasteEventsPan(ctx, pan, targets));
}

void DrawPanContextMenu(ProjectContext& ctx, bool toSelection, int eventIndex) {
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##panctx");
    PopupStyleScope style;
    if (!ImGui::BeginPopup("##panctx")) return;
    const ProjectModel& model = ctx.model;
    const std::set<int32_t>& selection = GetUIState().selectedEvents;
    const bool validEvent = IsValidEventIndex(model, eventIndex);
    if (ImGui::MenuItem("Copy Pan", nullptr, false, validEvent)) CopyEventPan(model, eventIndex);
    // An empty selection or an invalid event greys Paste Pan out, as an unfilled clipboard does.
    const bool target = toSelection ? !selection.empty() : validEvent;
    if (ImGui::MenuItem("Paste Pan", nullptr, false, GetPanClipboard().filled && target))
        PastePanOnto(ctx, toSelection ? std::vector<int>(selection.begin(), selection.end()) : std::vector<int>{eventIndex});
    ImGui::EndPopup();
}
