// The scene lane under the ruler: scenes in their colours, selection and
// zoom, stepping between scenes, drawing a scene into a gap, edge drags
// (a shared edge moves both scenes) and the in-place rename.
#include "ui/timeline/SceneLane.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/FrameRequests.h"
#include "core/ProjectModel.h"
#include "edits/SceneSpanEdits.h"
#include "edits/TimelineDrags.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kLaneOffset = 25.0f;        // the lane's top below the panel's
constexpr float kEdgeReach = 4.0f;          // px around a scene edge that grab it
constexpr float kSnapReach = 8.0f;          // px within which a dragged edge meets another scene
constexpr float kSelectedMix = 0.55f;
constexpr float kOtherMix = 0.28f;
constexpr int kDropOutlineAlpha = 200;
constexpr int kNameAlpha = 210;
constexpr int kDimGlyphAlpha = 160;
constexpr int kCreateFillAlpha = 40;
constexpr int kCreateOutlineAlpha = 180;
constexpr int kNavAlpha = 160;
constexpr int kNavDisabledAlpha = 40;
constexpr float kNavInset = 12.0f;
constexpr float kNavExtra = 24.0f;
constexpr float kMinOfferWidth = 20.0f;
// In seconds. Both ends must lie this close for a scene to count as already covering the work
// area.
constexpr float kSameSceneTolerance = 0.01f;
constexpr int kOfferHoverOutline = 140, kOfferHoverFill = 15, kOfferHoverPlus = 240;
constexpr int kOfferOutline = 60, kOfferPlus = 140;
constexpr float kLabelInset = 12.0f;
constexpr float kArmGap = 6.0f;
constexpr int kArmHoverAlpha = 200, kArmIdleAlpha = 100;
constexpr int kArmOutlineAlpha = 140;
// At 4 per second the hint goes from hidden to full in a quarter of a second, and back in the same
// time.
constexpr float kHintRate = 4.0f;  // per second
// At or below this level the hint text is not drawn at all.
constexpr float kHintShown = 0.01f;
constexpr float kHintAlpha = 120.0f;
constexpr float kRenameMinWidth = 160.0f;
constexpr float kRenameMinShown = 20.0f;
constexpr int kRenameFrameAlpha = 128;
constexpr float kMenuGlyphInset = 8.0f;
// The glyph is drawn kMenuGlyphInset from the block's right end, and this reach is 4 px more. The
// press zone in PressLeft therefore starts exactly where DrawSceneBlocks starts to highlight the
// glyph.
constexpr float kMenuReach = 12.0f;
// Must stay the same string as kSceneMenuId in SceneMenu.cpp, because ImGui pairs OpenPopup with
// BeginPopup by ID.
constexpr const char* kSceneMenuPopup = "##sceneCtx";

struct LaneColors {
    uint32_t lane, accent, highlight, text, secondary, dim, renameFrame;
};

LaneColors LaneColorsFromTheme() {
    const ThemePalette& p = GetThemePalette();
    return {p.timelineBg3, p.accent, p.accentBright, p.text, p.textSecondary, p.textDim, p.frameBg};
}

bool Busy() { return IsBusyOrExporting(); }
bool ValidScene(const ProjectModel& model, int s) { return s >= 0 && static_cast<size_t>(s) < model.scenes.size(); }

float LaneTop(const TimelineFrame& f) { return f.y0 + kLaneOffset; }

// A scene's extent in screen x. x0 and x1 are the true ends and may lie outside the lane. cx0 and
// cx1 are cut to the lane and can come out reversed when visible is false, so test visible before
// using them.
struct Block {
    float x0, x1, cx0, cx1;
    bool visible;
};

Block SceneBlock(const TimelineFrame& f, const SceneMarker& s) {
    Block b;
    b.x0 = f.TimeToX(s.inTime);
    b.x1 = f.TimeToX(s.outTime);
    // Only a block wholly past one side is hidden. One that just touches the lane's edge still
    // counts as visible, with zero width.
    b.visible = !(b.x1 < f.laneX || b.x0 > f.laneX + f.laneWidth);
    b.cx0 = std::max(f.laneX, b.x0);
    b.cx1 = std::min(f.laneX + f.laneWidth, b.x1);
    return b;
}

