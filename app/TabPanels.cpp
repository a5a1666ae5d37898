/*
 * Fills the panel beside the video with the current tab and works out where dragged audio would
 * land. UpdateDropZones turns the hover position into flags in UIState, which the drawing code can
 * read without knowing the layout limits. DrawTabPanel places the cursor at the panel's corner and
 * hands over to one tab's draw function. The Project tab's frame is drawn here, around controls
 * that come from DrawProjectSettings.
 */
#include "app/TabPanels.h"

#include <imgui.h>

#include "ui/AppState.h"
#include "app/DropTarget.h"
#include "app/SettingsTab.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/EventsTab.h"
#include "ui/export/ExportTab.h"
#include "ui/library/LibraryTab.h"
#include "ui/timeline/TimelineView.h"
#include "edits/ProjectContext.h"

namespace {

constexpr ImGuiWindowFlags kFixedChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr float kProjectInset = 16.0f;
constexpr float kProjectHeadingY = 10.0f;
constexpr float kProjectBodyY = 30.0f;
// The 30 above the body plus 8 left free below it; change it together with kProjectBodyY.
constexpr float kProjectBodyTrim = 38.0f;

// The index is checked before it is used, so having no current event simply gives false.
bool CurrentEventIsBed(ProjectContext& ctx) {
    const ProjectModel& model = ctx.model;
    const int32_t idx = GetUIState().currentEvent;
    return IsValidEventIndex(model, idx) && model.events[idx].shape == ShapeBed;
}

}  // namespace

void UpdateDropZones(ProjectContext& ctx, const UILayout& l) {
    UIState& ui = GetUIState();
    const DropHoverState& drag = GetDropHover();
    // The lower edge is excluded: with a title of 40 and a video of 400, y counts from 40 up to
    // but not including 440.
    const bool besideVideo = drag.y >= l.titleHeight && drag.y < l.titleHeight + l.videoHeight;
    ui.dropOverLibrary = drag.hasAudio && ui.currentTab == TabLibrary && drag.x >= l.videoWidth && besideVideo;
    // Narrower than the library zone: only the panel's left half counts, and only while a bed is
    // the current event. With a video width of 800 and a half of 200, x runs from 800 to just
    // under 1000.
    ui.dropOverBed = drag.hasAudio && ui.currentTab == TabEvents && CurrentEventIsBed(ctx) && drag.x >= l.videoWidth &&
                     drag.x < l.videoWidth + l.panelHalf && besideVideo;
    // The timeline shows where the files would land; its scene lane picks the scene under them.
    ui.dropHoverAudio = drag.hasAudio;
    // Copied even when no audio is dragged, so the position means something only while
    // dropHoverAudio is set.
    ui.dropHoverX = drag.x;
    ui.dropHoverY = drag.y;
    ui.dropHoverAsBed = drag.altHeld;
    // Clears the target when the drag ends or leaves, or the last scene would stay picked.
    if (!drag.hasAudio) ui.sceneDropTarget = -1;
}

void DrawTabPanel(ProjectContext& ctx, ImDrawList* dl, const UILayout& l) {
    ImGui::SetCursorPos(ImVec2(l.videoWidth, l.titleHeight));
    switch (GetUIState().currentTab) {
        case TabTrace:
            DrawTraceTab(ctx, dl, l);
            break;
        case TabLibrary:
            DrawLibraryTab(ctx, dl, l);
            break;
        case TabMixer:
            // The mixer is pinned in the video area while the picture is out.
            if (GetUIState().pictureOut)
                DrawEventsTab(ctx, dl, l);
            else
                DrawMixerTab(ctx, dl, l);
            break;
        case TabExport:
            DrawExportTab(ctx, dl, l);
            break;
        case TabSettings:
            DrawSettingsTab(ctx, l);
            break;
        case TabProject:
            DrawProjectTab(ctx, dl, l);
            break;
        // Also catches TabEvents and any value without a case, so the panel is not left empty.
        default:
            DrawEventsTab(ctx, dl, l);
            break;
    }
}

void DrawProjectTab(ProjectContext& ctx, ImDrawList*, const UILayout& l) {
    const ThemePalette& p = GetThemePalette();
    ImGui::BeginChild("##project_tab", ImVec2(l.panelWidth, l.videoHeight), false, kFixedChild);
    const ImVec2 min = ImGui::GetWindowPos();
    // Uses the child's own draw list, which is why the one passed in goes unnamed, and comes first
    // so the text lies on top.
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + l.panelWidth, min.y + l.videoHeight), p.panelBg);
    ImFont* small = GetFontSet().fontSmall;
    if (small) ImGui::PushFont(small);
    ImGui::SetCursorPos(ImVec2(kProjectInset, kProjectHeadingY));
    ImGui::PushStyleColor(ImGuiCol_Text, p.text);
    ImGui::TextUnformatted("PROJECT");
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(kProjectInset, kProjectBodyY));
    const float width = l.panelWidth - 2 * kProjectInset;
    ImGui::BeginChild("##projectscroll", ImVec2(width, l.videoHeight - kProjectBodyTrim));
    // Settings stay readable but cannot change under a running export.
    const bool exporting = IsExportRunning();
    // The state was read once into exporting, so Begin and End stay paired even if the export
    // finishes in between.
    if (exporting) ImGui::BeginDisabled();
    DrawProjectSettings(ctx, width, l.fontSize);
    if (exporting) ImGui::EndDisabled();
    ImGui::EndChild();
    if (small) ImGui::PopFont();
    ImGui::EndChild();
}
