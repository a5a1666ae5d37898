/*
 * Draws and edits a Scatter event: a weight column, a plot of moving dots with voice and attack
 * switches, and a row of four drag fields. The plot steps the live view through LayoutScatterHits,
 * then paints in layers from background to switches. Changes go through the scatter edit
 * functions, and ApplyScatterEdit passes their results to the UI. Dragging changes values at once,
 * while the rebuild waits for the release: the weight column files a build request in the UI
 * state, and the fields call RebuildEventScatter.
 */
#include "ui/events/ScatterVoiceEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/EventCurves.h"
#include "core/ModelHooks.h"
#include "core/ScatterRenderQueue.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/ScatterEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ItemUndoStep.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/InspectorLabels.h"
#include "ui/events/MixerHelpers.h"
#include "ui/events/ScatterLiveView.h"
#include "ui/timeline/CoverageCache.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kScatterPlotUnitsX = 10.0f;
constexpr float kScatterPlotUnitsY = 4.0f;
constexpr float kScatterBaselineInset = 6.0f;
constexpr float kScatterTopInset = 4.0f;
constexpr float kScatterDotScale = 0.5f;  // the view's dot sizes are panner pixels
constexpr float kScatterLeastDuration = 0.05f;
constexpr int kScatterCurveCoverage = 40;

// Limits and drag speed are in stored units, and the scale turns them into what the field shows.
// Bounce is stored up to 0.9, and its scale of 111.1 shows that as 99.99, printed as 100%.
const ScatterField kScatterFallFields[kScatterFieldCount] = {
    {"Throw", "##scThrow", &SyncEvent::scatterThrow, 0.0f, 1.0f, "Throw %.0f%%", "%.0f%%", 100.0f, 0.005f, false},
    {"Bounce", "##scBounce", &SyncEvent::scatterBounce, 0.0f, 0.9f, "Bounce %.0f%%", "%.0f%%", 111.1f, 0.005f, false},
    {"Float", "##scFloat", &SyncEvent::scatterFloat, 0.0f, 1.0f, "Float %.0f%%", "%.0f%%", 100.0f, 0.005f, false},
    {"Length", "##scLength", &SyncEvent::scatterLength, 0.02f, 4.0f, "%.2f s", "%.2f", 1.0f, 0.01f, true},
};
// Has the same number of entries as the other table, so the fields are drawn by index for either
// voice. Length edits the same member in both and is kept across a change of voice, while Float
// has a member of its own here.
const ScatterField kScatterSwarmFields[kScatterFieldCount] = {
    {"Life", "##scLife", &SyncEvent::scatterLife, 0.0f, 1.0f, "Life %.0f%%", "%.0f%%", 100.0f, 0.005f, false},
    {"Float", "##scFloat", &SyncEvent::scatterSwarmFloat, 0.0f, 1.0f, "Float %.0f%%", "%.0f%%", 100.0f, 0.005f, false},
    {"Speed", "##scSpeed", &SyncEvent::scatterSpeed, 0.0f, 1.0f, "Speed %.0f%%", "%.0f%%", 100.0f, 0.005f, false},
    {"Length", "##scLength", &SyncEvent::scatterLength, 0.02f, 4.0f, "%.2f s", "%.2f", 1.0f, 0.01f, true},
};

// Scales a 0 to 255 alpha by the editor's opacity and drops the fraction: 235 at 0.5 gives 117.
int ScatterAlpha(float base, float alpha) { return static_cast<int>(base * std::clamp(alpha, 0.0f, 1.0f)); }

// The sim's bodies as the voice dots draw them: along the floor and up.
ScatterDisplayRecord ScatterBodiesRecord(const ScatterSim& sim) {
    ScatterDisplayRecord record;
    record.dots.reserve(sim.bodies.size());
    for (const ScatterBody& b : sim.bodies) {
        ScatterStaticDot dot;
        dot.time = b.x;
        dot.level = b.y;
        dot.amplitude = b.size;
        dot.size = b.size;
        record.dots.push_back(dot);
    }
    return record;
}

void ApplyScatterEdit(ProjectContext& ctx, const EditResult& result) { ApplyEditResult(GetUIState(), ctx.model, result); }

void RequestScatterEventBuild(int eventIndex) {
    UIState& ui = GetUIState();
    // Starts from a blank request, so nothing from an earlier one is left in the other fields; a
    // request still waiting is replaced.
    ui.buildRequest = BuildRequest{};
    ui.buildRequest.kind = BuildRequestEvent;
    ui.buildRequest.eventIdx = eventIndex;
}

