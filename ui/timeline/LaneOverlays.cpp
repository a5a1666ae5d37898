// What lies over all the lanes: the shade outside the work area, the
// guidance of a project with nothing built, the scene guides and edge drags,
// the playhead or the drop marker, and the lane zone that takes library
// sounds dropped from the material panel.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/TimelineDrags.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/library/FindActions.h"
#include "ui/library/MaterialDrag.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/SceneLane.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineState.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
// Pixels from the frame's top down to the scene lane: with y0 at 100, the guides start at y 125.
constexpr float kSceneLaneOffset = 25.0f;
constexpr int kShadeAlpha = 128;
constexpr float kGuidanceGap = 4.0f;
constexpr int kUnderlineAlpha = 160;
constexpr float kGuideEdgeReach = 6.0f;
constexpr float kPlayheadTop = 2.0f;
constexpr int kPlayheadBandAlpha = 15;
// Radians per second, so the drop marker pulses about once every 1.57 s. With the base and depth
// below, the strength swings between 0.2 and 1.0.
constexpr float kPulseRate = 4.0f;
constexpr float kPulseBase = 0.6f, kPulseDepth = 0.4f;
constexpr float kMarkerLabelGap = 10.0f, kMarkerLabelDrop = 4.0f;
constexpr int kMarkerBoxAlpha = 220;
constexpr const char* kBedLabel = "\xEE\x93\x84  Bed";     // U+E804
constexpr const char* kClipsLabel = "\xEE\x93\x85  Clips";  // U+E805

// The screen y range the overlays share. It is worked out once per DrawLaneOverlays call, so the
// parts that reach down the lanes stop at the same line above the bottom bar.
struct OverlayGeometry {
    float sceneTop, lanesBottom;
};

OverlayGeometry Geometry(const TimelineFrame& f) {
    return {f.y0 + kSceneLaneOffset, f.y0 + f.height - f.bottomBarHeight};
}

// Darkens the lanes on both sides of the work area. The rectangles start below the scene lane,
// which stays unshaded.
void ShadeOutsideWorkArea(TimelineFrame& f, const OverlayGeometry& g) {
    const UIState& ui = *f.ui;
    if (!InOutValid(ui.workAreaIn, ui.workAreaOut)) return;
    const float right = f.laneX + f.laneWidth;
    // Both edges are clamped to the lanes so the shade never spills over when an edge is scrolled
    // out of view. With lanes from 200 to 1000 and the in point at x 1200, xi becomes 1000 and the
    // first rectangle covers the full width.
    const float xi = std::clamp(f.TimeToX(ui.workAreaIn), f.laneX, right);
    const float xo = std::clamp(f.TimeToX(ui.workAreaOut), f.laneX, right);
    const float top = g.sceneTop + f.sceneLaneHeight;
    const uint32_t shade = ColorWithAlpha(GetThemePalette().timelineVeil, kShadeAlpha);
    if (xi > f.laneX) f.drawList->AddRectFilled(ImVec2(f.laneX, top), ImVec2(xi, g.lanesBottom), shade);
    if (xo < right) f.drawList->AddRectFilled(ImVec2(xo, top), ImVec2(right, g.lanesBottom), shade);
}

