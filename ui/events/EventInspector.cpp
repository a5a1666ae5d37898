/*
 * Draws the Events tab's two halves, with most of the work in the inspector on the left.
 * DrawEventsTab works out one InspectorGeometry per frame and picks the face from the selection:
 * the single-event face, the batch editor or the empty state. The single-event face runs from top
 * to bottom, and the local y its text lines return decides where ComputeInspectorCards puts the
 * two cards. Header and text lines are placed in window-local coordinates, cards and areas in
 * screen coordinates. DrawHeader leaves a disabled scope open that DrawSingleEvent must close, so
 * the two have to change together.
 */
#include "ui/events/EventInspector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/AlloyLayers.h"
#include "core/BusyWork.h"
#include "core/EventCurves.h"
#include "core/StatusToast.h"
#include "edits/EventFlagEdits.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/BedLayersCard.h"
#include "ui/events/BatchEditor.h"
#include "ui/events/BottomRow.h"
#include "ui/events/ClipFileLines.h"
#include "ui/events/WeightIntensityCards.h"
#include "ui/events/EventList.h"
#include "ui/events/FaceTabs.h"
#include "ui/events/EventsTab.h"
#include "ui/events/PinsPopup.h"
#include "ui/events/PannerArea.h"
#include "ui/events/RecipesPopup.h"
#include "ui/events/ScatterVoiceEditor.h"
#include "ui/events/ShapeCommands.h"
#include "ui/events/SpaceToggles.h"
#include "ui/library/FindActions.h"
#include "ui/library/MaterialDrag.h"
#include "ui/library/MaterialPanel.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/KeywordAutoComplete.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/widgets/GlyphDrawing.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kPadShare = 0.6f;
constexpr float kListMargin = 8.0f;
constexpr float kMinPad = 10.0f;
constexpr float kSpacingShare = 0.6f;
constexpr int kDimAlpha = 170;
constexpr int kMutedTextAlpha = 110;
constexpr int kLibraryLabelAlpha = 153;
constexpr int kPaletteIdBase = 8000;
// Stored in an event's libFilter in place of a library name; DrawKeywordLines then shows its own
// text in the warning colour.
constexpr const char* kNoLibrary = "~none~";
constexpr const char* kLibraryGlyph = "\uE51E";

// While a library sound is dragged the whole inspector takes it for the shown event.
void DrawMaterialDropArea(ProjectContext& ctx, float width, float height) {
    // ImGui attaches a drop target to the item submitted before it, so an invisible button over
    // the whole window serves as that item.
    ImGui::SetCursorScreenPos(ImGui::GetWindowPos());
    ImGui::InvisibleButton("##matdrop", ImVec2(width, height));
    ImGui::PushStyleColor(ImGuiCol_DragDropTarget, GetThemePalette().accent);
    if (ImGui::BeginDragDropTarget()) {
        // The payload is just the signal that a drop happened; the sound itself comes from
        // GetDraggedFindHit.
        if (ImGui::AcceptDragDropPayload(kMaterialFilePayload)) FindActOn(ctx, GetDraggedFindHit());
        ImGui::EndDragDropTarget();
    }
    ImGui::PopStyleColor();
}

bool IsClipOrBed(const SyncEvent& e) { return e.shape == ShapeClip || e.shape == ShapeBed; }

// The index is checked against the scene list because a link may point past its end. Such an event
// gets no scene row between the cards and the bottom row, although the header still colours its
// lock by sceneLink alone.
bool LinkedToScene(const ProjectModel& model, const SyncEvent& e) {
    return (e.shape == ShapeFill || e.shape == ShapeBed) && e.sceneLink >= 0 &&
           static_cast<size_t>(e.sceneLink) < model.scenes.size();
}

