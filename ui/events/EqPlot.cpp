/*
 * Draws one event's equaliser as a log-frequency plot and turns presses, drags, double clicks and
 * wheel steps into edits. DrawEQPlot works in a fixed order: step the spectrum, lay out the plot,
 * place and hit-test the handles, edit, then place the handles again and draw. A drag's anchors
 * live across frames in the shared plot state, but the dragged band's number lives in
 * GetEqDragHandles, so that a swap of the bells can carry it along. Mouse edits are worked out on
 * a copy and sent through EditEqBand with the listed events.
 */
#include "ui/events/EqPlot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/EventSettings.h"
#include "core/InterfaceClock.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/Equaliser.h"
#include "ui/AppState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/events/EqPlotServices.h"
#include "ui/events/EqValueGrid.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
// Least handle radius in pixels. A 16 px font gives 0.32 × 16 = 5.12; below about 14 px this floor
// takes over.
constexpr float kEqPlotHandleMin = 4.5f;
constexpr float kEqPlotHandleShare = 0.32f;  // of the font size
constexpr float kEqPlotMinWidth = 40.0f, kEqPlotMinHeight = 20.0f;
constexpr float kEqPlotDbRange = 20.0f;
// Smaller than the plot's 20 dB, so a bell placed or dragged by mouse stops short of the top and
// bottom edges.
constexpr float kEqPlotPlaceMaxGain = 18.0f;
constexpr float kEqPlotLowCutOff = 20.8f;     // Hz: at or below, the low cut turns off
constexpr float kEqPlotHighCutOff = 19200.0f; // Hz: at or above, the high cut turns off
constexpr float kEqPlotCoarseFrom = 1000.0f;  // Hz: cuts round to 10 Hz from here up
constexpr double kEqPlotQDragRate = 0.012;    // per pixel
constexpr double kEqPlotWheelStep = 1.12;
constexpr double kEqPlotWheelJoin = 0.6;      // s: wheel steps closer than this are one undo step
// Both ends count, which makes 31 bands; kEqSpectrumBands must be at least that for the colour
// array to hold them.
constexpr int kEqPlotFirstBand = -17, kEqPlotLastBand = 13;  // third octaves around 1 kHz
constexpr int kEqPlotReferenceBand = 17;      // ThirdOctaveCentre's index of 1 kHz
constexpr int kEqPlotDimAlpha = 0x96;
constexpr int kEqPlotCircleSegments = 48;

// The step must not be zero. With v 3.26 and step 0.1, 32.6 rounds to 33 and gives 3.3.
float EqPlotRound(float v, float step) { return std::round(v / step) * step; }

// The two branches meet at 1000: 999.6 rounds up to 1000 in the first, while 1234 becomes 1230 in
// the second.
float EqCutRound(double f) {
    return f < kEqPlotCoarseFrom ? static_cast<float>(std::round(f)) : static_cast<float>(std::round(f / 10.0) * 10.0);
}

// std::clamp would let not-a-number through, so non-finite values are replaced by 1 before the
// range is applied.
float EqPlotClampQ(float q) { return std::isfinite(q) ? std::clamp(q, kEqBellMinQ, kEqBellMaxQ) : 1.0f; }

// Screen y grows downwards, so a mouse above mid gives a positive gain. With mid 100 and height
// 80, y 80 is 20 / 40 × 20 = 10 dB, and the top edge at y 60 would be 20 but is held at 18. The
// height must not be zero.
float EqGainForY(float mid, float height, float y) {
    const float g = std::clamp((mid - y) / (height * 0.5f) * kEqPlotDbRange, -kEqPlotPlaceMaxGain, kEqPlotPlaceMaxGain);
    return EqPlotRound(g, 0.1f) + 0.0f;  // + 0 turns -0 into 0
}

// Compares exactly, which suits a copy whose untouched fields are unchanged and whose dragged ones
// are rounded: mouse movement too small to change the rounded value counts as no edit.
bool SameEq(const SyncEvent& a, const SyncEvent& b) {
    const auto same = [](const EqBell& x, const EqBell& y) { return x.freq == y.freq && x.gain == y.gain && x.q == y.q; };
    return a.eqLowCut == b.eqLowCut && a.eqHighCut == b.eqHighCut && a.eqBypass == b.eqBypass &&
           same(a.eqBell1, b.eqBell1) && same(a.eqBell2, b.eqBell2);
}

