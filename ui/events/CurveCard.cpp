/*
 * Draws an event's curve as a card and lets the pointer paint into it. DrawCurveCard samples the
 * curve into screen points first and handles input afterwards, so a painted step shows in the next
 * frame. The stroke from GetCurveCardStroke is shared by all cards and outlives the frame: it
 * tells a first step, which takes the undo step, from a continued one, and it is closed when its
 * own curve is drawn without being painted.
 */
#include "ui/events/CurveCard.h"

#include <algorithm>
#include <cmath>

#include "core/BusyWork.h"
#include "ui/ThemePalette.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kCurveCardSegmentsWide = 120.0f;  // at most this many steps above 360 px
constexpr float kCurveCardFineStep = 2.0f;
constexpr float kCurveCardStripShare = 0.1f;
constexpr float kCurveCardStripMax = 16.0f;
// At or below this scale the shown value hardly depends on the curve, so CurveCardPaintValue does
// not divide by it.
constexpr float kCurveCardMinScale = 0.01f;
// Bounds the stack arrays in DrawCurveCard, which hold one more point than there are segments.
constexpr int kCurveCardMaxSegments = 2048;

struct CurveCardBand {
    const char* name;
    const char* frequency;
    float height;  // from the graph's bottom
};
// The labels sit midway between the grid lines, which are at fifths of the height.
constexpr CurveCardBand kCurveCardBands[] = {
    {"Air", "6k", 0.9f}, {"High", "2k", 0.7f}, {"Mid", "750", 0.5f}, {"Low", "150", 0.3f}, {"Sub", "20", 0.1f}};

// Rounds to whole framebuffer pixels, scale being pixels per unit: 10.3 at scale 2 becomes 10.5.
float CurveCardSnap(float v, float scale) { return std::round(v * scale) / scale; }

int CurveCardAlpha(float base, float opacity) { return static_cast<int>(base * std::clamp(opacity, 0.0f, 1.0f)); }
}  // namespace

CurveCardStroke& GetCurveCardStroke() {
    static CurveCardStroke stroke;
    return stroke;
}

// Steps are whole pixels: a width of 600 gives 5 px and 120 segments, while 300 would give 2.5 and
// falls back to the fine step of 2 px, 150 segments. step may be null.
int CurveCardSegments(float width, float* step) {
    float w = std::floor(width / kCurveCardSegmentsWide);
    if (w < 3.0f) w = kCurveCardFineStep;
    if (step) *step = w;
    return std::clamp(static_cast<int>(std::ceil(width / w)), 1, kCurveCardMaxSegments);
}

// Undoes the scale and offset applied for display, so the curve passes under the pointer. With
// offset 0.2 and scale 0.5, painting at 0.6 stores 0.8; heights the scaled curve cannot reach are
// held at 0 or 1.
float CurveCardPaintValue(float shown, float offset, float scale) {
    const float v = std::clamp(shown, 0.0f, 1.0f);
    return scale > kCurveCardMinScale ? std::clamp((v - offset) / scale, 0.0f, 1.0f) : v;
}

