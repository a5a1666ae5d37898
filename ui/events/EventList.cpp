/*
 * Draws the scenes bar and, below it, the events grouped by folder in a scrolling child.
 * DrawEventList runs it all once per frame: the bar may change the selected scene, which filters
 * the groups; those come from a cache keyed by a hash of what they are built from; each visible
 * row then paints its face and handles its clicks at once through UIState. One static
 * EventListState keeps the cache, the rename text and the named screen positions between frames.
 * Rows scrolled out of view are replaced by blanks of equal height, so row heights must be known
 * before drawing.
 */
#include "ui/events/EventList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/Hash.h"
#include "core/Scenes.h"
#include "core/ShapeType.h"
#include "core/Timecode.h"
#include "edits/EventFlagEdits.h"
#include "edits/SceneMarkerEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EventInspector.h"
#include "ui/events/EventListParts.h"
#include "ui/timeline/DrawMode.h"
#include "ui/timeline/EventContextMenu.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kEventMenuPopup = "##eventCtx";
constexpr float kEventListMargin = 8.0f;
constexpr float kBarGap = 2.0f;
constexpr float kBarButton = 20.0f;
constexpr float kBarButtonStep = 22.0f;
constexpr int kSceneItemIdBase = 8000;
constexpr float kMinRowHeight = 32.0f;
constexpr float kMenuZoneShare = 1.1f;
constexpr float kMinMenuZone = 18.0f;
constexpr float kRowRounding = 5.0f;
constexpr float kVisibleSlack = 20.0f;
constexpr float kMinDropZone = 30.0f;
constexpr float kExpandColumn = 12.0f;
constexpr float kRowInsetX = 6.0f;
constexpr float kGlyphGap = 4.0f;
constexpr float kSwatchShare = 0.55f;
constexpr float kSwatchRounding = 1.5f;
constexpr float kSwatchGap = 1.0f;
constexpr int kSelectedFillAlpha = 45, kSelectedLineAlpha = 220, kIdleRowAlpha = 100, kOtherRowAlpha = 50;

struct EventListState {
    // Kept apart from key, so the first call builds the groups whatever the hash turns out to be.
    bool valid = false;
    uint64_t key = 0;
    std::vector<EventListGroup> groups;
    char renameBuffer[64] = {};
    // Screen centres of drawn items by name, such as "row 3"; emptied at the start of each list
    // draw, so rows out of view have none.
    std::map<std::string, ImVec2> spots;
};

EventListState& ListState() {
    static EventListState state;
    return state;
}

float BasePadding() { return ImGui::GetStyle().WindowPadding.x; }

// Turns an index left over from a longer scene list into -1, so callers can use any result of 0 or
// more as an index without a further check.
int SelectedSceneOf(const UIState& ui, const ProjectModel& model) {
    return ui.selectedScene >= 0 && static_cast<size_t>(ui.selectedScene) < model.scenes.size() ? ui.selectedScene
                                                                                                : -1;
}

// Places the button right after the previous item. The spot is read from the last item's
// rectangle, so it must be noted before anything else is submitted.
bool BarButton(const char* label, const char* spot, uint32_t text) {
    ImGui::SameLine(0.0f, kBarGap);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    const bool clicked = ImGui::Button(label, ImVec2(kBarButton, kBarButton));
    ImGui::PopStyleColor();
    NoteEventListItemSpot(spot);
    return clicked;
}

// Drops the scene together with the work area and the saved scene view, then shows the whole
// timeline, at least one second long so that an empty project still gets a usable span.
void ShowAllScenes(UIState& ui, const ProjectModel& model) {
    ui.selectedScene = -1;
    ui.workAreaIn = ui.workAreaOut = -1.0f;
    ui.savedSceneViewStart = -1.0f;
    ui.savedSceneViewSpan = -1.0f;
    SetTimelineView(ui, 0.0f, std::max(model.totalDuration, 1.0f));
}