uint32_t EqBandColour(int band) {
    const DerivedColors& d = GetDerivedColors();
    return band == kEqHandleBell1 ? d.eqMid1 : band == kEqHandleBell2 ? d.eqMid2 : d.eqShelf;
}

// Everything the frame works out about the plot's place.
struct EqPlotFrame {
    // The inner rectangle is the face used for clipping, grid lines and cut shading. The plotting
    // edges below lie one handle margin inside it, so a handle centred on an edge keeps its whole
    // circle.
    ImVec2 cardMax, innerMin, innerMax;
    float left = 0, right = 0, top = 0, bottom = 0, mid = 0, r = 0;
    EqPlotAxis axis;
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
};

void DrawEqPlotGrid(ImDrawList* dl, const EqPlotFrame& f) {
    const ThemePalette& p = GetThemePalette();
    const uint32_t grid = p.textDim;
    for (double hz : {100.0, 1000.0, 10000.0}) {
        // Rounding to a pixel and adding a half puts the one-pixel line on a pixel centre, which
        // keeps it sharp.
        const float x = std::round(EqPlotX(f.axis, hz)) + 0.5f;
        dl->AddLine(ImVec2(x, f.innerMin.y), ImVec2(x, f.innerMax.y), ColorWithAlpha(grid, 0x46));
    }
    for (double hz : {50.0, 200.0, 500.0, 2000.0, 5000.0}) {
        const float x = std::round(EqPlotX(f.axis, hz)) + 0.5f;
        dl->AddLine(ImVec2(x, f.innerMin.y), ImVec2(x, f.innerMax.y), ColorWithAlpha(grid, 0x23));
    }
    for (float db : {-12.0f, 0.0f, 12.0f}) {
        const float y = std::round(EqPlotY(f.mid, f.Height(), db)) + 0.5f;
        dl->AddLine(ImVec2(f.innerMin.x, y), ImVec2(f.innerMax.x, y), ColorWithAlpha(grid, db == 0.0f ? 0x6E : 0x23));
    }
    ImFont* font = GetFontSet().fontSmall;
    // Without the small font the grid lines stay and just the frequency labels are left out.
    if (!font) return;
    const float y = f.bottom - font->FontSize;
    const std::pair<double, const char*> labels[] = {{100.0, "100"}, {1000.0, "1k"}, {10000.0, "10k"}};
    for (const auto& [hz, text] : labels)
        dl->AddText(font, font->FontSize, ImVec2(EqPlotX(f.axis, hz) + 3.0f, y), ColorWithAlpha(p.textDim, 0xA0), text);
}

void DrawEqPlotSpectrum(ImDrawList* dl, const EqPlotFrame& f) {
    std::array<uint32_t, kEqSpectrumBands> colours{};
    // k - (-17) and k + 17 are the same number, so colour 0 belongs to ThirdOctaveCentre(0) and k
    // = 0, the 1 kHz band, lands at 17.
    for (int k = kEqPlotFirstBand; k <= kEqPlotLastBand; ++k)
        colours[static_cast<size_t>(k - kEqPlotFirstBand)] =
            WeightToColor(EqWeightPositionForFrequency(ThirdOctaveCentre(k + kEqPlotReferenceBand)));
    const EqSpectrumAnalyser& a = GetEqSpectrumAnalyser();
    EqFillPlot fill{dl, f.axis, f.bottom, f.Height(), f.bottom, colours.data()};
    DrawEqSpectrumFill(fill, a.levels.data(), 80);
    // Must keep the same -100 dB base, 88 dB span and 0.85 share as the height in
    // DrawEqSpectrumFill, or the outline leaves the top of the fill. A level of -56 dB gives 44 /
    // 88 = 0.5, so it stands at 0.425 of the plot height.
    const auto levelY = [&](float db) {
        const float v = std::isnan(db) ? 0.0f : std::clamp((db + 100.0f) / 88.0f, 0.0f, 1.0f);
        return f.bottom - v * f.Height() * 0.85f;
    };
    // Fades the outline in over the lowest 9 dB: nothing at -100 dB, half at -95.5, full from -91
    // up.
    const auto strength = [](float db) { return std::isnan(db) ? 0.0f : std::clamp((db + 100.0f) / 9.0f, 0.0f, 1.0f); };
    for (int i = 1; i < kEqSpectrumBands; ++i) {
        const float a0 = strength(a.levels[static_cast<size_t>(i - 1)]), a1 = strength(a.levels[static_cast<size_t>(i)]);
        // The quieter end decides, so a segment running down into silence vanishes instead of
        // ending in a bright stub.
        const float alpha = 190.0f * std::min(a0, a1);
        if (!(alpha > 0.0f)) continue;
        const ImVec2 p0(EqPlotX(f.axis, ThirdOctaveCentre(i - 1)), levelY(a.levels[static_cast<size_t>(i - 1)]));
        const ImVec2 p1(EqPlotX(f.axis, ThirdOctaveCentre(i)), levelY(a.levels[static_cast<size_t>(i)]));
        dl->AddLine(p0, p1, ColorWithAlpha(colours[static_cast<size_t>(i)], static_cast<int>(alpha)), 1.2f);
    }
}

