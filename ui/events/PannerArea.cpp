/*
 * Draws the room panner for one event and stores the pan edits made in it. The panner gets the
 * event's current pan and three callbacks; these lead to the setters here, which run the pan edits
 * and pass their results to ApplyEditResult. For a Scatter event a second layer goes on top: the
 * pan and heard angle give a placement, each dot of the scatter view is mapped through it to a
 * point and a size, and the dots are drawn as fading rings clipped to the room. The selection
 * setters run the same edits over the selected events.
 */
#include "ui/events/PannerArea.h"

#include <algorithm>
#include <cmath>

#include "core/ClipEvents.h"
#include "core/EventCurves.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerGains.h"
#include "edits/PanEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EqPlot.h"
#include "ui/events/ScatterLiveView.h"
#include "ui/events/SpacePanner.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kPannerMargin = 8.0f;
constexpr float kFaderRoom = 18.0f;
constexpr float kMinPannerRadius = 16.0f;
// Floor for the cosine and sine shares, so the hits never shrink to a line along either axis of
// the room.
constexpr float kLeastAxisShare = 0.25f;
constexpr int kRingAlpha = 190;
constexpr int kMutedCoverAlpha = 150;
constexpr int kPuckRingAlpha = 150;
constexpr int kHitRingSegments = 10;

// The azimuth the event's hits are heard from: its manual pan, else where
// its first voice was placed, else the front.
float ScatterAngle(ProjectContext& ctx, const SyncEvent& e, int idx) {
    // Angles are positive to the left, hence the negated x: a pan of x 1, y 0 (hard right) gives
    // -pi/2, and x 0, y 1 (front) gives 0.
    if (e.panManual) return std::atan2(-e.panX, e.panY);
    for (const CachedAudio& voice : ctx.mixer.voices)
        if (voice.eventIndex == idx) return voice.panAzimuth;
    return 0.0f;
}

void DrawScatterOverlay(ProjectContext& ctx, const SyncEvent& e, int idx, const PannerGeometry& geo) {
    const ScatterOverlayPlacement placement = ResolveScatterOverlay(e, ScatterAngle(ctx, e, idx));
    DrawScatterHits(ImGui::GetWindowDrawList(), LayoutScatterHits(ctx, e, idx), placement, geo);
}
}  // namespace

uint32_t EventWeightColor(const SyncEvent& event) {
    // A mean weight outside 0..1 is held to the ends of the ramp, and the alpha byte is forced to
    // full.
    return WeightToColor(std::clamp(EventMeanWeight(event), 0.0f, 1.0f)) | 0xFF000000u;
}

void SetEventPan(ProjectContext& ctx, int eventIdx, float x, float y, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model, SetEventsPan(ctx, {eventIdx}, x, y, undo));
}

void SetEventPanHeight(ProjectContext& ctx, int eventIdx, float z, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model, SetEventsPanHeight(ctx, {eventIdx}, z, undo));
}

void ResetEventPan(ProjectContext& ctx, int eventIdx) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model, ResetEventsPan(ctx, {eventIdx}));
}

void SetPanForSelection(ProjectContext& ctx, float x, float y, bool reset, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const std::vector<int> selection(ui.selectedEvents.begin(), ui.selectedEvents.end());
    // With reset set, x and y are ignored and the events return to automatic pan.
    ApplyEditResult(ui, model, reset ? ResetEventsPan(ctx, selection, undo)
                                     : SetEventsPan(ctx, selection, x, y, undo));
}

void SetPanHeightForSelection(ProjectContext& ctx, float z, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const std::vector<int> selection(ui.selectedEvents.begin(), ui.selectedEvents.end());
    ApplyEditResult(ui, model, SetEventsPanHeight(ctx, selection, z, undo));
}

ScatterOverlayPlacement ResolveScatterOverlay(const SyncEvent& event, float angle) {
    float x = 0.0f, y = 1.0f;
    EventPanGains(event, &x, &y, nullptr);
    // As the engine spreads the voices: widest at the centre, narrowest at the edge.
    const float width = ScatterSpread(1.0f, std::hypot(x, y)) / kWidestScatterSpread;
    // A non-finite angle counts as the front, which keeps NaN out of both widths below.
    const float a = std::isfinite(angle) ? angle : 0.0f;
    ScatterOverlayPlacement placement;
    placement.xOffset = x;
    placement.jitterOffset = y;
    // The hits' line turns with the angle. At 0 the cosine is 1 and the sine 0, so the lateral
    // spread is the full width and the depth jitter a quarter of it; at pi/2 the two swap.
    placement.xSpread = width * std::max(std::fabs(std::cos(a)), kLeastAxisShare);
    placement.jitterWidth = width * std::max(std::fabs(std::sin(a)), kLeastAxisShare);
    return placement;
}

ScatterHitPlace ScatterHitPosition(const ImVec2& centre, float half, const ScatterOverlayPlacement& placement,
                                   float distance, float seed) {
    // Distance 5 is the middle of the room: 0.2 gives -19.2 and 9.8 gives 19.2, which the division
    // by 20 further down turns into -0.96 and 0.96 of the spread.
    const float a = (distance - 5.0f) * 4.0f;
    const float m = std::max(seed, 0.5f);
    // The fractional part of h serves as a repeatable pseudo-random number. The same seed gives
    // the same depth in each frame, so a ring does not jump about while it fades. Seeds below 0.5
    // all act as 0.5.
    const float h = std::sin(m * 127.1f + 311.7f) * 43758.547f;
    float j = ((h - std::floor(h)) * 2.0f - 1.0f) * placement.jitterWidth + placement.jitterOffset;
    // std::clamp would let a NaN through to the draw list, so it is turned into the back edge
    // first.
    j = std::isnan(j) ? -1.0f : std::clamp(j, -1.0f, 1.0f);
    ScatterHitPlace place;
    // Full size within 1.5 of the middle, then falling towards 0.4. At distance 9.8 with m at 0.5
    // the hypotenuse is about 19.2, the divisor about 3.2 and the size about 0.59.
    place.size = 0.6f / (std::max(std::hypot(a, m) - 1.5f, 0.0f) * 0.125f + 1.0f) + 0.4f;
    const float lateral = std::max(std::min(a / 20.0f, 1.0f), -1.0f) * placement.xSpread + placement.xOffset;
    // Screen y grows downwards, so depth is subtracted: a j of 1, the front, lands on the top
    // edge.
    place.pos = ImVec2(centre.x + half * std::clamp(lateral, -1.0f, 1.0f), centre.y - half * j);
    return place;
}

