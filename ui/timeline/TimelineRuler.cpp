// The ruler: timecode ticks, the work area with its gates and handles, the
// picture's extent and change notes, and scrubbing the playhead.
#include "ui/timeline/TimelineRuler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include <imgui.h>

#include "conform/update/UpdateNotes.h"
#include "core/ProjectModel.h"
#include "core/Timecode.h"
#include "ui/FontSet.h"
#include "ui/UIState.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineMath.h"
#include "video/VideoPlayer.h"

namespace {
// Seconds, in ascending order: RulerMajorStep returns the first entry that is long enough and
// falls back on the last.
constexpr float kMajorSteps[] = {0.1f, 0.25f, 0.5f, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
constexpr float kTickSpacing = 80.0f;    // px a major step covers at least
constexpr float kRulerHeight = 20.0f;
constexpr float kHandleReach = 8.0f;     // px around a work-area marker that grab it
constexpr float kSceneSnapReach = 6.0f;
constexpr float kPointGap = 0.01f;       // s an In or Out handle stays from the other point
// Bounds the loop in RulerTickTimes, so a tiny step against a long span still ends.
constexpr int kMaxTicks = 4096;
constexpr float kGateWidth = 16.0f;
constexpr float kGateHeight = 18.0f;

// Linear map from time to screen x: with a view of 10 s from 10 s on, over 500 px from x 100, the
// time 12 s lands at 200. The span must not be zero.
float MapX(float t, float viewStart, float viewSpan, float laneX, float laneWidth) {
    return (t - viewStart) / viewSpan * laneWidth + laneX;
}

// std::clamp hands a NaN straight back because both of its comparisons fail, so NaN is sent to the
// lower edge first.
float ClampX(float x, float lo, float hi) { return std::isnan(x) ? lo : std::clamp(x, lo, hi); }

// A tooltip candidate when the pointer is over a note.
void DrawPictureChangeStrip(ImDrawList* dl, const TimelineFrame& f, float laneX, float laneWidth, float stripTop,
                            float stripBottom) {
    if (!IsLastUpdateOnCurrentPicture()) return;
    const LastPictureUpdate& notes = GetLastPictureUpdate();
    const TimelineColors colours = TimelineColorsFromTheme();
    const ImVec2 mouse = ImGui::GetMousePos();
    // The zone is taller than the strip so that the triangles, which start 4 px above it, can be
    // hovered too. No tip is offered while an item is held, for example during a scrub.
    const bool hovered = mouse.y >= stripTop - 4.0f && mouse.y <= stripBottom + 2.0f &&
                         ImGui::IsWindowHovered() && !ImGui::IsAnyItemActive();
    const float right = laneX + laneWidth;
    // Points into the notes instead of copying a text. The last hit wins, so a removal triangle
    // takes the tooltip from a shot under it.
    const std::string* tip = nullptr;
    for (const ShotNote& r : notes.shotNotes) {
        float a = f.TimeToX(r.start), b = f.TimeToX(r.end);
        // The negated comparisons skip a NaN edge as well as a shot outside the lanes.
        if (!(b >= laneX) || !(a <= right)) continue;
        a = ClampX(a, laneX, right);
        b = ClampX(b, laneX, right);
        // A shot narrower than 2 px is widened around its middle so it can still be seen and
        // hovered: 300.0 to 300.6 becomes 299.3 to 301.3.
        if (b - a < 2.0f) {
            const float mid = 0.5f * (a + b);
            a = mid - 1.0f;
            b = mid + 1.0f;
        }
        dl->AddRectFilled(ImVec2(a, stripTop), ImVec2(b, stripBottom), r.isNew ? colours.flagWeak : colours.flagStrong);
        if (hovered && mouse.x >= a && mouse.x <= b) tip = &r.text;
    }
    for (const RemovedNote& p : notes.removedNotes) {
        const float x = f.TimeToX(p.time);
        if (!(x >= laneX && x <= right)) continue;
        dl->AddTriangleFilled(ImVec2(x - 3.5f, stripTop - 4.0f), ImVec2(x + 3.5f, stripTop - 4.0f),
                              ImVec2(x, stripBottom), colours.flagStrong);
        if (hovered && std::fabs(mouse.x - x) <= 4.0f) tip = &p.text;
    }
    if (tip) WrappedTooltip(tip->c_str());
}

// "[" or "]" on an invisible button; true when clicked.
bool Gate(const char* id, const char* glyph, ImVec2 at, bool set, const char* clearTip, const char* setTip,
          const TimelineColors& colours) {
    ImGui::SetCursorScreenPos(at);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(kGateWidth, kGateHeight));
    const bool hovered = ImGui::IsItemHovered();
    // Hover takes precedence over the state; otherwise a set point is brighter than an unset one.
    const uint32_t colour = hovered ? colours.text : set ? colours.textSecondary : ColorWithAlpha(colours.textDim, 120);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 3.0f, at.y + 1.0f), colour, glyph);
    if (hovered) WrappedTooltip(set ? clearTip : setTip);
    return clicked;
}