// Brings the sounding voices in line with the event's mute flag, so a mute is heard without a
// restart. A voice is muted when its event or its own layer is. eventIdx must be a valid index.
void SetEventVoicesMuted(ProjectContext& ctx, int eventIdx) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // Only tries the lock, so the interface does not wait on a thread that holds the layers.
    // Without it layerCount is 0, no layer is looked up, and the voices follow the event's flag
    // alone.
    std::unique_lock<std::recursive_mutex> layers(model.blocksMutex, std::try_to_lock);
    const int layerCount = layers.owns_lock() ? static_cast<int>(model.blocks.size()) : 0;
    for (CachedAudio& voice : mixer.voices) {
        if (voice.eventIndex != eventIdx) continue;
        const bool layerMuted = voice.blockIndex >= 0 && voice.blockIndex < layerCount &&
                                model.blocks[static_cast<size_t>(voice.blockIndex)].muted;
        voice.muted = model.events[static_cast<size_t>(eventIdx)].muted || layerMuted;
    }
}

// A square header button; toggled paints it pressed.
bool SquareButton(const std::string& label, float fh, bool toggled) {
    SkinFlagScope flag(toggled);
    return ImGui::Button(label.c_str(), ImVec2(fh, fh));
}

// Draws the top row from left to right: mute, lock and, while no panner or EQ area is open,
// rebuild, hero and alloy. On return the colours and style variables are popped again, but the
// disabled scope of a muted event is still open; the caller ends it after the rest of the face.
void DrawHeader(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g, bool areaOpen) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    const InspectorColors c = GetInspectorColors();
    const float fh = g.frame;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    // Both paddings take the smaller vertical value's place on the square buttons, so a glyph is
    // not squeezed by the wider horizontal one.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(g.spacing, g.spacing));
    ImGui::PushStyleColor(ImGuiCol_Button, p.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.buttonHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.buttonHovered);
    ImGui::PushStyleColor(ImGuiCol_Text, e.muted ? ColorWithAlpha(p.textDim, kMutedTextAlpha) : p.text);

    ImGui::SetCursorPos(ImVec2(g.pad, g.pad));
    // Keeps an out-of-range shape from reaching the glyph lookup: 9 draws as 6, -1 as 0.
    const int shape = std::clamp(e.shape, 0, 6);
    if (ImGui::Button((std::string(ShapeGlyph(shape)) + "##shapemute").c_str(), ImVec2(fh, fh))) {
        // The flag flips before the disabled scope opens below, so the rest of the face is already
        // greyed out or live again in this same frame.
        e.muted = !e.muted;
        SetEventVoicesMuted(ctx, idx);
    }
    TooltipAlways(e.muted ? "Unmute (M)" : "Mute (M)");

    // Everything after the mute button is disabled for a muted event.
    ImGui::BeginDisabled(e.muted);
    ImGui::SameLine();
    {
        RaisedButtonStyleScope raised;
        // A Clip or a Bed shows a pressed lock that cannot be clicked, whatever its own locked
        // flag says; the flag is neither read nor written here.
        if (IsClipOrBed(e)) {
            ImGui::BeginDisabled(true);
            SquareButton(std::string(kGlyphLock) + "##lock", fh, true);
            ImGui::EndDisabled();
            if (!e.muted) TooltipAlways("Locked");
        } else {
            // A scene link wins over the locked state for the colour; the glyph and the pressed
            // look still tell whether the event is locked.
            const uint32_t text = e.sceneLink >= 0 ? c.sceneLink : e.locked ? p.text : ColorWithAlpha(p.textDim, kDimAlpha);
            ImGui::PushStyleColor(ImGuiCol_Text, text);
            const char* lockGlyph = e.locked ? kGlyphLock : kGlyphUnlocked;
            if (SquareButton(std::string(lockGlyph) + "##lock", fh, e.locked)) e.locked = !e.locked;
            ImGui::PopStyleColor();
            if (!e.muted && ImGui::IsItemHovered()) WrappedTooltip(e.locked ? "Unlock" : "Lock");
        }
        if (!areaOpen) {
            ImGui::SameLine();
            // A rebuild needs existing layers and no running work, and it does not apply to Clips
            // and Beds, which keep the button but greyed out.
            const bool canRebuild = model.hasBlocks && !GetBusyWork().busy.load() && !IsClipOrBed(e);
            ImGui::BeginDisabled(!canRebuild);
            if (SquareButton(std::string(kGlyphRebuild) + "##revise", fh, false))
                ApplyEditResult(ui, model, ReleaseForRebuild(ctx, {idx}));
            ImGui::EndDisabled();
            if (!e.muted && !IsClipOrBed(e)) TooltipAlways("Rebuild");

            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, e.hero ? c.hero : ColorWithAlpha(p.textDim, kDimAlpha));
            if (SquareButton(std::string(kGlyphHero) + "##hero", fh, e.hero))
                ApplyEditResult(ui, model, SetEventsHero(ctx, {idx}, !e.hero));
            ImGui::PopStyleColor();
            if (!e.muted && ImGui::IsItemHovered()) WrappedTooltip(e.hero ? "Clear Hero" : "Hero");

            if (IsSpotBloomOrContour(e)) {
                ImGui::SameLine();
                ImGui::BeginDisabled(!model.hasBlocks || GetBusyWork().busy.load());
                ImGui::PushStyleColor(ImGuiCol_Text, e.alloy ? c.alloy : ColorWithAlpha(p.textDim, kDimAlpha));
                const bool alloy = e.alloy;
                if (SquareButton("\uE06E##alloy", fh, alloy)) ToggleAlloyFor(ctx, {idx}, !alloy);
                ImGui::PopStyleColor();
                ImGui::EndDisabled();
                if (!e.muted) TooltipAlways("Alloy");
            }
        }
    }
    // Matches the four colours and three style variables pushed at the top; a push added there
    // needs its pop counted here.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(3);
}

