/*
 * Draws the source waveform of one clip and turns pointer moves over it into edits of the clip or
 * of the view. DrawClipSourcePanel works in a fixed order: measure a PanelFrame, let FollowClip
 * adopt a new or reversed clip, zoom and scroll, clamp the view, find what the pointer is over,
 * run the drag, then draw from fresh geometry. View and drag persist between frames in
 * GetClipSourceViewState, which the PanelFrame conversions read live, so a changed view shifts
 * positions computed after it. Edits go through DragClipSource during a drag and
 * SettleClipSourceDrag at release.
 */
#include "ui/events/ClipSourcePanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <imgui_internal.h>

#include "build/EventMaterials.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/Timecode.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLayerSync.h"
#include "library/ClipEventSource.h"
#include "library/LibraryCollection.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/timeline/TimelineMath.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kMinPanelWidth = 40.0f;
constexpr float kMinWaveHeight = 24.0f;
constexpr float kMinInner = 8.0f;
constexpr float kStripGap = 4.0f;
constexpr float kRounding = 4.0f;
constexpr float kMinSpan = 0.05f;
// One wheel notch divides the visible span by this, so 10 s becomes about 8.5 s.
constexpr float kZoomStep = 1.18f;
constexpr float kMaxWheel = 4.0f;
constexpr float kScrollShare = 0.06f;
// Seconds of tolerance, so that float rounding does not make a view of the whole source count as a
// partial one.
constexpr float kWholeViewSlack = 0.0001f;
constexpr float kStripHoverSlack = 2.0f;
constexpr float kSyncHeadReach = 6.0f, kSyncHeadHeight = 7.0f;
// A fade at least kFadeHandleWidth pixels wide is grabbed at its inner line; a narrower one at the
// upper corner of the region instead.
constexpr float kFadeHandleWidth = 14.0f, kFadeLineReach = 4.0f, kFadeCornerReach = 10.0f, kFadeCornerShare = 0.45f;
constexpr float kEdgeReach = 5.0f;
constexpr float kMinThumb = 20.0f;
// Size of the column buffers in DrawClipWaveformSpan; columns beyond it are not drawn.
constexpr int kMaxColumns = 4000;
// Fades are drawn as shapes above 10 ms, but scale the waveform and place their grab line from 1
// ms, which also keeps the gain divisions away from zero.
constexpr float kVisibleFade = 0.01f, kGainFade = 0.001f;
constexpr uint32_t kDefaultEventGrey = IM_COL32(142, 142, 142, 200);

bool SameLayerEvent(const ResultBlock& b, int idx) { return b.eventIdx == idx; }

// Everything one frame of the panel works with.
struct PanelFrame {
    const WaveformOverview* overview = nullptr;
    float srcLen = 0.0f;
    float minSpan = 0.0f;  // the narrowest view: two pixels to each peak of the overview
    ClipPanelGeometry g;
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;  // the panel, on whole pixels
    float stripTop = 0.0f;                                       // the scroll strip below the waveform
    float innerLeft = 0.0f, innerTop = 0.0f, innerW = 0.0f, innerH = 0.0f;
    // Must not be zero when X is called, as X divides by it; FrameRegion and ClampClipView set the
    // view before the panel converts anything.
    float span() const {
        const ClipSourceViewState& v = GetClipSourceViewState();
        return v.sourceViewEnd - v.sourceViewStart;
    }
    // Display seconds to screen x. With a view of 2..6 s on 400 px starting at x 100, 3 s lands at
    // 200.
    float X(float t) const {
        const ClipSourceViewState& v = GetClipSourceViewState();
        return innerLeft + (t - v.sourceViewStart) / span() * innerW;
    }
    // The inverse of X: in the same view, x 200 gives 3 s. The result is not limited to the
    // source.
    float T(float x) const {
        return GetClipSourceViewState().sourceViewStart + (x - innerLeft) / innerW * span();
    }
};

// The panel's item this frame and the pointer over it.
struct PanelItem {
    bool hovered = false, active = false, activated = false, released = false;
    ImVec2 mouse;
    int hoverMode = 0;  // what a press would drag
};

// Shows the region with its own length, or at least half a second, on either side, cut at the ends
// of the source. A region of 10..12 s in a 60 s file gives a view of 8..14 s.
void FrameRegion(ClipSourceViewState& v, const ClipPanelGeometry& g, float srcLen) {
    const float margin = std::max(g.length, 0.5f);
    v.sourceViewStart = std::max(g.regionStart - margin, 0.0f);
    v.sourceViewEnd = std::min(g.regionStart + g.length + margin, srcLen);
}

