/*
 * Draws the inspector's right-hand buttons and the popups they open, and turns clicks into edits.
 * The recipes button measures and fills one shared popup state, then the popup reads that state on
 * each frame it is open. Most edits follow one path: a function from the edit modules changes the
 * model and returns an EditResult, which ApplyEditResult takes together with the UI state. Saving
 * a recipe is different, as it writes the event's recipe name directly. Recipe deletion and saving
 * both end by reloading the shared list, so a reference into that list must not be used
 * afterwards.
 */
#include "ui/events/RecipesPopup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "build/RecipeEvents.h"
#include "build/RecipeFiles.h"
#include "build/RecipePreview.h"
#include "build/RecipeSave.h"
#include "conform/PictureTrace.h"
#include "core/EventCurves.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/BatchEdits.h"
#include "edits/RecipeEdits.h"
#include "edits/SceneMarkerEdits.h"
#include "edits/WeightIntensityEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/BedLayersCard.h"
#include "ui/events/ClipFileLines.h"
#include "ui/events/EventInspector.h"
#include "ui/library/PaletteFilter.h"
#include "ui/timeline/DrawMode.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/widgets/GlyphDrawing.h"

namespace {
// Each recipe row pushes this base plus its index as its ImGui id, so two recipes of the same name
// stay separate rows.
constexpr int kRecipeRowIdBase = 5000;
constexpr int kPaletteIdBase = 8000;
constexpr float kMinPopupWidth = 160.0f;
constexpr float kPopupGap = 4.0f;
constexpr float kSaveRowGap = 8.0f;
constexpr int kDimAlpha = 170;
constexpr int kDrawOnAlpha = 130, kDrawOnHoverAlpha = 175;

// Kept between frames and shared by all events. The name is the save field's buffer; position and
// width are measured when the recipes button is clicked.
struct RecipePopupState {
    char name[kEventPresetNameSize] = {};
    bool editMode = false;
    ImVec2 openAt;
    float width = kMinPopupWidth;
};
RecipePopupState& Popup() {
    static RecipePopupState state;
    return state;
}

bool ToolButton(const char* label, float fh, bool on = false) {
    RaisedButtonStyleScope raised;
    SkinFlagScope flag(on);
    return ImGui::Button(label, ImVec2(fh, fh));
}

// A trace with no frame or a single one counts as not ready, which keeps the trace button and menu
// item disabled.
bool TraceReady() {
    const PictureTraceAnalysis& trace = GetPictureTraceBlock().analysis;
    return trace.present && trace.frames.size() >= 2;
}

// One list for two hosts: the overflow menu wants menu items, the link popup wants selectables.
// Unlink appears just for an event that has a link, and passes -1 as the scene.
void SceneItems(ProjectContext& ctx, const SyncEvent& e, int idx, bool menu) {
    const ProjectModel& model = ctx.model;
    const bool linked = e.sceneLink >= 0;
    if (linked) {
        if (menu ? ImGui::MenuItem("Unlink") : ImGui::Selectable("Unlink")) LinkToScene(ctx, idx, -1);
        ImGui::Separator();
    }
    for (size_t s = 0; s < model.scenes.size(); ++s) {
        // The index is the id, so scenes with equal names can still be told apart.
        ImGui::PushID(static_cast<int>(s));
        const bool current = e.sceneLink == static_cast<int>(s);
        const char* name = model.scenes[s].name;
        if (menu ? ImGui::MenuItem(name, nullptr, current) : ImGui::Selectable(name, current))
            LinkToScene(ctx, idx, static_cast<int>(s));
        ImGui::PopID();
    }
}

// Draws one row per recipe, which deletes in edit mode and applies otherwise. It returns as soon
// as a row has acted, because the list may have changed under the loop; the remaining rows are
// back on the next frame.
void DrawRecipeRows(ProjectContext& ctx, SyncEvent& e, int idx) {
    RecipePopupState& popup = Popup();
    std::vector<EventPreset>& list = GetRecipeList();
    const ThemePalette& p = GetThemePalette();
    if (list.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.textDim);
        ImGui::TextUnformatted("No recipes saved yet");
        ImGui::PopStyleColor();
        return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        ImGui::PushID(kRecipeRowIdBase + static_cast<int>(i));
        const EventPreset& recipe = list[i];
        if (popup.editMode) {
            ListRowStyleScope row;
            const std::string label = std::string(kGlyphCross) + "  " + recipe.name;
            // The flag keeps the popup open after a click, so several recipes can be deleted in a
            // row.
            if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_DontClosePopups)) {
                DeleteRecipeAt(i);
                // With an empty list the Done button is disabled, so edit mode has to be ended
                // here.
                if (GetRecipeList().empty()) popup.editMode = false;
                // The reload has replaced the list's contents, so the reference to this row is
                // stale. The id is popped by hand because the return skips the PopID at the loop's
                // end.
                ImGui::PopID();
                return;
            }
        } else {
            // Limits the glyph lookup to shapes 0 to 6: a stored 9 gets the glyph of 6. The
            // unclamped value still goes to IconSelectable as its last argument.
            const int shape = std::clamp(recipe.shape, 0, 6);
            const bool selected = std::strcmp(recipe.name, e.presetName) == 0;
            // The busy check runs after a click and not for each row drawn. When it refuses, the
            // popup stays open and nothing is applied.
            if (IconSelectable(ShapeGlyph(shape), recipe.name, selected, recipe.shape) && !RefuseEditWhileBusy()) {
                // A copy, so applying does not depend on the list entry staying in place.
                const EventPreset chosen = recipe;
                ApplyRecipeToEvent(ctx, idx, chosen);
                ImGui::CloseCurrentPopup();
                ImGui::PopID();
                return;
            }
        }
        ImGui::PopID();
    }
}

