// The trace lane: in the trace view it takes the track area's place and shows
// the picture trace (live while it is read, then its composite and the
// adaptive threshold), the draggable threshold with its direction and count,
// the traced events and imported markers as marker lines with their recipes,
// and lets the user pick, walk and switch them and open their menu.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "build/Recipes.h"
#include "conform/PictureTrace.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceLane.h"
#include "ui/timeline/TraceCandidates.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"

namespace {
constexpr const char* kTraceMenu = "##traceMarkerCtx";
constexpr int32_t kMinPreviewFrames = 5;
constexpr float kColumnStep = 2.0f;
constexpr float kCurveLine = 1.5f;
constexpr float kHandleHeight = 16.0f;
constexpr float kHandleRightGap = 4.0f;
constexpr float kHandlePad = 28.0f;
constexpr float kLineHotRange = 5.0f;
constexpr float kBandMinWidth = 3.0f;
constexpr float kRecipeLabelGap = 6.0f;
constexpr int kMaxRecipeRows = 4;
// Characters kept of a recipe name, without the terminating zero.
constexpr size_t kRecipeNameMax = 63;

struct LaneColours {
    uint32_t trace, threshold, curve, adaptive, onThreshold, picture, marker, recipe, accent, playhead;
    uint32_t labelBox, text, textDim, textMuted;
};

// The initialiser is positional: its values must stay in the order of the LaneColours fields, or
// colours change places without a compile error, as they all have the same type.
LaneColours Colours() {
    const ThemePalette& p = GetThemePalette();
    return {p.timelineSky, p.timelineGold, p.textDim,  p.lavender,  p.deepBg,  p.timelineOrange, p.timelineYellow,
            p.green,       p.accent,       p.timelineRed, p.scrollbarBg, p.text, p.textDim,  p.neutralMid};
}

// The lane's rectangle in screen pixels, with y growing downwards. It borrows the frame, so it is
// good only within the DrawTraceLane call that made it.
struct Lane {
    TimelineFrame* f;
    float x, w, top, h;
    float bottom() const { return top + h; }
    ImDrawList* dl() const { return f->drawList; }
};

struct RecipeLabel {
    float x;
    std::string text;
    uint32_t colour;
};

bool Contains(const std::vector<int32_t>& list, int32_t i) { return std::find(list.begin(), list.end(), i) != list.end(); }

void AddUnique(std::vector<int32_t>& list, int32_t i) {
    if (!Contains(list, i)) list.push_back(i);
}

bool Stopped() { return !GetUIState().playing; }

// Does nothing during playback, so a click on a marker line still makes the item current but does
// not pull the running playhead away.
void MovePlayheadTo(float t) {
    if (!Stopped()) return;
    GetUIState().playheadTime = t;
    VideoPlayer& player = GetVideoPlayer();
    if (player.loaded) player.Seek(t);
}

// Fills one quad per pair of neighbouring points down to the lane's bottom, then draws the line
// over the fill. Fewer than two points span no area and draw nothing.
void FillCurve(const Lane& l, const std::vector<ImVec2>& points, uint32_t fill, uint32_t line) {
    if (points.size() < 2) return;
    for (size_t i = 1; i < points.size(); ++i) {
        const ImVec2 a = points[i - 1], b = points[i];
        l.dl()->AddQuadFilled(a, b, ImVec2(b.x, l.bottom()), ImVec2(a.x, l.bottom()), fill);
    }
    l.dl()->AddPolyline(points.data(), static_cast<int>(points.size()), line, ImDrawFlags_None, kCurveLine);
}

// While the picture is read: the change and the motion around each column,
// from the frames written so far.
void DrawLivePreview(const Lane& l, const LaneColours& c) {
    // Only the first n frames may be read here, since the rest are still to be written; every
    // index below stays under n.
    const int32_t n = PublishedTraceFrames();
    if (n < kMinPreviewFrames) return;
    const PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    const TraceFrame* frames = analysis.frames.data();
    const float rate = std::max(1.0f, analysis.fps);
    // Half the averaging window, a quarter second in frames but at least 2. At 24 fps this is 6,
    // so a column averages up to 13 frames.
    const int32_t g = std::max(2, static_cast<int32_t>(0.25f * rate));
    float maxA = 0.001f, maxM = 0.001f;
    // The maxima cover the frames read so far, so the curves rescale while louder frames arrive.
    // Their floor of 0.001 keeps a still picture from dividing by zero. Frame 0 is left out here
    // and in the averages.
    for (int32_t i = 1; i < n; ++i) {
        maxA = std::max(maxA, std::fabs(frames[i].brightnessDelta) + 2.0f * frames[i].motion);
        maxM = std::max(maxM, frames[i].motion);
    }
    const float offset = GetVideoPlayer().startTime;
    std::vector<ImVec2> change, motion;
    for (float x = l.x; x <= l.x + l.w; x += kColumnStep) {
        const float t = l.f->XToTime(x) - offset;
        if (!(t >= 0.0f)) continue;
        // The product is capped before the cast because a far zoomed-out view could exceed the
        // int32 range. The first column past the written frames ends the loop, as later ones lie
        // further right.
        const int32_t k = std::max(1, static_cast<int32_t>(std::min(t * rate, 2.0e9f)));
        if (k >= n) break;
        const int32_t lo = std::max(1, k - g), hi = std::min(k + g, n - 1);
        float a = 0.0f, m = 0.0f;
        // The window is cut at both ends of the written frames, and the sum is divided by the
        // frames really used, so the curve does not sag at its edges. An average of 0.3 against a
        // maximum of 0.6 is drawn at half height.
        for (int32_t i = lo; i <= hi; ++i) {
            a += std::fabs(frames[i].brightnessDelta) + 2.0f * frames[i].motion;
            m += frames[i].motion;
        }
        const float count = static_cast<float>(hi - lo + 1);
        change.emplace_back(x, l.top + l.h * (1.0f - std::min(1.0f, a / count / maxA)));
        motion.emplace_back(x, l.top + l.h * (1.0f - std::min(1.0f, m / count / maxM)));
    }
    FillCurve(l, change, ColorWithAlpha(c.trace, 50), ColorWithAlpha(c.trace, 160));
    FillCurve(l, motion, ColorWithAlpha(c.threshold, 40), ColorWithAlpha(c.threshold, 140));
}

// Compares exactly, without the tolerance of PassesTraceThreshold; it serves only to colour the
// curve.
bool PassesT(float v, float threshold, bool above) { return above ? v >= threshold : v <= threshold; }

// The composite against the threshold, the adaptive threshold, the line and
// its handle. True when a press went to the handle or the line.
bool DrawAnalysedView(const Lane& l, const LaneColours& c, bool menuOpen) {
    PictureTraceBlock& block = GetPictureTraceBlock();
    const PictureTraceAnalysis& analysis = block.analysis;
    const TraceFrame* frames = analysis.frames.data();
    const int32_t n = static_cast<int32_t>(analysis.frames.size());
    const float cmax = analysis.maxCompositeEnergy;
    const float threshold = block.detail;
    const bool above = block.keepAbove;
    // Threshold 1 lies at the top and 0 at the bottom: with top 100 and height 200, a threshold of
    // 0.25 is drawn at y 250. The position is taken before the drag below, so a dragged threshold
    // moves the line in the next frame.
    const float yT = l.top + (1.0f - threshold) * l.h;
    const float offset = GetVideoPlayer().startTime;
    const float length = analysis.duration;
    const uint32_t passFill = ColorWithAlpha(c.threshold, 60), otherFill = ColorWithAlpha(c.curve, 20);
    const uint32_t upper = above ? passFill : otherFill, lower = above ? otherFill : passFill;
    bool havePrev = false;
    ImVec2 prev;
    float prevV = 0.0f;
    std::vector<ImVec2> adaptive;
    const float adaptiveScale = cmax > 0.001f ? 1.0f / cmax : 1.0f;
    for (float x = l.x; x <= l.x + l.w; x += kColumnStep) {
        const float t = l.f->XToTime(x) - offset;
        // Columns outside the picture break the curve, so no line is drawn across the gap when it
        // resumes.
        if (!(t >= 0.0f && t <= length)) {
            havePrev = false;
            continue;
        }
        const float v = ShapedRatio(TraceValueAt(frames, n, analysis.fps, t, &TraceFrame::composite), cmax);
        const float yv = l.top + (1.0f - v) * l.h;
        // A column that rises over the threshold is split at the line, so each part has the colour
        // of its side; a lower one needs a single fill. Keeping above highlights the part over the
        // line, keeping below the part under it.
        if (yv < yT) {
            l.dl()->AddRectFilled(ImVec2(x, yv), ImVec2(x + kColumnStep, yT), upper);
            l.dl()->AddRectFilled(ImVec2(x, yT), ImVec2(x + kColumnStep, l.bottom()), lower);
        } else {
            l.dl()->AddRectFilled(ImVec2(x, yv), ImVec2(x + kColumnStep, l.bottom()), lower);
        }
        const ImVec2 point(x, yv);
        if (havePrev) {
            // The segment takes the colour of its left end, so a crossing changes colour at the
            // next column, at most 2 pixels late.
            const uint32_t line = PassesT(prevV, threshold, above) ? ColorWithAlpha(c.threshold, 225)
                                                                   : ColorWithAlpha(c.curve, 85);
            l.dl()->AddLine(prev, point, line, kCurveLine);
        }
        havePrev = true;
        prev = point;
        prevV = v;
        const float a = TraceValueAt(frames, n, analysis.fps, t, &TraceFrame::adaptiveThr) * adaptiveScale;
        adaptive.emplace_back(x, l.top + (1.0f - std::min(1.0f, a)) * l.h);
    }
    if (adaptive.size() >= 2)
        l.dl()->AddPolyline(adaptive.data(), static_cast<int>(adaptive.size()), ColorWithAlpha(c.adaptive, 150),
                            ImDrawFlags_None, kCurveLine);

    char countText[16];
    std::snprintf(countText, sizeof countText, "%d", CountThresholdItems());
    ImFont* small = GetFontSet().fontSmall ? GetFontSet().fontSmall : ImGui::GetFont();
    const ImVec2 textSize = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, countText);
    const float boxRight = l.x + l.w - kHandleRightGap;
    // The padding is the 21 pixels before the number, which hold the triangle, and 7 after it. A
    // number 12 pixels wide makes a box of 40.
    const float boxLeft = boxRight - (textSize.x + kHandlePad);
    const ImVec2 boxMin(boxLeft, yT - kHandleHeight * 0.5f), boxMax(boxRight, yT + kHandleHeight * 0.5f);
    TimelineState& timeline = GetTimelineState();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool windowHovered = ImGui::IsWindowHovered();
    const bool overBox = !menuOpen && windowHovered && mouse.x >= boxMin.x && mouse.x <= boxMax.x &&
                         mouse.y >= boxMin.y && mouse.y <= boxMax.y;
    // The box lies on the line, so the line counts as hot only outside the box; otherwise one
    // press would both flip the direction and start a drag.
    const bool lineHot = !menuOpen && windowHovered && !overBox && mouse.x >= l.x && mouse.x <= l.x + l.w &&
                         std::fabs(mouse.y - yT) <= kLineHotRange;
    bool pressTaken = false;
    // While a range is being dragged the threshold takes no press and shows no cursor of its own.
    if (!menuOpen && !timeline.traceBandActive) {
        const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        if (overBox) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (clicked) block.keepAbove = !block.keepAbove;
        } else if (lineHot) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
            if (clicked) timeline.thresholdDragging = true;
        }
        pressTaken = clicked && (overBox || lineHot);
    }
    // The drag depends on the button alone, not on hovering, so it goes on when the mouse leaves
    // the lane and the clamp holds it at 0 or 1. With top 100 and height 200, a mouse at y 150
    // gives 0.75.
    if (timeline.thresholdDragging) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && l.h > 0.0f)
            block.detail = std::clamp(1.0f - (mouse.y - l.top) / l.h, 0.0f, 1.0f);
        else
            timeline.thresholdDragging = false;
    }
    const bool hot = lineHot || timeline.thresholdDragging;
    l.dl()->AddLine(ImVec2(l.x, yT), ImVec2(boxLeft - 3.0f, yT), ColorWithAlpha(c.threshold, hot ? 230 : 135),
                    hot ? 2.0f : 1.0f);
    l.dl()->AddRectFilled(boxMin, boxMax, ColorWithAlpha(c.threshold, overBox ? 240 : 195), 3.0f);
    const float tx = boxLeft + 7.0f;
    if (block.keepAbove)
        l.dl()->AddTriangleFilled(ImVec2(tx, yT + 3.0f), ImVec2(tx + 9.0f, yT + 3.0f), ImVec2(tx + 4.5f, yT - 4.0f),
                                  c.onThreshold);
    else
        l.dl()->AddTriangleFilled(ImVec2(tx, yT - 3.0f), ImVec2(tx + 9.0f, yT - 3.0f), ImVec2(tx + 4.5f, yT + 4.0f),
                                  c.onThreshold);
    l.dl()->AddText(small, small->FontSize, ImVec2(boxLeft + 21.0f, yT - textSize.y * 0.5f), c.onThreshold, countText);
    return pressTaken;
}