void DrawEqPlotCurves(ProjectContext& ctx, ImDrawList* dl, const EqPlotFrame& f, const std::vector<int>& targets, int eventIndex,
                      double rate) {
    const ThemePalette& p = GetThemePalette();
    const ProjectModel& model = ctx.model;
    ImVec2 points[kEqCurvePoints];
    // The other events come first so that the inspected curve lies on top. The list may hold the
    // inspected event itself or an index that is no longer valid, and both are passed over;
    // eventIndex was checked by DrawEQPlot.
    for (int idx : targets) {
        if (idx == eventIndex || !IsValidEventIndex(model, idx)) continue;
        const SyncEvent& other = model.events[static_cast<size_t>(idx)];
        if (!EventEqActive(other)) continue;
        ComputeEqCurvePoints(other, rate, f.axis, f.mid, f.Height(), points);
        dl->AddPolyline(points, kEqCurvePoints, ColorWithAlpha(p.textSecondary, 0x46), 0, 1.0f);
    }
    const SyncEvent& e = model.events[static_cast<size_t>(eventIndex)];
    ComputeEqCurvePoints(e, rate, f.axis, f.mid, f.Height(), points);
    if (EventEqActive(e) && !e.eqBypass) {
        const uint32_t fill = ColorWithAlpha(p.accent, 0x1A);
        // Each pair of neighbouring points and its two feet on the 0 dB line form a strip, drawn
        // as two triangles, so boosts fill downwards to the line and cuts fill upwards.
        for (int i = 0; i + 1 < kEqCurvePoints; ++i) {
            const ImVec2 a = points[i], b = points[i + 1];
            dl->AddTriangleFilled(a, b, ImVec2(b.x, f.mid), fill);
            dl->AddTriangleFilled(a, ImVec2(b.x, f.mid), ImVec2(a.x, f.mid), fill);
        }
    }
    dl->AddPolyline(points, kEqCurvePoints, e.eqBypass ? ColorWithAlpha(p.textSecondary, 0x96) : p.accent, 0, 1.6f);
}