// The first scene whose block holds x; -1 none.
int SceneAtX(const TimelineFrame& f, float x) {
    const std::vector<SceneMarker>& scenes = f.model->scenes;
    // Both ends are inclusive, so at an edge shared by two scenes the one earlier in the list
    // wins.
    for (size_t i = 0; i < scenes.size(); ++i)
        if (x >= f.TimeToX(scenes[i].inTime) && x <= f.TimeToX(scenes[i].outTime)) return static_cast<int>(i);
    return -1;
}

// The offer needs a valid work area, no selected scene, and no scene that already spans the same
// range. With a work area of 2.0 to 5.0, a scene from 2.005 to 5.0 hides the offer, while one from
// 2.0 to 5.5 leaves it on.
bool WorkAreaOfferOn(const UIState& ui, const ProjectModel& model) {
    if (!InOutValid(ui.workAreaIn, ui.workAreaOut) || ui.selectedScene >= 0) return false;
    return std::none_of(model.scenes.begin(), model.scenes.end(), [&](const SceneMarker& s) {
        return std::fabs(s.inTime - ui.workAreaIn) <= kSameSceneTolerance &&
               std::fabs(s.outTime - ui.workAreaOut) <= kSameSceneTolerance;
    });
}

// Keeps a time inside the gap that PressLeft measured. NaN is tested by itself because it fails
// every ordering comparison. The inner max covers limits in reverse order: with a minimum of 3 and
// a maximum of 2, every t gives 3.
float ClampIntoGap(const UIState& ui, float t) {
    if (std::isnan(t) || t < ui.sceneCreateMin) return ui.sceneCreateMin;
    return std::min(t, std::max(ui.sceneCreateMin, ui.sceneCreateMax));
}

// The press, the preview and the release all take their time from here, so what is previewed lies
// on the same frame grid as what is created.
float SnappedTimeAtMouse(const TimelineFrame& f) {
    return SnapToFrame(f.XToTime(ImGui::GetIO().MousePos.x), f.Fps());
}

// Draws the blocks and, in the same pass, works out which scene an audio drop would land on, since
// both need the clipped block.
void DrawSceneBlocks(TimelineFrame& f, const LaneColors& c) {
    UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    ImFont* font = f.labelFont;
    const float size = font->FontSize;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float glyphWidth = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kGlyphMenu).x;
    const std::vector<SceneMarker>& scenes = f.model->scenes;
    // Cleared on each pass so that a target does not outlive the hover that set it.
    ui.sceneDropTarget = -1;
    for (size_t i = 0; i < scenes.size(); ++i) {
        const int idx = static_cast<int>(i);
        const SceneMarker& s = scenes[i];
        const Block b = SceneBlock(f, s);
        if (!b.visible) continue;
        const bool selected = idx == ui.selectedScene;
        const uint32_t colour = SceneColor(s, idx);
        dl->AddRectFilled(ImVec2(b.cx0, top), ImVec2(b.cx1, top + S),
                          MixColors(c.lane, colour, selected ? kSelectedMix : kOtherMix));
        // The start line is drawn only where the scene really starts. A scene cut off by the
        // lane's left side gets none, which shows that it began earlier.
        if (b.x0 >= f.laneX) {
            const float x = std::floor(b.x0);
            dl->AddRectFilled(ImVec2(x, top), ImVec2(x + 1.0f, top + S), colour);
        }
        if (selected) dl->AddRect(ImVec2(b.cx0, top), ImVec2(b.cx1, top + S), colour);
        // The test for a target below zero lets only the first matching block take the drop, so
        // overlapping scenes never light up together.
        if (ui.dropHoverAudio && ui.sceneDropTarget < 0 && ui.dropHoverX >= b.cx0 && ui.dropHoverX <= b.cx1 &&
            ui.dropHoverY >= top && ui.dropHoverY <= top + S) {
            ui.sceneDropTarget = idx;
            dl->AddRect(ImVec2(b.cx0 + 1.0f, top + 1.0f), ImVec2(b.cx1 - 1.0f, top + S - 1.0f),
                        ColorWithAlpha(c.accent, kDropOutlineAlpha), 4.0f, 0, 2.0f);
        }
        const bool renaming = ui.renameScene == idx;
        if (!renaming) {
            const char* name = s.name;
            const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, name).x;
            // Centred, but never closer than 3 px to the left end, and left out when it would come
            // within 2 px of the right end. In a block from 100 to 160, a name 40 wide sits at 110
            // and ends at 150, so it is drawn. A name 56 wide starts at 103 and ends at 159, past
            // 158, so it is not.
            const float x = std::max(b.cx0 + 3.0f, (b.cx0 + b.cx1 - width) / 2.0f);
            if (x + width < b.cx1 - 2.0f)
                dl->AddText(font, size, ImVec2(x, top + (S - size) / 2.0f),
                            selected ? c.text : ColorWithAlpha(c.text, kNameAlpha), name);
        }
        const bool over = mouse.x >= b.cx0 && mouse.x <= b.cx1 && mouse.y >= top && mouse.y <= top + S;
        // The menu glyph gives way to the rename field, which covers the same block.
        if (over && !renaming) {
            const float gx = b.cx1 - glyphWidth - kMenuGlyphInset;
            dl->AddText(font, size, ImVec2(gx, top + (S - size) / 2.0f),
                        mouse.x >= gx - 4.0f ? c.text : ColorWithAlpha(c.dim, kDimGlyphAlpha), kGlyphMenu);
        }
    }
}