void DrawTicks(const TimelineFrame& f, float top, const TimelineColors& colours) {
    const float span = f.ViewSpan();
    const float step = RulerMajorStep(f.laneWidth, span);
    char label[16];
    for (float t : RulerTickTimes(f.ViewStart(), span, f.laneX, f.laneWidth, step)) {
        const float x = f.TimeToX(t);
        f.drawList->AddLine(ImVec2(x, top + 8.0f), ImVec2(x, top + kRulerHeight), ColorWithAlpha(colours.text, 100));
        // The tick time is offset by the project's start timecode. The sum is taken in double so
        // that a large offset does not swallow the tick's fraction, and it is held at 0 from
        // below.
        FormatSecondsAsTimecode(std::max(0.0, static_cast<double>(f.model->startTC) + t), f.Fps(), f.model->dropFrame,
                                label, sizeof label);
        f.drawList->AddText(ImVec2(x + 2.0f, top), ColorWithAlpha(colours.text, 130), label);
    }
    // The quarter steps meet the major times again, since a 1 s step gives 0, 0.25, 0.5 and so on;
    // there the short faint line simply falls on the taller one.
    for (float t : RulerTickTimes(f.ViewStart(), span, f.laneX, f.laneWidth, step / 4.0f)) {
        const float x = f.TimeToX(t);
        f.drawList->AddLine(ImVec2(x, top + 15.0f), ImVec2(x, top + kRulerHeight), ColorWithAlpha(colours.text, 35));
    }
}

// Each point is drawn on its own, so a lone In or Out still shows although the shading needs a
// valid pair. The In bracket opens to the right and the Out bracket to the left, which keeps both
// inside the range. A marker outside the lanes is skipped, not clamped to the edge.
void DrawWorkAreaMarkers(const TimelineFrame& f, float top, const TimelineColors& colours) {
    const UIState& ui = *f.ui;
    const float right = f.laneX + f.laneWidth;
    const uint32_t bar = ColorWithAlpha(colours.accent, 200), head = ColorWithAlpha(colours.accent, 230);
    if (ui.workAreaIn >= 0.0f) {
        const float x = std::floor(f.TimeToX(ui.workAreaIn));
        if (x >= f.laneX && x <= right) {
            f.drawList->AddRectFilled(ImVec2(x, top), ImVec2(x + 2.0f, top + kRulerHeight), bar);
            f.drawList->AddRectFilled(ImVec2(x, top), ImVec2(x + 7.0f, top + 2.0f), head);
            f.drawList->AddRectFilled(ImVec2(x, top), ImVec2(x + 2.0f, top + 7.0f), head);
        }
    }
    if (ui.workAreaOut >= 0.0f) {
        const float x = std::floor(f.TimeToX(ui.workAreaOut));
        if (x >= f.laneX && x <= right) {
            f.drawList->AddRectFilled(ImVec2(x - 2.0f, top), ImVec2(x, top + kRulerHeight), bar);
            f.drawList->AddRectFilled(ImVec2(x - 7.0f, top), ImVec2(x, top + 2.0f), head);
            f.drawList->AddRectFilled(ImVec2(x - 2.0f, top), ImVec2(x, top + 7.0f), head);
        }
    }
}