// The whole column is one invisible button: holding it sets the weight from the mouse height, and
// releasing it asks for a build. Behind the level it shows the event's material as a small
// waveform, if there is coverage for it.
void DrawScatterWeightColumn(ProjectContext& ctx, SyncEvent& e, int eventIndex, ImDrawList* dl, const ImVec2& min, const ImVec2& max,
                             float alpha) {
    const ThemePalette& p = GetThemePalette();
    const float h = max.y - min.y;
    ImGui::SetCursorScreenPos(min);
    // ImGui does not accept an invisible button with a zero side, hence the floor of 1.
    ImGui::InvisibleButton("##scatterweight", ImVec2(std::max(max.x - min.x, 1.0f), std::max(h, 1.0f)));
    if (ImGui::IsItemActive()) {
        // The inner height, 1 px in from each end, maps to 1 at the top and 0 at the bottom. For a
        // column from 100 to 202, a mouse at 151 gives (201 - 151) / 100 = 0.5. The button stays
        // active outside its area, and the clamp then holds the weight at an end.
        const float w = std::clamp((max.y - 1.0f - ImGui::GetIO().MousePos.y) / std::max(1.0f, h - 2.0f), 0.0f, 1.0f);
        ApplyScatterEdit(ctx, SetScatterWeight(ctx, eventIndex, w, PressUndoStep()));
    }
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    // An invisible button does not mark itself as edited, so the test is for plain release; a
    // click without movement requests a build too.
    if (ImGui::IsItemDeactivated()) RequestScatterEventBuild(eventIndex);

    dl->AddRectFilled(min, max, ColorWithAlpha(p.barBg, ScatterAlpha(255.0f, alpha)), 2.0f);
    dl->PushClipRect(ImVec2(min.x + 1.0f, min.y + 1.0f), ImVec2(max.x - 1.0f, max.y - 1.0f), true);
    const ProjectModel& model = ctx.model;
    const MaterialCoverage* coverage = EventCoverage(GetCoverageCache(), GetLibraryCollection(), model.trackLayout, e);
    if (coverage)
        DrawMiniWaveform(dl, min.x + 1.0f, min.y + 1.0f, h - 2.0f, max.x - min.x - 2.0f, coverage->histogram.data(),
                         std::min<int>(kScatterCurveCoverage, static_cast<int>(coverage->histogram.size())), alpha);
    const float w = std::clamp(EventMeanWeight(e), 0.0f, 1.0f);
    // Keeps the 1.8 px line inside the clip at both ends. In a column ending at 202, weight 0
    // would put it at 201 and the clamp moves it to 200.1.
    const float yw = std::clamp(max.y - 1.0f - w * (h - 2.0f), min.y + 1.9f, max.y - 1.9f);
    const uint32_t c = WeightToColor(w);
    dl->AddRectFilled(ImVec2(min.x, yw), max, ColorWithAlpha(c, ScatterAlpha(68.0f, alpha)));
    dl->AddLine(ImVec2(min.x, yw), ImVec2(max.x, yw), ColorWithAlpha(c, ScatterAlpha(235.0f, alpha)), 1.8f);
    dl->PopClipRect();
    // Drawn after the clip is popped, since the corners lie in the 1 px edge the clip cuts off.
    // The border follows, so that it covers the seams.
    DrawCornerFillets(dl, min, max, 2.0f, p.panelBg);
    dl->AddRect(min, max, ColorWithAlpha(kShadowColor, ScatterAlpha(0xAA, alpha)), 2.0f);
}

