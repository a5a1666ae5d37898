/*
 * Draws the waveform strip and turns mouse input on it into zoom, pan, a marked range and
 * playback. DrawMaterialWave records where the strip lies, asks for the hit's overview after a
 * short delay, collects a finished one, then handles the mouse and draws the columns. The view and
 * the range live in the shared MaterialPreviewState, while WaveGesture holds the press in progress
 * and the strip's position. TimeAt, XAt and HitTestPreviewRange read that position, so it must be
 * set before they are used. Input is handled before drawing, so a change shows in the same frame.
 */
#include "ui/library/MaterialWave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/ThemePalette.h"
#include "ui/library/MaterialPreview.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kStripRounding = 3.0f;
constexpr int kReadingAlpha = 0x8C;
constexpr int kInRangeAlpha = 215;
constexpr int kOutOfRangeAlpha = 70;
constexpr int kNoRangeAlpha = 150;
constexpr int kRangeFillAlpha = 0x28;
constexpr int kRangeEdgeAlpha = 0xE6;
constexpr int kZoomLabelAlpha = 0x78;
constexpr float kZoomLabelInset = 3.0f;
constexpr float kWholeViewShare = 0.999f;
constexpr float kClickRangeShare = 0.01f;
constexpr float kWheelDeadZone = 0.01f;
constexpr float kMinHalfHeight = 0.5f;
constexpr float kWaveInset = 4.0f;
constexpr size_t kZoomLabelBytes = 48;

// The state of one press, from activation to release. While active is false, the press has not yet
// begun to shape a range; part says what it grabbed.
struct WaveGesture {
    bool active = false;
    int part = kRangeNone;
    float pressX = 0.0f;
    float anchorTime = 0.0f;
    float left = 0.0f;   // the strip as last drawn
    float width = 1.0f;
};

WaveGesture& Gesture() {
    static WaveGesture g;
    return g;
}

// Never below kWholeViewEpsilon, so the conversions can divide by it even when the view is empty.
float Span(const MaterialPreviewState& p) { return std::max(p.viewEnd - p.viewStart, kWholeViewEpsilon); }

// With the strip at 100, 200 pixels wide and showing 2 to 6 s, x = 150 gives 50 / 200 * 4 + 2 = 3
// s. The result is not clamped, so an x outside the strip gives a time outside the view.
float TimeAt(const MaterialPreviewState& p, float x) {
    const WaveGesture& g = Gesture();
    return (x - g.left) / g.width * Span(p) + p.viewStart;
}

float XAt(const MaterialPreviewState& p, float t) {
    const WaveGesture& g = Gesture();
    return g.left + (t - p.viewStart) / Span(p) * g.width;
}

// Keeps the view inside the file: with 10 s of sound and a span of 4, a start of 8 becomes 6. A
// span longer than the file gives 0.
float ClampViewStart(float start, float span, float d) {
    if (std::isnan(start)) return 0.0f;
    return std::clamp(start, 0.0f, std::max(0.0f, d - span));
}

void Zoom(MaterialPreviewState& p, float wheel, float mouseX, float d) {
    const float span = Span(p);
    // Each call zooms by one step, whatever the size of the wheel movement; only its sign counts.
    float next = wheel > 0.0f ? span * kWaveZoomStep : span / kWaveZoomStep;
    next = (next < kMinWaveViewSeconds || std::isnan(next)) ? kMinWaveViewSeconds
                                                            : std::min(next, std::max(kMinWaveViewSeconds, d));
    const float a = TimeAt(p, mouseX);
    // The time under the mouse keeps its share of the width. Zooming in on 0 to 10 s with the
    // mouse at 4 s gives a span of 7.8 and a start of 4 - 0.4 * 7.8 = 0.88, unless the clamp moves
    // it at an end of the file.
    const float start = ClampViewStart(a - (a - p.viewStart) / span * next, next, d);
    p.viewStart = start;
    p.viewEnd = start + next;
}