// Draws the waveform columns between two x positions.
void DrawClipWaveformSpan(ImDrawList* dl, const PanelFrame& f, float x0, float x1, bool active) {
    // Whole pixel columns inside both the requested span and the inner rectangle, so callers may
    // pass region edges that lie outside the view.
    const int first = static_cast<int>(std::ceil(std::max(x0, f.innerLeft)));
    const int last = static_cast<int>(std::floor(std::min(x1, f.innerLeft + f.innerW)));
    const int count = std::min(last - first + 1, kMaxColumns);
    // Also catches a span entirely out of view, where last falls before first and the count is
    // zero or negative.
    if (count < 2) return;
    // Static to keep 64 KB off the stack. Every call overwrites them, which works because
    // AddPolyline turns the points into vertices before it returns.
    static ImVec2 upper[kMaxColumns], lower[kMaxColumns];
    const std::vector<float>& peaks = f.overview->peak;
    const int n = static_cast<int>(peaks.size());
    const float step = f.srcLen / static_cast<float>(n);
    const ClipPanelGeometry& g = f.g;
    const float mid = f.innerTop + f.innerH * 0.5f;
    const uint32_t band = ColorWithAlpha(0xFFFFFFFFu, active ? 100 : 25);
    for (int c = 0; c < count; ++c) {
        const float i = static_cast<float>(first + c);
        float a = f.T(i), b = f.T(i + 1.0f);
        // The view is in display seconds while the peaks are in file order, so a reversed clip
        // reads them mirrored: in a 20 s file, display 3 s is file 17 s. This swaps the order of a
        // and b, hence lo and hi.
        if (g.reversed) {
            a = f.srcLen - a;
            b = f.srcLen - b;
        }
        const float lo = std::min(a, b), hi = std::max(a, b);
        const int from = std::max(static_cast<int>(std::floor(lo / step)), 0);
        const int to = std::max(std::min(static_cast<int>(std::floor(hi / step)), n - 1), from);
        float amp = 0.0f;
        // Takes the loudest peak under the column, so a short transient stays visible when zoomed
        // out. The test against n covers a column starting at or past the end of the source, where
        // from is already n and the amplitude stays 0.
        for (int k = from; k <= to && k < n; ++k) amp = std::max(amp, peaks[static_cast<size_t>(k)]);
        if (active) {
            const float centre = (a + b) * 0.5f;
            // Played seconds since the clip's start. At rate 2 with offset 10 and length 4, file
            // second 13 is heard after 1.5 s forward, and after 0.5 s reversed, since playback
            // then starts at 14.
            const float tau = g.reversed ? (g.offset + g.length - centre) / g.rate : (centre - g.offset) / g.rate;
            float gain = 1.0f;
            // Linear ramps: a quarter second into a one second fade gives a gain of 0.25. Where
            // both fades overlap the gains multiply, and the lower bound of 0 handles a column
            // centre just outside the region.
            if (g.fadeIn > kGainFade && tau < g.fadeIn) gain *= std::max(tau / g.fadeIn, 0.0f);
            if (g.fadeOut > kGainFade && g.duration - tau < g.fadeOut)
                gain *= std::max((g.duration - tau) / g.fadeOut, 0.0f);
            amp *= gain;
        }
        // Silence keeps a thin line of 2 percent, and a full-scale peak of 1 reaches 44 percent of
        // the height to either side of the middle.
        const float half = std::max(0.02f, amp) * 0.44f * f.innerH;
        upper[c] = ImVec2(i, mid - half);
        lower[c] = ImVec2(i, mid + half);
        dl->AddRectFilled(ImVec2(i, mid - half), ImVec2(i + 1.0f, mid + half), band);
    }
    const uint32_t outline = ColorWithAlpha(0xFFFFFFFFu, active ? 130 : 35);
    dl->AddPolyline(upper, count, outline, 0, 0.8f);
    dl->AddPolyline(lower, count, outline, 0, 0.8f);
}