// What DrawItem needs of either kind. The index is the position in that kind's own list, and the
// recipe points into the item itself, so the list must not be resized while this is in use.
struct ItemLook {
    int32_t kind, index;
    float x;
    const char* recipe;
};

// One traced event or marker: its hit zones, clicks, line, head and recipe.
// True when hovered.
bool DrawItem(const Lane& l, const LaneColours& c, const ItemLook& item, bool menuOpen, float timelineTime,
              std::vector<RecipeLabel>& labels) {
    TimelineState& timeline = GetTimelineState();
    const bool marker = item.kind == kTraceItemMarker;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool active = !menuOpen && ImGui::IsWindowHovered();
    const float dx = std::fabs(mouse.x - item.x);
    const bool inLane = mouse.y >= l.top && mouse.y <= l.bottom();
    // The line zone runs the full height of the lane and so overlaps the head zone, which is why
    // the click code asks for the head first.
    const bool onLine = active && inLane && dx <= (marker ? 5.0f : 4.0f);
    const bool onHead = active && dx <= (marker ? 7.0f : 9.0f) && mouse.y >= l.top - 2.0f &&
                        mouse.y <= l.top + (marker ? 13.0f : 14.0f);
    // Ignored while a range or the threshold is being dragged. DrawAnalysedView runs earlier in
    // the frame, so a press that has just grabbed the threshold line is already seen here.
    if (!timeline.traceBandActive && !timeline.thresholdDragging && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        std::vector<TraceSuggestion>& events = GetPictureTraceBlock().analysis.suggestions;
        // A press on the head switches the item on or off and leaves the current item alone; a
        // press on the line makes it current and moves the playhead. Both drop the multiple
        // selection.
        if (onHead) {
            if (marker) {
                ImportedMarker& m = timeline.importedMarkers[item.index];
                m.include = m.include ? 0 : 1;
            } else {
                events[item.index].accepted = !events[item.index].accepted;
            }
            timeline.selectedTraceEvents.clear();
            timeline.selectedMarkers.clear();
        } else if (onLine) {
            timeline.currentTraceKind = item.kind;
            timeline.currentTraceItem = item.index;
            timeline.selectedTraceEvents.clear();
            timeline.selectedMarkers.clear();
            MovePlayheadTo(timelineTime);
        }
    }
    const bool hovered = onHead || onLine;
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // OpenMenuOnRightClick uses this when nothing is selected. With overlapping items the one
        // drawn last stays, so a marker wins over a traced event.
        timeline.hoveredTraceKind = item.kind;
        timeline.hoveredTraceIndex = item.index;
    }
    const bool current = timeline.currentTraceKind == item.kind && timeline.currentTraceItem == item.index;
    const bool selected = Contains(marker ? timeline.selectedMarkers : timeline.selectedTraceEvents, item.index);
    const uint32_t own = marker ? c.marker : c.picture;
    const float lineTop = l.top + (marker ? 13.0f : 12.0f);
    ImDrawList* dl = l.dl();
    // Read after the clicks, so a switched item shows its new state in the same frame.
    const bool included = marker ? timeline.importedMarkers[item.index].include != 0
                                 : GetPictureTraceBlock().analysis.suggestions[item.index].accepted;
    if (current || selected) {
        dl->AddLine(ImVec2(item.x, lineTop), ImVec2(item.x, l.bottom()), ColorWithAlpha(c.accent, 200), 2.0f);
    } else if (hovered) {
        dl->AddLine(ImVec2(item.x, lineTop), ImVec2(item.x, l.bottom()), c.playhead, 2.0f);
    } else {
        // Items switched off get shorter, thinner and fainter dashes but are still drawn, so that
        // they can be clicked on again.
        const float dash = included ? 3.5f : 3.0f, period = included ? 6.0f : 7.0f;
        const uint32_t colour = ColorWithAlpha(own, included ? 180 : 35);
        for (float y = lineTop; y < l.bottom(); y += period)
            dl->AddLine(ImVec2(item.x, y), ImVec2(item.x, std::min(y + dash, l.bottom())), colour,
                        included ? 1.5f : 1.0f);
    }
    const ImVec2 head(item.x, l.top + 6.0f);
    const uint32_t headColour = (current || selected) ? ColorWithAlpha(c.accent, included ? 220 : 140)
                                                      : ColorWithAlpha(own, included ? 220 : 100);
    if (marker) {
        const ImVec2 a(head.x, head.y - 5.0f), b(head.x + 5.0f, head.y), d(head.x, head.y + 5.0f),
            e(head.x - 5.0f, head.y);
        if (included)
            dl->AddQuadFilled(a, b, d, e, headColour);
        else
            dl->AddQuad(a, b, d, e, headColour, 1.5f);
    } else if (included) {
        dl->AddCircleFilled(head, 5.0f, headColour);
    } else {
        dl->AddCircle(head, 5.0f, headColour, 0, 1.5f);
    }
    // Shows the span the event would cover, from its sync offset before the traced time: time 10,
    // offset 0.5 and duration 2 shade 9.5 to 11.5. The ends are clamped to the lane, and a span
    // wholly outside it collapses and is skipped.
    if (!marker && current) {
        const TraceSuggestion& e = GetPictureTraceBlock().analysis.suggestions[item.index];
        const float start = timelineTime - e.suggestedSyncOffset;
        const float x0 = std::clamp(l.f->TimeToX(start), l.x, l.x + l.w);
        const float x1 = std::clamp(l.f->TimeToX(start + e.suggestedDuration), l.x, l.x + l.w);
        if (x1 > x0) {
            dl->AddRectFilled(ImVec2(x0, l.top), ImVec2(x1, l.bottom()), ColorWithAlpha(c.accent, 15));
            dl->AddLine(ImVec2(x0, l.bottom() - 2.0f), ImVec2(x1, l.bottom() - 2.0f), ColorWithAlpha(c.accent, 80),
                        kCurveLine);
        }
    }
    if (item.recipe[0]) {
        dl->AddCircleFilled(head, 2.0f, ColorWithAlpha(c.recipe, included ? 200 : 100));
        if (onHead) WrappedTooltip(item.recipe);
        // The label is only collected here; DrawRecipeRows places them once all items are known,
        // which also puts them on top of the lines.
        const uint32_t colour = (hovered || current) ? c.text : (included ? c.textDim : c.textMuted);
        labels.push_back({item.x, item.recipe, colour});
    }
    return hovered;
}

