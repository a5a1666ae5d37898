/*
 * Draws the controls along the bottom of the single-event inspector and turns their changes into
 * edits. DrawBottomRow works out the widths, then places the scene line, the value fields and
 * three square buttons. The gain, pitch and layer fields work on a converted local copy and pass
 * changes to an edit function whose result goes to ApplyEditResult, while the scene crossfade is
 * written straight into the event. The EQ and panner buttons only flip flags in the UI state.
 * Hover flags kept in a static between frames decide the text colours.
 */
#include "ui/events/BottomRow.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/EventGroups.h"
#include "core/ModelHooks.h"
#include "core/TrackLayout.h"
#include "edits/EventFlagEdits.h"
#include "edits/EventShapeEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ItemUndoStep.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/ClipFileLines.h"
#include "ui/events/EqValueGrid.h"
#include "ui/events/EventInspector.h"
#include "ui/events/PanMenu.h"
#include "ui/events/PannerArea.h"
#include "ui/events/ScatterSoundsField.h"
#include "ui/events/SpaceToggles.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/EventLevelEdits.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kMaxBusWords = 8;
constexpr float kSilentGain = 0.001f;
constexpr float kLayersSpeed = 0.15f;
constexpr int kDefaultFillLayers = 3;
constexpr int kMaxFillLayers = 24;
constexpr float kCrossfadeSpeed = 0.2f;
constexpr int kMaxCrossfade = 120;
constexpr float kMutedBusShare = 0.35f;
constexpr float kBusFaceShare = 0.55f;
constexpr float kBusHoverShare = 0.75f;
constexpr float kBusHeldShare = 0.45f;
constexpr int kMutedBusTextAlpha = 90;
constexpr float kBusLabelScale = 0.9f;
constexpr const char* kSceneGlyph = "\uE131";

// Hovered on the last frame, per field: brightens its text one frame late.
struct FieldHover {
    bool gain = false, pitch = false, layers = false, sounds = false;
};
FieldHover& Hover() {
    static FieldHover hover;
    return hover;
}

bool IsWordBreak(char c) { return c == ' ' || c == '\t' || c == '-' || c == '_'; }

// Text in the given colour over a dark one-unit outline.
void DrawTextOutlined(ImDrawList* dl, ImFont* font, float size, const ImVec2& at, uint32_t colour, const char* text) {
    // The outline is four shifted copies of the text, drawn first so the coloured text covers
    // their middle. Its alpha is 80 % of the text's, so both fade together: 255 gives 204, a muted
    // label's 90 gives 72.
    const uint32_t outline = ColorWithAlpha(kShadowColor, static_cast<int>(((colour >> 24) & 0xFFu) * 0.8f));
    for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)})
        dl->AddText(font, size, ImVec2(at.x + d.x, at.y + d.y), outline, text);
    dl->AddText(font, size, at, colour, text);
}

// Field text in the text colour when hovered last frame, else secondary.
void PushFieldText(bool hovered) {
    const ThemePalette& p = GetThemePalette();
    ImGui::PushStyleColor(ImGuiCol_Text, hovered ? p.text : p.textSecondary);
}