// The order of the tests is the priority where targets overlap: strip, head of the sync line,
// fades, edges, rest of the sync line, then the body of the region.
int HoverMode(const PanelFrame& f, const ImVec2& m, float stripTop) {
    // Tested before the busy check, because scrolling changes the view and not the clip, and so
    // stays possible during busy work.
    if (m.y >= stripTop - kStripHoverSlack) return f.srcLen > f.span() + kWholeViewSlack ? kClipDragThumb : 0;
    if (IsBusyOrExporting()) return 0;
    const ClipPanelGeometry& g = f.g;
    const float left = f.X(g.regionStart), right = f.X(g.regionStart + g.length);
    // Sync and fades are in played seconds, so the rate converts them to source seconds: at rate
    // 2, a sync of 1.5 s lies 3 s after the region's start.
    const float syncX = f.X(g.regionStart + g.rate * g.sync);
    // Comes first so that a sync point sitting on an edge or fade can still be grabbed by its head
    // at the top of the waveform.
    if (std::fabs(m.x - syncX) <= kSyncHeadReach && m.y < f.innerTop + kSyncHeadHeight) return kClipDragSync;
    const bool upper = m.y < f.innerTop + kFadeCornerShare * f.innerH;
    const float fadeInX = f.X(g.regionStart + g.rate * g.fadeIn);
    // Width in pixels at the current zoom, so the same fade can switch between line and corner
    // grabbing as the view is zoomed.
    const float fadeInW = g.fadeIn > kGainFade ? std::fabs(fadeInX - left) : 0.0f;
    if ((fadeInW >= kFadeHandleWidth && std::fabs(m.x - fadeInX) <= kFadeLineReach) ||
        (fadeInW < kFadeHandleWidth && upper && m.x - left >= 0.0f && m.x - left <= kFadeCornerReach))
        return kClipDragFadeIn;
    const float fadeOutX = f.X(g.regionStart + g.length - g.rate * g.fadeOut);
    const float fadeOutW = g.fadeOut > kGainFade ? std::fabs(right - fadeOutX) : 0.0f;
    if ((fadeOutW >= kFadeHandleWidth && std::fabs(m.x - fadeOutX) <= kFadeLineReach) ||
        (fadeOutW < kFadeHandleWidth && upper && right - m.x >= 0.0f && right - m.x <= kFadeCornerReach))
        return kClipDragFadeOut;
    // The edge at the source offset is the left one of a forward clip, the right one of a reversed.
    const float offsetEdge = g.reversed ? right : left, otherEdge = g.reversed ? left : right;
    // When the region is so narrow that both edges are in reach, the nearer one wins, and a tie
    // goes to the edge at the source offset.
    const float d1 = std::fabs(m.x - offsetEdge), d2 = std::fabs(m.x - otherEdge);
    if (d1 < kEdgeReach || d2 < kEdgeReach) return d1 <= d2 ? kClipDragOffsetEdge : kClipDragOtherEdge;
    if (std::fabs(m.x - syncX) < kSyncHeadReach) return kClipDragSync;
    return m.x > left && m.x < right ? kClipDragSlip : 0;
}

// Leaves v.drag and the start positions untouched; PressDragAndRelease still passes v.drag to
// SettleClipSourceDrag after this call.
void ClearDrag(ClipSourceViewState& v) {
    v.dragMode = kClipDragNone;
    v.dragEvent = -1;
    v.dragUndoPushed = false;
}

// The drag's edit with the pointer at mouseX.
void ApplyEditDrag(ProjectContext& ctx, int idx, const PanelFrame& f, float mouseX, UndoStep undo) {
    ProjectModel& model = ctx.model;
    ClipSourceViewState& v = GetClipSourceViewState();
    // Distance in source seconds since the press, not since the last frame, so rounding does not
    // build up over a long drag. With 4 s shown on 400 px, 50 px give 0.5 s.
    const float moved = (mouseX - v.dragStartX) / f.innerW * f.span();
    ApplyEditResult(GetUIState(), model,
                    DragClipSource(ctx, idx, v.drag, moved, f.T(mouseX), undo));
}

void DrawFadeShape(ImDrawList* dl, float xEdge, float w, bool left, float top, float bottom, bool lit) {
    const ThemePalette& p = GetThemePalette();
    const float s = left ? 1.0f : -1.0f;
    const float xo = xEdge - s * 1.5f, xi = xEdge + s * w;
    dl->AddTriangleFilled(ImVec2(xo, top), ImVec2(xi, top), ImVec2(xo, bottom), ColorWithAlpha(p.insetBg, 150));
    dl->AddLine(ImVec2(xo, bottom), ImVec2(xi, top), ColorWithAlpha(0xFFFFFFFFu, 80), 1.0f);
    dl->AddLine(ImVec2(xi, top), ImVec2(xi, bottom), lit ? 0xFFFFFFFFu : ColorWithAlpha(0xFFFFFFFFu, 200), 1.0f);
}

// Marks the corner that HoverMode accepts while a fade is too narrow to be grabbed by its line.
void DrawFadeHandle(ImDrawList* dl, float xEdge, bool left, float top, float innerH) {
    const float leg = std::min(0.45f * innerH, 9.0f);
    const float s = left ? 1.0f : -1.0f;
    dl->AddTriangleFilled(ImVec2(xEdge, top), ImVec2(xEdge + s * leg, top), ImVec2(xEdge, top + leg),
                          ColorWithAlpha(GetThemePalette().accentBright, 230));
}