void DrawRecipeRows(const Lane& l, const LaneColours& c, std::vector<RecipeLabel>& labels) {
    if (labels.empty()) return;
    ImFont* font = GetFontSet().fontSmall ? GetFontSet().fontSmall : ImGui::GetFont();
    const float size = font->FontSize * 0.9f;
    const float r = std::round(size + 4.0f);
    // Twenty pixels are kept free for the heads and the bottom edge. With rows of 13 pixels, a
    // lane of 50 holds 2 rows and one of 100 is cut to the limit of 4; a lane too low for one row
    // shows no labels.
    const int rows = std::clamp(static_cast<int>((l.h - 20.0f) / r), 0, kMaxRecipeRows);
    if (rows == 0) return;
    // Traced events and markers were added one after the other, so the labels are not yet in x
    // order. Sorting them lets a single end position per row tell whether the next label fits.
    std::stable_sort(labels.begin(), labels.end(), [](const RecipeLabel& a, const RecipeLabel& b) { return a.x < b.x; });
    float rowEnd[kMaxRecipeRows];
    std::fill(rowEnd, rowEnd + kMaxRecipeRows, -FLT_MAX);
    ImDrawList* dl = l.dl();
    dl->PushClipRect(ImVec2(l.x, l.top), ImVec2(l.x + l.w, l.bottom()), true);
    for (const RecipeLabel& label : labels) {
        const float left = std::round(label.x + 5.0f);
        const ImVec2 textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label.text.c_str());
        for (int row = 0; row < rows; ++row) {
            // Takes the first row with at least 6 pixels free before the label: after an end at
            // 130, a label at 135 goes on to the next row and one at 136 fits. A label that fits
            // in no row is left out.
            if (rowEnd[row] > left - kRecipeLabelGap) continue;
            const float y = l.top + 15.0f + row * r;
            dl->AddRectFilled(ImVec2(left - 3.0f, y), ImVec2(left + textSize.x + 3.0f, y + r - 1.0f),
                              ColorWithAlpha(c.labelBox, 225), 3.0f);
            dl->AddText(font, size, ImVec2(left, y + (r - 1.0f - textSize.y) * 0.5f), label.colour, label.text.c_str());
            rowEnd[row] = left + textSize.x + 3.0f;
            break;
        }
    }
    dl->PopClipRect();
}