void DrawSceneCombo(UIState& ui, ProjectModel& model, int scene, float width) {
    const ThemePalette& p = GetThemePalette();
    const char* preview = scene >= 0 ? model.scenes[static_cast<size_t>(scene)].name : "All";
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(model.scenes.empty());
    ImGui::PushStyleColor(ImGuiCol_Text, scene >= 0 ? ColorWithAlpha(p.accentBright, 220) : p.textDim);
    ComboStyleScope comboStyle;
    const bool open = ImGui::BeginCombo("##scenes", preview);
    // The colour is meant for the closed combo's preview, so it is popped before the entries are
    // drawn.
    ImGui::PopStyleColor();
    if (open) {
        if (ImGui::Selectable("All", scene < 0)) ShowAllScenes(ui, model);
        if (!model.scenes.empty()) ImGui::Separator();
        for (size_t i = 0; i < model.scenes.size(); ++i) {
            const SceneMarker& s = model.scenes[i];
            // Scenes may share a name; the pushed index keeps their entries' IDs apart.
            ImGui::PushID(kSceneItemIdBase + static_cast<int>(i));
            if (ImGui::Selectable(s.name, static_cast<int>(i) == scene)) {
                SelectScene(ui, model, static_cast<int>(i));
                // The view takes a start and a length: a scene from 10 to 25 seconds is shown with
                // start 10 and span 15.
                SetTimelineView(ui, s.inTime, s.outTime - s.inTime);
            }
            if (ImGui::IsItemHovered()) {
                // Fractions of a second are cut off, so 75.9 reads as 1:15.
                const int in = static_cast<int>(s.inTime), out = static_cast<int>(s.outTime);
                WrappedTooltipF("%d:%02d - %d:%02d", in / 60, in % 60, out / 60, out % 60);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// Replaces the combo while a scene is being renamed. scene must be valid, which DrawScenesBar
// ensures by ending the rename when none is selected.
void DrawSceneRename(ProjectContext& ctx, UIState& ui, int scene, float width) {
    const ProjectModel& model = ctx.model;
    EventListState& st = ListState();
    const ThemePalette& p = GetThemePalette();
    // The first frame copies the current name and asks for the keyboard. The focus request has to
    // precede the field, and the copy must not repeat or it would overwrite the typing.
    if (!ui.sceneListRenameFocused) {
        CopyFixedText(st.renameBuffer, model.scenes[static_cast<size_t>(scene)].name);
        ImGui::SetKeyboardFocusHere();
        ui.sceneListRenameFocused = true;
    }
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColorWithAlpha(p.accentBright, 35));
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(p.accentBright, 240));
    ImGui::SetNextItemWidth(width);
    const bool enter =
        ImGui::InputText("##scnren", st.renameBuffer, sizeof(st.renameBuffer), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopStyleColor(2);
    // The text is applied on each frame the field is drawn, not just on Enter, so closing the
    // field has nothing left to store and there is no way to cancel.
    ApplyEditResult(ui, model, SetSceneName(ctx, scene, FixedTextView(st.renameBuffer)));
    const bool clickedAway = !ImGui::IsItemActive() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (enter || clickedAway) ui.sceneListRename = false;
}

void DrawScenesBar(ProjectContext& ctx, float width) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    int scene = SelectedSceneOf(ui, model);
    if (scene < 0) ui.sceneListRename = false;
    // Leaves 22 pixels for each button, 20 wide plus a gap of 2: out of 384 the combo gets 318, or
    // 296 when a selected scene adds the fourth button.
    const float comboWidth = width - (scene >= 0 ? 4.0f : 3.0f) * kBarButtonStep;
    if (ui.sceneListRename)
        DrawSceneRename(ctx, ui, scene, comboWidth);
    else
        DrawSceneCombo(ui, model, scene, comboWidth);
    // Read again because the combo may have just selected another scene or none, and the buttons
    // below must act on the new one.
    scene = SelectedSceneOf(ui, model);
    const bool idle = !IsBusyOrExporting();

    ButtonStyleScope buttons;
    // Saving needs a valid in and out range, no selected scene and no running work or export.
    ImGui::BeginDisabled(!(InOutValid(ui.workAreaIn, ui.workAreaOut) && scene < 0 && idle));
    if (BarButton("\uF067##scadd", "scadd", ColorWithAlpha(p.accent, 200))) SaveWorkAreaAsScene(ctx, ui, model);
    ImGui::EndDisabled();
    TooltipAlways("Save scene (S)");

    ImGui::BeginDisabled(scene < 0);
    if (BarButton("...##scren", "scren", ColorWithAlpha(p.textSecondary, 140))) {
        ui.sceneListRename = !ui.sceneListRename;
        // Makes the next rename start by loading the name and taking the focus again.
        ui.sceneListRenameFocused = false;
    }
    ImGui::EndDisabled();
    TooltipAlways("Rename scene");

    ImGui::BeginDisabled(!(scene >= 0 && idle));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(p.danger, 153));
    if (BarButton((std::string(kGlyphCross) + "##scdel").c_str(), "scdel", ColorWithAlpha(p.textSecondary, 153))) {
        RemoveSceneAndBackgrounds(ctx, ui, scene);
        ui.sceneListRename = false;
        // The removed index may now be out of range or name a different scene, so the background
        // button below is skipped for this frame.
        scene = -1;
    }
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    TooltipAlways("Delete scene");

    if (scene >= 0) {
        if (BarButton("\uF067##addbg", "addbg", ColorWithAlpha(p.accent, 140))) ui.backgroundScene = scene;
        TooltipAlways("Add background");
    }
}

// Layer weights of every event, read once a frame; empty while a build holds the layers.
std::unordered_map<int, std::vector<float>> LayerWeightsByEvent(ProjectModel& model) {
    std::unordered_map<int, std::vector<float>> weights;
    // Trying instead of waiting keeps the interface moving. The weights are copied out, so the
    // rows can be drawn after the lock is released.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    if (!lock.owns_lock()) return weights;
    for (const ResultBlock& b : model.blocks) weights[b.eventIdx].push_back(b.weight);
    return weights;
}

// In draw mode a row click also moves the mode along: a Spot or a Clip ends it, another shape
// refits the view to the selection. The layer audition stops in either case, and outside draw mode
// as well.
void AfterRowClick(ProjectContext& ctx, UIState& ui, const ProjectModel& model) {
    if (ui.drawMode && ui.drawModeSavedView && !ui.selectedEvents.empty()) {
        const bool spotOrClip = IsValidEventIndex(model, ui.currentEvent) &&
                                (model.events[static_cast<size_t>(ui.currentEvent)].shape == ShapeSpot ||
                                 model.events[static_cast<size_t>(ui.currentEvent)].shape == ShapeClip);
        if (spotOrClip)
            LeaveDrawMode(ui);
        else
            FitDrawModeView(ui, model);
    }
    StopLayerAudition(ctx);
}

// A left click counts on release, so dragging a row keeps the selection it belongs to.
void RowClicks(ProjectContext& ctx, int e, bool clicked, bool selected, bool inMenuZone, const std::vector<int>& order) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    const ImGuiIO& io = ImGui::GetIO();
    // Still refers to the row's invisible button, because DrawRowFace paints without submitting
    // items. A new item there would break this test and the drag source below.
    const bool hovered = ImGui::IsItemHovered();
    // A row clicked in the list is in view already: scrolling would move
    // another row under the pointer for the next click.
    const bool scrollBefore = ui.scrollToCurrentEvent;
    if (clicked) {
        if (inMenuZone) {
            // A row that already belongs to the selection leaves it alone, so the menu can act on
            // several events.
            if (!selected) SelectEvent(ui, e, model.events, io.KeyAlt);
            ImGui::OpenPopup(kEventMenuPopup);
        } else if (io.KeyShift) {
            SelectRange(ui, e, order);
        } else if (io.KeyCtrl) {
            ToggleSelected(ui, e);
        } else if (selected && ui.selectedEvents.size() == 1) {
            ui.expandedEvent = ui.expandedEvent == e ? -1 : e;
        } else {
            SelectEvent(ui, e, model.events, io.KeyAlt);
        }
        AfterRowClick(ctx, ui, model);
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        if (!selected) SelectEvent(ui, e, model.events, io.KeyAlt);
        ImGui::OpenPopup(kEventMenuPopup);
    }
    if (ImGui::BeginDragDropSource()) {
        // Reads the selection afresh, since the code above may have changed it. Dragging an
        // unselected row selects it first; a selected one takes the whole selection along.
        if (ui.selectedEvents.count(e) == 0) SelectEvent(ui, e, model.events, io.KeyAlt);
        ImGui::SetDragDropPayload(kEventToFolderPayload, &e, sizeof(e));
        const int n = static_cast<int>(ui.selectedEvents.size());
        ImGui::Text("Move %d event%s", n, n >= 2 ? "s" : "");
        ImGui::EndDragDropSource();
    }
    // Undoes any scroll request the selection calls above may have made.
    ui.scrollToCurrentEvent = scrollBefore;
}