// An empty name saves nothing but still closes the popup. Otherwise the event's settings are saved
// under the typed name, and the event takes that name too, so its row shows as selected from then
// on.
void SaveRecipeFromPopup(SyncEvent& e) {
    RecipePopupState& popup = Popup();
    if (popup.name[0] != '\0') {
        EventPreset preset = MakeEventPreset(e);
        // Replaces the name that came with the preset. snprintf cuts a long name to the buffer and
        // keeps it terminated.
        std::snprintf(preset.name, sizeof preset.name, "%s", popup.name);
        SaveRecipe(preset);
        ReloadRecipeList();
        std::snprintf(e.presetName, sizeof e.presetName, "%s", popup.name);
    }
    ImGui::CloseCurrentPopup();
}

// Called on each frame, open or not. While open it draws the scrolling rows, a separator, and a
// line with the name field, Save and Edit.
void DrawRecipePopup(ProjectContext& ctx, SyncEvent& e, int idx) {
    RecipePopupState& popup = Popup();
    const ImGuiStyle& style = ImGui::GetStyle();
    PopupStyleScope popupStyle;
    if (ImGui::IsPopupOpen("##presetpanel")) {
        ImGui::SetNextWindowPos(popup.openAt, ImGuiCond_Appearing);
        // Equal least and greatest widths fix the width, while the height may grow to half the
        // display.
        ImGui::SetNextWindowSizeConstraints(ImVec2(popup.width, 0.0f),
                                            ImVec2(popup.width, ImGui::GetIO().DisplaySize.y * 0.5f));
    }
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!ImGui::BeginPopup("##presetpanel", kFlags)) {
        // However the popup was closed, the next frame comes through here, so it opens again with
        // rows that apply rather than delete.
        popup.editMode = false;
        return;
    }
    const size_t count = GetRecipeList().size();
    // Counts at least one row, for the line shown when the list is empty. With a 16 px font, item
    // spacing 4 and frame padding 3, five recipes need 20 * 5 + 6 + 2 = 108 px.
    const float rowsHeight = (ImGui::GetFontSize() + style.ItemSpacing.y) * static_cast<float>(std::max<size_t>(count, 1)) +
                             2.0f * style.FramePadding.y + 2.0f;
    const float saveRow = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y * 2.0f;
    // What is left of half the display once padding and the save line are taken off. The popup
    // itself has no scrollbar, so this keeps the save line in view and leaves the scrolling to the
    // rows' child window.
    const float room = ImGui::GetIO().DisplaySize.y * 0.5f - 2.0f * style.WindowPadding.y - saveRow;
    // At least one text line high, because ImGui reads a child height of zero or less as a request
    // to fill the remaining space.
    ImGui::BeginChild("##reciplist", ImVec2(0.0f, std::max(std::min(rowsHeight, room), ImGui::GetFontSize())));
    DrawRecipeRows(ctx, e, idx);
    ImGui::EndChild();
    ImGui::Separator();

    const std::string saveLabel = std::string("\uF067") + " Save##ps";
    // Measured without the "##ps" suffix, which CalcTextSize would count by default although the
    // button does not show it.
    const float saveW = ImGui::CalcTextSize("\uF067 Save").x + 2.0f * style.FramePadding.x;
    // Sized for the longer of the two labels, so switching to Done and back does not shift the
    // line.
    const float editW = std::max(ImGui::CalcTextSize("Done").x, ImGui::CalcTextSize("Edit").x) + 2.0f * style.FramePadding.x;
    // The field takes the rest of the line. kSaveRowGap stands for the two gaps of kPopupGap after
    // it, and the floor of 1 avoids zero and negative widths, which mean something else to ImGui.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - saveW - editW - kSaveRowGap, 1.0f));
    const bool entered = ImGui::InputText("##pname", popup.name, sizeof popup.name, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0.0f, kPopupGap);
    const bool saved = ImGui::Button(saveLabel.c_str(), ImVec2(saveW, 0.0f));
    ImGui::SameLine(0.0f, kPopupGap);
    const ThemePalette& p = GetThemePalette();
    ImGui::BeginDisabled(GetRecipeList().empty());
    ImGui::PushStyleColor(ImGuiCol_Text, popup.editMode ? p.accentBright : p.textDim);
    if (ImGui::Button(popup.editMode ? "Done##pe" : "Edit##pe", ImVec2(editW, 0.0f))) popup.editMode = !popup.editMode;
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    // Must run before EndPopup, since CloseCurrentPopup acts on the popup being drawn.
    if (entered || saved) SaveRecipeFromPopup(e);
    ImGui::EndPopup();
}