// Press, drag and release of a range over the lane.
void HandleBand(const Lane& l, const LaneColours& c, bool pressTaken, bool menuOpen) {
    TimelineState& timeline = GetTimelineState();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool inLane = ImGui::IsWindowHovered() && mouse.x >= l.x && mouse.x <= l.x + l.w && mouse.y >= l.top &&
                        mouse.y <= l.bottom();
    // Starts only on a press nothing else has claimed, which is why the threshold and the items
    // are handled before this.
    if (!timeline.traceBandActive && !pressTaken && !menuOpen && !timeline.thresholdDragging && inLane &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        timeline.traceBandActive = true;
        timeline.traceBandX0 = timeline.traceBandX1 = mouse.x;
        timeline.traceBandAdd = io.KeyShift;
        // Shift keeps the selection as it was at the press as the base of the new one; without
        // Shift the base is empty.
        timeline.bandBaseTraceEvents = io.KeyShift ? timeline.selectedTraceEvents : std::vector<int32_t>{};
        timeline.bandBaseMarkers = io.KeyShift ? timeline.selectedMarkers : std::vector<int32_t>{};
        return;
    }
    if (!timeline.traceBandActive) return;
    const float width = std::fabs(timeline.traceBandX1 - timeline.traceBandX0);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // A press released without a real drag counts as a click on empty lane and clears the
        // selection, unless Shift was held at the press.
        if (width <= kBandMinWidth && !timeline.traceBandAdd) ClearTraceSelection();
        timeline.traceBandActive = false;
        return;
    }
    timeline.traceBandX1 = mouse.x;
    const float left = std::min(timeline.traceBandX0, timeline.traceBandX1);
    const float right = std::max(timeline.traceBandX0, timeline.traceBandX1);
    if (right - left <= kBandMinWidth) return;
    // A range selects many items, so there is no single current one any longer.
    timeline.currentTraceKind = kTraceItemNone;
    timeline.currentTraceItem = -1;
    // Rebuilt from the base in each frame rather than added to, so items drop out again when the
    // range is drawn back over them.
    timeline.selectedTraceEvents = timeline.bandBaseTraceEvents;
    timeline.selectedMarkers = timeline.bandBaseMarkers;
    const float t0 = l.f->XToTime(left), t1 = l.f->XToTime(right);
    const TraceSources sources = CurrentTraceSources();
    if (sources.pictureUsed) {
        const float offset = GetVideoPlayer().startTime;
        const std::vector<TraceSuggestion>& events = GetPictureTraceBlock().analysis.suggestions;
        for (int32_t i = 0; i < static_cast<int32_t>(events.size()); ++i) {
            const float t = offset + events[i].time;
            // Takes traced events that pass the threshold even when they are switched off, so that
            // the menu can switch a whole range on.
            if (TracedEventPasses(events[i]) && t >= t0 && t <= t1 && !Contains(timeline.bandBaseTraceEvents, i))
                AddUnique(timeline.selectedTraceEvents, i);
        }
    }
    if (sources.markersUsed)
        for (int32_t i = 0; i < static_cast<int32_t>(timeline.importedMarkers.size()); ++i) {
            const float t = timeline.importedMarkers[i].time;
            if (t >= t0 && t <= t1 && !Contains(timeline.bandBaseMarkers, i)) AddUnique(timeline.selectedMarkers, i);
        }
    l.dl()->AddRectFilled(ImVec2(left, l.top), ImVec2(right, l.bottom()), ColorWithAlpha(c.accent, 20));
    l.dl()->AddRect(ImVec2(left, l.top), ImVec2(right, l.bottom()), ColorWithAlpha(c.accent, 80));
}