// Paints the row's two lines over its button: glyphs and label above, timecode and weight swatches
// below, the menu glyph at the right. A null weights means that the event has no layers or that
// they could not be read.
void DrawRowFace(ProjectContext& ctx, const SyncEvent& ev, int e, const ImVec2& p, float width, float hb, float menuZone,
                 const std::vector<float>* weights) {
    const UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const ThemePalette& pal = GetThemePalette();
    const InspectorColors c = GetInspectorColors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float fs = ImGui::GetFontSize();
    const bool selected = ui.selectedEvents.count(e) != 0;
    const bool expanded = ui.expandedEvent == e;
    const float lineH = fs;
    // Centres the two lines as a block: with a row of 40 and a font of 13 they start 7 and 20
    // pixels down.
    const float y1 = p.y + std::round((hb - 2.0f * lineH) * 0.5f);
    const float y2 = y1 + lineH;
    float x = p.x + kRowInsetX;

    // Draws a glyph centred on the first line and moves x past it. A colWidth above 0 centres it
    // in a column of that width, while 0 lets it take its own width.
    auto glyph = [&](const char* g, float scale, uint32_t colour, float colWidth) {
        const float size = fs * scale;
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, g).x;
        const float cx = colWidth > 0.0f ? x + (colWidth - w) * 0.5f : x;
        dl->AddText(font, size, ImVec2(cx, y1 + (lineH - size) * 0.5f), colour, g);
        x += (colWidth > 0.0f ? colWidth : w) + kGlyphGap;
    };
    if (weights && !weights->empty())
        glyph(expanded ? kGlyphCaretDown : kGlyphCaretRight, 0.85f, ColorWithAlpha(pal.textDim, expanded ? 120 : 90), kExpandColumn);
    else
        x += kExpandColumn + kGlyphGap;
    const uint32_t lockColour = ev.sceneLink >= 0 ? ColorWithAlpha(c.sceneLink, 160)
                                : ev.locked       ? ColorWithAlpha(pal.accent, 140)
                                                  : ColorWithAlpha(pal.textDim, 50);
    glyph(ev.locked ? kGlyphLock : kGlyphUnlocked, 0.7f, lockColour, 0.0f);
    glyph(ShapeGlyph(ev.shape), 0.85f, ev.muted ? ColorWithAlpha(pal.textDim, 80) : pal.textSecondary,
          0.0f);
    const uint32_t labelColour = ev.muted ? ColorWithAlpha(pal.textDim, 80)
                                 : selected ? pal.text
                                            : ColorWithAlpha(pal.text, 170);
    const char* label = EventShortLabel(model, ev);
    dl->AddText(ImVec2(x, y1), labelColour, label);
    x += ImGui::CalcTextSize(label).x + kGlyphGap;
    if (ev.hero) glyph(kGlyphHero, 0.7f, ev.muted ? ColorWithAlpha(c.hero, 70) : c.hero, 0.0f);
    if (ev.sceneFill && ev.presetName[0] == '\0') {
        dl->AddText(ImVec2(x, y1), ColorWithAlpha(pal.textDim, 100), "(no sound)");
        x += ImGui::CalcTextSize("(no sound)").x + kGlyphGap;
    }
    if (ev.muted) glyph(kGlyphSpeakerMuted, 1.0f, ColorWithAlpha(pal.textDim, 80), 0.0f);

    char tc[32];
    // A project without a usable frame rate is shown at 25 frames per second, which keeps the
    // formatter from getting a zero rate.
    const double fps = model.fps > 0.0f ? model.fps : 25.0;
    // Event times count from the project's start timecode: a start of 3600 and a time of 12.5
    // seconds give 3612.5. A sum below zero is shown as zero.
    FormatSecondsAsTimecode(std::max(0.0, static_cast<double>(model.startTC) + ev.time), fps, model.dropFrame, tc,
                            sizeof(tc));
    const float tx = p.x + kRowInsetX + kExpandColumn + kGlyphGap;
    dl->AddText(ImVec2(tx, y2), pal.textDim, tc);
    if (weights) {
        const float side = kSwatchShare * fs;
        const float limit = p.x + width - menuZone;
        float sx = tx + ImGui::CalcTextSize(tc).x + kGlyphGap;
        const float sy = y2 + (lineH - side) * 0.5f;
        for (float w : *weights) {
            // Swatches that would reach into the menu zone are left out. At a font size of 13 each
            // is 7.15 wide and the next starts 8.15 further on.
            if (sx + side > limit) break;
            dl->AddRectFilled(ImVec2(sx, sy), ImVec2(sx + side, sy + side), WeightToColor(std::clamp(w, 0.0f, 1.0f)),
                              kSwatchRounding);
            sx += side + kSwatchGap;
        }
    }

    const bool rowHovered = ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetMousePos();
    // Uses the same boundary as the click test in DrawEventRow, so the glyph lights up exactly
    // where a click opens the menu.
    const bool zoneHovered = rowHovered && mouse.x >= p.x + width - menuZone;
    const uint32_t menuColour = zoneHovered   ? ColorWithAlpha(pal.text, 200)
                                : rowHovered ? ColorWithAlpha(pal.textDim, 100)
                                             : ColorWithAlpha(pal.textDim, 40);
    const float mw = ImGui::CalcTextSize(kGlyphMenu).x;
    dl->AddText(ImVec2(p.x + width - menuZone + (menuZone - mw) * 0.5f, p.y + (hb - fs) * 0.5f), menuColour,
                kGlyphMenu);
}