// Fills the row from the left in slots of width f. Fill and Scatter get gain, pitch and a count,
// Clip gets gain and its own two fields, Bed only gain, and other shapes gain and pitch. y is
// local to the window.
void DrawFields(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g, float f, float y) {
    const ThemePalette& p = GetThemePalette();
    FieldHover& hover = Hover();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.button);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p.buttonHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p.buttonHovered);
    float x = g.pad;
    // Places the next item and moves x on to the next free slot. The Clip and Scatter branches
    // skip this because the functions they call take the width themselves.
    const auto place = [&] {
        ImGui::SetCursorPos(ImVec2(x, y));
        ImGui::SetNextItemWidth(f);
        x += f + g.spacing;
    };

    place();
    float db = GainFieldDb(e.gain);
    PushFieldText(hover.gain);
    if (ImGui::DragFloat("##evgain", &db, kFieldGainSpeed, kFieldMinGainDb, 0.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp))
        ApplyEditResult(GetUIState(), ctx.model, SetEventsGain(ctx, {idx}, GainFromFieldDb(db)));
    ImGui::PopStyleColor();
    // Has to come before another item is submitted, since ImGui answers for the last one. The
    // answer colours the text on the next frame, as this frame's colour had to be pushed before
    // the field was drawn.
    hover.gain = ImGui::IsItemHovered();

    if (e.shape != ShapeBed && e.shape != ShapeClip) {
        place();
        // The event keeps the variation as a share of kFieldPitchSemitones, so a stored 0.5 shows
        // as half of that range and the edit divides it back.
        float semis = e.pitchVariation * kFieldPitchSemitones;
        PushFieldText(hover.pitch);
        if (ImGui::DragFloat("##evpitch", &semis, kFieldPitchSpeed, 0.0f, kFieldPitchSemitones, "\u00B1%.0f semi",
                             ImGuiSliderFlags_AlwaysClamp))
            ApplyEditResult(GetUIState(), ctx.model, SetEventsPitchVariation(ctx, {idx}, semis / kFieldPitchSemitones));
        ImGui::PopStyleColor();
        hover.pitch = ImGui::IsItemHovered();
        // Waits for the end of the drag or typed entry, so this rebuild runs once per finished
        // change and not on each frame of the drag.
        if (e.shape == ShapeScatter && ImGui::IsItemDeactivatedAfterEdit()) RebuildEventScatter(ctx.model, idx);
    }

    if (e.shape == ShapeFill) {
        place();
        int layers = FillLayersShown(e.fillLayers);
        PushFieldText(hover.layers);
        const bool changed = ImGui::DragInt("##layers", &layers, kLayersSpeed, 1, kMaxFillLayers,
                                            LayerCountFormat(layers), ImGuiSliderFlags_AlwaysClamp);
        // The drag is one undo step, taken as it first changes the count.
        const UndoStep undo = ItemUndoStep(changed);
        if (changed) {
            const ProjectModel& model = ctx.model;
            ApplyEditResult(GetUIState(), model, SetFillLayers(ctx, idx, layers, undo));
        }
        ImGui::PopStyleColor();
        hover.layers = ImGui::IsItemHovered();
    } else if (e.shape == ShapeClip) {
        DrawClipBottomFields(ctx, e, idx, x, y, f, g.spacing);
    } else if (e.shape == ShapeScatter) {
        ImGui::SetCursorPos(ImVec2(x, y));
        PushFieldText(hover.sounds);
        ScatterSoundsField(ctx, e, idx, f, "##scsounds");
        ImGui::PopStyleColor();
        hover.sounds = ImGui::IsItemHovered();
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
}

void DrawSceneLine(SyncEvent& e, const SceneMarker& scene, const InspectorGeometry& g, float U, float y) {
    const ThemePalette& p = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Splits the field width into thirds with two gaps: the scene name covers two and the gap
    // between them, the crossfade the last. With U 320 and spacing 10, t is 100, the name frame is
    // 210 wide and the crossfade starts 220 right of the pad.
    const float t = (U - 2.0f * g.spacing) / 3.0f, fh = g.frame;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 win = ImGui::GetWindowPos();
    const ImVec2 mn(win.x + g.pad, win.y + y - ImGui::GetScrollY());
    const ImVec2 mx(mn.x + 2.0f * t + g.spacing, mn.y + fh);
    if (!DrawSkinnedFrame(dl, mn, mx, p.button, 3.0f, kFrameDrag, false, false)) dl->AddRectFilled(mn, mx, p.button, 3.0f);
    const std::string label = EllipsizeToWidth(std::string(kSceneGlyph) + "  " + scene.name,
                                               mx.x - mn.x - 2.0f * style.FramePadding.x);
    const float textY = mn.y + (fh - ImGui::GetFontSize()) * 0.5f;
    dl->AddText(ImVec2(mn.x + style.FramePadding.x, textY), p.textSecondary, label.c_str());

    ImGui::SetCursorPos(ImVec2(g.pad + 2.0f * (t + g.spacing), y));
    ImGui::SetNextItemWidth(t);
    const std::string format = CrossfadeFormat(e.sceneCrossfade, t, style.FramePadding.x);
    if (ImGui::DragInt("##scenexf", &e.sceneCrossfade, kCrossfadeSpeed, 0, kMaxCrossfade, format.c_str()))
        e.sceneCrossfade = std::clamp(e.sceneCrossfade, 0, kMaxCrossfade);
    if (ImGui::IsItemHovered()) WrappedTooltip("Crossfade");
}