void HandleArrowKeys() {
    // The arrows walk traced events only, so they are left alone when the lane shows just markers.
    // While a text field has the keyboard they belong to its cursor. A held key repeats.
    if (!PictureTraceLoaded() || GetTimelineState().traceSourceFilter == kTraceMarkersOnly) return;
    if (ImGui::GetIO().WantTextInput) return;
    const bool shift = ImGui::GetIO().KeyShift;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true))
        StepTracedEvent(true, shift);
    else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true))
        StepTracedEvent(false, shift);
}

// Runs apply on the items the menu was opened for, giving it the included flag by reference and
// the recipe buffer. Indices are checked each time, since the menu stays open over many frames and
// the lists may have become shorter meanwhile.
template <typename Apply>
void ForPicked(Apply&& apply) {
    TimelineState& timeline = GetTimelineState();
    std::vector<TraceSuggestion>& events = GetPictureTraceBlock().analysis.suggestions;
    for (int32_t i : timeline.applyTraceEvents)
        if (i >= 0 && i < static_cast<int32_t>(events.size())) apply(events[i].accepted, events[i].presetName);
    for (int32_t i : timeline.applyMarkers)
        if (i >= 0 && i < static_cast<int32_t>(timeline.importedMarkers.size())) {
            ImportedMarker& m = timeline.importedMarkers[i];
            // Markers store the flag as a number, so apply works on a bool that is written back
            // afterwards; traced events are changed in place.
            bool included = m.include != 0;
            apply(included, m.recipe);
            m.include = included ? 1 : 0;
        }
}

