/*
 * Draws the reverb card and turns pointer input on it into reverb parameters. DrawReverbSection
 * runs top to bottom each frame: power button, space control with its room picture and label, then
 * six knobs. Input is handled before the matching part is drawn, so a change shows in the same
 * frame. The space control sets the macro and, through ApplyReverbMacro, overwrites the six values
 * the knobs edit; the knobs leave the macro alone. Positions are kept in a file-wide record for
 * later lookup.
 */
#include "ui/events/MixerReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/IconGlyphs.h"
#include "core/RelaxedShared.h"
#include "engine/AudioMixerState.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
// Row order is the macro's scale: row i sits at macro i / 4, so Warehouse is at 0.5.
// ApplyReverbMacro and NearestSpace both build in that factor of 4, so adding or removing a row
// means changing them too.
constexpr ReverbSpacePreset kSpaces[kReverbSpaceCount] = {
    {"Booth", 0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f},
    {"Room", 0.4f, 0.1f, 0.4f, 0.01f, 0.7f, 0.02f},
    {"Warehouse", 0.6f, 0.35f, 0.2f, 0.015f, 0.7f, 0.03f},
    {"Cathedral", 0.75f, 0.65f, 0.45f, 0.026f, 0.8f, 0.04f},
    {"Sky", 1.0f, 1.0f, 0.08f, 0.06f, 0.9f, 0.8f},
};
// Radians, with screen y pointing down: the arc starts at 135 degrees (lower left) and sweeps 270
// degrees clockwise over the top to the lower right.
constexpr float kArcStart = 2.356f;
constexpr float kArcSweep = 4.712f;
constexpr float kKnobDragPerPixel = 0.004f;  // 250 px cover the range
// Thresholds are pixels moved in one frame, not since the press, so slower movement than this
// changes nothing.
constexpr float kKnobMoveThreshold = 0.2f;
constexpr float kSpaceMoveThreshold = 0.5f;
constexpr float kPreDelayReset = 0.015f;
constexpr float kKnobReset = 0.5f;
constexpr float kMaxKnobRadius = 15.0f;

// The member pointer lets DrawKnob serve any of the parameters. max is the field's value at full
// sweep; milliseconds selects both the readout and the double-click reset value.
struct ReverbKnob {
    const char* label;
    const char* id;
    float ReverbParams::*field;
    float max;
    bool milliseconds;
};
// Order is grid order, three to a row. The ids must stay distinct, as ImGui tells the buttons
// apart by them.
constexpr ReverbKnob kKnobs[6] = {
    {"Size", "##kSize", &ReverbParams::size, 1.0f, false},
    {"Decay", "##kDecay", &ReverbParams::decay, 1.0f, false},
    {"Damp", "##kDamp", &ReverbParams::damping, 1.0f, false},
    {"Pre-Dly", "##kPreDly", &ReverbParams::preDelay, 0.2f, true},
    {"Density", "##kDiffuse", &ReverbParams::diffusion, 1.0f, false},
    {"Mod", "##kMod", &ReverbParams::modulation, 1.0f, false},
};

ReverbCardPlaces gReverbPlaces;

// Rounds to the closest row: 0.6 gives floor(2.9) = 2, and 0.625 is where row 3 takes over. The
// clamp keeps an out-of-range macro inside the table.
int NearestSpace(float macro) {
    return std::clamp(static_cast<int>(std::floor(macro * 4.0f + 0.5f)), 0, kReverbSpaceCount - 1);
}