// One event's row; false when the list must stop for this frame.
void DrawEventRow(ProjectContext& ctx, int e, float rowWidth, const std::vector<int>& order,
                  const std::unordered_map<int, std::vector<float>>& weights) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    const ThemePalette& pal = GetThemePalette();
    const SyncEvent& ev = model.events[static_cast<size_t>(e)];
    // Twice the base padding, but at least 32: a padding of 8 gives 32, one of 20 gives 40.
    const float hb = std::max(2.0f * BasePadding(), kMinRowHeight);
    const bool expanded = ui.expandedEvent == e;
    // Must add up to what a drawn row submits, including the 2 or 1 pixels of the closing Dummy;
    // otherwise the content height would jump as rows enter and leave the view.
    const float height = hb + (expanded ? ExpandedLayersHeight(ctx, e) : 0.0f) + (expanded ? 2.0f : 1.0f);
    const bool selected = ui.selectedEvents.count(e) != 0;
    // Just the current event's row answers a scroll request, and it is exempt from the skipping
    // below, since ImGui scrolls to the position where the row is actually submitted.
    const bool scrollTo = ui.scrollToCurrentEvent && selected && ui.currentEvent == e;

    const float top = ImGui::GetCursorPosY();
    const float scroll = ImGui::GetScrollY();
    const float visible = ImGui::GetWindowHeight();
    // Skips rows more than 20 pixels outside the view: with a scroll of 500 and a window of 300,
    // those ending above 480 or starting below 820. The Dummy holds their place.
    if (!scrollTo && (top + height < scroll - kVisibleSlack || top > scroll + visible + kVisibleSlack)) {
        ImGui::Dummy(ImVec2(rowWidth, height));
        return;
    }

    ImGui::PushID(e);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(p.x + rowWidth, p.y + hb);
    if (selected) {
        dl->AddRectFilled(p, end, ColorWithAlpha(pal.accent, kSelectedFillAlpha), kRowRounding);
        dl->AddRect(p, end, ColorWithAlpha(pal.accent, kSelectedLineAlpha), kRowRounding);
    } else {
        dl->AddRectFilled(p, end, ColorWithAlpha(pal.cardBg, ui.selectedEvents.empty() ? kIdleRowAlpha : kOtherRowAlpha),
                          kRowRounding);
    }
    // The strip at the right end that opens the menu: 1.1 times the base padding, so 22 for 20,
    // but at least 18.
    const float menuZone = std::max(kMenuZoneShare * BasePadding(), kMinMenuZone);
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(rowWidth, hb));
    NoteEventListSpot("row " + std::to_string(e), ImVec2(p.x + (rowWidth - menuZone) * 0.5f, p.y + hb * 0.5f));
    NoteEventListSpot("menu " + std::to_string(e), ImVec2(end.x - menuZone * 0.5f, p.y + hb * 0.5f));
    const bool inMenuZone = ImGui::GetMousePos().x >= end.x - menuZone;
    const auto found = weights.find(e);
    DrawRowFace(ctx, ev, e, p, rowWidth, hb, menuZone, found == weights.end() ? nullptr : &found->second);
    // Comes after the painting, so a click shows in the row's face on the next frame.
    RowClicks(ctx, e, clicked, selected, inMenuZone, order);
    if (scrollTo) {
        // Centres the row in the view; clearing the flag makes it a single jump, so the user can
        // scroll away afterwards.
        ImGui::SetScrollHereY(0.5f);
        ui.scrollToCurrentEvent = false;
    }
    // Tests the state anew and not the earlier expanded, because RowClicks may have just toggled
    // it.
    if (ui.expandedEvent == e && IsValidEventIndex(model, e)) {
        DrawLayerRows(ctx, e, rowWidth);
        ImGui::Dummy(ImVec2(rowWidth, 2.0f));
    } else {
        ImGui::Dummy(ImVec2(rowWidth, 1.0f));
    }
    ImGui::PopID();
}

