/*
 * Draws the bar under the video: shape buttons, clip and recipe keys, playback controls with an
 * editable timecode, the monitor level, and the lock and Build buttons. DrawTransportBar computes
 * all measures first, since the toolbar's labels, the centred group and the monitor compete for
 * one width, and then calls the section painters with the result. Values that must outlast a
 * frame, such as easing, timecode text and the monitor drag, live in gBar. The functions after the
 * unnamed namespace hold the conversions and decisions the painters rely on.
 */
#include "app/TransportBar.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/AppState.h"
#include "app/EventCommands.h"
#include "app/FrameHelpers.h"
#include "app/TraceItemCommands.h"
#include "app/PlayheadStep.h"
#include "app/TitleBar.h"
#include "app/TransportClock.h"
#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/Timecode.h"
#include "ui/export/DeliveryChip.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/LevelMeter.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/InputCallbacks.h"
#include "ui/widgets/KeyButtons.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {

constexpr const char* kGlyphPlay = "\xEF\x85\x84";
constexpr const char* kGlyphPause = "\xEF\x8A\x8B";
constexpr const char* kGlyphStop = "\xEF\x8A\x8D";
constexpr const char* kGlyphBack = "\xEF\x81\x88";
constexpr const char* kGlyphForward = "\xEF\x81\x91";
constexpr const char* kGlyphPlaceClip = "\xEF\x81\xA7";
constexpr const char* kGlyphRecipes = "\xEF\x9A\x82";

struct ShapeButton {
    const char* name;
    int32_t shape;
    // Neighbouring rows with the same number are joined into one strip.
    int group;
    int key;  // of the create command; 0 none
};
// Rows of a group must stay next to each other, because DrawShapeToolbar closes a strip as soon as
// the number changes. The width sums in DrawTransportBar count on three groups.
constexpr ShapeButton kShapeButtons[] = {
    {"Spot", ShapeSpot, 1, 1},       {"Bloom", ShapeBloom, 1, 2}, {"Contour", ShapeContour, 1, 3},
    {"Fill", ShapeFill, 2, 4},       {"Bed", ShapeBed, 2, 0},     {"Scatter", ShapeScatter, 3, 5},
};
constexpr int kShapeButtonCount = 6;
// All shape buttons share one width, measured from this label, so a longer name in the table needs
// a change here.
constexpr const char* kWidestShapeLabel = "\xEE\xA0\x82  Contour";

constexpr float kEdgeInset = 12.0f;
constexpr float kEaseSnap = 0.004f;
constexpr float kGlowRate = 12.0f;
constexpr float kGlowShownAbove = 0.02f;
// From the innermost ring to the outermost, at full glow.
constexpr int kGlowRingAlpha[3] = {42, 29, 16};
// Time constants in seconds: the level rises quickly and falls slowly.
constexpr float kMeterAttack = 0.015f;
constexpr float kMeterRelease = 0.18f;
constexpr float kMeterAwake = 0.0005f;
constexpr float kMinDb = -30.0f;
constexpr float kMaxDb = 20.0f;
constexpr float kDbRange = kMaxDb - kMinDb;
// Within this distance of 0 dB the gain becomes exactly 1, which makes unity easy to hit by
// dragging.
constexpr float kUnitySnapDb = 0.7f;
// Just above the slider's minimum, so its bottom end gives true silence even after rounding.
constexpr float kSilenceDb = -29.95f;
constexpr float kSilentGain = 0.0001f;
// Slightly above 1, so rounding around unity does not count as a boost.
constexpr float kBoostGain = 1.0009f;
// Where 0 dB falls on the slider: (0 + 30) / 50 = 0.6. It has to change along with the dB limits.
constexpr float kUnityTickShare = 0.6f;
// Moves the chain rows' ids clear of the recipe rows, which are numbered from 0 in the same popup.
constexpr int kChainIdBase = 10000;
constexpr size_t kTimecodeSize = 32;
constexpr int kTimecodeDigits = 8;

// The immediate-mode widgets are rebuilt each frame, so whatever spans frames is kept here.
struct TransportBarState {
    float toolbarLabelBlend = 1.0f;
    float buildGlow = 0.0f;
    float meterLeft = 0.0f, meterRight = 0.0f;
    bool tcEditing = false;
    // A focus request is used up by the first frame of the edit, which then sets tcSelectAllOnce
    // for the input callback.
    bool tcFocusRequest = false;
    bool tcSelectAllOnce = false;
    char tcBuffer[kTimecodeSize] = {};
    float monitorDragDb = 0.0f;  // the dragged value, before the unity snap
    bool monitorDragging = false;
};

TransportBarState gBar;

// The bar's measures for font size F.
struct BarMeasures {
    // F is the base font size, q a quarter of it, W and H the size of the bar. B is the frame
    // height under the small font and is therefore filled in later than the rest, while Bb is
    // derived from the base font.
    float F, q, B, Bb, H, W;
    float build, monitor, monitorHeight, monitorGap;
    float play, stop, step, smallGap, tcGap, tcWidth;
};

// The colour at alpha (0..255) times the toolkit's global alpha.
uint32_t Faded(uint32_t colour, int alpha) {
    // Draw-list calls do not apply the global alpha themselves, so disabled parts fade through
    // this: 235 at a global alpha of 0.2 becomes 47.
    const float a = std::clamp(alpha, 0, 255) * ImGui::GetStyle().Alpha;
    return ColorWithAlpha(colour, static_cast<int>(a));
}
// The colour at its own alpha times the global alpha.
uint32_t Faded(uint32_t colour) { return Faded(colour, static_cast<int>(colour >> IM_COL32_A_SHIFT)); }




// ---- Toolbar ----