// The voice and attack switches at the plot's top corners.
void DrawScatterSwitches(ProjectContext& ctx, SyncEvent& e, int eventIndex, ImDrawList* dl, float left, float right, float top,
                         float alpha) {
    const ThemePalette& p = GetThemePalette();
    const float fs = ImGui::GetFontSize();
    float x = left + 4.0f;
    for (int voice = 0; voice < 2; ++voice) {
        const char* label = kInspectorLabels[kInspectorLabelVoices + voice];
        // Leaves 4 px on each side of the label; the next switch starts 2 px after this one.
        const float w = ImGui::CalcTextSize(label).x + 8.0f;
        const ImVec2 a(x, top + 3.0f), b(x + w, top + 4.0f + fs);
        char id[16];
        std::snprintf(id, sizeof id, "##scvoice%d", voice);
        ImGui::SetCursorScreenPos(a);
        const bool clicked = ImGui::InvisibleButton(id, ImVec2(w, fs + 1.0f));
        // Matches 0 and 1 exactly, so another stored value would light neither switch.
        const bool selected = voice == 0 ? e.scatterVoice == 0 : e.scatterVoice == 1;
        if (selected)
            dl->AddRectFilled(a, b, ColorWithAlpha(p.text, ScatterAlpha(30.0f, alpha)), 3.0f);
        else if (ImGui::IsItemHovered())
            dl->AddRectFilled(a, b, ColorWithAlpha(p.text, ScatterAlpha(16.0f, alpha)), 3.0f);
        dl->AddText(ImVec2(a.x + 4.0f, a.y),
                    selected ? ColorWithAlpha(p.text, ScatterAlpha(235.0f, alpha))
                             : ColorWithAlpha(p.textDim, ScatterAlpha(190.0f, alpha)),
                    label);
        // Clicking the voice already in use makes no edit, and the busy check is reached just for
        // a click that would change something.
        if (clicked && !selected && !RefuseEditWhileBusy())
            ApplyScatterEdit(ctx, SetScatterVoice(ctx, eventIndex, voice));
        x = b.x + 2.0f;
    }

    const int index = ScatterAttackIndex(e.scatterAttack);
    float widest = 0.0f;
    // The box takes the width of the widest of the three labels, so it stays put under the mouse
    // while clicks cycle through them.
    for (int k = 0; k < 3; ++k)
        widest = std::max(widest, ImGui::CalcTextSize(kInspectorLabels[kInspectorLabelAttacks + k]).x);
    const ImVec2 a(right - 4.0f - widest - 8.0f, top + 3.0f), b(right - 4.0f, top + 4.0f + fs);
    ImGui::SetCursorScreenPos(a);
    const bool clicked = ImGui::InvisibleButton("##scattack", ImVec2(b.x - a.x, b.y - a.y));
    const bool hovered = ImGui::IsItemHovered();
    dl->AddRectFilled(a, b, ColorWithAlpha(p.text, ScatterAlpha(hovered ? 38.0f : 30.0f, alpha)), 3.0f);
    const char* label = kInspectorLabels[kInspectorLabelAttacks + index];
    const float tw = ImGui::CalcTextSize(label).x;
    dl->AddText(ImVec2(std::round((a.x + b.x - tw) * 0.5f), a.y), ColorWithAlpha(p.text, ScatterAlpha(235.0f, alpha)),
                label);
    if (hovered) WrappedTooltip(kInspectorLabels[kInspectorLabelAttackTips + index]);
    if (clicked && !RefuseEditWhileBusy()) ApplyScatterEdit(ctx, CycleScatterAttack(ctx, eventIndex));
}
}  // namespace

// Any voice other than 1 gets the first table.
const ScatterField* ScatterFieldsForVoice(int voice) { return voice == 1 ? kScatterSwarmFields : kScatterFallFields; }

// The way back from shown to stored, held to the field's limits: Bounce shown as 100 gives 100 /
// 111.1 = 0.90009, stored as 0.9.
float ScatterFieldStore(const ScatterField& field, float shown) {
    const float v = shown / field.scale;
    // A NaN fails both comparisons and would be returned as it is, so it is caught by name and
    // becomes the lowest value.
    if (std::isnan(v) || v < field.lowest) return field.lowest;
    return v > field.highest ? field.highest : v;
}

// Makes a square rectangle look rounded by painting the area between each corner and its arc in
// the surrounding colour. A null draw list or a radius up to 0.5 draws nothing.
void DrawCornerFillets(ImDrawList* dl, const ImVec2& min, const ImVec2& max, float radius, uint32_t colour) {
    if (!dl || radius <= 0.5f) return;
    constexpr float kHalfPi = std::numbers::pi_v<float> * 0.5f;
    // Screen y runs downwards, so angle 0 points right and a quarter turn points down. The bottom
    // right arc therefore starts at 0, and the top left one at half a turn.
    const struct {
        ImVec2 corner, centre;
        float from;
    } corners[] = {
        {min, ImVec2(min.x + radius, min.y + radius), 2.0f * kHalfPi},
        {ImVec2(max.x, min.y), ImVec2(max.x - radius, min.y + radius), 3.0f * kHalfPi},
        {max, ImVec2(max.x - radius, max.y - radius), 0.0f},
        {ImVec2(min.x, max.y), ImVec2(min.x + radius, max.y - radius), kHalfPi},
    };
    for (const auto& c : corners) {
        // The corner has to come first: the fill fans out from the first point, and from there the
        // whole inward-curving arc can be reached.
        dl->PathLineTo(c.corner);
        dl->PathArcTo(c.centre, radius, c.from, c.from + kHalfPi, 8);
        dl->PathFillConvex(colour);
    }
}