// One-point perspective: the back wall is the front rectangle shrunk by z towards a vanishing
// point 42 % of the way down, and the corners are joined to form floor, ceiling and side walls.
void DrawRoom(ImDrawList* dl, const ImVec2& tl, const ImVec2& br, float macro, bool enabled) {
    const ThemePalette& theme = GetThemePalette();
    const float a = enabled ? 1.0f : 0.25f;
    const uint32_t base = enabled ? theme.reverbAccent : theme.textDim;
    const uint32_t edge = enabled ? theme.reverbAccent : theme.textDim;
    const uint32_t depth = enabled ? theme.textSecondary : theme.textDim;
    auto alpha = [](float v) { return static_cast<int>(std::min(255.0f, v)); };
    const float cx = (tl.x + br.x) * 0.5f, vy = tl.y + 0.42f * (br.y - tl.y);
    // A larger macro gives a smaller back wall and so a deeper room: z is 0.92 at macro 0 and 0.20
    // at macro 1.
    const float z = 1.0f - (0.08f + 0.72f * std::clamp(macro, 0.0f, 1.0f));
    const ImVec2 btl(cx + (tl.x - cx) * z, vy + (tl.y - vy) * z), bbr(cx + (br.x - cx) * z, vy + (br.y - vy) * z);
    const ImVec2 ftl = tl, ftr(br.x, tl.y), fbl(tl.x, br.y), fbr = br;
    const ImVec2 btr(bbr.x, btl.y), bbl(btl.x, bbr.y);
    dl->AddQuadFilled(fbl, fbr, bbr, bbl, ColorWithAlpha(ScaleColorRGBRounded(base, 0.86f), alpha(25.0f * a)));
    dl->AddQuadFilled(ftl, ftr, btr, btl, ColorWithAlpha(ScaleColorRGBRounded(base, 1.14f), alpha(15.0f * a)));
    dl->AddQuadFilled(ftl, btl, bbl, fbl, ColorWithAlpha(base, alpha(18.0f * a)));
    dl->AddQuadFilled(ftr, fbr, bbr, btr, ColorWithAlpha(base, alpha(18.0f * a)));
    dl->AddRectFilled(btl, bbr, ColorWithAlpha(ScaleColorRGBRounded(base, 1.25f), alpha(35.0f * a)));
    dl->AddRect(btl, bbr, ColorWithAlpha(edge, alpha((enabled ? 80.0f : 60.0f) * a)));
    const uint32_t depthEdge = ColorWithAlpha(depth, alpha((enabled ? 40.0f : 30.0f) * a));
    dl->AddLine(ftl, btl, depthEdge);
    dl->AddLine(ftr, btr, depthEdge);
    dl->AddLine(fbl, bbl, depthEdge);
    dl->AddLine(fbr, bbr, depthEdge);
    // Cross lines on the floor, fading with depth. With z = 0.2 their scales run 0.84, 0.68, 0.52,
    // 0.36.
    for (int i = 1; i <= 4; ++i) {
        const float t = static_cast<float>(i) / 5.0f;
        const float s = 1.0f + (z - 1.0f) * t;  // the floor's scale at that depth
        const float y = vy + (br.y - vy) * s;
        dl->AddLine(ImVec2(cx + (tl.x - cx) * s, y), ImVec2(cx + (br.x - cx) * s, y),
                    ColorWithAlpha(depth, alpha((1.0f - t * 0.5f) * 30.0f * a)));
    }
    for (int i = 1; i <= 2; ++i) {
        const float t = static_cast<float>(i) / 3.0f;
        dl->AddLine(ImVec2(fbl.x + (fbr.x - fbl.x) * t, fbl.y), ImVec2(bbl.x + (bbr.x - bbl.x) * t, bbl.y),
                    ColorWithAlpha(depth, alpha(20.0f * a)));
    }
}

