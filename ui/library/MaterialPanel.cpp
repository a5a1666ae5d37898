/*
 * Draws the material search panel from top to bottom: face tabs and preview trim, search box, hit
 * list, action row. The query and its hits live in the UI state's findState; a changed target
 * event or Enter on a pending edit reruns the query at once, while typing waits for a pause. Keys
 * are handled before the search box is drawn, so that Space can be taken out of its input. Double
 * clicks and Enter end in one action after the list is drawn, run on a copy of the hit.
 */
#include "ui/library/MaterialPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <imgui.h>

#include "build/FindRun.h"
#include "conform/trace/TraceFromSound.h"
#include "core/IconGlyphs.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "ui/AppState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/FaceTabs.h"
#include "ui/library/FindActions.h"
#include "ui/library/MaterialDrag.h"
#include "ui/library/MaterialPreview.h"
#include "ui/library/MaterialWave.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/KeywordAutoComplete.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/timeline/EventSelection.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kMaterialMargin = 8.0f;
constexpr float kTabRowExtra = 6.0f;
constexpr float kBoxGap = 4.0f;
constexpr float kMinListHeight = 40.0f;
constexpr float kActionRowExtra = 6.0f;
constexpr float kButtonGap = 6.0f;
constexpr float kMinWaveWidth = 40.0f;
// Preview trim geometry.
constexpr float kTrimKnobShare = 0.85f;
constexpr float kTrimKnobMin = 12.0f;
constexpr float kTrimKnobExtra = 4.0f;
constexpr float kTrimKnobWidthShare = 0.62f;
constexpr float kTrimGapAfterTabs = 10.0f;
constexpr float kTrimGlyphGap = 6.0f;
constexpr float kTrimMinBar = 32.0f;
// A multiple of the body font size, not a part of the panel: a 16 px font caps the bar at 64 px,
// and a 10 px font falls under kTrimMaxBarMin, which gives 48 px.
constexpr float kTrimMaxBarShare = 4.0f;
constexpr float kTrimMaxBarMin = 48.0f;
constexpr float kTrimRangeDb = kPreviewTrimMaxDb - kPreviewTrimMinDb;
constexpr int kTrimGlyphIdleAlpha = 0x96;
constexpr int kTrimBarAlpha = 0x16;
constexpr int kTrimTickAlpha = 0x96;
constexpr const char* kHeadphonesGlyph = "\uF025";
// Rows.
constexpr float kMinRowHeight = 22.0f;
constexpr float kRowHeightShare = 1.4f;
constexpr float kMaterialRowRounding = 5.0f;
constexpr int kSelectedFillAlpha = 0x2D;
constexpr int kSelectedLineAlpha = 0xDC;
constexpr float kSelectedLineWidth = 1.4f;
constexpr float kWeightSquareShare = 0.34f;
constexpr float kWeightRounding = 2.0f;
constexpr int kWeightAlpha = 0xC8;
constexpr float kNameGap = 6.0f;
constexpr float kReasonPad = 10.0f;
constexpr float kReasonGap = 4.0f;
constexpr int kDimNameAlpha = 0x6E;
constexpr int kMaterialNameAlpha = 0xD7;
constexpr int kReasonAlpha = 0x96;
constexpr int kDimDurationAlpha = 0x6E;
constexpr int kDurationAlpha = 0xBE;
// Shortest length that TraceHit passes on for a marked range.
constexpr float kMinTraceSeconds = 0.02f;

// A shortened text with the width, font, size and scale it was measured for; it is reused only
// while all four still match.
struct ElideEntry {
    std::string shortened;
    float width = 0.0f;
    const ImFont* font = nullptr;
    float fontSize = 0.0f;
    float fontScale = 0.0f;
};