// Moves the dragged band to the mouse; true when the equaliser changed.
void DragEqBand(SyncEvent& e, int band, const EqPlotFrame& f, const ImVec2& mouse, EqPlotState& s) {
    if (band == kEqHandleBell1 || band == kEqHandleBell2) {
        EqBell& bell = EqBellOf(e, band);
        if (s.qMode) {
            // Works from the values at the start of the motion, not the last frame's, so rounding
            // cannot add up. Moving down raises q: 58 pixels give exp(0.696), about twice the
            // starting q, and 58 pixels up about half.
            const double q = s.qStartValue * std::exp((mouse.y - s.qStartY) * kEqPlotQDragRate);
            bell.q = EqPlotRound(std::clamp(static_cast<float>(q), kEqBellMinQ, kEqBellMaxQ), 0.01f);
            return;
        }
        // Taking off the grab offset keeps the handle from jumping to the pointer when it was
        // caught off centre.
        const float x = std::clamp(mouse.x - s.dragOffset.x, f.left, f.right);
        bell.freq = std::round(std::clamp(static_cast<float>(EqPlotFrequency(f.axis, x)), kEqBellMinHz, kEqBellMaxHz));
        bell.gain = EqGainForY(f.mid, f.Height(), mouse.y - s.dragOffset.y);
        return;
    }
    // A cut follows horizontal movement alone; its height comes from the response curve. The other
    // cut is passed along as the limit it may not cross.
    const double freq = EqPlotFrequency(f.axis, std::clamp(mouse.x - s.dragOffset.x, f.left, f.right));
    if (band == kEqHandleLowCut)
        e.eqLowCut = EqLowCutForDrag(freq, e.eqHighCut);
    else
        e.eqHighCut = EqHighCutForDrag(freq, e.eqLowCut);
}
}  // namespace

// A single state serves the process, so one plot at a time can be dragged, and
// ReleaseEqTapWhenHidden reads the same frame number that DrawEQPlot writes.
EqPlotState& GetEqPlotState() {
    static EqPlotState state;
    return state;
}

bool SortEQBells(SyncEvent& eq) {
    // Equal frequencies keep their order, and the negated test makes not-a-number do the same.
    if (!(eq.eqBell1.freq > eq.eqBell2.freq)) return false;
    std::swap(eq.eqBell1, eq.eqBell2);
    return true;
}

float EqLowCutForDrag(double freq, float highCut) {
    // Zero means the cut is off. The negated comparison sends not-a-number there too, before any
    // rounding.
    if (!(static_cast<float>(freq) > kEqPlotLowCutOff)) return 0.0f;
    float v = EqCutRound(std::min(freq, static_cast<double>(kEqLowCutMaxHz)));
    // Applied after rounding, so the result can equal the other cut exactly: a rounded 500 Hz with
    // the high cut at 300 gives 300. A high cut of 0 is off and sets no limit.
    if (highCut > 0.0f && highCut < v) v = highCut;
    return v;
}

float EqHighCutForDrag(double freq, float lowCut) {
    if (static_cast<float>(freq) >= kEqPlotHighCutOff) return 0.0f;
    float v = EqCutRound(std::max(freq, static_cast<double>(kEqHighCutMinHz)));
    // The low cut has the last word: a rounded 400 Hz with the low cut at 600 gives 600, and a low
    // cut of 0 does not limit.
    if (lowCut > 0.0f && lowCut > v) v = lowCut;
    return v;
}

int EqBellForPress(const SyncEvent& eq, double freq) {
    int best = -1;
    double bestDistance = 0.0;
    for (int band : {kEqHandleBell1, kEqHandleBell2}) {
        const EqBell& bell = EqBellOf(eq, band);
        // A gain of zero is what marks a bell as free to be placed.
        if (bell.gain != 0.0f) continue;
        // Distance is the ratio of the frequencies. A press at 400 Hz between free bells at 200
        // and 1000 gives 0.69 and 0.92, so the 200 Hz bell is taken although both ratios are far
        // from 1. The floor of 1 Hz avoids dividing by zero.
        const double d = std::fabs(std::log(freq / std::max(static_cast<double>(bell.freq), 1.0)));
        if (best < 0 || d < bestDistance) {
            best = band;
            bestDistance = d;
        }
    }
    return best;
}

float EqWeightPositionForFrequency(double freq) {
    static constexpr double kEdges[] = {20.0, 150.0, 750.0, 2000.0, 6000.0};
    static constexpr double kPositions[] = {0.1, 0.3, 0.5, 0.7, 0.9};
    constexpr int last = 4;
    int seg = last - 1;  // above 6 kHz the last segment carries on
    // Finds the first segment whose upper edge reaches the frequency, so 150 Hz belongs to the
    // first and gives 0.3. Below 20 Hz that segment is extended downwards.
    for (int i = 0; i < last; ++i)
        if (kEdges[i + 1] >= freq) {
            seg = i;
            break;
        }
    // Interpolates in log frequency: 335 Hz, the geometric middle of 150 and 750, gives about 0.4.
    // At 12 kHz the extended last segment gives 1.03, which the final clamp brings to 1.
    const double t = std::log(std::max(freq, 1.0) / kEdges[seg]) / std::log(kEdges[seg + 1] / kEdges[seg]);
    const double p = kPositions[seg] + t * (kPositions[seg + 1] - kPositions[seg]);
    return static_cast<float>(std::clamp(p, 0.0, 1.0));
}