// Fill and Bed: the picture trace and the scene link, or one overflow button
// when the column has no room for two.
void DrawFillBedTools(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g, float drawRowY) {
    const ProjectModel& model = ctx.model;
    const ThemePalette& p = GetThemePalette();
    const float fh = g.frame, s = fh + g.spacing;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The upper of the two buttons must start at least one row pitch below the draw button's
    // bottom edge. With frame 24 and spacing 4 the pitch is 28; a draw row at 100 puts the limit
    // at 152, so a column bottom of 208 fits both (208 - 56 = 152) and 207 switches to the
    // overflow button.
    const bool overflow = g.bottomY - 2.0f * s < drawRowY + fh + s;
    const float lowY = std::round(g.bottomY - s);
    // With one button both positions are the same, which puts the divider right above it.
    const float upperY = overflow ? lowY : std::round(lowY - s);
    dl->AddLine(ImVec2(g.rightX + 2.0f, upperY - g.spacing), ImVec2(g.rightX + fh - 2.0f, upperY - g.spacing), p.border);
    const bool hasScenes = !model.scenes.empty();
    if (overflow) {
        ImGui::SetCursorScreenPos(ImVec2(g.rightX, lowY));
        if (ToolButton((std::string(kGlyphMore) + "##ctxovf").c_str(), fh)) ImGui::OpenPopup("##ctxovfpop");
        TooltipAlways("More tools");
        PopupStyleScope popupStyle;
        if (ImGui::BeginPopup("##ctxovfpop")) {
            if (ImGui::MenuItem("Trace picture to curves", nullptr, false, TraceReady())) TracePictureToCurves(ctx, idx);
            if (ImGui::BeginMenu("Link to scene", hasScenes)) {
                SceneItems(ctx, e, idx, true);
                ImGui::EndMenu();
            }
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(g.rightX, upperY));
    ImGui::BeginDisabled(!TraceReady());
    if (ToolButton((std::string(kGlyphTrace) + "##sample").c_str(), fh)) TracePictureToCurves(ctx, idx);
    ImGui::EndDisabled();
    TooltipAlways("Trace picture");

    ImGui::SetCursorScreenPos(ImVec2(g.rightX, lowY));
    ImGui::BeginDisabled(!hasScenes);
    if (ToolButton("\uE131##scenelink", fh)) ImGui::OpenPopup("##scenelinkpop");
    ImGui::EndDisabled();
    // A link past the end of the scene list gets the unlinked tooltip instead of an index out of
    // range.
    const bool linked = e.sceneLink >= 0 && static_cast<size_t>(e.sceneLink) < model.scenes.size();
    // Without scenes the button is disabled, and ImGui reports no hover on a disabled item unless
    // asked to.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (linked) WrappedTooltipF("Linked: %s", model.scenes[static_cast<size_t>(e.sceneLink)].name);
        else WrappedTooltip("Link to scene");
    }
    PopupStyleScope popupStyle;
    if (ImGui::BeginPopup("##scenelinkpop")) {
        SceneItems(ctx, e, idx, false);
        ImGui::EndPopup();
    }
}
}  // namespace