// The weight column is drawn before the plot's width is checked, so it remains when there is no
// room for the plot. In that case the live view is not stepped either.
void DrawScatterVoiceEditor(ProjectContext& ctx, SyncEvent& e, int eventIndex, ImDrawList* dl, const ImVec2& pos, const ImVec2& size,
                            float alpha) {
    if (!dl || size.x <= 2.0f || size.y <= 2.0f) return;
    const ThemePalette& p = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();
    // A 16 px font gives 20 px, and small fonts stop at 14.
    const float columnWidth = std::max(14.0f, 1.25f * ImGui::GetFontSize());
    const float top = pos.y, bottom = pos.y + size.y;
    DrawScatterWeightColumn(ctx, e, eventIndex, dl, pos, ImVec2(pos.x + columnWidth, bottom), alpha);

    // px is the size of one device pixel in interface units, used below as the border's width.
    const float sx = PixelScaleX(), px = 1.0f / sx;
    const float left = SnapToPixel(pos.x + columnWidth + style.ItemSpacing.x, sx);
    const float right = SnapToPixel(pos.x + size.x, sx);
    if (right - left < 4.0f) return;
    const ScatterView& view = LayoutScatterHits(ctx, e, eventIndex);
    // The border is what remains visible of this fill once the card colour is laid over it, one
    // device pixel further in.
    dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                      ColorWithAlpha(ShiftColorRGB(p.frameBg, 40), ScatterAlpha(255.0f, alpha)), 3.0f);
    dl->AddRectFilled(ImVec2(left + px, top + px), ImVec2(right - px, bottom - px),
                      ColorWithAlpha(p.cardBg, ScatterAlpha(255.0f, alpha)), 3.0f);
    dl->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);

    // A plot 300 px wide gets 30 px per unit. Between 100 and 190 in height, 80 px remain after
    // the insets, or 20 px per unit, so a dot at x 2.5 and height 1 lies 75 px from the left and
    // 20 px above the baseline.
    const float xScale = (right - left) / kScatterPlotUnitsX;
    const float y0 = bottom - kScatterBaselineInset;
    const float yScale = (bottom - kScatterBaselineInset - top - kScatterTopInset) / kScatterPlotUnitsY;
    dl->AddLine(ImVec2(left + 2.0f, y0), ImVec2(right - 2.0f, y0), ColorWithAlpha(p.textDim, ScatterAlpha(120.0f, alpha)));
    const uint32_t hit = WeightToColor(std::clamp(EventMeanWeight(e), 0.0f, 1.0f));
    const float floatValue = std::clamp(e.scatterVoice == 1 ? e.scatterSwarmFloat : e.scatterFloat, 0.0f, 1.0f);

    const ScatterSim* current = view.current.sim.get();
    // The record names the event it belongs to, and dots of another event are not drawn here.
    if (view.eventIndex == eventIndex) {
        ScatterDotPlot plot;
        plot.drawList = dl;
        plot.left = left;
        plot.xScale = xScale;
        plot.baseline = y0;
        plot.yScale = yScale;
        plot.color = hit;
        // Less float means larger dots: 3.6 at 0, 2.3 at 0.5 and 1 at full float.
        plot.sizeFactor = 1.0f + 2.6f * (1.0f - floatValue);
        plot.alpha = 230.0f / 255.0f * std::clamp(alpha, 0.0f, 1.0f);
        // Tails come before the current sim so that its dots lie on top. An entry without a sim is
        // skipped.
        for (const LiveScatterSim& tail : view.tails)
            if (tail.sim) DrawScatterVoiceDots(plot, ScatterBodiesRecord(*tail.sim));
        if (current) DrawScatterVoiceDots(plot, ScatterBodiesRecord(*current));

        for (const ScatterDot& dot : view.dots) {
            const float i = std::clamp(dot.fade, 0.0f, 1.0f);
            const float s = dot.size * kScatterDotScale;
            const ImVec2 at(left + dot.x * xScale, y0 - dot.height * yScale);
            if (e.scatterVoice == 1)
                dl->AddCircleFilled(at, 1.5f + 1.5f * i, ColorWithAlpha(hit, ScatterAlpha(255.0f * i, alpha)), 8);
            // The ring widens as the hit fades. For a dot size of 20, s is 10, so the radius is 6
            // at fade 1 and 11 at fade 0.5, while the outline's alpha falls from 200 to 100.
            const float ring = (1.6f - i) * s;
            // A radius under half a pixel draws nothing, and one under a full pixel becomes a
            // single-pixel square.
            if (ring < 0.5f) continue;
            const uint32_t outline = ColorWithAlpha(p.text, ScatterAlpha(200.0f * i, alpha));
            if (ring < 1.0f)
                dl->AddRectFilled(at, ImVec2(at.x + 1.0f, at.y + 1.0f), outline);
            else
                dl->AddCircle(at, ring - 0.5f, outline, 12, 1.2f);
        }
    }
    if (current) {
        // In live view the time counts from the event's start, which lies syncOffset before its
        // time. For time 10, offset 0.5 and the playhead at 10, t is 0.5, a quarter of the way
        // along a 2 s event. Otherwise the sim's own clock is used.
        const float t = view.live ? GetUIState().playheadTime - (e.time - e.syncOffset)
                                  : static_cast<float>(current->clock);
        // The least duration keeps a zero-length event from dividing by zero, and the clamp holds
        // the tick inside the plot.
        const float x = left + std::clamp(t / std::max(kScatterLeastDuration, e.duration), 0.0f, 1.0f) * (right - left);
        dl->AddLine(ImVec2(x, bottom - 4.0f), ImVec2(x, bottom - 2.0f), ColorWithAlpha(p.textDim, ScatterAlpha(160.0f, alpha)));
    }
    if (GetScatterRenderQueue().IsPending(eventIndex)) {
        const ImVec2 ts = ImGui::CalcTextSize("updating");
        dl->AddText(ImVec2(right - 6.0f - ts.x, bottom - 6.0f - ts.y), ColorWithAlpha(p.textDim, ScatterAlpha(140.0f, alpha)),
                    "updating");
    }
    // Last of the layers, so the labels stay readable over the dots.
    DrawScatterSwitches(ctx, e, eventIndex, dl, left, right, top, alpha);
    dl->PopClipRect();
}