void RunQuery(ProjectContext& ctx, FindState& fs) {
    UIState& ui = GetUIState();
    RunFindQuery(fs, ctx.model, GetLibraryCollection(), ui.currentEvent);
    // Stored so that the panel's comparison with the current target matches next frame; otherwise
    // it would keep rerunning the query.
    fs.lastTarget = FindTargetEvent(ctx.model, ui.currentEvent);
}

// The control is laid out from the right edge, and t is the travel of the knob's centre. At a 14
// px font h is 16, the knob is 10 wide and the bar 12 high.
void DrawPreviewTrim(ProjectContext& ctx, float tabsEnd, float rowTop, float rowHeight, float panelRight) {
    const float f = ImGui::GetFontSize();
    const float h = std::max(kTrimKnobShare * f, kTrimKnobMin) + kTrimKnobExtra;
    const float k = std::round(kTrimKnobWidthShare * h);
    const float b = h - kTrimKnobExtra;
    const float glyphW = ImGui::CalcTextSize(kHeadphonesGlyph).x;
    const float right = panelRight - kMaterialMargin - k * 0.5f;
    // What is left between the tabs and the right margin after the glyph, the gaps and half a knob
    // at each end.
    float t = right - (tabsEnd + kTrimGapAfterTabs + glyphW + kTrimGlyphGap + k * 0.5f);
    const ImFont* body = GetFontSet().fontBody;
    const float inspectorFont = body ? body->FontSize : f;
    t = std::min(t, std::max(kTrimMaxBarShare * inspectorFont, kTrimMaxBarMin));
    // With too little room the whole control is left out, so it never overlaps the tabs.
    if (t < kTrimMinBar) return;
    const float left = right - t;
    const float cy = rowTop + rowHeight * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(left - k * 0.5f, cy - h * 0.5f));
    // Wider than the bar by one knob, since the knob overhangs each end by half its width when the
    // trim is at a limit.
    ImGui::InvisibleButton("##previewTrim", ImVec2(t + k, h));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    AudioMixerState& mixer = ctx.mixer;
    // Tested before the drag, so mouse movement in the frame of the double click can't shift the
    // value away from 0.
    if ((hovered || held) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        mixer.previewTrimDb = 0.0f;
        SavePrefs();
    } else if (held) {
        mixer.previewTrimDb = DragPreviewTrim(mixer.previewTrimDb, ImGui::GetIO().MouseDelta.x, t);
    }
    // Preferences are written once when the mouse lets go, not on each frame of the drag.
    if (ImGui::IsItemDeactivated()) SavePrefs();
    if (hovered || held) WrappedTooltipF("Preview: %+.1f dB", mixer.previewTrimDb);

    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float controlLeft = left - k * 0.5f;
    dl->AddText(ImVec2(controlLeft - kTrimGlyphGap - glyphW, cy - f * 0.5f),
                (hovered || held) ? p.text : ColorWithAlpha(p.text, kTrimGlyphIdleAlpha), kHeadphonesGlyph);
    dl->AddRectFilled(ImVec2(left, cy - b * 0.5f), ImVec2(right, cy + b * 0.5f), ColorWithAlpha(p.text, kTrimBarAlpha), 2.0f);
    // The 0 dB tick sits at its share of the range: for a range from -24 to +12 it would be two
    // thirds along the bar.
    const float zeroX = std::round(left + t * -kPreviewTrimMinDb / kTrimRangeDb);
    dl->AddRectFilled(ImVec2(zeroX, cy - b * 0.5f - 1), ImVec2(zeroX + 1, cy + b * 0.5f + 1),
                      ColorWithAlpha(p.text, kTrimTickAlpha));
    float shown = mixer.previewTrimDb;
    // Only the drawn position is limited; the mixer's value is left as it is. The NaN test comes
    // first because clamp would pass NaN through to the knob's coordinates.
    shown = std::isnan(shown) ? 0.0f : std::clamp(shown, kPreviewTrimMinDb, kPreviewTrimMaxDb);
    DrawPill(dl, ImVec2(left + (shown - kPreviewTrimMinDb) * t / kTrimRangeDb, cy), h, k, false, hovered, held, false,
             -1, false);
}