// The keywords field and the library-filter label; returns the local y below them.
float DrawKeywordLines(ProjectContext& ctx, SyncEvent& e, const InspectorGeometry& g, float y) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    const InspectorColors c = GetInspectorColors();
    ImGui::SetCursorPos(ImVec2(g.pad, y));
    // The focus request applies to the next widget, so it has to come right before the field, and
    // it is cleared at once or the field would grab the keyboard on each frame.
    if (ui.focusKeywords) {
        ImGui::SetKeyboardFocusHere();
        ui.focusKeywords = false;
    }
    ImGui::PushStyleColor(ImGuiCol_FrameBg, c.keywordField);
    DrawAutoCompleteList("##evkeywords", "keywords\u2026", e.keywords, static_cast<int>(sizeof(e.keywords)),
                         GetLibraryCollection().keywordIndex, g.contentWidth - g.frame - g.spacing, 0);
    ImGui::PopStyleColor();
    // Turns the item's screen bottom into a y that SetCursorPos accepts. With the item ending at
    // 340, the window at 100, a scroll of 20 and a spacing of 6 this gives 340 - 100 + 20 + 6 =
    // 266. Without the scroll term the next line would shift as the panel scrolls.
    y = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() + g.spacing;
    if (e.libFilter[0] == '\0') return y;

    ImGui::SetCursorPos(ImVec2(g.pad, y));
    const bool none = std::strcmp(e.libFilter, kNoLibrary) == 0;
    const std::string text = std::string(kLibraryGlyph) + "  " + (none ? "No libraries assigned" : e.libFilter);
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(none ? c.noLibrary : c.palette, kLibraryLabelAlpha));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        WrappedTooltip("Clear palette filter");
        // Clears the filter through the selection, not through e, and checks each index first. For
        // a muted event the hover test fails inside the disabled scope, so the label cannot be
        // clicked.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            for (int idx : ui.selectedEvents)
                if (IsValidEventIndex(model, idx)) model.events[static_cast<size_t>(idx)].libFilter[0] = '\0';
    }
    return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() + g.spacing;
}