// The ruler's button: grabbing and dragging the work area's handles, and
// scrubbing the playhead while stopped.
void HandleRulerInput(TimelineFrame& f, float top) {
    UIState& ui = *f.ui;
    ImGui::SetCursorScreenPos(ImVec2(f.laneX, top));
    // ImGui asserts on an invisible button of zero size, hence the minimum width of 1 px.
    ImGui::InvisibleButton("##ruler", ImVec2(std::max(1.0f, f.laneWidth), kRulerHeight));
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const bool released = ImGui::IsItemDeactivated();
    const float mouseX = ImGui::GetMousePos().x;
    // Only the handle drag uses this frame-snapped time; the scrub below works out its own.
    const float snapped = SnapToFrame(f.ClampedTimeAt(mouseX), f.Fps());
    const bool workArea = InOutValid(ui.workAreaIn, ui.workAreaOut);
    const bool nearIn = workArea && std::fabs(mouseX - f.TimeToX(ui.workAreaIn)) <= kHandleReach;
    const bool nearOut = workArea && std::fabs(mouseX - f.TimeToX(ui.workAreaOut)) <= kHandleReach;

    // In is tested first, so it is the one grabbed where the two reaches overlap. The values 1 and
    // 2 are those DragWorkAreaPoint takes as which.
    if (ui.rulerDrag == 0 && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && workArea) {
        if (nearIn)
            ui.rulerDrag = 1;
        else if (nearOut)
            ui.rulerDrag = 2;
    }
    // Read before the release below resets rulerDrag. The frame that ends a handle drag therefore
    // still counts as one, and the playhead is neither scrubbed nor snapped by it.
    const bool handleDrag = ui.rulerDrag != 0;
    if (handleDrag) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
            DragWorkAreaPoint(ui.rulerDrag, snapped, ui.workAreaIn, ui.workAreaOut);
        else
            ui.rulerDrag = 0;
    }
    if (held && !handleDrag && !ui.playing) {
        float t = EdgeAutoScrollTime(f, mouseX, nullptr);
        // The view is read after EdgeAutoScrollTime has run, so the snap measures against whatever
        // view that call leaves. A scene edge within reach replaces the time under the pointer.
        t = SnapToSceneEdge(t, mouseX, f.model->scenes, f.ViewStart(), f.ViewSpan(), f.laneX, f.laneWidth);
        ui.playheadTime = t;
        SeekPicture(t);
    }
    // True for the one frame in which the button is let go. Snapping to a frame waits until here,
    // so the scrub itself can move between frames.
    if (released && !handleDrag && !ui.playing) {
        SnapPlayheadToFrame(ui, *f.model);
        SeekPicture(ui.playheadTime);
    }
    if (hovered && (nearIn || nearOut)) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}
}  // namespace

// Works out how many seconds 80 px cover and takes the next table step up: 800 px showing 60 s
// gives 6 s, so the ticks stand 10 s apart.
float RulerMajorStep(float laneWidth, float viewSpan) {
    const float covered = kTickSpacing / (laneWidth / viewSpan);
    for (float step : kMajorSteps)
        if (step >= covered) return step;
    return kMajorSteps[std::size(kMajorSteps) - 1];
}

std::vector<float> RulerTickTimes(float viewStart, float viewSpan, float laneX, float laneWidth, float step) {
    std::vector<float> ticks;
    // The negated tests turn away NaN along with zero and negative values.
    if (!(step > 0.0f) || !(viewSpan > 0.0f) || !(laneWidth > 0.0f)) return ticks;
    // A view from 7.3 s with a 2 s step gives 3 here, so the candidates run 6, 8, 10; the 6 lies
    // left of the lanes and is dropped below.
    const double first = std::floor(static_cast<double>(viewStart) / step);
    const double end = static_cast<double>(viewStart) + viewSpan;
    for (int k = 0; k < kMaxTicks; ++k) {
        // Each time is computed from its index and not by adding the step repeatedly, so rounding
        // errors do not build up along the ruler.
        const float t = static_cast<float>((first + k) * step);
        if (t > end) break;
        // Passed over without ending the loop, because later ticks may still be visible.
        if (t < 0.0f) continue;
        const float x = MapX(t, viewStart, viewSpan, laneX, laneWidth);
        if (x < laneX || x > laneX + laneWidth) continue;
        ticks.push_back(t);
    }
    return ticks;
}

// Distances are measured in pixels, so the snap feels the same at every zoom; in seconds its reach
// grows with the span.
float SnapToSceneEdge(float t, float mouseX, const std::vector<SceneMarker>& scenes, float viewStart, float viewSpan,
                      float laneX, float laneWidth) {
    float best = kSceneSnapReach;
    bool found = false;
    float result = t;
    for (const SceneMarker& s : scenes) {
        for (float edge : {s.inTime, s.outTime}) {
            const float d = std::fabs(MapX(edge, viewStart, viewSpan, laneX, laneWidth) - mouseX);
            // The found flag lets an edge exactly 6 px away count, as best starts at that value.
            // The strict comparison keeps the first edge in scene order among equally near ones.
            if (d <= kSceneSnapReach && (!found || d < best)) {
                best = d;
                found = true;
                result = edge;
            }
        }
    }
    return result;
}