void ApplyRecipeToEvent(ProjectContext& ctx, int idx, const EventPreset& recipe) {
    const ProjectModel& model = ctx.model;
    const EditResult applied = ApplyRecipe(ctx, idx, recipe);
    ApplyEditResult(GetUIState(), model, applied);
    if (!applied.changed) return;
    // Read after the recipe has been applied, so the shape and file tested are the ones the event
    // has now.
    const SyncEvent& e = model.events[static_cast<size_t>(idx)];
    if (e.shape == ShapeClip && !e.pinnedFile.empty()) RebuildClipFromFile(ctx, idx, e.pinnedFile);
}

// An index past the end does nothing. The preview goes first, then the file if the recipe has a
// path, and the reload comes last.
void DeleteRecipeAt(size_t i) {
    std::vector<EventPreset>& list = GetRecipeList();
    if (i >= list.size()) return;
    const EventPreset recipe = list[i];
    DeleteRecipePreview(recipe);
    std::error_code ec;
    // With the error code a failed removal does not throw, and the list is reloaded either way.
    if (!recipe.sourcePath.empty()) std::filesystem::remove(recipe.sourcePath, ec);
    ReloadRecipeList();
}

bool RecipeEditMode() { return Popup().editMode; }

void ToggleScaleTune(ProjectContext& ctx, UIState& ui, int idx) {
    const ProjectModel& model = ctx.model;
    // This is the whole selection, so it can contain idx as well.
    const std::vector<int> others(ui.selectedEvents.begin(), ui.selectedEvents.end());
    ApplyEditResult(ui, model, ToggleEventScaleTune(ctx, idx, others));
}

void ToggleInspectorDrawMode(UIState& ui, const ProjectModel& model) {
    if (ui.drawMode) LeaveDrawMode(ui);
    else EnterDrawMode(ui, model);
}

// Does not test the trace itself; the button and menu item above are enabled by TraceReady.
void TracePictureToCurves(ProjectContext& ctx, int eventIdx) {
    ApplyEditResult(GetUIState(), ctx.model, TraceCurvesFromPicture(ctx, eventIdx, GetPictureTraceBlock().analysis));
}

void LinkToScene(ProjectContext& ctx, int eventIdx, int scene) {
    ApplyEditResult(GetUIState(), ctx.model, LinkEventToScene(ctx, eventIdx, scene));
}

void DrawRecipesButton(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g) {
    RecipePopupState& popup = Popup();
    ImGui::SetCursorScreenPos(ImVec2(g.rightX, std::round(g.origin.y + g.pad)));
    if (ToolButton("\uF682##presetdrop", g.frame)) {
        // Hands over the save field's buffer before the popup opens, so text left from an earlier
        // opening is not what the field depends on.
        UniqueEventFileName(ctx.model, e, popup.name, static_cast<int>(sizeof popup.name), idx);
        const float left = g.origin.x + g.pad;
        popup.openAt = ImVec2(left, ImGui::GetItemRectMax().y + kPopupGap);
        // The popup runs from the header's left padding to the button's right edge: edges at 108
        // and 324 give 216 px, and anything under 160 is widened to 160. The rectangle is that of
        // ImGui's last item, so no item may be drawn between the button and here.
        popup.width = std::max(ImGui::GetItemRectMax().x - left, kMinPopupWidth);
        ImGui::OpenPopup("##presetpanel");
    }
    TooltipAlways("Recipes");
    DrawRecipePopup(ctx, e, idx);
}