// A Bed plays the files of its list, never a keyword search: in place of the
// keywords field, one line says so; cut to the room, its whole text shows on hover.
float DrawBedSourceLine(const InspectorGeometry& g, float y) {
    ImGui::SetCursorPos(ImVec2(g.pad, y));
    const float room = g.contentWidth - g.frame - g.spacing;
    const std::string shown = EllipsizeToWidth(kBedSourceLine, room);
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().textDim);
    // Gives the plain text the height and baseline of a framed field, so it lines up with the
    // square button on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopStyleColor();
    // Compares the contents, so the tooltip appears only when the line was really shortened.
    if (shown != kBedSourceLine && ImGui::IsItemHovered()) WrappedTooltip(kBedSourceLine);
    return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() + g.spacing;
}

// Draws the face for one event; idx must be valid, which DrawEventsTab checks. The reference e is
// kept for the whole draw, so model.events must not be resized by anything called before its last
// use.
void DrawSingleEvent(ProjectContext& ctx, ImDrawList* dl, const InspectorGeometry& g, int idx) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    ImFont* small = GetFontSet().fontSmall;
    if (small) ImGui::PushFont(small);
    const bool areaOpen = ui.panView || ui.eqView;

    DrawHeader(ctx, e, idx, g, areaOpen);
    ImGui::BeginDisabled(e.muted);

    const float lineTwo = g.pad + g.frame + g.spacing;  // y2, the second line's local y
    float next = lineTwo;
    if (!IsClipOrBed(e) && !areaOpen) next = DrawKeywordLines(ctx, e, g, lineTwo);
    else ui.focusKeywords = false;  // a one-frame request: no later event's field takes it
    if (e.shape == ShapeBed && !areaOpen) next = DrawBedSourceLine(g, lineTwo);
    if (e.shape == ShapeClip) {
        ImGui::SetCursorPos(ImVec2(g.pad, lineTwo));
        DrawClipSection(ctx, e, idx, g);
        next = ImGui::GetCursorPosY() + g.spacing;
    }

    const bool sceneLine = LinkedToScene(model, e);
    if (e.shape != ShapeClip && !areaOpen) {
        // The cards start below one full text line at least, or lower when the keyword lines
        // needed more. With pad 12, frame 24 and spacing 7.2, lineTwo is 43.2 and the cards start
        // at 74.4 or below; a library label pushes them further down.
        const InspectorCards cards =
            ComputeInspectorCards(g, std::max(lineTwo + g.frame + g.spacing, next), sceneLine, e.shape == ShapeScatter);
        CardPlacement place;
        place.firstPos = cards.firstPos;
        place.firstSize = cards.firstSize;
        place.secondPos = cards.secondPos;
        place.secondSize = cards.secondSize;
        place.spacing = g.spacing;
        // Painting straight into the draw list ignores the alpha that BeginDisabled applies, so
        // the cards are handed their own fading for a muted event.
        place.opacity = e.muted ? 0.25f : 1.0f;
        // The shape decides the first card: voices for Scatter, layers for a Bed, weight for the
        // others. The second card is intensity in each of these cases.
        if (e.shape == ShapeScatter)
            DrawScatterVoiceEditor(ctx, e, idx, dl, cards.firstPos, cards.firstSize, place.opacity);
        else if (e.shape == ShapeBed)
            DrawBedLayersCard(ctx, e, idx, dl, cards.firstPos, cards.firstSize);
        else
            DrawWeightCard(ctx, e, idx, dl, place);
        DrawIntensityCard(ctx, e, idx, dl, place);
        if (e.shape == ShapeScatter) DrawScatterParams(ctx, e, idx, cards.paramRowPos, cards.secondSize.x);
    }

    ImVec2 areaMin, areaMax;
    InspectorAreaRect(g, &areaMin, &areaMax);
    if (ui.panView) DrawPannerArea(ctx, e, idx, dl, areaMin, areaMax);
    if (ui.eqView) DrawEqArea(ctx, e, idx, dl, areaMin, areaMax);

    // The open areas leave the right-hand column free; it holds the tools here, or just the bypass
    // toggle while the EQ is open.
    if (!areaOpen) {
        DrawRecipesButton(ctx, e, idx, g);
        DrawPinsButton(ctx, e, idx, ImVec2(g.rightX - g.spacing - g.frame, g.origin.y + g.pad), g.frame, g.frame);
        DrawToolColumn(ctx, e, idx, g, lineTwo);
    } else if (ui.eqView) {
        DrawEqBypassToggle(ctx, {idx}, ImVec2(g.rightX, std::round(g.origin.y + lineTwo)), g.frame);
    }
    DrawBottomRow(ctx, e, idx, g);

    // Both scopes end this late so that the cards, the tool column and the bottom row are also
    // inert for a muted event.
    ImGui::EndDisabled();  // the muted event's
    ImGui::EndDisabled();  // the header's
    if (small) ImGui::PopFont();
}
// The event list's column, or the material panel in its place.
void DrawLowerFace(ProjectContext& ctx, ImDrawList* drawList, float width, float height) {
    if (GetUIState().findMode) {
        DrawMaterialPanel(ctx, drawList, width, height);
        return;
    }
    // The column itself must not scroll, because DrawEventList opens its own scrolling child below
    // the scenes bar.
    constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::BeginChild("##eventlist", ImVec2(width, height), false, kFixed);
    const ImVec2 min = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + width, min.y + height), GetThemePalette().panelBg);
    ImFont* small = GetFontSet().fontSmall;
    if (small) ImGui::PushFont(small);
    ImGui::SetCursorPos(ImVec2(kListMargin, kListMargin));
    DrawFaceTabs(ctx);
    // The width loses the margin on both sides, 400 becoming 384, while the last argument is a
    // screen y, not a height.
    DrawEventList(ctx, width - 2.0f * kListMargin, min.y + height);
    if (small) ImGui::PopFont();
    ImGui::EndChild();
}
}  // namespace