void DrawShapeToolbar(ProjectContext& ctx, ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, float sw, int palette,
                      bool labels) {
    const float y = m.H * 0.5f - m.B * 0.5f;
    float x = kEdgeInset;
    const KeyCapTable& caps = KeyCapPalette(KeyCapPaletteIsDark(palette));
    int index = 0;
    // Each round handles one strip: the inner loop places the buttons and notes which is hovered
    // or held, then the strip is painted, then the labels. The strip needs those states before it
    // is drawn, and it would cover labels drawn earlier.
    while (index < kShapeButtonCount) {
        const int group = kShapeButtons[index].group;
        const int first = index;
        int hovered = -1, held = -1;
        // A strip of n buttons has n + 1 edges; the size allows for all buttons in one group.
        float edges[kShapeButtonCount + 1];
        while (index < kShapeButtonCount && kShapeButtons[index].group == group) {
            const ShapeButton& b = kShapeButtons[index];
            const int k = index - first;
            edges[k] = origin.x + x + k * sw;
            ImGui::SetCursorScreenPos(ImVec2(edges[k], origin.y + y));
            char id[16];
            // Numbered over the whole table rather than within the group, so the ids differ
            // between strips.
            std::snprintf(id, sizeof id, "##shp%d", index);
            if (ImGui::InvisibleButton(id, ImVec2(sw, m.B))) AddShapeEventAtPlayhead(ctx, b.shape);
            if (ImGui::IsItemActive()) held = k;
            if (ImGui::IsItemHovered()) {
                hovered = k;
                if (b.key > 0) WrappedTooltipF("Add %s (%d)", b.name, b.key);
                else WrappedTooltipF("Add %s", b.name);
            }
            ++index;
        }
        const int n = index - first;
        edges[n] = origin.x + x + n * sw;
        DrawSegmentStrip(dl, ImVec2(edges[0], origin.y + y), m.B, edges, n, hovered, held, palette);
        for (int k = 0; k < n; ++k) {
            const ShapeButton& b = kShapeButtons[first + k];
            const bool lit = k == hovered || k == held;
            const uint32_t colour = Faded(caps[lit ? kCapLabelLit : kCapLabel], 255);
            // The held key's label moves down by one unit with the pressed face.
            const float drop = k == held ? 1.0f : 0.0f;
            const ImVec2 at(edges[k], origin.y + y + drop);
            if (labels) {
                char text[32];
                std::snprintf(text, sizeof text, "%s  %s", ShapeGlyph(b.shape), b.name);
                const ImVec2 size = ImGui::CalcTextSize(text);
                // Centring can land between pixels, which would blur the text, so the position is
                // snapped to the pixel grid.
                const float sx = PixelScaleX(), sy = PixelScaleY();
                dl->AddText(ImVec2(SnapToPixel(at.x + (sw - size.x) * 0.5f, sx), SnapToPixel(at.y + (m.B - size.y) * 0.5f, sy)),
                            colour, text);
            } else {
                DrawIconGlyph(dl, at, ImVec2(sw, m.B), ShapeGlyph(b.shape), colour, 0.0f);
            }
        }
        x += n * sw + 3.0f * m.q;
    }
}

void DrawRecipesPopup(ProjectContext& ctx, const BarMeasures& m, const ImVec2& anchor) {
    PopupStyleScope style;
    const ImGuiIO& io = ImGui::GetIO();
    const float width = std::max(m.F * 14.0f, 180.0f);
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Appearing, ImVec2(0, 0));
    // Equal minimum and maximum widths fix the width; the height follows the content up to half
    // the display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, io.DisplaySize.y * 0.5f));
    // EndPopup may be called only when BeginPopup returned true, hence the early return while the
    // popup is closed.
    if (!ImGui::BeginPopup("##toolbarPresets")) return;
    const std::vector<EventPreset>& recipes = GetRecipeList();
    const std::vector<RecipeChain>& chains = GetChainList();
    const uint32_t dim = GetThemePalette().textDim;
    if (recipes.empty() && chains.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, dim);
        ImGui::TextUnformatted("No recipes or chains saved");
        ImGui::PopStyleColor();
    }
    auto header = [&](const char* text) {
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(dim, 120));
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
        ImGui::Separator();
    };
    if (!recipes.empty()) {
        header("Recipes");
        for (int i = 0; i < static_cast<int>(recipes.size()); ++i) {
            // Limits just the index for the glyph lookup; the recipe's stored shape stays as it
            // is.
            const int32_t shape = std::clamp(recipes[i].shape, 0, kShapeTypeCount - 1);
            if (IconSelectableSimple(ShapeGlyph(shape), recipes[i].name, i)) InsertRecipeAsEvent(ctx, i);
        }
    }
    // Chains show without recipes too; saved chains must not leave the popup empty.
    if (!chains.empty()) {
        if (!recipes.empty()) ImGui::Spacing();
        header("Chains");
        for (int j = 0; j < static_cast<int>(chains.size()); ++j) {
            const int items = static_cast<int>(chains[j].items.size());
            char row[160];
            // One item reads "1 event", zero or several read "0 events", "3 events". A long name
            // is cut to fit the buffer.
            std::snprintf(row, sizeof row, "%s, %d event%s", chains[j].name, items, items == 1 ? "" : "s");
            // The row's text also serves as its id, so the pushed number keeps two chains with the
            // same name and size apart.
            ImGui::PushID(j + kChainIdBase);
            if (ImGui::Selectable(row)) AddEventFromPreset(ctx, j);
            ImGui::PopID();
        }
    }
    ImGui::EndPopup();
}

// ---- Transport ----