void DrawColumns(ImDrawList* dl, const MaterialPreviewState& p, const ImVec2& pos, const ImVec2& size, float d) {
    const ThemePalette& pal = GetThemePalette();
    const bool marked = PreviewRangeMarked(p);
    const float span = Span(p), midY = pos.y + size.y * 0.5f;
    const int columns = static_cast<int>(size.x);
    const int last = kWaveJobColumns - 1;
    for (int i = 0; i < columns; ++i) {
        const float t = static_cast<float>(i) / size.x * span + p.viewStart;
        const float u0 = std::clamp(t / d, 0.0f, 1.0f);
        const float u1 = std::clamp((static_cast<float>(i + 1) / size.x * span + p.viewStart) / d, 0.0f, 1.0f);
        const int c0 = static_cast<int>(std::floor(u0 * last));
        // At least one overview column is read per pixel, so a close zoom repeats columns instead
        // of leaving gaps. Positions 10.2 to 10.6 read column 10, while 10.2 to 13.7 read 10 to 12
        // and show their highest peak.
        const int c1 = std::min(std::max(c0 + 1, static_cast<int>(std::floor(u1 * last))), kWaveJobColumns);
        float peak = 0.0f;
        for (int c = c0; c < c1 && c < static_cast<int>(p.overview.size()); ++c) peak = std::max(peak, p.overview[c]);
        // Silence still draws a thin line. In a strip 40 pixels high a peak of 0.5 reaches (40 -
        // 4) * 0.5 * 0.5 = 9 pixels to each side of the middle.
        const float half = std::max(kMinHalfHeight, (size.y - kWaveInset) * 0.5f * peak);
        const int alpha = !marked ? kNoRangeAlpha : (t >= p.trimStart && t <= p.trimEnd) ? kInRangeAlpha : kOutOfRangeAlpha;
        const float x = pos.x + static_cast<float>(i) + 0.5f;
        dl->AddLine(ImVec2(x, midY - half), ImVec2(x, midY + half), ColorWithAlpha(pal.text, alpha), 1.0f);
    }
    if (marked) {
        const float xs = std::max(pos.x, XAt(p, p.trimStart)), xe = std::min(pos.x + size.x, XAt(p, p.trimEnd));
        dl->AddRectFilled(ImVec2(xs, pos.y + 1), ImVec2(xe, pos.y + size.y - 1), ColorWithAlpha(pal.accent, kRangeFillAlpha));
        const uint32_t edge = ColorWithAlpha(pal.accent, kRangeEdgeAlpha);
        dl->AddLine(ImVec2(xs, pos.y), ImVec2(xs, pos.y + size.y), edge, 1.0f);
        dl->AddLine(ImVec2(xe, pos.y), ImVec2(xe, pos.y + size.y), edge, 1.0f);
    }
    // The small tolerance keeps rounding in the view's ends from showing the label on a whole
    // view: for 10 s it appears below a span of 9.99.
    if (span < kWholeViewShare * d) {
        char label[kZoomLabelBytes];
        std::snprintf(label, sizeof(label), "%.1f-%.1fs", p.viewStart, p.viewEnd);
        const ImVec2 ts = ImGui::CalcTextSize(label);
        dl->AddText(ImVec2(pos.x + size.x - kZoomLabelInset - ts.x, midY - ts.y * 0.5f),
                    ColorWithAlpha(pal.textSecondary, kZoomLabelAlpha), label);
    }
}

// The ImGui item queries refer to the last submitted item, so the caller must submit the strip's
// item just before, with no other in between.
void HandleMouse(ProjectContext& ctx, MaterialPreviewState& p, const FindHit& hit, float d) {
    WaveGesture& g = Gesture();
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x;
    // Clamped to the file, because a drag goes on when the mouse leaves the strip.
    const float mouseTime = std::clamp(TimeAt(p, mx), 0.0f, d);
    if (ImGui::IsItemHovered()) {
        // During a drag the grabbed part decides the cursor, not what happens to lie under the
        // mouse.
        const int part = g.active ? g.part : HitTestPreviewRange(mx);
        ImGui::SetMouseCursor(part == kRangeInside ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_ResizeEW);
        if (std::fabs(io.MouseWheel) > kWheelDeadZone) Zoom(p, io.MouseWheel, mx, d);
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle)) {
            const float span = Span(p);
            // The sound follows the hand: 20 pixels to the right on a strip of 200 showing 4 s
            // moves the view 0.4 s earlier.
            const float start = ClampViewStart(p.viewStart - io.MouseDelta.x / g.width * span, span, d);
            p.viewStart = start;
            p.viewEnd = start + span;
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            // One right click clears the range and leaves the zoom; the next one, with no range
            // left, shows the whole file.
            if (PreviewRangeMarked(p)) {
                p.trimStart = p.trimEnd = -1.0f;
            } else {
                p.viewStart = 0.0f;
                p.viewEnd = d;
            }
        }
    }
    // This must come before the active block, which relies on the part and the press position
    // recorded here.
    if (ImGui::IsItemActivated()) {
        g.part = HitTestPreviewRange(mx);
        g.pressX = mx;
        g.active = false;
    }
    if (ImGui::IsItemActive()) {
        if (g.part == kRangeInside) {
            // A press inside the range stays a click until it moves more than 3 pixels. Then it
            // becomes a new range anchored where the press began, so the distance already moved is
            // not lost.
            if (std::fabs(mx - g.pressX) > kRangeDragThreshold) {
                g.part = kRangeNone;
                g.active = true;
                g.anchorTime = std::clamp(TimeAt(p, g.pressX), 0.0f, d);
            }
        } else if (g.part == kRangeStartEdge || g.part == kRangeEndEdge) {
            (g.part == kRangeStartEdge ? p.trimStart : p.trimEnd) = mouseTime;
            // An edge dragged past the other swaps roles with it. With 2 to 5 s marked, pulling
            // the start to 6 gives 5 to 6, and the drag goes on as the end edge, so start never
            // exceeds end.
            if (p.trimStart > p.trimEnd) {
                std::swap(p.trimStart, p.trimEnd);
                g.part = g.part == kRangeStartEdge ? kRangeEndEdge : kRangeStartEdge;
            }
            g.active = true;
        } else {
            // The anchor is set once per press, and the range then spans from it to the mouse in
            // either direction.
            if (!g.active) {
                g.anchorTime = mouseTime;
                g.active = true;
            }
            p.trimStart = std::min(g.anchorTime, mouseTime);
            p.trimEnd = std::max(g.anchorTime, mouseTime);
        }
    }
    if (ImGui::IsItemDeactivated()) {
        // Read before the reset below, since it tells a click in the range or an edge drag from a
        // newly drawn range.
        const int part = g.part;
        g.active = false;
        g.part = kRangeNone;
        // A press inside the range that never moved, or a moved edge: play the range.
        if (part != kRangeNone || !(p.trimEnd - p.trimStart < kClickRangeShare * Span(p))) {
            PreviewFindHit(ctx, hit);
            return;
        }
        // Too short to be a range: a click that plays from there.
        const float m = std::clamp((p.trimStart + p.trimEnd) * 0.5f, 0.0f, d);
        // The tiny range is removed, leaving none marked, and its middle was taken beforehand as
        // the place to play from. In a view of 10 s anything drawn shorter than 0.1 s counts as
        // such a click.
        p.trimStart = p.trimEnd = -1.0f;
        AuditionFindHitSpan(ctx, hit, m, kMaxAuditionSeconds);
    }
}
}  // namespace