// Repeats the clamping and ordering that RunCreateDrag applies on release. Change the two
// together, or the preview will promise a different range from the one created.
void DrawCreatePreview(TimelineFrame& f, const LaneColors& c) {
    UIState& ui = *f.ui;
    if (!ui.sceneCreateActive || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
    const float t = ClampIntoGap(ui, SnappedTimeAtMouse(f));
    // The drag may run to either side of the anchor, so the ends are put in order first.
    const float a = std::min(ui.sceneCreateAnchor, t), b = std::max(ui.sceneCreateAnchor, t);
    if (b - a < 1.0f / f.Fps()) return;
    const float top = LaneTop(f);
    const ImVec2 min(std::max(f.laneX, f.TimeToX(a)), top);
    const ImVec2 max(std::min(f.laneX + f.laneWidth, f.TimeToX(b)), top + f.sceneLaneHeight);
    f.drawList->AddRectFilled(min, max, ColorWithAlpha(c.accent, kCreateFillAlpha));
    f.drawList->AddRect(min, max, ColorWithAlpha(c.highlight, kCreateOutlineAlpha));
}

// Selects the target and shows it; the saved scene view stays.
void StepToScene(TimelineFrame& f, int target) {
    UIState& ui = *f.ui;
    // No range check here: target must be a valid index. DrawSceneNavigation passes only targets
    // it has tested.
    const SceneMarker& s = f.model->scenes[target];
    ui.selectedScene = target;
    ZoomToScene(ui, s);
    // During playback the playhead is left alone, so stepping changes the view and the selection
    // without interrupting the picture.
    if (!ui.playing) {
        ui.playheadTime = s.inTime;
        SeekPicture(s.inTime);
    }
    // A scene without keywords leaves the text already in the field.
    if (s.keywords[0] != '\0') CopyFixedText(ui.sceneKeywords, s.keywords);
}

void DrawSceneNavigation(TimelineFrame& f, const LaneColors& c) {
    UIState& ui = *f.ui;
    const int count = static_cast<int>(f.model->scenes.size());
    // The arrows belong to the zoomed view. A negative savedSceneViewStart means there is no view
    // to go back to, and with a single scene there is nowhere to step.
    if (ui.savedSceneViewStart < 0.0f || !ValidScene(*f.model, ui.selectedScene) || count < 2) return;
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    ImFont* font = f.labelFont;
    const float size = font->FontSize;
    const float y = top + (S - size) / 2.0f;
    struct Nav {
        const char* id;
        const char* glyph;
        int target;
        float glyphX, buttonX;
    };
    const float nextWidth = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kGlyphChevronRight).x;
    const float buttonWidth = S + kNavExtra;
    // A target of -1 means no scene on that side. For the first scene the subtraction gives that
    // by itself, but the last needs the test: with three scenes and scene 2 selected, 3 < 3 fails
    // and next becomes -1.
    const int prev = ui.selectedScene - 1, next = ui.selectedScene + 1 < count ? ui.selectedScene + 1 : -1;
    const Nav navs[] = {
        {"##scPrev", kGlyphChevronLeft, prev, f.laneX + kNavInset, f.laneX},
        {"##scNext", kGlyphChevronRight, next, f.laneX + f.laneWidth - kNavInset - nextWidth,
         f.laneX + f.laneWidth - buttonWidth},
    };
    for (const Nav& n : navs) {
        uint32_t colour = n.target >= 0 ? ColorWithAlpha(c.text, kNavAlpha) : ColorWithAlpha(c.dim, kNavDisabledAlpha);
        // A side without a target gets no button, only its dim glyph, so presses there go through
        // to the lane.
        if (n.target >= 0) {
            // Placed before the lane's own button on purpose. A press here makes this the active
            // item, so the lane's button no longer reports hover and PressLeft does not act on the
            // same click.
            ImGui::SetCursorScreenPos(ImVec2(n.buttonX, top));
            const bool clicked = ImGui::InvisibleButton(n.id, ImVec2(buttonWidth, S));
            if (ImGui::IsItemHovered()) {
                colour = c.text;
                WrappedTooltip(f.model->scenes[n.target].name);
            }
            if (clicked) StepToScene(f, n.target);
        }
        f.drawList->AddText(font, size, ImVec2(n.glyphX, y), colour, n.glyph);
    }
}