// Works on a local copy of the field, stored back only on a reset or drag, so arc, dot and number
// agree within the frame. A disabled knob still submits its button but ignores input.
void DrawKnob(ImDrawList* dl, const ReverbKnob& knob, ReverbParams& params, const ImVec2& c, float r, bool enabled) {
    const ThemePalette& theme = GetThemePalette();
    float& field = params.*knob.field;
    float value = RelaxedLoad(field);
    float l = std::clamp(value / knob.max, 0.0f, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(c.x - r, c.y - r));
    ImGui::InvisibleButton(knob.id, ImVec2(2.0f * r, 2.0f * r));
    if (enabled) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        // Tested before the drag, so the double-click's own frame cannot also move the value it
        // resets.
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            value = knob.milliseconds ? kPreDelayReset : kKnobReset;
            RelaxedStore(field, value);
        } else if (ImGui::IsItemActive() &&
                   (std::fabs(delta.x) > kKnobMoveThreshold || std::fabs(delta.y) > kKnobMoveThreshold)) {
            // Up is negative y, hence the minus. Ten pixels up add 0.04 of the range, which is 8
            // ms on the pre-delay knob. Starting from the clamped l brings an out-of-range field
            // back in range.
            l = std::clamp(l - delta.y * kKnobDragPerPixel, 0.0f, 1.0f);
            value = knob.max * l;
            RelaxedStore(field, value);
        }
        // The reset branch changes value but not l, so the position is derived again.
        l = std::clamp(value / knob.max, 0.0f, 1.0f);
    }
    const float a = enabled ? 1.0f : 0.3f;
    const float angle = kArcStart + kArcSweep * l;
    dl->PathArcTo(c, r, kArcStart, kArcStart + kArcSweep, 32);
    dl->PathStroke(theme.troughBg, 0, 2.5f);
    if (l > 0.01f) {
        dl->PathArcTo(c, r, kArcStart, angle, 32);
        dl->PathStroke(ColorWithAlpha(theme.accent, static_cast<int>(200.0f * a)), 0, 2.5f);
    }
    dl->AddCircleFilled(c, r - 3.0f, theme.panelBg);
    dl->AddCircleFilled(ImVec2(c.x + std::cos(angle) * r, c.y + std::sin(angle) * r), 3.0f,
                        ColorWithAlpha(theme.text, static_cast<int>(240.0f * a)));
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", knob.milliseconds ? value * 1000.0f : l * 100.0f);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    dl->AddText(ImVec2(c.x - ts.x * 0.5f, c.y - ts.y * 0.5f), ColorWithAlpha(theme.textSecondary, static_cast<int>(255.0f * a)),
                text);
    const ImVec2 ls = ImGui::CalcTextSize(knob.label);
    dl->AddText(ImVec2(c.x - ls.x * 0.5f, c.y + r + 4.0f), ColorWithAlpha(theme.textDim, static_cast<int>(255.0f * a)),
                knob.label);
}
}  // namespace

const ReverbCardPlaces& LastReverbCardPlaces() { return gReverbPlaces; }

const ReverbSpacePreset& ReverbSpace(int row) { return kSpaces[std::clamp(row, 0, kReverbSpaceCount - 1)]; }

// Blends the two neighbouring spaces: macro 0.6 gives seg 2 and t 0.4, three fifths Warehouse and
// two fifths Cathedral. Expects macro in 0..1, as t is not clamped. params.macro is left for the
// caller to store.
void ApplyReverbMacro(ReverbParams& params, float macro) {
    // Stops at 3 so that seg + 1 stays in the table; macro 1 then gives t = 1, exactly the last
    // row.
    const int seg = std::clamp(static_cast<int>(std::floor(macro * 4.0f)), 0, 3);
    const float t = macro * 4.0f - static_cast<float>(seg);
    const ReverbSpacePreset& a = kSpaces[seg];
    const ReverbSpacePreset& b = kSpaces[seg + 1];
    // Weighted so that each space is reached exactly at its own value.
    auto mix = [t](float from, float to) { return from * (1.0f - t) + to * t; };
    RelaxedStore(params.size, mix(a.size, b.size));
    RelaxedStore(params.decay, mix(a.decay, b.decay));
    RelaxedStore(params.damping, mix(a.damping, b.damping));
    RelaxedStore(params.preDelay, mix(a.preDelay, b.preDelay));
    RelaxedStore(params.diffusion, mix(a.diffusion, b.diffusion));
    RelaxedStore(params.modulation, mix(a.modulation, b.modulation));
}

// Names the space nearest the macro, such as "Warehouse  60%", so turning a knob does not change
// the text.
void FormatReverbSpaceLabel(const ReverbParams& params, char* out, int size) {
    if (!params.enabled) {
        std::snprintf(out, static_cast<size_t>(size), "Off");
        return;
    }
    std::snprintf(out, static_cast<size_t>(size), "%s  %.0f%%", kSpaces[NearestSpace(params.macro)].name,
                  params.macro * 100.0f);
}

