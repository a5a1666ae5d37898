/*
 * Draws the inspector for a multiple selection and turns its controls into edits of the selected
 * events. DrawBatchEditor copies the selection, condenses it into one BatchSummary and passes both
 * to the header, keyword row, middle area and bottom row. The edit functions turn the index set
 * into a list, call the matching edit and send its EditResult through ApplyBatchEdit, which files
 * builds in UIState. The pan and equaliser flags in UIState choose what the middle area shows and,
 * while either is set, hide the keyword row and part of the header. Typed text and hover flags
 * last between frames in FaceState.
 */
#include "ui/events/BatchEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <imgui.h>

#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/ClipEvents.h"
#include "core/EventGroups.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/MuteRevision.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TrackLayout.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "edits/BatchEdits.h"
#include "edits/EventFlagEdits.h"
#include "edits/RecipeEdits.h"
#include "edits/ProjectContext.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/BottomRow.h"
#include "ui/events/EqPlot.h"
#include "ui/events/EqValueGrid.h"
#include "ui/events/EventInspector.h"
#include "ui/events/PanMenu.h"
#include "ui/library/PaletteFilter.h"
#include "ui/events/PannerArea.h"
#include "ui/events/SpacePanner.h"
#include "ui/events/SpaceToggles.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/KeywordAutoComplete.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {
// Added to the row number as the ImGui ID, so two recipes with the same name remain separate rows.
constexpr int kRecipeRowBase = 6000;
constexpr int kLibraryFilterIdBase = 8500;
constexpr float kRecipePopupMinWidth = 200.0f;
constexpr float kRecipePopupPadShare = 16.0f;
constexpr float kRecipePopupRightMargin = 12.0f;
constexpr float kRecipePopupGap = 4.0f;
constexpr int kMutedGlyphAlpha = 80;
constexpr int kMuteGlyphAlpha = 200;
constexpr int kSeparatorAlpha = 0x3C;
constexpr float kMinPannerRadius = 16.0f;
// Stands in for the bus name when the selected events share no common bus.
constexpr const char* kEmDash = "\xE2\x80\x94";

// The batch face's texts and hover flags, kept between frames.
struct BatchFaceState {
    char keywords[kEventKeywordsSize] = {};
    // This face neither loads the filter from the selected events nor clears it after applying it,
    // unlike the keywords.
    char libraryFilter[kEventLibFilterSize] = {};
    // Hover is known after a field is drawn, but its text colour must be pushed before, so each
    // field is coloured by the previous frame's answer.
    bool gainHovered = false;
    bool pitchHovered = false;
    // Remembers that the pitch drag changed something, so the Scatter rebuild can wait for the
    // release and is skipped after a plain click.
    bool pitchEdited = false;
};
BatchFaceState& FaceState() {
    static BatchFaceState state;
    return state;
}

// Visits the events in ascending index order, as the set keeps them, and skips indices the model
// no longer has.
template <typename Work>
void ForValid(const ProjectModel& model, const std::set<int>& selection, Work&& work) {
    for (int idx : selection)
        if (IsValidEventIndex(model, idx)) work(model.events[static_cast<size_t>(idx)], idx);
}

// The mean of a field over the valid selected events; not a number with none.
template <typename Field>
double MeanOverValid(const ProjectModel& model, const std::set<int>& selection, Field&& field) {
    double sum = 0.0;
    int count = 0;
    for (int idx : selection)
        if (IsValidEventIndex(model, idx)) {
            sum += field(model.events[static_cast<size_t>(idx)]);
            ++count;
        }
    // NaN keeps an empty selection apart from a true mean of 0; the callers turn it into the value
    // they show.
    return count == 0 ? std::nan("") : sum / count;
}

// The list is ascending and free of duplicates because it comes from a set. Validity is not
// checked here.
std::vector<int> Indices(const std::set<int>& selection) { return std::vector<int>(selection.begin(), selection.end()); }

