/*
 * Draws the equaliser's numbers as two rows of draggable cells, plus a small square button showing
 * a miniature response curve. Each frame a cell's value, range and text format are derived afresh
 * from the event, then offered as a drag field or, for frequencies on request, a text field. A
 * changed value is rounded on a copy of the event, and the resulting band goes through EditEqBand
 * to the event and the listed targets. One static state carries the typed text, the pending undo
 * steps and the lit group from frame to frame, so the grid must be drawn every frame while a text
 * entry is open.
 */
#include "ui/events/EqValueGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/EventSettings.h"
#include "core/FrameRequests.h"
#include "core/CLocale.h"
#include "engine/AudioMixerState.h"
#include "engine/Equaliser.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EqPlot.h"
#include "ui/events/EqPlotServices.h"
#include "ui/events/InspectorLabels.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
// Twice kEqGridInset, which centres a cell of one frame height in its row; change the two
// together.
constexpr float kEqGridRowExtra = 6.0f;
constexpr float kEqGridInset = 3.0f;
constexpr float kEqGridShownZero = 0.05f;  // dB: smaller gains show as an unsigned 0.0
constexpr float kEqGridGainSpeed = 0.1f;
constexpr float kEqGridQSpeed = 0.0171f;
constexpr float kEqGridFreqSpeedShare = 0.002f;
constexpr int kEqButtonPoints = 24;
constexpr float kEqButtonDbRange = 20.0f;

// The band is a handle number and the value one of frequency, gain or Q. Column 0 is the cuts'
// group; columns 1 to 3 share the bell group of that row.
struct EqGridCell {
    const char* id;
    int band;
    int value;
    int column;
    int row;
};
// The ids must differ from each other: every drag field is named "##v", and only the pushed id
// tells them apart.
constexpr EqGridCell kEqGridCells[] = {
    {"##eqlcf", kEqHandleLowCut, EqGridFrequency, 0, 0}, {"##eqb1f", kEqHandleBell1, EqGridFrequency, 1, 0},
    {"##eqb1g", kEqHandleBell1, EqGridGain, 2, 0},       {"##eqb1q", kEqHandleBell1, EqGridQ, 3, 0},
    {"##eqhcf", kEqHandleHighCut, EqGridFrequency, 0, 1}, {"##eqb2f", kEqHandleBell2, EqGridFrequency, 1, 1},
    {"##eqb2g", kEqHandleBell2, EqGridGain, 2, 1},       {"##eqb2q", kEqHandleBell2, EqGridQ, 3, 1},
};

// A cut is switched off by storing 0 as its frequency; a bell has no off state here.
bool EqGridBandOn(const SyncEvent& e, int band) {
    if (band == kEqHandleLowCut) return e.eqLowCut > 0.0f;
    if (band == kEqHandleHighCut) return e.eqHighCut > 0.0f;
    return true;
}

// The cell's shown value, its range and its wide and narrow formats.
struct EqGridShown {
    // Both formats go to printf-style calls with a single float, so they may use at most one float
    // conversion, and a label used as a format must hold no stray percent sign.
    float value = 0, lowest = 0, highest = 0, speed = 0;
    bool logarithmic = false;
    const char* wide = "";
    const char* narrow = "";
};

// Reads only the band and value of the cell, never its id or place, which lets EqGridCellFormat
// pass a made-up cell.
EqGridShown EqGridShow(const SyncEvent& e, const EqGridCell& c) {
    EqGridShown s;
    if (c.value == EqGridFrequency) {
        EqGridFrequencyRange(e, c.band, &s.lowest, &s.highest);
        s.speed = kEqGridFreqSpeedShare * (s.highest - s.lowest);
        s.logarithmic = true;
        const float f = c.band == kEqHandleLowCut    ? e.eqLowCut
                        : c.band == kEqHandleHighCut ? e.eqHighCut
                                                     : EqBellOf(e, c.band).freq;
        if (EqGridBandOn(e, c.band)) {
            // The stored frequency can lie outside a range that its neighbour has narrowed, so the
            // shown one is held inside it.
            s.value = std::clamp(f, s.lowest, s.highest);
            s.wide = "%.0f Hz";
            s.narrow = "%.0f";
        } else {
            // A cut that is off shows the end of its range where it filters least.
            // CommitEqGridValue turns that same end back into off, so dragging away from it
            // switches the cut on.
            s.value = c.band == kEqHandleLowCut ? kEqLowCutMinHz : kEqHighCutMaxHz;
            s.wide = kInspectorLabels[kInspectorLabelBands + c.band];
            s.narrow = "Off";
        }
    } else if (c.value == EqGridGain) {
        const float g = EqBellOf(e, c.band).gain;
        s.lowest = -kEqBellMaxGainDb;
        s.highest = kEqBellMaxGainDb;
        s.speed = kEqGridGainSpeed;
        // Without this, a gain of 0.04 would print as "+0.0" and -0.04 as "-0.0"; both now show as
        // 0.0, while 0.3 prints as "+0.3".
        const bool zero = std::fabs(g) < kEqGridShownZero;
        s.value = zero ? 0.0f : g;
        s.wide = zero ? "%.1f dB" : "%+.1f dB";
        s.narrow = zero ? "%.1f" : "%+.1f";
    } else {
        s.value = EqBellOf(e, c.band).q;
        s.lowest = kEqBellMinQ;
        s.highest = kEqBellMaxQ;
        s.speed = kEqGridQSpeed;
        s.logarithmic = true;
        s.wide = "Q %.2f";
        s.narrow = "%.2f";
    }
    return s;
}