// The box of the work-area offer when it is on and wide enough.
bool OfferBox(const TimelineFrame& f, float* left, float* right) {
    // Both outputs are written only when the result is true, so callers must set them beforehand.
    // The box is cut to the lane; for a work area scrolled out of view left ends up greater than
    // right, and then no x can lie inside it.
    if (!WorkAreaOfferOn(*f.ui, *f.model)) return false;
    *left = std::max(f.laneX, f.TimeToX(f.ui->workAreaIn));
    *right = std::min(f.laneX + f.laneWidth, f.TimeToX(f.ui->workAreaOut));
    return true;
}

void DrawWorkAreaOffer(TimelineFrame& f, const LaneColors& c) {
    float left = 0.0f, right = 0.0f;
    if (!OfferBox(f, &left, &right) || right - left <= kMinOfferWidth) return;
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 min(left, top), max(right, top + S);
    const bool inside = mouse.x >= left && mouse.x <= right && mouse.y >= top && mouse.y <= top + S;
    ImFont* font = f.labelFont;
    const float size = font->FontSize;
    const ImVec2 plus = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "+");
    const ImVec2 at((left + right - plus.x) / 2.0f, top + (S - plus.y) / 2.0f);
    if (inside) {
        f.drawList->AddRectFilled(min, max, ColorWithAlpha(c.accent, kOfferHoverFill));
        f.drawList->AddRect(min, max, ColorWithAlpha(c.highlight, kOfferHoverOutline));
        f.drawList->AddText(font, size, at, ColorWithAlpha(c.highlight, kOfferHoverPlus), "+");
    } else {
        f.drawList->AddRect(min, max, ColorWithAlpha(c.accent, kOfferOutline));
        f.drawList->AddText(font, size, at, ColorWithAlpha(c.accent, kOfferPlus), "+");
    }
}