// The batch face asks the frame driver for its builds as a list, even of one.
void ApplyBatchEdit(const ProjectModel& model, EditResult result) {
    UIState& ui = GetUIState();
    // The new list replaces that of a request still waiting. A moved-from vector has no promised
    // contents, so it is cleared to make sure ApplyEditResult gets a result without builds. The
    // result is passed by value, which leaves the caller's copy alone.
    if (!result.build.empty()) {
        ui.buildRequest.eventIndices = std::move(result.build);
        ui.buildRequest.kind = BuildRequestEvents;
        result.build.clear();
    }
    ApplyEditResult(ui, model, result);
}

// The share runs from 0 to 1 and is cut, not rounded: 0.22 gives 56.1 and so alpha 56.
uint32_t AccentShare(float share) { return ColorWithAlpha(GetThemePalette().accent, static_cast<int>(share * 255.0f)); }

// A header button fh square with its glyph in a colour.
bool GlyphButton(const char* glyph, const char* id, float fh, uint32_t glyphColor) {
    ImGui::PushStyleColor(ImGuiCol_Text, glyphColor);
    // ImGui hides the part from ## on but hashes the whole label, so a button whose glyph changes,
    // such as the lock, changes its ID too.
    const bool clicked = ImGui::Button((std::string(glyph) + id).c_str(), ImVec2(fh, fh));
    ImGui::PopStyleColor();
    return clicked;
}