void DragWorkAreaPoint(int which, float t, float& in, float& out) {
    if (which == 1) {
        in = t;
        // The dragged point gives way and the other stays put: with Out at 5.0, dragging In to 6.0
        // leaves In at 4.99. A negative Out means unset and sets no limit.
        if (out >= 0.0f && in >= out) in = out - kPointGap;
    } else if (which == 2) {
        out = t;
        // The mirror case: with In at 5.0, dragging Out to 4.0 leaves Out at 5.01.
        if (in >= 0.0f && out <= in) out = in + kPointGap;
    }
}

void ToggleInGate(float playhead, float& in, float& out) {
    if (in >= 0.0f) {
        in = -1.0f;
        return;
    }
    in = playhead;
    // Unlike a drag, the gate keeps the new point and clears the one in conflict: with Out at 5, a
    // playhead at 7 gives In 7 and no Out.
    if (out >= 0.0f && in >= out) out = -1.0f;
}

void ToggleOutGate(float playhead, float& in, float& out) {
    if (out >= 0.0f) {
        out = -1.0f;
        return;
    }
    out = playhead;
    // With In at 5, a playhead at 3 gives Out 3 and no In; an equal time clears In too, so an
    // empty range cannot arise here.
    if (in >= 0.0f && out <= in) in = -1.0f;
}

// Paints from the back forward: shading, picture extent, ticks, gates, markers. Gate clicks are
// applied before the markers are drawn, so the markers show the new points at once while the
// shading follows on the next frame. HandleRulerInput runs after both, so its changes show a frame
// later.
void DrawRuler(TimelineFrame& f) {
    UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const TimelineColors colours = TimelineColorsFromTheme();
    const float top = f.y0 + 4.0f;
    const float right = f.laneX + f.laneWidth;
    // Paired with the PopFont below, so no return may come between them.
    ImGui::PushFont(f.labelFont);

    if (InOutValid(ui.workAreaIn, ui.workAreaOut)) {
        // Both ends are clamped to the lanes, so a work area wholly outside the view shrinks to
        // zero width.
        const float a = ClampX(f.TimeToX(ui.workAreaIn), f.laneX, right);
        const float b = ClampX(f.TimeToX(ui.workAreaOut), f.laneX, right);
        dl->AddRectFilled(ImVec2(a, top), ImVec2(b, top + kRulerHeight), colours.workArea);
    }
    const VideoPlayer& player = GetVideoPlayer();
    if (player.loaded) {
        const float a = ClampX(f.TimeToX(player.startTime), f.laneX, right);
        const float b = ClampX(f.TimeToX(player.startTime + static_cast<float>(player.duration)), f.laneX, right);
        // The extent is a 3 px band along the ruler's foot; the change notes are painted over it,
        // starting 1 px higher.
        dl->AddRectFilled(ImVec2(a, top + 17.0f), ImVec2(b, top + kRulerHeight), colours.pictureExtent);
        DrawPictureChangeStrip(dl, f, f.laneX, f.laneWidth, top + 16.0f, top + kRulerHeight);
    }
    DrawTicks(f, top, colours);

    if (!f.traceView) {
        const ImVec2 inAt(f.x0 + 10.0f, f.y0 + 5.0f);
        if (Gate("##gIn", "[", inAt, ui.workAreaIn >= 0.0f, "Clear In point", "Set In point (I)", colours)) {
            ToggleInGate(ui.playheadTime, ui.workAreaIn, ui.workAreaOut);
            ui.selectedScene = -1;
        }
        const ImVec2 outAt(inAt.x + kGateWidth, inAt.y);
        if (Gate("##gOut", "]", outAt, ui.workAreaOut >= 0.0f, "Clear Out point", "Set Out point (O)", colours)) {
            ToggleOutGate(ui.playheadTime, ui.workAreaIn, ui.workAreaOut);
            ui.selectedScene = -1;
        }
    }
    DrawWorkAreaMarkers(f, top, colours);
    ImGui::PopFont();
    HandleRulerInput(f, top);
    // The line sits on the ruler's lower edge, the 4 px offset of top plus the height of 20, so it
    // has to follow a change to kRulerHeight.
    dl->AddLine(ImVec2(f.x0 + 8.0f, f.y0 + 24.0f), ImVec2(right, f.y0 + 24.0f), colours.separator);
}