// Row 0 left of the bells is the low cut, row 1 the high cut; right of it
// row 0 is bell 1 and row 1 bell 2.
int EqGridGroupBand(int column, int row) {
    if (column == 0) return row == 0 ? kEqHandleLowCut : kEqHandleHighCut;
    return row == 0 ? kEqHandleBell1 : kEqHandleBell2;
}
}  // namespace

EqGridState& GetEqGridState() {
    static EqGridState state;
    return state;
}

// Must match the row layout in DrawEQValueGrid: with a frame height of 20 and a spacing of 4, row
// 1 starts at 34 and ends at 60, the height returned here.
float EqValueGridHeight() {
    return 2.0f * (ImGui::GetFrameHeight() + kEqGridRowExtra) + 2.0f * ImGui::GetStyle().ItemSpacing.y;
}

// Neighbours limit each other: a cut stops at the other cut if that one is on, and each bell stops
// at the other's frequency. The outer min and max keep the lowest from passing the highest, as
// std::clamp in the callers needs. Both pointers are written unconditionally.
void EqGridFrequencyRange(const SyncEvent& e, int band, float* lowest, float* highest) {
    float lo = kEqBellMinHz, hi = kEqBellMaxHz;
    switch (band) {
        case kEqHandleLowCut:
            lo = kEqLowCutMinHz;
            hi = e.eqHighCut > 0.0f ? std::max(kEqLowCutMinHz, std::min(e.eqHighCut, kEqLowCutMaxHz)) : kEqLowCutMaxHz;
            break;
        case kEqHandleHighCut:
            lo = e.eqLowCut > 0.0f ? std::min(std::max(e.eqLowCut, kEqHighCutMinHz), kEqHighCutMaxHz) : kEqHighCutMinHz;
            hi = kEqHighCutMaxHz;
            break;
        case kEqHandleBell1: hi = std::max(kEqBellMinHz, e.eqBell2.freq); break;
        default: lo = std::min(e.eqBell1.freq, kEqBellMaxHz); break;
    }
    *lowest = lo;
    *highest = hi;
}