void DragTooltip(const ProjectModel& model, const SyncEvent& e, const ClipPanelGeometry& g, int mode) {
    char text[64];
    if (mode == kClipDragFadeIn || mode == kClipDragFadeOut) {
        const float fade = mode == kClipDragFadeIn ? g.fadeIn : g.fadeOut;
        std::snprintf(text, sizeof text, mode == kClipDragFadeIn ? "Fade in %d ms" : "Fade out %d ms",
                      static_cast<int>(std::lround(fade * 1000.0f)));
        WrappedTooltip(text);
        return;
    }
    // Both edge drags fall through to the played duration. The value is held at 0 before
    // formatting, so a negative sync offset reads as zero.
    const float value = mode == kClipDragSlip ? g.offset : mode == kClipDragSync ? e.syncOffset : g.duration;
    const TimecodeRate rate = MakeTimecodeRate(ProjectFrameRate(model), model.dropFrame);
    char tc[32];
    FormatTimecode(SecondsToFrames(std::max(value, 0.0f), rate), rate, tc, sizeof tc);
    const char* label = mode == kClipDragSlip ? "Source %s" : mode == kClipDragSync ? "Offset %s" : "Length %s";
    WrappedTooltipF(label, tc);
}

uint32_t PanelBaseColour(const ProjectModel& model, const SyncEvent& e, int idx) {
    if (e.muted) return GetThemePalette().neutralMid;
    if (!GetPreferences().colorByWeight) return kDefaultEventGrey;
    // Does not wait for the lock: if another thread holds the blocks, the panel is grey for this
    // frame instead of stalling the interface.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    if (!lock.owns_lock()) return kDefaultEventGrey;
    for (const ResultBlock& b : model.blocks) {
        if (!SameLayerEvent(b, idx)) continue;
        // The first block belonging to the event decides the colour; a negative weight gives the
        // default grey.
        const float w = BlockEffectiveWeight(b, model.events, GetLibraryCollection());
        return w >= 0.0f ? WeightToColor(w) : kDefaultEventGrey;
    }
    return kDefaultEventGrey;
}

// A new clip frames its region; a reversed one mirrors the view it had.
void FollowClip(ClipSourceViewState& v, const PanelFrame& f, int idx, const SyncEvent& e) {
    // Another file on the same event counts as a new clip too, so the view is framed again after a
    // replacement.
    const bool sameClip = v.lastEvent == idx && v.lastSource == e.pinnedFile;
    if (sameClip && v.lastReversed != f.g.reversed) {
        // Saved because the next line overwrites the start. A view of 2..5 s in a 20 s source
        // becomes 15..18 s, which keeps the same audio in sight.
        const float oldStart = v.sourceViewStart;
        v.sourceViewStart = f.srcLen - v.sourceViewEnd;
        v.sourceViewEnd = f.srcLen - oldStart;
    }
    if (!sameClip) {
        v.lastEvent = idx;
        v.lastSource = e.pinnedFile;
        v.manualView = false;
        FrameRegion(v, f.g, f.srcLen);
    }
    // Updated last, since the mirroring above depends on the previous frame's value.
    v.lastReversed = f.g.reversed;
}

// Over the panel: the wheel zooms about the pointer (scrolls with Shift or
// over the strip), the middle button pans, and a double click switches
// between the whole source and the clip's region.
void ZoomAndPanView(ClipSourceViewState& v, const PanelFrame& f, const ImVec2& mouse) {
    const ImGuiIO& io = ImGui::GetIO();
    float span = f.span();
    float wheel = io.MouseWheel, wheelH = io.MouseWheelH;
    // Turns a vertical wheel into scrolling, unless Shift already arrives with a horizontal wheel
    // value.
    if ((io.KeyShift && wheelH == 0.0f) || mouse.y >= f.stripTop - kStripHoverSlack) {
        wheelH = wheelH == 0.0f ? wheel : wheelH;
        wheel = 0.0f;
    }
    if (std::fabs(wheel) >= std::fabs(wheelH) && std::fabs(wheel) > 0.0f) {
        float a = std::clamp((mouse.x - f.innerLeft) / f.innerW, 0.0f, 1.0f);
        // std::clamp passes NaN through, which would then spoil both ends of the view.
        if (!std::isfinite(a)) a = 0.0f;
        const float factor = std::pow(kZoomStep, -std::clamp(wheel, -kMaxWheel, kMaxWheel));
        const float next = std::min(std::max(factor * span, f.minSpan), std::max(f.minSpan, f.srcLen));
        // Keeps the second under the pointer in place. At a quarter of a 2..6 s view the pointer
        // is on 3 s; halving the span gives 2.5..4.5 s, with 3 s still at a quarter. The result
        // may leave the source until ClampClipView runs.
        v.sourceViewStart = v.sourceViewStart + a * span - a * next;
        v.sourceViewEnd = v.sourceViewStart + next;
        v.manualView = true;
    } else if (std::fabs(wheelH) > 0.0f) {
        // A notch scrolls by 6 percent of the visible span, so the step feels alike at any zoom.
        const float move = -wheelH * span * kScrollShare;
        v.sourceViewStart += move;
        v.sourceViewEnd += move;
        v.manualView = true;
    }
    // Read again because a zoom in this frame has changed it, and the pan below converts pixels
    // with it.
    span = f.span();
    if (io.MouseDown[ImGuiMouseButton_Middle] && io.MouseDelta.x != 0.0f) {
        const float move = -io.MouseDelta.x / f.innerW * span;
        v.sourceViewStart += move;
        v.sourceViewEnd += move;
        v.manualView = true;
    }
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && mouse.y < f.stripTop) {
        if (v.sourceViewStart <= kWholeViewSlack && v.sourceViewEnd >= f.srcLen - kWholeViewSlack) {
            FrameRegion(v, f.g, f.srcLen);
            // Back on the region, the view follows the clip again; each other path in this
            // function that moves the view sets the flag.
            v.manualView = false;
        } else {
            v.sourceViewStart = 0.0f;
            v.sourceViewEnd = f.srcLen;
            v.manualView = true;
        }
    }
}