// An empty name removes the recipe. The callback sees a bare pointer, so the bound is this
// constant and not a sizeof: the recipe fields of both item types must hold at least 64
// characters. Longer names are cut to 63.
void SetPickedRecipe(const char* name) {
    ForPicked([name](bool&, char* recipe) {
        std::snprintf(recipe, kRecipeNameMax + 1, "%s", name);
    });
}

void OpenMenuOnRightClick(const Lane& l) {
    TimelineState& timeline = GetTimelineState();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (!ImGui::IsWindowHovered() || !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) return;
    if (!(mouse.x >= l.x && mouse.x <= l.x + l.w && mouse.y >= l.top - 2.0f && mouse.y <= l.bottom())) return;
    // An existing selection wins over the item under the mouse, even if that item is not part of
    // it. With neither, no menu opens.
    const bool selection = !timeline.selectedTraceEvents.empty() || !timeline.selectedMarkers.empty();
    if (!selection && timeline.hoveredTraceIndex < 0) return;
    // The targets are copied into lists of their own, so the menu keeps acting on them whatever
    // happens to the selection or the hover while it is open. ImportPickedTraceItems reads the
    // same lists.
    timeline.applyTraceEvents.clear();
    timeline.applyMarkers.clear();
    if (selection) {
        timeline.applyTraceEvents = timeline.selectedTraceEvents;
        timeline.applyMarkers = timeline.selectedMarkers;
    } else if (timeline.hoveredTraceKind == kTraceItemMarker) {
        timeline.applyMarkers.push_back(timeline.hoveredTraceIndex);
    } else {
        timeline.applyTraceEvents.push_back(timeline.hoveredTraceIndex);
    }
    ImGui::OpenPopup(kTraceMenu);
}