// Centres a title and one line of advice, only while the model has no blocks and neither the trace
// view nor the expanded events are on. Missing events are reported before a missing library,
// because the tests run in that order.
void DrawGuidance(TimelineFrame& f, const OverlayGeometry& g, float trackTop) {
    if (f.traceView || f.eventsExpanded || !f.model->blocks.empty()) return;
    UIState& ui = *f.ui;
    const ThemePalette& p = GetThemePalette();
    const FontSet& fonts = GetFontSet();
    ImFont* titleFont = fonts.fontLarge ? fonts.fontLarge : ImGui::GetFont();
    ImFont* lineFont = fonts.fontSmall ? fonts.fontSmall : ImGui::GetFont();
    const bool noEvents = f.model->events.empty();
    const bool noLibrary = GetLibraryCollection().libraries.empty();
    const char* title = noEvents ? "No events yet." : noLibrary ? "Nothing to build yet." : "Ready to build.";
    // Up to three pieces drawn side by side, so that the middle one can act as a link. Unused
    // pieces stay null and both loops skip them; the spaces around the link belong to its
    // neighbours.
    const char* parts[3] = {nullptr, nullptr, nullptr};
    if (noEvents)
        parts[0] = "Add events to the timeline, then press Build.";
    else if (noLibrary)
        parts[0] = "Add a folder of your sounds in  ", parts[1] = "Library", parts[2] = "  to build this.";
    else
        parts[0] = "Press Build to build the sounds.";
    const float ts = titleFont->FontSize, ls = lineFont->FontSize;
    const ImVec2 titleSize = titleFont->CalcTextSizeA(ts, FLT_MAX, 0.0f, title);
    float widths[3] = {};
    float lineWidth = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (!parts[i]) continue;
        widths[i] = lineFont->CalcTextSizeA(ls, FLT_MAX, 0.0f, parts[i]).x;
        lineWidth += widths[i];
    }
    const float centreX = f.laneX + f.laneWidth / 2.0f;
    const float centreY = (trackTop + g.lanesBottom) / 2.0f;
    // Title, gap and line are centred as one block: a 20 px title and a 12 px line make 36 px, so
    // the block starts 18 px above the middle.
    const float top = centreY - (titleSize.y + kGuidanceGap + ls) / 2.0f;
    f.drawList->AddText(titleFont, ts, ImVec2(centreX - titleSize.x / 2.0f, top), p.textDim, title);
    const float lineY = top + titleSize.y + kGuidanceGap;
    float x = centreX - lineWidth / 2.0f;
    const uint32_t muted = p.neutralMid;
    for (int i = 0; i < 3; ++i) {
        if (!parts[i]) continue;
        uint32_t colour = muted;
        // Only the library advice fills the middle piece. When the Library tab is already showing,
        // the word is drawn as plain muted text without a button.
        if (i == 1 && ui.currentTab != TabLibrary) {
            ImGui::SetCursorScreenPos(ImVec2(x, lineY));
            // Submitted before the larger lane zone that covers the same spot, since ImGui gives
            // the hover to the item submitted first. The 1 px floor is there because an invisible
            // button may not have zero width.
            if (ImGui::InvisibleButton("##liblink", ImVec2(std::max(widths[i], 1.0f), ls))) ui.currentTab = TabLibrary;
            const bool hovered = ImGui::IsItemHovered();
            colour = hovered ? p.accentBright : p.accent;
            if (hovered)
                f.drawList->AddLine(ImVec2(x, lineY + ls), ImVec2(x + widths[i], lineY + ls),
                                    ColorWithAlpha(p.accentBright, kUnderlineAlpha));
        }
        f.drawList->AddText(lineFont, ls, ImVec2(x, lineY), colour, parts[i]);
        x += widths[i];
    }
}

// Draws a one pixel line down the lanes at each scene's in and out time, leaving out an end line
// where another scene starts at the same cut.
void DrawSceneGuides(TimelineFrame& f, const OverlayGeometry& g) {
    const std::vector<SceneMarker>& scenes = f.model->scenes;
    // Half a frame in seconds. At 25 fps this is 0.02, so an end at 4.000 and a start at 4.015
    // count as one cut.
    const float half = 0.5f / f.Fps();
    const float right = f.laneX + f.laneWidth;
    auto line = [&](float t, uint32_t colour) {
        // Rounded down to a whole pixel, so the line fills one column instead of being blurred
        // over two.
        const float x = std::floor(f.TimeToX(t));
        if (x < f.laneX || x > right) return;
        f.drawList->AddRectFilled(ImVec2(x, g.sceneTop), ImVec2(x + 1.0f, g.lanesBottom), colour);
    };
    for (size_t i = 0; i < scenes.size(); ++i) {
        const uint32_t colour = SceneColor(scenes[i], static_cast<int>(i));
        line(scenes[i].inTime, colour);
        // Addresses are compared to leave out the scene itself; otherwise a scene no longer than
        // half a frame would hide its own end line.
        const bool shared = std::any_of(scenes.begin(), scenes.end(), [&](const SceneMarker& o) {
            return &o != &scenes[i] && std::fabs(o.inTime - scenes[i].outTime) <= half;
        });
        if (!shared) line(scenes[i].outTime, colour);
    }
}