// Stop: stopped, with the playhead, the engine and the picture back at 0.
void StopTransport(ProjectContext& ctx) {
    StopPlayback(ctx);
    // Set between the two calls: playback has stopped by then, and the seek goes to the playhead,
    // so it needs the new value.
    GetUIState().playheadTime = 0.0f;
    SeekTransportToPlayhead(ctx);
}

// Reports the press at mouse down rather than on release. clicked is written on each call, so a
// caller can reuse one variable for several buttons.
void DrawGlyphButton(ImDrawList* dl, const char* id, const ImVec2& pos, float size, ImFont* font, const char* glyph,
                     uint32_t idle, uint32_t hover, bool* clicked) {
    ImGui::SetCursorScreenPos(pos);
    *clicked = ImGui::InvisibleButton(id, ImVec2(size, size), ImGuiButtonFlags_PressedOnClick);
    const uint32_t colour = ImGui::IsItemHovered() ? hover : idle;
    ImGui::PushFont(font);
    DrawIconGlyph(dl, pos, ImVec2(size, size), glyph, Faded(colour), 0.0f);
    ImGui::PopFont();
}

// Begins with the time on show as the text. The label has already been drawn this frame, so the
// input field takes its place from the next one.
void StartTimecodeEdit(const char* shown) {
    gBar.tcEditing = true;
    gBar.tcFocusRequest = true;
    std::snprintf(gBar.tcBuffer, sizeof gBar.tcBuffer, "%s", shown);
}

// Shows either a clickable label or an input field at the same spot, depending on tcEditing. Both
// paths have to pop the large font.
void DrawTimecode(ProjectContext& ctx, ImDrawList* dl, const ImVec2& pos, const BarMeasures& m, ImFont* large, const char* shown) {
    const DerivedColors& bar = GetDerivedColors();
    ImGui::PushFont(large);
    const ImVec2 text = ImGui::CalcTextSize(shown);
    if (!gBar.tcEditing) {
        dl->AddText(pos, Faded(bar.barText, 255), shown);
        ImGui::SetCursorScreenPos(pos);
        ImGui::InvisibleButton("##tcLocate", text);
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) StartTimecodeEdit(shown);
        ImGui::PopFont();
        return;
    }
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Shifted out by the frame padding, so the digits stay in place when the label turns into a
    // field.
    ImGui::SetCursorScreenPos(ImVec2(pos.x - pad.x, pos.y - pad.y));
    ImGui::SetNextItemWidth(2.0f * pad.x + text.x);
    // SetKeyboardFocusHere applies to the next widget, so it must come right before the input. It
    // runs once per edit; repeating it would hold the focus and keep the user from clicking away.
    if (gBar.tcFocusRequest) {
        ImGui::SetKeyboardFocusHere();
        gBar.tcFocusRequest = false;
        gBar.tcSelectAllOnce = true;
    }
    // With the Enter flag InputText returns true on Enter alone, not on each change. The
    // always-callback is what gets to see tcSelectAllOnce.
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll |
                                      ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways;
    const bool entered =
        ImGui::InputText("##tcEdit", gBar.tcBuffer, sizeof gBar.tcBuffer, flags, TimecodeCharFilter, &gBar.tcSelectAllOnce);
    // Enter closes the field even when the text does not parse, in which case the playhead stays
    // put. Losing the focus any other way drops the text.
    if (entered) {
        LocateTypedTimecode(ctx, gBar.tcBuffer);
        gBar.tcEditing = false;
    } else if (ImGui::IsItemDeactivated()) {
        gBar.tcEditing = false;
    }
    ImGui::PopFont();
}

void DrawTransportGroup(ProjectContext& ctx, ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, float cx, float groupWidth) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const DerivedColors& bar = GetDerivedColors();
    const FontSet& fonts = GetFontSet();
    ImFont* large = FontOr(fonts.fontLarge);
    ImFont* base = FontOr(fonts.fontBody);
    ImFont* small = FontOr(fonts.fontSmall);

    char shown[kTimecodeSize];
    // The start timecode is added to the playhead, so the display shows programme time. Negative
    // sums show as zero, and a frame rate below 1 counts as 1.
    FormatSecondsAsTimecode(std::max(0.0, static_cast<double>(model.startTC) + ui.playheadTime),
                            std::max(1.0f, model.fps), model.dropFrame, shown, sizeof shown);

    // Rounded so the group does not sit between pixels while its centre moves with the toolbar's
    // easing.
    float x = origin.x + std::round(cx - groupWidth * 0.5f);
    const float mid = origin.y + m.H * 0.5f;
    bool clicked = false;
    DrawGlyphButton(dl, "##play", ImVec2(x, mid - m.play * 0.5f), m.play, large, ui.playing ? kGlyphPause : kGlyphPlay,
                    bar.barText, bar.barTextSecondary, &clicked);
    if (clicked) TogglePlayback(ctx);
    x += m.play + m.smallGap;
    DrawGlyphButton(dl, "##stop", ImVec2(x, mid - m.stop * 0.5f), m.stop, base, kGlyphStop, bar.barTextDim,
                    bar.barTextSecondary, &clicked);
    if (clicked) StopTransport(ctx);
    x += m.stop + m.smallGap;
    DrawGlyphButton(dl, "##fback", ImVec2(x, mid - m.step * 0.5f), m.step, small, kGlyphBack, bar.barTextSecondary,
                    bar.barText, &clicked);
    if (clicked) ui.playheadTime = StepPlayheadFrames(ui.playheadTime, model.fps, model.totalDuration, -1);
    x += m.step + m.tcGap;
    ImGui::PushFont(large);
    // The line height depends on the font, so it is read with the large one pushed, as
    // DrawTimecode will use.
    const float textHeight = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    DrawTimecode(ctx, dl, ImVec2(x, std::round(mid - textHeight * 0.5f)), m, large, shown);
    // Steps by the width reserved for the zeros, not by the text on show, so the forward button
    // stays still while digits change.
    x += m.tcWidth + m.tcGap;
    DrawGlyphButton(dl, "##ffwd", ImVec2(x, mid - m.step * 0.5f), m.step, small, kGlyphForward, bar.barTextSecondary,
                    bar.barText, &clicked);
    if (clicked) ui.playheadTime = StepPlayheadFrames(ui.playheadTime, model.fps, model.totalDuration, 1);
}