int HitTestPreviewRange(float x) {
    const MaterialPreviewState& p = GetMaterialPreview();
    if (!PreviewRangeMarked(p)) return kRangeNone;
    const float xs = XAt(p, p.trimStart), xe = XAt(p, p.trimEnd);
    // The start edge is tested first and wins where both are within reach: with edges at 100 and
    // 106, a press at 103 grabs the start.
    if (std::fabs(x - xs) <= kRangeEdgeGrab) return kRangeStartEdge;
    if (std::fabs(x - xe) <= kRangeEdgeGrab) return kRangeEndEdge;
    return (x > xs && x < xe) ? kRangeInside : kRangeNone;
}

void DrawMaterialWave(ProjectContext& ctx, ImDrawList* dl, const ImVec2& pos, const ImVec2& size, const FindHit& hit) {
    const ThemePalette& pal = GetThemePalette();
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    DrawRaisedFace(dl, pos, end, kStripRounding, pal.troughBg ? pal.troughBg : pal.troughBgDeep, false, nullptr, nullptr);
    DrawInsetWell(dl, pos, end, false);
    WaveGesture& g = Gesture();
    // Set before any early return and before the mouse is handled, because the time conversions
    // depend on it; the minimum width of 1 avoids a division by zero.
    g.left = pos.x;
    g.width = std::max(size.x, 1.0f);

    MaterialPreviewState& p = GetMaterialPreview();
    if (hit.path != p.playingPath) {
        const double now = ImGui::GetTime();
        // Each change of hit restarts the wait, so moving quickly through the results does not
        // start a job for every one passed.
        if (hit.path != p.pendingPath) {
            p.pendingPath = hit.path;
            p.pendingSince = now;
        } else if (now - p.pendingSince > kOverviewRequestDelay) {
            RequestFindHitOverview(hit, hit.duration);
        }
    }
    CollectWaveJob();
    if (hit.path != p.playingPath) return;
    // Read after CollectWaveJob, which may just have replaced the indexed length with the measured
    // one.
    const float d = p.duration;
    if (!p.ready || !(d > 0.001f)) {
        const char* reading = "reading\u2026";
        const ImVec2 ts = ImGui::CalcTextSize(reading);
        dl->AddText(ImVec2(pos.x + (size.x - ts.x) * 0.5f, pos.y + (size.y - ts.y) * 0.5f),
                    ColorWithAlpha(pal.textSecondary, kReadingAlpha), reading);
        return;
    }
    // An empty view stands for the whole file and is given real ends before the mouse code and the
    // drawing use them.
    if (p.viewEnd <= p.viewStart + kWholeViewEpsilon) {
        p.viewStart = 0.0f;
        p.viewEnd = d;
    }
    HandleMouse(ctx, p, hit, d);
    DrawColumns(dl, p, pos, size, d);
}