void DrawBusButton(ProjectContext& ctx, const SyncEvent& e, int idx, const ImVec2& at, float fh) {
    const ProjectModel& model = ctx.model;
    const TrackLayout& layout = model.trackLayout;
    // At least 1, so the upper bound of the clamps below is never under 0, which std::clamp does
    // not allow.
    const int count = std::max(ActiveBusCount(layout), 1);
    const int bus = std::clamp(ResolveEventGroup(layout, e), 0, count - 1);
    const int home = std::clamp(BusIndexForShape(layout, e.shape), 0, count - 1);
    const BusGroup& group = layout.groups[bus];

    char abbreviation[4];
    BusAbbreviation(group.name, abbreviation, sizeof abbreviation);
    if (DrawBusFace("##busmenu", at, fh, GroupColor(group.colorIdx), e.muted, abbreviation))
        ImGui::OpenPopup("##buspick");

    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup("##buspick")) return;
    for (int m = 0; m < count; ++m) {
        // A bus may be linked to another, and the row then shows and applies the bus it resolves
        // to. Two rows can thus share a label, and the pushed index keeps their ImGui ids apart.
        const int o = std::clamp(ResolveLinkedGroup(layout, m), 0, count - 1);
        const bool current = o == bus;
        ImGui::PushID(m);
        if (ImGui::MenuItem(layout.groups[o].name, current && e.groupOverride == -1 ? "Auto" : nullptr, current))
            ApplyBusToEvent(ctx, idx, layout.groups[o].busId);
        ImGui::PopID();
    }
    if (e.groupOverride >= 0) {
        ImGui::Separator();
        char autoLabel[kBusNameSize + 16];
        std::snprintf(autoLabel, sizeof autoLabel, "Auto (%s)", layout.groups[home].name);
        if (ImGui::MenuItem(autoLabel)) ApplyBusToEvent(ctx, idx, -1);
    }
    ImGui::EndPopup();
}
}  // namespace

// Splits at spaces, tabs, hyphens and underscores, a run of them counting as one break. "Big
// Low-End Hits" has four words and gives BLH; "Music" gives Mus, its case kept. A null name counts
// as empty; a null buffer or zero size writes nothing.
void BusAbbreviation(const char* name, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    std::string words[kMaxBusWords];
    int count = 0;
    for (const char* c = name ? name : ""; *c && count <= kMaxBusWords;) {
        while (*c && IsWordBreak(*c)) ++c;
        // Breaks at the end of the name would otherwise add an empty word, and initial() relies on
        // each word having a first character.
        if (!*c) break;
        if (count == kMaxBusWords) break;
        const char* start = c;
        while (*c && !IsWordBreak(*c)) ++c;
        words[count++].assign(start, c);
    }
    std::string out;
    const auto initial = [&](int i) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(words[i][0])));
    };
    if (count == 0) {
        out = "?";
    } else if (count == 1) {
        out = words[0].substr(0, 3);
    } else if (count == 2) {
        initial(0);
        initial(1);
    } else {
        initial(0);
        initial(1);
        initial(count - 1);
    }
    const size_t n = std::min(out.size(), size - 1);
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
}


bool DrawBusFace(const char* id, const ImVec2& at, float fh, uint32_t busColor, bool muted, const char* label) {
    const ThemePalette& p = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, BusButtonColor(busColor, kBusFaceShare, muted));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, BusButtonColor(busColor, kBusHoverShare, muted));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, BusButtonColor(busColor, kBusHeldShare, muted));
    ImGui::SetCursorScreenPos(at);
    // The id doubles as the button's ImGui label, so DrawBusButton passes one starting with ##,
    // which shows no text; the short name is drawn over the button afterwards.
    const bool clicked = ImGui::Button(id, ImVec2(fh, fh));
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);

    ImFont* font = GetFontSet().fontSmall ? GetFontSet().fontSmall : ImGui::GetFont();
    const float size = kBusLabelScale * ImGui::GetFontSize();
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label);
    DrawTextOutlined(ImGui::GetWindowDrawList(), font, size,
                     ImVec2(std::round((mn.x + mx.x - text.x) * 0.5f), std::round((mn.y + mx.y - text.y) * 0.5f)),
                     muted ? ColorWithAlpha(p.text, kMutedBusTextAlpha) : p.text, label);
    return clicked;
}