// ---- Monitor ----

void SmoothMeters(ProjectContext& ctx, float dt) {
    AudioMixerState& mixer = ctx.mixer;
    const bool playing = mixer.playing.load();
    // With playback stopped the goal is zero, so the levels fall off smoothly instead of freezing.
    // The peaks are plain floats read through atomic_ref; relaxed order suffices because no other
    // data depends on them.
    const float peaks[2] = {
        playing ? std::atomic_ref<float>(mixer.meters.peakLeft).load(std::memory_order_relaxed) : 0.0f,
        playing ? std::atomic_ref<float>(mixer.meters.peakRight).load(std::memory_order_relaxed) : 0.0f,
    };
    float* levels[2] = {&gBar.meterLeft, &gBar.meterRight};
    // The exponential makes the speed independent of the frame rate. A frame of 16 ms closes about
    // 66% of the gap upward but only about 8.5% downward.
    const float attack = 1.0f - std::exp(-dt / kMeterAttack), release = 1.0f - std::exp(-dt / kMeterRelease);
    for (int i = 0; i < 2; ++i) {
        float& v = *levels[i];
        v += (peaks[i] - v) * (peaks[i] > v ? attack : release);
        // Keeps frames coming while a level is still visible; below the threshold the bar can go
        // idle.
        if (v > kMeterAwake) RequestRedraw();
    }
}

void MonitorTooltip(bool muted, float db) {
    if (muted) WrappedTooltip("Monitor muted");
    else WrappedTooltipF("Monitor: %+.1f dB", db);
}

// Counts back from the right edge. For font size 16, a bar 1600 wide and a vertical frame padding
// of 3 this is 1600 - 120 - 12 - 22 - 80 - 48 = 1318.
float MonitorSliderLeft(const BarMeasures& m) { return m.W - m.build - kEdgeInset - m.Bb - m.monitor - m.monitorGap; }
// The knob is a share of the slider's hit height: 17.6 + 4 = 21.6, times 0.62, rounds to 13.
float MonitorKnob(const BarMeasures& m) { return std::round((m.monitorHeight + 4.0f) * 0.62f); }
// The left edge of the monitor's mute button, from the bar's left.
float MonitorLeft(const BarMeasures& m, float glyphWidth) {
    // Mirrors the way DrawMonitor places its mute button: 4 units and half a knob before the
    // slider, then the glyph, then 3 units of button margin. The two must change together.
    return MonitorSliderLeft(m) - 4.0f - MonitorKnob(m) * 0.5f - glyphWidth - 3.0f;
}

// Whether the words that say no output plays fit whole in the monitor's room,
// from its mute button to the slider's end.
bool NoOutputWordsFit(const BarMeasures& m, float glyphWidth) {
    // Measures in whichever font is current, so the caller pushes the font that the words will be
    // drawn in.
    return ImGui::CalcTextSize(kNoAudioOutputText).x <= MonitorSliderLeft(m) + m.monitor - MonitorLeft(m, glyphWidth);
}