void DrawTraceMenu() {
    PopupStyleScope style;
    // EndPopup may be called only when BeginPopup returned true, hence the early return.
    if (!ImGui::BeginPopup(kTraceMenu)) return;
    if (ImGui::MenuItem("\xEF\x88\x85  On"))  // U+F205
        ForPicked([](bool& included, char*) { included = true; });
    if (ImGui::MenuItem("\xEF\x88\x84  Off"))  // U+F204
        ForPicked([](bool& included, char*) { included = false; });
    const std::vector<EventPreset>& recipes = GetRecipeList();
    if (!recipes.empty() && ImGui::BeginMenu("\xEF\x97\x92  Recipe")) {  // U+F5D2
        if (ImGui::MenuItem("(none)")) SetPickedRecipe("");
        for (int i = 0; i < static_cast<int>(recipes.size()); ++i)
            if (IconSelectable(ShapeGlyph(recipes[i].shape), recipes[i].name, false, i)) SetPickedRecipe(recipes[i].name);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    bool anyIncluded = false;
    // Import is offered only if at least one target is switched on, because ImportPickedTraceItems
    // skips the others and would have nothing to make.
    ForPicked([&anyIncluded](bool& included, char*) { anyIncluded = anyIncluded || included; });
    if (ImGui::MenuItem("\xEF\x82\xAB  Import", nullptr, false, anyIncluded))  // U+F0AB
        GetTimelineState().applyRequested = true;
    ImGui::EndPopup();
}
TraceLaneGeometry gLastGeometry;
}  // namespace