// Fills what is left below the rows and takes dragged events out of their folders. The minimum of
// 30 pixels keeps a target below a list that already fills the view, and the width of at least 1
// avoids ImGui's assertion on an empty button.
void DrawDropZone(ProjectContext& ctx, float rowWidth) {
    const float remaining = ImGui::GetContentRegionAvail().y;
    ImGui::InvisibleButton("##dropzone", ImVec2(std::max(rowWidth, 1.0f), std::max(remaining, kMinDropZone)));
    NoteEventListItemSpot("dropzone");
    if (!ImGui::BeginDragDropTarget()) return;
    if (ImGui::AcceptDragDropPayload(kEventToFolderPayload)) {
        ProjectModel& model = ctx.model;
        UIState& ui = GetUIState();
        // Acts on the whole valid selection, not on the index in the payload; RowClicks has made
        // sure that the dragged row is part of it.
        ApplyEditResult(ui, model, UngroupEvents(ctx, ValidSelection(model, ui)));
    }
    ImGui::EndDragDropTarget();
}

// Rebuilds the groups when their key changes. The result refers to the shared state, and a later
// call may replace its contents, so a caller that edits while iterating needs a copy.
const std::vector<EventListGroup>& CurrentGroups(ProjectContext& ctx, const UIState& ui) {
    const ProjectModel& model = ctx.model;
    EventListState& st = ListState();
    const std::vector<int>& order = EventsByTime(ctx);
    const int scene = SelectedSceneOf(ui, model);
    const SceneMarker* filter = scene >= 0 ? &model.scenes[static_cast<size_t>(scene)] : nullptr;
    const uint64_t key = EventListGroupKey(model.events, order, filter);
    if (!st.valid || key != st.key) {
        st.groups = BuildEventListGroups(model.events, order, filter);
        st.key = key;
        st.valid = true;
    }
    return st.groups;
}
}  // namespace