void DrawRecipePopup(ProjectContext& ctx, const std::set<int>& selection, const InspectorGeometry& g,
                     float buttonBottom) {
    const ThemePalette& p = GetThemePalette();
    // Sixteen paddings wide but at least 200: a padding of 8 gives 128 and so 200, a padding of 16
    // gives 256.
    const float w = std::max(kRecipePopupPadShare * ImGui::GetStyle().WindowPadding.x, kRecipePopupMinWidth);
    // Lines the popup's right edge up 12 short of the inspector's. The position is set when the
    // popup appears and not forced afterwards.
    ImGui::SetNextWindowPos(ImVec2(g.origin.x + g.width - w - kRecipePopupRightMargin, buttonBottom + kRecipePopupGap),
                            ImGuiCond_Appearing);
    // Equal minimum and maximum widths fix the width, while the height follows the rows up to half
    // the display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0.0f), ImVec2(w, ImGui::GetIO().DisplaySize.y * 0.5f));
    PopupStyleScope popupStyle;
    // EndPopup may be called only after BeginPopup returned true, so the closed case leaves before
    // anything is pushed.
    if (!ImGui::BeginPopup("##batchpresetpanel")) return;
    ImGui::PushStyleColor(ImGuiCol_Text, p.textSecondary);
    ImGui::Text("Apply recipe to %d events", static_cast<int>(selection.size()));
    ImGui::PopStyleColor();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    const std::vector<EventPreset>& recipes = GetRecipeList();
    if (recipes.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
        ImGui::TextUnformatted("No recipes saved");
        ImGui::PopStyleColor();
    }
    for (size_t row = 0; row < recipes.size(); ++row) {
        const EventPreset& recipe = recipes[row];
        ImGui::PushID(kRecipeRowBase + static_cast<int>(row));
        // The clamp covers the icon lookup alone; a recipe with a shape outside 0..6 still gets a
        // row and is applied with its shape as stored.
        if (IconSelectable(ShapeGlyph(std::clamp(recipe.shape, 0, 6)), recipe.name, false, static_cast<int>(row))) {
            const EventPreset chosen = recipe;  // applying may change the list
            ApplyRecipeToSelection(ctx, selection, chosen);
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

// Mute and lock stay visible in every view; rebuild, Hero and the recipe button need both views
// closed. The flags come from the summary made before drawing, so a click shows in these buttons
// on the next frame.
void DrawHeader(ProjectContext& ctx, const std::set<int>& selection, const BatchSummary& s,
                const InspectorGeometry& g, bool areaOpen) {
    const ThemePalette& p = GetThemePalette();
    const InspectorColors c = GetInspectorColors();
    const float fh = g.frame;
    RaisedButtonStyleScope raised;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(g.spacing, g.spacing));
    ImGui::SetCursorPos(ImVec2(g.pad, g.pad));

    // The fill is stronger while something can still be muted: alpha 56 against 30 once all are
    // muted. A mixed selection counts as not all muted and so offers "Mute all".
    ImGui::PushStyleColor(ImGuiCol_Button, AccentShare(s.allMuted ? 0.12f : 0.22f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, AccentShare(s.allMuted ? 0.18f : 0.32f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, AccentShare(s.allMuted ? 0.25f : 0.42f));
    const uint32_t muteGlyph =
        s.allMuted ? ColorWithAlpha(p.textDim, kMutedGlyphAlpha) : ColorWithAlpha(p.accent, kMuteGlyphAlpha);
    if (GlyphButton("\xEF\x89\x8D", "##bmute", fh, muteGlyph)) BatchToggleMute(ctx, selection);  // U+F24D
    ImGui::PopStyleColor(3);
    TooltipAlways(s.allMuted ? "Unmute all" : "Mute all");

    ImGui::SameLine();
    if (GlyphButton(s.allLocked ? kGlyphLock : kGlyphUnlocked, "##block", fh, s.allLocked ? p.textSecondary : p.textDim))
        BatchToggleLock(ctx, selection);
    TooltipAlways(s.allLocked ? "Unlock all" : "Lock all");

    if (!areaOpen) {
        ImGui::SameLine();
        // Greyed out when the selection holds nothing but Clip events, the model has no blocks, or
        // background work is running.
        ImGui::BeginDisabled(!s.rebuildAllowed);
        if (GlyphButton(kGlyphRebuild, "##brevise", fh, p.text)) BatchRebuild(ctx, selection);
        ImGui::EndDisabled();
        TooltipAlways("Rebuild");

        ImGui::SameLine();
        if (GlyphButton(kGlyphHero, "##bhero", fh, s.allHero ? c.hero : p.textDim)) BatchToggleHero(ctx, selection);
        TooltipAlways(s.allHero ? "Clear Hero" : "Hero");

        // Leaves the left-to-right flow for the right-hand column. This call takes screen
        // coordinates, so the origin is added, unlike the window-local SetCursorPos at the top.
        ImGui::SetCursorScreenPos(ImVec2(g.rightX, g.origin.y + g.pad));
        // OpenPopup and the BeginPopup in DrawRecipePopup must run at the same ID stack level, or
        // the names would not match.
        if (GlyphButton("\xEF\x9A\x82", "##bpresetdrop", fh, p.text)) ImGui::OpenPopup("##batchpresetpanel");  // U+F682
        TooltipAlways("Apply recipe");
        // Read before the popup is drawn, because its rows would replace the button as ImGui's
        // last item.
        const float buttonBottom = ImGui::GetItemRectMax().y;
        DrawRecipePopup(ctx, selection, g, buttonBottom);
    }
    ImGui::PopStyleVar(2);
}

void DrawSecondRow(ProjectContext& ctx, const std::set<int>& selection, const BatchSummary& s,
                   const InspectorGeometry& g) {
    const ThemePalette& p = GetThemePalette();
    BatchFaceState& state = FaceState();
    // Window-local top of the second line: pad 8, frame 24 and spacing 4 would give 36.
    const float fh = g.frame, lineTwo = g.pad + fh + g.spacing;
    ImGui::SetCursorPos(ImVec2(g.pad, lineTwo));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.frameBg);
    if (DrawAutoCompleteList("##batchkw", "Set keywords for all\xE2\x80\xA6", state.keywords,
                             static_cast<int>(sizeof state.keywords), GetLibraryCollection().keywordIndex,
                             g.contentWidth - fh - g.spacing, ImGuiInputTextFlags_EnterReturnsTrue)) {
        // The commit comes before the clearing because it reads the same buffer; emptying the box
        // readies it for the next list.
        BatchCommitKeywords(ctx, selection, state.keywords);
        state.keywords[0] = '\0';
    }
    ImGui::PopStyleColor();

    ImGui::SetCursorScreenPos(ImVec2(g.rightX, std::round(g.origin.y + lineTwo)));
    if (DrawPaletteFilter("##batchlibfilter", state.libraryFilter, static_cast<int>(sizeof state.libraryFilter),
                          GetLibraryCollection(), fh, kLibraryFilterIdBase))
        BatchSetLibraryFilter(ctx, selection, state.libraryFilter);

    // A selection without a valid non-Clip event gets no scale button. Leaving here, before the
    // pushes below, keeps ImGui's style stacks balanced.
    if (!s.anyNonClip) return;
    // Read once and kept: a click changes the setting between the colour's push and pop, and
    // asking again at the pop could leave the stack unbalanced.
    const int tune = BatchScaleTuneState(ctx, selection);
    ImGui::SetCursorScreenPos(ImVec2(g.rightX, std::round(g.origin.y + lineTwo + fh + g.spacing)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    if (tune != kScaleTuneFollow) ImGui::PushStyleColor(ImGuiCol_Button, p.troughBg);
    if (GlyphButton(kGlyphScaleTune, "##batchscaletune", fh, tune == kScaleTuneFollow ? p.text : p.textDim))
        BatchToggleScaleTune(ctx, selection);
    if (tune != kScaleTuneFollow) ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered())
        WrappedTooltipF("Tune to scale: %s", tune == kScaleTuneFollow ? "Follow Project" : "Off");
}

void DrawMiddleArea(ProjectContext& ctx, const std::set<int>& selection, const BatchSummary& s,
                    const InspectorGeometry& g, ImDrawList* dl) {
    ProjectModel& model = ctx.model;
    const UIState& ui = GetUIState();
    ImVec2 min, max;
    InspectorAreaRect(g, &min, &max);
    if (ui.panView) {
        CardShadowFrame(dl, min, max);
        const float r = PannerAreaRadius(min, max);
        // With too little room the card frame is drawn without a panner in it.
        if (r <= kMinPannerRadius) return;
        SpacePannerInput in;
        in.centre = ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
        in.radius = r;
        in.id = "##batchspacepan";
        if (s.panSource >= 0) {
            const SyncEvent& source = model.events[static_cast<size_t>(s.panSource)];
            // A source that is not panned by hand leaves the panner at its default position,
            // though its colour is still used.
            if (source.panManual) EventPanGains(source, &in.panX, &in.panY, &in.height);
            in.eventColor = EventWeightColor(source);
        }
        // These callbacks hold ctx by reference and pass no selection on, so the local copy used
        // by the other rows plays no part in pan edits.
        in.onSetPan = [&ctx](float x, float y, UndoStep undo) { SetPanForSelection(ctx, x, y, false, undo); };
        // The reset position (0, 1) is the same one the bottom row's toggle shows when there is no
        // source event.
        in.onReset = [&ctx] { SetPanForSelection(ctx, 0.0f, 1.0f, true, UndoStep::Take); };
        in.onSetHeight = [&ctx](float z, UndoStep undo) { SetPanHeightForSelection(ctx, z, undo); };
        DrawSpacePanner(in);
    } else if (ui.eqView) {
        DrawEQPlot(ctx, dl, min, max, s.valid, s.eqTarget);
        // Takes the right-hand place on the second line, which is free because DrawSecondRow is
        // skipped while a view is open.
        DrawEqBypassToggle(ctx, s.valid, ImVec2(g.rightX, std::round(g.origin.y + g.pad + g.frame + g.spacing)), g.frame);
    } else if (max.y - min.y > g.frame) {
        char text[48];
        std::snprintf(text, sizeof text, "%d events selected", static_cast<int>(selection.size()));
        const ImVec2 size = ImGui::CalcTextSize(text);
        const ImVec2 at(std::round(g.origin.x + g.pad + (g.contentWidth - size.x) * 0.5f),
                        std::round((min.y + max.y - size.y) * 0.5f));
        dl->AddText(at, GetThemePalette().textDim, text);
    }
}

void DrawBusButton(ProjectContext& ctx, const std::set<int>& selection, const InspectorGeometry& g) {
    ProjectModel& model = ctx.model;
    const TrackLayout& layout = model.trackLayout;
    // At least 1, because std::clamp below needs an upper bound of 0 or more.
    const int count = std::max(ActiveBusCount(layout), 1);
    const int common = BatchCommonBus(ctx, selection);
    // Without a common bus the face borrows the colour of the group that slot 0 resolves to, while
    // the label shows the dash.
    const int shown = std::clamp(common >= 0 ? common : ResolveLinkedGroup(layout, 0), 0, count - 1);
    char label[8];
    if (common >= 0)
        BusAbbreviation(layout.groups[static_cast<size_t>(shown)].name, label, sizeof label);
    else
        std::snprintf(label, sizeof label, "%s", kEmDash);
    if (DrawBusFace("##batchbusmenu", ImVec2(g.rightX, g.bottomY), g.frame,
                    GroupColor(layout.groups[static_cast<size_t>(shown)].colorIdx), false, label))
        ImGui::OpenPopup("##batchbuspick");

    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup("##batchbuspick")) return;
    for (int m = 0; m < count; ++m) {
        int o = ResolveLinkedGroup(layout, m);
        // A link leading outside the active buses falls back to the row's own slot, which keeps
        // the array index within count.
        if (o < 0 || o >= count) o = m;
        ImGui::PushID(o);
        if (ImGui::MenuItem(layout.groups[static_cast<size_t>(o)].name, nullptr, o == common))
            ApplyBusToSelection(ctx, layout.groups[static_cast<size_t>(o)].busId);
        ImGui::PopID();
    }
    bool anyOverride = false;
    ForValid(model, selection, [&](const SyncEvent& e, int) { anyOverride = anyOverride || e.groupOverride >= 0; });
    // The way back to automatic routing is offered only if a valid selected event has an override;
    // it sends bus -1.
    if (anyOverride) {
        ImGui::Separator();
        if (ImGui::MenuItem("Auto (by shape)")) ApplyBusToSelection(ctx, -1);
    }
    ImGui::EndPopup();
}

void DrawBottomRow(ProjectContext& ctx, const std::set<int>& selection, const BatchSummary& s,
                   const InspectorGeometry& g, ImDrawList* dl) {
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    BatchFaceState& state = FaceState();
    const float fh = g.frame, sp = g.spacing;
    const float rowY = g.height - g.pad - fh;  // local
    const ImVec2 win = ImGui::GetWindowPos();
    // rowY is local to the window, but the draw list wants screen coordinates, so the window
    // position is added and the scroll taken off.
    const float lineY = std::round(win.y + rowY - sp - ImGui::GetScrollY());
    dl->AddLine(ImVec2(win.x + g.pad, lineY), ImVec2(win.x + g.pad + g.contentWidth, lineY),
                ColorWithAlpha(ImGui::GetColorU32(ImGuiCol_Separator), kSeparatorAlpha), 1.0f);

    // Sets aside three squares and three gaps for the equaliser, pan and bus buttons, then halves
    // the rest around one gap. Content 300, frame 24 and spacing 4 leave 216, so 106 per field;
    // content 100 falls back to the two-frame minimum of 48, so 22 each.
    const float fieldWidth = (std::max(g.contentWidth - 3.0f * fh - 3.0f * sp, 2.0f * fh) - sp) / 2.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.frameBg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p.frameBgHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p.frameBgActive);

    ImGui::SetCursorPos(ImVec2(g.pad, rowY));
    ImGui::SetNextItemWidth(fieldWidth);
    const float shownDb = BatchGainDb(ctx, selection);
    float db = shownDb;
    ImGui::PushStyleColor(ImGuiCol_Text, state.gainHovered ? p.text : p.textSecondary);
    // The field shows a mean, so the change is passed on instead of the value: dragging from -6.0
    // to -4.5 shifts the selection by +1.5 dB.
    if (ImGui::DragFloat("##batchgain", &db, kFieldGainSpeed, kFieldMinGainDb, 0.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp))
        BatchShiftGainDb(ctx, selection, db - shownDb);
    ImGui::PopStyleColor();
    state.gainHovered = ImGui::IsItemHovered();

    ImGui::SetCursorPos(ImVec2(g.pad + fieldWidth + sp, rowY));
    ImGui::SetNextItemWidth(fieldWidth);
    float semis = BatchPitchSemitones(model, selection);
    ImGui::PushStyleColor(ImGuiCol_Text, state.pitchHovered ? p.text : p.textSecondary);
    if (ImGui::DragFloat("##batchpitch", &semis, kFieldPitchSpeed, 0.0f, kFieldPitchSemitones, "\xC2\xB1%.0f semi",
                         ImGuiSliderFlags_AlwaysClamp)) {
        // Unlike gain, this hands over one absolute value for the whole selection, so differing
        // pitch variations are not shifted relative to each other.
        BatchSetPitchSemitones(ctx, selection, semis);
        state.pitchEdited = true;
    }
    ImGui::PopStyleColor();
    state.pitchHovered = ImGui::IsItemHovered();
    // True on the frame the drag or text entry ends, and about the last item drawn, so it must
    // stay right after the pitch field. Scatter events are thus rebuilt once per edit instead of
    // at each step.
    if (ImGui::IsItemDeactivated() && state.pitchEdited) {
        state.pitchEdited = false;
        ForValid(model, selection, [&ctx](const SyncEvent& e, int idx) {
            if (e.shape == ShapeScatter) RebuildEventScatter(ctx.model, idx);
        });
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();

    // Looked up after the two fields have applied their edits. The pointer leads into the events
    // vector and must not be kept across a call that adds or removes events.
    const SyncEvent* source = s.panSource >= 0 ? &model.events[static_cast<size_t>(s.panSource)] : nullptr;
    SpaceToggleTarget target{dl, source ? EventWeightColor(*source) : p.textDim};
    if (DrawSpaceToggle(target, ImVec2(g.secondX, g.bottomY), source && source->panManual, source ? source->panX : 0.0f,
                        source ? source->panY : 1.0f, source ? source->shape : 0)) {
        ui.panView = !ui.panView;
        // Opening one view closes the other, since the middle area has room for one. The header
        // and middle area were already drawn and follow on the next frame.
        if (ui.panView) ui.eqView = false;
    }
    if (ImGui::IsItemHovered()) WrappedTooltip(ui.panView ? "Close Panner (P)" : "Open Panner (P)");
    DrawPanContextMenu(ctx, true, s.panSource);

    const SyncEvent* eq = s.eqTarget >= 0 ? &model.events[static_cast<size_t>(s.eqTarget)] : nullptr;
    // The pan toggle sits at secondX and this button one square and one gap to its left, the
    // places the field width left free.
    if (DrawEQButton(ctx, dl, ImVec2(g.secondX - sp - fh, g.bottomY), eq)) {
        ui.eqView = !ui.eqView;
        if (ui.eqView) ui.panView = false;
    }
    if (ImGui::IsItemHovered()) WrappedTooltip(ui.eqView ? "Close EQ (Q)" : "Open EQ (Q)");
    EqContextMenu(ctx, std::vector<int>(selection.begin(), selection.end()), s.eqTarget);

    DrawBusButton(ctx, selection, g);
}
}  // namespace

// Reduces the selection to flags and two representative events, ignoring stale indices. The "all"
// flags are and-ed over the valid events: with two of three locked, allLocked is false.
BatchSummary SummariseBatch(const ProjectModel& model, const std::set<int>& selection, int primary, bool busy) {
    BatchSummary s;
    s.allLocked = s.allHero = true;
    for (int idx : selection) {
        if (!IsValidEventIndex(model, idx)) continue;
        const SyncEvent& e = model.events[static_cast<size_t>(idx)];
        s.valid.push_back(idx);
        s.allMuted = s.allMuted && e.muted;
        s.allLocked = s.allLocked && e.locked;
        s.allHero = s.allHero && e.hero;
        s.anyNonClip = s.anyNonClip || e.shape != ShapeClip;
    }
    // With no valid event the and-ed flags would still be true, and an empty selection would read
    // as locked and Hero.
    if (s.valid.empty()) s.allLocked = s.allHero = false;
    s.rebuildAllowed = s.anyNonClip && model.hasBlocks && !busy;
    if (!s.valid.empty()) {
        s.panSource = s.valid.front();
        // The pan source is the lowest valid index; the equaliser prefers the primary event if it
        // is selected. For events 3, 7 and 9 with primary 7 they are 3 and 7; with primary 12 both
        // are 3.
        s.eqTarget = std::find(s.valid.begin(), s.valid.end(), primary) != s.valid.end() ? primary : s.valid.front();
    }
    return s;
}

void BatchToggleMute(ProjectContext& ctx, const std::set<int>& selection) {
    ProjectModel& model = ctx.model;
    const EditResult muted = ToggleEventsMuted(ctx, Indices(selection));
    // The counter moves only when the edit changed something, so a toggle without effect does not
    // count as a new mute state.
    if (muted.changed) ++MuteRevision();
    ApplyBatchEdit(model, muted);
}

void BatchToggleLock(ProjectContext& ctx, const std::set<int>& selection) {
    ProjectModel& model = ctx.model;
    // One unlocked event is enough to lock the whole selection; only a fully locked one is
    // unlocked. The -1 and false arguments do not affect allLocked.
    const bool lock = !SummariseBatch(model, selection, -1, false).allLocked;
    ApplyBatchEdit(model, SetEventsLocked(ctx, Indices(selection), lock));
}

void BatchToggleHero(ProjectContext& ctx, const std::set<int>& selection) {
    ProjectModel& model = ctx.model;
    // Same rule as the lock: a mixed selection becomes Hero throughout, and a second click clears
    // it.
    const bool hero = !SummariseBatch(model, selection, -1, false).allHero;
    ApplyBatchEdit(model, SetEventsHero(ctx, Indices(selection), hero));
}

// Does not test rebuildAllowed itself; the header applies that rule by disabling its button.
void BatchRebuild(ProjectContext& ctx, const std::set<int>& selection) {
    ProjectModel& model = ctx.model;
    ApplyBatchEdit(model, RebuildEvents(ctx, Indices(selection)));
}

// Returns false, with nothing edited, while busy work refuses edits. True means the recipe was
// handed to the edit, not that an event changed.
bool ApplyRecipeToSelection(ProjectContext& ctx, const std::set<int>& selection, const EventPreset& recipe) {
    ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return false;
    ApplyBatchEdit(model, ApplyRecipeToEvents(ctx, Indices(selection), recipe,
                                              GetUIState().playheadTime));
    return true;
}

void BatchCommitKeywords(ProjectContext& ctx, const std::set<int>& selection, const char* keywords) {
    ProjectModel& model = ctx.model;
    ApplyBatchEdit(model, SetEventsKeywords(ctx, Indices(selection), keywords));
}

void BatchSetLibraryFilter(ProjectContext& ctx, const std::set<int>& selection, const char* filter) {
    ProjectModel& model = ctx.model;
    ApplyBatchEdit(model, SetEventsLibraryFilter(ctx, Indices(selection), filter));
}

// DrawSecondRow shows any result other than kScaleTuneFollow as "Off".
int BatchScaleTuneState(ProjectContext& ctx, const std::set<int>& selection) {
    const ProjectModel& model = ctx.model;
    return SharedScaleTune(model, Indices(selection));
}

void BatchToggleScaleTune(ProjectContext& ctx, const std::set<int>& selection) {
    ProjectModel& model = ctx.model;
    ApplyBatchEdit(model, ToggleEventsScaleTune(ctx, Indices(selection)));
}

float BatchGainDb(ProjectContext& ctx, const std::set<int>& selection) {
    const ProjectModel& model = ctx.model;
    // The stored gains are averaged before the conversion to dB: gains of 1.0 and 0.5 give 0.75,
    // and that is what GainFieldDb converts. With no valid event the field shows 0 dB.
    const double mean = MeanOverValid(model, selection, [](const SyncEvent& e) { return e.gain; });
    return std::isnan(mean) ? 0.0f : GainFieldDb(static_cast<float>(mean));
}

void BatchShiftGainDb(ProjectContext& ctx, const std::set<int>& selection, float deltaDb) {
    ApplyBatchEdit(ctx.model, ShiftEventsGainDb(ctx, Indices(selection), deltaDb));
}

float BatchPitchSemitones(const ProjectModel& model, const std::set<int>& selection) {
    const double mean = MeanOverValid(model, selection, [](const SyncEvent& e) { return e.pitchVariation; });
    // The stored variation is a share of the field's range: 0.25 and 0.75 average to 0.5, shown as
    // half of kFieldPitchSemitones.
    return std::isnan(mean) ? 0.0f : static_cast<float>(kFieldPitchSemitones * mean);
}

void BatchSetPitchSemitones(ProjectContext& ctx, const std::set<int>& selection, float semitones) {
    // The inverse of the scaling in BatchPitchSemitones, so the field's maximum is stored as 1.
    ApplyBatchEdit(ctx.model, SetEventsPitchVariation(ctx, Indices(selection), semitones / kFieldPitchSemitones));
}

// Gives -1 both for differing buses and for no valid event. Events on buses 2, 2 and 5 end the
// search at the third.
int BatchCommonBus(ProjectContext& ctx, const std::set<int>& selection) {
    const ProjectModel& model = ctx.model;
    int common = -1;
    for (int idx : selection) {
        if (!IsValidEventIndex(model, idx)) continue;
        const int bus = ResolveEventGroup(model.trackLayout, model.events[static_cast<size_t>(idx)]);
        if (common >= 0 && bus != common) return -1;
        common = bus;
    }
    return common;
}

// Reads the selection from UIState when called, where the other edits take it as an argument. A
// busId of -1 comes from the "Auto" row.
void ApplyBusToSelection(ProjectContext& ctx, int busId) {
    ProjectModel& model = ctx.model;
    ApplyBatchEdit(model, SetEventsBus(ctx, Indices(GetUIState().selectedEvents), busId));
}

void DrawBatchEditor(ProjectContext& ctx, ImDrawList* drawList, const InspectorGeometry& g) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    ImFont* small = GetFontSet().fontSmall;
    if (small) ImGui::PushFont(small);
    const std::set<int> selection = ui.selectedEvents;  // a control may change the selection
    // Summarised once, ahead of the controls, so a click in the header does not alter the flags
    // the later rows use in this frame. The current event serves as the primary one.
    const BatchSummary s = SummariseBatch(model, selection, ui.currentEvent, GetBusyWork().busy.load());
    const bool areaOpen = ui.panView || ui.eqView;
    DrawHeader(ctx, selection, s, g, areaOpen);
    if (!areaOpen) DrawSecondRow(ctx, selection, s, g);
    DrawMiddleArea(ctx, selection, s, g, drawList);
    DrawBottomRow(ctx, selection, s, g, drawList);
    if (small) ImGui::PopFont();
}

void DrawEmptyState(const InspectorGeometry& g) {
    ImFont* small = GetFontSet().fontSmall;
    // The font may be missing; push and pop test the same pointer, so they stay paired.
    if (small) ImGui::PushFont(small);
    constexpr const char* kText = "No event selected";
    // Measured after the font is pushed, because a size taken in another font would put the text
    // off centre.
    const ImVec2 size = ImGui::CalcTextSize(kText);
    ImGui::SetCursorPos(ImVec2((g.width - size.x) * 0.5f, (g.height - size.y) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().textDim);
    ImGui::TextUnformatted(kText);
    ImGui::PopStyleColor();
    if (small) ImGui::PopFont();
}