// Lets the selected scene's edges be grabbed anywhere down the lanes. The mouse is tested by hand,
// without an ImGui item, so this takes no hover from the items in the lanes.
void SceneEdgeFromLanes(ProjectContext& ctx, TimelineFrame& f, const OverlayGeometry& g) {
    const UIState& ui = *f.ui;
    if (GetTimelineState().sceneEditIndex >= 0 || f.traceView) return;
    // The selection is kept in the UI state, apart from the model, so it is checked against the
    // current scenes before it is used as an index.
    if (ui.selectedScene < 0 || static_cast<size_t>(ui.selectedScene) >= f.model->scenes.size()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (mouse.y < g.sceneTop || mouse.y > g.lanesBottom || !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
        return;
    const SceneMarker& s = f.model->scenes[ui.selectedScene];
    // On a scene drawn 12 px wide or less both edges can be in reach at once; the in edge is
    // tested first and wins.
    const bool nearIn = std::fabs(mouse.x - f.TimeToX(s.inTime)) <= kGuideEdgeReach;
    const bool nearOut = std::fabs(mouse.x - f.TimeToX(s.outTime)) <= kGuideEdgeReach;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (IsBusyOrExporting()) return;
        if (nearIn)
            StartSceneEdgeDrag(ctx, f, ui.selectedScene, 0);
        else if (nearOut)
            StartSceneEdgeDrag(ctx, f, ui.selectedScene, 1);
    } else if (nearIn || nearOut) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }
}

void DrawPlayhead(TimelineFrame& f, const OverlayGeometry& g) {
    const UIState& ui = *f.ui;
    const float xp = f.TimeToX(ui.playheadTime);
    // Written as a negated range test so that a NaN position returns here too, instead of reaching
    // the draw list.
    if (!(xp >= f.laneX && xp <= f.laneX + f.laneWidth)) return;
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = f.drawList;
    const float top = f.y0 + kPlayheadTop;
    // The plain red playhead is the default. The pulsing marker below needs dropHoverAudio with
    // neither dropOverLibrary nor dropOverBed set.
    if (!ui.dropHoverAudio || ui.dropOverLibrary || ui.dropOverBed) {
        dl->AddRectFilled(ImVec2(xp - 1.0f, top), ImVec2(xp + 1.0f, g.lanesBottom),
                          ColorWithAlpha(p.timelineRed, kPlayheadBandAlpha));
        dl->AddLine(ImVec2(xp, top), ImVec2(xp, g.lanesBottom), p.timelineRed);
        dl->AddTriangleFilled(ImVec2(xp, top + 5.0f), ImVec2(xp + 4.0f, top), ImVec2(xp - 4.0f, top), p.timelineRed);
        return;
    }
    const float pulse = kPulseBase + kPulseDepth * std::sin(kPulseRate * static_cast<float>(ImGui::GetTime()));
    const uint32_t c = p.green;
    // At strengths from 0.2 to 1.0 the outer band's alpha runs from about 8 to 40, and the inner
    // band stays 20 above it.
    const int band = static_cast<int>(40.0f * pulse);
    dl->AddRectFilled(ImVec2(xp - 6.0f, top), ImVec2(xp + 6.0f, g.lanesBottom), ColorWithAlpha(c, band));
    dl->AddRectFilled(ImVec2(xp - 2.0f, top), ImVec2(xp + 2.0f, g.lanesBottom), ColorWithAlpha(c, band + 20));
    dl->AddLine(ImVec2(xp, top), ImVec2(xp, g.lanesBottom), ColorWithAlpha(c, static_cast<int>(200.0f * pulse)), 2.0f);
    dl->AddTriangleFilled(ImVec2(xp, top + 7.0f), ImVec2(xp + 6.0f, top), ImVec2(xp - 6.0f, top),
                          ColorWithAlpha(c, static_cast<int>(220.0f * pulse)));
    const bool bed = ui.dropHoverAsBed || ui.sceneDropTarget >= 0;
    const char* label = bed ? kBedLabel : kClipsLabel;
    ImFont* font = GetFontSet().fontSmall ? GetFontSet().fontSmall : ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label);
    const ImVec2 at(xp + kMarkerLabelGap, top + kMarkerLabelDrop);
    // The backing box is added before the text, because later shapes in a draw list cover earlier
    // ones.
    dl->AddRectFilled(ImVec2(at.x - 4.0f, at.y - 2.0f), ImVec2(at.x + size.x + 4.0f, at.y + size.y + 2.0f),
                      ColorWithAlpha(p.popupBg, kMarkerBoxAlpha), 4.0f);
    dl->AddText(font, font->FontSize, at, c, label);
}