void NoteEventListSpot(const std::string& name, const ImVec2& centre) { ListState().spots[name] = centre; }

const std::map<std::string, ImVec2>& EventListSpots() { return ListState().spots; }

// Hashes what BuildEventListGroups reads: the scene's range, the order, and each event's time and
// folder. Whatever else the grouping comes to depend on must be added here, or the list would show
// stale groups. Labels and flags are left out because the rows read them from the events directly.
uint64_t EventListGroupKey(const std::vector<SyncEvent>& events, const std::vector<int>& order,
                           const SceneMarker* scene) {
    uint64_t h = kFnv1aOffsetBasis;
    // Tells an unfiltered list from a filtered one before the scene's times go in.
    const uint8_t filtered = scene ? 1 : 0;
    h = HashBytesFnv1a(h, &filtered, 1);
    if (scene) {
        h = HashBytesFnv1a(h, &scene->inTime, sizeof(scene->inTime));
        h = HashBytesFnv1a(h, &scene->outTime, sizeof(scene->outTime));
    }
    const uint64_t n = order.size();
    h = HashBytesFnv1a(h, &n, sizeof(n));
    for (int idx : order) {
        if (!IsValidEventIndex(events, idx)) continue;
        const SyncEvent& e = events[static_cast<size_t>(idx)];
        h = HashBytesFnv1a(h, &idx, sizeof(idx));
        h = HashBytesFnv1a(h, &e.time, sizeof(e.time));
        h = HashBytesFnv1a(h, e.folder, strnlen(e.folder, sizeof(e.folder)) + 1);
    }
    return h;
}