size_t ScatterOverlayDotCount(const ScatterView& view) { return std::min(view.dots.size(), kMaxOverlayHits); }

void DrawScatterHits(ImDrawList* dl, const ScatterView& view, const ScatterOverlayPlacement& placement,
                     const PannerGeometry& geo) {
    const ThemePalette& p = GetThemePalette();
    const float R = geo.half;
    dl->PushClipRect(ImVec2(geo.centre.x - R, geo.centre.y - R), ImVec2(geo.centre.x + R, geo.centre.y + R), true);
    const size_t count = ScatterOverlayDotCount(view);
    for (size_t i = 0; i < count; ++i) {
        const ScatterDot& dot = view.dots[i];
        const ScatterHitPlace place = ScatterHitPosition(geo.centre, R, placement, dot.x, dot.depth);
        const float level = std::clamp(dot.fade, 0.0f, 1.0f);
        // Truncation drops the faintest rings: a level of 0.01 at size 0.4 gives 0.76, hence 0,
        // and is skipped.
        const int alpha = static_cast<int>(level * kRingAlpha * place.size);
        if (alpha <= 0) continue;
        // Rings widen as they fade: a dot of size 2 has radius 1.72 at level 1 and 2.32 at level
        // 0.5.
        const float radius = dot.size * 0.6f * (1.6f - level) + 1.0f;
        dl->AddCircle(place.pos, radius, ColorWithAlpha(p.accentBright, alpha), kHitRingSegments, 1.0f);
    }
    dl->AddCircle(geo.puck, geo.puckBase + 2.0f, ColorWithAlpha(p.text, kPuckRingAlpha), 0, 1.2f);
    dl->PopClipRect();
}

void CardShadowFrame(ImDrawList* dl, const ImVec2& min, const ImVec2& max) {
    const ThemePalette& p = GetThemePalette();
    const float sx = PixelScaleX(), sy = PixelScaleY(), px = 1.0f / sx;
    FringeScope fringe(dl, px);
    const ImVec2 mn(SnapToPixel(min.x, sx), SnapToPixel(min.y, sy));
    const ImVec2 mx(SnapToPixel(max.x, sx), SnapToPixel(max.y, sy));
    dl->AddRectFilled(mn, mx, ShiftColorRGB(p.button, 40) | 0xFF000000u, 5.0f);
    // The inner corner radius is smaller by the rim's width, so the rim stays even around the
    // corners.
    dl->AddRectFilled(ImVec2(mn.x + px, mn.y + 1.0f / sy), ImVec2(mx.x - px, mx.y - 1.0f / sy), p.panelBg, 5.0f - px);
}

float PannerAreaRadius(const ImVec2& min, const ImVec2& max) {
    // The fader's room comes off the width only. An area 218 wide and 200 high gives min(200, 200)
    // / 2 - 8 = 92.
    return std::min(max.y - min.y, max.x - min.x - kFaderRoom) / 2.0f - kPannerMargin;
}

void DrawPannerArea(ProjectContext& ctx, SyncEvent& e, int idx, ImDrawList* dl, const ImVec2& min, const ImVec2& max) {
    CardShadowFrame(dl, min, max);
    const float r = PannerAreaRadius(min, max);
    // Too small an area keeps its empty card. Leaving here, before BeginDisabled, also keeps the
    // disabled stack balanced.
    if (r <= kMinPannerRadius) return;
    const ProjectModel& model = ctx.model;
    ImGui::BeginDisabled(e.muted);
    SpacePannerInput in;
    in.centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    in.radius = r;
    in.id = "##spacepan";
    EventPanGains(e, &in.panX, &in.panY, &in.height);
    in.eventColor = EventWeightColor(e);
    in.onSetPan = [&model, idx, &ctx](float x, float y, UndoStep undo) { SetEventPan(ctx, idx, x, y, undo); };
    in.onReset = [&model, idx, &ctx] { ResetEventPan(ctx, idx); };
    in.onSetHeight = [&model, idx, &ctx](float z, UndoStep undo) { SetEventPanHeight(ctx, idx, z, undo); };
    DrawSpacePanner(in);
    if (e.shape == ShapeScatter) {
        float x = 0.0f, y = 1.0f, z = 0.0f;
        // The pan is read again after the panner has been drawn, so an edit stored during that
        // call already places the overlay.
        EventPanGains(e, &x, &y, &z);
        DrawScatterOverlay(ctx, e, idx, ComputePannerGeometry(in.centre, r, true, x, y, z));
    }
    ImGui::EndDisabled();
    // Drawn last, so the cover dims the panner and the rings alike.
    if (e.muted) dl->AddRectFilled(min, max, ColorWithAlpha(GetThemePalette().violetDark, kMutedCoverAlpha), 4.0f);
}

void DrawEqArea(ProjectContext& ctx, SyncEvent&, int idx, ImDrawList* dl, const ImVec2& min, const ImVec2& max) {
    DrawEQPlot(ctx, dl, min, max, {idx}, idx);
}