const TraceLaneGeometry& LastTraceLaneGeometry() { return gLastGeometry; }

void DrawTraceLane(TimelineFrame& f, float top) {
    const float bottom = f.y0 + f.height - f.bottomBarHeight;
    const Lane l{&f, f.laneX, f.laneWidth, top, std::max(0.0f, bottom - top)};
    // Stored before the size check, so the geometry is up to date even when the lane is too small
    // to draw.
    gLastGeometry = {l.top, l.h};
    if (l.w < 1.0f || l.h < 1.0f) return;
    const LaneColours c = Colours();
    const bool menuOpen = ImGui::IsPopupOpen(kTraceMenu);
    const PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    const bool running = TraceAnalysisRunning();
    // Two frames are the least that give a curve. Items depend on this as well, while markers
    // below need no picture at all.
    const bool loaded = PictureTraceLoaded() && analysis.frames.size() >= 2;
    bool pressTaken = false;
    if (running)
        DrawLivePreview(l, c);
    else if (loaded)
        pressTaken = DrawAnalysedView(l, c, menuOpen);

    TimelineState& timeline = GetTimelineState();
    std::vector<RecipeLabel> labels;
    if (loaded && timeline.traceSourceFilter != kTraceMarkersOnly) {
        const float offset = GetVideoPlayer().startTime;
        for (int32_t i = 0; i < static_cast<int32_t>(analysis.suggestions.size()); ++i) {
            const TraceSuggestion& e = analysis.suggestions[i];
            // Events that miss the threshold are not drawn at all and so cannot be hovered or
            // clicked; those merely switched off stay visible.
            if (!TracedEventPasses(e)) continue;
            const float t = offset + e.time;
            const float x = f.TimeToX(t);
            // Written as a negated test so that a position that is not a number is skipped too.
            if (!(x >= l.x && x <= l.x + l.w)) continue;
            pressTaken |= DrawItem(l, c, {kTraceItemEvent, i, x, e.presetName}, menuOpen, t, labels);
        }
    }
    if (!timeline.importedMarkers.empty() && timeline.traceSourceFilter != kTracePictureOnly) {
        for (int32_t i = 0; i < static_cast<int32_t>(timeline.importedMarkers.size()); ++i) {
            const ImportedMarker& m = timeline.importedMarkers[i];
            const float x = f.TimeToX(m.time);
            if (!(x >= l.x && x <= l.x + l.w)) continue;
            pressTaken |= DrawItem(l, c, {kTraceItemMarker, i, x, m.recipe}, menuOpen, m.time, labels);
        }
    }
    DrawRecipeRows(l, c, labels);
    // A press on an item or the threshold is theirs; only one on empty lane starts a range.
    HandleBand(l, c, pressTaken, menuOpen);
    HandleArrowKeys();
    // Comes before DrawTraceMenu, so the popup opened here can appear in the same frame. Both run
    // outside any other popup or ID scope, since OpenPopup and BeginPopup must see the same ID
    // stack to mean the same popup.
    OpenMenuOnRightClick(l);
    DrawTraceMenu();
}