void DrawScatterParams(ProjectContext& ctx, SyncEvent& e, int eventIndex, const ImVec2& pos, float width) {
    const ThemePalette& p = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Four fields share the width with three gaps: 212 px with a spacing of 4 gives 50 px each.
    const float fieldWidth = (width - 3.0f * style.ItemSpacing.x) / 4.0f;
    if (fieldWidth < 1.0f) return;
    const ScatterField* fields = ScatterFieldsForVoice(e.scatterVoice);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.frameBg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_Text, p.text);
    for (int i = 0; i < kScatterFieldCount; ++i) {
        const ScatterField& f = fields[i];
        // The drag edits this scaled copy, so a Throw of 0.35 is handled as 35. The event changes
        // through SetScatterParameter.
        float shown = e.*f.value * f.scale;
        char text[32];
        std::snprintf(text, sizeof text, f.wide, shown);
        // When the text with its name would not fit the padded field, the format without the name
        // is used; the tooltip still gives it.
        const bool narrow = fieldWidth < 2.0f * style.FramePadding.x + 2.0f + ImGui::CalcTextSize(text).x;
        ImGui::SetCursorScreenPos(ImVec2(pos.x + static_cast<float>(i) * (fieldWidth + style.ItemSpacing.x), pos.y));
        ImGui::SetNextItemWidth(fieldWidth);
        ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp;
        if (f.logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
        // Speed and limits are scaled like the value. Throw moves 0.5 percent per pixel, so 200 px
        // cover its range.
        const bool changed = ImGui::DragFloat(f.id, &shown, f.speed * f.scale, f.lowest * f.scale, f.highest * f.scale,
                                              narrow ? f.narrow : f.wide, flags);
        const UndoStep undo = ItemUndoStep(changed);
        if (changed)
            ApplyScatterEdit(ctx, SetScatterParameter(ctx, eventIndex, f.value, ScatterFieldStore(f, shown), undo));
        // Waits for the end of a drag that changed something, so the sound is not rebuilt at every
        // step.
        if (ImGui::IsItemDeactivatedAfterEdit()) RebuildEventScatter(ctx.model, eventIndex);
        if (ImGui::IsItemHovered()) WrappedTooltip(f.name);
    }
    ImGui::PopStyleColor(4);
}