void ApplyBusToEvent(ProjectContext& ctx, int idx, int busId) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model, SetEventBus(ctx, idx, busId));
}

uint32_t BusButtonColor(uint32_t busColor, float share, bool muted) {
    // Scales the colour's own alpha and drops the fraction: 255 at the resting share 0.55 gives
    // 140, and muted, 255 * 0.55 * 0.35, gives 49.
    const float alpha = static_cast<float>((busColor >> 24) & 0xFFu);
    return ColorWithAlpha(busColor, static_cast<int>(alpha * share * (muted ? kMutedBusShare : 1.0f)));
}


int FillLayersShown(int fillLayers) { return fillLayers < 1 ? kDefaultFillLayers : fillLayers; }

const char* LayerCountFormat(int layers) { return layers == 1 ? "%d layer" : "%d layers"; }

// Returns a format for the drag field, not finished text; the current count is printed only to
// measure it. If "120 frames" is too wide, the field shows "120f".
std::string CrossfadeFormat(int frames, float width, float framePaddingX) {
    const char* format = frames == 1 ? "%d frame" : "%d frames";
    char text[32];
    std::snprintf(text, sizeof text, format, frames);
    if (ImGui::CalcTextSize(text).x + 2.0f * framePaddingX > width) return "%df";
    return format;
}

void DrawBottomRow(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const float fh = g.frame, sp = g.spacing;
    const float wc = g.contentWidth - fh - sp;
    // Takes three button squares with their gaps off the content width, one in wc and two here,
    // but never goes below two squares. With content 400, frame 20 and spacing 5, U is 325, and f
    // is 105 for three fields or 160 for two.
    const float U = std::max(wc - 2.0f * (fh + sp), 2.0f * fh);
    const bool threeFields = e.shape == ShapeFill || e.shape == ShapeScatter || e.shape == ShapeBed ||
                             e.shape == ShapeClip;
    const float f = threeFields ? (U - 2.0f * sp) / 3.0f : (U - sp) / 2.0f;
    const float rowY = g.height - g.pad - fh;  // local
    const bool areaOpen = ui.panView || ui.eqView;

    // The link is checked against the scene list before it serves as an index. areaOpen was read
    // before the buttons below run, so a click on them shows or hides this line on the next frame.
    if ((e.shape == ShapeFill || e.shape == ShapeBed) && !areaOpen && e.sceneLink >= 0 &&
        static_cast<size_t>(e.sceneLink) < model.scenes.size())
        DrawSceneLine(e, model.scenes[static_cast<size_t>(e.sceneLink)], g, U, rowY - (fh + sp));

    DrawFields(ctx, e, idx, g, f, rowY);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    SpaceToggleTarget target{dl, EventWeightColor(e)};
    // Opening the panner closes the EQ and the other way round, so a click never leaves both open.
    // The tooltip is chosen after the flip and names what the next click does.
    if (DrawSpaceToggle(target, ImVec2(g.secondX, g.bottomY), e.panManual, e.panX, e.panY, e.shape)) {
        ui.panView = !ui.panView;
        if (ui.panView) ui.eqView = false;
    }
    if (ImGui::IsItemHovered()) WrappedTooltip(ui.panView ? "Close Panner (P)" : "Open Panner (P)");
    DrawPanContextMenu(ctx, false, idx);

    if (DrawEQButton(ctx, dl, ImVec2(g.secondX - sp - fh, g.bottomY), &e)) {
        ui.eqView = !ui.eqView;
        if (ui.eqView) ui.panView = false;
    }
    if (ImGui::IsItemHovered()) WrappedTooltip(ui.eqView ? "Close EQ (Q)" : "Open EQ (Q)");
    EqContextMenu(ctx, {idx}, idx);

    DrawBusButton(ctx, e, idx, ImVec2(g.rightX, g.bottomY), fh);
}