// Draws the heading and the film glyph beside it, which toggles draw mode. While the mode is on,
// an outline surrounds the whole lane.
void DrawLabelAndArm(TimelineFrame& f, const LaneColors& c) {
    UIState& ui = *f.ui;
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    ImFont* font = f.labelFont;
    const float size = f.labelFontSize;
    const float y = top + (S - size) / 2.0f;
    const float labelX = f.x0 + kLabelInset;
    const float labelWidth = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "Scenes").x;
    f.drawList->AddText(font, size, ImVec2(labelX, y), c.secondary, "Scenes");
    const float armX = labelX + labelWidth + kArmGap;
    const float armWidth = font->CalcTextSizeA(size, FLT_MAX, 0.0f, kGlyphFilm).x;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool over = mouse.x >= armX - 2.0f && mouse.x <= armX + armWidth + 4.0f && mouse.y >= top && mouse.y <= top + S;
    const uint32_t colour = ui.sceneDrawMode ? c.highlight
                            : over           ? ColorWithAlpha(c.secondary, kArmHoverAlpha)
                                             : ColorWithAlpha(c.dim, kArmIdleAlpha);
    f.drawList->AddText(font, size, ImVec2(armX, y), colour, kGlyphFilm);
    // The button spans the same range as the hover test above: it starts 2 px before the glyph and
    // ends 4 px after it, hence the 6 px added to its width.
    ImGui::SetCursorScreenPos(ImVec2(armX - 2.0f, top));
    if (ImGui::InvisibleButton("##scArm", ImVec2(armWidth + 6.0f, S))) ui.sceneDrawMode = !ui.sceneDrawMode;
    if (ImGui::IsItemHovered()) WrappedTooltip("Draw scenes");
    if (ui.sceneDrawMode)
        f.drawList->AddRect(ImVec2(f.laneX - 1.0f, top - 1.0f), ImVec2(f.laneX + f.laneWidth + 1.0f, top + S + 1.0f),
                            ColorWithAlpha(c.accent, kArmOutlineAlpha), 3.0f, 0, 2.0f);
}

void PressLeft(ProjectContext& ctx, TimelineFrame& f, float m) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    float left = 0.0f, right = 0.0f;
    if (OfferBox(f, &left, &right) && !Busy() && m >= left && m <= right)
        CreateSceneFromRange(ctx, ui, model, ui.workAreaIn, ui.workAreaOut, FixedTextView(ui.sceneKeywords), true);
    if (!Busy()) {
        // Edges are tried before blocks because the area that grabs an edge also lies inside the
        // block. In the other order SceneAtX would claim the press and edges could be caught only
        // from the gap. The lambda turns times into pixels, which keeps the reach the same at any
        // zoom.
        const SceneEdgeHit hit = HitSceneEdge(model.scenes, m, kEdgeReach, [&](float t) { return f.TimeToX(t); });
        if (hit.scene >= 0) {
            StartSceneEdgeDrag(ctx, f, hit.scene, hit.edge);
            return;
        }
    }
    const int scene = SceneAtX(f, m);
    if (scene < 0) {
        // Outside draw mode a press on empty lane clears the selection and forgets the saved view.
        // In draw mode it starts a create drag instead, and the selection is left for
        // RunCreateDrag to settle on release.
        if (!ui.sceneDrawMode) {
            if (ui.selectedScene >= 0) DeselectScene();
            ui.savedSceneViewStart = -1.0f;
        } else if (!Busy()) {
            const float t = SnappedTimeAtMouse(f);
            // Narrows the whole project down to the gap around the press. With scenes at 0 to 4
            // and 10 to 12, a press at 6 raises lo to 4 and lowers hi to 10, so the drag cannot
            // run into either scene.
            float lo = 0.0f, hi = f.ProjectLength();
            for (const SceneMarker& s : model.scenes) {
                if (s.outTime <= t) lo = std::max(lo, s.outTime);
                if (s.inTime >= t) hi = std::min(hi, s.inTime);
            }
            ui.sceneCreateMin = lo;
            ui.sceneCreateMax = hi;
            // A press beyond the project's end is pulled back to it: with a length of 20, a press
            // at 22 anchors at 20.
            ui.sceneCreateAnchor = ClampIntoGap(ui, t);
            ui.sceneCreateActive = true;
            ui.renameScene = -1;
            ui.sceneNameEditOpen = false;
        }
        return;
    }
    const float glyphWidth = f.labelFont->CalcTextSizeA(f.labelFont->FontSize, FLT_MAX, 0.0f, kGlyphMenu).x;
    const float cx1 = std::min(f.laneX + f.laneWidth, f.TimeToX(model.scenes[scene].outTime));
    if (m >= cx1 - glyphWidth - kMenuReach && m <= cx1) {
        // The menu acts on the selected scene, so the selection has to be set before the popup
        // opens. The view is not touched.
        ui.selectedScene = scene;
        ImGui::OpenPopup(kSceneMenuPopup);
    } else if (scene != ui.selectedScene) {
        SelectScene(ui, model, scene);
    } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        StartSceneRename(ui, model, scene, false);
    } else {
        ToggleSceneZoom(ui, model);
    }
}