// Rows 0 to 2 hang from the second line; Fill and Bed tools are placed from the column's bottom
// upwards.
void DrawToolColumn(ProjectContext& ctx, SyncEvent& e, int idx, const InspectorGeometry& g, float lineTwo) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    const float fh = g.frame;
    // With origin 50, lineTwo 40, frame 24 and spacing 4, row 2 lies at 50 + 40 + 56 = 146.
    // Rounding keeps the buttons on whole units.
    const auto rowY = [&](int k) { return std::round(g.origin.y + lineTwo + static_cast<float>(k) * (fh + g.spacing)); };

    ImGui::SetCursorScreenPos(ImVec2(g.rightX, rowY(0)));
    if (e.shape == ShapeBed) {
        DrawBedAddButton(ctx, e, idx, ImVec2(g.rightX, rowY(0)), fh);
    } else if (e.shape == ShapeClip) {
        DrawClipReplaceButton(ctx, e, idx, ImVec2(g.rightX, rowY(0)), fh);
    } else {
        RaisedButtonStyleScope raised;
        // Edited in a copy so the undo step holds the filter from before.
        char filter[sizeof e.libFilter];
        std::memcpy(filter, e.libFilter, sizeof filter);
        if (DrawPaletteFilter("##libfilterpanel", filter, static_cast<int>(sizeof filter), GetLibraryCollection(), fh,
                              kPaletteIdBase)) {
            // The inspected event leads the list even when it is not part of the selection.
            std::vector<int> events{idx};
            events.insert(events.end(), ui.selectedEvents.begin(), ui.selectedEvents.end());
            ApplyEditResult(ui, model, SetEventsLibraryFilter(ctx, events, filter));
        }
    }
    // A Clip has just the file button; tuning, drawing and tracing are left out.
    if (e.shape == ShapeClip) return;

    ImGui::SetCursorScreenPos(ImVec2(g.rightX, rowY(1)));
    // Values at or above kScaleTuneOff count as off, and lower ones follow the project.
    const bool tuneOff = e.scaleTuneOverride >= kScaleTuneOff;
    ImGui::PushStyleColor(ImGuiCol_Text, tuneOff ? p.textDim : p.text);
    if (tuneOff) ImGui::PushStyleColor(ImGuiCol_Button, p.muteDark);
    const bool tune = ToolButton((std::string(kGlyphScaleTune) + "##scaletune").c_str(), fh);
    ImGui::PopStyleColor(tuneOff ? 2 : 1);
    if (ImGui::IsItemHovered()) WrappedTooltipF("Tune to scale: %s", tuneOff ? "Off" : "Follow Project");
    if (tune) ToggleScaleTune(ctx, ui, idx);

    ImGui::SetCursorScreenPos(ImVec2(g.rightX, rowY(2)));
    // Read once before drawing; a click changes the mode after the colours are popped, so this
    // frame keeps one look.
    const bool drawOn = ui.drawMode;
    ImGui::BeginDisabled(!IsEventCurveEditable(e));
    // Counts the pushed colours, one or four, so the pop matches in both modes.
    int pushed = 1;
    ImGui::PushStyleColor(ImGuiCol_Text, drawOn ? p.text : ColorWithAlpha(p.textDim, kDimAlpha));
    if (drawOn) {
        ImGui::PushStyleColor(ImGuiCol_Button, ColorWithAlpha(p.accentBright, kDrawOnAlpha));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(p.accentBright, kDrawOnHoverAlpha));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(p.accentBright, kDrawOnHoverAlpha));
        pushed += 3;
    }
    const bool draw = ToolButton("\uF303##drawmode", fh, drawOn);
    ImGui::PopStyleColor(pushed);
    ImGui::EndDisabled();
    TooltipAlways(drawOn ? "Exit draw mode (D)" : "Draw mode (D)");
    if (draw) ToggleInspectorDrawMode(ui, model);

    if (e.shape == ShapeFill || e.shape == ShapeBed) DrawFillBedTools(ctx, e, idx, g, rowY(2));
}