// The scroll thumb's left edge and width for the current view.
struct ThumbSpan {
    float x = 0.0f, w = 0.0f;
};
ThumbSpan Thumb(const PanelFrame& f) {
    const ClipSourceViewState& v = GetClipSourceViewState();
    const float W = f.right - f.left;
    ThumbSpan t;
    // The width is the visible share of the source, but at least kMinThumb. The clamp needs W to
    // be no smaller than that, which the minimum panel width ensures.
    t.w = std::clamp(W * f.span() / f.srcLen, kMinThumb, W);
    // Maps the range of possible view starts to the thumb's free travel, so it touches both ends
    // even at minimum width. With W 400, 5 s of 20 s shown and a start of 7.5 s, the thumb is 100
    // wide and 150 from the left. The condition avoids dividing by zero when the whole source
    // shows.
    t.x = f.left + (f.span() < f.srcLen ? v.sourceViewStart / (f.srcLen - f.span()) * (W - t.w) : 0.0f);
    return t;
}

// A press starts the drag of what the pointer is over (a click on the strip
// beside the thumb first centres the thumb there), a held drag edits the clip
// or scrolls the view, and a release ends it; busy work cancels an edit.
void PressDragAndRelease(ProjectContext& ctx, ClipSourceViewState& v, const PanelFrame& f, int idx,
                         const PanelItem& item) {
    ProjectModel& model = ctx.model;
    const SyncEvent& e = model.events[static_cast<size_t>(idx)];
    const float W = f.right - f.left, srcLen = f.srcLen;
    const ImVec2 mouse = item.mouse;
    const ThumbSpan thumb = Thumb(f);
    const bool busy = IsBusyOrExporting();
    // A press on the waveform during busy work is refused, while one on the strip goes on to the
    // next branch and may scroll.
    if (item.activated && busy && mouse.y < f.stripTop) {
        RefuseEditWhileBusy();
    } else if (item.activated && item.hoverMode != kClipDragNone) {
        v.dragMode = item.hoverMode;
        v.dragEvent = idx;
        v.dragUndoPushed = false;
        v.dragStartX = mouse.x;
        v.dragStartSourceViewStart = v.sourceViewStart;
        // Captures the clip before anything moves; the later edits of this drag receive this
        // record along with the total distance.
        v.drag = BeginClipSourceDrag(e, item.hoverMode, srcLen);
        if (item.hoverMode == kClipDragThumb && (mouse.x < thumb.x || mouse.x > thumb.x + thumb.w)) {
            const float span = f.span();
            v.sourceViewStart =
                std::clamp((mouse.x - f.left - thumb.w * 0.5f) / std::max(W - thumb.w, 1.0f), 0.0f, 1.0f) *
                (srcLen - span);
            v.sourceViewEnd = v.sourceViewStart + span;
            // The thumb branch below runs in this same frame and computes from this value; without
            // the update the view would jump back to where it was before the click.
            v.dragStartSourceViewStart = v.sourceViewStart;
            v.manualView = true;
        }
    }
    // Scrolling survives busy work, an edit does not. If the clip has already been changed, its
    // rebuild is queued for later instead of being settled here.
    if (busy && v.dragMode != kClipDragNone && v.dragMode != kClipDragThumb) {
        if (v.dragUndoPushed && IsValidEventIndex(model, v.dragEvent))
            GetEventRenderQueue().pendingClipSourceEvent = v.dragEvent;
        ClearDrag(v);
    }
    if (v.dragMode == kClipDragThumb && item.active) {
        const float span = f.span();
        // Pointer travel is scaled by hidden seconds per pixel of free travel: with 15 s hidden
        // and 300 px free, 30 px scroll by 1.5 s.
        v.sourceViewStart =
            (mouse.x - v.dragStartX) / std::max(W - thumb.w, 1.0f) * (srcLen - span) + v.dragStartSourceViewStart;
        v.sourceViewEnd = v.sourceViewStart + span;
        v.manualView = true;
        ClampClipView(ctx, f.minSpan, srcLen);
    } else if (v.dragMode != kClipDragNone && item.active && v.dragEvent == idx) {
        // Under one pixel of movement nothing is edited, so a plain click leaves the clip and the
        // undo history alone. Once the drag has begun, smaller distances are applied too, which
        // lets the user drag back to the start.
        if (!v.dragUndoPushed && std::fabs(mouse.x - v.dragStartX) >= 1.0f) {
            ApplyEditDrag(ctx, idx, f, mouse.x, UndoStep::Take);
            v.dragUndoPushed = true;
        } else if (v.dragUndoPushed) {
            ApplyEditDrag(ctx, idx, f, mouse.x, UndoStep::Continue);
        }
    }
    if (item.released && v.dragMode != kClipDragNone && v.dragEvent == idx && !busy) {
        // Mode and change flag are read before ClearDrag resets them.
        const int mode = v.dragMode;
        const bool changed = v.dragUndoPushed;
        ClearDrag(v);
        // Runs once per drag, and not for a scroll or a click that moved nothing.
        if (changed && mode != kClipDragThumb) SettleClipSourceDrag(ctx, idx, v.drag);
    }
}