// Up and Down move the selection; Escape closes the face. False when closed.
bool HandlePanelKeys(ProjectContext& ctx, FindState& fs) {
    const int count = static_cast<int>(fs.hits.size());
    // Without hits the arrows leave the selection alone, which also keeps count - 1 from becoming
    // -1 as an index.
    if (count > 0) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow))) {
            fs.selectedHit = std::min(count - 1, fs.selectedHit + 1);
            // DrawRow uses scrollToSelected up when it reaches the selected row; browsingHits
            // hands Space over to the preview.
            fs.scrollToSelected = fs.browsingHits = true;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow))) {
            fs.selectedHit = std::max(0, fs.selectedHit - 1);
            fs.scrollToSelected = fs.browsingHits = true;
        }
    }
    // On the hits, Space previews the selected one though the search box
    // keeps the keyboard; the space is not typed into the query.
    ImGuiIO& io = ImGui::GetIO();
    if (fs.browsingHits && io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false)) {
        auto& typed = io.InputQueueCharacters;
        // Runs backwards so that erasing an entry doesn't shift the ones still to be looked at.
        for (int i = typed.Size - 1; i >= 0; --i)
            if (typed[i] == ' ') typed.erase(typed.Data + i);
        TryPreviewFindHit(ctx);
    }
    const UIState& ui = GetUIState();
    // Escape is left to an open popup or a running rename; without this test the same key press
    // would also close the panel.
    const bool popup = ui.anyPopupOpen ||
                       ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const bool renaming = ui.sceneNameEditOpen || ui.renameScene >= 0;
    if (!popup && !renaming && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ShowEventsFace(ctx);
        return false;
    }
    return true;
}

// The marked range of the previewed file as a drag label's length, or < 0.
float MarkedRangeOf(const FindHit& hit) {
    const MaterialPreviewState& p = GetMaterialPreview();
    // The marks belong to the file being previewed, so they count for a hit only when the paths
    // agree.
    if (p.playingPath != hit.path || !PreviewRangeMarked(p)) return -1.0f;
    return p.trimEnd - p.trimStart;
}