InspectorColors GetInspectorColors() {
    // The values are matched to InspectorColors by position. All fields have the same type, so
    // reordering the struct would swap colours without a compile error.
    const ThemePalette& p = GetThemePalette();
    return InspectorColors{p.amber, p.blueLight, p.lavender, p.timelineGold, p.violetLight, p.insetBg,
                           p.warning,  p.green,     p.violetDark, p.textSecondary, p.accentBright};
}

// Derives the measures from the panel's size. With a base padding of 20, width 400, height 300,
// frame 24 and origin 0, pad is 12, spacing 7.2, contentWidth 376, rightX 364, secondX 333 and
// bottomY 264. A base padding of 8 would give 4.8, so pad stays at its minimum of 10. The button
// positions are rounded to whole pixels.
InspectorGeometry ComputeInspectorGeometry(const ImVec2& origin, float width, float height, float basePadding,
                                           float frameHeight) {
    InspectorGeometry g;
    g.origin = origin;
    g.width = width;
    g.height = height;
    g.pad = std::max(kPadShare * basePadding, kMinPad);
    g.spacing = kSpacingShare * g.pad;
    g.contentWidth = width - 2.0f * g.pad;
    g.frame = frameHeight;
    g.rightX = std::round(origin.x + g.pad + g.contentWidth - g.frame);
    g.secondX = std::round(g.rightX - g.spacing - g.frame);
    g.bottomY = std::round(origin.y + height - g.pad - g.frame);
    return g;
}

// Spans from the second line down to one spacing above the bottom row and stops short of the
// right-hand column. With the numbers above, that is from (12, 43.2) to (356.8, 256.8).
void InspectorAreaRect(const InspectorGeometry& g, ImVec2* min, ImVec2* max) {
    *min = ImVec2(g.origin.x + g.pad, g.origin.y + g.pad + g.frame + g.spacing);
    *max = ImVec2(g.origin.x + g.pad + g.contentWidth - g.frame - g.spacing, g.bottomY - g.spacing);
}