// The clip's region over the dimmed source, its fades and its sync line.
void DrawClipRegion(ImDrawList* dl, const PanelFrame& f, const SyncEvent& e, uint32_t base, int shownMode,
                    const ImVec2& innerMin, const ImVec2& innerMax) {
    const ThemePalette& p = GetThemePalette();
    const ClipPanelGeometry& g = f.g;
    const float sx = PixelScaleX(), sy = PixelScaleY();
    dl->PushClipRect(innerMin, innerMax, true);
    dl->AddRectFilled(innerMin, innerMax, ColorWithAlpha(base, 40));
    const float regionL = f.X(g.regionStart), regionR = f.X(g.regionStart + g.length);
    dl->AddRectFilled(ImVec2(regionL, innerMin.y), ImVec2(regionR, innerMax.y), ColorWithAlpha(base, 255));
    // The dimmed parts overlap the region by a pixel so that no gap shows at its edges; the bright
    // part is drawn last and covers the overlap.
    DrawClipWaveformSpan(dl, f, f.innerLeft, regionL + 1.0f, false);
    DrawClipWaveformSpan(dl, f, regionR - 1.0f, innerMax.x, false);
    DrawClipWaveformSpan(dl, f, regionL, regionR, true);
    const float regionW = regionR - regionL;
    // The fade's share of the region in source seconds, times its width: at rate 2, a 0.5 s fade
    // in a 4 s region 200 px wide takes 50 px.
    const float fadeInW = g.fadeIn > kVisibleFade ? g.rate * g.fadeIn / g.length * regionW : 0.0f;
    const float fadeOutW = g.fadeOut > kVisibleFade ? g.rate * g.fadeOut / g.length * regionW : 0.0f;
    const bool inLit = shownMode == kClipDragFadeIn, outLit = shownMode == kClipDragFadeOut;
    if (fadeInW > 0.0f) DrawFadeShape(dl, regionL, fadeInW, true, innerMin.y, innerMax.y, inLit);
    if (fadeOutW > 0.0f) DrawFadeShape(dl, regionR, fadeOutW, false, innerMin.y, innerMax.y, outLit);
    if (inLit && fadeInW < kFadeHandleWidth) DrawFadeHandle(dl, regionL, true, innerMin.y, f.innerH);
    if (outLit && fadeOutW < kFadeHandleWidth) DrawFadeHandle(dl, regionR, false, innerMin.y, f.innerH);
    // Comes after the waveform and fades so that the well's edge lies over them.
    DrawInsetWell(dl, innerMin, innerMax, true);
    float syncX = f.X(g.regionStart + g.rate * g.sync);
    if (syncX >= innerMin.x - 1.0f && syncX <= innerMax.x + 1.0f) {
        syncX = SnapToPixel(syncX, sx);
        const float px = 1.0f / sy;
        const uint32_t colour = e.muted ? ColorWithAlpha(p.textDim, 40)
                                : shownMode == kClipDragSync ? p.accentBright
                                                             : p.accent;
        dl->AddRectFilled(ImVec2(syncX - 1.0f, innerMin.y + px), ImVec2(syncX + 1.0f, innerMax.y - px), colour);
        FringeScope fringe(dl, 1.0f / sx);
        dl->AddTriangleFilled(ImVec2(syncX - 4.0f, innerMin.y), ImVec2(syncX + 4.0f, innerMin.y),
                              ImVec2(syncX, innerMin.y + 5.0f), colour);
    }
    dl->PopClipRect();
}