// Accepts a decimal comma and a k suffix: "1,5k" gives 1500, "2 kHz" gives 2000 and "200 Hz" gives
// 200, each then clamped to the range. On failure hz is left untouched.
bool ParseEqTypedFrequency(const char* text, float lowest, float highest, float* hz) {
    char buffer[kEqTypedBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s", text ? text : "");
    for (char& ch : buffer)
        if (ch == ',') ch = '.';
    double v = 0.0;
    const size_t used = CLocale::ParseDouble(buffer, buffer + std::strlen(buffer), &v);
    // Rejects text that does not start with a number, as well as infinities and not-a-number.
    if (used == 0 || !std::isfinite(v)) return false;
    const char* end = buffer + used;
    while (*end == ' ') ++end;
    if (*end == 'k' || *end == 'K') v *= 1000.0;
    // Checked again because the factor of 1000 can overflow: 1e306k is finite before it and
    // infinite after.
    if (!std::isfinite(v)) return false;
    *hz = std::clamp(static_cast<float>(v), lowest, highest);
    return true;
}

// Rounds to the precision the cells show but does not clamp; the caller must pass a value already
// within the cell's range. A value that is not finite changes nothing.
void CommitEqGridValue(SyncEvent& e, int band, int value, float v) {
    if (!std::isfinite(v)) return;
    EqBell& bell = EqBellOf(e, band);
    if (value == EqGridGain) {
        // Steps of 0.1 dB: 3.27 becomes 3.3, and -0.04 rounds to -0.
        bell.gain = std::round(v * 10.0f) / 10.0f + 0.0f;  // + 0 turns -0 into 0
    } else if (value == EqGridQ) {
        bell.q = std::round(v * 100.0f) / 100.0f;
    } else if (band == kEqHandleLowCut) {
        const float f = std::round(v);
        // Rounding comes before the comparison, so a value that only rounds to the limit also
        // switches the cut off.
        e.eqLowCut = f <= kEqLowCutMinHz ? 0.0f : f;
    } else if (band == kEqHandleHighCut) {
        const float f = std::round(v);
        e.eqHighCut = f >= kEqHighCutMaxHz ? 0.0f : f;
    } else {
        bell.freq = std::round(v);
    }
}

// The returned text is not owned by the caller, and shown may be null.
const char* EqGridCellFormat(const SyncEvent& eq, int band, int value, bool narrow, float* shown) {
    const EqGridShown s = EqGridShow(eq, EqGridCell{"", band, value, 0, 0});
    if (shown) *shown = s.value;
    return narrow ? s.narrow : s.wide;
}

void DrawEQValueGrid(ProjectContext& ctx, const ImVec2& pos, float width, const std::vector<int>& targets, int eventIndex, bool disabled) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIndex)) return;
    // This reference is used again after EditEqBand, so later cells show an edit in the same
    // frame; the edit must not move the events in memory.
    SyncEvent& e = model.events[static_cast<size_t>(eventIndex)];
    EqGridState& grid = GetEqGridState();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ThemePalette& p = GetThemePalette();
    const DerivedColors& d = GetDerivedColors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float fh = ImGui::GetFrameHeight();
    const float rowHeight = fh + kEqGridRowExtra;
    const float rowY[2] = {std::round(pos.y), std::round(pos.y + rowHeight + 2.0f * style.ItemSpacing.y)};
    // Four equal columns with three gaps; the last three then share one box with insets between
    // them. With a width of 418 and a spacing of 6, w0 is 100, the box is 312 wide and each cell
    // in it is 100.
    const float w0 = (width - 3.0f * style.ItemSpacing.x) / 4.0f;
    const float restX = pos.x + w0 + style.ItemSpacing.x;
    const float rest = width - w0 - style.ItemSpacing.x;
    const float cellWidth = (rest - 4.0f * kEqGridInset) / 3.0f;

    // The group under the mouse, found while the inspector is hovered.
    const bool windowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                      ImGuiHoveredFlags_ChildWindows);
    // The search stops at the first hit, because the touch padding widens the rectangles and
    // neighbours may overlap.
    int mouseBand = -1;
    for (int row = 0; row < 2 && mouseBand < 0; ++row) {
        if (MouseInRectIf(windowHovered, ImVec2(pos.x, rowY[row]), ImVec2(pos.x + w0, rowY[row] + rowHeight)))
            mouseBand = EqGridGroupBand(0, row);
        else if (MouseInRectIf(windowHovered, ImVec2(restX, rowY[row]), ImVec2(restX + rest, rowY[row] + rowHeight)))
            mouseBand = EqGridGroupBand(1, row);
    }
    const int plotBand = GetEqPlotState().eqPlotBand;
    // The groups are painted beneath the cells, before this frame's active cell is known, so last
    // frame's band stands in and keeps a dragged group lit.
    const int previous = grid.eqGridBand;
    const auto lit = [&](int band) { return band == plotBand || band == previous || band == mouseBand; };

    // Groups.
    dl->AddRectFilled(ImVec2(pos.x, rowY[0]), ImVec2(pos.x + w0, rowY[1] + rowHeight), ColorWithAlpha(d.eqShelf, 0x1E),
                      4.0f);
    // The two cuts share one frame over both rows, so a lit cut gets its own outline one pixel
    // inside it.
    dl->AddRect(ImVec2(pos.x, rowY[0]), ImVec2(pos.x + w0, rowY[1] + rowHeight), ColorWithAlpha(d.eqShelf, 0x78), 4.0f);
    for (int row = 0; row < 2; ++row) {
        const int band = EqGridGroupBand(1, row);
        const uint32_t c = band == kEqHandleBell1 ? d.eqMid1 : d.eqMid2;
        const ImVec2 a(restX, rowY[row]), b(restX + rest, rowY[row] + rowHeight);
        dl->AddRectFilled(a, b, ColorWithAlpha(c, lit(band) ? 0x30 : 0x1E), 4.0f);
        dl->AddRect(a, b, ColorWithAlpha(c, lit(band) ? 0xDC : 0x78), 4.0f);
        const int cut = EqGridGroupBand(0, row);
        if (lit(cut)) {
            const ImVec2 ca(pos.x + 1.0f, rowY[row] + 1.0f), cb(pos.x + w0 - 1.0f, rowY[row] + rowHeight - 1.0f);
            dl->AddRectFilled(ca, cb, ColorWithAlpha(d.eqShelf, 0x12), 3.0f);
            dl->AddRect(ca, cb, ColorWithAlpha(d.eqShelf, 0xDC), 3.0f);
        }
    }

    // Cells.
    ImGui::BeginDisabled(disabled);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.frameBg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p.frameBgHovered);
    int activeBand = -1;
    for (const EqGridCell& c : kEqGridCells) {
        const float x = c.column == 0 ? pos.x + kEqGridInset
                                      : restX + kEqGridInset + static_cast<float>(c.column - 1) * (cellWidth + kEqGridInset);
        const float w = c.column == 0 ? w0 - 2.0f * kEqGridInset : cellWidth;
        const EqGridShown shown = EqGridShow(e, c);
        char text[kEqTypedBufferSize];
        std::snprintf(text, sizeof text, shown.wide, shown.value);
        // Measured with the wide format: a text 60 wide with a padding of 4 needs 70, so a cell of
        // 66 falls back to the narrow one.
        const bool narrow = w < ImGui::CalcTextSize(text).x + 2.0f * style.FramePadding.x + 2.0f;
        ImGui::PushID(c.id);
        ImGui::SetCursorScreenPos(ImVec2(x, rowY[c.row] + kEqGridInset));
        ImGui::PushStyleColor(ImGuiCol_Text, EqGridBandOn(e, c.band) ? p.text : p.textDim);
        ImGui::SetNextItemWidth(std::max(w, 1.0f));
        // The id DragFloat gets below under the same pushed id. It is computed in either mode, so
        // the cell still recognises itself as typedOwner while the text field replaces the drag.
        const ImGuiID cellId = ImGui::GetID("##v");
        float v = shown.value;
        bool changed = false;
        UndoStep step = UndoStep::Continue;
        if (c.value == EqGridFrequency && grid.typedOwner == cellId) {
            if (!grid.typedStarted) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##t", grid.typed, sizeof grid.typed, ImGuiInputTextFlags_AutoSelectAll);
            const bool editing = ImGui::IsItemActive();
            if (editing) activeBand = c.band;
            // The field is not yet active on its first frame, so typedStarted keeps that from
            // counting as the end of typing. Afterwards, losing activity by any means commits the
            // text; an empty or unreadable one leaves the event as it was.
            if (grid.typedStarted && !editing) {
                changed = ParseEqTypedFrequency(grid.typed, shown.lowest, shown.highest, &v);
                grid.typedOwner = 0;
                step = grid.typedStepPending ? UndoStep::Take : UndoStep::Continue;
                grid.typedStepPending = false;
            }
            grid.typedStarted = true;
        } else {
            ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp;
            if (shown.logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
            // Turns off ImGui's own text entry for frequencies, so that ours, which knows the
            // comma and the k suffix, takes the double click and Ctrl+click.
            if (c.value == EqGridFrequency) flags |= ImGuiSliderFlags_NoInput;
            changed = ImGui::DragFloat("##v", &v, shown.speed, shown.lowest, shown.highest,
                                       narrow ? shown.narrow : shown.wide, flags);
            const ImGuiIO& io = ImGui::GetIO();
            const bool askText = c.value == EqGridFrequency && ImGui::IsItemHovered() &&
                                 (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ||
                                  (io.KeyCtrl && ImGui::IsMouseClicked(ImGuiMouseButton_Left)));
            if (askText) {
                grid.typedStepPending = true;
                if (EqGridBandOn(e, c.band))
                    std::snprintf(grid.typed, sizeof grid.typed, "%.0f", shown.value);
                else
                    grid.typed[0] = '\0';
                grid.typedOwner = cellId;
                grid.typedStarted = false;
                // The click that asked for text also started a drag; releasing it lets the text
                // field take the focus next frame, and any change from that drag is dropped.
                ImGui::ClearActiveID();
                changed = false;
            } else {
                // One undo step per drag: activation arms the flag, the first real change takes
                // the step and later ones continue it. A click without movement takes none.
                if (ImGui::IsItemActivated()) grid.dragStepPending = true;
                if (ImGui::IsItemActive()) activeBand = c.band;
                if (changed) {
                    step = grid.dragStepPending ? UndoStep::Take : UndoStep::Continue;
                    grid.dragStepPending = false;
                }
            }
        }
        ImGui::PopStyleColor();
        ImGui::PopID();
        if (changed && std::isfinite(v)) {
            // Working on a copy leaves the event at its old values until EditEqBand is called with
            // the undo step.
            SyncEvent committed = e;
            CommitEqGridValue(committed, c.band, c.value, v);
            EditEqBand(ctx, eventIndex, EqBandOf(committed, c.band), targets, step);
            RequestRedraw();
        }
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    // A cell in use wins over the hovered group, so the highlight stays with a drag that leaves
    // its cell; -1 when there is neither.
    grid.eqGridBand = activeBand >= 0 ? activeBand : mouseBand;
}

// Only reports the click; changing the view is left to the caller. Without a draw list the button
// still works but has no curve.
bool DrawEQButton(ProjectContext& ctx, ImDrawList* dl, const ImVec2& pos, const SyncEvent* eq) {
    const ThemePalette& p = GetThemePalette();
    const bool open = GetUIState().eqView;
    const float s = ImGui::GetFrameHeight();
    bool clicked = false;
    {
        RaisedButtonStyleScope raised;
        int pushed = 0;
        if (open) {
            ImGui::PushStyleColor(ImGuiCol_Button, ColorWithAlpha(p.accent, 0x82));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(p.accent, 0xAF));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(p.accent, 0xAF));
            pushed = 3;
        }
        ImGui::SetCursorScreenPos(pos);
        clicked = ImGui::Button("##eqmode", ImVec2(s, s));
        // Pops the number actually pushed, 0 when the view is closed.
        ImGui::PopStyleColor(pushed);
    }
    if (!dl) return clicked;
    // Refers to the last submitted item, so no other widget may come between the button and this
    // line.
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    const float left = mn.x + 4.0f, right = mx.x - 4.0f;
    const float mid = (mn.y + mx.y) * 0.5f, half = (mx.y - mn.y) * 0.5f - 5.0f;
    const float styleAlpha = ImGui::GetStyle().Alpha;
    const bool active = eq && EventEqActive(*eq);
    // Colours given straight to a draw list do not get ImGui's style alpha, so it is multiplied in
    // here. A bypassed equaliser keeps its curve but in the dim colour.
    const uint32_t colour =
        active && !eq->eqBypass
            ? ColorWithAlpha(p.text, static_cast<int>(255.0f * styleAlpha))
            : ColorWithAlpha(p.textSecondary, static_cast<int>((open ? 130.0f : 90.0f) * styleAlpha));
    // Also catches a null event, which the code below relies on when it dereferences eq.
    if (!active) {
        dl->AddLine(ImVec2(left, mid), ImVec2(right, mid), colour, 1.0f);
        return clicked;
    }
    const double rate = EqDisplayRate(ctx);
    const FilterBiquadSet filters = BuildEqFilterSet(*eq, rate);
    ImVec2 points[kEqButtonPoints];
    for (int k = 0; k < kEqButtonPoints; ++k) {
        // Evenly spaced on a logarithmic axis: t = 0 is 20 Hz, t = 1 is 20 kHz, and halfway would
        // be about 632 Hz.
        const double t = static_cast<double>(k) / (kEqButtonPoints - 1);
        const float db = EQResponseDb(filters, 20.0 * std::pow(1000.0, t), rate);
        // Tested before clamping because std::clamp passes not-a-number through, which would break
        // the line.
        const float clamped = std::isnan(db) ? -kEqButtonDbRange : std::clamp(db, -kEqButtonDbRange, kEqButtonDbRange);
        // Screen y grows downwards, hence the minus: with half at 5, +10 dB lies 2.5 pixels above
        // the middle.
        points[k] = ImVec2(left + (right - left) * static_cast<float>(t), mid - clamped / kEqButtonDbRange * half);
    }
    dl->AddPolyline(points, kEqButtonPoints, colour, 0, 1.2f);
    return clicked;
}