void DrawReverbSection(ProjectContext& ctx, ImDrawList* dl, const ImVec2& min, const ImVec2& size) {
    const ThemePalette& theme = GetThemePalette();
    ReverbParams& params = ctx.mixer.reverb;
    const float x0 = min.x, y0 = min.y, w = size.x, h = size.y;
    const float R = w - 12.0f;
    const ImVec2 max(x0 + w, y0 + h);
    dl->AddRectFilled(min, max, theme.cardBg, 4.0f);
    // ImGui's clip also limits hit testing, so controls beyond the card's edge cannot be hit.
    // Needs the PopClipRect at the end.
    ImGui::PushClipRect(min, max, true);

    const char* title = "REVERB";
    const ImVec2 titleSize = ImGui::CalcTextSize(title);
    dl->AddText(ImVec2(std::round(x0 + (w - titleSize.x) * 0.5f), y0 + 4.0f), theme.textSecondary, title);

    bool enabled = RelaxedLoad(params.enabled);
    ImGui::SetCursorScreenPos(ImVec2(x0 + w - 22.0f, y0 + 2.0f));
    if (ImGui::InvisibleButton("##rvPower", ImVec2(18.0f, 18.0f))) {
        enabled = !enabled;
        RelaxedStore(params.enabled, enabled);
    }
    // Refers to the last submitted item, so this must come before the next button.
    const ImVec2 pMin = ImGui::GetItemRectMin(), pMax = ImGui::GetItemRectMax();
    if (ImGui::IsItemActive())
        dl->AddRectFilled(pMin, pMax, ColorWithAlpha(theme.textDim, 0x99), ImGui::GetStyle().FrameRounding);
    else if (ImGui::IsItemHovered())
        dl->AddRectFilled(pMin, pMax, ColorWithAlpha(theme.textDim, 0x66), ImGui::GetStyle().FrameRounding);
    const ImVec2 glyph = ImGui::CalcTextSize(kGlyphPower);
    dl->AddText(ImVec2(std::round(pMin.x + (18.0f - glyph.x) * 0.5f), std::round(pMin.y + (18.0f - glyph.y) * 0.5f)),
                enabled ? theme.green : ColorWithAlpha(theme.textDim, 0x60), kGlyphPower);

    const float fontSize = ImGui::GetFontSize();
    // A third of R per knob less a 4 px gap: w = 90 gives R = 78 and r = 11. The cap of 15 is
    // reached at w = 114.
    const float r = std::max(1.0f, std::min(kMaxKnobRadius, (R - 12.0f) / 6.0f));
    // Height of one knob row: diameter, gap, label, and space below.
    const float c = 2.0f * r + 4.0f + fontSize + 12.0f;
    // The room takes what two knob rows and 48 px of fixed spacing leave: h = 300 and c = 59 give
    // 134. On a short card the 20 px minimum wins and the lower knobs are clipped.
    const float d = std::max(20.0f, h - 2.0f * c - 48.0f);

    // The space control over the room.
    ImGui::SetCursorScreenPos(ImVec2(x0 + 6.0f, y0 + 22.0f));
    // ImGui asserts on a zero-sized button, so a very narrow card still gets one pixel.
    ImGui::InvisibleButton("##rvspaceMx", ImVec2(std::max(R, 1.0f), d));
    gReverbPlaces.spaceMin = ImGui::GetItemRectMin();
    gReverbPlaces.spaceSize = ImGui::GetItemRectSize();
    gReverbPlaces.knobRadius = r;
    float macro = RelaxedLoad(params.macro);
    if (enabled) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (ImGui::IsItemActive() && std::fabs(dx) > kSpaceMoveThreshold && R > 0.0f) {
            // The full range takes 2R pixels; with R = 108, dragging 54 px moves by 0.25, one
            // whole space.
            macro = std::clamp(macro + dx / (2.0f * R), 0.0f, 1.0f);
            RelaxedStore(params.macro, macro);
            // Applied only on movement, so knob settings last until the space control is dragged
            // again.
            ApplyReverbMacro(params, macro);
        }
    }
    DrawRoom(dl, ImVec2(x0 + 10.0f, y0 + 26.0f), ImVec2(x0 + R + 2.0f, y0 + 18.0f + d), macro, enabled);
    char label[48];
    FormatReverbSpaceLabel(params, label, sizeof label);
    const ImVec2 labelSize = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2(std::round(x0 + (w - labelSize.x) * 0.5f), y0 + 26.0f + d),
                enabled ? theme.textSecondary : theme.textDim, label);

    // Runs after the space control, so the knobs load the values a drag has just stored.
    for (int k = 0; k < 6; ++k) {
        const int i = k / 3, j = k % 3;
        const ImVec2 centre(x0 + 6.0f + (static_cast<float>(j) + 0.5f) * R / 3.0f,
                            y0 + 22.0f + d + 24.0f + static_cast<float>(i) * c + r + 2.0f);
        gReverbPlaces.knobCentre[k] = centre;
        DrawKnob(dl, kKnobs[k], params, centre, r, enabled);
    }
    ImGui::PopClipRect();
}
