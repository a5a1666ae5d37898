#include "ui/timeline/TimelineNavigation.h"

#include <algorithm>
#include <cmath>

#include "ui/UIState.h"

namespace {
constexpr float kDrawFitShare = 1.1f;       // the drawn events' extent plus 5 % each side
constexpr float kDrawMarginShare = 0.05f;
constexpr float kWheelZoomBase = 1.18f;
constexpr float kWheelNotchLimit = 4.0f;
constexpr float kFollowJumpSpans = 1.5f;    // beyond this the view jumps instead of paging
constexpr float kFollowJumpShare = 0.1f;
constexpr float kFollowPageShare = 0.02f;
constexpr float kMinHorizontalThumb = 20.0f;
constexpr float kMinVerticalThumb = 24.0f;

bool DrawnView(const UIState& ui) { return ui.drawMode && ui.drawModeSavedView; }

float DrawnExtent(const UIState& ui) { return ui.drawSpanEnd - ui.drawSpanStart; }

float Span(const UIState& ui) { return ui.viewEnd - ui.viewStart; }

void SetView(UIState& ui, float start, float span) {
    ui.viewStart = start;
    ui.viewEnd = start + span;
}

// The start kept over the drawn events: lo .. hi for a view of this span.
void DrawnStartRange(const UIState& ui, float span, float& lo, float& hi) {
    const float margin = kDrawMarginShare * DrawnExtent(ui);
    lo = std::max(0.0f, ui.drawSpanStart - margin);
    hi = std::max(lo, std::max(0.0f, ui.drawSpanEnd - span + margin));
}

float ClampStart(float start, float span, float length) {
    if (std::isnan(start) || start < 0.0f) return 0.0f;
    return std::min(start, std::max(0.0f, length - span));
}
}  // namespace

void ZoomView(UIState& ui, float factor, float anchor, float length) {
    float upper = std::max(length, kMinViewSpan);
    const float extent = DrawnExtent(ui);
    if (DrawnView(ui) && extent > kMinViewSpan) upper = std::min(kDrawFitShare * extent, upper);
    const float span = Span(ui);
    float next = span * factor;
    if (std::isnan(next) || next < kMinViewSpan)
        next = kMinViewSpan;
    else
        next = std::min(next, std::max(kMinViewSpan, upper));
    const float share = span > 0.0f ? (anchor - ui.viewStart) / span : 0.5f;
    float start = ClampStart(anchor - next * share, next, length);
    if (DrawnView(ui)) {
        float lo = 0.0f, hi = 0.0f;
        DrawnStartRange(ui, next, lo, hi);
        start = (std::isnan(start) || start < lo) ? lo : std::min(start, hi);
    }
    SetView(ui, start, next);
}

float WheelZoomFactor(float wheel) {
    return std::pow(kWheelZoomBase, -std::clamp(wheel, -kWheelNotchLimit, kWheelNotchLimit));
}

void PanView(UIState& ui, float seconds, float length, bool drawClamp) {
    const float span = Span(ui);
    float lo = 0.0f, hi = std::max(0.0f, length - span);
    if (drawClamp && DrawnView(ui)) DrawnStartRange(ui, span, lo, hi);
    const float start = ui.viewStart + seconds;
    SetView(ui, std::isnan(start) ? lo : std::clamp(start, lo, hi), span);
}

void FollowPlayhead(UIState& ui, float length) {
    if (!ui.playing) return;
    const float p = ui.playheadTime, w = Span(ui), v = ui.viewStart;
    float start;
    if (p < v || p > v + kFollowJumpSpans * w)
        start = p - kFollowJumpShare * w;
    else if (p > v + w)
        start = p - kFollowPageShare * w;
    else
        return;
    SetView(ui, std::clamp(start, 0.0f, std::max(0.0f, length - w)), w);
}

void FitDrawnEvents(UIState& ui, float length) {
    if (!DrawnView(ui)) return;
    const float extent = DrawnExtent(ui);
    const float start = std::max(0.0f, ui.drawSpanStart - kDrawMarginShare * extent);
    SetView(ui, start, std::clamp(kDrawFitShare * extent, kMinViewSpan, std::max(kMinViewSpan, length)));
}

ScrollThumb HorizontalThumb(const UIState& ui, float length, float barLeft, float barWidth) {
    ScrollThumb thumb;
    if (!(length > 0.0f)) return thumb;
    thumb.size = std::max(kMinHorizontalThumb, Span(ui) / length * barWidth);
    thumb.pos = std::min(barLeft + barWidth - thumb.size, ui.viewStart / length * barWidth + barLeft);
    return thumb;
}

void DragHorizontalThumb(UIState& ui, float dx, float barWidth, float length) {
    if (!(barWidth > 0.0f)) return;
    const float span = Span(ui);
    SetView(ui, std::clamp(ui.viewStart + dx / barWidth * length, 0.0f, std::max(0.0f, length - span)), span);
}

ScrollThumb VerticalThumb(float trackScroll, float barTop, float barHeight, float usable, float range) {
    ScrollThumb thumb;
    if (!(range > 0.0f)) return thumb;
    thumb.size = std::max(kMinVerticalThumb, usable * barHeight / (usable + range));
    thumb.pos = trackScroll / range * (barHeight - thumb.size) + barTop;
    return thumb;
}

float VerticalScrollAt(float mouseY, float barTop, float barHeight, float thumbHeight, float range) {
    const float travel = barHeight - thumbHeight;
    if (!(travel > 0.0f)) return 0.0f;
    return std::clamp((mouseY - barTop - thumbHeight * 0.5f) / travel, 0.0f, 1.0f) * range;
}