// Shares the height between top and the bottom row equally among two cards. For height 300, pad
// 12, frame 24, spacing 7.2 and top 74.4, each gets (264 - 7.2 - 74.4 - 7.2) / 2 = 87.6. A scene
// row takes 31.2 off first, leaving 72 each. On a low panel the minimum height wins over fitting.
InspectorCards ComputeInspectorCards(const InspectorGeometry& g, float top, bool sceneLine, bool scatter) {
    const float fh = g.frame, sp = g.spacing;
    const float sceneRow = sceneLine ? fh + sp : 0.0f;
    const float bottomLine = g.height - g.pad - fh;
    const float least = sceneRow > 0.0f ? fh : 2.0f * fh + sp;
    const float cardHeight = std::max(least, (bottomLine - sp - sceneRow - top - sp) / 2.0f);
    const float cardWidth = g.contentWidth - fh - sp;
    InspectorCards cards;
    cards.firstPos = ImVec2(g.origin.x + g.pad, g.origin.y + top);
    cards.firstSize = ImVec2(cardWidth, cardHeight);
    cards.secondPos = ImVec2(g.origin.x + g.pad, g.origin.y + top + cardHeight + sp);
    // Scatter's second card gives up one row for the parameters: 87.6 becomes 56.4, and the row
    // ends where the card would have. The card never gets lower than one frame.
    cards.secondSize = ImVec2(cardWidth, scatter ? std::max(cardHeight - fh - sp, fh) : cardHeight);
    cards.paramRowPos = ImVec2(cards.secondPos.x, cards.secondPos.y + cards.secondSize.y + sp);
    return cards;
}

void DrawEventsTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The inspector takes the left half; the event list or the material panel the right.
    const float width = layout.panelHalf, height = layout.videoHeight;
    const ImVec2 end(origin.x + width, origin.y + height);
    drawList->AddRectFilled(origin, end, p.panelBg);
    drawList->AddRect(origin, end, p.border);

    const bool primaryValid = IsValidEventIndex(model, ui.currentEvent);
    // ui.currentEvent may be out of range, so primaryValid has to be tested before the event is
    // read.
    const bool bedDrop = ui.dropOverBed && primaryValid && model.events[static_cast<size_t>(ui.currentEvent)].shape == ShapeBed;
    const bool materialDrag = IsMaterialFileDragActive() && primaryValid;
    // The ring shows where a sound can land, and its stronger form means the pointer is over the
    // panel. The rectangle is tested without clipping, as no child window is open yet.
    if (bedDrop || materialDrag)
        DrawFocusRing(drawList, origin, end, bedDrop || (materialDrag && ImGui::IsMouseHoveringRect(origin, end, false)));

    WidgetSkinScope skin(p.panelBg);
    constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // Two children of the same size: the inner one scrolls the face, the outer one stays put and
    // carries the drop area, which therefore covers the panel at any scroll position.
    ImGui::BeginChild("##inspector", ImVec2(width, height), false, kFixed);
    ImGui::BeginChild("##inspscroll", ImVec2(width, height), false, 0);
    // Measured before DrawSingleEvent switches to the small font, so the squares keep the size of
    // the regular font.
    const float frameHeight = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
    const InspectorGeometry g =
        ComputeInspectorGeometry(ImGui::GetWindowPos(), width, height, ImGui::GetStyle().WindowPadding.x, frameHeight);
    // One selected event without a valid current event falls through to the empty state; the batch
    // editor needs no current event.
    if (ui.selectedEvents.size() == 1 && primaryValid)
        DrawSingleEvent(ctx, ImGui::GetWindowDrawList(), g, ui.currentEvent);
    else if (ui.selectedEvents.size() >= 2)
        DrawBatchEditor(ctx, ImGui::GetWindowDrawList(), g);
    else
        DrawEmptyState(g);
    ImGui::EndChild();
    if (materialDrag) DrawMaterialDropArea(ctx, width, height);
    ImGui::EndChild();
    if (layout.panelOtherHalf > 0.0f) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + width, origin.y));
        DrawLowerFace(ctx, drawList, layout.panelOtherHalf, height);
    }
}