// "##tlzone": the lanes' remaining space, where library sounds dragged from
// the material panel land as Clips at the playhead.
void DrawLaneZone(ProjectContext& ctx, TimelineFrame& f, const OverlayGeometry& g) {
    // Cleared before the size test, so lanes too small for a zone do not keep last frame's hover.
    f.zoneHovered = false;
    const float height = g.lanesBottom - f.y0;
    if (f.laneWidth < 1.0f || height < 1.0f) return;
    const ImVec2 min(f.laneX, f.y0), max(f.laneX + f.laneWidth, g.lanesBottom);
    ImGui::SetCursorScreenPos(min);
    // Answers to the middle button only, so a left press does not make this large item the active
    // one. The trace view uses an id of its own, which keeps the two states apart.
    ImGui::InvisibleButton(f.traceView ? "##traceBlock" : "##tlzone", ImVec2(f.laneWidth, height),
                           ImGuiButtonFlags_MouseButtonMiddle);
    // Refers to the last submitted item, so it has to stay directly after the button.
    f.zoneHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
    if (f.traceView || !IsMaterialFileDragActive()) return;
    ImGui::PushStyleColor(ImGuiCol_DragDropTarget, GetThemePalette().accent);
    if (ImGui::BeginDragDropTarget()) {
        // The payload is returned only once the mouse is released over the target, so
        // RefuseEditWhileBusy is asked on the drop and not on each hovering frame.
        if (ImGui::AcceptDragDropPayload(kMaterialFilePayload) && !RefuseEditWhileBusy()) {
            // The undo step has to come before the placement, which changes the project.
            TakeDragUndoStep(ctx);
            FindPlaceClipAt(ctx, GetDraggedFindHit(), f.ui->playheadTime);
        }
        ImGui::EndDragDropTarget();
    }
    // Popped outside the target block, because the colour was pushed whether or not the target
    // began.
    ImGui::PopStyleColor();
    // A plain rectangle test, since ImGui normally blocks an item's hover while another item is
    // held for a drag.
    DrawFocusRing(f.drawList, min, max, ImGui::IsMouseHoveringRect(min, max, false));
}
}  // namespace

// The order of the calls is the paint order: the shade lies lowest and the playhead covers the
// guides. The lane zone comes last so that the Library link is submitted before it.
void DrawLaneOverlays(ProjectContext& ctx, TimelineFrame& f, float trackTop) {
    const OverlayGeometry g = Geometry(f);
    ShadeOutsideWorkArea(f, g);
    DrawGuidance(f, g, trackTop);
    if (!f.model->scenes.empty()) DrawSceneGuides(f, g);
    SceneEdgeFromLanes(ctx, f, g);
    DrawPlayhead(f, g);
    DrawLaneZone(ctx, f, g);
}