// The strip below: the scroll thumb while the view shows part of the source,
// and a bar where the clip's region lies in the whole source.
void DrawScrollStrip(ImDrawList* dl, const PanelFrame& f, const ClipSourceViewState& v, uint32_t base,
                     int shownMode) {
    const ClipPanelGeometry& g = f.g;
    const float sx = PixelScaleX();
    const float W = f.right - f.left, srcLen = f.srcLen;
    // The same condition as in HoverMode, so a thumb is drawn exactly when it can be dragged.
    if (srcLen > f.span() + kWholeViewSlack) {
        const ThumbSpan thumb = Thumb(f);
        const ImVec2 a(thumb.x, f.stripTop + 1.0f), b(thumb.x + thumb.w, f.bottom - 1.0f);
        const bool lit = shownMode == kClipDragThumb;
        const uint32_t grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab);
        // Falls back to a plain rectangle when the skinned frame reports that it drew nothing.
        if (!DrawSkinnedFrame(dl, a, b, grab, kRounding, kFrameScrollGrab, lit, v.dragMode == kClipDragThumb))
            dl->AddRectFilled(a, b, grab, kRounding);
    }
    const float barY = std::round((f.bottom + f.stripTop) * 0.5f);
    // Placed on the scale of the whole source, not of the view, so zooming does not move it. A
    // region of 5..10 s in a 20 s file covers the second quarter of the strip.
    const float x0 = SnapToPixel(f.left + g.regionStart / srcLen * W, sx);
    // At least 2 px wide before snapping, so a tiny region in a long file can still be found.
    const float x1 = SnapToPixel(std::max(x0 + 2.0f, f.left + (g.regionStart + g.length) / srcLen * W), sx);
    dl->AddRectFilled(ImVec2(x0, barY - 1.0f), ImVec2(x1, barY + 1.0f), ColorWithAlpha(base, 235), 1.0f);
}
}  // namespace

ClipSourceViewState& GetClipSourceViewState() {
    static ClipSourceViewState state;
    return state;
}

void ClampClipView(ProjectContext& ctx, float minSpan, float srcLen) {
    ClipSourceViewState& v = GetClipSourceViewState();
    const float old = v.sourceViewEnd - v.sourceViewStart;
    // A NaN, infinite or too narrow span becomes minSpan; the next line lets the source length win
    // if it is shorter still.
    float span = std::isfinite(old) && old >= minSpan ? old : minSpan;
    span = std::min(span, srcLen);
    // Keeps the middle of the view: 4..4.02 s with a minimum of 0.1 s becomes 3.96..4.06 s. A NaN
    // span also gets here, and the line below then resets the start to 0.
    if (span != old) v.sourceViewStart = (v.sourceViewStart + v.sourceViewEnd) * 0.5f - span * 0.5f;
    // Shifts the view without shrinking it: 18..22 s in a 20 s source becomes 16..20 s.
    v.sourceViewStart = std::isfinite(v.sourceViewStart) ? std::clamp(v.sourceViewStart, 0.0f, std::max(srcLen - span, 0.0f))
                                                         : 0.0f;
    v.sourceViewEnd = v.sourceViewStart + span;
}