void ReleaseEqTapWhenHidden(ProjectContext& ctx) {
    EqSpectrumAnalyser& analyser = GetEqSpectrumAnalyser();
    // At the start of frame 100 a plot drawn in frame 99 still counts as visible; one last drawn
    // in 98 does not. A negative event means the tap is already released.
    if (analyser.eventIndex < 0 || GetEqPlotState().eqPlotFrame >= ImGui::GetFrameCount() - 1) return;
    ctx.mixer.captureVoice.store(-1, std::memory_order_relaxed);
    // Forgetting the event makes the next StepEqSpectrum see a change and start from empty levels
    // instead of showing old ones.
    analyser.eventIndex = -1;
}

void DrawEQPlot(ProjectContext& ctx, ImDrawList* dl, const ImVec2& min, const ImVec2& max, const std::vector<int>& targets,
                int eventIndex) {
    ProjectModel& model = ctx.model;
    if (!dl || !IsValidEventIndex(model, eventIndex)) return;
    EqPlotState& s = GetEqPlotState();
    int& dragBand = GetEqDragHandles().panel;
    // Stored before the size checks below, so a panel too small to draw still counts as shown and
    // keeps the tap.
    s.eqPlotFrame = ImGui::GetFrameCount();
    UpdateEqSpectrum(ctx, eventIndex);
    // Waits until nothing is being dragged or typed into, since a swap here would not move the
    // band numbers that a drag holds; during a drag EditEqBand does that.
    if (dragBand < 0 && !ImGui::IsAnyItemActive()) SortEQBells(model.events[static_cast<size_t>(eventIndex)]);

    // One valid, unmuted event in the list is enough to enable the panel; an empty list leaves it
    // disabled.
    bool disabled = true;
    for (int idx : targets)
        if (IsValidEventIndex(model, idx) && !model.events[static_cast<size_t>(idx)].muted) disabled = false;

    const ImGuiStyle& style = ImGui::GetStyle();
    const ThemePalette& p = GetThemePalette();
    const float fh = ImGui::GetFrameHeight();
    EqPlotFrame f;
    f.r = std::max(kEqPlotHandleShare * ImGui::GetFontSize(), kEqPlotHandleMin);
    const float gridHeight = EqValueGridHeight();
    f.cardMax = ImVec2(max.x, max.y - gridHeight - style.ItemSpacing.x);
    // Leaves before BeginDisabled, so the Begin and End calls stay paired; the value grid is not
    // drawn either.
    if (f.cardMax.y - min.y < 2.0f * fh) return;
    DrawRaisedFace(dl, min, f.cardMax, 3.0f, p.cardBg, false, &f.innerMin, &f.innerMax);
    const float margin = f.r + 3.0f;
    f.left = f.innerMin.x + margin;
    f.right = f.innerMax.x - margin;
    f.top = f.innerMin.y + margin;
    f.bottom = f.innerMax.y - margin;
    if (f.Width() < kEqPlotMinWidth || f.Height() < kEqPlotMinHeight) return;
    f.mid = (f.top + f.bottom) * 0.5f;
    s.plotMin = ImVec2(f.left, f.top);
    s.plotMax = ImVec2(f.right, f.bottom);
    // 20 Hz to 20 kHz is a factor of 1000, hence the natural log of 1000 as the axis range.
    f.axis = EqPlotAxis{f.left, f.Width(), static_cast<float>(std::log(1000.0))};
    const double rate = EqDisplayRate(ctx);

    // This reference is read again after EditEqBand has run, so an edit must not resize or replace
    // the event list.
    SyncEvent& e = model.events[static_cast<size_t>(eventIndex)];
    const ImGuiIO& io = ImGui::GetIO();
    // Runs once before input for hit-testing and again before drawing. It rebuilds the filters
    // from the event on both runs, because the cut handles ride on the response curve.
    const auto handles = [&](std::array<ImVec2, kEqHandleCount>& at, std::array<bool, kEqHandleCount>& on) {
        const FilterBiquadSet filters = BuildEqFilterSet(e, rate);
        const EqHandlePlot plot{&e, f.axis, f.mid, f.Height(), &filters, rate, ImVec2(f.left, f.mid),
                                ImVec2(f.right, f.mid)};
        for (int h = 0; h < kEqHandleCount; ++h) {
            bool enabled = false;
            at[static_cast<size_t>(h)] = EqHandlePosition(plot, h, &enabled);
            on[static_cast<size_t>(h)] = enabled;
        }
    };

    // Input.
    ImGui::BeginDisabled(disabled);
    ImGui::SetCursorScreenPos(min);
    // The toolkit does not accept a zero-sized button, hence the least width of 1; the height
    // check above covers the other side.
    ImGui::InvisibleButton("##eqplot", ImVec2(std::max(max.x - min.x, 1.0f), f.cardMax.y - min.y));
    // Inside BeginDisabled the item does not report hover, so a disabled panel gets no wheel edits
    // and lights no handle from the mouse.
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    // Claims the wheel for the plot, so that turning it changes q without scrolling the window
    // around it.
    if (hovered || held) ImGui::SetItemUsingMouseWheel();
    std::array<ImVec2, kEqHandleCount> at{};
    std::array<bool, kEqHandleCount> on{};
    handles(at, on);
    int hoverBand = -1;
    if (hovered || held) {
        EqHitInput hit;
        hit.mouse = io.MousePos;
        hit.positions = at;
        hit.enabled = on;
        hit.top = f.innerMin.y;
        hit.bottom = f.innerMax.y;
        // A cut that is off has its line parked at the plot's edge, where it can be pulled in
        // from.
        hit.lowLineX = on[kEqHandleLowCut] ? EqPlotX(f.axis, e.eqLowCut) : f.left;
        hit.highLineX = on[kEqHandleHighCut] ? EqPlotX(f.axis, e.eqHighCut) : f.right;
        hit.left = f.left;
        hit.right = f.right;
        hit.zone = std::max(f.r + 1.0f, 5.0f);
        hoverBand = HitTestEqHandle(hit, f.r + 5.0f);
    }
    // Ends the drag once the button is up. A stale band would otherwise be taken for a running
    // drag at the next press.
    if (!held && dragBand >= 0) {
        dragBand = -1;
        s.qMode = false;
    }
    // A refused press leaves dragBand negative, so the rest of that hold does nothing either.
    if (ImGui::IsItemActivated() && !RefuseEditWhileBusy()) {
        const ImVec2 m = io.MousePos;
        if (hoverBand < 0) {
            const double fm = EqPlotFrequency(f.axis, m.x);
            // With Alt held, or with both bells in use, a press on empty plot changes nothing.
            const int bell = io.KeyAlt ? -1 : EqBellForPress(e, fm);
            if (bell >= 0) {
                EqBandSetting placed = EqBandOf(e, bell);
                placed.bell.freq = std::round(std::clamp(static_cast<float>(fm), kEqBellMinHz, kEqBellMaxHz));
                placed.bell.gain = EqGainForY(f.mid, f.Height(), m.y);
                placed.bell.q = EqPlotClampQ(placed.bell.q);
                // Must be set before the edit: if the placed bell crosses the other, EditEqBand
                // swaps them and renumbers this drag with them.
                dragBand = bell;
                s.dragOffset = ImVec2(0.0f, 0.0f);
                s.qMode = false;
                s.altHeld = false;
                // The placing edit below takes the undo step itself, so dragging on from the same
                // press continues that step.
                s.stepPending = false;
                EditEqBand(ctx, eventIndex, placed, targets, UndoStep::Take);
            }
        } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            // Both fields are cleared whatever the band is: a cut of 0 is off and a bell with gain
            // 0 is free. The bell's frequency and q stay, and no drag starts.
            EqBandSetting reset = EqBandOf(e, hoverBand);
            reset.cut = 0.0f;
            reset.bell.gain = 0.0f;
            EditEqBand(ctx, eventIndex, reset, targets, UndoStep::Take);
        } else {
            // The undo step waits for the first real change, so a plain click on a handle leaves
            // none behind.
            s.stepPending = true;
            dragBand = hoverBand;
            const ImVec2 h = at[static_cast<size_t>(hoverBand)];
            const bool cut = hoverBand == kEqHandleLowCut || hoverBand == kEqHandleHighCut;
            // A cut can also be grabbed by its line, far above or below the handle. Then the
            // offset is measured from the line, which is what follows the mouse.
            if (cut && std::fabs(m.y - h.y) > f.r + 5.0f) {
                const float lineX = hoverBand == kEqHandleLowCut ? (on[0] ? EqPlotX(f.axis, e.eqLowCut) : f.left)
                                                                 : (on[3] ? EqPlotX(f.axis, e.eqHighCut) : f.right);
                s.dragOffset = ImVec2(m.x - lineX, 0.0f);
            } else {
                s.dragOffset = ImVec2(m.x - h.x, m.y - h.y);
            }
            s.qMode = !cut && io.KeyAlt;
            s.altHeld = io.KeyAlt;
            s.qStartY = m.y;
            s.qStartValue = cut ? 1.0f : EqBellOf(e, hoverBand).q;
        }
    } else if (held && dragBand >= 0) {
        const bool bell = dragBand == kEqHandleBell1 || dragBand == kEqHandleBell2;
        // Alt may change in mid-drag. The anchor is taken afresh both ways, so q starts from its
        // present value and the bell does not jump to where the pointer has wandered meanwhile.
        if (bell && io.KeyAlt != s.altHeld) {
            if (io.KeyAlt) {
                s.qMode = true;
                s.qStartY = io.MousePos.y;
                s.qStartValue = EqBellOf(e, dragBand).q;
            } else {
                s.qMode = false;
                const ImVec2 h = at[static_cast<size_t>(dragBand)];
                s.dragOffset = ImVec2(io.MousePos.x - h.x, io.MousePos.y - h.y);
            }
        }
        s.altHeld = io.KeyAlt;
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // The drag is tried on a copy, so the event itself changes through EditEqBand alone,
            // and just when the rounded result differs.
            SyncEvent moved = e;
            DragEqBand(moved, dragBand, f, io.MousePos, s);
            if (!SameEq(moved, e)) {
                // The first change of a drag opens the undo step and later ones join it.
                EditEqBand(ctx, eventIndex, EqBandOf(moved, dragBand), targets,
                           s.stepPending ? UndoStep::Take : UndoStep::Continue);
                s.stepPending = false;
            }
        }
    }
    if (hovered && io.MouseWheel != 0.0f && (hoverBand == kEqHandleBell1 || hoverBand == kEqHandleBell2)) {
        const double now = InterfaceClockNow();
        // Measured from the previous wheel step, not the first, so a long steady turn stays
        // together; a pause over 0.6 s starts a new undo step.
        const bool joined = s.lastWheelTime >= 0.0 && now - s.lastWheelTime <= kEqPlotWheelJoin;
        s.lastWheelTime = now;
        EqBandSetting turned = EqBandOf(e, hoverBand);
        // Each notch multiplies: q 1 becomes 1.12, then 1.25 after rounding. Turning back divides
        // by the same factor.
        const double q = turned.bell.q * std::pow(kEqPlotWheelStep, static_cast<double>(io.MouseWheel));
        turned.bell.q = EqPlotRound(std::clamp(static_cast<float>(q), kEqBellMinQ, kEqBellMaxQ), 0.01f);
        EditEqBand(ctx, eventIndex, turned, targets, joined ? UndoStep::Continue : UndoStep::Take);
    }
    if (!disabled) {
        // The dragged band outranks the hovered one, as the pointer may leave its handle or cross
        // another during a drag.
        const int band = dragBand >= 0 ? dragBand : hoverBand;
        if (band == kEqHandleBell1 || band == kEqHandleBell2)
            ImGui::SetMouseCursor((dragBand >= 0 ? s.qMode : io.KeyAlt) ? ImGuiMouseCursor_ResizeNS
                                                                        : ImGuiMouseCursor_Hand);
        else if (band >= 0)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }
    ImGui::EndDisabled();
    s.eqPlotBand = dragBand >= 0 ? dragBand : hoverBand;

    // Drawing, with this frame's edits in place.
    handles(at, on);
    dl->PushClipRect(f.innerMin, f.innerMax, true);
    DrawEqPlotGrid(dl, f);
    // The analyser may still hold another event's levels, for example when the step was refused
    // for a low sample rate, so it is drawn only for its own event.
    if (GetEqSpectrumAnalyser().eventIndex == eventIndex) DrawEqPlotSpectrum(dl, f);
    DrawEqPlotCurves(ctx, dl, f, targets, eventIndex, rate);

    const int gridBand = GetEqGridState().eqGridBand;
    // A band lights up from either side: the plot's handle or its cell in the value grid.
    const auto lit = [&](int band) { return band == s.eqPlotBand || band == gridBand; };
    const uint32_t cutColour = e.eqBypass ? p.textSecondary : GetDerivedColors().eqShelf;
    for (int band : {kEqHandleLowCut, kEqHandleHighCut}) {
        const bool cutOn = on[static_cast<size_t>(band)];
        // A cut that is off shows its parked line just while it is lit.
        if (!cutOn && !lit(band)) continue;
        const float x = std::round(band == kEqHandleLowCut ? (cutOn ? EqPlotX(f.axis, e.eqLowCut) : f.left)
                                                           : (cutOn ? EqPlotX(f.axis, e.eqHighCut) : f.right)) +
                        0.5f;
        if (cutOn) {
            // Shades the side the cut removes: from the face's left edge to the low cut, or from
            // the high cut to the right edge.
            const ImVec2 a = band == kEqHandleLowCut ? ImVec2(f.innerMin.x, f.innerMin.y) : ImVec2(x, f.innerMin.y);
            const ImVec2 b = band == kEqHandleLowCut ? ImVec2(x, f.innerMax.y) : ImVec2(f.innerMax.x, f.innerMax.y);
            dl->AddRectFilled(a, b, ColorWithAlpha(cutColour, 0x0E));
        }
        dl->AddLine(ImVec2(x, f.innerMin.y), ImVec2(x, f.innerMax.y), ColorWithAlpha(cutColour, lit(band) ? 0xAA : 0x46),
                    lit(band) ? 1.5f : 1.0f);
    }
    for (int band : {kEqHandleLowCut, kEqHandleBell1, kEqHandleBell2, kEqHandleHighCut}) {
        const bool cut = band == kEqHandleLowCut || band == kEqHandleHighCut;
        // The enabled flags are true for bells at any gain, so a bell's gain decides here whether
        // its handle is filled or hollow.
        const bool bandOn = cut ? on[static_cast<size_t>(band)] : EqBellOf(e, band).gain != 0.0f;
        uint32_t c = e.eqBypass ? p.textSecondary : EqBandColour(band);
        if (cut && !bandOn) c = ColorWithAlpha(c, lit(band) ? 0xC8 : 0x6E);
        const ImVec2 centre = at[static_cast<size_t>(band)];
        if (lit(band)) dl->AddCircleFilled(centre, f.r + 4.0f, ColorWithAlpha(c, 0x46), kEqPlotCircleSegments);
        dl->AddCircleFilled(centre, f.r, bandOn ? c : p.panelBg, kEqPlotCircleSegments);
        dl->AddCircle(centre, f.r - 0.5f, c, kEqPlotCircleSegments, lit(band) ? 1.8f : 1.2f);
    }
    // Drawn after the handles and inside the clip, so the veil dims the whole plot but not the
    // frame around it.
    if (disabled) dl->AddRectFilled(f.innerMin, f.innerMax, ColorWithAlpha(p.windowBg, kEqPlotDimAlpha));
    dl->PopClipRect();
    DrawInsetWell(dl, min, f.cardMax, false);
    DrawEQValueGrid(ctx, ImVec2(min.x, max.y - gridHeight), max.x - min.x, targets, eventIndex, disabled);
}