// Runs once a frame from the press until release, applying the edge's new position each time.
// Release therefore only has to clear the drag state, as the last position is already in the
// model.
void RunEdgeDrag(ProjectContext& ctx, TimelineFrame& f) {
    TimelineState& timeline = GetTimelineState();
    UIState& ui = *f.ui;
    const std::vector<SceneMarker>& scenes = f.model->scenes;
    const int scene = timeline.sceneEditIndex;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        timeline.sceneEditIndex = -1;
        timeline.sceneEditNeighbour = -1;
        return;
    }
    // The scene list can shrink during a drag. A stale index does nothing here and is cleared when
    // the button comes up.
    if (!ValidScene(*f.model, scene)) return;
    const int count = static_cast<int>(scenes.size());
    // A neighbour that no longer exists is dropped, and the edge goes on moving alone.
    if (timeline.sceneEditNeighbour >= count) timeline.sceneEditNeighbour = -1;
    const int neighbour = timeline.sceneEditNeighbour;
    const float frame = 1.0f / f.Fps();
    float t = SnappedTimeAtMouse(f);
    const float x = f.TimeToX(t);
    // Distances are measured in pixels from the frame-snapped position. The first edge within
    // reach in list order wins, not the nearest, and a scene's in edge is tried before its out
    // edge.
    for (int i = 0; i < count; ++i) {
        // The dragged scene and its partner are skipped, as their own edges move with the mouse
        // and would hold the drag in place.
        if (i == scene || i == neighbour) continue;
        if (std::fabs(f.TimeToX(scenes[i].inTime) - x) <= kSnapReach) {
            // The other scene's exact time is taken, even when it lies off the frame grid, so that
            // the two edges meet without a gap or overlap.
            t = scenes[i].inTime;
            break;
        }
        if (std::fabs(f.TimeToX(scenes[i].outTime) - x) <= kSnapReach) {
            t = scenes[i].outTime;
            break;
        }
    }
    // StartSceneEdgeDrag has already taken the undo step. Continue keeps every frame of the drag
    // inside it, so one undo reverts the whole drag.
    const EditResult dragged =
        DragSceneEdge(ctx, scene, timeline.sceneEditEdge == 1, neighbour, t, frame, UndoStep::Continue);
    ApplyEditResult(ui, *f.model, dragged);
    if (!ui.playing) {
        // Follows the time the edit reports as reached, not the requested t, so the picture shows
        // where the edge really is.
        ui.playheadTime = dragged.reachedTime;
        SeekPicture(dragged.reachedTime);
    }
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}