void DrawClipSourcePanel(ProjectContext& ctx, int idx, const ImVec2& minIn, const ImVec2& maxIn) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, idx)) return;
    const ThemePalette& p = GetThemePalette();
    ClipSourceViewState& v = GetClipSourceViewState();
    const float sx = PixelScaleX(), sy = PixelScaleY();
    PanelFrame f;
    f.left = SnapToPixel(minIn.x, sx);
    f.right = SnapToPixel(maxIn.x, sx);
    f.top = SnapToPixel(minIn.y, sy);
    f.bottom = SnapToPixel(maxIn.y, sy);
    f.stripTop = f.bottom - std::round(ImGui::GetStyle().ScrollbarSize);
    const float waveBottom = f.stripTop - kStripGap;
    if (waveBottom - f.top < kMinWaveHeight || f.right - f.left < kMinPanelWidth) return;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    SyncEvent& e0 = model.events[static_cast<size_t>(idx)];
    f.overview = FindWaveformOverview(e0.pinnedFile);
    const uint32_t base = PanelBaseColour(model, e0, idx);
    ImVec2 innerMin, innerMax;
    DrawRaisedFace(dl, ImVec2(f.left, f.top), ImVec2(f.right, waveBottom), kRounding, p.insetBg, true, &innerMin,
                   &innerMax);
    dl->AddRectFilled(ImVec2(f.left, f.stripTop), ImVec2(f.right, f.bottom), ColorWithAlpha(p.panelBg, 80), kRounding);
    v.panelMin = ImVec2(f.left, f.top);
    v.panelMax = ImVec2(f.right, f.bottom);
    v.innerMin = innerMin;
    v.innerMax = innerMax;
    f.innerLeft = innerMin.x;
    f.innerTop = innerMin.y;
    f.innerW = innerMax.x - innerMin.x;
    f.innerH = innerMax.y - innerMin.y;
    const bool present = f.overview && f.overview->seconds > 0.0f && !f.overview->peak.empty();
    if (!present || f.innerW < kMinInner || f.innerH < kMinInner) {
        // Without a usable overview just the empty well is drawn and no item is submitted, so a
        // drag in progress stays in the state until the panel is next drawn in full.
        DrawInsetWell(dl, innerMin, innerMax, true);
        return;
    }
    f.srcLen = f.overview->seconds;
    const float n = static_cast<float>(f.overview->peak.size());
    f.g = ComputeClipPanelGeometry(e0, f.srcLen);
    // Half as many peaks as pixels: 400 px over a 60 s source with 6000 peaks allow 200 peaks, a
    // narrowest view of 2 s.
    f.minSpan = std::clamp(f.innerW * 0.5f * f.srcLen / n, kMinSpan, f.srcLen);
    FollowClip(v, f, idx, e0);

    ImGui::SetCursorScreenPos(ImVec2(f.left, f.top));
    // One item covers waveform, gap and strip, so a drag keeps going when the pointer crosses
    // between them; HoverMode tells them apart by height.
    ImGui::InvisibleButton("##clipsource", ImVec2(f.right - f.left, f.bottom - f.top));
    // Claims the wheel for this item, so that zooming does not also scroll the inspector window.
    ImGui::SetItemUsingMouseWheel();
    PanelItem item;
    item.hovered = ImGui::IsItemHovered();
    item.active = ImGui::IsItemActive();
    item.activated = ImGui::IsItemActivated();
    item.released = ImGui::IsItemDeactivated();
    if (v.dragMode != kClipDragNone && !item.active && !item.released) {
        // The panel was not drawn while the drag ended (busy work, another face): rebuild later.
        if (v.dragUndoPushed && v.dragMode != kClipDragThumb && IsValidEventIndex(model, v.dragEvent))
            GetEventRenderQueue().pendingClipSourceEvent = v.dragEvent;
        ClearDrag(v);
    }

    item.mouse = ImGui::GetIO().MousePos;
    // Not during a thumb drag, which sets the view itself from where the drag began.
    if (item.hovered && v.dragMode != kClipDragThumb) ZoomAndPanView(v, f, item.mouse);
    // Frames the region again once it leaves a view the user has not taken over. Skipped while the
    // button is held, or the waveform would move under the pointer in the middle of a drag.
    if (!v.manualView && !item.active &&
        (f.g.regionStart < v.sourceViewStart || v.sourceViewEnd < f.g.regionStart + f.g.length))
        FrameRegion(v, f.g, f.srcLen);
    // Has to precede the hit test and the drag, since zooming and panning leave the view unclamped
    // and both convert through it.
    ClampClipView(ctx, f.minSpan, f.srcLen);

    item.hoverMode = item.hovered && v.dragMode == kClipDragNone ? HoverMode(f, item.mouse, f.stripTop) : 0;
    PressDragAndRelease(ctx, v, f, idx, item);
    const int shownMode = v.dragMode != kClipDragNone ? v.dragMode : item.hoverMode;
    // The range test below relies on the numeric order of the drag modes; reordering them would
    // change which ones get the resize cursor and, further down, the tooltip.
    if (shownMode == kClipDragSlip) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    else if (shownMode >= kClipDragOffsetEdge && shownMode <= kClipDragSync) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    // Drawing, from the clip as it is now.
    const SyncEvent& e = model.events[static_cast<size_t>(idx)];
    // Computed again because the drag above may have edited the clip since the first geometry was
    // taken.
    f.g = ComputeClipPanelGeometry(e, f.srcLen);
    DrawClipRegion(dl, f, e, base, shownMode, innerMin, innerMax);
    DrawScrollStrip(dl, f, v, base, shownMode);
    if (v.dragMode >= kClipDragOffsetEdge && v.dragMode <= kClipDragSync && v.dragUndoPushed && v.dragEvent == idx)
        DragTooltip(model, e, f.g, v.dragMode);
}