// Lays out one row as a Selectable and paints its content over it. A double click only writes the
// index to actOn, so the list isn't acted on while the caller is still walking through it.
void DrawRow(ProjectContext& ctx, const FindHit& hit, int i, float rowW, float r, bool reasonShown, int* actOn) {
    FindState& fs = GetUIState().findState;
    const ThemePalette& p = GetThemePalette();
    const bool selected = i == fs.selectedHit;
    const ImVec2 r0 = ImGui::GetCursorScreenPos();
    ImGui::PushID(i);
    // Hides the toolkit's own selected and pressed fills; the rounded fill and outline below
    // replace them. The hover fill stays.
    ImGui::PushStyleColor(ImGuiCol_Header, 0u);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, 0u);
    char id[24];
    std::snprintf(id, sizeof(id), "##fh%d", i);
    if (ImGui::Selectable(id, selected, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(rowW, r))) {
        fs.selectedHit = i;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            *actOn = i;
        } else {
            PreviewFindHit(ctx, hit);
            // Typing goes on in the search box, the arrows on the hits.
            fs.browsingHits = true;
            // The search box was already drawn this frame, so the focus request takes effect on
            // the next one.
            GetUIState().focusFindBox = true;
        }
    }
    ImGui::PopStyleColor(2);
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::BeginDragDropSource()) {
        // Runs on every frame of the drag, which keeps the shared copy current for the drop
        // targets.
        GetDraggedFindHit() = hit;
        const int32_t row = i;
        ImGui::SetDragDropPayload(kMaterialFilePayload, &row, sizeof(row));
        const float range = MarkedRangeOf(hit);
        if (range >= 0.0f)
            ImGui::Text("%s  (%.2fs)", hit.name.c_str(), range);
        else
            ImGui::TextUnformatted(hit.name.c_str());
        ImGui::EndDragDropSource();
    }
    // Done before the visibility test below, since the selected row may be outside the view. The
    // request is cleared after one use, or the list would jump back whenever the user scrolled.
    if (selected && fs.scrollToSelected) {
        ImGui::SetScrollHereY(0.5f);
        fs.scrollToSelected = false;
    }
    ImGui::PopID();
    // The Selectable has already taken up its space, so rows out of view keep the scroll height
    // right and skip just the text measuring and drawing.
    if (!ImGui::IsItemVisible()) return;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 r1(r0.x + rowW, r0.y + r);
    if (selected) {
        dl->AddRectFilled(r0, r1, ColorWithAlpha(p.accent, kSelectedFillAlpha), kMaterialRowRounding);
        dl->AddRect(ImVec2(r0.x + 1, r0.y + 1), ImVec2(r1.x - 1, r1.y - 1),
                    ColorWithAlpha(p.accent, kSelectedLineAlpha), kMaterialRowRounding, 0, kSelectedLineWidth);
    }
    // The square is centred in the row's height, and its margin m also serves as the side margin:
    // a 22 px row gives s = 7.48 and m = 7.
    const float s = kWeightSquareShare * r;
    const float m = std::floor((r - s) * 0.5f);
    dl->AddRectFilled(ImVec2(r0.x + m, r0.y + m), ImVec2(r0.x + m + s, r0.y + m + s),
                      ColorWithAlpha(WeightToColor(std::clamp(hit.weight, 0.0f, 1.0f)), kWeightAlpha), kWeightRounding);
    const bool reason = reasonShown && !hit.reason.empty();
    // The reason column takes its width from this row's text and is 0 without a reason, so the
    // name gets that room.
    const float reasonCol = reason ? std::ceil(ImGui::CalcTextSize(hit.reason.c_str()).x) + kReasonPad : 0.0f;
    const float nameX = r0.x + m + s + kNameGap;
    // The name column ends here, counted from the right. In a row from 0 to 300 with m = 7, a 30
    // px duration and no reason, limit is 259. The duration's room is measured from a fixed
    // sample, so it doesn't vary with the digits of each row.
    const float limit = r1.x - m - std::ceil(ImGui::CalcTextSize("00.0s").x) - kReasonGap - reasonCol;
    const std::string name = ElideTextCached(hit.name, limit - kNameGap - nameX);
    const float textY = r0.y + (r - ImGui::GetFontSize()) * 0.5f;
    const uint32_t nameColor = reason     ? ColorWithAlpha(p.text, kDimNameAlpha)
                               : selected ? p.text
                                          : ColorWithAlpha(p.text, kMaterialNameAlpha);
    dl->AddText(ImVec2(nameX, textY), nameColor, name.c_str());
    if (reason) dl->AddText(ImVec2(limit + kReasonGap, textY), ColorWithAlpha(p.textSecondary, kReasonAlpha), hit.reason.c_str());
    char duration[32];
    std::snprintf(duration, sizeof(duration), "%.1fs", hit.duration);
    dl->AddText(ImVec2(r1.x - m - ImGui::CalcTextSize(duration).x, textY),
                ColorWithAlpha(p.textSecondary, reason ? kDimDurationAlpha : kDurationAlpha), duration);
    // The strings differ only when the name was shortened, so a name shown in full gets no
    // tooltip.
    if (hovered && name != hit.name) WrappedTooltip(hit.name.c_str());
}

const char* PinTooltip(ProjectContext& ctx) {
    const UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    // The index is checked before it is used on events; without a current event the general text
    // is returned.
    if (!IsValidEventIndex(model, ui.currentEvent)) return "Pin to event";
    const int32_t shape = model.events[static_cast<size_t>(ui.currentEvent)].shape;
    return shape == ShapeBed ? "Add to Bed" : shape == ShapeClip ? "Replace file" : "Pin to event";
}