// Nothing in the model changes while the button is held; the scene is made on release, from the
// anchor and the last mouse position.
void RunCreateDrag(ProjectContext& ctx, TimelineFrame& f) {
    UIState& ui = *f.ui;
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        return;
    }
    ui.sceneCreateActive = false;
    const float t = ClampIntoGap(ui, SnappedTimeAtMouse(f));
    const float a = std::min(ui.sceneCreateAnchor, t), b = std::max(ui.sceneCreateAnchor, t);
    // At least two frames are needed. At 25 fps that is 0.08 s, so a drag from 2.00 to 2.04 makes
    // no scene and one from 2.00 to 2.12 does. Success also leaves draw mode, so each arming gives
    // one scene.
    if (b - a >= 2.0f / f.Fps() && !Busy()) {
        CreateSceneFromRange(ctx, ui, *f.model, a, b, {}, true);
        ui.sceneDrawMode = false;
    } else if (ui.selectedScene >= 0) {
        DeselectScene();
        ui.workAreaIn = ui.workAreaOut = -1.0f;
        ui.savedSceneViewStart = -1.0f;
    }
}

// renaming: a rename ran when the frame began; the click that ends it does nothing else.
void HandleLaneButton(ProjectContext& ctx, TimelineFrame& f, bool renaming) {
    UIState& ui = *f.ui;
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    ImGui::SetCursorScreenPos(ImVec2(f.laneX, top));
    // ImGui asserts on an invisible button of zero width, so a collapsed lane still gets one
    // pixel.
    ImGui::InvisibleButton("##scenelane", ImVec2(std::max(f.laneWidth, 1.0f), S),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const float m = ImGui::GetIO().MousePos.x;
    // While a rename, an edge drag or a create drag is running, the hover cursors stay off,
    // because the drags set their own.
    const bool idle = !renaming && GetTimelineState().sceneEditIndex < 0 && !ui.sceneCreateActive;
    if (hovered && idle) {
        const SceneEdgeHit hit = HitSceneEdge(f.model->scenes, m, kEdgeReach, [&](float t) { return f.TimeToX(t); });
        if (hit.scene >= 0)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        else if (ui.sceneDrawMode)
            ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    }
    const bool rising = f.model->scenes.empty() && hovered && ui.sceneDrawMode;
    const float dt = ImGui::GetIO().DeltaTime;
    // Stepping by elapsed time makes the fade independent of the frame rate. The clamp stops it at
    // both ends.
    ui.sceneHintAlpha = std::clamp(ui.sceneHintAlpha + (rising ? kHintRate : -kHintRate) * dt, 0.0f, 1.0f);
    // Asks for another frame only while the fade is between its ends; a finished fade causes no
    // more redraws.
    if (ui.sceneHintAlpha > 0.0f && ui.sceneHintAlpha < 1.0f) RequestRedraw();
    if (ui.sceneHintAlpha > kHintShown) {
        const char* hint = "Drag to create a scene";
        ImFont* font = f.labelFont;
        const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, hint);
        const ThemePalette& p = GetThemePalette();
        f.drawList->AddText(font, font->FontSize,
                            ImVec2(f.laneX + (f.laneWidth - size.x) / 2.0f, top + (S - size.y) / 2.0f),
                            ColorWithAlpha(p.textDim, static_cast<int>(ui.sceneHintAlpha * kHintAlpha)), hint);
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !renaming) PressLeft(ctx, f, m);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        const int scene = SceneAtX(f, m);
        // A right-click on empty lane keeps the current selection, and the menu still opens for
        // it.
        if (scene >= 0) ui.selectedScene = scene;
        ImGui::OpenPopup(kSceneMenuPopup);
    }
}