// Where the monitor would be: the words that say no output plays.
void DrawNoOutputLabel(ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, float glyphWidth) {
    const ThemePalette& theme = GetThemePalette();
    const ImVec2 size = ImGui::CalcTextSize(kNoAudioOutputText);
    const ImVec2 at(std::round(origin.x + MonitorLeft(m, glyphWidth)), std::round(origin.y + m.H * 0.5f - size.y * 0.5f));
    dl->AddText(at, Faded(theme.warning, 235), kNoAudioOutputText);
    ImGui::SetCursorScreenPos(at);
    // ImGui asserts on an invisible button of zero size, so each side is at least 1.
    ImGui::InvisibleButton("##noOutput", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (ImGui::IsItemHovered())
        WrappedTooltip("No output is open: playback keeps its own time. Choose one in Settings.");
}

// Where the words do not fit: the muted speaker in the warning colour, its
// tooltip saying what it means. left is from the bar's left.
void DrawNoOutputIcon(ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, float left) {
    const ImVec2 at(std::round(origin.x + left), std::round(origin.y + m.H * 0.5f - m.B * 0.5f));
    ImGui::SetCursorScreenPos(at);
    // Shares its id with the words' button; a frame draws one or the other, so they do not clash.
    ImGui::InvisibleButton("##noOutput", ImVec2(m.B, m.B));
    DrawIconGlyph(dl, at, ImVec2(m.B, m.B), kGlyphSpeakerMuted, Faded(GetThemePalette().warning, 235), 0.0f);
    if (ImGui::IsItemHovered())
        WrappedTooltipF("%s: playback keeps its own time. Choose an output in Settings.", kNoAudioOutputText);
}

void DrawMonitor(ProjectContext& ctx, ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, int palette) {
    AudioMixerState& mixer = ctx.mixer;
    const ThemePalette& theme = GetThemePalette();
    const DerivedColors& bar = GetDerivedColors();
    // The mixer keeps plain fields, and every access here goes through atomic_ref so that reads
    // and writes stay whole across threads.
    std::atomic_ref<float> gain(mixer.monitorGain);
    std::atomic_ref<bool> mutedFlag(mixer.monitorMuted);
    // Read once, so the glyph, its colour and the knob agree within the frame. A click on the
    // glyph changes the stored flag, and the drawing follows next frame.
    const bool muted = mutedFlag.load();
    float db = MonitorGainToDb(gain.load());

    const float left = origin.x + MonitorSliderLeft(m);
    const float top = origin.y + m.H * 0.5f - m.monitorHeight * 0.5f;
    const float knob = MonitorKnob(m);

    // The mute glyph.
    const char* glyph = muted ? kGlyphSpeakerMuted : kGlyphSpeaker;
    const ImVec2 glyphSize = ImGui::CalcTextSize(glyph);
    const ImVec2 glyphPos(left - 4.0f - knob * 0.5f - glyphSize.x, std::round(origin.y + m.H * 0.5f - glyphSize.y * 0.5f));
    const bool boosting = gain.load() > kBoostGain;
    const uint32_t glyphColour = muted ? Faded(theme.mute, 235) : boosting ? Faded(theme.accent, 255)
                                                                          : Faded(bar.barText, 180);
    ImGui::SetCursorScreenPos(ImVec2(glyphPos.x - 3.0f, glyphPos.y - 2.0f));
    if (ImGui::InvisibleButton("##monMute", ImVec2(glyphSize.x + 6.0f, glyphSize.y + 4.0f))) mutedFlag.store(!muted);
    if (ImGui::IsItemHovered()) MonitorTooltip(mutedFlag.load(), db);
    dl->AddText(glyphPos, glyphColour, glyph);

    // The slider over the meter.
    ImGui::SetCursorScreenPos(ImVec2(left - knob * 0.5f, top - 2.0f));
    // Wider than the meter by half a knob on either side, so the knob can still be grabbed at both
    // ends.
    ImGui::InvisibleButton("##monitorTr", ImVec2(m.monitor + knob, m.monitorHeight + 4.0f));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    // Tested before the drag, since the second click of a double click also holds the slider. It
    // resets to unity and ends the drag, so a mouse still held starts a new one from 0 dB.
    if ((hovered || held) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        gain.store(1.0f);
        gBar.monitorDragging = false;
        SavePrefs();
    } else if (held) {
        // The drag accumulates its own unsnapped value. Reading back the stored gain would undo
        // small moves: 0.3 dB per frame from unity would snap to 0 dB each time and never leave
        // it.
        if (!gBar.monitorDragging) {
            gBar.monitorDragging = true;
            gBar.monitorDragDb = db;
        }
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (dx != 0.0f) {
            gBar.monitorDragDb = DragMonitorDb(gBar.monitorDragDb, dx, m.monitor);
            gain.store(MonitorDbToGain(gBar.monitorDragDb));
        }
    } else if (gBar.monitorDragging) {
        // Saves once on release instead of on each movement.
        gBar.monitorDragging = false;
        SavePrefs();
    }
    if (hovered) MonitorTooltip(muted, db);
    // Read again so that the knob shows this frame's drag or reset.
    db = MonitorGainToDb(gain.load());

    const ImVec2 min(left, top), max(left + m.monitor, top + m.monitorHeight);
    DrawLevelMeter(ctx, dl, min, max, false, false);
    const float tick = std::round(left + m.monitor * kUnityTickShare);
    dl->AddRectFilled(ImVec2(tick, top), ImVec2(tick + 1.0f, max.y), Faded(bar.barText, 150));
    // Maps -30 dB to the left end, 0 dB to 0.6 of the width and 20 dB to the right end; 10 dB lies
    // at 0.8.
    const float knobX = left + m.monitor * (db - kMinDb) / kDbRange;
    // Fills from the unity tick to the knob, showing how far the level is boosted.
    if (gain.load() > kBoostGain)
        dl->AddRectFilled(ImVec2(tick, top), ImVec2(knobX, max.y), Faded(theme.accent, 60), 2.0f);
    DrawPill(dl, ImVec2(knobX, top + m.monitorHeight * 0.5f), knob, knob, false, hovered, held, muted, palette, false);
}

// ---- Lock and Build ----

void DrawLockAndBuild(ProjectContext& ctx, ImDrawList* dl, const ImVec2& origin, const BarMeasures& m, int palette) {
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const ThemePalette& theme = GetThemePalette();
    const float y = origin.y + m.H * 0.5f - m.B * 0.5f;
    const float buildLeft = origin.x + m.W - m.build - kEdgeInset;
    const float lockLeft = buildLeft - m.Bb;

    int locked = 0;
    for (const SyncEvent& e : model.events) locked += e.locked ? 1 : 0;
    const LockAction action = LockActionFor(model.events);
    const bool marks = action == LockAction::LockAgain;

    ImGui::SetCursorScreenPos(ImVec2(lockLeft, y));
    const bool lockPressed = ImGui::InvisibleButton("##tblock", ImVec2(m.Bb, m.B));
    const bool lockHovered = ImGui::IsItemHovered(), lockHeld = ImGui::IsItemActive();
    if (lockHovered && action != LockAction::None) WrappedTooltip(LockActionText(action));
    // Three edges for two segments: the strip runs on beneath the Build button, which is painted
    // over the second one.
    const float edges[3] = {lockLeft, buildLeft, buildLeft + m.build};
    DrawSegmentStrip(dl, ImVec2(lockLeft, y), m.B, edges, 2, lockHovered ? 0 : -1, lockHeld ? 0 : -1, palette);
    // Any locked event gives the accent colour. Otherwise the open lock is dim: 200 when hovered,
    // 120 when events can be locked again, 60 when neither holds.
    const uint32_t lockColour = locked > 0 ? Faded(theme.accent, 200)
                                           : Faded(theme.textDim, lockHovered ? 200 : marks ? 120 : 60);
    DrawIconGlyph(dl, ImVec2(lockLeft, y), ImVec2(m.Bb, m.B), locked > 0 ? kGlyphLock : kGlyphUnlocked, lockColour,
                  0.0f);
    if (lockPressed) ApplyEditResult(ui, model, ApplyLockAction(ctx, action));

    // Uses the count taken before the lock button was handled, so a press there shows on this
    // button from the next frame.
    const BuildButtonState build = BuildButtonFor(!GetLibraryCollection().libraries.empty(),
                                                  static_cast<int>(model.events.size()), locked, IsExportRunning());
    ImFont* title = TitleFont();
    ImGui::PushFont(title);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Splits the height left over by the larger font evenly above and below; the floor keeps the
    // padding from going negative when the font is taller than the button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad.x, std::max(0.0f, (m.B - ImGui::GetFontSize()) * 0.5f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.accentBright);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.accentBright);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textOnAccent);
    ImGui::SetCursorScreenPos(ImVec2(buildLeft, y));
    ImGui::BeginDisabled(!build.enabled);
    const bool buildPressed = ImGui::Button(build.label, ImVec2(m.build, m.B));
    ImGui::EndDisabled();
    const bool buildHovered = build.enabled && ImGui::IsItemHovered();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (buildPressed) PressBuildButton(ctx);

    const float glowTarget = buildHovered ? 1.0f : 0.0f;
    // The same kind of easing as the tab labels: at 1/60 s each frame covers 0.2 of the remaining
    // distance.
    gBar.buildGlow += std::min(ImGui::GetIO().DeltaTime * kGlowRate, 1.0f) * (glowTarget - gBar.buildGlow);
    if (std::fabs(glowTarget - gBar.buildGlow) > kEaseSnap) RequestRedraw();
    if (gBar.buildGlow > kGlowShownAbove) {
        // Three outlines 2, 4 and 6 units out, with corner radii of 5, 7 and 9 so the curves stay
        // parallel to the button's radius of 3.
        for (int n = 1; n <= 3; ++n) {
            const float grow = 2.0f * n;
            dl->AddRect(ImVec2(buildLeft - grow, y - grow), ImVec2(buildLeft + m.build + grow, y + m.B + grow),
                        Faded(theme.accent, static_cast<int>(kGlowRingAlpha[n - 1] * gBar.buildGlow)), grow + 3.0f, 0,
                        2.0f);
        }
    }
}

}  // namespace