// Reports a click only while enabled. DrawActionRow relies on this: with a null hit its buttons
// are disabled, so the branches that dereference the hit are not entered.
bool ActionButton(const char* id, const char* glyph, bool enabled, const char* tooltip, float side) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ClickableIconLabel(id, glyph, ImVec2(side, side), 0.0f);
    ImGui::EndDisabled();
    TooltipAlways(tooltip);
    return clicked && enabled;
}

void TraceHit(ProjectContext& ctx, const FindHit& hit);

void DrawActionRow(ProjectContext& ctx, const FindHit* hit, float panelRight) {
    const UIState& ui = GetUIState();
    const float side = ImGui::GetFrameHeight();
    const bool any = hit != nullptr;
    float x = ImGui::GetCursorScreenPos().x;
    const float y = ImGui::GetCursorScreenPos().y;
    {
        RaisedButtonStyleScope raised;
        const bool pinnable = any && IsValidEventIndex(ctx.model, ui.currentEvent);
        // The hit points into the result list, so a copy is passed on; it stays whole even if
        // acting on it replaces the results.
        if (ActionButton("##matpin", "\uF060", pinnable, PinTooltip(ctx), side)) FindActOn(ctx, FindHit(*hit));
        x += side + kButtonGap;
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        // The busy test comes last in the condition, so it is asked only after a real click.
        if (ActionButton("##matdrop", "\uF063", any, "Place at playhead", side) && !RefuseEditWhileBusy())
            FindPlaceClipAt(ctx, *hit, GetUIState().playheadTime, UndoStep::Take);
        x += side + kButtonGap;
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        if (ActionButton("##mattrace", kGlyphTrace, any, "Trace (new event)", side)) TraceHit(ctx, *hit);
        x += side;
    }
    // Without a hit the row still shows its disabled buttons but no wave.
    if (!any) return;
    const float waveX = x + kMaterialMargin;
    // The wave takes the rest of the row: starting at x = 8 with 20 px buttons it begins at 88,
    // and a right edge at 300 leaves it 204 px. In a narrow panel it keeps its minimum width
    // instead.
    const ImVec2 size(std::max(panelRight - kMaterialMargin - waveX, kMinWaveWidth), side);
    ImGui::SetCursorScreenPos(ImVec2(waveX, y));
    ImGui::InvisibleButton("##matwave", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    DrawMaterialWave(ctx, ImGui::GetWindowDrawList(), ImVec2(waveX, y), size, *hit);
}

// Passes the marked range when this file is the one being previewed, otherwise start 0 and length
// 0. Marks from -0.2 to 0.5 give start 0 and length 0.5; marks from 1.5 to 1.51 are widened to
// 0.02 s.
void TraceHit(ProjectContext& ctx, const FindHit& hit) {
    const MaterialPreviewState& p = GetMaterialPreview();
    float start = 0.0f, length = 0.0f;
    if (p.playingPath == hit.path && PreviewRangeMarked(p)) {
        start = std::max(0.0f, p.trimStart);
        length = std::max(kMinTraceSeconds, p.trimEnd - start);
    }
    const int made = TraceSoundIntoNewEvent(ctx, hit.path, start, length, GetUIState().playheadTime, true, nullptr);
    // A negative result made no event, so the selection stays as it was.
    if (made >= 0) SelectOnly(GetUIState(), made);
}
}  // namespace

// True for a valid current event that is neither a clip nor a bed. The panel uses it to decide
// whether rows show their reasons and which text an empty list gets.
bool HasUsableFindTarget(ProjectContext& ctx) {
    const ProjectModel& model = ctx.model;
    const int idx = GetUIState().currentEvent;
    if (!IsValidEventIndex(model, idx)) return false;
    const int32_t shape = model.events[static_cast<size_t>(idx)].shape;
    return shape != ShapeClip && shape != ShapeBed;
}