void DrawRenameField(ProjectContext& ctx, TimelineFrame& f, const LaneColors& c) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    // The renamed scene may have been deleted since the last frame, so the index is checked before
    // it is used.
    if (!ValidScene(model, ui.renameScene)) {
        ui.renameScene = -1;
        return;
    }
    const Block b = SceneBlock(f, model.scenes[ui.renameScene]);
    const float right = f.laneX + f.laneWidth;
    float left = b.cx0;
    // A short block still gets a usable field, up to 160 px or what the lane allows. For a lane
    // from 100 to 900 and a block from 850 to 880, the width is 160. That would run past 900, so
    // the left end moves back to 738.
    const float width = std::max(b.cx1 - left - 4.0f, std::min(kRenameMinWidth, f.laneWidth - 4.0f));
    if (left + 2.0f + width > right) left = std::max(f.laneX, right - 2.0f - width);
    // With the scene scrolled out of view or the lane too narrow, the rename is dropped without
    // calling EndSceneRename.
    if (!b.visible || width <= kRenameMinShown) {
        ui.renameScene = -1;
        ui.sceneNameEditOpen = false;
        return;
    }
    const float top = LaneTop(f), S = f.sceneLaneHeight;
    ImFont* font = f.labelFont;
    ImGui::PushFont(font);
    // Makes the field 2 px lower than the lane, leaving 1 px free above and below. With a lane
    // height of 24 and a font size of 14 the padding is 4, which gives a field of 22.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, (S - font->FontSize) / 2.0f - 1.0f));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColorWithAlpha(c.renameFrame, kRenameFrameAlpha));
    ImGui::PushStyleColor(ImGuiCol_Text, c.text);
    ImGui::SetCursorScreenPos(ImVec2(left + 2.0f, top + 1.0f));
    ImGui::SetNextItemWidth(width);
    // sceneNameEditOpen means that the field is still waiting for focus. The request is repeated
    // each frame until the field becomes active, and held back while a popup is open.
    if (ui.sceneNameEditOpen && !ui.anyPopupOpen) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("##sceneNameInline", ui.sceneNameEdit, sizeof ui.sceneNameEdit,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    const bool active = ImGui::IsItemActive();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    if (active) ui.sceneNameEditOpen = false;
    // An inactive field ends the rename only after it has once had focus. Without the flag the
    // first frame, when the field is not active yet, would end it at once.
    if (enter || (!active && !ui.sceneNameEditOpen)) EndSceneRename(ctx, ui);
}
}  // namespace

void StartSceneEdgeDrag(ProjectContext& ctx, TimelineFrame& f, int scene, int edge) {
    // Taken before the drag can change anything, so that undo returns to the state before the
    // press.
    TakeDragUndoStep(ctx);
    TimelineState& timeline = GetTimelineState();
    timeline.sceneEditIndex = scene;
    timeline.sceneEditEdge = edge;
    // The partner is looked up once, at the start. Looking again during the drag could pick up a
    // scene that the edge merely passes.
    timeline.sceneEditNeighbour = FindAdjacentScene(f.model->scenes, scene, edge, f.Fps());
}

// Draws first and handles input afterwards, so a change made by a press shows in the blocks on the
// next frame. The drags come after the lane's button, so one that starts with this press is
// already run in the same frame.
void DrawSceneLane(ProjectContext& ctx, TimelineFrame& f) {
    const LaneColors c = LaneColorsFromTheme();
    const float top = LaneTop(f);
    f.drawList->AddRectFilled(ImVec2(f.laneX, top), ImVec2(f.laneX + f.laneWidth, top + f.sceneLaneHeight), c.lane);
    UIState& ui = *f.ui;
    // The trace view keeps only the lane's background. The drop target is cleared here because
    // DrawSceneBlocks, which otherwise resets it, does not run.
    if (f.traceView) {
        ui.sceneDropTarget = -1;
        return;
    }
    DrawSceneBlocks(f, c);
    DrawCreatePreview(f, c);
    DrawSceneNavigation(f, c);
    DrawWorkAreaOffer(f, c);
    DrawLabelAndArm(f, c);
    // The rename field goes before the lane's button so that clicks inside it place the caret.
    const bool renaming = ui.renameScene >= 0;
    if (renaming) DrawRenameField(ctx, f, c);
    HandleLaneButton(ctx, f, renaming);
    if (GetTimelineState().sceneEditIndex >= 0) RunEdgeDrag(ctx, f);
    if (ui.sceneCreateActive) RunCreateDrag(ctx, f);
    // Called from the same window as the OpenPopup calls above, since ImGui derives popup IDs from
    // the current ID stack.
    DrawSceneMenu(ctx, f);
    DrawSceneBackgroundChooser(ctx, f);
}