// Reads a plain run of digits from the right, as on an edit keypad: "1234" becomes "00:00:12:34".
// Empty text and text with any other character come back unchanged for the parser to judge.
std::string NormalizeTypedTimecode(std::string_view typed) {
    const bool digits = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!digits) return std::string(typed);
    std::string eight(kTimecodeDigits, '0');
    // More than eight digits keep the last eight; fewer overwrite the end of the zeros.
    const size_t take = std::min(typed.size(), static_cast<size_t>(kTimecodeDigits));
    eight.replace(kTimecodeDigits - take, take, typed.substr(typed.size() - take));
    return eight.substr(0, 2) + ":" + eight.substr(2, 2) + ":" + eight.substr(4, 2) + ":" + eight.substr(6, 2);
}

// Turns typed programme time into a playhead position. Returns false and leaves the playhead alone
// when the text does not parse.
bool LocateTypedTimecode(ProjectContext& ctx, std::string_view typed) {
    const ProjectModel& model = ctx.model;
    const std::string text = NormalizeTypedTimecode(typed);
    int64_t frames = 0;
    if (!ParseTimecodeText(text.c_str(), MakeTimecodeRate(std::max(1.0f, model.fps), model.dropFrame), &frames))
        return false;
    const TimecodeRate rate = MakeTimecodeRate(std::max(1.0f, model.fps), model.dropFrame);
    // With a start of 3600 s, "01:00:05:00" at 25 fps without drop frames is 3605 s and lands at 5
    // s.
    const float seconds = static_cast<float>(FramesToSeconds(frames, rate) - model.startTC);
    // A time before the start goes to 0 and one past the end goes to the end; a negative duration
    // counts as 0.
    GetUIState().playheadTime = seconds > 0.0f ? std::min(seconds, std::max(0.0f, model.totalDuration)) : 0.0f;
    SeekTransportToPlayhead(ctx);
    return true;
}

float MonitorGainToDb(float gain) {
    // Written as a negation so that NaN also ends up at the minimum, and the logarithm sees
    // neither zero nor a negative gain.
    if (!(gain > kSilentGain)) return kMinDb;
    // A gain of 10 gives 20 dB and 0.5 about -6 dB; 0.001 would be -60 and is raised to -30.
    return std::clamp(20.0f * std::log10(gain), kMinDb, kMaxDb);
}