// Keeps one entry per text, so asking for the same text at another width or font replaces the
// earlier result. The string is returned by value and therefore outlives a later clearing of the
// cache.
std::string ElideTextCached(std::string_view text, float width) {
    static std::unordered_map<std::string, ElideEntry> cache;
    const ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize(), scale = font ? font->Scale : 1.0f;
    std::string key(text);
    auto it = cache.find(key);
    if (it != cache.end() && it->second.width == width && it->second.font == font && it->second.fontSize == size &&
        it->second.fontScale == scale)
        return it->second.shortened;
    // Only a new text makes the cache grow, so replacing an entry never empties it. Past the limit
    // everything is dropped at once and refilled as rows are drawn.
    if (it == cache.end() && cache.size() > kElideCacheLimit) cache.clear();
    // A width of zero or less gives an empty string without measuring.
    ElideEntry entry{width > 0.0f ? EllipsizeToWidth(text, width) : std::string(), width, font, size, scale};
    // Copied out first, because the entry is moved into the cache on the next line.
    std::string shortened = entry.shortened;
    cache.insert_or_assign(std::move(key), std::move(entry));
    return shortened;
}

// Converts mouse pixels to decibels so that the full bar width spans the full range: with a range
// of 36 dB and a 72 px bar, 2 px move the trim by 1 dB. Results close to 0 snap to exactly 0.
float DragPreviewTrim(float trimDb, float dx, float barWidth) {
    // Written as a negation so that a NaN width is refused along with zero and negative ones,
    // before the division.
    if (!(barWidth > 0.0f)) return trimDb;
    float v = trimDb + dx * kTrimRangeDb / barWidth;
    v = std::isnan(v) ? 0.0f : std::clamp(v, kPreviewTrimMinDb, kPreviewTrimMaxDb);
    return std::fabs(v) < kPreviewTrimSnapDb ? 0.0f : v;
}