void NoteEventListItemSpot(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    NoteEventListSpot(name, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f));
}

// Collects the events by folder name in the given order and then sorts the groups by time. A
// group's time is that of its first member met, which is its earliest when the order runs by time.
// Events without a folder share the group with the empty name, so they stay together as one block.
std::vector<EventListGroup> BuildEventListGroups(const std::vector<SyncEvent>& events, const std::vector<int>& order,
                                                 const SceneMarker* scene) {
    std::vector<EventListGroup> groups;
    std::unordered_map<std::string, size_t> byName;
    for (int idx : order) {
        if (!IsValidEventIndex(events, idx)) continue;
        const SyncEvent& e = events[static_cast<size_t>(idx)];
        // Both ends of the scene count as inside. An event whose time is not a number fails both
        // comparisons and is kept.
        if (scene && (e.time < scene->inTime || e.time > scene->outTime)) continue;
        const std::string name(FixedTextView(e.folder));
        // Offers the next free position for the name. If the name is already known nothing is
        // inserted and it->second is the earlier position: for folders A, B, A the third event
        // goes back to group 0.
        auto [it, added] = byName.emplace(name, groups.size());
        if (added) groups.push_back(EventListGroup{name, {}, e.time});
        groups[it->second].members.push_back(idx);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const EventListGroup& a, const EventListGroup& b) {
        // Groups without a usable time go last. A plain less-than would not be a consistent
        // ordering with them, which the sort requires; groups with equal times keep their order.
        if (std::isnan(a.time) || std::isnan(b.time)) return !std::isnan(a.time) && std::isnan(b.time);
        return a.time < b.time;
    });
    return groups;
}

void DrawEventList(ProjectContext& ctx, float width, float bottom) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    EventListState& st = ListState();
    st.spots.clear();
    ServiceBandAudition(ctx);

    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + kBarGap));
    DrawScenesBar(ctx, width);
    const float top = ImGui::GetItemRectMax().y + kBarGap;
    ImGui::SetCursorScreenPos(ImVec2(start.x, top));
    // bottom is a screen y, so with a bottom of 600 and the bar ending at 40 the list is 552 high.
    // Without room the function returns before anything is pushed or opened.
    const float height = bottom - kEventListMargin - top;
    if (height <= 0.0f || width <= 0.0f) return;

    // With spacing between items the rows' computed heights would no longer match the space they
    // take.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##evscroll", ImVec2(width, height), false, 0);
    // When the menu returns true, the headers, rows and drop zone are skipped for this frame; the
    // child still has to be ended below.
    if (!DrawEventContextMenu(ctx, kEventMenuPopup)) {
        const float rowWidth = ImGui::GetContentRegionAvail().x;
        const std::vector<EventListGroup> groups = CurrentGroups(ctx, ui);  // a delete may rebuild them
        const std::vector<int>& order = EventsByTime(ctx);
        const auto weights = LayerWeightsByEvent(model);
        const float hb = std::max(2.0f * BasePadding(), kMinRowHeight);
        // Set by a group header to end the drawing early. It is tested in the loop conditions, not
        // with a break, so the pushed ID is still popped.
        bool stop = false;
        for (size_t g = 0; g < groups.size() && !stop; ++g) {
            ImGui::PushID(static_cast<int>(g));
            bool open = true;
            // The group with the empty name gets no header and cannot be folded.
            if (!groups[g].name.empty()) open = DrawEventGroupHeader(ctx, groups[g], rowWidth, hb, &stop);
            for (size_t m = 0; open && !stop && m < groups[g].members.size(); ++m) {
                const int e = groups[g].members[m];
                // Checked again for each row, because an earlier row in the same pass may have
                // changed the events.
                if (IsValidEventIndex(model, e)) DrawEventRow(ctx, e, rowWidth, order, weights);
            }
            ImGui::PopID();
        }
        if (!stop) DrawDropZone(ctx, rowWidth);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}