bool DrawCurveCard(ProjectContext& ctx, const char* id, EventCurve& curve, const CurveCardArgs& a) {
    ImDrawList* dl = a.drawList;
    const ImGuiIO& io = ImGui::GetIO();
    const ThemePalette& p = GetThemePalette();
    CurveCardStroke& stroke = GetCurveCardStroke();
    stroke.drawnFrame = ImGui::GetFrameCount();
    const float fb = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f;
    const ImVec2 min(CurveCardSnap(a.pos.x, fb), CurveCardSnap(a.pos.y, fb));
    const ImVec2 max(CurveCardSnap(a.pos.x + a.size.x, fb), CurveCardSnap(a.pos.y + a.size.y, fb));

    // Graph area.
    ImVec2 faceMin, faceMax;
    if (dl) DrawRaisedFace(dl, min, max, 3.0f, p.cardBg, false, nullptr, nullptr);
    // Done without a draw list too, because the input below maps the pointer through the same
    // graph area.
    CardInnerRect(min, max, &faceMin, &faceMax);
    const float inset = 2.0f / fb + 0.9f;
    // At least one unit wide, and likewise high, so the divisions by width and height further down
    // cannot be by zero.
    const float left = faceMin.x + inset, right = std::max(faceMax.x - inset, left + 1.0f);
    const float top = faceMin.y + 2.0f / fb + 2.9f, bottom = std::max(faceMax.y - inset, top + 1.0f);
    const float width = right - left, height = bottom - top;

    if (dl) {
        dl->PushClipRect(faceMin, faceMax, true);
        float stripWidth = 0.0f;
        if (a.strip && a.stripCount >= 2) {
            stripWidth = std::min(kCurveCardStripShare * (faceMax.x - faceMin.x), kCurveCardStripMax);
            DrawMiniWaveform(dl, faceMin.x + 1.0f, faceMin.y, faceMax.y - faceMin.y, stripWidth, a.strip, a.stripCount,
                             a.opacity);
        }
        if (a.spectral)
            for (float share : {0.2f, 0.4f, 0.6f, 0.8f}) {
                const float y = std::round(top + share * height) + 0.5f;
                dl->AddLine(ImVec2(faceMin.x, y), ImVec2(faceMax.x, y), ColorWithAlpha(p.text, CurveCardAlpha(30, a.opacity)));
            }

        float step = kCurveCardFineStep;
        const int n = CurveCardSegments(width, &step);
        ImVec2 points[kCurveCardMaxSegments + 1];
        float values[kCurveCardMaxSegments + 1];
        for (int i = 0; i <= n; ++i) {
            // The last step may overshoot and is pulled back to the right edge: at width 301 and
            // step 2, point 151 moves from 302 to 301.
            const float x = std::min(right, left + static_cast<float>(i) * step);
            const float t = std::clamp((x - left) / width, 0.0f, 1.0f) * (kCurvePoints - 1);
            // Stops at the last but one point so that d + 1 stays inside the curve; at the right
            // edge f is then 1 and the last point is read exactly.
            const int d = std::clamp(static_cast<int>(std::floor(t)), 0, kCurvePoints - 2);
            const float f = t - static_cast<float>(d);
            const float raw = curve[static_cast<size_t>(d)] * (1.0f - f) + curve[static_cast<size_t>(d + 1)] * f;
            const float shown = raw * a.scale + a.offset;
            // NaN needs its own test, since std::clamp would return it unchanged.
            values[i] = std::isnan(shown) ? 0.0f : std::clamp(shown, 0.0f, 1.0f);
            points[i] = ImVec2(x, top + (1.0f - values[i]) * height);
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t fill = a.spectral ? ColorWithAlpha(WeightToColor((values[i] + values[i + 1]) * 0.5f),
                                                              CurveCardAlpha(68, a.opacity))
                                             : ColorWithAlpha(a.colour, CurveCardAlpha(25, a.opacity));
            dl->AddQuadFilled(points[i], points[i + 1], ImVec2(points[i + 1].x, bottom), ImVec2(points[i].x, bottom),
                              fill);
        }
        if (a.spectral)
            DrawWeightCurve(dl, points, values, n + 1, a.opacity, 1.8f, 235.0f);
        else
            dl->AddPolyline(points, n + 1, ColorWithAlpha(a.colour, CurveCardAlpha(190, a.opacity)), 0, 1.8f);
        const float half = std::round((faceMin.y + faceMax.y) * 0.5f) + 0.5f;
        dl->AddLine(ImVec2(faceMin.x, half), ImVec2(faceMax.x, half), ColorWithAlpha(p.textDim, 0x12));
        if (a.spectral) {
            const float fs = ImGui::GetFontSize();
            for (const CurveCardBand& band : kCurveCardBands) {
                const float y = bottom - band.height * height - fs * 0.5f;
                dl->AddText(ImVec2(faceMin.x + 4.0f + stripWidth, y), ColorWithAlpha(p.text, CurveCardAlpha(95, a.opacity)),
                            band.name);
                const float w = ImGui::CalcTextSize(band.frequency).x;
                dl->AddText(ImVec2(faceMax.x - 3.0f - w, y), ColorWithAlpha(p.text, CurveCardAlpha(80, a.opacity)),
                            band.frequency);
            }
        }
        dl->PopClipRect();
        // Follows PopClipRect because the well spans the whole card, beyond the face used for
        // clipping.
        if (!a.noWell) DrawInsetWell(dl, min, max, false);
    }

    // Input.
    ImGui::SetCursorScreenPos(min);
    // ImGui does not accept a button of zero size. The button covers the whole card, so a press in
    // the margin paints at the nearest end of the graph.
    ImGui::InvisibleButton(id, ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
    const bool held = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
    const bool busy = IsBusyOrExporting();
    const bool painting = held && !busy && !a.readOnly && (io.KeyAlt || a.paintWithoutAlt);
    // Hands the vertical movement of a drag without Alt to the caller, and writes 0 in other
    // frames so that no old movement lingers.
    if (a.dragOut) {
        if (hovered && !io.KeyAlt) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        *a.dragOut = held && !busy && !io.KeyAlt ? io.MouseDelta.y : 0.0f;
    }
    if (painting) {
        // A stroke that arrives on a different curve counts as a new one, with its own undo step.
        const bool starts = !stroke.active || stroke.curve != &curve;
        if (starts) {
            // Resets the CurveStrokeTrack part alone; members that CurveCardStroke itself adds
            // keep their values.
            static_cast<CurveStrokeTrack&>(stroke) = CurveStrokeTrack{};
            stroke.active = true;
            stroke.curve = &curve;
        }
        const float u = std::clamp((io.MousePos.x - left) / width, 0.0f, 1.0f);
        // Screen y grows downwards, hence the subtraction from 1 before the display scaling is
        // undone.
        const float v = CurveCardPaintValue(1.0f - (io.MousePos.y - top) / height, a.offset, a.scale);
        PaintCurveStep(ctx, curve, stroke, u, v, starts ? UndoStep::Take : UndoStep::Continue);
        return true;
    }
    // Reached when the button or a required Alt is let go, or busy work begins. The curve test
    // keeps another card, drawn in the same frame, from ending this stroke.
    if (!a.readOnly && stroke.active && stroke.curve == &curve) {
        EndCurveStroke(curve, stroke);
        stroke.active = false;
        stroke.curve = nullptr;
    }
    return false;
}