// Positions passed to SetCursorPos are relative to the child window, while the trim and the action
// row take screen coordinates built from origin. Every way out has to pop the panel font, if it
// was pushed, and end the child.
void DrawMaterialPanel(ProjectContext& ctx, ImDrawList*, float width, float height) {
    UIState& ui = GetUIState();
    FindState& fs = ui.findState;
    const ThemePalette& pal = GetThemePalette();
    WidgetSkinScope skin(0);
    constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::BeginChild("##materialpanel", ImVec2(width, height), false, kFixed);
    const ImVec2 origin = ImGui::GetWindowPos();
    ui.materialPanelRect[0] = origin.x;
    ui.materialPanelRect[1] = origin.y;
    ui.materialPanelRect[2] = origin.x + width;
    ui.materialPanelRect[3] = origin.y + height;
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), pal.panelBg);
    ImFont* panelFont = GetFontSet().fontSmall;
    if (panelFont) ImGui::PushFont(panelFont);

    ImGui::SetCursorPos(ImVec2(kMaterialMargin, kMaterialMargin));
    const float tabsEnd = DrawFaceTabs(ctx);
    const float rowH = ImGui::GetFontSize() + kTabRowExtra;
    DrawPreviewTrim(ctx, tabsEnd, origin.y + kMaterialMargin, rowH, origin.x + width);
    ImGui::SetCursorPos(ImVec2(kMaterialMargin, kMaterialMargin + rowH));
    ImGui::Dummy(ImVec2(1, 1));

    // A change of target reruns the query without waiting, even when the text is the same.
    if (FindTargetEvent(ctx.model, ui.currentEvent) != fs.lastTarget) RunQuery(ctx, fs);
    const double now = ImGui::GetTime();
    // Each edit moves lastEditTime, so the query runs once typing has paused for the debounce
    // time, not after every letter.
    if (fs.queryPending && now - fs.lastEditTime >= kFindDebounceSeconds) RunQuery(ctx, fs);
    if (!HandlePanelKeys(ctx, fs)) {
        if (panelFont) ImGui::PopFont();
        ImGui::EndChild();
        return;
    }

    // The search box is drawn in the interface font.
    if (panelFont) ImGui::PopFont();
    ImGui::SetCursorPos(ImVec2(kMaterialMargin, kMaterialMargin + rowH + kBoxGap));
    // The request is used up here, so focus is asked for once and can move elsewhere afterwards.
    if (ui.focusFindBox) {
        AutoCompleteStateFor("##findq").focusRequest = true;
        ui.focusFindBox = false;
    }
    char before[kFindQuerySize];
    // The widget's return value tells of Enter, not of edits, so a change of the text is found by
    // comparing with this copy.
    std::memcpy(before, fs.query, sizeof(before));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, pal.windowBg);
    const bool entered = DrawAutoCompleteList("##findq", "Search", fs.query, static_cast<int>(kFindQuerySize),
                                              GetLibraryCollection().keywordIndex, width - 2 * kMaterialMargin,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopStyleColor();
    const float boxBottom = ImGui::GetItemRectMax().y - origin.y;
    if (std::memcmp(before, fs.query, sizeof(before)) != 0) {
        // An edit takes the keyboard back from the hits, so the next Space is typed into the query
        // again.
        fs.browsingHits = false;
        fs.queryPending = true;
        fs.lastEditTime = now;
    }
    // Enter doesn't wait for the debounce. Running the query here, before the list, means that the
    // action further down works on the hits for the text just entered.
    if (entered && fs.queryPending) RunQuery(ctx, fs);
    if (panelFont) ImGui::PushFont(panelFont);

    const float listTop = boxBottom + kBoxGap;
    const float actionRow = ImGui::GetFrameHeight() + kActionRowExtra;
    ImGui::SetCursorPos(ImVec2(kMaterialMargin, listTop));
    const float listW = width - 2 * kMaterialMargin;
    int actOn = -1;
    ImGui::BeginChild("##matscroll",
                      ImVec2(listW, std::max(kMinListHeight, height - listTop - kMaterialMargin - actionRow)));
    const float r = std::max(kMinRowHeight, kRowHeightShare * ImGui::GetFontSize());
    const float rowW = ImGui::GetContentRegionAvail().x;
    const bool reasonShown = HasUsableFindTarget(ctx);
    // Without vertical spacing the rows touch, so there is no strip between them where a click
    // would miss.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    for (int i = 0; i < static_cast<int>(fs.hits.size()); ++i)
        DrawRow(ctx, fs.hits[static_cast<size_t>(i)], i, rowW, r, reasonShown, &actOn);
    ImGui::PopStyleVar();
    // "No matches" needs something that was searched for: typed text or a usable target event.
    // Otherwise the line invites a search.
    if (fs.hits.empty())
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(pal.textSecondary), "%s",
                           (fs.query[0] != '\0' || reasonShown) ? "No matches" : "Search your library");
    ImGui::EndChild();

    const int count = static_cast<int>(fs.hits.size());
    // The selection may lie outside a result list that has become shorter, so it is clamped; the
    // pointer stays null for an empty list.
    const FindHit* hit = count > 0 ? &fs.hits[static_cast<size_t>(std::clamp(fs.selectedHit, 0, count - 1))] : nullptr;
    ImGui::SetCursorPos(ImVec2(kMaterialMargin, height - actionRow));
    DrawActionRow(ctx, hit, origin.x + width);

    // A double click already set actOn and takes precedence; Enter falls back to the selected hit.
    if (actOn < 0 && entered && count > 0) actOn = std::clamp(fs.selectedHit, 0, count - 1);
    // Runs after the list and the action row are drawn, so a change to the hits can't disturb this
    // frame's rows. The copy keeps the hit valid throughout the action.
    if (actOn >= 0 && actOn < count) FindActOn(ctx, FindHit(fs.hits[static_cast<size_t>(actOn)]));

    if (panelFont) ImGui::PopFont();
    ImGui::EndChild();
}