// Not an exact inverse of MonitorGainToDb: 0.5 dB gives a gain of 1, and -30 dB gives 0 instead of
// about 0.032. In between, 6 dB gives about 2.
float MonitorDbToGain(float db) {
    if (std::fabs(db) < kUnitySnapDb) return 1.0f;
    if (db <= kSilenceDb) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

float DragMonitorDb(float db, float dx, float sliderWidth) {
    // A width of zero, a negative one or NaN leaves the level as it is and avoids the division.
    if (!(sliderWidth > 0.0f)) return db;
    // The slider's width covers the 50 dB range, so 8 units on a slider 80 wide move the level by
    // 5 dB.
    return std::clamp(db + dx * kDbRange / sliderWidth, kMinDb, kMaxDb);
}

// Keeps the group between the toolbar and whatever is on its right. With the toolbar ending at
// 400, a gap of 12 and a group 300 wide, the centre is at least 562. A monitor at 680 allows at
// most 518, so it is given up; a lock at 900 then allows up to 738.
TransportPlacement PlaceTransportGroup(float wantedCentre, float groupWidth, float toolbarEnd, float monitorLeft,
                                       float lockLeft, float gap) {
    TransportPlacement placed;
    const float leftmost = toolbarEnd + gap + groupWidth * 0.5f;
    float rightmost = monitorLeft - gap - groupWidth * 0.5f;
    if (rightmost < leftmost) {
        placed.monitorShown = false;
        rightmost = lockLeft - gap - groupWidth * 0.5f;
    }
    // The left limit is applied last, so if even the lock leaves too little room the group still
    // clears the toolbar.
    placed.centre = std::max(std::min(wantedCentre, rightmost), leftmost);
    return placed;
}

BuildButtonState BuildButtonFor(bool hasLibraries, int eventCount, int lockedCount, bool exportRunning) {
    BuildButtonState state;
    // Without a library there is nothing to build from, so the button leads to the Library tab
    // instead, whatever the number of events.
    if (!hasLibraries) {
        state.label = "Library";
        state.enabled = !exportRunning;
        state.opensLibrary = true;
        return state;
    }
    // At least one event must be unlocked: three events with three locked disable the button, and
    // so does an empty project.
    state.enabled = eventCount > 0 && lockedCount < eventCount && !exportRunning;
    return state;
}

// Performs the press by leaving a request in the UI state; no building happens here. Tests the
// libraries itself, matching the case in which BuildButtonFor offers the library.
void PressBuildButton(ProjectContext& ctx) {
    if (GetBusyWork().busy.load()) return;
    UIState& ui = GetUIState();
    if (GetLibraryCollection().libraries.empty()) {
        ui.currentTab = TabLibrary;
        return;
    }
    // When the edit cannot begin, the press ends without a request.
    if (!BeginEdit(ctx, UndoStep::Take)) return;
    const std::vector<SyncEvent>& events = ctx.model.events;
    BuildRequest request;
    for (int i = 0; i < static_cast<int>(events.size()); ++i)
        if (!events[i].locked) request.eventIndices.push_back(i);
    // With nothing locked the list is emptied and the request covers the whole project. Five
    // events with two locked give a list of three indices and the per-event kind.
    if (request.eventIndices.size() == events.size()) {
        request.eventIndices.clear();
        request.kind = BuildRequestBuild;
    } else {
        request.kind = BuildRequestEvents;
    }
    ui.buildRequest = std::move(request);
}

// Actions without a text give an empty string rather than null.
const char* LockActionText(LockAction action) {
    switch (action) {
    case LockAction::UnlockAll: return "Unlock all";
    case LockAction::LockAgain: return "Lock again";
    default: return "";
    }
}

void DrawTransportBar(ProjectContext& ctx, const UILayout& layout) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ThemePalette& theme = GetThemePalette();
    const FontSet& fonts = GetFontSet();

    BarMeasures m{};
    // A layout without a font size falls back to the current font's.
    m.F = layout.fontSize > 0.0f ? layout.fontSize : ImGui::GetFontSize();
    m.q = m.F * 0.25f;
    m.W = layout.displayWidth;
    m.H = layout.transportHeight;
    m.Bb = m.F + 2.0f * style.FramePadding.y;
    // These sizes grow with the font but have a floor: Build is 120 wide at size 16, and 80 at
    // size 10, where the factor alone would give 75.
    m.build = std::max(m.F * 7.5f, 80.0f);
    m.monitor = std::max(m.F * 5.0f, 60.0f);
    m.monitorHeight = std::max(m.F * 1.1f, 16.0f);
    m.monitorGap = std::max(m.F * 3.0f, 40.0f);
    m.play = std::max(m.F * 1.6f, 26.0f);
    m.stop = std::max(m.F * 1.25f, 20.0f);
    m.step = std::max(m.F * 1.35f, 22.0f);
    m.smallGap = std::max(m.F * 0.4f, 6.0f);
    m.tcGap = std::max(m.F * 0.5f, 8.0f);
    ImGui::PushFont(FontOr(fonts.fontLarge));
    // Measured on zeros in the large font, so the group's width does not depend on the time being
    // shown.
    m.tcWidth = ImGui::CalcTextSize("00:00:00:00").x;
    ImGui::PopFont();
    // Measured before the small font is pushed, because DrawMonitor runs after that font has been
    // popped.
    const float monitorGlyph = ImGui::CalcTextSize(kGlyphSpeaker).x;

    ImGui::SetCursorPos(ImVec2(0.0f, layout.titleHeight + layout.videoHeight));
    WidgetSkinScope skin(0);
    ImGui::BeginChild("##transport", ImVec2(m.W, m.H), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    dl->AddRectFilled(origin, ImVec2(origin.x + m.W, origin.y + m.H), Faded(theme.barBg));
    dl->AddRectFilled(origin, ImVec2(origin.x + m.W, origin.y + 1.0f), Faded(theme.border));
    dl->AddRectFilled(ImVec2(origin.x, origin.y + m.H - 1.0f), ImVec2(origin.x + m.W, origin.y + m.H),
                      Faded(theme.border));
    const int palette = ((theme.barBg >> IM_COL32_G_SHIFT) & 0xFF) < 128 ? 1 : 0;

    ImGui::PushFont(FontOr(fonts.fontSmall));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    // The frame height follows the current font, so it is read after the small one is pushed.
    m.B = ImGui::GetFrameHeight();
    const float labelled = 2.0f * style.FramePadding.x + ImGui::CalcTextSize(kWidestShapeLabel).x;
    const float glyphOnly = std::round(m.B);
    const float placeWidth = std::max(m.B, 2.0f * style.FramePadding.x + ImGui::CalcTextSize(kGlyphPlaceClip).x);
    const float recipesWidth = std::max(m.B, 2.0f * style.FramePadding.x + ImGui::CalcTextSize(kGlyphRecipes).x);
    // The toolbar with every label open: 6q for the gaps between the three groups, six buttons,
    // then the two keys with 3q before each.
    const float fullToolbar = 6.0f * m.q + 6.0f * labelled + 3.0f * m.q + placeWidth + 3.0f * m.q + recipesWidth;
    const float rightCluster = m.W - m.build - kEdgeInset - m.B - m.monitor - m.monitorGap - monitorGlyph - 16.0f;
    const float group = m.play + m.smallGap + m.stop + m.smallGap + m.step + m.tcGap + m.tcWidth + m.tcGap + m.step;
    // Labels stay only if the fully labelled toolbar ends before the group at its wanted centre.
    // The test ignores the current blend, so the easing cannot flip its own target.
    const float target =
        kEdgeInset + fullToolbar + 3.0f * m.q > std::max((rightCluster + kEdgeInset + fullToolbar) * 0.5f, m.W * 0.5f) - group * 0.5f
            ? 0.0f
            : 1.0f;
    // Eased exactly as the title bar's tab labels.
    gBar.toolbarLabelBlend = StepTabLabelBlend(gBar.toolbarLabelBlend, target, io.DeltaTime);
    if (gBar.toolbarLabelBlend != target) RequestRedraw();
    const float sw = glyphOnly + (labelled - glyphOnly) * gBar.toolbarLabelBlend;
    // Centres the group between the toolbar and the right-hand controls, though not left of the
    // bar's middle. The subtraction takes off what the six folding buttons have already given up.
    const float wantedCx =
        std::max((kEdgeInset + fullToolbar - (labelled - sw) * 6.0f + rightCluster) * 0.5f, m.W * 0.5f);
    const float toolbarEnd = kEdgeInset + kShapeButtonCount * sw + 9.0f * m.q + placeWidth + 3.0f * m.q + recipesWidth;
    const float lockLeft = m.W - m.build - kEdgeInset - m.Bb;
    TransportPlacement placed =
        PlaceTransportGroup(wantedCx, group, toolbarEnd, MonitorLeft(m, monitorGlyph), lockLeft, 3.0f * m.q);
    // Without an output the bar says so at every width: in words where the
    // monitor would be, else as an icon there or, with no monitor room, just
    // before the lock, where the group keeps clear of it.
    const bool noOutput = NoAudioOutput();
    // The fit is tested in the font DrawNoOutputLabel is later called with.
    ImGui::PushFont(FontOr(fonts.fontSmall));
    const bool noOutputWords = noOutput && placed.monitorShown && NoOutputWordsFit(m, monitorGlyph);
    ImGui::PopFont();
    float noOutputIconLeft = MonitorLeft(m, monitorGlyph);
    if (noOutput && !placed.monitorShown) {
        noOutputIconLeft = lockLeft - m.q - m.B;
        // The icon's left edge serves as both limits, so the group stays clear of it either way.
        // The result may report the monitor as shown again, but noOutput is tested first when
        // drawing.
        placed = PlaceTransportGroup(wantedCx, group, toolbarEnd, noOutputIconLeft, noOutputIconLeft, 3.0f * m.q);
    }

    // The toolbar rests while the Trace tab shows its trace data.
    const bool toolbarOff = TraceKeysApply();
    // Called with false as well, so that the EndDisabled further down always has its partner.
    ImGui::BeginDisabled(toolbarOff);
    DrawShapeToolbar(ctx, dl, origin, m, sw, palette, gBar.toolbarLabelBlend > kTabLabelsShownAbove);
    // Past the three groups (each followed by 3q) and the 3q before Place Clip.
    float x = origin.x + kEdgeInset + kShapeButtonCount * sw + 9.0f * m.q;
    const float y = origin.y + m.H * 0.5f - m.B * 0.5f;
    // Inside the disabled range the toolkit already fades these keys.
    if (DrawKeyButton("##placeMaterial", ImVec2(x, y), ImVec2(placeWidth, m.B), kGlyphPlaceClip, true, true, palette))
        PlaceAudioFileAsClip(ctx);
    if (ImGui::IsItemHovered()) WrappedTooltip("Place Clip");
    x += placeWidth + 3.0f * m.q;
    if (DrawKeyButton("##presetRecall", ImVec2(x, y), ImVec2(recipesWidth, m.B), kGlyphRecipes, true, true, palette))
        ImGui::OpenPopup("##toolbarPresets");
    if (ImGui::IsItemHovered()) WrappedTooltip("Recipes");
    // Called each frame, not just on the click: OpenPopup only marks the popup as open, and it is
    // drawn here for as long as it stays so.
    DrawRecipesPopup(ctx, m, ImVec2(x, y + m.B + 2.0f));
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopFont();

    // Placed after EndDisabled, so playback stays usable while the toolbar rests.
    DrawTransportGroup(ctx, dl, origin, m, placed.centre, group);

    RefreshDeliveryPlanForFrame(ctx);
    // Runs even when no monitor is drawn, so the levels keep following playback.
    SmoothMeters(ctx, io.DeltaTime);
    if (noOutputWords) {
        ImGui::PushFont(FontOr(fonts.fontSmall));
        DrawNoOutputLabel(dl, origin, m, monitorGlyph);
        ImGui::PopFont();
    } else if (noOutput) {
        DrawNoOutputIcon(dl, origin, m, noOutputIconLeft);
    } else if (placed.monitorShown) {
        DrawMonitor(ctx, dl, origin, m, palette);
    }
    // The lock glyph uses the small font; the Build button pushes the title font on top of it for
    // itself.
    ImGui::PushFont(FontOr(fonts.fontSmall));
    DrawLockAndBuild(ctx, dl, origin, m, palette);
    ImGui::PopFont();
    ImGui::EndChild();
}
